// The file layer on POSIX systems: plain descriptors with pread/pwrite.
#include "file_error.h"
#include "file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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
    ~PosixFile() override
    {
        Unmap();
        ::close(descriptor_);
    }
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
        while (count > 0) {
            const ssize_t got = ::pread(descriptor_, into, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                ThrowLastError("read", path_);
            }
            if (got == 0) {
                throw FileError("read", path_, "the file ended before the expected bytes");
            }
            into += got;
            offset += got;
            count -= static_cast<std::size_t>(got);
        }
    }

    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override
    {
        // Large writes are on their way to a Flush: start their writeback now,
        // so the disk works while the next block is prepared.
        const bool startWriteback = count >= kWritebackThreshold;
        const std::int64_t start = offset;
        const std::size_t total = count;
        while (count > 0) {
            const ssize_t put = ::pwrite(descriptor_, from, count, static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                ThrowLastError("write", path_);
            }
            from += put;
            offset += put;
            count -= static_cast<std::size_t>(put);
        }
        if (startWriteback) {
            ::sync_file_range(descriptor_, start, static_cast<off_t>(total), SYNC_FILE_RANGE_WRITE);
        }
    }

    void Flush() override
    {
        if (::fsync(descriptor_) != 0) {
            ThrowLastError("flush", path_);
        }
    }

    /// Maps the bytes instead of copying them; one block at a time, so the
    /// mapping never holds more than the caller asks for.
    const std::uint8_t* View(std::int64_t offset, std::size_t count) override
    {
        Unmap();
        if (count == 0) {
            return nullptr;
        }
        static const std::int64_t pageSize = ::sysconf(_SC_PAGESIZE);
        const std::int64_t start = offset - offset % pageSize;
        const std::size_t length = static_cast<std::size_t>(offset - start) + count;
        if (offset + static_cast<std::int64_t>(count) > Size()) {
            throw FileError("read", path_, "the file ended before the expected bytes");
        }
        void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, descriptor_, static_cast<off_t>(start));
        if (mapping == MAP_FAILED) {
            return File::View(offset, count); // some files (pipes, special files) cannot be mapped
        }
        ::madvise(mapping, length, MADV_SEQUENTIAL);
        mapping_ = mapping;
        mappingLength_ = length;
        return static_cast<const std::uint8_t*>(mapping) + (offset - start);
    }

private:
    void Unmap()
    {
        if (mapping_ != nullptr) {
            ::munmap(mapping_, mappingLength_);
            mapping_ = nullptr;
        }
    }

    int descriptor_;
    std::filesystem::path path_;
    void* mapping_ = nullptr;
    std::size_t mappingLength_ = 0;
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
};

} // namespace

FileSystem& NativeFileSystem()
{
    static PosixFileSystem fileSystem;
    return fileSystem;
}

} // namespace kestrin
