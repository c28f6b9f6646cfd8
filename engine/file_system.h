#pragma once

#include "file_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace kestrin {

/// An open file addressed by 0-based byte offsets. Every transfer names its
/// offset; the layer keeps no current position. Failures throw FileError.
/// Closing happens in the destructor.
class File {
public:
    virtual ~File() = default;

    /// The file's length in bytes, asked of the system each time.
    virtual std::int64_t Size() = 0;
    /// Reads exactly `count` bytes at `offset`; a short read is an error.
    virtual void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) = 0;
    /// Writes `count` bytes at `offset`, growing the file when they reach past its end.
    virtual void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) = 0;
    /// Returns once everything written has reached the disk.
    virtual void Flush() = 0;
};

/// What a path names, as far as the file layer tells them apart.
enum class PathKind {
    Missing,
    Folder,
    /// Anything else: a regular file, a FIFO, a device.
    File,
};

/// What the last step of a write does when a file of the destination's name
/// exists: the choice every writer of a whole file makes, by name.
enum class WriteMode {
    /// The destination is replaced in one step, whether it exists or not.
    Replace,
    /// The destination is written only where nothing has its name: a file
    /// of that name, even one that appeared while the new one was being
    /// made, is left as it is (NameTakenError) and the new one is removed.
    OnlyIfAbsent,
};

/// The program's only way to the disk. NativeFileSystem() is the real one;
/// tests put fakes in its place to make any single operation fail.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    /// Opens for reading and writing. A missing file is created empty; an
    /// existing one is never shortened.
    virtual std::unique_ptr<File> OpenReadWrite(const std::filesystem::path& path) = 0;
    /// Creates a new empty file and opens it for reading and writing, only if
    /// nothing has that name yet: an existing file is never opened, let alone
    /// changed (NameTakenError).
    virtual std::unique_ptr<File> CreateExclusive(const std::filesystem::path& path) = 0;
    /// Opens an existing regular file for reading only: a missing file is an
    /// error, never created, and so are a folder, a FIFO and a device (see
    /// NotARegularFileError), refused before anything is read from them.
    virtual std::unique_ptr<File> OpenReadOnly(const std::filesystem::path& path) = 0;
    /// The length of the file at `path`, or nothing when there is none.
    virtual std::optional<std::int64_t> SizeIfExists(const std::filesystem::path& path) = 0;
    /// What `path` names, following symbolic links; a path through a missing
    /// folder is Missing.
    virtual PathKind Kind(const std::filesystem::path& path) = 0;
    /// Whether both paths name one existing file, by whatever names; false
    /// when either is missing.
    virtual bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second) = 0;
    /// Deletes the file; a missing file is not an error.
    virtual void Remove(const std::filesystem::path& path) = 0;
    /// Puts `from` in the place of `to` in one step, replacing `to` if it exists:
    /// a reader sees either the old `to` or the whole of `from`, never a mix.
    /// A replaced `to` keeps its permission bits (its attributes on Windows).
    virtual void Replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    /// Puts `from` at `to` in one step, only if nothing has the name `to`:
    /// the look and the move are one step of the system's, so a file that
    /// appears at `to` at any moment is never replaced. When one is there,
    /// throws NameTakenError and leaves both files as they were.
    virtual void MoveIfAbsent(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    /// Copies a whole file over `to` as every output is written: through a
    /// staging file beside `to`, so that a copy that fails leaves `to` as it
    /// was. The source's permissions are not carried over (a read-only source
    /// gives a writable copy that can be converted and replaced later); a
    /// replaced `to` keeps its own. Built on the operations above.
    virtual void Copy(const std::filesystem::path& from, const std::filesystem::path& to);
};

FileSystem& NativeFileSystem();

} // namespace kestrin
