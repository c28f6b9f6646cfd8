#pragma once
// A file layer that passes every operation to another, for test layers that
// change or note one operation and leave the rest to the real one.

#include "engine/file_system.h"

namespace kestrin::testing {

class ForwardingFileSystem : public FileSystem {
public:
    explicit ForwardingFileSystem(FileSystem& real = NativeFileSystem()) : real_(real) {}

    std::unique_ptr<File> OpenReadWrite(const std::filesystem::path& path) override { return real_.OpenReadWrite(path); }
    std::unique_ptr<File> CreateExclusive(const std::filesystem::path& path) override
    {
        return real_.CreateExclusive(path);
    }
    std::unique_ptr<File> OpenReadOnly(const std::filesystem::path& path) override { return real_.OpenReadOnly(path); }
    std::optional<std::int64_t> SizeIfExists(const std::filesystem::path& path) override
    {
        return real_.SizeIfExists(path);
    }
    PathKind Kind(const std::filesystem::path& path) override { return real_.Kind(path); }
    bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second) override
    {
        return real_.SameFile(first, second);
    }
    void Remove(const std::filesystem::path& path) override { real_.Remove(path); }
    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        real_.Replace(from, to);
    }
    void MoveIfAbsent(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        real_.MoveIfAbsent(from, to);
    }
    // Copy is the file layer's own, built on the operations above, so that a
    // changed operation changes it too.

protected:
    FileSystem& real_;
};

} // namespace kestrin::testing
