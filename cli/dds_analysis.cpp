#include "dds_analysis.h"

#include "engine/dword_scan.h"
#include "engine/face_container.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

namespace kestrin::cli {

namespace {

// A DDS file: the magic, the header, a DX10 extended header when the FourCC
// says "DX10", then the surfaces, largest mip level first. All little-endian.
constexpr std::size_t kHeaderOffset = 4;
constexpr Dword kHeaderSize = 124;
constexpr Dword kPixelFormatSize = 32;
constexpr std::size_t kDx10HeaderOffset = kHeaderOffset + kHeaderSize;
constexpr std::size_t kDx10HeaderSize = 20;
constexpr std::size_t kPlainSurfacesOffset = kDx10HeaderOffset;
constexpr std::size_t kDx10SurfacesOffset = kDx10HeaderOffset + kDx10HeaderSize;
static_assert(kDx10SurfacesOffset == kDdsHeadBytes);

struct DdsPixelFormat {
    Dword size;
    Dword flags;
    Dword fourCc;
    Dword rgbBitCount;
    Dword redMask;
    Dword greenMask;
    Dword blueMask;
    Dword alphaMask;
};
static_assert(sizeof(DdsPixelFormat) == kPixelFormatSize);

struct DdsHeader {
    Dword size;
    Dword flags;
    Dword height;
    Dword width;
    Dword pitchOrLinearSize;
    Dword depth;
    Dword mipMapCount;
    Dword reserved1[11];
    DdsPixelFormat pixelFormat;
    Dword caps;
    Dword caps2;
    Dword caps3;
    Dword caps4;
    Dword reserved2;
};
static_assert(sizeof(DdsHeader) == kHeaderSize);
static_assert(offsetof(DdsHeader, pixelFormat) == 72);

struct DdsHeaderDx10 {
    Dword dxgiFormat;
    Dword resourceDimension;
    Dword miscFlag;
    Dword arraySize;
    Dword miscFlags2;
};
static_assert(sizeof(DdsHeaderDx10) == kDx10HeaderSize);

/// A structure made only of Dwords, read from little-endian bytes whatever
/// the host's byte order.
template <class T>
T DecodeDwords(const std::uint8_t* bytes)
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0);
    Dword words[sizeof(T) / 4];
    for (std::size_t i = 0; i < std::size(words); ++i) {
        words[i] = detail::DwordAt(bytes + 4 * i);
    }
    T decoded;
    std::memcpy(&decoded, words, sizeof(T));
    return decoded;
}

constexpr Dword FourCc(char a, char b, char c, char d)
{
    return static_cast<Dword>(static_cast<unsigned char>(a)) | static_cast<Dword>(static_cast<unsigned char>(b)) << 8 |
           static_cast<Dword>(static_cast<unsigned char>(c)) << 16 | static_cast<Dword>(static_cast<unsigned char>(d)) << 24;
}

constexpr Dword kPixelFormatHasFourCc = 0x4;
constexpr Dword kFourCcDxt5 = FourCc('D', 'X', 'T', '5');
constexpr Dword kFourCcDx10 = FourCc('D', 'X', '1', '0');

// Marks that writers put on DXT5 data that is not plain colour: NVIDIA's
// tools flag normal maps in the pixel format; GIMP's DDS plug-in names its
// colour transform in the fourth reserved Dword; ATI's and NVIDIA's tools put
// a channel swizzle where uncompressed formats keep their bit count.
constexpr Dword kPixelFormatNormalMap = 0x80000000;
constexpr std::size_t kColourTransformSlot = 3;

