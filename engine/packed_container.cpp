/*
 * Reads and writes packed containers: a fixed-length header in one of the forms listed in
 * kPackedVariants, followed by a zlib stream whose length and unpacked length the header records.
 * Unpacking starts with CheckedPackedHeader, which checks the header against the file's length;
 * StreamReader then inflates the raw deflate data a piece at a time and checks the zlib framing,
 * the declared unpacked length and the Adler-32 itself. UnpackChecked writes what it inflates to a
 * File in order, while PackedContents serves reads at any offset from a sliding window and starts
 * inflating again from the beginning when a read goes back before it. Packing runs the other way
 * through PackingFile, which deflates bytes taken in order behind a gap the size of the header and
 * fills in the header at Flush. UnpackToFile and PackToFile run these through
 * ReplaceThroughStaging with the caller's WriteMode.
 */
#include "packed_container.h"

#include "staging.h"
#include "whole_file.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrin {

namespace {

// A signed copy, so that offsets in std::int64_t arithmetic are not mixed with an unsigned size.
constexpr std::int64_t kHeaderLength = static_cast<std::int64_t>(kPackedHeaderLength);

/// RFC 1950: the two bytes in front of the deflate data, and the Adler-32 behind it.
constexpr std::int64_t kZlibHeaderLength = 2;
constexpr std::int64_t kAdlerLength = 4;
// In the first zlib byte the low four bits name the method, 8 being deflate, and the high four
// give the window as a power of two minus 8, so 7, the largest, is a 32 KiB window.
constexpr int kDeflateMethod = 8;
constexpr int kLargestWindowInfo = 7;
constexpr int kPresetDictionaryFlag = 0x20;
/// Raw deflate data with the largest window, as zlib's own inflate reads a
/// zlib stream whatever window it declares: the framing is checked here, so
/// that each way it can be broken is said in words of its own.
constexpr int kRawDeflateWindowBits = -15;

/// A read of the unpacked container is served from this much of what was inflated last.
constexpr std::size_t kContentsWindow = 2u << 20;

// Bytes(1) gives "1 byte"; Bytes(0) and Bytes(2) give "0 bytes" and "2 bytes".
std::string Bytes(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

/// Hands zlib at most what its counters hold.
uInt ZlibCount(std::size_t count)
{
    // Counts above UINT_MAX are cut to UINT_MAX; callers loop for the rest.
    return static_cast<uInt>(std::min<std::size_t>(count, UINT_MAX));
}

/// The zlib stream of a packed file whose header was checked, inflated a
/// piece at a time, with every promise of the header and of the stream's
/// own framing checked as the data comes.
class StreamReader {
public:
    // Only the two zlib header bytes are read here; inflating starts right behind them, and
    // streamEnd_ marks where the header says the stream stops, in file offsets.
    StreamReader(File& packed, const std::filesystem::path& path, const PackedHeader& header)
        : packed_(packed), path_(path), header_(header), input_(kPackedReadBlock),
          streamEnd_(kHeaderLength + header.streamLength)
    {
        if (header.streamLength < kZlibHeaderLength) {
            // A declared stream of 0 or 1 bytes cannot even hold the zlib header.
            Refuse("the zlib stream ends early: it is cut off inside its own two-byte header");
        }
        std::uint8_t zlibHeader[kZlibHeaderLength];
        packed_.ReadAt(kHeaderLength, zlibHeader, sizeof zlibHeader);
        const int method = zlibHeader[0] & 0x0F;
        const int windowInfo = zlibHeader[0] >> 4;
        // The two bytes read as a big-endian number must be a multiple of 31: 0x78 0x9C gives
        // 30876 = 31 × 996, with method 8 and window info 7, so it passes.
        if ((zlibHeader[0] * 256 + zlibHeader[1]) % 31 != 0 || method != kDeflateMethod ||
            windowInfo > kLargestWindowInfo) {
            Refuse("what follows the header is no zlib stream: its first two bytes are not a zlib header");
        }
        if ((zlibHeader[1] & kPresetDictionaryFlag) != 0) {
            Refuse("the zlib stream asks for a preset dictionary, which a packed container never uses");
        }
        nextRead_ = kHeaderLength + kZlibHeaderLength;
        // Negative window bits make zlib read deflate data with no zlib header or trailer, which
        // is why the header was checked above and the trailer is checked in ConfirmEnd; a window
        // of 15 reads data made with any smaller one.
        switch (inflateInit2(&stream_, kRawDeflateWindowBits)) {
        case Z_OK:
            break;
        case Z_MEM_ERROR:
            throw std::bad_alloc();
        default:
            throw std::logic_error("zlib refused to start inflating");
        }
    }
    // Every refusal in the constructor comes before inflateInit2 succeeds, and a constructor that
    // throws runs no destructor, so inflateEnd only meets a stream that was set up. Copying is
    // deleted because z_stream holds zlib's own state.
    ~StreamReader() { inflateEnd(&stream_); }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    /// Inflates up to `capacity` bytes (at least 1) into `out` and returns how
    /// many; 0 once the stream has ended and all it promised was confirmed.
    std::size_t Next(std::uint8_t* out, std::size_t capacity)
    {
        if (ended_) {
            return 0;
        }
        // Room for one byte more than the header declares, so that a stream that
        // holds more is caught at that byte, whatever it would inflate to.
        const std::uint64_t declaredLeft = header_.unpackedLength - produced_;
        // With 10 bytes declared, 10 produced and a capacity of 4096, room is 1: a stream that
        // still inflates a byte pushes produced_ to 11 and is refused below.
        const uInt room = ZlibCount(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, declaredLeft + 1)));
        stream_.next_out = out;
        stream_.avail_out = room;
        int status = Z_OK;
        // inflate can use input and produce nothing, so the loop repeats until some output is made
        // or the stream ends; a caller always gets at least one byte or the end.
        while (stream_.avail_out == room && status != Z_STREAM_END) {
            // More is read from the file only once zlib has used all it was given, and never
            // beyond streamEnd_.
            if (stream_.avail_in == 0 && nextRead_ < streamEnd_) {
                Refill();
            }
            status = inflate(&stream_, Z_NO_FLUSH);
            switch (status) {
            case Z_OK:
            case Z_STREAM_END:
                break;
            case Z_BUF_ERROR: // no progress possible: all input is used up
                // With input still to read, Z_BUF_ERROR only means zlib needs more, and the next
                // pass refills it; with none left, the deflate data stops before its end.
                if (stream_.avail_in == 0 && nextRead_ == streamEnd_) {
                    Refuse("the zlib stream ends early: it is cut off");
                }
                break;
            case Z_MEM_ERROR:
                throw std::bad_alloc();
            default: // Z_DATA_ERROR: zlib's own text is for developers
                Refuse("the zlib stream is damaged: its deflate data cannot be inflated");
            }
        }
        // made never exceeds room, a uInt, so the casts here hold it exactly; the checksum covers
        // every byte in the order it came out.
        const std::size_t made = room - stream_.avail_out;
        produced_ += made;
        adler_ = adler32(adler_, out, static_cast<uInt>(made));
        if (produced_ > header_.unpackedLength) {
            Refuse("the zlib stream holds more than the " + Bytes(header_.unpackedLength) +
                   " that the header declares as the unpacked length");
        }
        if (status == Z_STREAM_END) {
            // The end is confirmed only after this piece is counted, so the length test in
            // ConfirmEnd sees every byte.
            ConfirmEnd();
        }
        return made;
    }

private:
    // Every refusal is a PackedFileError naming the packed file.
    [[noreturn]] void Refuse(const std::string& reason) const { throw PackedFileError(path_, reason); }

