// Reading pictures of every kind accepted, and refusing the rest with a
// reason: PNG, JPEG and stb_image's kinds from fixtures of one known pattern, DDS textures
// built block by block, and every class of bad input.
#include "texture/dds_format.h"
#include "texture/any_picture.h"

#include "allocation_watch.h"
#include "picture_errors.h"
#include "picture_fixtures.h"
#include "png_chunks.h"
#include "test_files.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::texture {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PictureError;
using testing::PictureHeaderError;
namespace fixtures = kestrin::testing::fixtures;
using Rgba = std::array<int, 4>;

// The pattern scripts/make-picture-fixtures draws, 8 x 6 pixels.
constexpr std::uint32_t kPatternWidth = 8;
constexpr std::uint32_t kPatternHeight = 6;

// Returns ints rather than bytes so expected and decoded values subtract without wrapping. Over
// the 8 x 6 grid every channel stays in 0..255; at (7, 5), for example, it gives {219, 220, 455 %
// 256 = 199, 255 - 210 - 25 = 20}.
Rgba PatternPixel(int x, int y)
{
    return {16 + 29 * x, 20 + 40 * y, (13 * x * y) % 256, 255 - 30 * x - 5 * y};
}

// Draws the same pattern into an Image for the writing tests. The byte casts keep each value
// unchanged because PatternPixel stays in 0..255 for x < 8 and y < 6.
Image PatternImage()
{
    return testing::DrawnImage(kPatternWidth, kPatternHeight, [](std::uint32_t x, std::uint32_t y) {
        const Rgba p = PatternPixel(static_cast<int>(x), static_cast<int>(y));
        return testing::Rgba{static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
                             static_cast<std::uint8_t>(p[2]), static_cast<std::uint8_t>(p[3])};
    });
}

// Copies the four channels at (x, y) into ints so they compare directly with a PatternPixel result
// and differences can go negative.
Rgba PixelOf(const Image& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = image.Pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Passes the default PictureLimits unless a test gives lower ones, as LimitsCanBeLowered does.
Picture Read(const Bytes& bytes, const PictureLimits& limits = {})
{
    return ReadPicture(bytes.data(), bytes.size(), limits);
}

// ---------------------------------------------------------------------------
// PNG, JPEG and stb_image's kinds.

enum class Expect { Pattern, Opaque, GreenAsGrey };

// One parameter of the PictureFixtures suite. It holds its bytes by reference, so every instance
// must name an object that outlives the tests, such as the fixtures namespace's vectors.
struct FixtureCase {
    const char* name;
    const Bytes& bytes;
    const char* format;
    Expect expect;
    int tolerance; // largest difference from the pattern in any channel
};

// An empty fixture class that gtest needs for TEST_P; every case runs DecodeToThePattern.
class PictureFixtures : public ::testing::TestWithParam<FixtureCase> {};

// Decodes one fixture and checks four things: the format name, the size, that ReadPictureHeader
// reports the same format and size without decoding, and each pixel against the pattern within the
// fixture's tolerance.
TEST_P(PictureFixtures, DecodeToThePattern)
{
    const FixtureCase& fixture = GetParam();
    const Picture picture = Read(fixture.bytes);
    EXPECT_EQ(picture.format, fixture.format);
    ASSERT_EQ(picture.image.width, kPatternWidth);
    ASSERT_EQ(picture.image.height, kPatternHeight);
    // The header reader is given the same bytes and must agree with the full decode on the format
    // and size.
    const PictureHeader header = ReadPictureHeader(fixture.bytes.data(), fixture.bytes.size());
    EXPECT_EQ(header.format, picture.format);
    EXPECT_EQ(header.width, kPatternWidth);
    EXPECT_EQ(header.height, kPatternHeight);
    // Asserted before any pixel is read: 8 x 6 x 4 = 192 bytes, so PixelOf stays inside the
    // buffer.
    ASSERT_EQ(picture.image.rgba.size(), kPatternWidth * kPatternHeight * 4);
    // Holds the largest difference in the three colour channels over the whole image. Alpha is
    // checked exactly and separately.
    int worst = 0;
    for (std::uint32_t y = 0; y < kPatternHeight; ++y) {
        for (std::uint32_t x = 0; x < kPatternWidth; ++x) {
            Rgba expected = PatternPixel(static_cast<int>(x), static_cast<int>(y));
            // A grey fixture keeps the pattern's green as its grey level, and it is opaque. At (3,
            // 2), for example, green is 20 + 80 = 100, so the pixel should read {100, 100, 100,
            // 255}.
            if (fixture.expect == Expect::GreenAsGrey) {
                expected = {expected[1], expected[1], expected[1], 255};
            } else if (fixture.expect == Expect::Opaque) {
                expected[3] = 255;
            }
            const Rgba actual = PixelOf(picture.image, x, y);
            // Alpha takes no tolerance, not even for the lossy JPEG cases.
            EXPECT_EQ(actual[3], expected[3]) << "alpha at " << x << ", " << y;
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(actual[c] - expected[c]));
            }
        }
    }
    // One check per fixture rather than one per pixel, so a lossy kind reports only its worst
    // channel.
    EXPECT_LE(worst, fixture.tolerance);
}

