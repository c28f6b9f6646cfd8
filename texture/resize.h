#pragma once
// Bringing a picture to the square size a texture needs.

#include "image.h"

#include <cstdint>

namespace kestrin::texture {

struct SquareImage {
    Image image;
    /// The source was filtered; false when it had the size already and was taken pixel for pixel.
    bool resampled = false;
    /// The source was not square: its proportions are lost.
    bool stretched = false;
    /// The source was smaller than the square on at least one side.
    bool enlarged = false;
};

/// The picture at side x side pixels. Filtered in linear light (sRGB decoded,
/// filtered, encoded again) with colour weighted by alpha, so that
/// transparent pixels do not bleed into their neighbours, and alpha filtered
/// as it is; Mitchell's filter where a side shrinks, Catmull-Rom where it
/// grows. A picture of that size already is returned as it is.
SquareImage ResizeToSquare(Image source, std::uint32_t side);

} // namespace kestrin::texture
