#pragma once
// Checks that keep input away from the faults of Debian's stb_image (2.27):
// the picture reader runs them before handing bytes to it.

#include <cstddef>
#include <cstdint>

namespace kestrin::texture {

/// Where stb_image takes bytes for a JPEG (one or more 0xFF, then the
/// start-of-image marker): the offset behind the marker, or 0 when it is no JPEG.
std::size_t JpegStartOfImageEnd(const std::uint8_t* bytes, std::size_t size);

/// No Huffman table of the JPEG holds more than 256 codes (stb_image would
/// write past its table). True for bytes that are no JPEG.
bool JpegHuffmanTablesFit(const std::uint8_t* bytes, std::size_t size);

} // namespace kestrin::texture
