#pragma once
// One file named on the command line: a texture or a face container, or the
// reason it could not be read.

#include "container_analysis.h"
#include "dds_analysis.h"

#include "engine/file_system.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrin::cli {

struct FileInspection {
    std::filesystem::path path;
    /// Why the file could not be read; nothing else is filled in then.
    std::optional<std::string> error;
    std::optional<DdsInspection> texture;
    std::optional<ContainerInspection> container;

    bool Ready() const;
};

/// A file is taken for a DDS texture when it is named *.dds or starts with
/// the DDS magic.
bool TakenForTexture(File& file, const std::filesystem::path& path);

/// Inspects a packed file as the face container it holds, any other file as
/// a texture when it is taken for one, else as a face container.
FileInspection InspectFile(FileSystem& fileSystem, const std::filesystem::path& path);

} // namespace kestrin::cli
