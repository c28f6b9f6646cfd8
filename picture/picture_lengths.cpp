#include "picture_lengths.h"

#include "image.h"

#include "common/byte_order.h"

#include <algorithm>
#include <string>

namespace kestrin::texture {

namespace {

std::uint32_t BigEndian16(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 8 | bytes[1];
}

std::uint32_t BigEndian32(const std::uint8_t* bytes)
{
    return BigEndian16(bytes) << 16 | BigEndian16(bytes + 2);
}

/// Whole bytes for `bits`.
constexpr std::uint64_t BytesFor(std::uint64_t bits)
{
    return (bits + 7) / 8;
}

DescribedLength AtLeast(std::uint64_t bytes)
{
    return {bytes, false};
}

// BMP: a file header of 14 bytes, then an info header that starts with its own size.
namespace bmp {
constexpr std::size_t kPixelDataOffsetAt = 10; // 32 bits: where the rows of pixels start
constexpr std::size_t kInfoHeaderAt = 14;
constexpr std::size_t kInfoSizeAt = kInfoHeaderAt;
// The old core header (12 bytes) has 16-bit sides, every later one 32-bit
// sides and then the compression.
constexpr std::uint32_t kCoreInfoSize = 12;
constexpr std::size_t kCoreBitsPerPixelAt = kInfoHeaderAt + 10;
constexpr std::size_t kBitsPerPixelAt = kInfoHeaderAt + 14;
constexpr std::size_t kCompressionAt = kInfoHeaderAt + 16;
static_assert(kCoreBitsPerPixelAt == 24 && kBitsPerPixelAt == 28 && kCompressionAt == 30);
constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kBitFields = 3; // uncompressed, with masks for the channels
} // namespace bmp

std::optional<DescribedLength> BmpLength(const std::uint8_t* bytes, std::size_t size, const PictureHeader& header)
{
    using namespace bmp;
    if (size < kInfoSizeAt + 4) {
        return AtLeast(kInfoSizeAt + 4);
    }
    const bool core = Le32At(bytes + kInfoSizeAt) == kCoreInfoSize;
    const std::size_t fieldsEnd = core ? kCoreBitsPerPixelAt + 2 : kCompressionAt + 4;
    if (size < fieldsEnd) {
        return AtLeast(fieldsEnd);
    }
    if (!core) {
        const std::uint32_t compression = Le32At(bytes + kCompressionAt);
        if (compression != kUncompressed && compression != kBitFields) {
            return std::nullopt;
        }
    }
    const std::uint32_t bitsPerPixel = Le16At(bytes + (core ? kCoreBitsPerPixelAt : kBitsPerPixelAt));
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return std::nullopt;
    }
    // Every row is padded to whole 4-byte words; the last row's padding holds no pixel.
    const std::uint64_t rowBytes = BytesFor(std::uint64_t{header.width} * bitsPerPixel);
    const std::uint64_t stride = (rowBytes + 3) / 4 * 4;
    return DescribedLength{Le32At(bytes + kPixelDataOffsetAt) + stride * (header.height - 1) + rowBytes, true};
}

// TGA: a header of 18 bytes, an image id, a colour map, then the pixels.
namespace tga {
constexpr std::size_t kIdLengthAt = 0;
constexpr std::size_t kColourMapTypeAt = 1;
constexpr std::size_t kImageTypeAt = 2;
constexpr std::size_t kColourMapLengthAt = 5; // 16 bits: entries
constexpr std::size_t kColourMapEntryBitsAt = 7;
constexpr std::size_t kPixelBitsAt = 16;
constexpr std::size_t kHeaderBytes = 18;
constexpr std::uint8_t kHasColourMap = 1;
// Image types 1 to 3 (colour-mapped, true-colour, grey) hold their pixels as
// they are; 9 to 11 the same run-length encoded, in packets of a header byte
// and one pixel repeated, or of pixels as they are, for up to 128 pixels.
constexpr std::uint8_t kRunLength = 8;
constexpr std::uint8_t kRepeatsOnePixel = 0x80; // in a packet's header byte, whose low bits count its pixels - 1
constexpr std::uint8_t kPixelsLessOne = 0x7F;
} // namespace tga

/// Where the run-length packets from `at` on end, once they have given
/// `pixels` pixels: each packet's header byte says how far the next one is,
/// so the walk costs at most one step for every two bytes of the file.
DescribedLength TgaPacketsEnd(const std::uint8_t* bytes, std::size_t size, std::uint64_t at, std::uint64_t pixels,
                              std::uint64_t pixelBytes)
{
    using namespace tga;
    while (pixels > 0) {
        if (at >= size) {
            return AtLeast(at + 1 + pixelBytes); // one more packet at the very least
        }
        const std::uint8_t packet = bytes[at];
        const std::uint64_t count = (packet & kPixelsLessOne) + 1u;
        at += 1 + ((packet & kRepeatsOnePixel) != 0 ? 1 : count) * pixelBytes;
        pixels -= std::min(count, pixels);
    }
    return DescribedLength{at, true};
}

std::optional<DescribedLength> TgaLength(const std::uint8_t* bytes, std::size_t size, const PictureHeader& header)
{
    using namespace tga;
    if (size < kHeaderBytes) {
        return AtLeast(kHeaderBytes);
    }
    std::uint64_t start = kHeaderBytes + bytes[kIdLengthAt];
    if (bytes[kColourMapTypeAt] == kHasColourMap) {
        start += Le16At(bytes + kColourMapLengthAt) * BytesFor(bytes[kColourMapEntryBitsAt]);
    }
    const std::uint64_t pixelBytes = BytesFor(bytes[kPixelBitsAt]);
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    const std::uint8_t type = bytes[kImageTypeAt];
    if (type >= 1 && type <= 3) {
        return DescribedLength{start + pixels * pixelBytes, true};
    }
    if (type >= kRunLength + 1 && type <= kRunLength + 3) {
        return TgaPacketsEnd(bytes, size, start, pixels, pixelBytes);
    }
    return std::nullopt;
}

// PSD: a header of 26 bytes, three sections that each start with their
// 32-bit length (colour mode data, image resources, layers and masks), then
// the composite image: its compression and its channels one after another.
namespace psd {
constexpr std::size_t kChannelsAt = 12;
constexpr std::size_t kBitsAChannelAt = 22;
constexpr std::size_t kHeaderBytes = 26;
constexpr int kSections = 3;
constexpr std::size_t kSectionLengthBytes = 4;
constexpr std::size_t kCompressionBytes = 2;
constexpr std::uint32_t kRaw = 0;
// PackBits: the compressed length of every row of every channel (16 bits
// each), then the rows, each at least a two-byte packet for every 128 bytes.
constexpr std::uint32_t kRunLength = 1;
constexpr std::uint64_t kRowLengthBytes = 2;
constexpr std::uint64_t kBytesAPacket = 128;
constexpr std::uint32_t kMostChannels = 16; // as many as a PSD file may have
} // namespace psd

std::optional<DescribedLength> PsdLength(const std::uint8_t* bytes, std::size_t size, const PictureHeader& header)
{
    using namespace psd;
    std::uint64_t at = kHeaderBytes;
    for (int section = 0; section < kSections; ++section) {
        if (size < at + kSectionLengthBytes) {
            return AtLeast(at + kSectionLengthBytes);
        }
        at += kSectionLengthBytes + BigEndian32(bytes + at);
    }
    if (size < at + kCompressionBytes) {
        return AtLeast(at + kCompressionBytes);
    }
    const std::uint32_t compression = BigEndian16(bytes + at);
    at += kCompressionBytes;
    const std::uint32_t channels = BigEndian16(bytes + kChannelsAt);
    const std::uint32_t bits = BigEndian16(bytes + kBitsAChannelAt);
    if ((bits != 8 && bits != 16) || channels > kMostChannels) {
        return std::nullopt;
    }
    const std::uint64_t rowBytes = std::uint64_t{header.width} * (bits / 8);
    const std::uint64_t rows = std::uint64_t{channels} * header.height;
    if (compression == kRaw) {
        return DescribedLength{at + rows * rowBytes, true};
    }
    if (compression != kRunLength) {
        return std::nullopt;
    }
    const std::uint64_t leastRow = (rowBytes + kBytesAPacket - 1) / kBytesAPacket * 2;
    const std::uint64_t rowLengths = rows * kRowLengthBytes;
    if (size < at + rowLengths) {
        return AtLeast(at + rowLengths + rows * leastRow);
    }
    std::uint64_t data = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
        data += std::max<std::uint64_t>(BigEndian16(bytes + at + row * kRowLengthBytes), leastRow);
    }
    return AtLeast(at + rowLengths + data);
}

} // namespace

std::optional<DescribedLength> DescribedLengthOf(const std::uint8_t* bytes, std::size_t size,
                                                 const PictureHeader& header)
{
    if (header.width == 0 || header.height == 0) {
        return std::nullopt;
    }
    if (header.format == "BMP") {
        return BmpLength(bytes, size, header);
    }
    if (header.format == "TGA") {
        return TgaLength(bytes, size, header);
    }
    if (header.format == "PSD") {
        return PsdLength(bytes, size, header);
    }
    return std::nullopt;
}

void RefuseCutOff(const std::uint8_t* bytes, std::size_t size, const PictureHeader& header)
{
    const std::optional<DescribedLength> described = DescribedLengthOf(bytes, size, header);
    if (described && described->bytes > size) {
        throw TextureError("the " + header.format + " picture is cut off: its header describes " +
                           (described->exact ? "" : "at least ") + std::to_string(described->bytes) +
                           " bytes, the file holds " + std::to_string(size));
    }
}

} // namespace kestrin::texture
