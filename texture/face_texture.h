#pragma once
// The one texture a face takes: 1024 x 1024 DXT5 without mip maps behind a
// plain DDS header, 1,048,704 bytes.

#include "image.h"
#include "picture.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::texture {

inline constexpr std::uint32_t kFaceTextureSide = 1024;
inline constexpr std::size_t kFaceTextureHeadBytes = 128;
inline constexpr std::size_t kFaceTextureBytes =
    kFaceTextureHeadBytes + (kFaceTextureSide / 4) * (kFaceTextureSide / 4) * 16;
static_assert(kFaceTextureBytes == 1048704);

struct FaceTexture {
    /// The whole file.
    std::vector<std::uint8_t> bytes;
    /// What the picture was, for warnings: its kind ("PNG"; empty when made
    /// from an Image) and size.
    std::string sourceFormat;
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
    /// The picture was resized, and of those: not square (stretched), smaller on a side (enlarged).
    bool resampled = false;
    bool stretched = false;
    bool enlarged = false;
};

/// The magic and header of every face texture.
std::vector<std::uint8_t> FaceTextureHead();

/// The face texture of a picture, resized to 1024 x 1024 where it has another
/// size, encoded on `threads` threads (0: one per core; the bytes are the same).
FaceTexture MakeFaceTexture(Image picture, unsigned threads = 0);

/// The face texture of a picture file's bytes of any kind ReadPicture reads.
FaceTexture MakeFaceTextureFromPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits = {},
                                       unsigned threads = 0);

} // namespace kestrin::texture
