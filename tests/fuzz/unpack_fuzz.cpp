// Any bytes, taken as the game's packed face file and unpacked. No input may
// crash, hang or allocate without bound; an input whose header declares
// little is unpacked exactly when zlib's own uncompress reads its stream
// whole into the declared length, and into the same bytes; what is unpacked
// packs and unpacks again into itself, and reads back the same as a file.
#include "engine/memory_file.h"
#include "engine/packed_container.h"
#include "time_per_byte.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

/// A File that keeps what is written, in memory, or only counts it.
class GrowingFile final : public kestrin::File {
public:
    explicit GrowingFile(bool keep = true) : keep_(keep) {}

    std::int64_t Size() override { return static_cast<std::int64_t>(bytes.size()); }
    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override
    {
        kestrin::MemoryFile(bytes.data(), bytes.size()).ReadAt(offset, into, count);
    }
    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override
    {
        const std::size_t end = static_cast<std::size_t>(offset) + count;
        length = std::max(length, end);
        if (keep_) {
            if (bytes.size() < end) {
                bytes.resize(end);
            }
            std::copy(from, from + count, bytes.begin() + offset);
        }
    }
    void Flush() override {}

    Bytes bytes;
    std::size_t length = 0;

private:
    bool keep_;
};

/// Declared lengths up to this are checked against zlib's own reading, and
/// what is unpacked is kept to be checked further.
constexpr std::uint32_t kComparedLength = 1u << 20;

/// What zlib's uncompress makes of the stream, when it reads the whole
/// stream into exactly the declared length; nothing otherwise.
bool ZlibReadsItWhole(const std::uint8_t* data, std::size_t size, const kestrin::PackedHeader& header, Bytes& into)
{
    if (header.streamLength != size - kestrin::kPackedHeaderLength) {
        return false;
    }
    into.assign(std::size_t{header.unpackedLength} + 1, 0);
    uLongf made = static_cast<uLongf>(into.size());
    uLong used = header.streamLength;
    const int status = uncompress2(into.data(), &made, data + kestrin::kPackedHeaderLength, &used);
    into.resize(made);
    return status == Z_OK && made == header.unpackedLength && used == header.streamLength;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kestrin::fuzz::TimePerByteCheck timePerByte(size);
    using namespace kestrin;
    MemoryFile packed(data, size, "fuzz.bin");
    std::optional<PackedHeader> header;
    try {
        header = ReadPackedHeader(packed, "fuzz.bin");
    } catch (const PackedFileError&) {
    }
    const bool compared = header && header->unpackedLength <= kComparedLength;
    GrowingFile unpacked(compared);
    bool accepted = true;
    try {
        Unpack(packed, "fuzz.bin", unpacked);
    } catch (const PackedFileError&) {
        accepted = false;
    }
    if (accepted && (!header || unpacked.length != header->unpackedLength)) {
        std::abort();
    }
    if (compared) {
        Bytes reference;
        const bool zlibAccepts = ZlibReadsItWhole(data, size, *header, reference);
        if (accepted != zlibAccepts || (accepted && reference != unpacked.bytes)) {
            std::abort();
        }
    }
    if (!accepted || !compared) {
        return 0;
    }

    // The same bytes read as a file, the end first and then the start again.
    PackedContents contents(packed, "fuzz.bin");
    const std::size_t piece = std::min<std::size_t>(unpacked.bytes.size(), 100);
    Bytes end(piece);
    Bytes start(piece);
    contents.ReadAt(static_cast<std::int64_t>(unpacked.bytes.size() - piece), end.data(), piece);
    contents.ReadAt(0, start.data(), piece);
    contents.CheckToEnd();
    if (!std::equal(end.begin(), end.end(), unpacked.bytes.end() - static_cast<std::ptrdiff_t>(piece)) ||
        !std::equal(start.begin(), start.end(), unpacked.bytes.begin())) {
        std::abort();
    }

    // Packed again in its form, and unpacked: the same container, the same lead.
    MemoryFile container(unpacked.bytes.data(), unpacked.bytes.size(), "fuzz.unzlib");
    GrowingFile repacked;
    const PackedHeader written = Pack(container, container.Size(), "fuzz.unzlib", FormOf(*header), repacked, "again.bin");
    MemoryFile again(repacked.bytes.data(), repacked.bytes.size(), "again.bin");
    GrowingFile unpackedAgain;
    if (Unpack(again, "again.bin", unpackedAgain).lead != header->lead || written.lead != header->lead ||
        unpackedAgain.bytes != unpacked.bytes) {
        std::abort();
    }
    return 0;
}
