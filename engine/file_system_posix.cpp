// The file layer on POSIX systems: plain descriptors with pread/pwrite.
#include "file_error.h"
#include "file_system.h"
#include "file_transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

    void Remove(const std::filesystem::path& path) override
    {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            ThrowLastError("delete", path);
        }
    }

    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            ThrowLastError("replace", to);
        }
    }

    void Copy(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
        if (!error) {
            std::filesystem::permissions(to, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                         error);
        }
        if (error) {
            throw FileError("copy", from, error.message() + " (copying to \"" + PathText(to) + "\")");
        }
    }

    bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second) override
    {
        struct stat one {};
        struct stat other {};
        return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
               one.st_ino == other.st_ino;
    }
};

} // namespace

FileSystem& NativeFileSystem()
{
    static PosixFileSystem fileSystem;
    return fileSystem;
}

} // namespace kestrin
