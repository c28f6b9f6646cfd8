// Resizing to the face's square, and the face texture itself: its exact
// header, and what the caller is told about the picture it came from.
#include "texture/block_codec.h"
#include "texture/face_texture.h"
#include "texture/resize.h"

#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrin::texture {
namespace {

using testing::Rgba;
constexpr auto Filled = testing::DrawnImage;

Image Noise(std::uint32_t width, std::uint32_t height)
{
    std::uint32_t state = 12345;
    return Filled(width, height, [&](std::uint32_t, std::uint32_t) {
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
        const Image source = Filled(width, 64, [&](std::uint32_t x, std::uint32_t) {
            return x < width / 2 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 0};
        });
        const SquareImage square = ResizeToSquare(source, 1024);
        int partlyTransparent = 0;
        for (std::size_t i = 0; i < square.image.rgba.size(); i += 4) {
            const std::uint8_t* p = &square.image.rgba[i];
            if (p[3] > 0) {
                ASSERT_GE(p[0], 254) << "pixel " << i / 4 << " of " << width;
                ASSERT_LE(p[1], 1) << "pixel " << i / 4 << " of " << width;
                partlyTransparent += p[3] < 255;
            }
        }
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
    for (const std::uint32_t at : {0u, 300u, 777u, 1023u}) {
        const int alphaShare = halfAlpha.Pixel(at, at)[3];
        EXPECT_NEAR(alphaShare, 128, 10);
        const double light = alphaShare / 255.0;
        const double encoded = 255 * (1.055 * std::pow(light, 1 / 2.4) - 0.055);
        EXPECT_NEAR(halfColour.Pixel(at, at)[0], encoded, 1.5);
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
    put(4, 124);
    put(8, 0x81007);
    put(12, 1024);
    put(16, 1024);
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
    ASSERT_EQ(texture.bytes.size(), 1048704u);
    EXPECT_TRUE(std::equal(texture.bytes.begin(), texture.bytes.begin() + 128, FaceTextureHead().begin()));
    const std::vector<std::uint8_t> blocks = EncodeDxt5(picture, 1);
    EXPECT_TRUE(std::equal(texture.bytes.begin() + 128, texture.bytes.end(), blocks.begin(), blocks.end()));
    EXPECT_FALSE(texture.resampled);
    EXPECT_EQ(texture.sourceWidth, 1024u);
    EXPECT_EQ(texture.sourceHeight, 1024u);
}

TEST(FaceTexture, FromPictureBytesTellsWhatThePictureWas)
{
    const Image picture = Filled(640, 360, [](std::uint32_t x, std::uint32_t y) {
        return Rgba{static_cast<std::uint8_t>(x / 3), static_cast<std::uint8_t>(y / 2), 90, 255};
    });
    const std::vector<std::uint8_t> png = EncodePicture(picture, PictureKind::Png);
    const FaceTexture texture = MakeFaceTextureFromPicture(png.data(), png.size());
    EXPECT_EQ(texture.bytes.size(), kFaceTextureBytes);
    EXPECT_EQ(texture.sourceFormat, "PNG");
    EXPECT_EQ(texture.sourceWidth, 640u);
    EXPECT_EQ(texture.sourceHeight, 360u);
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
    const std::uint8_t text[] = "no picture";
    EXPECT_THROW(MakeFaceTextureFromPicture(text, sizeof text), TextureError);
    EXPECT_THROW(MakeFaceTextureFromPicture(nullptr, 0), TextureError);
}

} // namespace
} // namespace kestrin::texture
