/*
 * Reads and writes whole files, ranges of them and block copies through the File and FileSystem
 * layer. Reads compare the file's size with a cap before allocating anything. WriteWholeFile goes
 * through ReplaceThroughStaging, so the target gets all the new bytes or keeps its old content.
 */
#include "whole_file.h"

#include "file_error.h"
#include "staging.h"

#include <algorithm>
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
    // The size is checked before the vector is made, so a file over the cap allocates nothing.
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
    // A zero-length range returns an empty vector without calling ReadAt.
    if (length > 0) {
        file.ReadAt(offset, bytes.data(), length);
    }
    return bytes;
}

void CopyBytes(File& from, std::int64_t length, File& to, std::int64_t toOffset, std::size_t blockSize)
{
    // The buffer is the smaller of `length` and `blockSize`: copying 100 bytes with 64 KiB blocks
    // allocates 100 bytes.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::int64_t>(length, blockSize)));
    for (std::int64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(length - done, blockSize));
        // Offsets in `from` are `done` itself, so the copy always starts at its first byte.
        from.ReadAt(done, block.data(), size);
        to.WriteAt(toOffset + done, block.data(), size);
        done += static_cast<std::int64_t>(size);
    }
}

void WriteWholeFile(FileSystem& fileSystem, const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                    WriteMode mode)
{
    ReplaceThroughStaging(
        fileSystem, target, mode,
        [&](StagingFile& staging) {
            // Create runs even for no bytes, so an empty `bytes` still leaves an empty target in
            // place.
            File& file = staging.Create();
            if (!bytes.empty()) {
                file.WriteAt(0, bytes.data(), bytes.size());
            }
            file.Flush();
            // The build always returns true and the keep always accepts it, so the staging file
            // replaces the target unless something threw.
            return true;
        },
        [](bool) { return true; });
}

} // namespace kestrin
