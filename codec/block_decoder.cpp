// Decoding DXT1, DXT3 and DXT5 blocks to RGBA8 with the palettes of
// block_layout.h.
#include "block_codec.h"
#include "block_layout.h"
#include "common/byte_order.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace kestrin::texture {

namespace {

using namespace layout;

/// Fills the RGB (and, for DXT1, the alpha) of 16 pixels from a colour block.
void DecodeColourBlock(const std::uint8_t* block, bool threeColourModeAllowed, std::uint8_t rgba[64])
{
    const std::uint16_t packed0 = Le16At(block + kColour0Offset);
    const std::uint16_t packed1 = Le16At(block + kColour1Offset);
    // Three-colour mode is chosen by comparing the packed 5:6:5 values, and only for DXT1; DXT3
    // and DXT5 colour blocks always decode with four colours, even when packed0 <= packed1.
    const bool threeColour = threeColourModeAllowed && packed0 <= packed1;
    const auto palette = threeColour ? ThreeColourPalette(Unpack565(packed0), Unpack565(packed1))
                                     : FourColourPalette(Unpack565(packed0), Unpack565(packed1));
    std::uint32_t indices = 0;
    std::memcpy(&indices, block + kColourIndicesOffset, 4);
    for (int i = 0; i < kBlockPixels; ++i) {
        // Two bits per pixel, pixel 0 in the lowest bits: pixel 5's index is bits 10 and 11.
        const int index = (indices >> (2 * i)) & 3;
        rgba[4 * i + 0] = static_cast<std::uint8_t>(palette[index].r);
        rgba[4 * i + 1] = static_cast<std::uint8_t>(palette[index].g);
        rgba[4 * i + 2] = static_cast<std::uint8_t>(palette[index].b);
        // Only index 3 in three-colour mode is transparent; every other pixel comes out opaque
        // here.
        rgba[4 * i + 3] = (threeColour && index == 3) ? 0 : 255;
    }
}

void DecodeExplicitAlpha(const std::uint8_t* block, std::uint8_t rgba[64])
{
    for (int i = 0; i < kBlockPixels; ++i) {
        // Two pixels per byte of the first eight, the even pixel in the low nibble: pixel 3 is the
        // high nibble of byte 1.
        const int nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
        rgba[4 * i + 3] = static_cast<std::uint8_t>(WidenExplicitAlpha(nibble));
    }
}

void DecodeInterpolatedAlpha(const std::uint8_t* block, std::uint8_t rgba[64])
{
    const auto palette = AlphaPalette(block[kAlpha0Offset], block[kAlpha1Offset]);
    std::uint64_t indices = 0;
    // The six index bytes form one 48-bit little-endian number; pixel i's index begins at bit
    // kAlphaIndexBits * i and is masked to 0..7.
    for (int i = 0; i < 6; ++i) {
        indices |= static_cast<std::uint64_t>(block[kAlphaIndicesOffset + i]) << (8 * i);
    }
    for (int i = 0; i < kBlockPixels; ++i) {
        rgba[4 * i + 3] = static_cast<std::uint8_t>(palette[(indices >> (kAlphaIndexBits * i)) & 7]);
    }
}

} // namespace

void DecodeBlock(BlockFormat format, const std::uint8_t* block, std::uint8_t rgba[64])
{
    switch (format) {
    case BlockFormat::Dxt1:
        DecodeColourBlock(block, true, rgba);
        break;
    case BlockFormat::Dxt3:
        // Colour must be decoded before alpha: DecodeColourBlock also writes every pixel's alpha
        // byte (255 outside DXT1), and the alpha decoder then overwrites it.
        DecodeColourBlock(block + kExplicitAlphaBytes, false, rgba);
        DecodeExplicitAlpha(block, rgba);
        break;
    case BlockFormat::Dxt5:
        DecodeColourBlock(block + kAlphaBlockBytes, false, rgba);
        DecodeInterpolatedAlpha(block, rgba);
        break;
    }
}

Image DecodeSurface(BlockFormat format, const std::uint8_t* data, std::size_t size, std::uint32_t width,
                    std::uint32_t height)
{
    // For example, 5 x 5 pixels in DXT1 are 2 x 2 blocks of 8 bytes, so 32 bytes are needed.
    const std::optional<std::uint64_t> needed = SurfaceBytes(BlockBytes(format), width, height);
    if (needed && size < *needed) {
        throw TextureError("The texture data is cut short: " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels need " + std::to_string(*needed) +
                           " bytes, but there are " + std::to_string(size) + ".");
    }
    // A surface whose block bytes overflow 64 bits, or whose RGBA bytes overflow size_t, is
    // refused before any allocation.
    if (!needed || std::uint64_t{width} * height * 4 > std::numeric_limits<std::size_t>::max()) {
        throw TextureError("The texture of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels is too large to decode here.");
    }
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const std::uint32_t blocksAcross = (width + 3) / 4;
    const std::uint32_t blocksDown = (height + 3) / 4;
    std::uint8_t pixels[64];
    for (std::uint32_t by = 0; by < blocksDown; ++by) {
        for (std::uint32_t bx = 0; bx < blocksAcross; ++bx) {
            // The block's offset is computed in size_t so that large surfaces do not wrap in 32
            // bits.
            DecodeBlock(format, data + (static_cast<std::size_t>(by) * blocksAcross + bx) * BlockBytes(format), pixels);
            // Partial blocks at the right and bottom edges keep only the pixels inside.
            const std::uint32_t columns = std::min<std::uint32_t>(4, width - 4 * bx);
            const std::uint32_t rows = std::min<std::uint32_t>(4, height - 4 * by);
            for (std::uint32_t row = 0; row < rows; ++row) {
                std::memcpy(image.Pixel(4 * bx, 4 * by + row), pixels + 16 * row, 4 * columns);
            }
        }
    }
    return image;
}

} // namespace kestrin::texture
