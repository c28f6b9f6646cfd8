#include "conversion.h"

#include "common/byte_order.h"

#include "container_scan.h"
#include "file_error.h"
#include "packed_container.h"
#include "staging.h"
#include "whole_file.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrin {

namespace {

/// What a missing texture is: Create HD's was never staged, kestrin-cli's was named wrong.
enum class MissingTexture { CountsAsEmpty, IsAnError };

/// What becomes of the destination when there is nothing to splice.
enum class WithoutSplice {
    /// Create HD: the container still takes its raised size fields.
    KeepRaisedContainer,
    /// kestrin-cli: the output is left alone.
    LeaveDestinationAlone,
};

/// What a packed container gives.
enum class PackedContainer {
    /// kestrin-cli: an output packed in its form.
    GivesPackedOutput,
    /// Create HD: the work container is always unpacked when it is staged,
    /// so it is read as the bytes it holds.
    IsReadAsItIs,
};

/// Where Create HD and kestrin-cli convert part ways; all else is shared.
struct Destination {
    MissingTexture missingTexture;
    WithoutSplice withoutSplice;
    PackedContainer packedContainer;

    bool KeepsRaisedContainer() const { return withoutSplice == WithoutSplice::KeepRaisedContainer; }
};

constexpr Destination kWorkContainer{MissingTexture::CountsAsEmpty, WithoutSplice::KeepRaisedContainer,
                                     PackedContainer::IsReadAsItIs};
constexpr Destination kFileOfItsOwn{MissingTexture::IsAnError, WithoutSplice::LeaveDestinationAlone,
                                    PackedContainer::GivesPackedOutput};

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

/// The container a packed file holds, read as it is inflated, in place of the file.
std::unique_ptr<PackedContents> ReadInsidePacked(Input& container, const std::filesystem::path& path)
{
    auto contents = std::make_unique<PackedContents>(*container.file, path);
    container.file = contents.get();
    container.length = contents->Size();
    return contents;
}

/// Builds the converted container in the staging file and flushes it, when
/// there is one to keep: packed in the input's form when the input was
/// packed, a block at a time as it is made. The inputs are closed again when
/// this returns: Windows will not replace an open file.
ConvertToFileResult BuildConverted(const ConversionFiles& files, File* givenTexture, FileSystem& fileSystem,
                                   Destination destination, std::size_t blockSize, StagingFile& staging)
{
    Input container = OpenInput(fileSystem, files.container, nullptr, false);
    std::unique_ptr<PackedContents> contents;
    if (destination.packedContainer == PackedContainer::GivesPackedOutput && IsPacked(*container.file)) {
        contents = ReadInsidePacked(container, files.container);
    }
    const Input texture = OpenInput(fileSystem, files.texture, givenTexture,
                                    destination.missingTexture == MissingTexture::CountsAsEmpty);
    ConvertToFileResult result;
    if (contents) {
        result.packedInput = contents->Header();
    }
    const bool splice = texture.length > 0;
    if (!splice && !destination.KeepsRaisedContainer()) {
        result.outcome = ConvertToFileOutcome::EmptyTexture;
        return result;
    }

    std::unique_ptr<PackingFile> packing;
    File* staged = &staging.Create();
    if (contents) {
        packing = std::make_unique<PackingFile>(*staged, files.output, FormOf(contents->Header()));
        staged = packing.get();
    }
    File& converted = *staged;
    // With nothing to splice, the whole container is raised, the old texture too.
    CopyRaised(container, splice ? ScanUntil::TextureMagic : ScanUntil::End, blockSize, converted, result);
    if (contents) {
        contents->CheckToEnd(); // the old texture is never read, but a damaged input is no input
    }
    if (!splice || result.textureMagic == 0) {
        result.outcome = splice ? ConvertToFileOutcome::NoTextureMagic : ConvertToFileOutcome::EmptyTexture;
        if (destination.KeepsRaisedContainer()) {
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
    if (packing) {
        result.packedOutput = packing->Header();
    }
    return result;
}

bool Keep(const ConvertToFileResult& result, Destination destination)
{
    switch (result.outcome) {
    case ConvertToFileOutcome::Written:
        return true;
    case ConvertToFileOutcome::NoTextureMagic:
    case ConvertToFileOutcome::EmptyTexture:
        return destination.KeepsRaisedContainer();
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

void LeaveNoWorkContainerMissing(const WorkFiles& files, FileSystem& fileSystem)
{
    if (!fileSystem.SizeIfExists(files.container)) {
        fileSystem.OpenReadWrite(files.container); // Create HD before any Open File leaves an empty container
    }
}

ConversionOutcome OutcomeOf(const ConvertToFileResult& result)
{
    return result.outcome == ConvertToFileOutcome::Written ? ConversionOutcome::Finished : ConversionOutcome::NotFound;
}

/// Copies the file at `path`, when there is one, into `aside`, a staging file
/// of this run's own: what puts it back should a later step fail once it has
/// been replaced. Says whether there was one.
bool CopyAside(FileSystem& fileSystem, const std::filesystem::path& path, StagingFile& aside)
{
    if (!fileSystem.SizeIfExists(path)) {
        return false;
    }
    const std::unique_ptr<File> old = fileSystem.OpenReadOnly(path); // closed again before it is replaced
    File& copy = aside.Create();
    CopyBytes(*old, old->Size(), copy, 0, kScanBlockSize);
    copy.Flush();
    return true;
}

/// Puts back the file at `path` that a step of this run replaced (or made,
/// when `hadOld` is false), after `failure` of a later step. Should that fail
/// too, the copy of the old file stays, and the error says where.
void PutBack(FileSystem& fileSystem, const std::filesystem::path& path, StagingFile& aside, bool hadOld,
             const FileError& failure)
{
    try {
        if (hadOld) {
            aside.ReplaceTarget();
        } else {
            fileSystem.Remove(path);
        }
    } catch (const FileError& putBack) {
        std::string reason = failure.Reason() + "; and \"" + PathText(path) +
                             "\", written already, could not be put back as it was (" + putBack.Reason() + ")";
        if (hadOld) {
            reason += ": the old one is kept as \"" + PathText(aside.Keep()) + "\"";
        }
        throw FileError(failure.Operation(), failure.Path(), reason);
    }
}

} // namespace

ConversionOutcome CreateHd(const WorkFiles& files, FileSystem& fileSystem, std::size_t blockSize)
{
    LeaveNoWorkContainerMissing(files, fileSystem);
    return OutcomeOf(
        Convert({files.container, files.texture, files.container}, nullptr, fileSystem, kWorkContainer,
                WriteMode::Replace, {}, blockSize));
}

ConversionOutcome CreateHd(const WorkFiles& files, PackedForm form, FileSystem& fileSystem, std::size_t blockSize)
{
    LeaveNoWorkContainerMissing(files, fileSystem);
    // Both new files are made in full before either takes its place; both are work files of Kestrin's own.
    StagingFile container(fileSystem, files.container, WriteMode::Replace);
    const ConvertToFileResult result = BuildConverted({files.container, files.texture, files.container}, nullptr,
                                                      fileSystem, kWorkContainer, blockSize, container);
    File& converted = container.Create(); // made and flushed by the conversion, which Create HD always keeps
    StagingFile packed(fileSystem, files.packedResult, WriteMode::Replace);
    Pack(converted, converted.Size(), files.container, form, packed.Create(), files.packedResult);

    StagingFile oldPacked(fileSystem, files.packedResult, WriteMode::Replace);
    const bool hadOld = CopyAside(fileSystem, files.packedResult, oldPacked);
    packed.ReplaceTarget();
    try {
        container.ReplaceTarget();
    } catch (const FileError& failure) {
        PutBack(fileSystem, files.packedResult, oldPacked, hadOld, failure);
        throw;
    }
    return OutcomeOf(result);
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
