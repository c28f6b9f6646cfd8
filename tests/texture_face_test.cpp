// Resizing to the face's square, and the face texture itself: its exact
// header, what the caller is told about the picture it came from, the
// repairs that keep a texture's blocks, and the judging of a file offered as
// the face texture.
#include "codec/block_codec.h"
#include "texture/face_texture.h"
#include "picture/resize.h"

#include "dds_files.h"
#include "jpeg_writer.h"
#include "png_chunks.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrin::texture {
namespace {

using testing::Rgba;
// Filled is the shared drawing helper under a shorter name: each test picture here is a size and a
// function from place to colour.
constexpr auto Filled = testing::DrawnImage;

Image Noise(std::uint32_t width, std::uint32_t height)
{
    // The state starts fresh on each call and is captured by reference, so it advances once per
    // pixel in DrawnImage's row-major order; the same width and height always give the same bytes.
    std::uint32_t state = 12345;
    return Filled(width, height, [&](std::uint32_t, std::uint32_t) {
        // A 32-bit linear congruential step that wraps modulo 2^32 as unsigned arithmetic does;
        // the four channels are cut from different shifts of the one new state.
        state = state * 1664525u + 1013904223u;
        return Rgba{static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16),
                    static_cast<std::uint8_t>(state >> 8), static_cast<std::uint8_t>(state >> 4)};
    });
}

// ---------------------------------------------------------------------------
// Resizing.

TEST(ResizeToSquare, TheExactSizeIsTakenPixelForPixel)
{
    const Image source = Noise(1024, 1024);
    // The source's side and the target are both 1024, so nothing is resampled: every flag stays
    // false and the bytes are the source's own.
    const SquareImage square = ResizeToSquare(source, 1024);
    EXPECT_FALSE(square.resampled);
    EXPECT_FALSE(square.stretched);
    EXPECT_FALSE(square.enlarged);
    EXPECT_EQ(square.image.rgba, source.rgba);
}

TEST(ResizeToSquare, TellsWhatHappenedToTheProportions)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        bool stretched;
        bool enlarged;
    };
    // Stretched follows from width differing from height, and enlarged from either side falling
    // below 1024. So 1500 x 700 is enlarged although its width shrinks, while 2048 x 1024 is not,
    // since its shorter side is exactly 1024. No case is 1024 x 1024, so each is resampled.
    const Case cases[] = {
        {512, 512, false, true}, {2048, 2048, false, false}, {2048, 1024, true, false},
        {1024, 300, true, true}, {1500, 700, true, true},    {1, 1, false, true},
    };
    for (const Case& c : cases) {
        const SquareImage square = ResizeToSquare(Noise(c.width, c.height), 1024);
        EXPECT_TRUE(square.resampled);
        EXPECT_EQ(square.stretched, c.stretched) << c.width << " x " << c.height;
        EXPECT_EQ(square.enlarged, c.enlarged) << c.width << " x " << c.height;
        EXPECT_EQ(square.image.width, 1024u);
        EXPECT_EQ(square.image.height, 1024u);
        EXPECT_EQ(square.image.rgba.size(), 1024u * 1024u * 4u);
    }
}

TEST(ResizeToSquare, OneColourStaysOneColour)
{
    const Rgba colours[] = {{200, 100, 50, 255}, {13, 250, 128, 77}, {255, 255, 255, 255}, {0, 0, 0, 255}};
    // These sizes shrink, enlarge and stretch. Byte-exact equality means filtering, and any
    // conversion of colour away from stored bytes and back, must return each constant byte
    // unchanged, alpha 77 included.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{300, 200}, {1, 3}, {2000, 1030}};
    for (const Rgba& colour : colours) {
        for (const auto& [width, height] : sizes) {
            const SquareImage square =
                ResizeToSquare(Filled(width, height, [&](std::uint32_t, std::uint32_t) { return colour; }), 1024);
            for (std::size_t i = 0; i < square.image.rgba.size(); ++i) {
                ASSERT_EQ(square.image.rgba[i], colour[i % 4]) << "byte " << i << " from " << width << " x " << height;
            }
        }
    }
}