struct VariantMark {
    Dword code;
    const char* what;
};
constexpr VariantMark kColourTransforms[] = {
    {FourCc('Y', 'C', 'G', '1'), "YCoCg colour"},
    {FourCc('Y', 'C', 'G', '2'), "scaled YCoCg colour"},
    {FourCc('A', 'E', 'X', 'P'), "alpha-exponent colour"},
};
constexpr Dword kSwizzles[] = {
    FourCc('A', '2', 'X', 'Y'), FourCc('A', '2', 'D', '5'), FourCc('x', 'G', 'B', 'R'), FourCc('x', 'R', 'B', 'G'),
    FourCc('R', 'B', 'x', 'G'), FourCc('R', 'G', 'x', 'B'), FourCc('R', 'x', 'B', 'G'), FourCc('x', 'G', 'x', 'R'),
};

/// How a format stores its pixels: in 4 x 4 blocks of `blockBytes`, or
/// `pixelBits` per pixel in rows of whole bytes; both 0 when unknown.
struct Format {
    std::string name;
    std::uint32_t blockBytes = 0;
    std::uint32_t pixelBits = 0;
    bool plainDxt5 = false;
};

struct FourCcFormat {
    Dword fourCc;
    std::uint32_t blockBytes;
};
constexpr FourCcFormat kFourCcFormats[] = {
    {FourCc('D', 'X', 'T', '1'), 8},  {FourCc('D', 'X', 'T', '2'), 16}, {FourCc('D', 'X', 'T', '3'), 16},
    {FourCc('D', 'X', 'T', '4'), 16}, {kFourCcDxt5, 16},                {FourCc('A', 'T', 'I', '1'), 8},
    {FourCc('B', 'C', '4', 'U'), 8},  {FourCc('B', 'C', '4', 'S'), 8},  {FourCc('A', 'T', 'I', '2'), 16},
    {FourCc('B', 'C', '5', 'U'), 16}, {FourCc('B', 'C', '5', 'S'), 16}, {FourCc('R', 'X', 'G', 'B'), 16},
};

struct DxgiFormat {
    std::uint32_t code;
    const char* name;
    std::uint32_t blockBytes;
    std::uint32_t pixelBits;
    const char* legacyName; // what older tools call the same data, if anything
};
// The formats texture tools commonly export; others are named by number.
constexpr DxgiFormat kDxgiFormats[] = {
    {2, "R32G32B32A32_FLOAT", 0, 128, nullptr},  {10, "R16G16B16A16_FLOAT", 0, 64, nullptr},
    {11, "R16G16B16A16_UNORM", 0, 64, nullptr},  {24, "R10G10B10A2_UNORM", 0, 32, nullptr},
    {28, "R8G8B8A8_UNORM", 0, 32, nullptr},      {29, "R8G8B8A8_UNORM_SRGB", 0, 32, nullptr},
    {61, "R8_UNORM", 0, 8, nullptr},             {70, "BC1_TYPELESS", 8, 0, "DXT1"},
    {71, "BC1_UNORM", 8, 0, "DXT1"},             {72, "BC1_UNORM_SRGB", 8, 0, "DXT1"},
    {73, "BC2_TYPELESS", 16, 0, "DXT3"},         {74, "BC2_UNORM", 16, 0, "DXT3"},
    {75, "BC2_UNORM_SRGB", 16, 0, "DXT3"},       {76, "BC3_TYPELESS", 16, 0, "DXT5"},
    {77, "BC3_UNORM", 16, 0, "DXT5"},            {78, "BC3_UNORM_SRGB", 16, 0, "DXT5"},
    {79, "BC4_TYPELESS", 8, 0, nullptr},         {80, "BC4_UNORM", 8, 0, nullptr},
    {81, "BC4_SNORM", 8, 0, nullptr},            {82, "BC5_TYPELESS", 16, 0, nullptr},
    {83, "BC5_UNORM", 16, 0, nullptr},           {84, "BC5_SNORM", 16, 0, nullptr},
    {85, "B5G6R5_UNORM", 0, 16, nullptr},        {86, "B5G5R5A1_UNORM", 0, 16, nullptr},
    {87, "B8G8R8A8_UNORM", 0, 32, nullptr},      {88, "B8G8R8X8_UNORM", 0, 32, nullptr},
    {91, "B8G8R8A8_UNORM_SRGB", 0, 32, nullptr}, {93, "B8G8R8X8_UNORM_SRGB", 0, 32, nullptr},
    {94, "BC6H_TYPELESS", 16, 0, nullptr},       {95, "BC6H_UF16", 16, 0, nullptr},
    {96, "BC6H_SF16", 16, 0, nullptr},           {97, "BC7_TYPELESS", 16, 0, nullptr},
    {98, "BC7_UNORM", 16, 0, nullptr},           {99, "BC7_UNORM_SRGB", 16, 0, nullptr},
};

