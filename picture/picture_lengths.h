#pragma once
// How long a BMP, TGA or PSD file must be for the pixels its header
// describes. stb_image reads past the end of its bytes as zeros, so a file
// cut off would come out whole, its lost part black: the length is checked
// before the picture is decoded.

#include "picture_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrin::texture {

/// The length a picture file needs, from its first byte to the end of its pixel data.
struct DescribedLength {
    std::uint64_t bytes = 0;
    /// False when the data is compressed, or the header itself is cut off:
    /// the file needs at least `bytes`, maybe more.
    bool exact = true;
};

/// What the header of a BMP, TGA or PSD picture describes, for a header that
/// stb_image accepted (`header` as ReadPictureFileHeader gives it); nothing
/// for other kinds, and for layouts that stb_image refuses by itself.
std::optional<DescribedLength> DescribedLengthOf(const std::uint8_t* bytes, std::size_t size,
                                                 const PictureHeader& header);

/// Refuses (TextureError, "cut off") a picture shorter than its header describes.
void RefuseCutOff(const std::uint8_t* bytes, std::size_t size, const PictureHeader& header);

} // namespace kestrin::texture
