#pragma once
// The game's packed face container: a 16-byte header and one zlib stream
// (RFC 1950) that holds the face container, then the end of the file.
//
//   bytes 0-2   the lead: byte 0 is usually 0x00 (kept as found), byte 1
//               names the variant, byte 2 is 0x01
//   bytes 3-7   "WESYS"
//   bytes 8-11  the zlib stream's length  } unsigned 32-bit, in the
//   bytes 12-15 the unpacked length       } variant's byte order
//   bytes 16-   the zlib stream
//
// A packed file is recognised by its bytes 1 to 7, never by its name. Its
// lengths are not trusted: the data must confirm them, and no length in a
// header decides how much memory is taken; unpacking stops as soon as the
// data goes beyond what the header declares.

#include "common/byte_order.h"

#include "face_container.h"
#include "file_error.h"
#include "file_system.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

enum class PackedVariant { LittleEndian, BigEndian };

inline constexpr std::size_t kPackedFirstByteOffset = 0;
inline constexpr std::size_t kPackedVariantByteOffset = 1;
inline constexpr std::size_t kPackedFixedByteOffset = 2;
inline constexpr std::size_t kPackedSignatureOffset = 3;
inline constexpr std::size_t kPackedStreamLengthOffset = 8;
inline constexpr std::size_t kPackedUnpackedLengthOffset = 12;
inline constexpr std::size_t kPackedHeaderLength = 16;

inline constexpr std::uint8_t kPackedUsualFirstByte = 0x00;
inline constexpr std::uint8_t kPackedFixedByte = 0x01;
inline constexpr char kPackedSignature[] = "WESYS";
inline constexpr std::size_t kPackedSignatureLength = sizeof kPackedSignature - 1;

/// The bytes that recognise the form: from the variant byte to the end of the signature.
inline constexpr std::size_t kPackedRecognisedFrom = kPackedVariantByteOffset;
inline constexpr std::size_t kPackedRecognisedEnd = kPackedSignatureOffset + kPackedSignatureLength;

static_assert(kPackedVariantByteOffset == kPackedFirstByteOffset + 1);
static_assert(kPackedFixedByteOffset == kPackedVariantByteOffset + 1);
static_assert(kPackedSignatureOffset == kPackedFixedByteOffset + 1);
static_assert(kPackedStreamLengthOffset == kPackedSignatureOffset + kPackedSignatureLength);
static_assert(kPackedUnpackedLengthOffset == kPackedStreamLengthOffset + 4);
static_assert(kPackedHeaderLength == kPackedUnpackedLengthOffset + 4);
static_assert(kPackedRecognisedEnd == 8);

/// What tells the variants apart: byte 1, and the byte order of the two lengths.
struct PackedVariantForm {
    PackedVariant variant;
    std::uint8_t variantByte;
    /// In words, for messages: "little-endian", "big-endian".
    const char* name;
    std::uint32_t (*read32)(const std::uint8_t*);
    void (*put32)(std::uint8_t*, std::uint32_t);
};

inline constexpr PackedVariantForm kPackedVariants[] = {
    {PackedVariant::LittleEndian, 0x10, "little-endian", Le32At, PutLe32}, // the PC game's files
    {PackedVariant::BigEndian, 0x01, "big-endian", Be32At, PutBe32},       // console files
};

const PackedVariantForm& FormOfVariant(PackedVariant variant);

/// A packed file's header as read.
struct PackedHeader {
    /// Bytes 0 to 2 as found.
    std::array<std::uint8_t, 3> lead{};
    PackedVariant variant = PackedVariant::LittleEndian;
    std::uint32_t streamLength = 0;
    std::uint32_t unpackedLength = 0;
};

/// What packing writes besides the stream: the variant, and byte 0 (an
/// output packed from a packed input keeps the input's).
struct PackedForm {
    PackedVariant variant = PackedVariant::LittleEndian;
    std::uint8_t firstByte = kPackedUsualFirstByte;
};

/// The form of a file read: packing with it keeps bytes 0 to 2.
PackedForm FormOf(const PackedHeader& header);

/// The header's bytes for `form` and the two lengths.
std::array<std::uint8_t, kPackedHeaderLength> EncodePackedHeader(PackedForm form, std::uint32_t streamLength,
                                                                  std::uint32_t unpackedLength);

/// The variant whose bytes 1 to 7 `bytes` (at least kPackedRecognisedEnd of
/// them) hold, or nothing when they are no packed file's.
std::optional<PackedVariant> RecognisePackedVariant(const std::uint8_t* bytes);

/// Reads the header of `bytes` (kPackedHeaderLength of them), when bytes 1 to 7 recognise it.
std::optional<PackedHeader> DecodePackedHeader(const std::uint8_t* bytes);

/// The zlib level that packing uses: chosen by measurement (scripts/bench).
inline constexpr int kPackingLevel = 6;