TEST(ResizeToSquare, TransparentPixelsDoNotBleed)
{
    // Opaque red on the left, fully transparent green on the right: however
    // far the filter reaches, no pixel that can be seen turns green.
    for (const std::uint32_t width : {300u, 3000u}) {
        // Width 300 is enlarged and 3000 shrunk, so both an enlarging and a shrinking filter cross
        // the edge at width / 2.
        const Image source = Filled(width, 64, [&](std::uint32_t x, std::uint32_t) {
            return x < width / 2 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 0};
        });
        const SquareImage square = ResizeToSquare(source, 1024);
        int partlyTransparent = 0;
        for (std::size_t i = 0; i < square.image.rgba.size(); i += 4) {
            const std::uint8_t* p = &square.image.rgba[i];
            // Only pixels with some alpha are checked. Anything visible must stay red to within
            // one level, so the transparent green gives no weight to visible colour.
            if (p[3] > 0) {
                ASSERT_GE(p[0], 254) << "pixel " << i / 4 << " of " << width;
                ASSERT_LE(p[1], 1) << "pixel " << i / 4 << " of " << width;
                partlyTransparent += p[3] < 255;
            }
        }
        // A count of zero would mean the edge was copied hard rather than blended, and the checks
        // above would then prove nothing.
        EXPECT_GT(partlyTransparent, 0) << "the edge was filtered";
    }
}

TEST(ResizeToSquare, ColourIsFilteredInLinearLightAndAlphaAsItIs)
{
    // Black and white pixels alternating, halved: about half of white's
    // light, which sRGB writes near 188 (filtered as stored bytes it would
    // be near 128). Alpha alternating 0 and 255 under white is filtered as
    // it is, to near 128, so the colour is the sRGB encoding of alpha's share.
    const Image colour = Filled(2048, 2048, [](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t v = (x + y) % 2 == 0 ? 255 : 0;
        return Rgba{v, v, v, 255};
    });
    const Image alpha = Filled(2048, 2048, [](std::uint32_t x, std::uint32_t y) {
        return Rgba{255, 255, 255, static_cast<std::uint8_t>((x + y) % 2 == 0 ? 255 : 0)};
    });
    const Image halfColour = ResizeToSquare(colour, 1024).image;
    const Image halfAlpha = ResizeToSquare(alpha, 1024).image;
    // The corners 0 and 1023 are included, where the filter meets the picture's edge.
    for (const std::uint32_t at : {0u, 300u, 777u, 1023u}) {
        const int alphaShare = halfAlpha.Pixel(at, at)[3];
        EXPECT_NEAR(alphaShare, 128, 10);
        const double light = alphaShare / 255.0;
        // This is the sRGB encoding curve applied to the linear share. An alphaShare of 128 gives
        // a light of about 0.502, which encodes to about 187.9.
        const double encoded = 255 * (1.055 * std::pow(light, 1 / 2.4) - 0.055);
        EXPECT_NEAR(halfColour.Pixel(at, at)[0], encoded, 1.5);
        // Every pixel of the alpha picture is white, the transparent ones too, so its colour must
        // stay 255 however alpha weighs the neighbours.
        EXPECT_EQ(halfAlpha.Pixel(at, at)[0], 255);
    }
}

// ---------------------------------------------------------------------------
// The face texture.