constexpr std::uint32_t kFaceSide = 1024;

bool HasDx10Header(const DdsHeader& header)
{
    return (header.pixelFormat.flags & kPixelFormatHasFourCc) != 0 && header.pixelFormat.fourCc == kFourCcDx10;
}

std::string FourCcText(Dword fourCc)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(fourCc >> (8 * i));
        if (byte < 0x20 || byte > 0x7E) {
            char number[16];
            std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(fourCc));
            return number;
        }
        text += static_cast<char>(byte);
    }
    return text;
}

Format PlainHeaderFormat(const DdsPixelFormat& pixelFormat)
{
    if ((pixelFormat.flags & kPixelFormatHasFourCc) == 0) {
        const Dword bits = pixelFormat.rgbBitCount;
        if (bits == 0 || bits % 8 != 0 || bits > 128) {
            return {"unknown pixel format"};
        }
        return {"uncompressed, " + std::to_string(bits) + " bits per pixel", 0, bits};
    }
    for (const FourCcFormat& known : kFourCcFormats) {
        if (known.fourCc == pixelFormat.fourCc) {
            return {FourCcText(known.fourCc), known.blockBytes, 0, known.fourCc == kFourCcDxt5};
        }
    }
    return {"unknown FourCC " + FourCcText(pixelFormat.fourCc)};
}

Format Dx10HeaderFormat(const DdsHeaderDx10& extended)
{
    for (const DxgiFormat& known : kDxgiFormats) {
        if (known.code == extended.dxgiFormat) {
            std::string name = known.name;
            if (known.legacyName != nullptr) {
                name += std::string(" (") + known.legacyName + ")";
            }
            const bool bc3 = known.legacyName != nullptr && std::strcmp(known.legacyName, "DXT5") == 0;
            return {name, known.blockBytes, known.pixelBits, bc3};
        }
    }
    return {"DXGI format " + std::to_string(extended.dxgiFormat)};
}

std::uint32_t LongestMipChain(std::uint32_t width, std::uint32_t height)
{
    std::uint32_t levels = 1;
    for (std::uint32_t side = std::max(width, height); side > 1; side >>= 1) {
        ++levels;
    }
    return levels;
}

constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint64_t>::max();

std::optional<std::uint64_t> CheckedProduct(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > kMaxLength / a) {
        return std::nullopt;
    }
    return a * b;
}

std::optional<std::uint64_t> SurfaceLength(const Format& format, std::uint32_t width, std::uint32_t height)
{
    if (format.blockBytes != 0) {
        const std::uint64_t blocksWide = std::max<std::uint64_t>(1, (std::uint64_t{width} + 3) / 4);
        const std::uint64_t blocksHigh = std::max<std::uint64_t>(1, (std::uint64_t{height} + 3) / 4);
        const auto blocks = CheckedProduct(blocksWide, blocksHigh);
        return blocks ? CheckedProduct(*blocks, format.blockBytes) : std::nullopt;
    }
    const std::uint64_t rowBytes = (std::uint64_t{width} * format.pixelBits + 7) / 8;
    return CheckedProduct(rowBytes, height);
}

