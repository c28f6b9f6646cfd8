#pragma once
// PNG files put together chunk by chunk, and mended after a test changed a
// chunk's data on purpose, for tests of the PNG reader (links zlib).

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

/// Writes every chunk's CRC anew, as far as the chunks' lengths fit the bytes.
inline void MendPngCrcs(std::vector<std::uint8_t>& png)
{
    std::size_t at = kPngSignature.size();
    while (at + 12 <= png.size()) {
        const std::size_t length = static_cast<std::size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 |
                                   png[at + 3];
        if (length > png.size() - at - 12) {
            return;
        }
        PutBigEndian32(png.data() + at + 8 + length, PngCrc(png.data() + at + 4, 4 + length));
        at += 12 + length;
    }
}

} // namespace kestrin::testing
