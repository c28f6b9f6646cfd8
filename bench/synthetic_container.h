#pragma once
// The benchmarks' face container: random bytes (or a mix that deflate
// shrinks as it does game data) with old size values every 64 KiB or so (on
// and off 4-byte boundaries) and the stock texture's magic at its end,
// written in blocks so that making it costs no memory.

#include "engine/face_container.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace kestrin::bench {

/// The stock texture is as long as its size field's old value says.
inline constexpr std::size_t kStockTextureLength = kTextureSizeField.oldValue;

/// What the bytes between the size values are.
enum class ContainerBytes {
    /// Random: what deflate cannot shrink.
    Random,
    /// A third each, in 64 KiB stretches, of random bytes (compressed
    /// texture data), smooth 32-bit floats (model data) and bytes of a
    /// 16-letter alphabet (tables): what deflate shrinks to about half,
    /// as it does game data.
    Mixed,
};

inline void FillMixed(std::mt19937_64& random, std::uint8_t* bytes, std::size_t count, std::size_t offset)
{
    constexpr std::size_t kStretch = 1u << 16;
    for (std::size_t i = 0; i < count; i += 8) {
        const std::uint64_t word = random();
        const std::size_t at = offset + i;
        switch (at / kStretch % 3) {
        case 0:
            std::memcpy(bytes + i, &word, 8);
            break;
        case 1:
            for (std::size_t k = 0; k < 8; k += 4) {
                const float value = static_cast<float>((at + k) % 4096) * 0.25f + static_cast<float>(word >> 60);
                std::memcpy(bytes + i + k, &value, 4);
            }
            break;
        default:
            for (std::size_t k = 0; k < 8; ++k) {
                bytes[i + k] = static_cast<std::uint8_t>('a' + ((word >> (4 * k)) & 0xF));
            }
        }
    }
}

/// The same bytes for the same length, every time.
inline void WriteSyntheticContainer(const std::filesystem::path& path, std::size_t length,
                                    ContainerBytes kind = ContainerBytes::Random)
{
    std::mt19937_64 random(1);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> block(1u << 20);
    const std::size_t textureAt = length - kStockTextureLength;
    for (std::size_t done = 0; done < length; done += block.size()) {
        if (kind == ContainerBytes::Mixed) {
            FillMixed(random, block.data(), block.size(), done);
        } else {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t word = random();
                std::memcpy(block.data() + i, &word, 8);
            }
        }
        for (std::size_t at = 100 + random() % 4096; at + 8 < block.size(); at += 65536 + random() % 7) {
            PutLe32(block.data() + at, kTextureSizeField.oldValue);
            PutLe32(block.data() + at + 4, kTextureBlockSizeField.oldValue);
        }
        if (textureAt >= done && textureAt < done + block.size()) {
            std::memcpy(block.data() + (textureAt - done), "DDS ", 4);
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min(block.size(), length - done)));
    }
}

} // namespace kestrin::bench
