#pragma once
// The loop under every read and write of the file layers. The system may move
// fewer bytes than asked, so the rest is asked for again; a step that moves
// nothing ends in an error rather than asking again for ever.

#include "file_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kestrin {

enum class TransferKind { Read, Write };

/// Moves `count` bytes at `offset` through `step(offset, bytes, count)`, which
/// moves some of them and returns how many, or throws. Nothing moved is an
/// error: for a read the file ended early, for a write the system took nothing.
template <class Byte, class Step>
void TransferWhole(TransferKind kind, const std::filesystem::path& path, std::int64_t offset, Byte* bytes,
                   std::size_t count, Step step)
{
    while (count > 0) {
        const std::size_t moved = step(offset, bytes, count);
        if (moved == 0) {
            throw kind == TransferKind::Read ? FileError("read", path, "the file ended before the expected bytes")
                                             : FileError("write", path, "the system wrote no bytes and gave no reason");
        }
        bytes += moved;
        offset += static_cast<std::int64_t>(moved);
        count -= moved;
    }
}

} // namespace kestrin