TEST(FaceTexture, HeaderBytesAreExact)
{
    std::vector<std::uint8_t> expected(128, 0);
    auto put = [&](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            expected[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    expected[0] = 'D';
    expected[1] = 'D';
    expected[2] = 'S';
    expected[3] = ' ';
    // The 128 bytes are the four-byte magic and a header whose own size, 124, sits at offset 4.
    // Every field not set here must be zero.
    put(4, 124);
    put(8, 0x81007);
    put(12, 1024);
    put(16, 1024);
    // 1048576 is the size of the top level's blocks: 256 x 256 blocks of 4 x 4 pixels, at 16 bytes
    // each.
    put(20, 1048576);
    put(76, 32);
    put(80, 0x4);
    expected[84] = 'D';
    expected[85] = 'X';
    expected[86] = 'T';
    expected[87] = '5';
    put(108, 0x1000);
    EXPECT_EQ(FaceTextureHead(), expected);
}

TEST(FaceTexture, ASquarePictureIsEncodedAsItIs)
{
    const Image picture = Noise(1024, 1024);
    const FaceTexture texture = MakeFaceTexture(picture, 2);
    // 1048704 is the 128-byte header plus 1048576 bytes of blocks.
    ASSERT_EQ(texture.bytes.size(), 1048704u);
    EXPECT_TRUE(std::equal(texture.bytes.begin(), texture.bytes.begin() + 128, FaceTextureHead().begin()));
    // One thread is the reference. The codec tests require the same bytes whatever the thread
    // count, so the two-thread texture must match it block for block.
    const std::vector<std::uint8_t> blocks = EncodeDxt5(picture, 1);
    EXPECT_TRUE(std::equal(texture.bytes.begin() + 128, texture.bytes.end(), blocks.begin(), blocks.end()));
    EXPECT_FALSE(texture.resampled);
    EXPECT_EQ(texture.sourceWidth, 1024u);
    EXPECT_EQ(texture.sourceHeight, 1024u);
}

TEST(FaceTexture, FromPictureBytesTellsWhatThePictureWas)
{
    // Red climbs to 639 / 3 = 213 across and green to 359 / 2 = 179 down. So the far corner of the
    // stretched texture should read about (213, 179), within the loss from filtering and blocks.
    const Image picture = Filled(640, 360, [](std::uint32_t x, std::uint32_t y) {
        return Rgba{static_cast<std::uint8_t>(x / 3), static_cast<std::uint8_t>(y / 2), 90, 255};
    });
    const std::vector<std::uint8_t> png = EncodePicture(picture, PictureKind::Png);
    const FaceTexture texture = MakeFaceTextureFromPicture(png.data(), png.size());
    EXPECT_EQ(texture.bytes.size(), kFaceTextureBytes);
    EXPECT_EQ(texture.sourceFormat, "PNG");
    EXPECT_EQ(texture.sourceWidth, 640u);
    EXPECT_EQ(texture.sourceHeight, 360u);
    // 640 x 360 is not square and both of its sides are below 1024, so all three flags are set.
    EXPECT_TRUE(texture.resampled);
    EXPECT_TRUE(texture.stretched);
    EXPECT_TRUE(texture.enlarged);

    // The texture reads back as the stretched picture: one corner to the other.
    const Picture back = ReadPicture(texture.bytes.data(), texture.bytes.size());
    EXPECT_EQ(back.format, "DDS DXT5");
    EXPECT_NEAR(back.image.Pixel(0, 0)[0], 0, 6);
    EXPECT_NEAR(back.image.Pixel(1023, 1023)[0], 213, 6);
    EXPECT_NEAR(back.image.Pixel(1023, 1023)[1], 179, 6);
}

TEST(FaceTexture, BadPicturesMakeNothing)
{
    // sizeof passes the terminating zero too. A null pointer of zero length must also throw, not
    // yield a texture.
    const std::uint8_t text[] = "no picture";
    EXPECT_THROW(MakeFaceTextureFromPicture(text, sizeof text), TextureError);
    EXPECT_THROW(MakeFaceTextureFromPicture(nullptr, 0), TextureError);
}

// ---------------------------------------------------------------------------
// Repairs that keep a texture's blocks.

using Bytes = std::vector<std::uint8_t>;
using testing::DdsFields;

// A 1024 x 1024 level holds 256 x 256 blocks. In the next constant, levels 4 x 4, 2 x 2 and 1 x 1
// each still take one whole block, hence the three trailing ones. The lower levels total 21847
// blocks, and with the top the chain has the eleven levels the mip counts below use.
constexpr std::size_t kTopBlocks = 256 * 256;
// The blocks of levels 512 x 512 down to 1 x 1 of a full chain.
constexpr std::size_t kLowerMipBlocks = 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 1 + 1 + 1;

// This uses the same step as Noise but keeps only the top byte each time. The seed is a copy, so
// each seed gives its own repeatable bytes.
Bytes NoiseBytes(std::size_t count, std::uint32_t seed)
{
    Bytes bytes(count);
    for (std::uint8_t& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

/// A 1024 x 1024 texture: the header of `fields`, its top-level blocks, then whatever lies behind them.
Bytes TextureOf(DdsFields fields, const Bytes& topBlocks, const Bytes& behind)
{
    // Every file built here carries zero in this field. Only the source-judging test, which calls
    // MakeDds itself, sets a real size.
    fields.surfaceBytes = 0;
    return testing::Join({testing::MakeDds(fields), topBlocks, behind});
}

FaceTexture Made(const Bytes& file)
{
    return MakeFaceTextureFromPicture(file.data(), file.size());
}

TEST(FaceTextureRepair, Dxt5KeepsItsTopLevelBlocksByteForByte)
{
    const Bytes top = NoiseBytes(kTopBlocks * 16, 1);
    const Bytes mips = NoiseBytes(kLowerMipBlocks * 16, 2);
    DdsFields withMips;
    withMips.mipCount = 11;
    DdsFields unorm;
    unorm.dxgiFormat = 77;
    DdsFields srgbWithMips;
    srgbWithMips.dxgiFormat = 78;
    srgbWithMips.mipCount = 11;
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"legacy DXT5 with mip maps", TextureOf(withMips, top, mips)},
        {"BC3_UNORM in a DX10 header", TextureOf(unorm, top, {})},
        {"BC3_UNORM_SRGB in a DX10 header, with mip maps", TextureOf(srgbWithMips, top, mips)},
        {"legacy DXT5 with bytes left over", TextureOf({}, top, testing::Text("left over"))},
    };
    // Whatever the header kind, mip maps or trailing bytes, a right-sized DXT5 file must become
    // the face header followed by exactly its top-level blocks. Everything behind them is dropped,
    // and all 65536 blocks count as kept.
    Bytes expected = FaceTextureHead();
    expected.insert(expected.end(), top.begin(), top.end());
    for (const auto& c : cases) {
        const FaceTexture texture = Made(c.file);
        EXPECT_TRUE(texture.bytes == expected) << c.what;
        EXPECT_EQ(texture.blocksKept, kTopBlocks) << c.what;
        EXPECT_FALSE(texture.resampled) << c.what;
    }
}

TEST(FaceTextureRepair, Dxt1KeepsTheColourOfItsFourColourBlocks)
{
    // Every third block is in four-colour mode, the others in three-colour mode (first endpoint not above the second).
    Bytes top = NoiseBytes(kTopBlocks * 8, 3);
    std::size_t fourColour = 0;
    for (std::size_t i = 0; i < kTopBlocks; ++i) {
        // Endpoints are little-endian 16-bit values in bytes 0-1 and 2-3. Four-colour blocks get
        // high bytes 0xC0 over 0x80, so the first endpoint is above the second whatever the noisy
        // low bytes. The others get 0x4010 against 0xC010, or against 0x4010 itself when i % 6 ==
        // 1.
        std::uint8_t* block = top.data() + 8 * i;
        const bool four = i % 3 == 0;
        block[1] = four ? 0xC0 : 0x40; // the endpoints' high bytes
        block[3] = four ? 0x80 : static_cast<std::uint8_t>(i % 6 == 1 ? 0x40 : 0xC0);
        block[0] = four ? block[0] : 0x10;
        block[2] = four ? block[2] : 0x10; // i % 6 == 1: equal endpoints, which is three-colour too
        // Indices 0, 3, ..., 65535 are four-colour, so the count ends at 21846.
        fourColour += four ? 1 : 0;
    }
    DdsFields legacy;
    legacy.fourCc = "DXT1";
    legacy.mipCount = 11;
    DdsFields srgb;
    srgb.dxgiFormat = 72;
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"legacy DXT1 with mip maps", TextureOf(legacy, top, NoiseBytes(kLowerMipBlocks * 8, 4))},
        {"BC1_UNORM_SRGB in a DX10 header", TextureOf(srgb, top, {})},
    };
    for (const auto& c : cases) {
        const FaceTexture texture = Made(c.file);
        ASSERT_EQ(texture.bytes.size(), kFaceTextureBytes) << c.what;
        EXPECT_TRUE(std::equal(texture.bytes.begin(), texture.bytes.begin() + 128, FaceTextureHead().begin()));
        EXPECT_EQ(texture.blocksKept, fourColour) << c.what;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kTopBlocks; ++i) {
            const std::uint8_t* made = texture.bytes.data() + 128 + 16 * i;
            const std::uint8_t* given = top.data() + 8 * i;
            Bytes expected;
            // Four-colour blocks go unchanged behind an opaque alpha block. Three-colour ones must
            // equal DecodeBlock followed by EncodeDxt5Block, since a DXT5 colour half is always
            // read in four-colour mode, as the codec tests check.
            if (i % 3 == 0) {
                // An alpha block of endpoints 255, 255 and indices 0 is opaque; the colour half is the DXT1 block.
                expected = {255, 255, 0, 0, 0, 0, 0, 0};
                expected.insert(expected.end(), given, given + 8);
            } else {
                std::uint8_t rgba[64];
                DecodeBlock(BlockFormat::Dxt1, given, rgba);
                expected.resize(16);
                EncodeDxt5Block(rgba, expected.data());
            }
            wrong += std::equal(expected.begin(), expected.end(), made) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0u) << c.what;
    }
}

