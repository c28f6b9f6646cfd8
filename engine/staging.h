#pragma once
// Replacing a file without ever leaving a half-written one: the new content
// is built in a staging file beside the target and put in the target's place
// in one step.

#include "file_system.h"

#include <filesystem>

namespace kestrin {

inline std::filesystem::path StagingPathFor(const std::filesystem::path& target)
{
    std::filesystem::path staging = target;
    staging += ".kestrin.tmp";
    return staging;
}

/// Calls `build(stagingPath)`, which writes and flushes the new content, closes
/// every file it opened, and returns a result; when `keep(result)` holds, the
/// staging file takes the target's place, otherwise it is removed. If anything
/// throws, the staging file is removed and the target is left as it was.
template <class Build, class Keep>
auto ReplaceThroughStaging(FileSystem& fileSystem, const std::filesystem::path& target, Build build, Keep keep)
{
    const std::filesystem::path staging = StagingPathFor(target);
    try {
        fileSystem.Remove(staging); // left over from a run that was cut off
        auto result = build(staging);
        if (keep(result)) {
            fileSystem.Replace(staging, target);
        } else {
            fileSystem.Remove(staging);
        }
        return result;
    } catch (...) {
        try {
            fileSystem.Remove(staging);
        } catch (...) {
            // The first error is the one worth reporting; a stray staging file harms nothing.
        }
        throw;
    }
}

} // namespace kestrin
