#pragma once
// A read-only File over bytes in memory, for inspecting made-up files
// without touching the disk.

#include "engine/file_error.h"
#include "engine/file_system.h"

#include <cstdint>
#include <cstring>

namespace kestrin::testing {

class MemoryFile final : public File {
public:
    /// The bytes must outlive the file.
    MemoryFile(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override
    {
        if (offset < 0 || static_cast<std::uint64_t>(offset) > size_ || count > size_ - static_cast<std::size_t>(offset)) {
            throw FileError("read", "memory", "the file ended before the expected bytes");
        }
        if (count > 0) {
            std::memcpy(into, bytes_ + offset, count);
        }
    }
    void WriteAt(std::int64_t, const std::uint8_t*, std::size_t) override
    {
        throw FileError("write", "memory", "the file is read-only");
    }
    void Flush() override {}

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

} // namespace kestrin::testing
