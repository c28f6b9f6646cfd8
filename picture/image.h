#pragma once
// A picture in memory, the one form every texture operation takes and gives.

#include "common/failure_words.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrin::texture {

/// 8-bit RGBA pixels, rows top to bottom, no padding between rows.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes

    std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y)
    {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    const std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y) const
    {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

/// A 16-bit sample as the nearest 8-bit value, rounded rather than cut:
/// 0xFF7F is 255, not 254.
inline std::uint8_t EightBitsOf(std::uint16_t sample)
{
    return static_cast<std::uint8_t>((sample * 255u + 32767u) / 65535u);
}

/// Why bytes could not be made into a picture or a texture, in words for
/// people. The library never sees file names: callers add the file's name.
class TextureError : public WordedError {
public:
    using WordedError::WordedError;
};

} // namespace kestrin::texture
