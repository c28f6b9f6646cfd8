#pragma once
// The block-compressed formats of DDS textures: every 4 x 4 pixels are one
// block of 8 (DXT1) or 16 (DXT3, DXT5) bytes, blocks in rows from the top.

#include "picture/image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace kestrin::texture {

enum class BlockFormat { Dxt1, Dxt3, Dxt5 };

constexpr std::size_t BlockBytes(BlockFormat format)
{
    return format == BlockFormat::Dxt1 ? 8 : 16;
}

/// Bytes of a surface of width x height pixels in blocks of `blockBytes`:
/// partial blocks at the right and bottom edges count whole, and a side of 0
/// has no blocks. Nothing when that is beyond 64 bits.
constexpr std::optional<std::uint64_t> SurfaceBytes(std::size_t blockBytes, std::uint32_t width, std::uint32_t height)
{
    // At most 2^30 x 2^30 blocks: only the product with blockBytes can overflow.
    const std::uint64_t blocks = ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
    if (blockBytes != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / blockBytes) {
        return std::nullopt;
    }
    return blocks * blockBytes;
}

/// Decodes one block into 16 RGBA pixels, row by row.
void DecodeBlock(BlockFormat format, const std::uint8_t* block, std::uint8_t rgba[64]);

/// Decodes a surface of width x height pixels (any size; pixels of partial
/// edge blocks beyond the surface are dropped). Throws TextureError when
/// `size` is less than its SurfaceBytes.
Image DecodeSurface(BlockFormat format, const std::uint8_t* data, std::size_t size, std::uint32_t width,
                    std::uint32_t height);

/// Copies the 16 RGBA pixels of the block at (blockX, blockY), in blocks,
/// row by row; the block lies wholly inside the picture.
inline void CopyBlockPixels(const Image& image, std::uint32_t blockX, std::uint32_t blockY, std::uint8_t rgba[64])
{
    for (std::uint32_t row = 0; row < 4; ++row) {
        const std::uint8_t* from = image.Pixel(4 * blockX, 4 * blockY + row);
        std::copy(from, from + 16, rgba + 16 * row);
    }
}

/// Encodes 16 RGBA pixels, row by row, as one DXT5 block.
void EncodeDxt5Block(const std::uint8_t rgba[64], std::uint8_t block[16]);

/// Encodes a picture whose width and height are multiples of 4 as DXT5
/// blocks, rows of blocks from the top, sharing the rows among `threads`
/// threads (0: one per core). The bytes never depend on the thread count.
std::vector<std::uint8_t> EncodeDxt5(const Image& image, unsigned threads = 0);

} // namespace kestrin::texture
