#pragma once
// The benchmarks' face container: random bytes with old size values every
// 64 KiB or so (on and off 4-byte boundaries) and the stock texture's magic
// at its end, written in blocks so that making it costs no memory.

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

/// The same bytes for the same length, every time.
inline void WriteSyntheticContainer(const std::filesystem::path& path, std::size_t length)
{
    std::mt19937_64 random(1);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> block(1u << 20);
    const std::size_t textureAt = length - kStockTextureLength;
    for (std::size_t done = 0; done < length; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(block.data() + i, &word, 8);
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
