#pragma once
// The DDS file format, described once: the magic, the 124-byte header, the
// DX10 extended header when the FourCC says "DX10", then the surfaces,
// largest mip level first. All numbers are little-endian Dwords.
//
// Reading is lenient (only the magic and enough bytes are required; callers
// judge the fields), writing is exact (every field as given).

#include "common/dds_magic.h"

#include "codec/block_codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::texture {

namespace dds {

using Dword = std::uint32_t;

constexpr Dword FourCc(char a, char b, char c, char d)
{
    return static_cast<Dword>(static_cast<unsigned char>(a)) | static_cast<Dword>(static_cast<unsigned char>(b)) << 8 |
           static_cast<Dword>(static_cast<unsigned char>(c)) << 16 |
           static_cast<Dword>(static_cast<unsigned char>(d)) << 24;
}

static_assert(kDdsMagic == FourCc('D', 'D', 'S', ' '));
inline constexpr std::size_t kHeaderOffset = kDdsMagicBytes;
inline constexpr Dword kHeaderSize = 124;
inline constexpr Dword kPixelFormatSize = 32;
inline constexpr std::size_t kDx10HeaderOffset = kHeaderOffset + kHeaderSize;
inline constexpr std::size_t kDx10HeaderSize = 20;
/// Where the surfaces start behind a plain header and behind a DX10 one.
inline constexpr std::size_t kPlainSurfacesOffset = kDx10HeaderOffset;
inline constexpr std::size_t kDx10SurfacesOffset = kDx10HeaderOffset + kDx10HeaderSize;
/// Every byte a header can take: magic, header and DX10 extended header.
inline constexpr std::size_t kHeadBytes = kDx10SurfacesOffset;

// Header flags: which fields are meaningful.
inline constexpr Dword kFlagCaps = 0x1;
inline constexpr Dword kFlagHeight = 0x2;
inline constexpr Dword kFlagWidth = 0x4;
inline constexpr Dword kFlagPitch = 0x8;
inline constexpr Dword kFlagPixelFormat = 0x1000;
inline constexpr Dword kFlagMipMapCount = 0x20000;
inline constexpr Dword kFlagLinearSize = 0x80000;

// Pixel-format flags.
inline constexpr Dword kPixelAlpha = 0x1; // the alpha mask is meaningful
inline constexpr Dword kPixelFourCc = 0x4;
inline constexpr Dword kPixelRgb = 0x40;
/// NVIDIA's tools mark normal maps stored as DXT5 with this flag.
inline constexpr Dword kPixelNormalMap = 0x80000000;

// Caps.
inline constexpr Dword kCapsComplex = 0x8;
inline constexpr Dword kCapsTexture = 0x1000;
inline constexpr Dword kCapsMipMap = 0x400000;

inline constexpr Dword kFourCcDxt1 = FourCc('D', 'X', 'T', '1');
inline constexpr Dword kFourCcDxt3 = FourCc('D', 'X', 'T', '3');
inline constexpr Dword kFourCcDxt5 = FourCc('D', 'X', 'T', '5');
inline constexpr Dword kFourCcDx10 = FourCc('D', 'X', '1', '0');

struct PixelFormat {
    Dword size;
    Dword flags;
    Dword fourCc;
    Dword rgbBitCount;
    Dword redMask;
    Dword greenMask;
    Dword blueMask;
    Dword alphaMask;
};
static_assert(sizeof(PixelFormat) == kPixelFormatSize);

struct Header {
    Dword size;
    Dword flags;
    Dword height;
    Dword width;
    Dword pitchOrLinearSize;
    Dword depth;
    Dword mipMapCount;
    Dword reserved1[11];
    PixelFormat pixelFormat;
    Dword caps;
    Dword caps2;
    Dword caps3;
    Dword caps4;
    Dword reserved2;
};
static_assert(sizeof(Header) == kHeaderSize);
static_assert(offsetof(Header, pixelFormat) == 72);
static_assert(offsetof(Header, caps) == 104);

/// GIMP's DDS plug-in names a colour transform of DXT5 data in this reserved Dword.
inline constexpr std::size_t kColourTransformSlot = 3;

struct HeaderDx10 {
    Dword dxgiFormat;
    Dword resourceDimension;
    Dword miscFlag;
    Dword arraySize;
    Dword miscFlags2;
};
static_assert(sizeof(HeaderDx10) == kDx10HeaderSize);

} // namespace dds

