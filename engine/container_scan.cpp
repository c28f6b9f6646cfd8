/*
 * Scans a file block by block for sought Dwords and the first texture magic. The constructor puts
 * values that share a byte at one index into a group, so that one memchr for that byte finds
 * candidates for every value in the group; the magic has a group of its own. NextBlock reads each
 * block from where the last one was settled and records the first magic. Under
 * ScanUntil::TextureMagic, it cuts matches off at that magic. NextMatch takes the lowest match
 * across groups, reuses each group's earlier find until the scan passes it, and moves resumeAt_
 * past the match's four bytes.
 */
#include "container_scan.h"

#include "common/byte_order.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kestrin {

namespace {

/// An index at which every value has the same byte, preferring a non-zero
/// byte: zeros are common in real files and would stop memchr at nearly
/// every byte.
std::optional<std::size_t> SharedByteIndex(const std::vector<Dword>& values, bool allowZero)
{
    for (std::size_t index = 0; index < 4; ++index) {
        const std::uint8_t byte = detail::ByteOf(values.front(), static_cast<int>(index));
        const bool shared = std::all_of(values.begin(), values.end(), [&](Dword value) {
            return detail::ByteOf(value, static_cast<int>(index)) == byte;
        });
        // The first index that meets the condition wins, so a group has exactly one anchor.
        if (shared && (allowZero || byte != 0)) {
            return index;
        }
    }
    return std::nullopt;
}

} // namespace

ContainerScan::Group ContainerScan::GroupOf(std::vector<Dword> values, std::vector<std::size_t> indices)
{
    Group group;
    // A shared non-zero byte is preferred, then a shared zero byte, and index 0 is the last
    // fallback.
    group.anchorIndex = SharedByteIndex(values, false).value_or(SharedByteIndex(values, true).value_or(0));
    group.anchorByte = detail::ByteOf(values.front(), static_cast<int>(group.anchorIndex));
    group.values = std::move(values);
    group.indices = std::move(indices);
    return group;
}

ContainerScan::ContainerScan(File& file, std::int64_t length, std::vector<Dword> sought, ScanUntil until,
                             std::size_t blockSize)
    : file_(file), length_(length), until_(until), magic_(GroupOf({kDdsMagic}, {0}))
{
    // A block must hold at least four bytes for a Dword to fit. The length limit keeps the
    // Positions computed in Find within 32 bits.
    if (blockSize < 4 || length < 0 || length > kLargestFileLength) {
        throw std::logic_error("a scan needs blocks of at least one Dword and a file within 32-bit Positions");
    }
    // Values join the first group with which they share a non-zero byte.
    for (std::size_t index = 0; index < sought.size(); ++index) {
        // The group's values are copied so that joining can be tested without changing the group.
        const auto joins = std::find_if(groups_.begin(), groups_.end(), [&](const Group& group) {
            std::vector<Dword> values = group.values;
            values.push_back(sought[index]);
            return SharedByteIndex(values, false).has_value();
        });
        if (joins == groups_.end()) {
            groups_.push_back(GroupOf({sought[index]}, {index}));
        } else {
            std::vector<Dword> values = joins->values;
            std::vector<std::size_t> indices = joins->indices;
            values.push_back(sought[index]);
            indices.push_back(index);
            *joins = GroupOf(std::move(values), std::move(indices));
        }
    }
    // The buffer is never larger than the file, so an empty file gets an empty block.
    block_.resize(static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(blockSize))));
}

bool ContainerScan::NextBlock()
{
    if (ended_) {
        return false;
    }
    if (started_) {
        const bool stoppedAtMagic = until_ == ScanUntil::TextureMagic && textureMagic_ != 0;
        // The scan also ends when the last block reached the end of the file.
        if (stoppedAtMagic || blockOffset_ + static_cast<std::int64_t>(blockLength_) == length_) {
            ended_ = true;
            return false;
        }
        // The next block starts at the settled offset. With 8-byte blocks and no match, 5 offsets
        // are settled, so bytes 5 to 7 are read again.
        blockOffset_ += static_cast<std::int64_t>(Settled());
    }
    started_ = true;
    if (blockOffset_ >= length_) { // an empty file
        ended_ = true;
        return false;
    }

    blockLength_ = static_cast<std::size_t>(std::min<std::int64_t>(length_ - blockOffset_, block_.size()));
    file_.ReadAt(blockOffset_, block_.data(), blockLength_);
    // An 8-byte block has candidates at offsets 0 to 4; a block of fewer than 4 bytes has none.
    candidates_ = blockLength_ >= 4 ? blockLength_ - 3 : 0;
    matchesEnd_ = candidates_;
    resumeAt_ = 0;
    for (Group& group : groups_) {
        group.searched = false;
    }
    if (textureMagic_ == 0) {
        if (const auto magic = Find(magic_, 0, candidates_)) {
            textureMagic_ = magic->position;
            if (until_ == ScanUntil::TextureMagic) {
                // Under TextureMagic, sought matches must start in front of the magic.
                matchesEnd_ = magic->offset;
            }
        }
    }
    return true;
}

std::optional<DwordMatch> ContainerScan::Find(const Group& group, std::size_t from, std::size_t end) const
{
    const std::uint8_t* bytes = block_.data();
    while (from < end) {
        // Looking for the anchor byte at offset + anchorIndex for offsets in [from, end). This
        // stays inside the block because end is at most blockLength_ - 3.
        const void* hit = std::memchr(bytes + from + group.anchorIndex, group.anchorByte, end - from);
        if (hit == nullptr) {
            break;
        }
        const auto offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes) - group.anchorIndex;
        const Dword dword = Le32At(bytes + offset);
        for (std::size_t k = 0; k < group.values.size(); ++k) {
            if (dword == group.values[k]) {
                const auto position = static_cast<Position>(blockOffset_ + static_cast<std::int64_t>(offset) + 1);
                return DwordMatch{offset, position, group.indices[k]};
            }
        }
        // Every offset is a candidate, so a near miss resumes just one byte later.
        from = offset + 1;
    }
    return std::nullopt;
}

std::optional<DwordMatch> ContainerScan::FirstInGroup(Group& group)
{
    // A stored match is reused until resumeAt_ passes it. A group searched with no match stays
    // empty for this block.
    const bool stale = !group.searched || (group.found && group.found->offset < resumeAt_);
    if (stale) {
        group.found = Find(group, resumeAt_, matchesEnd_);
        group.searched = true;
    }
    return group.found;
}

std::optional<DwordMatch> ContainerScan::NextMatch()
{
    std::optional<DwordMatch> first;
    for (Group& group : groups_) {
        const auto found = FirstInGroup(group);
        // When two groups match at the same offset, the strict comparison keeps the earlier group.
        if (found && (!first || found->offset < first->offset)) {
            first = found;
        }
    }
    if (first) {
        // Matches never overlap: a match at offset 10 sends the next search to 14.
        resumeAt_ = first->offset + 4;
    }
    return first;
}

std::size_t ContainerScan::Settled() const noexcept
{
    if (until_ == ScanUntil::TextureMagic && textureMagic_ != 0) {
        return matchesEnd_; // the magic's offset in this block
    }
    if (blockOffset_ + static_cast<std::int64_t>(blockLength_) == length_) {
        return blockLength_;
    }
    // A match can end past the candidates. In an 8-byte block, a match at 4 gives resumeAt_ 8, so
    // the whole block is settled.
    return std::max(candidates_, resumeAt_);
}

} // namespace kestrin
