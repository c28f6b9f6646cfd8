#pragma once
// Whole files through the file layer, for callers that hold a file's content
// in memory: pictures and textures, which are read and made whole.

#include "file_system.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kestrin {

/// Reads the whole of an existing regular file. A file longer than
/// `maxLength` is refused before it is read (FileError), so that a wrong
/// file named by mistake costs no memory.
std::vector<std::uint8_t> ReadWholeFile(FileSystem& fileSystem, const std::filesystem::path& path,
                                        std::int64_t maxLength);
/// The same for a file already open; `path` names it in messages.
std::vector<std::uint8_t> ReadWholeFile(File& file, const std::filesystem::path& path, std::int64_t maxLength);

/// Reads `length` bytes of an open file from `offset` on.
std::vector<std::uint8_t> ReadRange(File& file, std::int64_t offset, std::size_t length);

/// Copies `length` bytes from the start of `from` to `toOffset` in `to`,
/// `blockSize` bytes at a time, so that a file of any length costs one block of memory.
void CopyBytes(File& from, std::int64_t length, File& to, std::int64_t toOffset, std::size_t blockSize);

/// Makes `bytes` the whole content of `target`, as ConvertToFile makes its
/// output: written under a temporary name beside it, flushed, and put in its
/// place in one step, replacing a file of that name or not as `mode` says.
/// On any failure the target is left as it was and no temporary file
/// remains; FileError says what failed (NameTakenError: a file kept).
void WriteWholeFile(FileSystem& fileSystem, const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                    WriteMode mode);

} // namespace kestrin
