#pragma once
// Pictures as files hold them, to and from Image: PNG, JPEG (baseline and
// progressive, turned upright as its EXIF orientation says), TGA, BMP, PSD
// (the composite image) and GIF (the first frame). DDS textures are the
// texture library's (texture/any_picture.h).

#include "image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::texture {

/// The largest picture read, checked from its header before anything is
/// decoded; an 8K photograph (7680 x 4320) fits the default.
struct PictureLimits {
    std::uint32_t maxSide = 16384;
    /// As 8-bit RGBA.
    std::uint64_t maxDecodedBytes = std::uint64_t{256} << 20;
    /// All the memory a PNG or JPEG takes at once while it is decoded: the
    /// file's bytes, the pixels and the decoder's buffers (a progressive
    /// JPEG keeps 128 bytes of coefficients for each block of each
    /// component). The default takes the largest picture above in any coding
    /// (as a progressive 4:4:4 JPEG it needs 640 MiB besides its file) and
    /// stays within what a 32-bit process can hold.
    std::uint64_t maxDecodingBytes = std::uint64_t{768} << 20;
};

/// A picture file is read whole; none that ReadPicture decodes within its limits is near this long.
inline constexpr std::int64_t kLargestPictureFile = std::int64_t{512} << 20;

/// "640 x 427", the one way sizes are written in messages.
std::string SizeText(std::uint64_t width, std::uint64_t height);

/// Refuses, before decoding, a picture that has no pixels or more than the limits allow.
void CheckPictureSize(std::uint64_t width, std::uint64_t height, const PictureLimits& limits);

struct Picture {
    /// 8-bit RGBA at the picture's own size, upright; opaque when it has no alpha.
    Image image;
    /// What it was: "PNG", "JPEG", "DDS DXT1", "DDS BC3_UNORM_SRGB (DXT5)".
    std::string format;
    /// The EXIF orientation (orientation.h) it was turned upright by: a
    /// JPEG's, 1 when it was stored upright.
    unsigned orientation = 1;
};

/// Reads a picture of any kind above from its bytes. Throws TextureError
/// saying what is wrong: empty, not a picture, cut off or corrupt, too large,
/// HDR.
Picture ReadPictureFile(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits = {});

/// What a picture is by its headers alone.
struct PictureHeader {
    /// As Picture names it.
    std::string format;
    /// Upright, as ReadPictureFile gives the picture.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// As Picture's.
    unsigned orientation = 1;
};

/// Reads only the headers of a picture, with every check ReadPictureFile
/// makes before it decodes: what throws here throws there, with the same
/// words. A picture that passes may still turn out damaged when it is decoded.
PictureHeader ReadPictureFileHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits = {});

enum class PictureKind { Png, Tga, Bmp };

/// The picture as a file of that kind, alpha kept (BMP: 32 bits per pixel).
std::vector<std::uint8_t> EncodePicture(const Image& image, PictureKind kind);

} // namespace kestrin::texture