/// Header and every mip level's surface; nothing when it would not fit in 64 bits.
std::optional<std::uint64_t> ChainLength(const Format& format, std::uint64_t headerLength, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t mipCount)
{
    std::uint64_t total = headerLength;
    for (std::uint32_t level = 0; level < mipCount; ++level) {
        const auto surface =
            SurfaceLength(format, std::max<std::uint32_t>(1, width >> level), std::max<std::uint32_t>(1, height >> level));
        if (!surface || *surface > kMaxLength - total) {
            return std::nullopt;
        }
        total += *surface;
    }
    return total;
}

static_assert(kHdTextureLength == kPlainSurfacesOffset + (kFaceSide / 4) * (kFaceSide / 4) * 16,
              "the face's texture is a 1024 x 1024 DXT5 surface behind a plain header");

std::optional<Finding> Dxt5Variant(const DdsHeader& header)
{
    auto variant = [](const std::string& what) {
        return Finding{"dxt5_variant", "labelled DXT5 but holds " + what + ", not plain DXT5"};
    };
    if ((header.pixelFormat.flags & kPixelFormatNormalMap) != 0) {
        return variant("a normal map (DXT5nm)");
    }
    for (const VariantMark& mark : kColourTransforms) {
        if (header.reserved1[kColourTransformSlot] == mark.code) {
            return variant(mark.what);
        }
    }
    const Dword swizzle = header.pixelFormat.rgbBitCount;
    if (std::find(std::begin(kSwizzles), std::end(kSwizzles), swizzle) != std::end(kSwizzles)) {
        return variant("channels swizzled as " + FourCcText(swizzle) + " (a normal-map layout)");
    }
    return std::nullopt;
}

/// The differences that the header alone shows.
std::vector<Finding> HeaderDifferences(const DdsHeader& header, const Format& format, std::uint32_t mipCount)
{
    const bool dx10 = HasDx10Header(header);
    std::vector<Finding> differences;
    if (mipCount > 1) {
        differences.push_back(
            {"mip_maps", "mip maps are left on (" + std::to_string(mipCount) + " levels); export without mip maps"});
    }
    if (!format.plainDxt5) {
        differences.push_back({"format", format.name + " instead of DXT5"});
    }
    if (header.width != kFaceSide || header.height != kFaceSide) {
        differences.push_back({"dimensions", std::to_string(header.width) + " x " + std::to_string(header.height) +
                                                 " instead of 1024 x 1024"});
    }
    if (dx10) {
        differences.push_back({"dx10_header", "has a DX10 extended header, which older games can't read (sRGB "
                                              "exports from newer tools write one); export as legacy DXT5"});
    }
    if (format.plainDxt5 && !dx10) {
        if (auto variant = Dxt5Variant(header)) {
            differences.push_back(*variant);
        }
    }
    return differences;
}

/// Why the magic and headers cannot be trusted, checked in the order that
/// reads nothing unchecked: length, magic, sizes.
std::optional<Finding> HeaderFault(const std::uint8_t* head, std::int64_t readable, std::int64_t length)
{
    if (readable < 4) {
        return Finding{"too_short", std::to_string(length) + " bytes are too few for a DDS texture"};
    }
    if (detail::DwordAt(head) != kTextureMagic) {
        return Finding{"not_dds", "not a DDS texture: it does not start with \"DDS \""};
    }
    if (readable < static_cast<std::int64_t>(kPlainSurfacesOffset)) {
        return Finding{"truncated_header", "the DDS header is cut off: " + std::to_string(length) + " bytes of " +
                                               std::to_string(kPlainSurfacesOffset)};
    }
    const auto header = DecodeDwords<DdsHeader>(head + kHeaderOffset);
    if (header.size != kHeaderSize) {
        return Finding{"header_size", "the header size is " + std::to_string(header.size) + ", not 124"};
    }
    if (header.pixelFormat.size != kPixelFormatSize) {
        return Finding{"pixel_format_size",
                       "the pixel-format size is " + std::to_string(header.pixelFormat.size) + ", not 32"};
    }
    if (HasDx10Header(header) && readable < static_cast<std::int64_t>(kDx10SurfacesOffset)) {
        return Finding{"truncated_header", "the DX10 extended header is cut off: " + std::to_string(length) +
                                               " bytes of " + std::to_string(kDx10SurfacesOffset)};
    }
    return std::nullopt;
}