    void Refill()
    {
        // Reads the smaller of what is left of the declared stream and the input buffer's size.
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(streamEnd_ - nextRead_, input_.size()));
        packed_.ReadAt(nextRead_, input_.data(), count);
        nextRead_ += static_cast<std::int64_t>(count);
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(count);
    }

    // Checks what follows the deflate data. `left` counts the bytes zlib was given but did not use
    // plus those not yet read; exactly the four of the Adler-32 must remain: a stream of 100 bytes
    // holds 2 header bytes, 94 of deflate data and the 4-byte trailer.
    void ConfirmEnd()
    {
        if (produced_ != header_.unpackedLength) {
            Refuse("the zlib stream holds " + Bytes(produced_) + ", not the " + Bytes(header_.unpackedLength) +
                   " that the header declares as the unpacked length");
        }
        const std::int64_t left = stream_.avail_in + (streamEnd_ - nextRead_);
        if (left < kAdlerLength) {
            Refuse("the zlib stream ends early: its Adler-32 checksum is cut off");
        }
        if (left > kAdlerLength) {
            Refuse(Bytes(static_cast<std::uint64_t>(left - kAdlerLength)) +
                   " follow the end of the zlib stream, inside the length the header gives it");
        }
        std::uint8_t stored[kAdlerLength];
        // Reads the trailer straight from its place at the end of the stream, so it does not
        // matter whether it already sits in input_.
        packed_.ReadAt(streamEnd_ - kAdlerLength, stored, sizeof stored);
        // The trailer is stored big-endian.
        if (Be32At(stored) != adler_) {
            Refuse("the zlib stream's Adler-32 checksum does not match the unpacked data: the data is damaged");
        }
        ended_ = true;
    }

    // A reference: the packed File must outlive the reader.
    File& packed_;
    std::filesystem::path path_;
    PackedHeader header_;
    std::vector<std::uint8_t> input_;
    std::int64_t streamEnd_;
    std::int64_t nextRead_ = 0;
    std::uint64_t produced_ = 0;
    uLong adler_ = adler32(0, nullptr, 0);
    bool ended_ = false;
    z_stream stream_{};
};