// The last argument names each instance after FixtureCase::name. gtest requires these names to be
// unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PictureFixtures,
    ::testing::Values(
        // 16-bit samples come down to 8 bits rounded, not cut (see the script).
        FixtureCase{"png16", fixtures::png16, "PNG", Expect::Pattern, 0},
        FixtureCase{"pngGrey", fixtures::pngGrey, "PNG", Expect::GreenAsGrey, 0},
        FixtureCase{"pngPalette", fixtures::pngPalette, "PNG", Expect::Opaque, 0},
        FixtureCase{"pngInterlaced", fixtures::pngInterlaced, "PNG", Expect::Pattern, 0},
        FixtureCase{"jpegBaseline", fixtures::jpegBaseline, "JPEG", Expect::Opaque, 4},
        FixtureCase{"jpegProgressive", fixtures::jpegProgressive, "JPEG", Expect::Opaque, 4},
        FixtureCase{"gifFirstFrame", fixtures::gifTwoFrames, "GIF", Expect::Opaque, 0},
        // Undoing the white matte of a PSD composite loses a little where alpha is low.
        FixtureCase{"psd", fixtures::psd, "PSD", Expect::Pattern, 7},
        FixtureCase{"bmp24", fixtures::bmp24, "BMP", Expect::Opaque, 0},
        FixtureCase{"tga24", fixtures::tga24, "TGA", Expect::Opaque, 0}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return info.param.name; });

// Encodes the pattern in each writable kind and reads it back. The rgba buffers must be equal byte
// for byte, so each writer here must keep the pattern's alpha, which falls as low as 20.
TEST(PictureWriting, EachKindReadsBackPixelForPixel)
{
    const Image pattern = PatternImage();
    // A local table pairing each kind to write with the format name the reader should report for
    // it.
    const struct {
        PictureKind kind;
        const char* format;
    } kinds[] = {{PictureKind::Png, "PNG"}, {PictureKind::Tga, "TGA"}, {PictureKind::Bmp, "BMP"}};
    for (const auto& kind : kinds) {
        const Picture back = Read(EncodePicture(pattern, kind.kind));
        EXPECT_EQ(back.format, kind.format);
        EXPECT_EQ(back.image.width, pattern.width) << kind.format;
        EXPECT_EQ(back.image.height, pattern.height) << kind.format;
        // Compares the whole buffer, alpha included, with no tolerance.
        EXPECT_EQ(back.image.rgba, pattern.rgba) << kind.format;
    }
}

// EncodePicture must throw when rgba does not hold width x height x 4 bytes, rather than read past
// the buffer or write a short picture.
TEST(PictureWriting, RefusesAnImageWhosePixelsDoNotMatchItsSize)
{
    Image image = PatternImage();
    // Leaves 191 bytes for an 8 x 6 image that needs 192.
    image.rgba.pop_back();
    EXPECT_THROW(EncodePicture(image, PictureKind::Png), TextureError);
    // A default-constructed Image must also be refused, here when written as a BMP.
    EXPECT_THROW(EncodePicture(Image{}, PictureKind::Bmp), TextureError);
}

// ---------------------------------------------------------------------------
// DDS textures.

/// A DDS file with a plain header (or a DX10 one when `dxgiFormat` is set) and the surface bytes given.
struct DdsInput {
    // The field order matters: tests throughout build DdsInput with positional braces, such as
    // {8192, 8192, 0, 0, 71}, in the order width, height, mipCount, fourCc, dxgiFormat,
    // pixelFlags, bitCount, masks.
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    std::uint32_t mipCount = 0;
    dds::Dword fourCc = 0;
    // Zero means a plain header. Any other value makes MakeDds write a DX10 header carrying this
    // format and ignore fourCc.
    std::uint32_t dxgiFormat = 0;
    // The default marks the format as given by a FourCC. The uncompressed cases replace it with
    // the RGB and alpha flags and set bitCount and masks.
    dds::Dword pixelFlags = dds::kPixelFourCc;
    dds::Dword bitCount = 0;
    ChannelMasks masks{};
};

// Fills a DdsHead from the input, lets WriteDdsHead lay out the magic, the header and any DX10
// header, and appends the surface bytes unchanged behind them. No size check is made, so cut-off
// and oversize surfaces can be built on purpose.
Bytes MakeDds(const DdsInput& input, const Bytes& surfaces)
{
    DdsHead head;
    head.header.size = dds::kHeaderSize;
    head.header.flags = dds::kFlagCaps | dds::kFlagHeight | dds::kFlagWidth | dds::kFlagPixelFormat;
    head.header.width = input.width;
    head.header.height = input.height;
    head.header.mipMapCount = input.mipCount;
    head.header.pixelFormat.size = dds::kPixelFormatSize;
    head.header.pixelFormat.flags = input.pixelFlags;
    // With a DXGI format, the FourCC becomes the DX10 marker that tells a reader an extended
    // header follows.
    head.header.pixelFormat.fourCc = input.dxgiFormat != 0 ? dds::kFourCcDx10 : input.fourCc;
    head.header.pixelFormat.rgbBitCount = input.bitCount;
    head.header.pixelFormat.redMask = input.masks.red;
    head.header.pixelFormat.greenMask = input.masks.green;
    head.header.pixelFormat.blueMask = input.masks.blue;
    head.header.pixelFormat.alphaMask = input.masks.alpha;
    head.header.caps = dds::kCapsTexture;
    if (input.dxgiFormat != 0) {
        // Only the first field comes from the input; the other four are the same for every texture
        // these tests build.
        head.dx10 = dds::HeaderDx10{input.dxgiFormat, 3, 0, 1, 0};
    }
    // The test below shows this is exactly kPlainSurfacesOffset or kDx10SurfacesOffset bytes long,
    // so the surfaces begin where a reader expects them.
    Bytes bytes = WriteDdsHead(head);
    bytes.insert(bytes.end(), surfaces.begin(), surfaces.end());
    return bytes;
}

// Solid blocks whose colours are exact in 5:6:5: colour 0 alone, above colour 1.
constexpr std::uint16_t kBlockColours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
// The fourth value is a placeholder: ExpectSolidBlocks overwrites it with the alpha of the block
// format. Each colour in kBlockColours sets its 5- or 6-bit fields to all ones or all zeros, so
// each expands to exactly 255 or 0.
const Rgba kBlockRgb[] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}};
// Indexed by static_cast<int>(BlockFormat), so it depends on Dxt1, Dxt3 and Dxt5 having the values
// 0, 1 and 2. Nibble 8 expands as 8 x 17 = 136.
constexpr int kBlockAlpha[] = {255, 136, 200}; // as DXT1, DXT3 (nibble 8) and DXT5 (endpoint 200) store it