/// The headers at the start of a DDS file.
struct DdsHead {
    dds::Header header{};
    std::optional<dds::HeaderDx10> dx10;

    /// Where the surfaces start.
    std::size_t SurfacesOffset() const { return dx10 ? dds::kDx10SurfacesOffset : dds::kPlainSurfacesOffset; }
};

/// The file starts with the DDS magic: the one test of whether bytes are a DDS file.
bool IsDds(const std::uint8_t* bytes, std::size_t size);

/// The FourCC says a DX10 extended header follows.
bool HasDx10Header(const dds::Header& header);

/// Decodes the 124-byte header that starts at `bytes` (just behind the magic).
dds::Header DecodeDdsHeader(const std::uint8_t* bytes);
/// Decodes the 20-byte DX10 extended header that starts at `bytes`.
dds::HeaderDx10 DecodeDdsHeaderDx10(const std::uint8_t* bytes);

/// Reads the headers of a DDS file leniently: the magic and the bytes the
/// headers take must be there; the fields are taken as they are. Throws
/// TextureError saying what is missing.
DdsHead ReadDdsHead(const std::uint8_t* bytes, std::size_t size);

/// The magic, the header and (when present) the DX10 header, every field exactly as given.
std::vector<std::uint8_t> WriteDdsHead(const DdsHead& head);

/// Channel masks of an uncompressed format whose pixels are whole Dwords or three bytes.
struct ChannelMasks {
    dds::Dword red;
    dds::Dword green;
    dds::Dword blue;
    dds::Dword alpha; // 0: no alpha, the pixels are opaque
};

/// How a texture stores its pixels.
struct DdsFormat {
    /// As people know it: "DXT5", "BC3_UNORM_SRGB (DXT5)", "uncompressed, 32 bits per pixel".
    std::string name;
    /// In 4 x 4 blocks of this many bytes, or `pixelBits` per pixel in rows of
    /// whole bytes; both 0 when the layout is unknown.
    std::uint32_t blockBytes = 0;
    std::uint32_t pixelBits = 0;
    /// DXT1, DXT3 or DXT5 blocks that DecodeSurface reads.
    std::optional<BlockFormat> blocks;
    /// 24- or 32-bit RGB(A) pixels with these masks.
    std::optional<ChannelMasks> masks;
    /// DXT5 blocks, under its legacy FourCC or a BC3 DXGI format.
    bool dxt5 = false;
};

DdsFormat DescribeDdsFormat(const DdsHead& head);

/// What DXT5 data holds other than plain colour, from the marks that tools
/// leave (a normal map, YCoCg colour, a swizzle), in words: "a normal map (DXT5nm)".
std::optional<std::string> Dxt5VariantOf(const dds::Header& header);

/// The FourCC as text when it is printable, else as a hexadecimal number.
std::string FourCcText(dds::Dword fourCc);

/// Levels of a full mip chain for a texture of this size.
std::uint32_t LongestMipChain(std::uint32_t width, std::uint32_t height);

/// Bytes of one surface, in blocks as SurfaceBytes counts them or in rows of
/// whole bytes; nothing when the layout is unknown or the size does not fit
/// in 64 bits.
std::optional<std::uint64_t> DdsSurfaceBytes(const DdsFormat& format, std::uint32_t width, std::uint32_t height);

/// `headerBytes` plus every mip level's surface, halving the sides down to 1;
/// nothing when unknown or beyond 64 bits.
std::optional<std::uint64_t> DdsChainBytes(const DdsFormat& format, std::uint64_t headerBytes, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t mipCount);

} // namespace kestrin::texture
