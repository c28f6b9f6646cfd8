#pragma once
// Any picture Kestrin takes as the source of a texture: a DDS texture (its
// top mip level) or a picture file of any kind picture/picture_file.h reads.

#include "dds_format.h"
#include "picture/picture_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrin::texture {

/// Reads a DDS texture of DXT1/3/5 blocks or 24/32-bit RGB(A) pixels, or any
/// picture file. Throws TextureError saying what is wrong: empty, not a
/// picture, cut off or corrupt, too large, HDR, a DDS format not read.
Picture ReadPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits = {});

/// Reads only the headers, with every check ReadPicture makes before it
/// decodes: what throws here throws there, with the same words.
PictureHeader ReadPictureHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits = {});

/// A DDS texture's top mip level as ReadPicture decodes it.
struct DdsTopLevel {
    DdsFormat format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* surface = nullptr;
    /// Bytes from the surface to the end of the file, at least the surface's own.
    std::size_t available = 0;

    /// As Picture names it: "DDS DXT1".
    std::string PictureFormat() const { return "DDS " + format.name; }
};

/// Finds the top level of the DDS file `bytes` from the headers ReadDdsHead
/// read from it, so that one who has them reads them once. Checks all that
/// the headers show (a format that is decoded, a size within the limits, a
/// surface that is all there) and throws TextureError as ReadPicture does.
DdsTopLevel FindDdsTopLevel(const DdsHead& head, const std::uint8_t* bytes, std::size_t size,
                            const PictureLimits& limits);

/// The top level decoded, as ReadPicture gives it.
Picture DecodeDdsTopLevel(const DdsTopLevel& top);

} // namespace kestrin::texture