// Builds one 4 x 4 block in which every pixel takes the same colour and alpha. DXT3 puts 8 bytes
// of explicit alphas first, all nibbles 8. DXT5 puts an alpha block first whose endpoint 0 is 200
// and whose indices are all 0. All three formats end with the same 8-byte colour block.
Bytes SolidBlock(BlockFormat format, int colour)
{
    Bytes block;
    if (format == BlockFormat::Dxt3) {
        block.assign(8, 0x88);
    } else if (format == BlockFormat::Dxt5) {
        block = {200, 0, 0, 0, 0, 0, 0, 0};
    }
    const std::uint16_t c = kBlockColours[colour];
    // Colour 0 goes in little-endian order, and colour 1 and all 32 index bits are zero, so each
    // pixel selects colour 0. For 0xF800 the bytes are {0x00, 0xF8, 0, 0, 0, 0, 0, 0}.
    const Bytes colourBlock = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), 0, 0, 0, 0, 0, 0};
    block.insert(block.end(), colourBlock.begin(), colourBlock.end());
    return block;
}

/// Blocks of a surface of width x height, each solid in the colour of its place.
Bytes SolidBlocks(BlockFormat format, std::uint32_t width, std::uint32_t height)
{
    // Builds the whole surface in row-major block order, with partial blocks at the right and
    // bottom edges counted whole.
    Bytes surface;
    // Rounds up to whole blocks: 7 x 5 needs 2 x 2 blocks, and 9 x 3 needs 3 x 1.
    for (std::uint32_t by = 0; by < (height + 3) / 4; ++by) {
        for (std::uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
            // The colour index (bx + 2 * by) % 4 gives neighbouring blocks different colours
            // across and down, so a block read from the wrong place shows up.
            const Bytes block = SolidBlock(format, static_cast<int>((bx + 2 * by) % 4));
            surface.insert(surface.end(), block.begin(), block.end());
        }
    }
    return surface;
}

// Checks every pixel against the colour SolidBlocks gave its block, with the format's alpha. It
// asserts the exact width and height, so edge blocks must be cropped to the texture's size, not
// padded.
void ExpectSolidBlocks(const Picture& picture, BlockFormat format, std::uint32_t width, std::uint32_t height)
{
    ASSERT_EQ(picture.image.width, width);
    ASSERT_EQ(picture.image.height, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The same formula as SolidBlocks, applied to the block that holds the pixel. Pixel
            // (5, 6) lies in block (1, 1), so it gets colour (1 + 2) % 4 = 3, which is white.
            Rgba expected = kBlockRgb[(x / 4 + 2 * (y / 4)) % 4];
            expected[3] = kBlockAlpha[static_cast<int>(format)];
            ASSERT_EQ(PixelOf(picture.image, x, y), expected) << x << ", " << y;
        }
    }
}

// Writes a head with unusual values and reads it back. The header and the DX10 header must come
// back byte for byte, and the size, offset and descriptions must follow from them.
TEST(DdsFormat, TheReaderTakesWhatTheWriterWroteAsItIs)
{
    // Header and pixel-format sizes of 24, as some game files carry, are read, not judged.
    DdsHead head;
    head.header.size = 24;
    // Arbitrary flags, checked only to come back as they were written.
    head.header.flags = 0xA1007;
    head.header.width = 640;
    head.header.height = 480;
    head.header.mipMapCount = 1;
    // Sets the reserved slot that Dxt5VariantOf reads. It is expected below to report the "YCoCg
    // colour" variant.
    head.header.reserved1[dds::kColourTransformSlot] = dds::FourCc('Y', 'C', 'G', '1');
    head.header.pixelFormat.size = 24;
    head.header.pixelFormat.flags = dds::kPixelFourCc;
    head.header.pixelFormat.fourCc = dds::kFourCcDx10;
    head.header.caps2 = 0x200;
    // Format 78 is read back below as BC3_UNORM_SRGB, which DescribeDdsFormat also marks as DXT5.
    head.dx10 = dds::HeaderDx10{78, 3, 4, 6, 1};
    const Bytes bytes = WriteDdsHead(head);
    // Magic, header and DX10 header together come to exactly the offset where DX10 surfaces begin.
    ASSERT_EQ(bytes.size(), dds::kDx10SurfacesOffset);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DDS ");
    // Header fields are stored little-endian, so the first byte of the width holds 640 % 256 =
    // 128.
    EXPECT_EQ(bytes[dds::kHeaderOffset + offsetof(dds::Header, width)], 640 % 256);

    const DdsHead read = ReadDdsHead(bytes.data(), bytes.size());
    // memcmp compares every byte, including the reserved words and the sizes of 24 that a
    // validating reader would have changed or refused.
    EXPECT_EQ(std::memcmp(&read.header, &head.header, sizeof head.header), 0);
    ASSERT_TRUE(read.dx10.has_value());
    EXPECT_EQ(std::memcmp(&*read.dx10, &*head.dx10, sizeof *head.dx10), 0);
    EXPECT_EQ(read.SurfacesOffset(), dds::kDx10SurfacesOffset);
    EXPECT_EQ(DescribeDdsFormat(read).name, "BC3_UNORM_SRGB (DXT5)");
    EXPECT_TRUE(DescribeDdsFormat(read).dxt5);

    // One byte short of the DX10 header must throw rather than read a partial header.
    EXPECT_THROW(ReadDdsHead(bytes.data(), bytes.size() - 1), TextureError);
    // The same head without the DX10 header must write the shorter plain layout and read back with
    // no dx10 value.
    head.dx10.reset();
    head.header.pixelFormat.fourCc = dds::kFourCcDxt5;
    const Bytes plain = WriteDdsHead(head);
    ASSERT_EQ(plain.size(), dds::kPlainSurfacesOffset);
    EXPECT_FALSE(ReadDdsHead(plain.data(), plain.size()).dx10.has_value());
    // The YCoCg tag is read from the header's reserved slot, independently of the DX10 header.
    EXPECT_EQ(Dxt5VariantOf(head.header), std::optional<std::string>("YCoCg colour"));
}

