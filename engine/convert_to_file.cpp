#include "convert_to_file.h"

#include "dword_scan.h"
#include "file_error.h"
#include "staging.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace kestrin {

namespace {

constexpr std::size_t kBlockSize = detail::kScanBlockSize;

void PutDword(std::uint8_t* bytes, Dword value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = detail::ByteOf(value, i);
    }
}

/// Positions are signed 32-bit, as in CreateHd.
std::int64_t LengthWithinPositions(File& file, const std::filesystem::path& path)
{
    const std::int64_t length = file.Size();
    if (length > kLargestFileLength) {
        throw TooLargeError("convert", path);
    }
    return length;
}

struct Prefix {
    Position textureMagic = 0;
    std::int32_t sizeFieldsRaised = 0;
};

/// Copies the container into `converted` up to its first texture magic,
/// raising every size field on the way: PatchSizeFields's scan, stopped at
/// the magic, in the same read that finds the magic. Without a magic, the
/// whole container is copied and textureMagic is 0.
Prefix CopyRaisedPrefix(File& container, std::int64_t length, File& converted, std::vector<std::uint8_t>& block)
{
    const Dword magic[] = {kTextureMagic};
    Dword oldValues[std::size(kSizeFields)] = {};
    for (std::size_t field = 0; field < std::size(kSizeFields); ++field) {
        oldValues[field] = kSizeFields[field].oldValue;
    }
    const detail::Anchor magicAnchor = detail::SharedAnchor(magic);
    const detail::Anchor fieldAnchor = detail::SharedAnchor(oldValues);

    Prefix prefix;
    std::int64_t next = 0; // offset of the first byte not yet copied
    while (next < length) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(length - next, kBlockSize));
        container.ReadAt(next, block.data(), size);
        const bool last = next + static_cast<std::int64_t>(size) == length;
        // Candidates are the offsets whose Dword lies wholly inside the block;
        // the last three bytes of a block are looked at again with the next one.
        const std::size_t candidates = size >= 4 ? size - 3 : 0;
        const std::size_t magicAt = detail::FindInBlock(block.data(), 0, candidates, magic, magicAnchor).offset;
        const bool foundMagic = magicAt < candidates;

        const std::size_t fieldsEnd = foundMagic ? magicAt : candidates;
        std::size_t settled = foundMagic ? magicAt : (last ? size : candidates);
        for (std::size_t from = 0;;) {
            const detail::Match match = detail::FindInBlock(block.data(), from, fieldsEnd, oldValues, fieldAnchor);
            if (match.offset == fieldsEnd) {
                break;
            }
            PutDword(block.data() + match.offset, kSizeFields[match.value].newValue);
            ++prefix.sizeFieldsRaised;
            from = match.offset + 4;
            settled = std::max(settled, from); // a raised field is never split between two blocks
        }
        converted.WriteAt(next, block.data(), settled);
        if (foundMagic) {
            prefix.textureMagic = static_cast<Position>(next + static_cast<std::int64_t>(magicAt) + 1);
            return prefix;
        }
        next += static_cast<std::int64_t>(settled);
    }
    return prefix;
}

void CopyWhole(File& from, std::int64_t length, File& to, std::int64_t toOffset, std::vector<std::uint8_t>& block)
{
    for (std::int64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(length - done, kBlockSize));
        from.ReadAt(done, block.data(), size);
        to.WriteAt(toOffset + done, block.data(), size);
        done += static_cast<std::int64_t>(size);
    }
}

/// Builds the converted container in the staging file and flushes it. Every
/// file is closed again when this returns: Windows will not replace an open one.
ConvertToFileResult WriteConverted(const ConversionFiles& files, File& texture, FileSystem& fileSystem,
                                   const std::filesystem::path& staging)
{
    const std::unique_ptr<File> container = fileSystem.OpenReadOnly(files.container);
    const std::int64_t containerLength = LengthWithinPositions(*container, files.container);
    const std::int64_t textureLength = LengthWithinPositions(texture, files.texture);
    ConvertToFileResult result;
    if (textureLength == 0) {
        result.outcome = ConvertToFileOutcome::EmptyTexture;
        return result;
    }

    const std::unique_ptr<File> converted = fileSystem.OpenReadWrite(staging);
    std::vector<std::uint8_t> block(kBlockSize);
    const Prefix prefix = CopyRaisedPrefix(*container, containerLength, *converted, block);
    result.textureMagic = prefix.textureMagic;
    result.sizeFieldsRaised = prefix.sizeFieldsRaised;
    if (prefix.textureMagic == 0) {
        result.outcome = ConvertToFileOutcome::NoTextureMagic;
        return result;
    }

    const std::int64_t prefixLength = prefix.textureMagic - 1;
    if (prefixLength + textureLength > kLargestFileLength) {
        throw TooLargeError("write", files.output);
    }
    CopyWhole(texture, textureLength, *converted, prefixLength, block);
    converted->Flush();
    result.outcome = ConvertToFileOutcome::Written;
    result.outputLength = prefixLength + textureLength;
    return result;
}

} // namespace

ConvertToFileResult ConvertToFile(const ConversionFiles& files, FileSystem& fileSystem, const AcceptConversion& accept)
{
    const std::unique_ptr<File> texture = fileSystem.OpenReadOnly(files.texture);
    return ConvertToFile(files, *texture, fileSystem, accept);
}

ConvertToFileResult ConvertToFile(const ConversionFiles& files, File& texture, FileSystem& fileSystem,
                                  const AcceptConversion& accept)
{
    return detail::ReplaceThroughStaging(
        fileSystem, files.output,
        [&](const std::filesystem::path& staging) {
            ConvertToFileResult result = WriteConverted(files, texture, fileSystem, staging);
            if (result.outcome == ConvertToFileOutcome::Written && accept && !accept(result)) {
                result.outcome = ConvertToFileOutcome::Declined;
            }
            return result;
        },
        [](const ConvertToFileResult& result) { return result.outcome == ConvertToFileOutcome::Written; });
}

} // namespace kestrin
