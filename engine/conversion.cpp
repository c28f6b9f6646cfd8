#include "conversion.h"

#include "file_error.h"


namespace kestrin {

namespace {

/// Positions are signed 32-bit; refuse larger files before the passes touch anything.
void RefuseOversized(FileSystem& fileSystem, const std::filesystem::path& path)
{
    const auto size = fileSystem.SizeIfExists(path);
    if (size && *size > kLargestFileLength) {
        throw TooLargeError("convert", path);
    }
}

} // namespace

Message OutcomeMessage(ConversionOutcome outcome)
{
    switch (outcome) {
    case ConversionOutcome::Finished:
        return {"Works Finished Succesfully", "Compelet", MessageIcon::Information};
    case ConversionOutcome::NotFound:
        return {"File Face Or File DDS Not Found", "", MessageIcon::None};
    }
    return {};
}

ConversionOutcome CreateHd(const WorkFiles& files, FileSystem& fileSystem)
{
    RefuseOversized(fileSystem, files.container);
    RefuseOversized(fileSystem, files.texture);
    PatchSizeFields(fileSystem, files.container);
    return SpliceTexture(fileSystem, files);
}

} // namespace kestrin
