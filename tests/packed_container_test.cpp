// The packed face container: recognised by its bytes, packed and unpacked
// through the file layer, and every way a damaged file can disagree with its
// header refused in words with nothing written, in bounded memory.
#include "engine/packed_container.h"

#include "engine/conversion.h"
#include "engine/file_error.h"
#include "engine/memory_file.h"

#include "allocation_watch.h"
#include "forwarding_file_system.h"
#include "packed_files.h"
#include "reference_conversion.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <stdexcept>

namespace kestrin {
namespace {

using testing::ByteOrder;
using testing::Bytes;
using testing::Join;
using testing::Packed;
using testing::PackedAround;
using testing::ReadFile;
using testing::Repeat;
using testing::TempFolder;
using testing::Text;
using testing::UnpackedByZlib;
using testing::WriteFile;
using testing::ZlibStream;

/// Bytes that deflate does not shrink much and that cross every block of the engine.
Bytes MixedBytes(std::size_t count)
{
    Bytes bytes(count);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = i % 3 == 0 ? static_cast<std::uint8_t>(state >> 24) : static_cast<std::uint8_t>(i / 7);
    }
    return bytes;
}

Bytes Container()
{
    return Join({Text("head"), testing::Le(kTextureSizeField.oldValue), Text("DDS "), Repeat('o', 3000)});
}

ByteOrder OrderOf(PackedVariant variant)
{
    return variant == PackedVariant::BigEndian ? ByteOrder::Big : ByteOrder::Little;
}

TEST(PackedContainer, IsRecognisedByItsBytesOneToSevenAlone)
{
    const Bytes stream = ZlibStream(Container());
    const Bytes packed = Packed(Container());
    const struct {
        const char* what;
        Bytes bytes;
        std::optional<PackedVariant> variant;
    } cases[] = {
        {"little-endian", Packed(Container()), PackedVariant::LittleEndian},
        {"big-endian", Packed(Container(), ByteOrder::Big), PackedVariant::BigEndian},
        {"another byte 0", Packed(Container(), ByteOrder::Little, 0x7F), PackedVariant::LittleEndian},
        {"cut off behind byte 7", Bytes(packed.begin(), packed.begin() + 8), PackedVariant::LittleEndian},
        {"cut off at byte 7", Bytes(packed.begin(), packed.begin() + 7), std::nullopt},
        {"an unknown variant byte", Join({Bytes{0, 0x11, 1}, Text("WESYS"), Bytes(8, 0), stream}), std::nullopt},
        {"byte 2 not 0x01", Join({Bytes{0, 0x10, 2}, Text("WESYS"), Bytes(8, 0), stream}), std::nullopt},
        {"another signature", Join({Bytes{0, 0x10, 1}, Text("WESYT"), Bytes(8, 0), stream}), std::nullopt},
        {"an unpacked container", Container(), std::nullopt},
        {"a bare zlib stream", stream, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile file(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(IsPacked(file), c.variant.has_value());
        if (c.bytes.size() >= kPackedHeaderLength) {
            const std::optional<PackedHeader> header = ReadPackedHeader(file, "x.bin");
            ASSERT_EQ(header.has_value(), c.variant.has_value());
            if (header) {
                EXPECT_EQ(header->variant, *c.variant);
                EXPECT_EQ(header->lead[0], c.bytes[0]);
                EXPECT_EQ(header->lead[1], c.bytes[1]);
                EXPECT_EQ(header->streamLength, stream.size());
                EXPECT_EQ(header->unpackedLength, Container().size());
            }
        } else if (c.variant) {
            EXPECT_THROW(ReadPackedHeader(file, "x.bin"), PackedFileError);
        }
    }
}

// Packing writes what zlib reads back and the header of the variant asked
// for; unpacking gives the container back; a file packed elsewhere, at any
// level, is unpacked too.
TEST(PackedContainer, RoundTripsInBothVariants)
{
    TempFolder folder("packed رفت و برگشت");
    const struct {
        const char* what;
        Bytes container;
    } containers[] = {
        {"a small container", Container()},
        {"an empty container", Bytes{}},
        {"a container that crosses every block", MixedBytes(3 * kUnpackedWriteBlock + 1234)},
    };
    for (const PackedVariant variant : {PackedVariant::LittleEndian, PackedVariant::BigEndian}) {
        for (const auto& c : containers) {
            SCOPED_TRACE(std::string(c.what) + ", " + FormOfVariant(variant).name);
            const ByteOrder order = OrderOf(variant);
            WriteFile(folder / "face.unzlib", c.container);

            const PackedHeader written =
                PackToFile(NativeFileSystem(), folder / "face.unzlib", folder / "face.bin", WriteMode::Replace, {variant, 0x02});
            const Bytes packed = ReadFile(folder / "face.bin");
            EXPECT_EQ(UnpackedByZlib(packed, order), c.container);
            const Bytes expectedHeader = testing::PackedHeaderBytes(
                static_cast<std::uint32_t>(packed.size() - 16), static_cast<std::uint32_t>(c.container.size()), order,
                0x02);
            EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 16), expectedHeader);
            EXPECT_EQ(written.lead, (std::array<std::uint8_t, 3>{0x02, packed[1], 0x01}));
            EXPECT_EQ(written.streamLength, packed.size() - 16);

            const PackedHeader read = UnpackToFile(NativeFileSystem(), folder / "face.bin", folder / "back.unzlib", WriteMode::Replace);
            EXPECT_EQ(ReadFile(folder / "back.unzlib"), c.container);
            EXPECT_EQ(read.variant, variant);
            EXPECT_EQ(FormOf(read).firstByte, 0x02);

            for (const int level : {0, 1, 9}) {
                WriteFile(folder / "elsewhere.bin", Packed(c.container, order, 0x00, level));
                UnpackToFile(NativeFileSystem(), folder / "elsewhere.bin", folder / "back.unzlib", WriteMode::Replace);
                EXPECT_EQ(ReadFile(folder / "back.unzlib"), c.container) << "level " << level;
            }
        }
    }
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"back.unzlib", "elsewhere.bin", "face.bin", "face.unzlib"}));
}

