#pragma once
// Replacing a file without ever leaving a half-written one and without
// touching any other file: the new content is built in a staging file that
// this run creates beside the target, under a name nobody else has, and is
// put in the target's place in one step.

#include "file_system.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kestrin {

/// The staging name for `target` with `random` as its random part:
/// ".NAME.RANDOM.kestrin-staging" in the target's folder, with RANDOM in 16
/// hexadecimal digits and NAME the target's name, cut to its first 64 bytes
/// (UTF-16 units on Windows) so that the whole stays within the system's
/// limit for a name.
std::filesystem::path StagingPathFor(const std::filesystem::path& target, std::uint64_t random);

/// How many names are tried before giving up; each is taken only by a
/// leftover that happens to share 64 random bits, or by a name someone
/// made on purpose.
inline constexpr int kStagingAttempts = 16;

/// One staging file beside a target, created by this run on first use. It
/// removes only what it created: on destruction, unless it took the target's
/// place. Every failure with it is said of the target: the staging name is
/// this run's own business, not the user's.
class StagingFile {
public:
    /// `mode` says what becomes of a file of the target's name that exists when the staging file takes its place.
    StagingFile(FileSystem& fileSystem, std::filesystem::path target, WriteMode mode);
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    /// Creates the staging file, exclusively, under a new random name (another
    /// when the name is taken, kStagingAttempts times at most), and returns
    /// it open; later calls return the same file.
    File& Create();
    /// Closes the staging file, if one was created, and puts it in the
    /// target's place as the write mode says (NameTakenError when the mode
    /// keeps a file that is there; the staging file is then removed).
    void ReplaceTarget();
    /// Closes and removes the staging file, if one was created.
    void Discard();
    /// Closes the staging file and leaves it where it is, for good: for one
    /// that holds what must not be lost. Returns its path.
    std::filesystem::path Keep();

private:
    FileSystem& fileSystem_;
    std::filesystem::path target_;
    WriteMode mode_;
    std::filesystem::path path_; // empty while this run has no staging file
    std::unique_ptr<File> file_;
};

/// Calls `build(staging)`, which writes the new content into staging.Create()
/// (or creates nothing), flushes it, closes every other file it opened, and
/// returns a result; when `keep(result)` holds, the staging file takes the
/// target's place as `mode` says, otherwise it is removed. If anything
/// throws, the staging file is removed and the target is left as it was.
template <class Build, class Keep>
auto ReplaceThroughStaging(FileSystem& fileSystem, const std::filesystem::path& target, WriteMode mode, Build build,
                           Keep keep)
{
    StagingFile staging(fileSystem, target, mode);
    auto result = build(staging);
    if (keep(result)) {
        staging.ReplaceTarget();
    } else {
        staging.Discard();
    }
    return result;
}

} // namespace kestrin
