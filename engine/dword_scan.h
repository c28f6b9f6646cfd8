#pragma once
// The scan behind FindDword and the size-field passes. It has the meaning of
// reading the Dword at every Position from `start` to length - 3 in turn, but
// reads the file in large blocks and jumps between candidates with memchr on
// the value's first byte, so a pass costs little more than reading the file.

#include "binary_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrin::detail {

/// What to do after a match: stop, or go on directly behind its four bytes.
enum class AfterMatch { Stop, SkipPast };

inline constexpr std::size_t kScanBlockSize = 1u << 20;

inline Dword DwordAt(const std::uint8_t* bytes)
{
    return static_cast<Dword>(bytes[0]) | static_cast<Dword>(bytes[1]) << 8 |
           static_cast<Dword>(bytes[2]) << 16 | static_cast<Dword>(bytes[3]) << 24;
}

/// Calls `onMatch(position)` for each match in scan order; returns the Position
/// of the match that stopped the scan, or 0. The length is taken once, first.
template <class OnMatch>
Position ScanForDword(BinaryFile& file, Position start, Dword value, OnMatch onMatch)
{
    const std::int64_t lastCandidate = static_cast<std::int64_t>(file.Length()) - 3;
    const auto firstByte = static_cast<unsigned char>(value & 0xFF);
    std::vector<std::uint8_t> block;

    std::int64_t next = start; // the next Position to examine
    while (next <= lastCandidate) {
        const std::int64_t remaining = lastCandidate + 3 - next + 1;
        const auto size = static_cast<std::size_t>(
            std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kScanBlockSize)));
        block.resize(size);
        file.ReadInto(static_cast<Position>(next), block.data(), size);

        // Candidates in this block are the offsets whose Dword lies wholly inside it.
        const std::size_t candidates = size - 3;
        std::size_t offset = 0;
        while (offset < candidates) {
            const void* hit = std::memchr(block.data() + offset, firstByte, candidates - offset);
            if (hit == nullptr) {
                offset = candidates;
                break;
            }
            const auto found = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - block.data());
            if (DwordAt(block.data() + found) != value) {
                offset = found + 1;
                continue;
            }
            const auto position = static_cast<Position>(next + static_cast<std::int64_t>(found));
            if (onMatch(position) == AfterMatch::Stop) {
                return position;
            }
            offset = found + 4;
        }
        next += static_cast<std::int64_t>(offset);
    }
    return 0;
}

} // namespace kestrin::detail
