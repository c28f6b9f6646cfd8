#pragma once
// What every stage of the JPEG reader shares: the format's marker codes and
// sizes, the zigzag order of coefficients, and the ways a picture is refused.
// The stages, in the order a picture passes them: jpeg_markers (segments,
// the frame, tables, scan headers), jpeg_entropy (a scan's image data into
// coefficients), jpeg_pixels (the inverse DCT, upsampling, colour), and
// jpeg_reader, which walks a file through them.

#include "image.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrin::texture::jpeg {

// Markers: 0xFF (any number of them, the extra ones fill bytes) and a code.
constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStuffedZero = 0x00; // 0xFF 0x00 in image data is a data byte 0xFF
enum Marker : std::uint8_t {
    kTemporary = 0x01,
    kBaseline = 0xC0,
    kExtended = 0xC1,
    kProgressive = 0xC2,
    kLossless = 0xC3,
    kHuffmanTables = 0xC4,
    kArithmeticConditioning = 0xCC,
    kRestart0 = 0xD0,
    kRestart7 = 0xD7,
    kStartOfImage = 0xD8,
    kEndOfImage = 0xD9,
    kStartOfScan = 0xDA,
    kQuantisationTables = 0xDB,
    kNumberOfLines = 0xDC,
    kRestartInterval = 0xDD,
    kHierarchicalProgression = 0xDE,
    kExpandReference = 0xDF,
    kApplication0 = 0xE0,
    kApplication1 = 0xE1, // EXIF
    kAdobe = 0xEE, // APP14
    kApplication15 = 0xEF,
    kComment = 0xFE,
};
constexpr std::size_t kLengthBytes = 2; // every segment's length counts itself

constexpr unsigned kBlockSide = 8;
constexpr unsigned kBlockSize = kBlockSide * kBlockSide;
constexpr unsigned kTableIds = 4;        // Huffman and quantisation tables 0 to 3
constexpr unsigned kMostSampling = 4;    // sampling factors 1 to 4
constexpr unsigned kMostMcuBlocks = 10;  // blocks in one unit of interleaved data
constexpr unsigned kMostCodes = 256;
constexpr unsigned kLongestCode = 16;
constexpr unsigned kMostDcBits = 11;     // the largest DC difference of 8-bit samples
constexpr unsigned kMostAcBits = 10;     // the largest AC coefficient of 8-bit samples
constexpr unsigned kMostPointTransform = 13;

/// Block positions in the order the coefficients are coded: the zigzag
/// along the anti-diagonals from the top left.
constexpr std::array<std::uint8_t, kBlockSize> MakeZigzag()
{
    std::array<std::uint8_t, kBlockSize> order{};
    unsigned k = 0;
    for (unsigned diagonal = 0; diagonal < 2 * kBlockSide - 1; ++diagonal) {
        for (unsigned i = 0; i <= diagonal; ++i) {
            // Even diagonals run up and to the right, odd ones down and to the left.
            const unsigned row = diagonal % 2 == 0 ? diagonal - i : i;
            const unsigned column = diagonal - row;
            if (row < kBlockSide && column < kBlockSide) {
                order[k++] = static_cast<std::uint8_t>(row * kBlockSide + column);
            }
        }
    }
    return order;
}
inline constexpr std::array<std::uint8_t, kBlockSize> kZigzag = MakeZigzag();
static_assert(kZigzag[2] == 8 && kZigzag[3] == 16 && kZigzag[63] == 63, "the zigzag order");

/// A quantisation table's 64 divisors, in natural order.
using QuantisationTable = std::array<std::uint16_t, kBlockSize>;

// The three ways a picture is refused; each throws TextureError in words.
[[noreturn]] inline void ThrowDamaged(const std::string& why)
{
    throw TextureError("the JPEG picture is damaged: " + why);
}

[[noreturn]] inline void ThrowCutOff(const std::string& why)
{
    throw TextureError("the JPEG picture is cut off: " + why);
}

[[noreturn]] inline void ThrowNotSupported(const std::string& kind)
{
    throw TextureError(kind + " JPEG pictures are not supported");
}

/// A marker as people who read JPEG dumps know it: "0xFFC4".
inline std::string Hex(std::uint8_t marker)
{
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("0xFF") + kDigits[marker >> 4] + kDigits[marker & 15];
}

inline std::uint32_t CeilDiv(std::uint32_t value, std::uint32_t divisor)
{
    return (value + divisor - 1) / divisor;
}

inline std::int16_t Clamp16(std::int32_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767));
}

inline bool IsRestart(std::uint8_t marker)
{
    return marker >= kRestart0 && marker <= kRestart7;
}

} // namespace kestrin::texture::jpeg
