#include "staging.h"

#include "file_error.h"

#include <random>
#include <stdexcept>
#include <utility>

namespace kestrin {

namespace {

constexpr std::size_t kKeptNameLength = 64;

// A cut may not split a character: not inside a UTF-8 sequence (POSIX
// names), not between the halves of a UTF-16 surrogate pair (Windows names).
template <class Unit>
bool ContinuesACharacter(Unit unit)
{
    if constexpr (sizeof(Unit) == 1) {
        return (static_cast<unsigned char>(unit) & 0xC0) == 0x80;
    } else {
        return unit >= 0xDC00 && unit <= 0xDFFF;
    }
}

std::string Hexadecimal(std::uint64_t value)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (auto digit = text.rbegin(); digit != text.rend(); ++digit, value >>= 4) {
        *digit = kDigits[value & 0xF];
    }
    return text;
}

/// The staging file as its writers see it: every failure is said of the
/// target, under the target's name.
class StagedFile final : public File {
public:
    StagedFile(std::unique_ptr<File> file, std::filesystem::path target) : file_(std::move(file)), target_(std::move(target))
    {
    }

    std::int64_t Size() override
    {
        return OfTarget([&] { return file_->Size(); });
    }
    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override
    {
        OfTarget([&] { file_->ReadAt(offset, into, count); });
    }
    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override
    {
        OfTarget([&] { file_->WriteAt(offset, from, count); });
    }
    void Flush() override
    {
        OfTarget([&] { file_->Flush(); });
    }

private:
    template <class Step>
    auto OfTarget(Step step) -> decltype(step())
    {
        try {
            return step();
        } catch (const FileError& error) {
            throw FileError(error.Operation(), target_, error.Reason());
        }
    }

    std::unique_ptr<File> file_;
    std::filesystem::path target_;
};

std::uint64_t RandomBits()
{
    std::random_device source; // the system's own randomness, not a seeded sequence
    return (static_cast<std::uint64_t>(source()) << 32) ^ source();
}

} // namespace

std::filesystem::path StagingPathFor(const std::filesystem::path& target, std::uint64_t random)
{
    std::filesystem::path::string_type name = target.filename().native();
    if (name.size() > kKeptNameLength) {
        std::size_t cut = kKeptNameLength;
        while (cut > 0 && ContinuesACharacter(name[cut])) {
            --cut;
        }
        name.resize(cut);
    }
    std::filesystem::path staging = ".";
    staging += name;
    staging += "." + Hexadecimal(random) + ".kestrin-staging";
    return target.parent_path() / staging;
}

StagingFile::StagingFile(FileSystem& fileSystem, std::filesystem::path target, WriteMode mode)
    : fileSystem_(fileSystem), target_(std::move(target)), mode_(mode)
{
}

StagingFile::~StagingFile()
{
    try {
        Discard();
    } catch (...) {
        // The first error is the one worth reporting; a stray staging file harms nothing.
    }
}

File& StagingFile::Create()
{
    if (file_) {
        return *file_;
    }
    std::filesystem::path tried;
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        tried = StagingPathFor(target_, RandomBits());
        try {
            file_ = std::make_unique<StagedFile>(fileSystem_.CreateExclusive(tried), target_);
            path_ = tried;
            return *file_;
        } catch (const NameTakenError&) {
            // Someone else's file: never touched; try another name.
        } catch (const FileError& error) {
            // A missing folder, a full disk, no right to write there: all of them the target's.
            throw FileError("write", target_, error.Reason());
        }
    }
    throw FileError("create a staging file for", target_,
                    "every name tried beside it was taken, the last \"" + PathText(tried.filename()) + "\"");
}

void StagingFile::ReplaceTarget()
{
    if (path_.empty()) {
        throw std::logic_error("no staging file was created to take the target's place");
    }
    file_.reset(); // Windows will not replace an open file
    switch (mode_) {
    case WriteMode::Replace:
        fileSystem_.Replace(path_, target_);
        break;
    case WriteMode::OnlyIfAbsent:
        fileSystem_.MoveIfAbsent(path_, target_);
        break;
    }
    path_.clear();
}

std::filesystem::path StagingFile::Keep()
{
    file_.reset();
    return std::exchange(path_, {});
}

void StagingFile::Discard()
{
    file_.reset();
    if (!path_.empty()) {
        const std::filesystem::path staged = std::exchange(path_, {});
        try {
            fileSystem_.Remove(staged);
        } catch (const FileError& error) {
            throw FileError("remove the unfinished copy of", target_, error.Reason());
        }
    }
}

} // namespace kestrin