/// Why the surfaces the header describes cannot be there; sets the expected
/// length, and notes bytes left over behind the surfaces.
std::optional<Finding> MeasureSurfaces(const DdsHeader& header, const Format& format, DdsInspection& inspection)
{
    if (header.width == 0 || header.height == 0) {
        return Finding{"zero_size", "the header gives a width or height of 0"};
    }
    const std::uint32_t longestChain = LongestMipChain(header.width, header.height);
    if (inspection.mipCount > longestChain) {
        return Finding{"mip_count", std::to_string(inspection.mipCount) + " mip levels are more than a " +
                                        std::to_string(header.width) + " x " + std::to_string(header.height) +
                                        " texture can have (" + std::to_string(longestChain) + ")"};
    }
    if (format.blockBytes == 0 && format.pixelBits == 0) {
        return std::nullopt; // an unknown layout: its surfaces cannot be measured
    }
    const std::uint64_t headerLength = HasDx10Header(header) ? kDx10SurfacesOffset : kPlainSurfacesOffset;
    inspection.expectedLength = ChainLength(format, headerLength, header.width, header.height, inspection.mipCount);
    const auto actual = static_cast<std::uint64_t>(inspection.length);
    if (!inspection.expectedLength || actual < *inspection.expectedLength) {
        const std::string described =
            inspection.expectedLength ? std::to_string(*inspection.expectedLength) : "more than any file can hold";
        return Finding{"truncated_surfaces", "the file is " + std::to_string(inspection.length) +
                                                 " bytes, too short for the surfaces its header describes (" +
                                                 described + ")"};
    }
    if (actual > *inspection.expectedLength) {
        inspection.differences.push_back({"leftover_bytes", std::to_string(actual - *inspection.expectedLength) +
                                                                " bytes left over behind the surfaces"});
    }
    return std::nullopt;
}

} // namespace

DdsInspection InspectDds(const std::uint8_t* head, std::size_t available, std::int64_t length)
{
    DdsInspection inspection;
    inspection.length = length;
    const std::int64_t readable = std::min<std::int64_t>(static_cast<std::int64_t>(available), length);
    inspection.malformation = HeaderFault(head, readable, length);
    if (inspection.malformation) {
        return inspection;
    }

    const auto header = DecodeDwords<DdsHeader>(head + kHeaderOffset);
    const bool dx10 = HasDx10Header(header);
    const Format format = dx10 ? Dx10HeaderFormat(DecodeDwords<DdsHeaderDx10>(head + kDx10HeaderOffset))
                               : PlainHeaderFormat(header.pixelFormat);
    inspection.headerDecoded = true;
    inspection.width = header.width;
    inspection.height = header.height;
    inspection.mipCount = std::max<std::uint32_t>(header.mipMapCount, 1);
    inspection.format = format.name;
    if ((header.pixelFormat.flags & kPixelFormatHasFourCc) != 0) {
        inspection.fourCc = FourCcText(header.pixelFormat.fourCc);
    }
    if (dx10) {
        inspection.dxgiFormat = detail::DwordAt(head + kDx10HeaderOffset);
    }
    inspection.differences = HeaderDifferences(header, format, inspection.mipCount);
    inspection.malformation = MeasureSurfaces(header, format, inspection);
    return inspection;
}

DdsInspection InspectDdsIn(File& file, std::int64_t offset)
{
    const std::int64_t length = std::max<std::int64_t>(file.Size() - offset, 0);
    std::uint8_t head[kDdsHeadBytes] = {};
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(length, kDdsHeadBytes));
    if (count > 0) {
        file.ReadAt(offset, head, count);
    }
    return InspectDds(head, count, length);
}

} // namespace kestrin::cli
