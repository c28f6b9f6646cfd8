/*
 * Reads and writes the head of a DDS file (magic, plain header and, when its pixel format asks for
 * one, the DX10 extended header) as little-endian Dwords, and turns those headers into a DdsFormat
 * giving a name, a block or pixel size, the block kind decoded and any channel masks. ReadDdsHead
 * checks the buffer is long enough before each header is decoded, and WriteDdsHead lays the same
 * structures out again at the same offsets. DescribeDdsFormat consults the DXGI table when a DX10
 * header is present, otherwise the FourCC table or the plain bit count. Dxt5VariantOf spots marks
 * of DXT5 data that is not plain colour, and the size helpers report overflow as no value rather
 * than a wrapped number.
 */
#include "dds_format.h"

#include "common/byte_order.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace kestrin::texture {

using dds::Dword;
using dds::FourCc;

namespace {

/// A structure made only of Dwords, read from little-endian bytes.
template <class T>
T DecodeDwords(const std::uint8_t* bytes)
{
    // T must be memcpy-able and a whole number of Dwords, so the word array covers it exactly with
    // no tail left unread.
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0);
    Dword words[sizeof(T) / 4];
    for (std::size_t i = 0; i < std::size(words); ++i) {
        // Each word is assembled from little-endian bytes, so the struct comes out the same on any
        // host; the caller must have checked that sizeof(T) bytes are readable.
        words[i] = Le32At(bytes + 4 * i);
    }
    T decoded;
    // Copying through memcpy rather than casting the array to T keeps the read free of aliasing
    // problems.
    std::memcpy(&decoded, words, sizeof(T));
    return decoded;
}

// The mirror of DecodeDwords: writes exactly sizeof(T) bytes, so the buffer must be that long.
template <class T>
void EncodeDwords(const T& value, std::uint8_t* bytes)
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0);
    Dword words[sizeof(T) / 4];
    std::memcpy(words, &value, sizeof(T));
    for (std::size_t i = 0; i < std::size(words); ++i) {
        PutLe32(bytes + 4 * i, words[i]);
    }
}

// Marks that writers put on DXT5 data that is not plain colour: GIMP's DDS
// plug-in names its colour transform in a reserved Dword; ATI's and NVIDIA's
// tools put a channel swizzle where uncompressed formats keep their bit count.
struct VariantMark {
    Dword code;
    const char* what;
};
// Matched against the Dword at dds::kColourTransformSlot in the header's reserved1 array.
constexpr VariantMark kColourTransforms[] = {
    {FourCc('Y', 'C', 'G', '1'), "YCoCg colour"},
    {FourCc('Y', 'C', 'G', '2'), "scaled YCoCg colour"},
    {FourCc('A', 'E', 'X', 'P'), "alpha-exponent colour"},
};
// Matched against rgbBitCount, which these writers reuse for the swizzle code.
constexpr Dword kSwizzles[] = {
    FourCc('A', '2', 'X', 'Y'), FourCc('A', '2', 'D', '5'), FourCc('x', 'G', 'B', 'R'), FourCc('x', 'R', 'B', 'G'),
    FourCc('R', 'B', 'x', 'G'), FourCc('R', 'G', 'x', 'B'), FourCc('R', 'x', 'B', 'G'), FourCc('x', 'G', 'x', 'R'),
};

struct FourCcFormat {
    Dword fourCc;
    std::uint32_t blockBytes;
    // nullopt for formats that are named and sized here but not decoded.
    std::optional<BlockFormat> blocks; // the ones we decode
};
// DXT2 and DXT4 hold premultiplied colour: not decoded as pictures.
const FourCcFormat kFourCcFormats[] = {
    {dds::kFourCcDxt1, 8, BlockFormat::Dxt1},  {FourCc('D', 'X', 'T', '2'), 16, std::nullopt},
    {dds::kFourCcDxt3, 16, BlockFormat::Dxt3}, {FourCc('D', 'X', 'T', '4'), 16, std::nullopt},
    {dds::kFourCcDxt5, 16, BlockFormat::Dxt5}, {FourCc('A', 'T', 'I', '1'), 8, std::nullopt},
    {FourCc('B', 'C', '4', 'U'), 8, std::nullopt},  {FourCc('B', 'C', '4', 'S'), 8, std::nullopt},
    {FourCc('A', 'T', 'I', '2'), 16, std::nullopt}, {FourCc('B', 'C', '5', 'U'), 16, std::nullopt},
    {FourCc('B', 'C', '5', 'S'), 16, std::nullopt}, {FourCc('R', 'X', 'G', 'B'), 16, std::nullopt},
};

