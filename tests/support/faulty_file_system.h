#pragma once
// A file layer that passes everything to the real one but makes its Nth
// operation fail, as a full disk or a yanked drive would.

#include "engine/file_error.h"
#include "engine/file_system.h"

#include <functional>
#include <utility>

namespace kestrin::testing {

class FaultyFileSystem final : public FileSystem {
public:
    /// What the failing operation throws instead of the file layer's error.
    using Failure = std::function<void(const std::filesystem::path&)>;

    /// Fails operation number `failAt` (counting from 1); 0 never fails.
    explicit FaultyFileSystem(int failAt = 0, FileSystem& real = NativeFileSystem())
        : real_(real), failAt_(failAt)
    {
    }
    FaultyFileSystem(int failAt, Failure failure) : real_(NativeFileSystem()), failAt_(failAt), failure_(std::move(failure))
    {
    }

    /// How many operations have been asked for so far, the failed one included.
    int Operations() const { return operations_; }

    /// Counts an operation and throws if it is the one to fail.
    void Step(const std::filesystem::path& path)
    {
        if (++operations_ == failAt_) {
            if (failure_) {
                failure_(path);
            }
            throw FileError("use", path, "injected failure");
        }
    }

    std::unique_ptr<File> OpenReadWrite(const std::filesystem::path& path) override;
    std::unique_ptr<File> CreateExclusive(const std::filesystem::path& path) override;
    std::unique_ptr<File> OpenReadOnly(const std::filesystem::path& path) override;
    std::optional<std::int64_t> SizeIfExists(const std::filesystem::path& path) override
    {
        Step(path);
        return real_.SizeIfExists(path);
    }
    PathKind Kind(const std::filesystem::path& path) override
    {
        Step(path);
        return real_.Kind(path);
    }
    bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second) override
    {
        Step(first);
        return real_.SameFile(first, second);
    }
    void Remove(const std::filesystem::path& path) override
    {
        Step(path);
        real_.Remove(path);
    }
    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        Step(to);
        real_.Replace(from, to);
    }
    void MoveIfAbsent(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        Step(to);
        real_.MoveIfAbsent(from, to);
    }
    // Copy is the file layer's own, built on the operations above, each of which may fail.

private:
    FileSystem& real_;
    int failAt_;
    int operations_ = 0;
    Failure failure_;
};

class FaultyFile final : public File {
public:
    FaultyFile(FaultyFileSystem& owner, std::unique_ptr<File> real, std::filesystem::path path)
        : owner_(owner), real_(std::move(real)), path_(std::move(path))
    {
    }
    std::int64_t Size() override
    {
        owner_.Step(path_);
        return real_->Size();
    }
    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override
    {
        owner_.Step(path_);
        real_->ReadAt(offset, into, count);
    }
    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override
    {
        owner_.Step(path_);
        real_->WriteAt(offset, from, count);
    }
    void Flush() override
    {
        owner_.Step(path_);
        real_->Flush();
    }

private:
    FaultyFileSystem& owner_;
    std::unique_ptr<File> real_;
    std::filesystem::path path_;
};

inline std::unique_ptr<File> FaultyFileSystem::OpenReadWrite(const std::filesystem::path& path)
{
    Step(path);
    return std::make_unique<FaultyFile>(*this, real_.OpenReadWrite(path), path);
}

inline std::unique_ptr<File> FaultyFileSystem::CreateExclusive(const std::filesystem::path& path)
{
    Step(path);
    return std::make_unique<FaultyFile>(*this, real_.CreateExclusive(path), path);
}

inline std::unique_ptr<File> FaultyFileSystem::OpenReadOnly(const std::filesystem::path& path)
{
    Step(path);
    return std::make_unique<FaultyFile>(*this, real_.OpenReadOnly(path), path);
}

} // namespace kestrin::testing