TEST(FaceTextureRepair, OtherTexturesAreDecodedAndEncoded)
{
    DdsFields dxt3;
    dxt3.fourCc = "DXT3";
    DdsFields small;
    small.fourCc = "DXT5";
    small.width = 512;
    small.height = 512;
    // The first is a DXT3 file of the right size. The second is a 512 x 512 DXT5 file, whose
    // kTopBlocks * 4 bytes are its 128 x 128 blocks of 16. Neither keeps its blocks, so each must
    // equal the texture made from its decoded picture.
    const Bytes cases[] = {
        TextureOf(dxt3, NoiseBytes(kTopBlocks * 16, 5), {}),
        TextureOf(small, NoiseBytes(kTopBlocks * 4, 6), {}),
    };
    for (const Bytes& file : cases) {
        const FaceTexture texture = Made(file);
        EXPECT_EQ(texture.blocksKept, 0u);
        EXPECT_TRUE(texture.bytes == MakeFaceTexture(ReadPicture(file.data(), file.size()).image).bytes);
    }
}

TEST(FaceTextureRepair, WhatReadPictureRefusesIsRefused)
{
    DdsFields normalMap;
    // The high bit of the pixel-format flags is set on an otherwise ordinary DXT5 header; this
    // case expects that mark to be refused as a normal map.
    normalMap.pixelFormatFlags |= 0x80000000;
    const Bytes top = NoiseBytes(kTopBlocks * 16, 7);
    const struct {
        const char* what;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"a normal map labelled DXT5", TextureOf(normalMap, top, {}), "normal map"},
        {"cut in its top level", TextureOf({}, Bytes(top.begin(), top.end() - 1), {}), "cut off"},
    };
    for (const auto& c : cases) {
        try {
            Made(c.file);
            ADD_FAILURE() << c.what << ": made";
        } catch (const TextureError& error) {
            // Each refusal is recognised by a phrase in its message, so rewording a message means
            // updating these reasons.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.what << ": " << error.what();
        }
    }
}

