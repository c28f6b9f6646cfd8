#include "binary_file.h"
#include "conversion.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kestrin {

namespace {

constexpr std::size_t kCopyBlockSize = 1u << 20;

/// Copies in blocks so that memory stays small whatever the container's size.
void CopyBytes(BinaryFile& from, Position fromPosition, std::int32_t count, BinaryFile& to,
               Position toPosition)
{
    std::vector<std::uint8_t> block(std::min(static_cast<std::size_t>(count), kCopyBlockSize));
    while (count > 0) {
        const auto size = static_cast<std::int32_t>(std::min(static_cast<std::size_t>(count), block.size()));
        from.ReadInto(fromPosition, block.data(), static_cast<std::size_t>(size));
        to.WriteFrom(toPosition, block.data(), static_cast<std::size_t>(size));
        fromPosition += size;
        toPosition += size;
        count -= size;
    }
}

std::filesystem::path StagingPathFor(const std::filesystem::path& container)
{
    std::filesystem::path staging = container;
    staging += ".tmp";
    return staging;
}

/// Writes the prefix and the whole texture into a fresh staging file and
/// flushes it to disk, so that only complete content is ever put in place.
void WriteConverted(FileSystem& fileSystem, const std::filesystem::path& staging, BinaryFile& container,
                    Position splicePosition, BinaryFile& texture, std::int32_t textureLength)
{
    fileSystem.Remove(staging); // left over from a run that was cut off
    BinaryFile converted(fileSystem, staging);
    CopyBytes(container, 1, splicePosition - 1, converted, 1);
    CopyBytes(texture, 1, textureLength, converted, splicePosition);
    converted.Flush();
}

} // namespace

ConversionOutcome SpliceTexture(FileSystem& fileSystem, const WorkFiles& files)
{
    const std::filesystem::path staging = StagingPathFor(files.container);
    try {
        {
            BinaryFile container(fileSystem, files.container);
            const Position splicePosition = FindDword(container, 1, kTextureMagic);
            if (splicePosition == 0) {
                return ConversionOutcome::NotFound;
            }
            BinaryFile texture(fileSystem, files.texture);
            const std::int32_t textureLength = texture.Length();
            // With nothing to put in place, splicing would leave the prefix alone.
            if (textureLength == 0) {
                return ConversionOutcome::NotFound;
            }
            WriteConverted(fileSystem, staging, container, splicePosition, texture, textureLength);
        } // both work files are closed here: Windows will not replace an open file
        fileSystem.Replace(staging, files.container);
    } catch (...) {
        try {
            fileSystem.Remove(staging);
        } catch (...) {
            // The first error is the one worth reporting; a stray staging file harms nothing.
        }
        throw;
    }
    return ConversionOutcome::Finished;
}

} // namespace kestrin
