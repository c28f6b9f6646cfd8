#pragma once
// kestrin-cli texture and extract: face textures and pictures made from
// pictures, textures and face containers, one input or many at once.

#include "batch.h"
#include "diagnostics.h"

#include "engine/file_system.h"
#include "texture/any_picture.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace kestrin::cli {

struct TextureCommandOptions {
    std::vector<std::string> inputs;
    /// A file, whose extension chooses the output's kind, or an existing folder.
    std::string output;
    /// The output's kind when `output` is a folder: "dds", "png", "tga" or "bmp".
    std::string format;
    bool force = false;
    bool verbose = false;
};

/// texture: each input (a picture or a DDS texture) made into a face texture
/// (.dds) or a picture at its own size (.png, .tga, .bmp).
int MakeTextures(const TextureCommandOptions& options, const Console& console, FileSystem& fileSystem);

/// extract: the texture embedded in each face container, as it is (.dds) or
/// decoded (.png, .tga, .bmp).
int ExtractTextures(const TextureCommandOptions& options, const Console& console, FileSystem& fileSystem);

/// The face texture made from a picture file's bytes (a DDS texture among
/// them), with a warning for each way the picture had to change. Throws
/// texture::TextureError when the bytes are no picture Kestrin reads.
std::vector<std::uint8_t> MakeFaceTextureWithWarnings(const std::vector<std::uint8_t>& picture,
                                                      const std::filesystem::path& path, Diagnostics& diagnostics);

/// The texture a face container holds, from its first texture magic to the
/// end of its surfaces as its header describes them (to the end of the file
/// where the header cannot tell, with a warning where it is cut off). Throws
/// TextureError when there is none or its header describes more than a
/// container can hold, FileError when it cannot be read.
std::vector<std::uint8_t> EmbeddedTexture(File& container, const std::filesystem::path& path, Diagnostics& diagnostics);

using texture::kLargestPictureFile;

} // namespace kestrin::cli
