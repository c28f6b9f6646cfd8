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

StagingFile::StagingFile(FileSystem& fileSystem, std::filesystem::path target)
    : fileSystem_(fileSystem), target_(std::move(target))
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
            file_ = fileSystem_.CreateExclusive(tried);
            path_ = tried;
            return *file_;
        } catch (const NameTakenError&) {
            // Someone else's file: never touched; try another name.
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
    fileSystem_.Replace(path_, target_);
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
        fileSystem_.Remove(path_);
        path_.clear();
    }
}

} // namespace kestrin