/// A zlib header whose check bits hold and that asks for a preset dictionary.
Bytes DictionaryHeader()
{
    for (int flags = 0x20; flags < 0x100; ++flags) {
        if ((flags & 0x20) != 0 && (0x78 * 256 + flags) % 31 == 0) {
            return {0x78, static_cast<std::uint8_t>(flags)};
        }
    }
    throw std::logic_error("no such header");
}

// Each way a packed file can disagree with its header, or be damaged, is
// refused with its reason in words, and nothing is written: an existing
// destination keeps its bytes and no staging file is left.
TEST(PackedContainer, DamagedFilesAreRefusedWithNothingWritten)
{
    const Bytes container = MixedBytes(200000);
    const Bytes stream = ZlibStream(container);
    const auto length = static_cast<std::uint32_t>(container.size());
    const Bytes good = PackedAround(stream, length);
    auto withStream = [&](Bytes changed) { return PackedAround(changed, length); };
    auto cut = [&](std::size_t count) { return withStream(Bytes(stream.begin(), stream.end() - count)); };
    auto changedAt = [&](std::size_t offset, std::uint8_t byte) {
        Bytes changed = stream;
        changed.at(offset) = byte;
        return withStream(changed);
    };
    auto headerOf = [&](std::uint32_t streamLength, std::uint32_t unpackedLength) {
        return Join({testing::PackedHeaderBytes(streamLength, unpackedLength), stream});
    };
    Bytes brokenAdler = stream;
    brokenAdler.back() ^= 0x01;

    const struct {
        const char* what;
        Bytes packed;
        const char* reason; // a part of the reason given
    } cases[] = {
        {"not packed", container, "not a packed face container"},
        {"cut inside the header", Bytes(good.begin(), good.begin() + 12), "ends inside the 16-byte header"},
        {"a stream length beyond the file", headerOf(static_cast<std::uint32_t>(stream.size() + 1), length),
         "but the file holds"},
        {"a stream length short of the file", headerOf(static_cast<std::uint32_t>(stream.size() - 1), length),
         "but the file holds"},
        {"a stream cut off in its deflate data", cut(1000), "ends early: it is cut off"},
        {"a stream cut off inside its Adler-32", cut(2), "Adler-32 checksum is cut off"},
        {"a stream with nothing", withStream(Bytes{}), "cut off inside its own two-byte header"},
        {"bytes after the stream's end", withStream(Join({stream, Text("xyz")})), "3 bytes follow the end"},
        {"an unpacked length short of the data", PackedAround(stream, length - 1), "holds more than the"},
        {"an unpacked length beyond the data", PackedAround(stream, length + 1), "not the 200001 bytes"},
        {"a broken Adler-32", withStream(brokenAdler), "Adler-32 checksum does not match"},
        {"damaged deflate data", changedAt(2, 0x07), "its deflate data cannot be inflated"},
        {"no zlib header", changedAt(0, 0x00), "no zlib stream"},
        {"a preset dictionary", withStream(Join({DictionaryHeader(), Bytes(stream.begin() + 2, stream.end())})),
         "preset dictionary"},
        {"4 GiB declared in a 100-byte file", PackedAround(Repeat(0, 84), 0xFFFFFFFFu), "2 GiB or more"},
        {"2 GiB declared", PackedAround(stream, 0x80000000u), "2147483648 bytes"},
    };
    TempFolder folder;
    const Bytes old = Text("the user's own file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(folder / "input.bin", c.packed);
        WriteFile(folder / "kept.unzlib", old);
        for (const char* destination : {"kept.unzlib", "new.unzlib"}) {
            try {
                UnpackToFile(NativeFileSystem(), folder / "input.bin", folder / destination, WriteMode::Replace);
                ADD_FAILURE() << "unpacked";
            } catch (const PackedFileError& error) {
                EXPECT_NE(error.Reason().find(c.reason), std::string::npos) << error.what();
                EXPECT_EQ(error.Path(), folder / "input.bin");
                EXPECT_EQ(error.Operation(), "unpack");
            }
        }
        EXPECT_EQ(ReadFile(folder / "kept.unzlib"), old);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"input.bin", "kept.unzlib"}));
    }
}