// ---------------------------------------------------------------------------
// A file offered as the face texture.

TEST(FaceTextureSource, SaysWhatTheFileIsAndWhatMakingChanges)
{
    using Verdict = FaceTextureSource::Verdict;
    DdsFields withMips;
    withMips.mipCount = 11;
    // Here the size field describes the whole eleven-level chain: 65536 + 21847 = 87383 blocks of
    // 16 bytes.
    withMips.surfaceBytes = (kTopBlocks + kLowerMipBlocks) * 16;
    DdsFields bc7;
    bc7.dxgiFormat = 98;
    const struct {
        const char* what;
        Bytes file;
        Verdict verdict;
        std::string summary;
        std::vector<std::string> notes;
        const char* reason;
    } cases[] = {
        {"a face texture", testing::FaceTexture(), Verdict::Ready, "DDS texture, 1024 x 1024, DXT5, 1 mip level", {}, ""},
        {"the game's stock texture",
         testing::StockTexture(),
         Verdict::Makeable,
         "DDS texture, 512 x 512, DXT1, 10 mip levels",
         {"mip maps are left on (10 levels); export without mip maps", "DXT1 instead of DXT5",
          "512 x 512 instead of 1024 x 1024", "smaller than 1024 x 1024 (512 x 512): enlarged, which cannot add detail"},
         ""},
        {"DXT5 with its mip maps",
         testing::MakeDds(withMips),
         Verdict::Makeable,
         "DDS texture, 1024 x 1024, DXT5, 11 mip levels",
         {"mip maps are left on (11 levels); export without mip maps",
          "its blocks are kept byte for byte: nothing is lost"},
         ""},
        {"a wide picture",
         testing::PngHeaderOnly(1600, 900),
         Verdict::Makeable,
         "PNG picture, 1600 x 900",
         {"not square (1600 x 900): stretched to 1024 x 1024",
          "smaller than 1024 x 1024 (1600 x 900): enlarged, which cannot add detail"},
         ""},
        {"a photograph stored on its side",
         testing::SidewaysPhotoJpeg(),
         Verdict::Makeable,
         "JPEG picture, 16 x 24",
         {"turned upright as its EXIF orientation says (rotated 90 degrees clockwise)",
          "not square (16 x 24): stretched to 1024 x 1024",
          "smaller than 1024 x 1024 (16 x 24): enlarged, which cannot add detail"},
         ""},
        {"a picture of the face's size", testing::PngHeaderOnly(1024, 1024), Verdict::Makeable,
         "PNG picture, 1024 x 1024", {}, ""},
        {"text", testing::Text("no picture"), Verdict::Unreadable, "", {}, "not a picture: it is none of"},
        {"a BC7 texture", testing::MakeDds(bc7), Verdict::Unreadable, "DDS texture, 1024 x 1024, BC7_UNORM, 1 mip level",
         {}, "DDS textures in BC7_UNORM are not supported"},
        {"a picture too large", testing::PngHeaderOnly(20000, 20000), Verdict::Unreadable, "", {},
         "larger than the 16384 pixels a side"},
    };
    // Notes are compared as a whole vector, so their order is part of what is tested.
    for (const auto& c : cases) {
        const FaceTextureSource source = JudgeFaceTextureSource(c.file.data(), c.file.size());
        EXPECT_EQ(source.verdict, c.verdict) << c.what;
        EXPECT_EQ(source.summary, c.summary) << c.what;
        EXPECT_EQ(source.notes, c.notes) << c.what;
        // The reason must be empty exactly when none is expected. When it is, the next check
        // passes trivially, because finding an empty string returns 0.
        EXPECT_EQ(source.reason.empty(), *c.reason == '\0') << c.what << ": " << source.reason;
        EXPECT_NE(source.reason.find(c.reason), std::string::npos) << c.what << ": " << source.reason;
    }
}

} // namespace
} // namespace kestrin::texture
