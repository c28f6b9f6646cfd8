#include "whole_file.h"

#include "file_error.h"
#include "staging.h"

#include <memory>
#include <string>

namespace kestrin {

std::vector<std::uint8_t> ReadWholeFile(FileSystem& fileSystem, const std::filesystem::path& path,
                                        std::int64_t maxLength)
{
    return ReadWholeFile(*fileSystem.OpenReadOnly(path), path, maxLength);
}

std::vector<std::uint8_t> ReadWholeFile(File& file, const std::filesystem::path& path, std::int64_t maxLength)
{
    const std::int64_t length = file.Size();
    if (length > maxLength) {
        throw FileError("read", path,
                        "it is " + std::to_string(length) + " bytes long, more than the " + std::to_string(maxLength) +
                            " bytes read at most");
    }
    return ReadRange(file, 0, static_cast<std::size_t>(length));
}

std::vector<std::uint8_t> ReadRange(File& file, std::int64_t offset, std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    if (length > 0) {
        file.ReadAt(offset, bytes.data(), length);
    }
    return bytes;
}

void WriteWholeFile(FileSystem& fileSystem, const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes)
{
    ReplaceThroughStaging(
        fileSystem, target,
        [&](const std::filesystem::path& staging) {
            // Closed again before the staging file takes the target's place: Windows will not replace an open file.
            const std::unique_ptr<File> file = fileSystem.OpenReadWrite(staging);
            if (!bytes.empty()) {
                file->WriteAt(0, bytes.data(), bytes.size());
            }
            file->Flush();
            return true;
        },
        [](bool) { return true; });
}

} // namespace kestrin