/// A packed file in memory that counts the bytes read from it.
class CountingFile final : public File {
public:
    explicit CountingFile(const Bytes& bytes) : file_(bytes.data(), bytes.size()) {}
    std::int64_t Size() override { return file_.Size(); }
    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override
    {
        read += count;
        file_.ReadAt(offset, into, count);
    }
    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override
    {
        file_.WriteAt(offset, from, count);
    }
    void Flush() override {}

    std::size_t read = 0;

private:
    MemoryFile file_;
};

/// A File that takes what is written and keeps only its length.
class LengthOnlyFile final : public File {
public:
    std::int64_t Size() override { return length; }
    void ReadAt(std::int64_t, std::uint8_t*, std::size_t) override { throw std::logic_error("not read"); }
    void WriteAt(std::int64_t offset, const std::uint8_t*, std::size_t count) override
    {
        length = std::max(length, offset + static_cast<std::int64_t>(count));
    }
    void Flush() override {}

    std::int64_t length = 0;
};

/// The zlib stream of `megabytes` MiB of zeros, made a MiB at a time (run
/// lengths only, which is quick and as small as any).
Bytes ZerosStream(std::size_t megabytes)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE), Z_OK);
    const Bytes zeros(1u << 20, 0);
    Bytes out(1u << 16);
    Bytes result;
    for (std::size_t i = 0; i <= megabytes; ++i) {
        const int flush = i == megabytes ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = const_cast<std::uint8_t*>(zeros.data());
        stream.avail_in = i == megabytes ? 0 : static_cast<uInt>(zeros.size());
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            result.insert(result.end(), out.begin(), out.end() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return result;
}

// Neither length in the header decides what is taken: a stream that
// inflates to 512 MiB under a header that declares 1 MB is stopped at the
// byte beyond, having read a few blocks of the file; a 100-byte file that
// declares 4 GiB is refused before anything is inflated.
TEST(PackedContainer, UnpackingStopsWithinBoundedMemoryWhateverTheHeaderDeclares)
{
    const std::uint32_t declared = 1000000;
    const Bytes bomb = PackedAround(ZerosStream(512), declared);
    ASSERT_LT(bomb.size(), 1u << 20);
    const Bytes tiny = PackedAround(Repeat(0x55, 84), 0xFFFFFFFFu);
    ASSERT_EQ(tiny.size(), 100u);

    for (const Bytes* packed : {&bomb, &tiny}) {
        CountingFile file(*packed);
        LengthOnlyFile into;
        testing::StartWatchingAllocations();
        EXPECT_THROW(Unpack(file, "bomb.bin", into), PackedFileError);
        const testing::Allocations taken = testing::StopWatchingAllocations();
        EXPECT_LE(taken.bytes, 1u << 20);
        EXPECT_LE(into.length, declared);
        EXPECT_LE(file.read, 4 * kPackedReadBlock);
    }
}

// The contents of a packed file read as a file: in any order, with a read
// behind what was inflated starting the stream again; the end checked on
// request.
TEST(PackedContainer, ContentsAreReadInAnyOrderWithoutUnpackingAnywhere)
{
    const Bytes container = MixedBytes(5u << 20);
    const Bytes packed = Packed(container, ByteOrder::Big);
    MemoryFile file(packed.data(), packed.size());
    PackedContents contents(file, "face.bin");
    ASSERT_EQ(contents.Size(), static_cast<std::int64_t>(container.size()));
    EXPECT_EQ(contents.Header().variant, PackedVariant::BigEndian);

    const struct {
        std::int64_t offset;
        std::size_t count;
    } reads[] = {{0, 10}, {100, 3u << 20}, {4u << 20, 1000}, {3u << 20, 500}, {50, 50}, {(5u << 20) - 7, 7}};
    for (const auto& read : reads) {
        Bytes got(read.count);
        contents.ReadAt(read.offset, got.data(), got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), container.begin() + read.offset)) << read.offset;
    }
    Bytes beyond(8);
    EXPECT_THROW(contents.ReadAt(static_cast<std::int64_t>(container.size()) - 4, beyond.data(), 8), FileError);
    EXPECT_NO_THROW(contents.CheckToEnd());

    Bytes damaged = packed;
    damaged.back() ^= 0x10;
    MemoryFile damagedFile(damaged.data(), damaged.size());
    PackedContents damagedContents(damagedFile, "face.bin");
    Bytes start(100);
    damagedContents.ReadAt(0, start.data(), start.size()); // what was read before the end is not yet known bad
    EXPECT_THROW(damagedContents.CheckToEnd(), PackedFileError);
}

