/*
 * BinaryFile turns 1-based Positions into 0-based offsets into its File by subtracting one, and
 * after each transfer sets the current position just behind the last byte moved. Sizes past
 * kLargestFileLength are refused at open, when the length is asked for, and when a write would end
 * beyond it. ReadBytesAt and WriteBytesAt put the current position back once their transfer is
 * done, and FindDword hands a single value to the shared Dword scanner.
 */
#include "binary_file.h"

#include "dword_scan.h"
#include "file_error.h"


namespace kestrin {

BinaryFile::BinaryFile(FileSystem& fileSystem, std::filesystem::path path)
    : path_(std::move(path)), file_(fileSystem.OpenReadWrite(path_))
{
    if (file_->Size() > kLargestFileLength) {
        throw TooLargeError("open", path_);
    }
}

std::int32_t BinaryFile::Length()
{
    const std::int64_t size = file_->Size();
    // The size is checked again here because it is asked of the file each time, so the cast below
    // to 32 bits cannot wrap.
    if (size > kLargestFileLength) {
        throw TooLargeError("read", path_);
    }
    return static_cast<std::int32_t>(size);
}

Dword BinaryFile::ReadDword(Position position)
{
    std::uint8_t bytes[4];
    ReadInto(position, bytes, sizeof bytes);
    return detail::DwordAt(bytes);
}

void BinaryFile::WriteDword(Position position, Dword value)
{
    // The low byte goes first: 0x0A0B0C0D is written as 0D 0C 0B 0A.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value),
        static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 24),
    };
    WriteFrom(position, bytes, sizeof bytes);
}

void BinaryFile::ReadInto(Position position, std::uint8_t* into, std::size_t count)
{
    // Position 1 is offset 0 in the file.
    file_->ReadAt(static_cast<std::int64_t>(position) - 1, into, count);
    // Reading 4 bytes at Position 1 leaves the current position at 5.
    current_ = static_cast<Position>(position + static_cast<std::int64_t>(count));
}

const std::uint8_t* BinaryFile::View(Position position, std::size_t count)
{
    const std::uint8_t* bytes = file_->View(static_cast<std::int64_t>(position) - 1, count);
    current_ = static_cast<Position>(position + static_cast<std::int64_t>(count));
    return bytes;
}

void BinaryFile::WriteFrom(Position position, const std::uint8_t* from, std::size_t count)
{
    // end is the file length the write would leave: Position 1 with a count of 4 gives 4, and the
    // current position becomes 5.
    const std::int64_t end = static_cast<std::int64_t>(position) - 1 + static_cast<std::int64_t>(count);
    if (end > kLargestFileLength) {
        throw TooLargeError("write", path_);
    }
    file_->WriteAt(static_cast<std::int64_t>(position) - 1, from, count);
    current_ = static_cast<Position>(end + 1);
}

ByteRun ReadBytesAt(BinaryFile& file, Position position, std::int32_t count)
{
    // A negative count also gives an empty run.
    ByteRun run(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (run.empty()) {
        return run;
    }
    // The transfer moves the current position, so it is saved here and put back afterwards for
    // callers that use it.
    const Position remembered = file.CurrentPosition();
    file.ReadInto(position, run.data(), run.size());
    file.SetCurrentPosition(remembered);
    return run;
}

void WriteBytesAt(BinaryFile& file, Position position, const ByteRun& run)
{
    if (run.empty()) {
        return;
    }
    const Position remembered = file.CurrentPosition();
    file.WriteFrom(position, run.data(), run.size());
    file.SetCurrentPosition(remembered);
}

Position FindDword(BinaryFile& file, Position start, Dword value)
{
    const Dword values[] = {value};
    // The callback stops the scan at the first match.
    return detail::ScanForDwords(file, start, values,
                                 [](Position, std::size_t) { return detail::AfterMatch::Stop; });
}

} // namespace kestrin
