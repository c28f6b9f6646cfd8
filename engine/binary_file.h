#pragma once
// Positioned access to a file through 1-based, signed 32-bit Positions.

#include "face_container.h"
#include "file_system.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace kestrin {

/// A run of bytes, element 0 first; a run returned to a caller is the caller's.
using ByteRun = std::vector<std::uint8_t>;

/// A file open for reading and writing at any Position. Opening creates a
/// missing file empty and never shortens an existing one. Files of 2 GiB or
/// more lie beyond 32-bit Positions and are refused when opened.
///
/// Every transfer names its Position and leaves the current position just
/// behind the last byte it moved.
class BinaryFile {
public:
    BinaryFile(FileSystem& fileSystem, std::filesystem::path path);

    const std::filesystem::path& Path() const noexcept { return path_; }

    /// The length in bytes, asked of the file each time.
    std::int32_t Length();

    Dword ReadDword(Position position);
    void WriteDword(Position position, Dword value);

    /// Moves `count` bytes between the file and a caller's buffer in one transfer.
    void ReadInto(Position position, std::uint8_t* into, std::size_t count);
    void WriteFrom(Position position, const std::uint8_t* from, std::size_t count);
    /// Read access to `count` bytes without copying them where the system can
    /// map files; valid until the next View.
    const std::uint8_t* View(Position position, std::size_t count);

    /// Returns once everything written has reached the disk.
    void Flush() { file_->Flush(); }

    Position CurrentPosition() const noexcept { return current_; }
    void SetCurrentPosition(Position position) noexcept { current_ = position; }

private:
    std::filesystem::path path_;
    std::unique_ptr<File> file_;
    Position current_ = 1;
};

/// `count` bytes from `position` on; a count of 0 gives an empty run without
/// touching the file. The current position is left as it was.
ByteRun ReadBytesAt(BinaryFile& file, Position position, std::int32_t count);

/// Writes the run from `position` on; an empty run writes nothing. The
/// current position is left as it was.
void WriteBytesAt(BinaryFile& file, Position position, const ByteRun& run);

/// The lowest Position at or behind `start` whose Dword equals `value`, or 0.
/// Every Position is a candidate, not only multiples of 4.
Position FindDword(BinaryFile& file, Position start, Dword value);

} // namespace kestrin
