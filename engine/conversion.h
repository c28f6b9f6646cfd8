#pragma once
// The conversion run behind Create HD: two size-field passes over the work
// container, then the texture splice.

#include "face_container.h"
#include "file_system.h"
#include "message.h"

#include <filesystem>

namespace kestrin {

enum class ConversionOutcome {
    /// The container now holds the work texture from its first texture magic on.
    Finished,
    /// No texture magic in the container, or no texture to put there; the
    /// container keeps what the passes rewrote and its old texture.
    NotFound,
};

/// The words every front end shows for an outcome.
Message OutcomeMessage(ConversionOutcome outcome);

/// Rewrites, in place, every Dword of the container that holds `sought` with
/// `written`, scanning every Position and resuming directly behind each
/// replacement. A missing container is created empty.
void PatchSizeField(FileSystem& fileSystem, const std::filesystem::path& container, Dword sought,
                    Dword written);

/// Both passes of the size-field table in one scan of the container. This
/// gives the same bytes as running PatchSizeField once per field in table
/// order, because no old value can overlap another and no bytes of a new
/// value can form an old one; it reads the container once instead of twice.
void PatchSizeFields(FileSystem& fileSystem, const std::filesystem::path& container);

/// Replaces everything from the container's first texture magic on with the
/// whole work texture. The new container is written beside the old one and
/// put in its place in one step, so a failure leaves the old one whole.
ConversionOutcome SpliceTexture(FileSystem& fileSystem, const WorkFiles& files);

/// Converts the staged work container in place: both size-field passes, then
/// the splice. Files of 2 GiB or more are refused before anything changes.
/// Throws FileError when a file cannot be opened, read, written or replaced.
ConversionOutcome CreateHd(const WorkFiles& files, FileSystem& fileSystem = NativeFileSystem());

} // namespace kestrin
