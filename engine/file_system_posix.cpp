// The file layer on POSIX systems: plain descriptors with pread/pwrite.
#include "file_error.h"
#include "file_system.h"
#include "file_transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

namespace {

[[noreturn]] void ThrowLastError(const char* operation, const std::filesystem::path& path)
{
    throw FileError(operation, path, std::strerror(errno));
}

constexpr std::size_t kWritebackThreshold = 256u << 10;

class PosixFile final : public File {
public:
    PosixFile(int descriptor, std::filesystem::path path)
        : descriptor_(descriptor), path_(std::move(path))
    {
    }
    ~PosixFile() override { ::close(descriptor_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    std::int64_t Size() override
    {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0) {
            ThrowLastError("get the size of", path_);
        }
        return status.st_size;
    }

    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override
    {
        TransferWhole(TransferKind::Read, path_, offset, into, count, [&](std::int64_t at, std::uint8_t* bytes, std::size_t left) {
            for (;;) {
                const ssize_t got = ::pread(descriptor_, bytes, left, static_cast<off_t>(at));
                if (got >= 0) {
                    return static_cast<std::size_t>(got);
                }
                if (errno != EINTR) {
                    ThrowLastError("read", path_);
                }
            }
        });
    }

    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override
    {
        TransferWhole(TransferKind::Write, path_, offset, from, count,
                      [&](std::int64_t at, const std::uint8_t* bytes, std::size_t left) {
                          for (;;) {
                              const ssize_t put = ::pwrite(descriptor_, bytes, left, static_cast<off_t>(at));
                              if (put >= 0) {
                                  return static_cast<std::size_t>(put);
                              }
                              if (errno != EINTR) {
                                  ThrowLastError("write", path_);
                              }
                          }
                      });
        // Large writes are on their way to a Flush: start their writeback now,
        // so the disk works while the next block is prepared.
        if (count >= kWritebackThreshold) {
            ::sync_file_range(descriptor_, offset, static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
        }
    }

    void Flush() override
    {
        if (::fsync(descriptor_) != 0) {
            ThrowLastError("flush", path_);
        }
    }

private:
    int descriptor_;
    std::filesystem::path path_;
};

bool IsMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

/// Whether renameat2 failed for want of support, by the kernel or by the
/// file system, rather than for the files' sake.
bool RenameFlagsRefused(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

/// The status of `path`, following links; nothing when it is missing.
std::optional<struct stat> StatusIfExists(const std::filesystem::path& path, const char* operation)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (IsMissing(errno)) {
            return std::nullopt;
        }
        ThrowLastError(operation, path);
    }
    return status;
}

/// Makes a rename in `folder` last through a power cut. It comes after the
/// rename has taken effect, so a failure is not reported: the caller would
/// take the destination for the old file.
void FlushFolder(const std::filesystem::path& folder)
{
    const int descriptor =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

class PosixFileSystem final : public FileSystem {
public:
    std::unique_ptr<File> OpenReadWrite(const std::filesystem::path& path) override
    {
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            ThrowLastError("open", path);
        }
        return std::make_unique<PosixFile>(descriptor, path);
    }

    std::unique_ptr<File> CreateExclusive(const std::filesystem::path& path) override
    {
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            if (errno == EEXIST) {
                throw NameTakenError(path, std::strerror(errno));
            }
            ThrowLastError("create", path);
        }
        return std::make_unique<PosixFile>(descriptor, path);
    }

    std::unique_ptr<File> OpenReadOnly(const std::filesystem::path& path) override
    {
        // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (descriptor < 0) {
            ThrowLastError("open", path);
        }
        auto file = std::make_unique<PosixFile>(descriptor, path);
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            ThrowLastError("open", path);
        }
        if (!S_ISREG(status.st_mode)) {
            throw NotARegularFileError(path, S_ISDIR(status.st_mode));
        }
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        return file;
    }

    std::optional<std::int64_t> SizeIfExists(const std::filesystem::path& path) override
    {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                return std::nullopt;
            }
            ThrowLastError("get the size of", path);
        }
        return status.st_size;
    }

    PathKind Kind(const std::filesystem::path& path) override
    {
        const auto status = StatusIfExists(path, "look at");
        if (!status) {
            return PathKind::Missing;
        }
        return S_ISDIR(status->st_mode) ? PathKind::Folder : PathKind::File;
    }

    bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second) override
    {
        const auto one = StatusIfExists(first, "look at");
        const auto other = StatusIfExists(second, "look at");
        return one && other && one->st_dev == other->st_dev && one->st_ino == other->st_ino;
    }

    void Remove(const std::filesystem::path& path) override
    {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            ThrowLastError("delete", path);
        }
    }

    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // A new file gets the usual permissions; one that replaces another keeps the old one's.
        if (const auto old = StatusIfExists(to, "replace")) {
            if (::chmod(from.c_str(), old->st_mode & 07777) != 0) {
                ThrowLastError("replace", to);
            }
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            ThrowLastError("replace", to);
        }
        FlushFolder(to.parent_path());
    }

    void MoveIfAbsent(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) {
                throw NameTakenError("write", to, kNameTakenReason);
            }
            if (!RenameFlagsRefused(errno)) {
                ThrowLastError("write", to);
            }
            // A second name made by link() is refused where any file has it,
            // as atomically; the staging name is then taken away.
            if (::link(from.c_str(), to.c_str()) != 0) {
                if (errno == EEXIST) {
                    throw NameTakenError("write", to, kNameTakenReason);
                }
                ThrowLastError("write", to);
            }
            // `to` is whole and in place: a staging name left behind is no
            // reason to report the write as failed.
            ::unlink(from.c_str());
        }
        FlushFolder(to.parent_path());
    }
};

} // namespace

FileSystem& NativeFileSystem()
{
    static PosixFileSystem fileSystem;
    return fileSystem;
}

} // namespace kestrin