// Writes the inflated bytes to `into` in order from offset 0 and returns the header unchanged; it
// does not flush `into`, which is the caller's step.
PackedHeader UnpackChecked(File& packed, const std::filesystem::path& path, const PackedHeader& header, File& into)
{
    StreamReader reader(packed, path, header);
    std::vector<std::uint8_t> block(kUnpackedWriteBlock);
    std::int64_t written = 0;
    while (const std::size_t made = reader.Next(block.data(), block.size())) {
        into.WriteAt(written, block.data(), made);
        written += static_cast<std::int64_t>(made);
    }
    return header;
}

} // namespace

// A linear search of kPackedVariants; a variant missing from the table is a logic_error, not a
// damaged file.
const PackedVariantForm& FormOfVariant(PackedVariant variant)
{
    for (const PackedVariantForm& form : kPackedVariants) {
        if (form.variant == variant) {
            return form;
        }
    }
    throw std::logic_error("a packed variant without a form");
}

// Pairs the variant with the byte actually stored at kPackedFirstByteOffset, so EncodePackedHeader
// writes that byte back as it was.
PackedForm FormOf(const PackedHeader& header)
{
    return {header.variant, header.lead[kPackedFirstByteOffset]};
}

// Bytes the encoder does not set stay zero; the two lengths are written in the byte order of the
// variant's put32.
std::array<std::uint8_t, kPackedHeaderLength> EncodePackedHeader(PackedForm form, std::uint32_t streamLength,
                                                                  std::uint32_t unpackedLength)
{
    const PackedVariantForm& variant = FormOfVariant(form.variant);
    std::array<std::uint8_t, kPackedHeaderLength> bytes{};
    bytes[kPackedFirstByteOffset] = form.firstByte;
    bytes[kPackedVariantByteOffset] = variant.variantByte;
    bytes[kPackedFixedByteOffset] = kPackedFixedByte;
    std::memcpy(bytes.data() + kPackedSignatureOffset, kPackedSignature, kPackedSignatureLength);
    variant.put32(bytes.data() + kPackedStreamLengthOffset, streamLength);
    variant.put32(bytes.data() + kPackedUnpackedLengthOffset, unpackedLength);
    return bytes;
}

