#include "conversion.h"

#include "common/byte_order.h"

#include "container_scan.h"
#include "file_error.h"
#include "staging.h"
#include "whole_file.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrin {

namespace {

/// Where Create HD and kestrin-cli convert part ways; all else is shared.
struct Destination {
    /// Create HD: a texture that was never staged counts as an empty one.
    bool missingTextureIsEmpty;
    /// Create HD: with nothing to splice, the container still takes its raised
    /// size fields. kestrin-cli: the output is then left alone.
    bool keepRaisedContainerWithoutSplice;
};

constexpr Destination kWorkContainer{true, true};
constexpr Destination kFileOfItsOwn{false, false};

void RefuseBeyondPositions(std::int64_t length, const char* operation, const std::filesystem::path& path)
{
    if (!FitsInPositions(length)) {
        throw TooLargeError(operation, path);
    }
}

/// A file that the conversion reads, opened by it or handed to it.
struct Input {
    std::unique_ptr<File> opened;
    File* file = nullptr; // nothing for a missing texture that counts as empty
    std::int64_t length = 0;
};

Input OpenInput(FileSystem& fileSystem, const std::filesystem::path& path, File* given, bool missingIsEmpty)
{
    Input input;
    if (given == nullptr) {
        if (missingIsEmpty && !fileSystem.SizeIfExists(path)) {
            return input;
        }
        input.opened = fileSystem.OpenReadOnly(path);
        given = input.opened.get();
    }
    input.file = given;
    input.length = given->Size();
    RefuseBeyondPositions(input.length, "convert", path);
    return input;
}

/// Copies the container into `converted`, raising every size field on the
/// way: up to its first texture magic, or whole with ScanUntil::End.
void CopyRaised(const Input& container, ScanUntil until, std::size_t blockSize, File& converted,
                ConvertToFileResult& result)
{
    ContainerScan scan(*container.file, container.length, OldSizeValues(), until, blockSize);
    while (scan.NextBlock()) {
        while (const auto match = scan.NextMatch()) {
            PutLe32(scan.Bytes() + match->offset, kSizeFields[match->value].newValue);
            ++result.sizeFieldsRaised;
        }
        converted.WriteAt(scan.BlockOffset(), scan.Bytes(), scan.Settled());
    }
    result.textureMagic = scan.TextureMagic();
}

/// Builds the converted container in the staging file and flushes it, when
/// there is one to keep. The inputs are closed again when this returns:
/// Windows will not replace an open file.
ConvertToFileResult BuildConverted(const ConversionFiles& files, File* givenTexture, FileSystem& fileSystem,
                                   Destination destination, std::size_t blockSize, StagingFile& staging)
{
    const Input container = OpenInput(fileSystem, files.container, nullptr, false);
    const Input texture = OpenInput(fileSystem, files.texture, givenTexture, destination.missingTextureIsEmpty);
    ConvertToFileResult result;
    const bool splice = texture.length > 0;
    if (!splice && !destination.keepRaisedContainerWithoutSplice) {
        result.outcome = ConvertToFileOutcome::EmptyTexture;
        return result;
    }

    File& converted = staging.Create();
    // With nothing to splice, the whole container is raised, the old texture too.
    CopyRaised(container, splice ? ScanUntil::TextureMagic : ScanUntil::End, blockSize, converted, result);
    if (!splice || result.textureMagic == 0) {
        result.outcome = splice ? ConvertToFileOutcome::NoTextureMagic : ConvertToFileOutcome::EmptyTexture;
        if (destination.keepRaisedContainerWithoutSplice) {
            converted.Flush();
            result.outputLength = container.length;
        }
        return result;
    }

    const std::int64_t prefixLength = result.textureMagic - 1;
    RefuseBeyondPositions(prefixLength + texture.length, "write", files.output);
    CopyBytes(*texture.file, texture.length, converted, prefixLength, blockSize);
    converted.Flush();
    result.outcome = ConvertToFileOutcome::Written;
    result.outputLength = prefixLength + texture.length;
    return result;
}

bool Keep(const ConvertToFileResult& result, Destination destination)
{
    switch (result.outcome) {
    case ConvertToFileOutcome::Written:
        return true;
    case ConvertToFileOutcome::NoTextureMagic:
    case ConvertToFileOutcome::EmptyTexture:
        return destination.keepRaisedContainerWithoutSplice;
    case ConvertToFileOutcome::Declined:
        return false;
    }
    return false;
}

/// The one conversion. The result is built in a staging file beside the
/// output and, when it is to be kept, takes the output's place in one step;
/// otherwise, or if anything throws, the staging file is removed and the
/// output is left as it was.
ConvertToFileResult Convert(const ConversionFiles& files, File* givenTexture, FileSystem& fileSystem,
                            Destination destination, WriteMode outputMode, const AcceptConversion& accept,
                            std::size_t blockSize = kScanBlockSize)
{
    return ReplaceThroughStaging(
        fileSystem, files.output, outputMode,
        [&](StagingFile& staging) {
            ConvertToFileResult result =
                BuildConverted(files, givenTexture, fileSystem, destination, blockSize, staging);
            if (result.outcome == ConvertToFileOutcome::Written && accept && !accept(result)) {
                result.outcome = ConvertToFileOutcome::Declined;
            }
            return result;
        },
        [&](const ConvertToFileResult& result) { return Keep(result, destination); });
}

} // namespace

ConversionOutcome CreateHd(const WorkFiles& files, FileSystem& fileSystem, std::size_t blockSize)
{
    if (!fileSystem.SizeIfExists(files.container)) {
        fileSystem.OpenReadWrite(files.container); // Create HD before any Open File leaves an empty container
    }
    const ConvertToFileResult result =
        Convert({files.container, files.texture, files.container}, nullptr, fileSystem, kWorkContainer,
                WriteMode::Replace, {}, blockSize);
    return result.outcome == ConvertToFileOutcome::Written ? ConversionOutcome::Finished : ConversionOutcome::NotFound;
}

ConvertToFileResult ConvertToFile(const ConversionFiles& files, WriteMode outputMode, FileSystem& fileSystem,
                                  const AcceptConversion& accept)
{
    return Convert(files, nullptr, fileSystem, kFileOfItsOwn, outputMode, accept);
}

ConvertToFileResult ConvertToFile(const ConversionFiles& files, File& texture, WriteMode outputMode,
                                  FileSystem& fileSystem, const AcceptConversion& accept)
{
    return Convert(files, &texture, fileSystem, kFileOfItsOwn, outputMode, accept);
}

} // namespace kestrin
