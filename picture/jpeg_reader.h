#pragma once
// JPEG pictures (baseline, extended and progressive Huffman-coded, 8 bits a
// sample, grey or YCbCr/RGB) decoded into 8-bit RGBA with integer arithmetic
// only, so that every build gives the same pixels. A picture whose frame is
// decoded in one interleaved scan goes a row of blocks at a time straight
// into the picture; any other keeps its coefficients until its last scan.
// Chroma is upsampled bilinearly between the sample centres (for 2:1 the
// 3:1 "triangle" filter). A picture whose EXIF data gives an orientation
// is turned upright as its rows are written (orientation.h).

#include "image.h"

#include <cstddef>
#include <cstdint>

namespace kestrin::texture {

/// What a JPEG's frame header says, checked for values this reader decodes.
struct JpegHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned components = 0; // 1 (grey) or 3
    bool progressive = false;
    /// The EXIF orientation (orientation.h) of the first EXIF segment before
    /// the image data; 1 (upright) when there is none.
    unsigned orientation = 1;
    /// The memory decoding takes besides the file: the picture, and the
    /// coefficients of a picture not decoded in one interleaved scan (128
    /// bytes a block), rows of samples and tables.
    std::uint64_t decodingBytes = 0;
};

/// True when the bytes start with JPEG's start-of-image marker (after any
/// number of 0xFF fill bytes).
bool IsJpeg(const std::uint8_t* bytes, std::size_t size);

/// The frame header of the JPEG in `bytes`, read before anything is allocated
/// so that the caller can refuse a picture too large to decode, with the
/// headers of its scans counted. Throws TextureError when the header is cut
/// off or damaged, the picture is of a kind not decoded here (arithmetic
/// coding, lossless, hierarchical, 12-bit, CMYK), or its scans would decode
/// its blocks more often than its size and its file's length allow.
JpegHeader ReadJpegHeader(const std::uint8_t* bytes, std::size_t size);

/// The pixels of the JPEG whose header is `header` (from ReadJpegHeader on
/// the same bytes, its size already accepted by the caller), upright as its
/// orientation says: a picture on its side is header.height wide. Throws
/// TextureError saying why the picture is cut off or damaged.
Image DecodeJpeg(const std::uint8_t* bytes, std::size_t size, const JpegHeader& header);

} // namespace kestrin::texture