// `bytes` must hold at least kPackedRecognisedEnd bytes. The fixed byte and the signature are
// checked first, then the variant byte picks the form; anything else is no packed header.
std::optional<PackedVariant> RecognisePackedVariant(const std::uint8_t* bytes)
{
    if (bytes[kPackedFixedByteOffset] != kPackedFixedByte ||
        std::memcmp(bytes + kPackedSignatureOffset, kPackedSignature, kPackedSignatureLength) != 0) {
        return std::nullopt;
    }
    for (const PackedVariantForm& form : kPackedVariants) {
        if (bytes[kPackedVariantByteOffset] == form.variantByte) {
            return form.variant;
        }
    }
    return std::nullopt;
}

// `bytes` must hold the whole header: all of lead is copied, and the lengths are read in the
// variant's byte order.
std::optional<PackedHeader> DecodePackedHeader(const std::uint8_t* bytes)
{
    const std::optional<PackedVariant> variant = RecognisePackedVariant(bytes);
    if (!variant) {
        return std::nullopt;
    }
    const PackedVariantForm& form = FormOfVariant(*variant);
    PackedHeader header;
    std::copy(bytes, bytes + header.lead.size(), header.lead.begin());
    header.variant = *variant;
    header.streamLength = form.read32(bytes + kPackedStreamLengthOffset);
    header.unpackedLength = form.read32(bytes + kPackedUnpackedLengthOffset);
    return header;
}

PackedFileError::PackedFileError(std::filesystem::path path, std::string reason)
    : FileError("unpack", std::move(path), std::move(reason))
{
}

// A file too short to be recognised is reported as not packed, not as an error.
bool IsPacked(File& file)
{
    if (file.Size() < static_cast<std::int64_t>(kPackedRecognisedEnd)) {
        return false;
    }
    std::uint8_t bytes[kPackedRecognisedEnd];
    file.ReadAt(0, bytes, sizeof bytes);
    return RecognisePackedVariant(bytes).has_value();
}

// A file that passes recognition but ends before the whole header is refused, rather than reported
// as not packed.
std::optional<PackedHeader> ReadPackedHeader(File& file, const std::filesystem::path& path)
{
    if (!IsPacked(file)) {
        return std::nullopt;
    }
    if (file.Size() < kHeaderLength) {
        throw PackedFileError(path, "it ends inside the " + std::to_string(kPackedHeaderLength) +
                                        "-byte header of a packed container");
    }
    std::uint8_t bytes[kPackedHeaderLength];
    file.ReadAt(0, bytes, sizeof bytes);
    return DecodePackedHeader(bytes);
}

// Checks everything the header promises that can be checked without inflating. The declared stream
// length must equal exactly the bytes behind the header: with a header of h bytes, a 1000-byte
// file must declare 1000 − h.
PackedHeader CheckedPackedHeader(File& file, const std::filesystem::path& path)
{
    const std::int64_t length = file.Size();
    if (!FitsInPositions(length)) {
        throw TooLargeError("unpack", path);
    }
    const std::optional<PackedHeader> header = ReadPackedHeader(file, path);
    if (!header) {
        throw PackedFileError(path, "it is not a packed face container: its bytes 1 to 7 are not those of either "
                                    "variant's header");
    }
    const std::int64_t held = length - kHeaderLength;
    if (header->streamLength != held) {
        throw PackedFileError(path, "its header gives the zlib stream " + Bytes(header->streamLength) +
                                        ", but the file holds " + Bytes(static_cast<std::uint64_t>(held)) +
                                        " behind its header");
    }
    // The unpacked length is checked now, before any byte is inflated or any output written.
    if (!FitsInPositions(header->unpackedLength)) {
        throw PackedFileError(path, "its header declares an unpacked container of " + Bytes(header->unpackedLength) +
                                        ": " + kTooLargeReason);
    }
    return *header;
}