/// How much of a packed file is read at a time, and how much of the unpacked
/// container is written at a time: what unpacking costs in memory besides
/// zlib's own 32 KiB window.
inline constexpr std::size_t kPackedReadBlock = 1u << 16;
inline constexpr std::size_t kUnpackedWriteBlock = 1u << 18;

/// A packed file that cannot be unpacked: not packed at all, or damaged.
/// Reason() says why in words; Operation() is "unpack".
class PackedFileError : public FileError {
public:
    PackedFileError(std::filesystem::path path, std::string reason);
};

/// Whether the file's bytes 1 to 7 are a packed file's; a file shorter than
/// that is not packed.
bool IsPacked(File& file);

/// The file's header when its bytes 1 to 7 recognise it as packed, and
/// nothing when they do not. Throws PackedFileError for a file that is
/// packed but ends inside its header.
std::optional<PackedHeader> ReadPackedHeader(File& file, const std::filesystem::path& path);

/// The header of a file that is to be unpacked, checked against the file
/// before anything is inflated: it must be packed, hold the whole header,
/// a stream of the length the header gives and nothing behind it, and
/// declare a container that Kestrin can hold. Throws PackedFileError with
/// the reason, or TooLargeError for a packed file of 2 GiB or more.
PackedHeader CheckedPackedHeader(File& file, const std::filesystem::path& path);

/// Unpacks a packed file into `into`, from its offset 0 on, a block at a
/// time, and returns its header. Throws PackedFileError when the file is not
/// packed or the data does not confirm the header: the stream ends early,
/// has bytes behind its end, is damaged, holds more or fewer bytes than the
/// header declares (found as soon as it holds more), or its Adler-32 does
/// not match. `into` may then hold part of the container: write it to a
/// staging file that is discarded on failure. `path` names the packed file.
PackedHeader Unpack(File& packed, const std::filesystem::path& path, File& into);

/// Unpacks the packed file at `packed` into `destination`, through a staging
/// file that takes the destination's place only when the whole container
/// was unpacked and confirmed; otherwise, whatever fails, `destination` is
/// left as it was and no staging file remains.
PackedHeader UnpackToFile(FileSystem& fileSystem, const std::filesystem::path& packed,
                          const std::filesystem::path& destination, WriteMode mode);

/// Packs the first `length` bytes of `container` into `into`, from its offset
/// 0 on: the header of `form` and one zlib stream. Flushes `into` and
/// returns the header written. A container of 2 GiB or more is refused
/// (TooLargeError for `containerPath`).
PackedHeader Pack(File& container, std::int64_t length, const std::filesystem::path& containerPath, PackedForm form,
                  File& into, const std::filesystem::path& intoPath, int level = kPackingLevel);

/// Packs the file at `container` into `destination`, through a staging file,
/// as every output is written.
PackedHeader PackToFile(FileSystem& fileSystem, const std::filesystem::path& container,
                        const std::filesystem::path& destination, WriteMode mode, PackedForm form,
                        int level = kPackingLevel);

/// The container inside a packed file, read as a File without unpacking it
/// anywhere: reads are served from the stream as it is inflated, so reading
/// forward costs one pass; a read behind the last 1 MiB inflated starts the
/// stream again. Size() is the header's unpacked length; a read that finds
/// the data disagreeing with the header throws PackedFileError. Writing is
/// refused. Memory: a few MiB whatever the file declares.
class PackedContents final : public File {
public:
    /// Checks the header as CheckedPackedHeader does. `packed` must outlive this.
    PackedContents(File& packed, std::filesystem::path path);
    ~PackedContents() override;

    const PackedHeader& Header() const noexcept;
    /// Inflates the rest of the stream and checks all that the header and
    /// the Adler-32 promise: what a reader that stopped early has not seen.
    void CheckToEnd();

    std::int64_t Size() override;
    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override;
    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override;
    void Flush() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// A File that packs what is written into it, in order from offset 0, into
/// `into` (from its offset 0 on): the stream is deflated as the bytes come.
/// Flush() ends the stream, writes the header and flushes `into`; nothing
/// can be written after it. Writing anywhere but at the end of what was
/// written, and reading, are refused (std::logic_error: a caller's mistake).
class PackingFile final : public File {
public:
    /// `into` must outlive this; `intoPath` names it in messages.
    PackingFile(File& into, std::filesystem::path intoPath, PackedForm form, int level = kPackingLevel);
    ~PackingFile() override;

    /// The header written by Flush(), or that of the bytes so far before it.
    PackedHeader Header() const;
    /// The length of the packed file: header and stream, once flushed.
    std::int64_t PackedLength() const;

    /// The unpacked bytes written so far.
    std::int64_t Size() override;
    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override;
    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override;
    void Flush() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kestrin
