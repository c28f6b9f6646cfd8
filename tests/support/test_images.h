/*
 * Builds an RGBA test picture by calling the given function once per pixel and copying its four
 * bytes into place; the buffer is sized for every pixel before any is written.
 */
#pragma once
// Pictures drawn for tests, each pixel a function of its place.

#include "picture/image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrin::testing {

using Rgba = std::array<std::uint8_t, 4>;

inline texture::Image DrawnImage(std::uint32_t width, std::uint32_t height,
                                 const std::function<Rgba(std::uint32_t x, std::uint32_t y)>& pixel)
{
    texture::Image image;
    image.width = width;
    image.height = height;
    // Widened to size_t before multiplying, so two 32-bit sides cannot wrap the byte count.
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // Rows outer and columns inner, so a function that keeps state sees pixels in row-major order.
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            for (std::size_t c = 0; c < p.size(); ++c) {
                image.Pixel(x, y)[c] = p[c];
            }
        }
    }
    return image;
}

} // namespace kestrin::testing