// Checks the header, then unpacks into `into` from offset 0.
PackedHeader Unpack(File& packed, const std::filesystem::path& path, File& into)
{
    return UnpackChecked(packed, path, CheckedPackedHeader(packed, path), into);
}

PackedHeader UnpackToFile(FileSystem& fileSystem, const std::filesystem::path& packed,
                          const std::filesystem::path& destination, WriteMode mode)
{
    return ReplaceThroughStaging(
        fileSystem, destination, mode,
        [&](StagingFile& staging) {
            const std::unique_ptr<File> input = fileSystem.OpenReadOnly(packed);
            const PackedHeader header = CheckedPackedHeader(*input, packed); // before any staging file is made
            File& output = staging.Create();
            UnpackChecked(*input, packed, header, output);
            // The staged output reaches the disk before the lambda returns the header.
            output.Flush();
            return header;
        },
        [](const PackedHeader&) { return true; });
}

// PackingFile takes the container's bytes in order from offset 0; its Flush finishes the stream,
// writes the header at the front of `into` and flushes `into`, after which Header gives the
// lengths that were written.
PackedHeader Pack(File& container, std::int64_t length, const std::filesystem::path& containerPath, PackedForm form,
                  File& into, const std::filesystem::path& intoPath, int level)
{
    if (!FitsInPositions(length)) {
        throw TooLargeError("pack", containerPath);
    }
    PackingFile packing(into, intoPath, form, level);
    CopyBytes(container, length, packing, 0, kUnpackedWriteBlock);
    packing.Flush();
    return packing.Header();
}

PackedHeader PackToFile(FileSystem& fileSystem, const std::filesystem::path& container,
                        const std::filesystem::path& destination, WriteMode mode, PackedForm form, int level)
{
    return ReplaceThroughStaging(
        fileSystem, destination, mode,
        [&](StagingFile& staging) {
            const std::unique_ptr<File> input = fileSystem.OpenReadOnly(container);
            const std::int64_t length = input->Size();
            if (!FitsInPositions(length)) {
                throw TooLargeError("pack", container);
            }
            // The container is opened and its length checked before staging.Create runs, so a
            // missing or oversized input makes no staging file.
            return Pack(*input, length, container, form, staging.Create(), destination, level);
        },
        [](const PackedHeader&) { return true; });
}

// --- PackedContents ---

struct PackedContents::State {
    // The header is read and checked here, so no PackedContents exists over a file that fails
    // CheckedPackedHeader; this relies on packed and path being declared before header.
    State(File& packedFile, std::filesystem::path packedPath)
        : packed(packedFile), path(std::move(packedPath)), header(CheckedPackedHeader(packed, path))
    {
    }

    // Starts inflating again from unpacked offset 0. The bytes left in the window are not cleared;
    // start and end mark them as empty.
    void Restart()
    {
        reader.reset(); // one inflater at a time
        reader = std::make_unique<StreamReader>(packed, path, header);
        start = 0;
        end = 0;
    }

