#pragma once
// The scans behind FindDword, the size-field passes and the splice. They have
// the meaning of reading the Dword at every Position in turn, but look at the
// file a large block at a time and jump between candidates with memchr, so a
// scan costs little more than reading the file once.

#include "binary_file.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kestrin::detail {

inline constexpr std::size_t kScanBlockSize = 1u << 20;

inline Dword DwordAt(const std::uint8_t* bytes)
{
    return static_cast<Dword>(bytes[0]) | static_cast<Dword>(bytes[1]) << 8 |
           static_cast<Dword>(bytes[2]) << 16 | static_cast<Dword>(bytes[3]) << 24;
}

/// A byte that every value sought has at the same index: memchr for it finds
/// the candidates of all values in one sweep.
struct Anchor {
    std::size_t index;
    unsigned char byte;
};

template <std::size_t N>
Anchor SharedAnchor(const Dword (&values)[N])
{
    // Prefer a non-zero byte: zeros are common in real files and would make
    // memchr stop at nearly every byte.
    for (const bool allowZero : {false, true}) {
        for (std::size_t index = 0; index < 4; ++index) {
            const auto byte = static_cast<unsigned char>(values[0] >> (8 * index));
            const bool shared = std::all_of(std::begin(values), std::end(values), [&](Dword value) {
                return static_cast<unsigned char>(value >> (8 * index)) == byte;
            });
            if (shared && (allowZero || byte != 0)) {
                return {index, byte};
            }
        }
    }
    throw std::logic_error("values without a byte in common cannot share one scan");
}

struct Match {
    std::size_t offset; // `candidates` when there is none
    std::size_t value;  // index into the values sought
};

/// The first offset below `candidates`, at or behind `from`, where the Dword of
/// `bytes` equals one of `values` (the first in the list wins). The caller
/// guarantees that `bytes` holds `candidates + 3` bytes.
template <std::size_t N>
Match FindInBlock(const std::uint8_t* bytes, std::size_t from, std::size_t candidates, const Dword (&values)[N],
                  Anchor anchor)
{
    while (from < candidates) {
        const void* hit = std::memchr(bytes + from + anchor.index, anchor.byte, candidates - from);
        if (hit == nullptr) {
            break;
        }
        const auto found = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes) - anchor.index;
        const Dword dword = DwordAt(bytes + found);
        for (std::size_t value = 0; value < N; ++value) {
            if (dword == values[value]) {
                return {found, value};
            }
        }
        from = found + 1;
    }
    return {candidates, N};
}

/// What to do after a match: stop, or go on directly behind its four bytes.
enum class AfterMatch { Stop, SkipPast };

/// Examines every Position from `start` to length - 3 in order; where the Dword
/// equals one of `values`, calls `onMatch(position, index of the value)`.
/// Returns the Position of the match that stopped the scan, or 0. The length
/// is taken once, first.
template <std::size_t N, class OnMatch>
Position ScanForDwords(BinaryFile& file, Position start, const Dword (&values)[N], OnMatch onMatch)
{
    const Anchor anchor = SharedAnchor(values);
    const std::int64_t length = file.Length();

    std::int64_t next = start; // the next Position to examine
    while (next + 3 <= length) {
        const auto size = static_cast<std::size_t>(
            std::min<std::int64_t>(length - next + 1, static_cast<std::int64_t>(kScanBlockSize)));
        const std::uint8_t* block = file.View(static_cast<Position>(next), size);

        // Candidates are the offsets whose Dword lies wholly inside the block.
        const std::size_t candidates = size - 3;
        std::size_t offset = 0;
        for (;;) {
            const Match match = FindInBlock(block, offset, candidates, values, anchor);
            if (match.offset == candidates) {
                offset = std::max(offset, candidates); // a match may have carried it further
                break;
            }
            const auto position = static_cast<Position>(next + static_cast<std::int64_t>(match.offset));
            if (onMatch(position, match.value) == AfterMatch::Stop) {
                return position;
            }
            offset = match.offset + 4;
        }
        next += static_cast<std::int64_t>(offset);
    }
    return 0;
}

} // namespace kestrin::detail
