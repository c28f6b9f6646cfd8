#include "container_analysis.h"

#include "engine/dword_scan.h"

#include <algorithm>
#include <iterator>

namespace kestrin::cli {

namespace {

constexpr std::size_t kBlockSize = detail::kScanBlockSize;

template <std::size_t N>
struct SoughtValues {
    Dword values[N];
    detail::Anchor anchor;
};

template <class Pick>
SoughtValues<std::size(kSizeFields)> FieldValues(Pick pick)
{
    SoughtValues<std::size(kSizeFields)> sought{};
    for (std::size_t field = 0; field < std::size(kSizeFields); ++field) {
        sought.values[field] = pick(kSizeFields[field]);
    }
    sought.anchor = detail::SharedAnchor(sought.values);
    return sought;
}

/// Notes every value found below offset `end` of a block that starts at `blockStart`.
template <std::size_t N>
void Collect(const std::uint8_t* block, std::size_t end, std::int64_t blockStart, const SoughtValues<N>& sought,
             SizeValues& into)
{
    for (std::size_t from = 0;;) {
        const detail::Match match = detail::FindInBlock(block, from, end, sought.values, sought.anchor);
        if (match.offset == end) {
            return;
        }
        if (into.listed.size() < kListedSizeValues) {
            const auto position = static_cast<Position>(blockStart + static_cast<std::int64_t>(match.offset) + 1);
            into.listed.push_back({position, sought.values[match.value]});
        }
        ++into.count;
        from = match.offset + 4;
    }
}

void Scan(File& file, ContainerInspection& inspection)
{
    const Dword magic[] = {kTextureMagic};
    const detail::Anchor magicAnchor = detail::SharedAnchor(magic);
    const auto oldValues = FieldValues([](const SizeField& field) { return field.oldValue; });
    const auto newValues = FieldValues([](const SizeField& field) { return field.newValue; });

    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::int64_t>(inspection.length, kBlockSize)));
    for (std::int64_t next = 0; next < inspection.length;) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(inspection.length - next, kBlockSize));
        file.ReadAt(next, block.data(), size);
        // The last three bytes of a block are looked at again with the next one.
        const std::size_t candidates = size >= 4 ? size - 3 : 0;
        const std::size_t magicAt = detail::FindInBlock(block.data(), 0, candidates, magic, magicAnchor).offset;
        Collect(block.data(), magicAt, next, oldValues, inspection.oldSizeValues);
        Collect(block.data(), magicAt, next, newValues, inspection.newSizeValues);
        if (magicAt < candidates) {
            inspection.textureMagic = static_cast<Position>(next + static_cast<std::int64_t>(magicAt) + 1);
            return;
        }
        if (next + static_cast<std::int64_t>(size) == inspection.length) {
            return;
        }
        next += static_cast<std::int64_t>(candidates);
    }
}

void Judge(ContainerInspection& inspection)
{
    if (inspection.textureMagic == 0) {
        inspection.problems.push_back(
            {"no_texture_magic", "no texture magic \"DDS \": not a face container, or not decompressed"});
    } else if (inspection.oldSizeValues.count > 0) {
        inspection.verdict = "ready to convert";
    } else if (inspection.newSizeValues.count == 0) {
        inspection.problems.push_back(
            {"no_size_fields", "holds neither an old nor a new size value in front of its texture"});
    } else if (inspection.texture && inspection.texture->Ready()) {
        inspection.verdict = "converted";
    } else {
        inspection.problems.push_back({"texture_not_ready", "converted, but the texture in it is not ready"});
    }
    if (!inspection.Ready()) {
        inspection.verdict = "not ready";
    }
}

} // namespace

ContainerInspection InspectContainer(File& file)
{
    ContainerInspection inspection;
    inspection.length = file.Size();
    // Positions are signed 32-bit; the engine refuses larger files too.
    if (inspection.length > kLargestFileLength) {
        inspection.problems.push_back(
            {"too_large", "the file is 2 GiB or larger, beyond what Kestrin can address"});
        inspection.verdict = "not ready";
        return inspection;
    }
    Scan(file, inspection);
    inspection.scanned = true;
    if (inspection.textureMagic != 0) {
        inspection.texture = InspectDdsIn(file, inspection.textureMagic - 1);
    }
    Judge(inspection);
    return inspection;
}

} // namespace kestrin::cli