    /// Inflates more behind `end`, dropping the older half of the window
    /// when it is full; false once the stream has ended.
    bool Advance()
    {
        if (!reader) {
            Restart();
        }
        // The window is sized on first use, so contents that are never read allocate none.
        if (window.empty()) {
            window.resize(kContentsWindow);
        }
        auto held = static_cast<std::size_t>(end - start);
        if (held == window.size()) {
            // With the 2 MiB window full, the newer 1 MiB moves to the front and start grows by 1
            // MiB, so a read just behind the last one is still served without inflating again.
            const std::size_t dropped = window.size() / 2;
            std::memmove(window.data(), window.data() + dropped, held - dropped);
            start += static_cast<std::int64_t>(dropped);
            held -= dropped;
        }
        // Next fills at most the free room behind the held bytes and returns 0 once the stream is
        // confirmed.
        const std::size_t made = reader->Next(window.data() + held, window.size() - held);
        end += static_cast<std::int64_t>(made);
        return made > 0;
    }

    File& packed;
    std::filesystem::path path;
    PackedHeader header;
    std::unique_ptr<StreamReader> reader;
    std::vector<std::uint8_t> window;
    // start ≤ end always, and end − start never exceeds window.size().
    std::int64_t start = 0; // the unpacked offset of window[0]
    std::int64_t end = 0;   // of the byte behind the last one inflated
};

// The packed File must outlive this object; the header is checked before the constructor returns.
PackedContents::PackedContents(File& packed, std::filesystem::path path)
    : state_(std::make_unique<State>(packed, std::move(path)))
{
}

PackedContents::~PackedContents() = default;

const PackedHeader& PackedContents::Header() const noexcept
{
    return state_->header;
}

// Inflates from wherever the reader stands to the end of the stream, so every check of the stream,
// its length, trailing bytes and Adler-32, runs; a failure throws PackedFileError.
void PackedContents::CheckToEnd()
{
    while (state_->Advance()) {
    }
}

// The declared length, known without inflating; CheckedPackedHeader has made sure it fits.
std::int64_t PackedContents::Size()
{
    return state_->header.unpackedLength;
}

void PackedContents::ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count)
{
    State& state = *state_;
    const std::int64_t size = Size();
    // With a size of 10, offset 8 and count 3 are refused; offset 10 with count 0 is allowed.
    if (offset < 0 || offset > size || count > static_cast<std::uint64_t>(size - offset)) {
        throw FileError("read", state.path, "the file ended before the expected bytes");
    }
    while (count > 0) {
        // A read that starts before the window cannot be served from it, and the stream only runs
        // forwards, so inflating starts again from offset 0.
        if (offset < state.start || !state.reader) {
            state.Restart();
        }
        if (offset < state.end) {
            // Copies what the window holds from `offset` on, up to what is asked and never more
            // than a window's worth.
            const auto available = static_cast<std::size_t>(std::min<std::int64_t>(
                state.end - offset, static_cast<std::int64_t>(std::min<std::size_t>(count, kContentsWindow))));
            std::memcpy(into, state.window.data() + (offset - state.start), available);
            into += available;
            offset += static_cast<std::int64_t>(available);
            count -= available;
        } else if (!state.Advance()) {
            // The stream confirmed the declared length, which covers this read.
            throw std::logic_error("the unpacked container ended inside its declared length");
        }
    }
}

void PackedContents::WriteAt(std::int64_t, const std::uint8_t*, std::size_t)
{
    throw FileError("write", state_->path, "a packed file's contents are only read");
}

void PackedContents::Flush() {}

// --- PackingFile ---