TEST(PackedContainer, PackingFileTakesBytesOnlyInOrder)
{
    LengthOnlyFile into;
    PackingFile packing(into, "out.bin", {});
    const Bytes bytes = Text("abc");
    packing.WriteAt(0, bytes.data(), bytes.size());
    EXPECT_THROW(packing.WriteAt(10, bytes.data(), bytes.size()), std::logic_error);
    packing.WriteAt(3, bytes.data(), bytes.size());
    packing.Flush();
    EXPECT_EQ(packing.Header().unpackedLength, 6u);
    EXPECT_EQ(packing.PackedLength(), into.length);
    EXPECT_THROW(packing.WriteAt(6, bytes.data(), bytes.size()), std::logic_error);
}

// A packed container converts as it is inflated into an output packed in
// its form, bytes 0 to 2 kept, that holds exactly what the unpacked one gives.
TEST(ConvertPacked, GivesTheConversionPackedInTheInputsForm)
{
    // Size fields on both sides of the blocks that the engine reads and writes.
    Bytes container = MixedBytes(3u << 20);
    for (const std::size_t at : {std::size_t{100}, kPackedReadBlock - 2, kScanBlockSize - 1, std::size_t{(2u << 20) + 3}}) {
        PutLe32(container.data() + at, kTextureSizeField.oldValue);
    }
    PutLe32(container.data() + (2u << 20) + 11, kTextureBlockSizeField.oldValue);
    const Bytes magic = Text("DDS ");
    std::copy(magic.begin(), magic.end(), container.begin() + (2u << 20) + 40);
    const Bytes texture = Join({magic, MixedBytes(kFaceTextureBytes - 4)});
    const Bytes converted = testing::ReferenceConvert(container, texture).container;

    TempFolder folder;
    WriteFile(folder / "face.dds", texture);
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        SCOPED_TRACE(order == ByteOrder::Big ? "big-endian" : "little-endian");
        WriteFile(folder / "face.bin", Packed(container, order, 0x03, 9));
        const ConvertToFileResult result =
            ConvertToFile({folder / "face.bin", folder / "face.dds", folder / "face-hd.bin"}, WriteMode::Replace);
        ASSERT_EQ(result.outcome, ConvertToFileOutcome::Written);
        EXPECT_EQ(result.sizeFieldsRaised, 5);
        const Bytes written = ReadFile(folder / "face-hd.bin");
        EXPECT_EQ(UnpackedByZlib(written, order), converted);
        const Bytes expectedHeader = testing::PackedHeaderBytes(static_cast<std::uint32_t>(written.size() - 16),
                                                                static_cast<std::uint32_t>(converted.size()), order, 0x03);
        EXPECT_EQ(Bytes(written.begin(), written.begin() + 16), expectedHeader);
        ASSERT_TRUE(result.packedInput && result.packedOutput);
        EXPECT_EQ(result.packedOutput->lead, result.packedInput->lead);
        EXPECT_EQ(result.packedOutput->unpackedLength, converted.size());
        std::filesystem::remove(folder / "face-hd.bin");
    }
}

// A packed container that cannot be unpacked, even where the conversion
// does not look (its old texture), or that holds no texture magic, gives no output.
TEST(ConvertPacked, WritesNothingForAPackedContainerThatCannotBeConverted)
{
    const Bytes container = Join({Text("head"), testing::Le(kTextureSizeField.oldValue), Text("DDS "), MixedBytes(5000)});
    Bytes damaged = Packed(container);
    damaged.back() ^= 0x01;
    const Bytes texture = Join({Text("DDS "), Repeat('t', 100)});
    TempFolder folder;
    WriteFile(folder / "face.dds", texture);
    const ConversionFiles files{folder / "face.bin", folder / "face.dds", folder / "face-hd.bin"};

    WriteFile(files.container, damaged);
    EXPECT_THROW(ConvertToFile(files, WriteMode::Replace), PackedFileError);
    WriteFile(files.container, Packed(Text("no magic here")));
    EXPECT_EQ(ConvertToFile(files, WriteMode::Replace).outcome, ConvertToFileOutcome::NoTextureMagic);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.bin", "face.dds"}));
}

} // namespace
} // namespace kestrin
