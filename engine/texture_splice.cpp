#include "binary_file.h"
#include "conversion.h"
#include "dword_scan.h"
#include "staging.h"

#include <algorithm>
#include <vector>

namespace kestrin {

namespace {

constexpr std::size_t kBlockSize = detail::kScanBlockSize;

/// Copies the container into `converted` up to its first texture magic,
/// searching and copying in the same read. Returns the magic's Position, or 0
/// (with the whole container copied) when there is none.
Position CopyPrefix(BinaryFile& container, BinaryFile& converted)
{
    const std::int64_t length = container.Length();
    const Dword magic[] = {kTextureMagic};
    const detail::Anchor anchor = detail::SharedAnchor(magic);
    std::int64_t next = 1; // the first byte neither searched nor copied
    while (next <= length) {
        const auto size = static_cast<std::size_t>(
            std::min<std::int64_t>(length - next + 1, static_cast<std::int64_t>(kBlockSize)));
        const std::uint8_t* block = container.View(static_cast<Position>(next), size);

        const bool last = next + static_cast<std::int64_t>(size) > length;
        const std::size_t candidates = size >= 4 ? size - 3 : 0;
        const std::size_t found = detail::FindInBlock(block, 0, candidates, magic, anchor).offset;
        // A magic may begin in the last three bytes of a block; they are searched again with the next one.
        const std::size_t settled = found < candidates ? found : (last ? size : candidates);
        converted.WriteFrom(static_cast<Position>(next), block, settled);
        if (found < candidates) {
            return static_cast<Position>(next + static_cast<std::int64_t>(found));
        }
        next += static_cast<std::int64_t>(settled);
    }
    return 0;
}

void CopyAll(BinaryFile& from, BinaryFile& to, Position toPosition, std::int32_t length)
{
    std::vector<std::uint8_t> block(std::min(static_cast<std::size_t>(length), kBlockSize));
    for (Position at = 1; length > 0;) {
        const auto size = static_cast<std::int32_t>(std::min(static_cast<std::size_t>(length), block.size()));
        from.ReadInto(at, block.data(), static_cast<std::size_t>(size));
        to.WriteFrom(toPosition, block.data(), static_cast<std::size_t>(size));
        at += size;
        toPosition += size;
        length -= size;
    }
}

/// Builds the converted container in the staging file: the container's bytes
/// before its first texture magic, then the whole texture, flushed to disk.
/// Returns NotFound when there is no magic or no texture.
ConversionOutcome WriteConverted(FileSystem& fileSystem, const WorkFiles& files,
                                 const std::filesystem::path& staging)
{
    BinaryFile container(fileSystem, files.container);
    BinaryFile converted(fileSystem, staging);

    const Position splicePosition = CopyPrefix(container, converted);
    if (splicePosition == 0) {
        return ConversionOutcome::NotFound;
    }
    BinaryFile texture(fileSystem, files.texture);
    const std::int32_t textureLength = texture.Length();
    // With nothing to put in place, splicing would leave the prefix alone.
    if (textureLength == 0) {
        return ConversionOutcome::NotFound;
    }
    CopyAll(texture, converted, splicePosition, textureLength);
    converted.Flush();
    return ConversionOutcome::Finished;
}

} // namespace

ConversionOutcome SpliceTexture(FileSystem& fileSystem, const WorkFiles& files)
{
    return detail::ReplaceThroughStaging(
        fileSystem, files.container,
        [&](const std::filesystem::path& staging) { return WriteConverted(fileSystem, files, staging); },
        [](ConversionOutcome outcome) { return outcome == ConversionOutcome::Finished; });
}

} // namespace kestrin