// Bit masks within one 32-bit little-endian pixel, in red, green, blue, alpha order; kBgrxMasks
// has a zero alpha mask, so such pixels carry no alpha.
constexpr ChannelMasks kRgbaMasks{0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
constexpr ChannelMasks kBgraMasks{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
constexpr ChannelMasks kBgrxMasks{0x00FF0000, 0x0000FF00, 0x000000FF, 0};

// In each entry exactly one of blockBytes and pixelBits is non-zero: block formats size by blocks,
// the rest by bits per pixel.
struct DxgiFormat {
    std::uint32_t code;
    const char* name;
    std::uint32_t blockBytes;
    std::uint32_t pixelBits;
    const char* legacyName; // what older tools call the same data, if anything
    std::optional<BlockFormat> blocks;
    std::optional<ChannelMasks> masks;
};
// The formats texture tools commonly export; others are named by number.
const DxgiFormat kDxgiFormats[] = {
    {2, "R32G32B32A32_FLOAT", 0, 128, nullptr, {}, {}},
    {10, "R16G16B16A16_FLOAT", 0, 64, nullptr, {}, {}},
    {11, "R16G16B16A16_UNORM", 0, 64, nullptr, {}, {}},
    {24, "R10G10B10A2_UNORM", 0, 32, nullptr, {}, {}},
    {28, "R8G8B8A8_UNORM", 0, 32, nullptr, {}, kRgbaMasks},
    {29, "R8G8B8A8_UNORM_SRGB", 0, 32, nullptr, {}, kRgbaMasks},
    {61, "R8_UNORM", 0, 8, nullptr, {}, {}},
    {70, "BC1_TYPELESS", 8, 0, "DXT1", BlockFormat::Dxt1, {}},
    {71, "BC1_UNORM", 8, 0, "DXT1", BlockFormat::Dxt1, {}},
    {72, "BC1_UNORM_SRGB", 8, 0, "DXT1", BlockFormat::Dxt1, {}},
    {73, "BC2_TYPELESS", 16, 0, "DXT3", BlockFormat::Dxt3, {}},
    {74, "BC2_UNORM", 16, 0, "DXT3", BlockFormat::Dxt3, {}},
    {75, "BC2_UNORM_SRGB", 16, 0, "DXT3", BlockFormat::Dxt3, {}},
    {76, "BC3_TYPELESS", 16, 0, "DXT5", BlockFormat::Dxt5, {}},
    {77, "BC3_UNORM", 16, 0, "DXT5", BlockFormat::Dxt5, {}},
    {78, "BC3_UNORM_SRGB", 16, 0, "DXT5", BlockFormat::Dxt5, {}},
    {79, "BC4_TYPELESS", 8, 0, nullptr, {}, {}},
    {80, "BC4_UNORM", 8, 0, nullptr, {}, {}},
    {81, "BC4_SNORM", 8, 0, nullptr, {}, {}},
    {82, "BC5_TYPELESS", 16, 0, nullptr, {}, {}},
    {83, "BC5_UNORM", 16, 0, nullptr, {}, {}},
    {84, "BC5_SNORM", 16, 0, nullptr, {}, {}},
    {85, "B5G6R5_UNORM", 0, 16, nullptr, {}, {}},
    {86, "B5G5R5A1_UNORM", 0, 16, nullptr, {}, {}},
    {87, "B8G8R8A8_UNORM", 0, 32, nullptr, {}, kBgraMasks},
    {88, "B8G8R8X8_UNORM", 0, 32, nullptr, {}, kBgrxMasks},
    {91, "B8G8R8A8_UNORM_SRGB", 0, 32, nullptr, {}, kBgraMasks},
    {93, "B8G8R8X8_UNORM_SRGB", 0, 32, nullptr, {}, kBgrxMasks},
    {94, "BC6H_TYPELESS", 16, 0, nullptr, {}, {}},
    {95, "BC6H_UF16", 16, 0, nullptr, {}, {}},
    {96, "BC6H_SF16", 16, 0, nullptr, {}, {}},
    {97, "BC7_TYPELESS", 16, 0, nullptr, {}, {}},
    {98, "BC7_UNORM", 16, 0, nullptr, {}, {}},
    {99, "BC7_UNORM_SRGB", 16, 0, nullptr, {}, {}},
};

/// A format known by name only; the caller fills in its layout.
DdsFormat Named(std::string name)
{
    // Every field but the name keeps its DdsFormat default, so a format built only by Named has no
    // size that DdsSurfaceBytes can compute.
    DdsFormat format;
    format.name = std::move(name);
    return format;
}

DdsFormat PlainHeaderFormat(const dds::PixelFormat& pixelFormat)
{
    // Without the FourCC flag the data is uncompressed and its size comes from rgbBitCount alone.
    if ((pixelFormat.flags & dds::kPixelFourCc) == 0) {
        const Dword bits = pixelFormat.rgbBitCount;
        // A zero bit count, one that is not whole bytes, or one over 128 leaves pixelBits unset.
        if (bits == 0 || bits % 8 != 0 || bits > 128) {
            return Named("unknown pixel format");
        }
        DdsFormat format = Named("uncompressed, " + std::to_string(bits) + " bits per pixel");
        format.pixelBits = bits;
        // Masks are taken only for RGB-flagged 24- or 32-bit pixels, and the alpha mask only when
        // the alpha flag is set; otherwise alpha is 0.
        if ((pixelFormat.flags & dds::kPixelRgb) != 0 && (bits == 24 || bits == 32)) {
            const Dword alpha = (pixelFormat.flags & dds::kPixelAlpha) != 0 ? pixelFormat.alphaMask : 0;
            format.masks = ChannelMasks{pixelFormat.redMask, pixelFormat.greenMask, pixelFormat.blueMask, alpha};
        }
        return format;
    }
    for (const FourCcFormat& known : kFourCcFormats) {
        if (known.fourCc == pixelFormat.fourCc) {
            DdsFormat format = Named(FourCcText(known.fourCc));
            format.blockBytes = known.blockBytes;
            format.blocks = known.blocks;
            // Only DXT5 sets dxt5, the case in which Dxt5VariantOf's marks are meaningful.
            format.dxt5 = known.fourCc == dds::kFourCcDxt5;
            return format;
        }
    }
    return Named("unknown FourCC " + FourCcText(pixelFormat.fourCc));
}

DdsFormat Dx10HeaderFormat(const dds::HeaderDx10& extended)
{
    for (const DxgiFormat& known : kDxgiFormats) {
        if (known.code == extended.dxgiFormat) {
            DdsFormat format = Named(known.name);
            format.blockBytes = known.blockBytes;
            format.pixelBits = known.pixelBits;
            format.blocks = known.blocks;
            format.masks = known.masks;
            if (known.legacyName != nullptr) {
                // For example code 77 is named "BC3_UNORM (DXT5)".
                format.name += std::string(" (") + known.legacyName + ")";
            }
            // An empty optional compares unequal to Dxt5, so formats not decoded are never
            // flagged.
            format.dxt5 = known.blocks == BlockFormat::Dxt5;
            return format;
        }
    }
    return Named("DXGI format " + std::to_string(extended.dxgiFormat));
}

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

std::optional<std::uint64_t> CheckedProduct(std::uint64_t a, std::uint64_t b)
{
    // Rejects a product above the 64-bit maximum without computing it: for a = 2^33, kMaxBytes / a
    // is 2^31 - 1, so b = 2^31 gives nullopt. When a is 0 the product is 0 and no division
    // happens.
    if (a != 0 && b > kMaxBytes / a) {
        return std::nullopt;
    }
    return a * b;
}

} // namespace

bool HasDx10Header(const dds::Header& header)
{
    // A DX10 code in the fourCc field counts only when the FourCC flag is also set.
    return (header.pixelFormat.flags & dds::kPixelFourCc) != 0 && header.pixelFormat.fourCc == dds::kFourCcDx10;
}

dds::Header DecodeDdsHeader(const std::uint8_t* bytes)
{
    return DecodeDwords<dds::Header>(bytes);
}

dds::HeaderDx10 DecodeDdsHeaderDx10(const std::uint8_t* bytes)
{
    return DecodeDwords<dds::HeaderDx10>(bytes);
}

bool IsDds(const std::uint8_t* bytes, std::size_t size)
{
    // The size test comes first, so a short or empty buffer is rejected without reading it.
    return size >= kDdsMagicBytes && Le32At(bytes) == kDdsMagic;
}

DdsHead ReadDdsHead(const std::uint8_t* bytes, std::size_t size)
{
    if (!IsDds(bytes, size)) {
        throw TextureError("not a DDS texture: it does not start with \"DDS \"");
    }
    // The plain header must be wholly present before DecodeDdsHeader reads it; the message gives
    // both sizes.
    if (size < dds::kPlainSurfacesOffset) {
        throw TextureError("the DDS header is cut off: " + std::to_string(size) + " bytes of " +
                           std::to_string(dds::kPlainSurfacesOffset));
    }
    DdsHead head;
    head.header = DecodeDdsHeader(bytes + dds::kHeaderOffset);
    if (HasDx10Header(head.header)) {
        // The extended header gets its own length check, since it lies past the plain surfaces
        // offset.
        if (size < dds::kDx10SurfacesOffset) {
            throw TextureError("the DX10 extended header is cut off: " + std::to_string(size) + " bytes of " +
                               std::to_string(dds::kDx10SurfacesOffset));
        }
        head.dx10 = DecodeDdsHeaderDx10(bytes + dds::kDx10HeaderOffset);
    }
    return head;
}

std::vector<std::uint8_t> WriteDdsHead(const DdsHead& head)
{
    // The vector is zero-filled to the surfaces offset, so fields not written stay zero.
    std::vector<std::uint8_t> bytes(head.SurfacesOffset());
    PutLe32(bytes.data(), kDdsMagic);
    EncodeDwords(head.header, bytes.data() + dds::kHeaderOffset);
    if (head.dx10) {
        EncodeDwords(*head.dx10, bytes.data() + dds::kDx10HeaderOffset);
    }
    return bytes;
}

DdsFormat DescribeDdsFormat(const DdsHead& head)
{
    return head.dx10 ? Dx10HeaderFormat(*head.dx10) : PlainHeaderFormat(head.header.pixelFormat);
}

std::optional<std::string> Dxt5VariantOf(const dds::Header& header)
{
    // Checks run in order (normal-map flag, colour transform, swizzle) and the first match is the
    // one reported.
    if ((header.pixelFormat.flags & dds::kPixelNormalMap) != 0) {
        return "a normal map (DXT5nm)";
    }
    for (const VariantMark& mark : kColourTransforms) {
        if (header.reserved1[dds::kColourTransformSlot] == mark.code) {
            return std::string(mark.what);
        }
    }
    const Dword swizzle = header.pixelFormat.rgbBitCount;
    if (std::find(std::begin(kSwizzles), std::end(kSwizzles), swizzle) != std::end(kSwizzles)) {
        return "channels swizzled as " + FourCcText(swizzle) + " (a normal-map layout)";
    }
    return std::nullopt;
}

std::string FourCcText(Dword fourCc)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // Bytes are taken low byte first.
        const auto byte = static_cast<unsigned char>(fourCc >> (8 * i));
        // One unprintable byte makes the whole code print as a hexadecimal number instead, such as
        // "0x00000015".
        if (byte < 0x20 || byte > 0x7E) {
            char number[16];
            std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(fourCc));
            return number;
        }
        text += static_cast<char>(byte);
    }
    return text;
}