// Each case decodes a texture whose top level is solid blocks. Only that level may appear in the
// picture, whatever its size, its mip count or its header style.
TEST(DdsPicture, BlockFormatsAtAnySizeTakeTheTopLevel)
{
    struct Case {
        const char* what;
        dds::Dword fourCc;
        std::uint32_t dxgiFormat;
        BlockFormat format;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t mipCount;
        const char* name;
    };
    const Case cases[] = {
        {"DXT1", dds::kFourCcDxt1, 0, BlockFormat::Dxt1, 8, 8, 0, "DDS DXT1"},
        {"DXT3, odd size", dds::kFourCcDxt3, 0, BlockFormat::Dxt3, 7, 5, 0, "DDS DXT3"},
        {"DXT5, 1 x 1", dds::kFourCcDxt5, 0, BlockFormat::Dxt5, 1, 1, 0, "DDS DXT5"},
        {"DXT5 with mip maps", dds::kFourCcDxt5, 0, BlockFormat::Dxt5, 12, 8, 4, "DDS DXT5"},
        {"DX10 BC1 sRGB", 0, 72, BlockFormat::Dxt1, 8, 4, 0, "DDS BC1_UNORM_SRGB (DXT1)"},
        {"DX10 BC2", 0, 74, BlockFormat::Dxt3, 4, 8, 0, "DDS BC2_UNORM (DXT3)"},
        {"DX10 BC3, odd size, mip maps", 0, 77, BlockFormat::Dxt5, 9, 3, 4, "DDS BC3_UNORM (DXT5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DdsInput input;
        input.width = c.width;
        input.height = c.height;
        input.mipCount = c.mipCount;
        input.fourCc = c.fourCc;
        input.dxgiFormat = c.dxgiFormat;
        Bytes surfaces = SolidBlocks(c.format, c.width, c.height);
        // Lower levels behind the top one, which must not be read as part of it.
        for (std::uint32_t level = 1; level < c.mipCount; ++level) {
            // Each lower level is as many zero bytes as its blocks take. A 12 x 8 texture with 4
            // levels adds 6 x 4 (2 blocks), 3 x 2 (1 block) and 1 x 1 (1 block). Zero blocks
            // decode to a different colour, so reading them as the top level would fail.
            const Bytes lower(SolidBlocks(c.format, std::max(1u, c.width >> level), std::max(1u, c.height >> level))
                                  .size(),
                              0x00);
            surfaces.insert(surfaces.end(), lower.begin(), lower.end());
        }
        // The format name carries the DXGI name only for the DX10 cases, as the table's last
        // column shows.
        const Picture picture = Read(MakeDds(input, surfaces));
        EXPECT_EQ(picture.format, c.name);
        ExpectSolidBlocks(picture, c.format, c.width, c.height);
    }
}

// Each layout stores the same two pixels. The pixel bytes in each case are placed so that the
// masks (or the DXGI format) bring them back to first and second.
TEST(DdsPicture, UncompressedPixelsFollowTheirMasks)
{
    // Two pixels, (10, 20, 30, 40) and (250, 128, 0, 255), in each layout.
    const Rgba first{10, 20, 30, 40};
    const Rgba second{250, 128, 0, 255};
    struct Case {
        const char* what;
        DdsInput input;
        Bytes pixels;
        bool opaque;
        const char* name;
    };
    const dds::Dword rgbAlpha = dds::kPixelRgb | dds::kPixelAlpha;
    // In the 32-bit cases the masks are read little-endian: 0xFF0000 picks the third byte of each
    // pixel, so BGRA stores blue, green, red, alpha. In the X cases the fourth bytes, 40 and 7,
    // must be ignored.
    const Case cases[] = {
        {"32-bit BGRA", {2, 1, 0, 0, 0, rgbAlpha, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
         {30, 20, 10, 40, 0, 128, 250, 255}, false, "DDS uncompressed, 32 bits per pixel"},
        {"32-bit RGBA", {2, 1, 0, 0, 0, rgbAlpha, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
         {10, 20, 30, 40, 250, 128, 0, 255}, false, "DDS uncompressed, 32 bits per pixel"},
        {"32-bit BGRX: an alpha mask without the flag is not alpha",
         {2, 1, 0, 0, 0, dds::kPixelRgb, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
         {30, 20, 10, 40, 0, 128, 250, 7}, true, "DDS uncompressed, 32 bits per pixel"},
        {"24-bit BGR", {2, 1, 0, 0, 0, dds::kPixelRgb, 24, {0xFF0000, 0xFF00, 0xFF, 0}},
         {30, 20, 10, 0, 128, 250}, true, "DDS uncompressed, 24 bits per pixel"},
        {"DX10 R8G8B8A8", {2, 1, 0, 0, 28, dds::kPixelFourCc, 0, {}}, {10, 20, 30, 40, 250, 128, 0, 255}, false,
         "DDS R8G8B8A8_UNORM"},
        {"DX10 B8G8R8A8 sRGB", {2, 1, 0, 0, 91, dds::kPixelFourCc, 0, {}}, {30, 20, 10, 40, 0, 128, 250, 255}, false,
         "DDS B8G8R8A8_UNORM_SRGB"},
        {"DX10 B8G8R8X8", {2, 1, 0, 0, 88, dds::kPixelFourCc, 0, {}}, {30, 20, 10, 40, 0, 128, 250, 7}, true,
         "DDS B8G8R8X8_UNORM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two pixels need 8 or 6 bytes, which the pixels field holds exactly, so no case is
        // refused as cut off.
        const Picture picture = Read(MakeDds(c.input, c.pixels));
        EXPECT_EQ(picture.format, c.name);
        ASSERT_EQ(picture.image.width, 2u);
        ASSERT_EQ(picture.image.height, 1u);
        Rgba expectedFirst = first;
        Rgba expectedSecond = second;
        // Layouts without alpha must read as 255, whatever the unused byte holds.
        if (c.opaque) {
            expectedFirst[3] = expectedSecond[3] = 255;
        }
        EXPECT_EQ(PixelOf(picture.image, 0, 0), expectedFirst);
        EXPECT_EQ(PixelOf(picture.image, 1, 0), expectedSecond);
    }
}

// The masks take only the low 16 bits of each 32-bit pixel, so each field must be scaled from its
// own width to 0..255, not simply cut to a byte.
TEST(DdsPicture, NarrowMasksAreScaledToFullRange)
{
    // 32 bits with 5:6:5 masks in the low half: white and a mid grey.
    DdsInput input{2, 1, 0, 0, 0, dds::kPixelRgb, 32, {0xF800, 0x07E0, 0x001F, 0}};
    // The second pixel's bytes EF 7B form 0x7BEF: red is its top five bits, 01111 = 15; green its
    // next six, 011111 = 31; blue its low five, 01111 = 15.
    const Picture picture = Read(MakeDds(input, {0xFF, 0xFF, 0, 0, 0xEF, 0x7B, 0, 0}));
    // 0xFFFF sets every field to its maximum. With no alpha mask and no alpha flag, alpha reads as
    // 255.
    EXPECT_EQ(PixelOf(picture.image, 0, 0), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(PixelOf(picture.image, 1, 0), (Rgba{123, 125, 123, 255})); // 15/31, 31/63, 15/31
}

// Each case is a format the reader refuses. The error must name the format, and ReadPictureHeader
// must give the same words without decoding.
TEST(DdsPicture, OtherFormatsAreRefusedByName)
{
    struct Case {
        DdsInput input;
        const char* named;
    };
    // Unknown FourCCs and DXGI formats are expected to appear in the error by their letters or
    // their number. Known ones appear by name.
    const Case cases[] = {
        {{8, 8, 0, dds::FourCc('D', 'X', 'T', '4')}, "DXT4"},
        {{8, 8, 0, dds::FourCc('D', 'X', 'T', '2')}, "DXT2"},
        {{8, 8, 0, dds::FourCc('A', 'T', 'I', '2')}, "ATI2"},
        {{8, 8, 0, dds::FourCc('Q', 'Z', 'X', '9')}, "unknown FourCC QZX9"},
        {{8, 8, 0, 0, 98}, "BC7_UNORM"},
        {{8, 8, 0, 0, 24}, "R10G10B10A2_UNORM"},
        {{8, 8, 0, 0, 200}, "DXGI format 200"},
        {{8, 8, 0, 0, 0, dds::kPixelRgb, 16, {0xF800, 0x07E0, 0x001F, 0}}, "uncompressed, 16 bits per pixel"},
        {{8, 8, 0, 0, 0, 0x20000 /* luminance */, 8, {0xFF, 0, 0, 0}}, "uncompressed, 8 bits per pixel"},
        {{8, 8, 0, dds::kFourCcDxt5, 0, dds::kPixelFourCc | dds::kPixelNormalMap}, "normal map"},
    };
    for (const Case& c : cases) {
        // 1024 bytes exceeds the 64 bytes an 8 x 8 DXT5 surface needs and the 256 bytes an 8 x 8
        // surface at 32 bits needs, so no case can be refused as cut off instead of by its format.
        const Bytes texture = MakeDds(c.input, Bytes(1024, 0));
        const std::string error = PictureError(texture);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(PictureHeaderError(texture), error);
    }
}

// ---------------------------------------------------------------------------
// Bad input.

Bytes Png(std::uint32_t width, std::uint32_t height)
{
    // Builds a PNG of the given size with every byte 0x40, through the library's own writer.
    Image image;
    image.width = width;
    image.height = height;
    // The width is widened to size_t before multiplying, so width x height x 4 is computed in
    // size_t rather than in 32 bits.
    image.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0x40);
    return EncodePicture(image, PictureKind::Png);
}

/// A JPEG that ends behind its frame header, which claims the size given.
Bytes JpegClaiming(std::uint16_t width, std::uint16_t height)
{
    // The frame header's height comes before its width, each big-endian. No scan follows, so the
    // picture has no pixels, and only the size it claims can be judged.
    return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
            0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
}

// size must not exceed bytes.size(); nothing here checks it.
Bytes Cut(const Bytes& bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// One input for each class of fault. The error must contain the expected words, and the header
// reader must either give the same words or find no error at all, as inHeader says.
TEST(BadPicture, EachClassGetsItsReason)
{
    const Bytes png = Png(16, 16);
    Bytes corruptPng = png;
    // Byte 41 is 8 for the signature, plus 25 for IHDR, plus the 8 bytes of IDAT's length and
    // type. The loop stops 12 bytes before the end, which leaves the IEND chunk whole.
    for (std::size_t i = 41; i < corruptPng.size() - 12; ++i) {
        corruptPng[i] ^= 0x5A; // the compressed pixels
    }
    // 8 x 8 pixels make 2 x 2 blocks of 8 bytes: a 32-byte surface, complete.
    const Bytes dxt1 = MakeDds({8, 8, 0, dds::kFourCcDxt1}, SolidBlocks(BlockFormat::Dxt1, 8, 8));
    const Bytes dx10 = MakeDds({8, 8, 0, 0, 71}, SolidBlocks(BlockFormat::Dxt1, 8, 8));
    // A Huffman table of 16 x 255 codes, where 256 is the most there can be.
    Bytes hugeHuffmanTable = fixtures::jpegBaseline;
    // Finds the first DHT marker FF C4. Adding 5 skips the marker, the 2-byte length and the
    // class/id byte, which lands on the table's 16 code counts. Only that first table is changed.
    for (std::size_t i = 2; i + 4 < hugeHuffmanTable.size(); ++i) {
        if (hugeHuffmanTable[i] == 0xFF && hugeHuffmanTable[i + 1] == 0xC4) {
            std::fill_n(hugeHuffmanTable.begin() + static_cast<std::ptrdiff_t>(i) + 5, 16, 0xFF);
            break;
        }
    }
    // The first pixel chunk claims nearly 2 GiB.
    Bytes hugeChunk = png;
    // Byte 33 starts the 4-byte big-endian length of the chunk after IHDR; the assert confirms
    // that chunk is IDAT.
    ASSERT_EQ(std::string(hugeChunk.begin() + 37, hugeChunk.begin() + 41), "IDAT");
    // A high byte of 0x7F makes the length at least 0x7F000000 = 2130706432 bytes, in a file of a
    // few hundred.
    hugeChunk[33] = 0x7F;
    // A Radiance header followed by a few data bytes, which must be refused by kind rather than
    // decoded.
    Bytes hdr = testing::Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n");
    hdr.insert(hdr.end(), {128, 64, 32, 129});

    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
        /// ReadPictureHeader refuses it too, in the same words; otherwise only decoding finds the fault.
        bool inHeader;
    };
    // The inHeader flags record which faults can be seen from the header alone. A GIF cut to 13
    // bytes is one that only decoding finds.
    const Case cases[] = {
        {"zero bytes", {}, "the file is empty", true},
        {"text", testing::Text("hello, this is not a picture at all\n"), "not a picture", true},
        {"one byte", {0x89}, "not a picture", true},
        {"PNG cut in its header", Cut(png, 20), "the PNG picture is cut off", true},
        {"PNG cut in its pixels", Cut(png, png.size() / 2), "the PNG picture is cut off", false},
        {"PNG with garbled pixels", corruptPng, "the PNG picture is damaged", false},
        {"PNG whose chunk runs past its end", hugeChunk, "the PNG picture is cut off", false},
        {"JPEG with an overfull Huffman table", hugeHuffmanTable, "a Huffman table holds more than 256 codes", false},
        {"JPEG cut in its header", Cut(fixtures::jpegBaseline, 40), "the JPEG picture is cut off", true},
        {"GIF cut in its header", Cut(fixtures::gifTwoFrames, 13), "the GIF picture is damaged or cut off", false},
        {"PSD cut in its header", Cut(fixtures::psd, 20), "the PSD picture is damaged or cut off", true},
        {"BMP cut in its header", Cut(fixtures::bmp24, 20), "the BMP picture is damaged or cut off", true},
        {"HDR", hdr, "HDR (floating-point) pictures are not supported", true},
        {"DDS magic only", testing::Text("DDS "), "the DDS header is cut off", true},
        {"DDS cut in its DX10 header", Cut(dx10, 140), "the DX10 extended header is cut off", true},
        {"DDS cut in its surface", Cut(dxt1, dxt1.size() - 1), "the DDS texture is cut off", true},
        {"DDS of 0 x 8", MakeDds({0, 8, 0, dds::kFourCcDxt1}, {}), "no pixels", true},
    };
    for (const Case& c : cases) {
        // PictureError returns the reader's message, or "(no error)" when the bytes decode.
        const std::string error = PictureError(c.bytes);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        // When the header shows the fault, both readers must use exactly the same words. Otherwise
        // the header must read without error.
        EXPECT_EQ(PictureHeaderError(c.bytes), c.inHeader ? error : "(no error)") << c.what;
    }
}

/// Little-endian fields, as BMP and TGA headers hold them.
void PutLe(Bytes& bytes, std::size_t at, std::uint32_t value, int size)
{
    // Writes size bytes, lowest byte first. bytes must already reach at + size, because nothing is
    // appended.
    for (int i = 0; i < size; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// As PutLe, but the most significant byte goes first, as PSD headers hold them.
void PutBe(Bytes& bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
    }
}

/// Bytes that are no pattern a run-length encoder could shorten.
Bytes Noise(std::size_t size)
{
    // A linear congruential generator with a fixed seed, so every run produces the same bytes.
    Bytes bytes(size);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, which vary more than its low bits.
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

/// An uncompressed true-colour TGA of 32 bits a pixel with `pixelBytes` bytes of pixels.
Bytes Tga32(std::uint32_t side, std::size_t pixelBytes)
{
    // Fills an 18-byte header: image type 2 at byte 2, width and height at 12 and 14, and 32 bits
    // a pixel at 16. A whole picture needs side x side x 4 pixel bytes.
    Bytes tga(18);
    tga[2] = 2;
    PutLe(tga, 12, side, 2);
    PutLe(tga, 14, side, 2);
    tga[16] = 32;
    const Bytes pixels = Noise(pixelBytes);
    tga.insert(tga.end(), pixels.begin(), pixels.end());
    return tga;
}

/// A BMP of 24 bits a pixel (40-byte info header) with `pixelBytes` bytes of rows.
Bytes Bmp24(std::uint32_t width, std::uint32_t height, std::size_t pixelBytes)
{
    // Writes a 14-byte file header and a 40-byte info header: the file size at 2, the pixel offset
    // 54 at 10, the info size at 14, then width, height, 1 plane and 24 bits. Compression is left
    // at 0.
    Bytes bmp(54);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The file size counts the short pixel data actually appended, so the header's own size field
    // agrees with the cut-off file.
    PutLe(bmp, 2, static_cast<std::uint32_t>(54 + pixelBytes), 4);
    PutLe(bmp, 10, 54, 4);
    PutLe(bmp, 14, 40, 4);
    PutLe(bmp, 18, width, 4);
    PutLe(bmp, 22, height, 4);
    PutLe(bmp, 26, 1, 2);
    PutLe(bmp, 28, 24, 2);
    const Bytes pixels = Noise(pixelBytes);
    bmp.insert(bmp.end(), pixels.begin(), pixels.end());
    return bmp;
}

/// A PSD of three 8-bit channels with empty sections and the compression
/// given, followed by `data` (row lengths and rows, or raw channels).
Bytes Psd(std::uint32_t side, std::uint16_t compression, const Bytes& data)
{
    // Copies the data in first, then writes the 40-byte header over the front: signature, version
    // 1, 3 channels, the side as height and width, 8 bits, colour mode 3. The three section
    // lengths at 26, 30 and 34 stay zero, and the compression goes at 38.
    Bytes psd(40 + data.size());
    std::copy(data.begin(), data.end(), psd.begin() + 40);
    std::memcpy(psd.data(), "8BPS", 4);
    PutBe(psd, 4, 1, 2);
    PutBe(psd, 12, 3, 2);
    PutBe(psd, 14, side, 4);
    PutBe(psd, 18, side, 4);
    PutBe(psd, 22, 8, 2);
    PutBe(psd, 24, 3, 2);
    PutBe(psd, 38, compression, 2);
    return psd;
}

/// PackBits rows of `side` bytes, each one packet repeating a byte, behind their 16-bit lengths.
Bytes PackBitsRows(std::uint32_t side, std::uint32_t rows)
{
    // The table of row lengths comes first, one big-endian 2-byte entry of 2 per row. Each row
    // follows as a 2-byte PackBits packet.
    Bytes data(2 * rows);
    for (std::uint32_t row = 0; row < rows; ++row) {
        PutBe(data, 2 * row, 2, 2);
    }
    for (std::uint32_t row = 0; row < rows; ++row) {
        // A header byte of 257 - side read as signed is 1 - side, which tells PackBits to repeat
        // the next byte side times. For 16 it is 241, or -15, which gives 16 copies. The repeated
        // byte is the row number.
        data.insert(data.end(), {static_cast<std::uint8_t>(257 - side), static_cast<std::uint8_t>(row)});
    }
    return data;
}

// stb_image reads on past the end of its bytes as zeros: without a check of
// the length each header describes, a cut-off file would be made whole.
TEST(CutOffPicture, IsRefusedWhereItsHeaderDescribesMoreThanItHolds)
{
    // A 64 x 64 picture whose pattern lets the TGA writer choose run-length encoding, as the
    // assert on byte 2 checks.
    const Bytes rleTga = EncodePicture(
        testing::DrawnImage(64, 64,
                            [](std::uint32_t x, std::uint32_t y) {
                                const std::uint8_t v = static_cast<std::uint8_t>((x * 37 + y * 91 + x * y) & 0xFF);
                                return testing::Rgba{v, static_cast<std::uint8_t>(v * 3), static_cast<std::uint8_t>(~v), 255};
                            }),
        PictureKind::Tga);
    ASSERT_EQ(rleTga[2], 10) << "run-length encoded";
    // 48 rows are 16 rows for each of the 3 channels. That makes 96 bytes of lengths and 96 bytes
    // of rows behind the 40-byte header.
    const Bytes rlePsd = Psd(16, 1, PackBitsRows(16, 48));

    const struct {
        const char* what;
        Bytes bytes;
        const char* reason; // or nothing, for a file that is whole
    } cases[] = {
        {"TGA 64 x 64 with 10 % of its pixels", Tga32(64, 64 * 64 * 4 / 10),
         "the TGA picture is cut off: its header describes 16402 bytes, the file holds 1656"},
        {"TGA 64 x 64 whole", Tga32(64, 64 * 64 * 4), nullptr},
        {"TGA 64 x 64 run-length encoded, cut to 10 %", Cut(rleTga, rleTga.size() / 10),
         "the TGA picture is cut off: its header describes at least"},
        {"TGA 64 x 64 run-length encoded, whole", rleTga, nullptr},
        {"BMP 16 x 16 with 100 of its 768 pixel bytes", Bmp24(16, 16, 100),
         "the BMP picture is cut off: its header describes 822 bytes, the file holds 154"},
        {"BMP 16 x 16 one byte short", Bmp24(16, 16, 767), "the BMP picture is cut off"},
        {"BMP 16 x 16 whole", Bmp24(16, 16, 768), nullptr},
        // 5 x 2 pixels: rows of 15 bytes padded to 16; the last row's padding holds nothing.
        {"BMP 5 x 2 without the last row's padding", Bmp24(5, 2, 31), nullptr},
        {"BMP 5 x 2 cut in its last row", Bmp24(5, 2, 30), "the BMP picture is cut off"},
        {"PSD of 40 bytes with no image data", Psd(16, 0, {}),
         "the PSD picture is cut off: its header describes 808 bytes, the file holds 40"},
        {"PSD 16 x 16 raw whole", Psd(16, 0, Noise(768)), nullptr},
        {"PSD run-length encoded with its row lengths only", Cut(rlePsd, 40 + 96),
         "the PSD picture is cut off: its header describes at least"},
        {"PSD run-length encoded, cut in its rows", Cut(rlePsd, rlePsd.size() - 1), "the PSD picture is cut off"},
        {"PSD run-length encoded, whole", rlePsd, nullptr},
    };
    // A null reason means the file is whole and must decode. Otherwise the error must begin with
    // the reason, and the header reader must accept the file.
    for (const auto& c : cases) {
        const std::string error = PictureError(c.bytes);
        if (c.reason == nullptr) {
            EXPECT_EQ(error, "(no error)") << c.what;
        } else {
            // rfind with a start position of 0 matches only at the start, so this tests that the
            // error begins with the reason.
            EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.what << ": " << error;
            EXPECT_EQ(PictureHeaderError(c.bytes), "(no error)") << c.what << ": only decoding looks at the data";
        }
    }
}

// stb_image's own codes for a failure ("unknown code", "bad bpp") mean
// nothing to a user: every cut and every damaged byte of its kinds gives words.
TEST(BadPicture, StbImagesCodesAreNeverShown)
{
    // Tries every cut length from 1 byte up and, for each position, a copy with that byte flipped
    // by 0xA5. Position 0 is not tried.
    for (const Bytes* fixture : {&fixtures::gifTwoFrames, &fixtures::bmp24, &fixtures::tga24, &fixtures::psd}) {
        for (std::size_t at = 1; at < fixture->size(); ++at) {
            Bytes damaged = *fixture;
            damaged[at] ^= 0xA5;
            for (const Bytes& bytes : {Cut(*fixture, at), damaged}) {
                const std::string error = PictureError(bytes);
                // "(no error)" is let through because it contains a parenthesis itself. Any other
                // message with one is taken to show one of stb_image's codes.
                EXPECT_TRUE(error == "(no error)" || error.find('(') == std::string::npos) << at << ": " << error;
            }
        }
    }
}

TEST(BadPicture, TooLargeIsRefusedFromTheHeader)
{
    // Every picture here claims its size in a header with no pixels behind
    // it: one refused for its size never got as far as decoding.
    struct Case {
        const char* what;
        Bytes bytes;
        bool refusedForSize;
    };
    // The cases put the default limits at 16384 pixels a side and 256 MiB decoded. 16384 x 4096 x
    // 4 = 268435456 bytes passes, and one more row fails. DDS is held to the same limit: 8192 x
    // 8192 x 4 bytes is 256 MiB and passes, and 16384 x 16384 does not.
    const Case cases[] = {
        {"an 8K photograph", testing::PngHeaderOnly(7680, 4320), false},
        {"16384 pixels wide", testing::PngHeaderOnly(16384, 1), false},
        {"256 MiB decoded", testing::PngHeaderOnly(16384, 4096), false},
        {"16385 pixels wide", testing::PngHeaderOnly(16385, 1), true},
        {"16385 pixels high", testing::PngHeaderOnly(1, 16385), true},
        {"over 256 MiB decoded", testing::PngHeaderOnly(16384, 4097), true},
        // Beyond 1 GiB decoded.
        {"a PNG of 20000 x 20000", testing::PngHeaderOnly(20000, 20000), true},
        {"a PNG of 65536 x 65536", testing::PngHeaderOnly(65536, 65536), true},
        {"a JPEG of 65535 x 65535", JpegClaiming(65535, 65535), true},
        {"a JPEG of 16385 x 16", JpegClaiming(16385, 16), true},
        {"a DDS of 20000 x 20000", MakeDds({20000, 20000, 0, dds::kFourCcDxt1}, {}), true},
        {"a DDS of 16384 x 16384", MakeDds({16384, 16384, 0, dds::kFourCcDxt1}, {}), true},
        {"a DDS of 8192 x 8192", MakeDds({8192, 8192, 0, dds::kFourCcDxt1}, {}), false},
    };
    for (const Case& c : cases) {
        const std::string error = PictureError(c.bytes);
        // A refusal for size is told apart by the words "can be read". Cases under the limit still
        // fail, because they hold no pixels, but for another reason.
        EXPECT_EQ(error.find("can be read") != std::string::npos, c.refusedForSize) << c.what << ": " << error;
        if (c.refusedForSize) {
            // A size refusal must come from the header, in the same words, so no decoding is
            // needed to reach it.
            EXPECT_EQ(PictureHeaderError(c.bytes), error) << c.what << ": known before anything is decoded";
        }
    }
}

// A DDS surface is checked to be there before its pixels take memory.
TEST(BadPicture, ATinyDdsClaimingAHugeSurfaceTakesNoRoomForIt)
{
    // Little-endian BGRA masks for the uncompressed case.
    const ChannelMasks bgra{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // Each claims 8192 x 8192: a DXT5 surface would be 2048 x 2048 blocks of 16 bytes, or 64 MiB.
    // The file holds 64 bytes of it.
    for (const DdsInput& input : {DdsInput{8192, 8192, 0, dds::kFourCcDxt5},
                                  DdsInput{8192, 8192, 0, 0, 71}, // BC1 under a DX10 header
                                  DdsInput{8192, 8192, 0, 0, 0, dds::kPixelRgb | dds::kPixelAlpha, 32, bgra}}) {
        const Bytes dds = MakeDds(input, Bytes(64, 0x5A));
        testing::StartWatchingAllocations();
        const std::string error = PictureError(dds);
        const testing::Allocations taken = testing::StopWatchingAllocations();
        EXPECT_NE(error.find("the DDS texture is cut off"), std::string::npos) << error;
        // Under 16 KiB allocated shows that the missing surface was noticed before room was made
        // for it.
        EXPECT_LE(taken.bytes, std::size_t{16} << 10) << error;
    }
}

// The limits are given in order as the largest side and the most decoded bytes. A 64 x 32 PNG
// decodes to 64 x 32 x 4 = 8192 bytes.
TEST(BadPicture, LimitsCanBeLowered)
{
    const Bytes png = Png(64, 32);
    // Limits exactly equal to the picture's side and size must pass, so both limits include their
    // bound.
    EXPECT_NO_THROW(Read(png, {64, 64 * 32 * 4}));
    EXPECT_NE(PictureError(png, {63, 1 << 20}).find("larger than the 63 pixels a side"), std::string::npos);
    // One byte under the decoded size must fail.
    EXPECT_NE(PictureError(png, {64, 64 * 32 * 4 - 1}).find("can be read"), std::string::npos);
}

} // namespace
} // namespace kestrin::texture