struct PackingFile::State {
    // zlib levels run from Z_DEFAULT_COMPRESSION (−1) to Z_BEST_COMPRESSION (9). deflateInit
    // writes a zlib header and an Adler-32 trailer, the framing StreamReader checks. Every throw
    // before deflateInit succeeds leaves nothing for deflateEnd, since a constructor that throws
    // runs no destructor.
    State(File& intoFile, std::filesystem::path path, PackedForm packedForm, int level)
        : into(intoFile), intoPath(std::move(path)), form(packedForm), output(kPackedReadBlock)
    {
        if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) {
            throw std::logic_error("no such zlib level");
        }
        FormOfVariant(form.variant); // a form of a known variant, before anything is written
        switch (deflateInit(&stream, level)) {
        case Z_OK:
            break;
        case Z_MEM_ERROR:
            throw std::bad_alloc();
        default:
            throw std::logic_error("zlib refused to start deflating");
        }
    }
    ~State() { deflateEnd(&stream); }

    /// Deflates what zlib holds, writing its output behind the header.
    void Deflate(int flush)
    {
        // zlib may hold more output than one buffer, so the loop repeats while a call fills the
        // buffer; when finishing, it repeats until zlib reports the end of the stream.
        int status = Z_OK;
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                throw std::logic_error("zlib's deflate state was broken");
            }
            const std::size_t made = output.size() - stream.avail_out;
            if (made > 0) {
                // The size limit is checked before the bytes are written, so a write that would
                // pass it leaves the file as it was.
                if (!FitsInPositions(kHeaderLength + streamLength + static_cast<std::int64_t>(made))) {
                    throw TooLargeError("write", intoPath);
                }
                into.WriteAt(kHeaderLength + streamLength, output.data(), made);
                streamLength += static_cast<std::int64_t>(made);
            }
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }

    File& into;
    std::filesystem::path intoPath;
    PackedForm form;
    std::vector<std::uint8_t> output;
    z_stream stream{};
    // Also the offset the next WriteAt must give.
    std::int64_t written = 0;      // unpacked bytes taken
    std::int64_t streamLength = 0; // zlib stream bytes written
    bool finished = false;
};

PackingFile::PackingFile(File& into, std::filesystem::path intoPath, PackedForm form, int level)
    : state_(std::make_unique<State>(into, std::move(intoPath), form, level))
{
}

PackingFile::~PackingFile() = default;

// Encodes and decodes the header, so the result matches the header that Flush writes; before
// Flush, streamLength leaves out whatever zlib still holds.
PackedHeader PackingFile::Header() const
{
    const auto bytes = EncodePackedHeader(state_->form, static_cast<std::uint32_t>(state_->streamLength),
                                          static_cast<std::uint32_t>(state_->written));
    return *DecodePackedHeader(bytes.data());
}

// The length of the packed output: the header plus the zlib stream written so far.
std::int64_t PackingFile::PackedLength() const
{
    return kHeaderLength + state_->streamLength;
}

std::int64_t PackingFile::Size()
{
    return state_->written;
}

void PackingFile::ReadAt(std::int64_t, std::uint8_t*, std::size_t)
{
    throw std::logic_error("a file being packed cannot be read back");
}

void PackingFile::WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count)
{
    State& state = *state_;
    // After 100 bytes have been taken, the next write must start at offset 100; nothing is taken
    // after Flush.
    if (state.finished || offset != state.written) {
        throw std::logic_error("a packed file is written once, in order, from its start");
    }
    if (!FitsInPositions(state.written + static_cast<std::int64_t>(count))) {
        throw TooLargeError("write", state.intoPath);
    }
    while (count > 0) {
        // A count above UINT_MAX is fed in pieces; Deflate with Z_NO_FLUSH returns only once zlib
        // has taken the whole piece, so `from` may move on past it.
        const uInt piece = ZlibCount(count);
        state.stream.next_in = const_cast<std::uint8_t*>(from); // zlib's API predates const
        state.stream.avail_in = piece;
        state.Deflate(Z_NO_FLUSH);
        from += piece;
        count -= piece;
        state.written += piece;
    }
}

// The first call finishes the stream and writes the header at offset 0, over the gap left for it;
// later calls only flush `into`.
void PackingFile::Flush()
{
    State& state = *state_;
    if (!state.finished) {
        state.Deflate(Z_FINISH);
        const auto header = EncodePackedHeader(state.form, static_cast<std::uint32_t>(state.streamLength),
                                               static_cast<std::uint32_t>(state.written));
        state.into.WriteAt(0, header.data(), header.size());
        state.finished = true;
    }
    state.into.Flush();
}

} // namespace kestrin
