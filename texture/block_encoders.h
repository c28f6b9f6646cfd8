#pragma once
// The two halves of a DXT5 block, encoded separately (internal to the library).

#include <cstdint>

namespace kestrin::texture::detail {

/// Rounds a value to the nearest of 0..255 with plain arithmetic, so that
/// both builds round alike whatever their maths library does.
inline int RoundToByte(float value)
{
    if (!(value > 0.f)) {
        return 0;
    }
    return value >= 255.f ? 255 : static_cast<int>(value + 0.5f);
}

/// Encodes the RGB of 16 RGBA pixels as a four-colour block whose first
/// endpoint is above the second (or equal to it, with every index 0), so
/// that no decoder can read it in DXT1's three-colour mode.
void EncodeColourBlock(const std::uint8_t rgba[64], std::uint8_t block[8]);

/// Encodes the alpha of 16 RGBA pixels as a DXT5 alpha block, in whichever
/// of its two modes comes closer.
void EncodeAlphaBlock(const std::uint8_t rgba[64], std::uint8_t block[8]);

} // namespace kestrin::texture::detail
