// What the file layer does the same on every system, built on its operations.
#include "file_system.h"

#include "container_scan.h"
#include "file_error.h"
#include "staging.h"
#include "whole_file.h"

namespace kestrin {

void FileSystem::Copy(const std::filesystem::path& from, const std::filesystem::path& to)
{
    try {
        ReplaceThroughStaging(
            *this, to, WriteMode::Replace,
            [&](StagingFile& staging) {
                // Closed again before the copy takes `to`'s place, which may be `from` itself.
                const std::unique_ptr<File> source = OpenReadOnly(from);
                File& copy = staging.Create();
                CopyBytes(*source, source->Size(), copy, 0, kScanBlockSize);
                copy.Flush();
                return true;
            },
            [](bool) { return true; });
    } catch (const FileError& error) {
        // A failure on the way to `to` names the file it happened to.
        const std::string why = error.Path() == from ? error.Reason() : std::string(error.what());
        throw FileError("copy", from, why + " (copying to \"" + PathText(to) + "\")");
    }
}

} // namespace kestrin
