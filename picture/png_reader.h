#pragma once
// PNG pictures decoded straight into 8-bit RGBA, one row at a time: besides
// the file and the output, only two rows of filtered data and zlib's inflate
// state are held, so that the largest picture read needs little more memory
// than its own pixels.

#include "image.h"

#include <cstddef>
#include <cstdint>

namespace kestrin::texture {

/// What a PNG's IHDR chunk says, checked for values PNG allows.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 0;
    std::uint8_t colourType = 0;
    bool interlaced = false;
};

/// True when the bytes start with PNG's signature.
bool IsPng(const std::uint8_t* bytes, std::size_t size);

/// The header of the PNG in `bytes`, read before anything is allocated so
/// that the caller can refuse a picture too large to decode. Throws
/// TextureError when the header is cut off or damaged.
PngHeader ReadPngHeader(const std::uint8_t* bytes, std::size_t size);

/// The memory DecodePng takes besides the file: the picture, two rows of
/// filtered data, zlib's state.
std::uint64_t PngDecodingBytes(const PngHeader& header);

/// The pixels of the PNG whose header is `header` (from ReadPngHeader on the
/// same bytes, its size already accepted by the caller); 16-bit samples are
/// rounded to 8 bits. Throws TextureError saying why the picture is cut off
/// or damaged.
Image DecodePng(const std::uint8_t* bytes, std::size_t size, const PngHeader& header);

} // namespace kestrin::texture