std::uint32_t LongestMipChain(std::uint32_t width, std::uint32_t height)
{
    // Counts levels down to 1x1 by halving the longer side: 256x64 takes sides 256, 128, 64, 32,
    // 16, 8, 4, 2, 1, so 9 levels; 0x0 gives 1.
    std::uint32_t levels = 1;
    for (std::uint32_t side = std::max(width, height); side > 1; side >>= 1) {
        ++levels;
    }
    return levels;
}

std::optional<std::uint64_t> DdsSurfaceBytes(const DdsFormat& format, std::uint32_t width, std::uint32_t height)
{
    // Block formats are sized by SurfaceBytes; others by rows rounded up to whole bytes, so width
    // 3 at 12 bits is (36 + 7) / 8 = 5 bytes a row.
    if (format.blockBytes != 0) {
        return SurfaceBytes(format.blockBytes, width, height);
    }
    // A format known by name only has no size.
    if (format.pixelBits == 0) {
        return std::nullopt;
    }
    const std::uint64_t rowBytes = (std::uint64_t{width} * format.pixelBits + 7) / 8;
    return CheckedProduct(rowBytes, height);
}

std::optional<std::uint64_t> DdsChainBytes(const DdsFormat& format, std::uint64_t headerBytes, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t mipCount)
{
    std::uint64_t total = headerBytes;
    for (std::uint32_t level = 0; level < mipCount; ++level) {
        // The level < 32 guard avoids shifting a 32-bit value by 32 or more, which is undefined;
        // each side then clamps to 1, so width 8 at level 5 becomes 0 and then 1.
        const auto surface = DdsSurfaceBytes(format, std::max<std::uint32_t>(1, level < 32 ? width >> level : 0),
                                             std::max<std::uint32_t>(1, level < 32 ? height >> level : 0));
        // Fails when any level has no size, and tests the addition as surface > max - total so the
        // sum cannot wrap.
        if (!surface || *surface > kMaxBytes - total) {
            return std::nullopt;
        }
        total += *surface;
    }
    return total;
}

} // namespace kestrin::texture
