/*
 * Decides how a named file is inspected and gathers the result into a FileInspection. Packed files
 * go to the packed-container inspection, files with a .dds extension or the DDS magic go to the
 * texture inspection, and all other files go to the container inspection. Any exception while
 * opening or reading becomes the inspection's error text instead of escaping.
 */
#include "file_analysis.h"

#include "diagnostics.h"

#include "engine/file_error.h"
#include "texture/dds_format.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace kestrin::cli {

namespace {

bool NamedAsTexture(const std::filesystem::path& path)
{
    std::string extension = path.extension().u8string();
    // Lower-cased so that .DDS and .Dds count too.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".dds";
}

bool StartsAsDds(File& file)
{
    if (file.Size() < static_cast<std::int64_t>(kDdsMagicBytes)) {
        return false; // too short to be one: not read at all
    }
    std::uint8_t magic[kDdsMagicBytes];
    file.ReadAt(0, magic, sizeof magic);
    return texture::IsDds(magic, sizeof magic);
}

} // namespace

bool TakenForTexture(File& file, const std::filesystem::path& path)
{
    return NamedAsTexture(path) || StartsAsDds(file);
}

bool FileInspection::Ready() const
{
    if (error) {
        return false;
    }
    return texture ? texture->Ready() : container && container->Ready();
}

FileInspection InspectFile(FileSystem& fileSystem, const std::filesystem::path& path)
{
    FileInspection inspection;
    inspection.path = path;
    try {
        const std::unique_ptr<File> file = fileSystem.OpenReadOnly(path);
        // Checked first, so a packed file named .dds is still inspected as a container.
        if (IsPacked(*file)) { // whatever its name
            inspection.container = InspectPackedContainer(*file, path);
        } else if (TakenForTexture(*file, path)) {
            inspection.texture = InspectDdsIn(*file);
        } else {
            inspection.container = InspectContainer(*file);
        }
    } catch (...) {
        inspection.error = CurrentFailureWords(path);
    }
    return inspection;
}

} // namespace kestrin::cli
