#pragma once
// Any picture Kestrin takes as the source of a texture: a DDS texture (its
// top mip level) or a picture file of any kind picture/picture_file.h reads.

#include "picture/picture_file.h"

#include <cstddef>
#include <cstdint>

namespace kestrin::texture {

/// Reads a DDS texture of DXT1/3/5 blocks or 24/32-bit RGB(A) pixels, or any
/// picture file. Throws TextureError saying what is wrong: empty, not a
/// picture, cut off or corrupt, too large, HDR, a DDS format not read.
Picture ReadPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits = {});

/// Reads only the headers, with every check ReadPicture makes before it
/// decodes: what throws here throws there, with the same words.
PictureHeader ReadPictureHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits = {});

} // namespace kestrin::texture
