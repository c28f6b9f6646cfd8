#pragma once
// A read-only File over bytes in memory: a texture made in memory goes where
// a file is read, and made-up files are inspected without touching the disk.

#include "file_error.h"
#include "file_system.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace kestrin {

class MemoryFile final : public File {
public:
    /// The bytes must outlive the file; `name` names it in messages.
    MemoryFile(const std::uint8_t* bytes, std::size_t size, std::filesystem::path name = "memory")
        : bytes_(bytes), size_(size), name_(std::move(name))
    {
    }

    std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override
    {
        if (offset < 0 || static_cast<std::uint64_t>(offset) > size_ || count > size_ - static_cast<std::size_t>(offset)) {
            throw FileError("read", name_, "the file ended before the expected bytes");
        }
        if (count > 0) {
            std::memcpy(into, bytes_ + offset, count);
        }
    }
    void WriteAt(std::int64_t, const std::uint8_t*, std::size_t) override
    {
        throw FileError("write", name_, "the file is read-only");
    }
    void Flush() override {}

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::filesystem::path name_;
};

} // namespace kestrin
