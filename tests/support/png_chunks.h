#pragma once
// PNG files put together chunk by chunk, for tests of the PNG reader (links zlib).

#include "picture/image.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::testing {

inline const std::vector<std::uint8_t> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

inline void PutBigEndian32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

inline std::uint32_t PngCrc(const std::uint8_t* typeAndData, std::size_t size)
{
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), typeAndData, static_cast<uInt>(size)));
}

/// One chunk: length, type, data and the CRC of type and data.
inline std::vector<std::uint8_t> PngChunk(const std::string& type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> chunk(12 + data.size());
    PutBigEndian32(chunk.data(), static_cast<std::uint32_t>(data.size()));
    std::copy(type.begin(), type.begin() + 4, chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    PutBigEndian32(chunk.data() + 8 + data.size(), PngCrc(chunk.data() + 4, 4 + data.size()));
    return chunk;
}

/// The signature and the IHDR of an 8-bit RGBA PNG of any size, without
/// pixels: enough for a reader to refuse it from its header.
inline std::vector<std::uint8_t> PngHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> header = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};
    PutBigEndian32(header.data(), width);
    PutBigEndian32(header.data() + 4, height);
    std::vector<std::uint8_t> png = kPngSignature;
    const std::vector<std::uint8_t> ihdr = PngChunk("IHDR", header);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    return png;
}

/// An 8-bit RGBA PNG of the image, without filters, its data deflated at
/// `level`: 0 stores it, the longest file for its pixels, and 1 is quick.
inline std::vector<std::uint8_t> RgbaPng(const texture::Image& image, int level)
{
    const std::size_t rowBytes = std::size_t{image.width} * 4;
    std::vector<std::uint8_t> rows;
    rows.reserve((rowBytes + 1) * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        rows.push_back(0); // no filter
        rows.insert(rows.end(), image.Pixel(0, y), image.Pixel(0, y) + rowBytes);
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> data(size);
    if (compress2(data.data(), &size, rows.data(), static_cast<uLong>(rows.size()), level) != Z_OK) {
        return {}; // no picture at all: whatever reads it fails plainly
    }
    data.resize(size);

    std::vector<std::uint8_t> png = PngHeaderOnly(image.width, image.height);
    for (const auto& chunk : {PngChunk("IDAT", data), PngChunk("IEND", {})}) {
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

} // namespace kestrin::testing
