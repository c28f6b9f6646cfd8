#pragma once
// The one scan of a face container: it reads the file a block at a time from
// its start and finds, in order, every Dword that holds one of the values
// sought, and the first texture magic, also where they straddle two blocks.
//
// Its meaning is that of reading the Dword at every Position in turn and,
// after a match, going on directly behind its four bytes; memchr jumps
// between candidates, so a scan costs little more than reading the file once.

#include "face_container.h"
#include "file_system.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrin {

inline constexpr std::size_t kScanBlockSize = 1u << 20;

/// Where a scan ends: at the first texture magic (matches in front of it
/// only), or at the end of the file (matches everywhere).
enum class ScanUntil { TextureMagic, End };

struct DwordMatch {
    std::size_t offset; // into the current block
    Position position;  // in the file
    std::size_t value;  // index into the values sought
};

/// Reads `file` from its start, block by block:
///
///     ContainerScan scan(file, length, values, ScanUntil::TextureMagic);
///     while (scan.NextBlock()) {
///         while (const auto match = scan.NextMatch()) { ... }
///         use scan.Bytes()[0 .. scan.Settled()) ...
///     }
///
/// A block's last three bytes are read again with the next block unless a
/// match covers them, so every byte is settled exactly once, in order.
class ContainerScan {
public:
    /// `length` is the file's length, at most kLargestFileLength. Values that
    /// could overlap one another would be matched as the byte-by-byte scan
    /// with one pass for all of them matches them.
    ContainerScan(File& file, std::int64_t length, std::vector<Dword> sought, ScanUntil until,
                  std::size_t blockSize = kScanBlockSize);

    /// Reads the next block; false once the scan has ended.
    bool NextBlock();

    /// The next match in the current block, in file order; nothing when the
    /// block holds no more.
    std::optional<DwordMatch> NextMatch();

    /// The current block's bytes, writable for a caller that rewrites matches
    /// before it copies them.
    std::uint8_t* Bytes() noexcept { return block_.data(); }
    /// The offset in the file of Bytes()[0].
    std::int64_t BlockOffset() const noexcept { return blockOffset_; }
    /// How many bytes from Bytes() on are done with once NextMatch has given
    /// nothing more: they lie in front of the texture magic (ScanUntil::TextureMagic)
    /// and no later block holds them again.
    std::size_t Settled() const noexcept;

    /// The Position of the first texture magic seen so far, or 0.
    Position TextureMagic() const noexcept { return textureMagic_; }

private:
    /// Values that share one byte at one index, so that one memchr finds
    /// the candidates of all of them.
    struct Group {
        std::vector<Dword> values;
        std::vector<std::size_t> indices; // of the values among those sought
        std::size_t anchorIndex = 0;
        std::uint8_t anchorByte = 0;
        // The group's first match at or behind where it was last searched from;
        // it stays the first as long as the scan has not passed it.
        std::optional<DwordMatch> found;
        bool searched = false;
    };

    static Group GroupOf(std::vector<Dword> values, std::vector<std::size_t> indices);
    /// The group's first match at or behind `from` and below `end`.
    std::optional<DwordMatch> Find(const Group& group, std::size_t from, std::size_t end) const;
    std::optional<DwordMatch> FirstInGroup(Group& group);

    File& file_;
    std::int64_t length_;
    ScanUntil until_;
    std::vector<Group> groups_;
    Group magic_;
    std::vector<std::uint8_t> block_;

    std::int64_t blockOffset_ = 0;
    std::size_t blockLength_ = 0;
    std::size_t candidates_ = 0; // offsets whose Dword lies wholly inside the block
    std::size_t matchesEnd_ = 0; // matches start below this offset
    std::size_t resumeAt_ = 0;   // the next offset a match may start at
    bool started_ = false;
    bool ended_ = false;
    Position textureMagic_ = 0;
};

} // namespace kestrin
