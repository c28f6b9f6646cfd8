#pragma once
// Bringing a picture to the square size a texture needs.

#include "image.h"

#include <cstdint>

namespace kestrin::texture {

/// How a picture changes on its way to the square.
struct SquareChange {
    /// The source is filtered; false when it has the size already and is taken pixel for pixel.
    bool resampled = false;
    /// The source is not square: its proportions are lost.
    bool stretched = false;
    /// The source is smaller than the square on at least one side.
    bool enlarged = false;
};

/// What ResizeToSquare does to a picture of width x height, known before it is read.
SquareChange SquareChangeOf(std::uint32_t width, std::uint32_t height, std::uint32_t side);

struct SquareImage : SquareChange {
    Image image;
};

/// The picture at side x side pixels. Filtered in linear light (sRGB decoded,
/// filtered, encoded again) with colour weighted by alpha, so that
/// transparent pixels do not bleed into their neighbours, and alpha filtered
/// as it is; Mitchell's filter where a side shrinks, Catmull-Rom where it
/// grows. A picture of that size already is returned as it is.
SquareImage ResizeToSquare(Image source, std::uint32_t side);

} // namespace kestrin::texture
