// The block decoders and the DXT5 encoder: exact where a result can be
// exact, bounded where it cannot, and alike whatever the thread count.
#include "codec/block_codec.h"
#include "codec/block_layout.h"

#include "allocation_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace kestrin::texture {
namespace {

using Pixels = std::array<std::uint8_t, 64>;
using Block = std::array<std::uint8_t, 16>;

Pixels Decoded(BlockFormat format, const std::uint8_t* block)
{
    Pixels out{};
    DecodeBlock(format, block, out.data());
    return out;
}

Block Encoded(const Pixels& pixels)
{
    Block block{};
    EncodeDxt5Block(pixels.data(), block.data());
    return block;
}

Pixels OneColour(int r, int g, int b, int a)
{
    Pixels p{};
    for (int i = 0; i < 16; ++i) {
        p[4 * i + 0] = static_cast<std::uint8_t>(r);
        p[4 * i + 1] = static_cast<std::uint8_t>(g);
        p[4 * i + 2] = static_cast<std::uint8_t>(b);
        p[4 * i + 3] = static_cast<std::uint8_t>(a);
    }
    return p;
}

long SquaredError(const Pixels& a, const Pixels& b, int firstChannel, int channels)
{
    long sum = 0;
    for (int i = 0; i < 16; ++i) {
        for (int c = firstChannel; c < firstChannel + channels; ++c) {
            const long d = a[4 * i + c] - b[4 * i + c];
            sum += d * d;
        }
    }
    return sum;
}

std::uint16_t Endpoint(const Block& block, int which)
{
    const int at = layout::kAlphaBlockBytes + (which == 0 ? layout::kColour0Offset : layout::kColour1Offset);
    return static_cast<std::uint16_t>(block[at] | (block[at + 1] << 8));
}

std::uint32_t ColourIndices(const Block& block)
{
    std::uint32_t indices = 0;
    std::memcpy(&indices, block.data() + layout::kAlphaBlockBytes + layout::kColourIndicesOffset, 4);
    return indices;
}

// ---------------------------------------------------------------------------
// Decoders, on blocks worked out by hand.

TEST(BlockDecoder, Dxt1FourAndThreeColourModes)
{
    struct Case {
        const char* what;
        std::array<std::uint8_t, 8> block;
        std::array<std::array<int, 4>, 4> palette; // RGBA of indices 0..3
    };
    // 0xF800 is pure red (31, 0, 0) -> 255; 0x001F pure blue; 0x7BEF is (15, 31, 15) -> (123, 125, 123).
    const Case cases[] = {
        {"four colours: red above blue",
         {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
         {{{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}}},
        {"three colours and transparent: blue not above red",
         {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4},
         {{{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}}},
        {"equal endpoints read in three-colour mode",
         {0xEF, 0x7B, 0xEF, 0x7B, 0xE4, 0xE4, 0xE4, 0xE4},
         {{{123, 125, 123, 255}, {123, 125, 123, 255}, {123, 125, 123, 255}, {0, 0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Pixels out = Decoded(BlockFormat::Dxt1, c.block.data());
        // Indices 0xE4 = 3, 2, 1, 0 from the top bits: pixel 0 has index 0.
        for (int i = 0; i < 16; ++i) {
            const int index = i % 4;
            for (int ch = 0; ch < 4; ++ch) {
                EXPECT_EQ(out[4 * i + ch], c.palette[index][ch]) << "pixel " << i << " channel " << ch;
            }
        }
    }
}

TEST(BlockDecoder, Dxt3AndDxt5ReadTheColourBlockInFourColourModeAlways)
{
    for (BlockFormat format : {BlockFormat::Dxt3, BlockFormat::Dxt5}) {
        std::array<std::uint8_t, 16> block{};
        const std::uint8_t colour[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4}; // blue, then red
        std::memcpy(block.data() + 8, colour, 8);
        const Pixels out = Decoded(format, block.data());
        EXPECT_EQ(out[4 * 2 + 0], 85);   // index 2: a third of the way from blue to red
        EXPECT_EQ(out[4 * 2 + 2], 170);
        EXPECT_EQ(out[4 * 3 + 0], 170);  // index 3: two thirds
        EXPECT_EQ(out[4 * 3 + 2], 85);
    }
}

TEST(BlockDecoder, Dxt3AlphaIsFourBitsPerPixel)
{
    std::array<std::uint8_t, 16> block{};
    block[0] = 0xF0; // pixel 0: 0, pixel 1: 15
    block[1] = 0x18; // pixel 2: 8, pixel 3: 1
    const Pixels out = Decoded(BlockFormat::Dxt3, block.data());
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 255);
    EXPECT_EQ(out[11], 136);
    EXPECT_EQ(out[15], 17);
}

TEST(BlockDecoder, Dxt5AlphaInBothModes)
{
    struct Case {
        std::uint8_t a0, a1;
        std::array<int, 8> palette;
    };
    const Case cases[] = {
        // Sevenths, truncated: (6 * 200 + 1 * 10) / 7 = 172 and so on.
        {200, 10, {200, 10, 172, 145, 118, 91, 64, 37}},
        // Fifths, truncated, then 0 and 255.
        {10, 200, {10, 200, 48, 86, 124, 162, 0, 255}},
        {77, 77, {77, 77, 77, 77, 77, 77, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int{c.a0} << ", " << int{c.a1});
        std::array<std::uint8_t, 16> block{};
        block[0] = c.a0;
        block[1] = c.a1;
        // Pixels 0..7 take indices 0..7: 0 1 2 3 4 5 6 7 packed three bits each.
        const std::uint64_t bits = 0b111'110'101'100'011'010'001'000;
        for (int i = 0; i < 6; ++i) {
            block[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
        const Pixels out = Decoded(BlockFormat::Dxt5, block.data());
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(out[4 * i + 3], c.palette[i]) << "index " << i;
        }
    }
}

TEST(BlockCodec, SurfaceBytesCountPartialBlocksWholeAndNoneForASideOfZero)
{
    struct Case {
        std::size_t blockBytes;
        std::uint32_t width, height;
        std::optional<std::uint64_t> bytes;
    };
    const Case cases[] = {
        {16, 5, 3, 2 * 16},
        {8, 1024, 1024, 256 * 256 * 8},
        {16, 0, 8, 0},
        {8, 8, 0, 0},
        {8, 0xFFFFFFFF, 0xFFFFFFFF, std::uint64_t{1} << 63},
        {16, 0xFFFFFFFF, 0xFFFFFFFF, std::nullopt}, // 2^64: one past what 64 bits hold
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SurfaceBytes(c.blockBytes, c.width, c.height), c.bytes)
            << c.blockBytes << "-byte blocks, " << c.width << " x " << c.height;
    }
}

TEST(BlockDecoder, SurfaceDropsPixelsBeyondPartialBlocksAndRefusesShortData)
{
    // 5 x 3 pixels: two blocks across, one down; every block a different colour.
    std::vector<std::uint8_t> data(2 * 16, 0);
    const std::uint16_t colours[2] = {0xF800, 0x07E0}; // red, green
    for (int b = 0; b < 2; ++b) {
        data[16 * b + 8] = static_cast<std::uint8_t>(colours[b]);
        data[16 * b + 9] = static_cast<std::uint8_t>(colours[b] >> 8);
    }
    const Image image = DecodeSurface(BlockFormat::Dxt5, data.data(), data.size(), 5, 3);
    ASSERT_EQ(image.rgba.size(), 5u * 3 * 4);
    EXPECT_EQ(image.Pixel(3, 2)[0], 255);
    EXPECT_EQ(image.Pixel(4, 2)[0], 0);
    EXPECT_EQ(image.Pixel(4, 2)[1], 255);
    EXPECT_THROW(DecodeSurface(BlockFormat::Dxt5, data.data(), data.size() - 1, 5, 3), TextureError);
}

// ---------------------------------------------------------------------------
// The encoder's exact results.

/// The least error any four-colour block can give a block of one colour:
/// every channel on its nearest value among the endpoints and the palette
/// entries a third of the way, found by trying every pair.
long BestOneColourError(int r, int g, int b)
{
    const auto channelBest = [](int value, int bits) {
        long best = LONG_MAX;
        for (int x = 0; x < (1 << bits); ++x) {
            for (int y = 0; y < (1 << bits); ++y) {
                const int wx = bits == 5 ? layout::Widen5(x) : layout::Widen6(x);
                const int wy = bits == 5 ? layout::Widen5(y) : layout::Widen6(y);
                const long d = layout::Third(wx, wy) - value;
                best = std::min(best, d * d);
            }
        }
        return best;
    };
    return channelBest(r, 5) + channelBest(g, 6) + channelBest(b, 5);
}

TEST(Dxt5Encoder, OneColourDecodesToTheClosestReachableColour)
{
    // Every 8-bit value in every channel, most of which 5:6:5 cannot hold.
    for (int v = 0; v < 256; ++v) {
        for (const auto& rgb : {std::array<int, 3>{v, v, v}, std::array<int, 3>{255 - v, (v * 7) % 256, v}}) {
            SCOPED_TRACE(::testing::Message() << rgb[0] << ", " << rgb[1] << ", " << rgb[2]);
            const Pixels in = OneColour(rgb[0], rgb[1], rgb[2], 255);
            const Pixels out = Decoded(BlockFormat::Dxt5, Encoded(in).data());
            ASSERT_EQ(SquaredError(in, out, 0, 3), 16 * BestOneColourError(rgb[0], rgb[1], rgb[2]));
        }
    }
}

TEST(Dxt5Encoder, TwoColoursOf565AreLossless)
{
    std::mt19937 random(8);
    for (int trial = 0; trial < 500; ++trial) {
        const layout::Rgb8 colours[2] = {layout::Widen(layout::Unpack565(static_cast<std::uint16_t>(random()))),
                                         layout::Widen(layout::Unpack565(static_cast<std::uint16_t>(random())))};
        Pixels in{};
        for (int i = 0; i < 16; ++i) {
            const layout::Rgb8& c = colours[random() % 2];
            in[4 * i + 0] = static_cast<std::uint8_t>(c.r);
            in[4 * i + 1] = static_cast<std::uint8_t>(c.g);
            in[4 * i + 2] = static_cast<std::uint8_t>(c.b);
            in[4 * i + 3] = 255;
        }
        const Pixels out = Decoded(BlockFormat::Dxt5, Encoded(in).data());
        ASSERT_EQ(SquaredError(in, out, 0, 3), 0) << "trial " << trial;
    }
}

TEST(Dxt5Encoder, AlphaThatTheBlockCanHoldIsLossless)
{
    struct Case {
        const char* what;
        std::vector<int> values; // spread over the 16 pixels in turn
    };
    const Case cases[] = {
        {"opaque", {255}},
        {"transparent", {0}},
        {"one value", {131}},
        {"0 and 255", {0, 255}},
        {"two values", {37, 201}},
        {"two close values", {100, 101}},
        {"0, 255 and two values between", {0, 255, 90, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pixels in = OneColour(10, 20, 30, 0);
        for (int i = 0; i < 16; ++i) {
            in[4 * i + 3] = static_cast<std::uint8_t>(c.values[(i * 7) % c.values.size()]);
        }
        const Pixels out = Decoded(BlockFormat::Dxt5, Encoded(in).data());
        EXPECT_EQ(SquaredError(in, out, 3, 1), 0);
    }
}

/// The least alpha error any pair of endpoints gives the block, each pixel
/// on its nearest palette value: every pair tried.
long BestPossibleAlphaError(const Pixels& pixels)
{
    long best = LONG_MAX;
    for (int a0 = 0; a0 < 256; ++a0) {
        for (int a1 = 0; a1 < 256; ++a1) {
            const auto palette = layout::AlphaPalette(a0, a1);
            long error = 0;
            for (int i = 0; i < 16; ++i) {
                long nearest = LONG_MAX;
                for (const int value : palette) {
                    nearest = std::min<long>(nearest, (pixels[4 * i + 3] - value) * (pixels[4 * i + 3] - value));
                }
                error += nearest;
            }
            best = std::min(best, error);
        }
    }
    return best;
}

TEST(Dxt5Encoder, AlphaEndpointsFoundBeyondOrInsideTheExtremes)
{
    // Truncated palette values make the best endpoints of these blocks lie
    // well away from their lowest and highest alpha.
    struct Case {
        const char* what;
        int alphas[16];
    };
    const Case cases[] = {
        {"spanning six of the seven steps", {83, 83, 85, 85, 97, 97, 97, 97, 111, 111, 111, 112, 122, 123, 124, 126}},
        {"the lower endpoint below the lowest",
         {168, 168, 170, 170, 171, 172, 175, 176, 193, 193, 194, 197, 206, 206, 206, 207}},
        {"four levels, best in the six-value mode",
         {117, 117, 118, 119, 134, 134, 134, 134, 152, 152, 152, 152, 166, 166, 166, 166}},
        {"four levels, both endpoints outside",
         {119, 120, 120, 120, 133, 133, 133, 133, 153, 154, 154, 154, 174, 174, 175, 175}},
        {"one pixel far below the rest", {34, 39, 40, 46, 47, 47, 51, 52, 52, 55, 56, 56, 58, 58, 58, 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pixels in = OneColour(90, 90, 90, 0);
        for (int i = 0; i < 16; ++i) {
            in[4 * i + 3] = static_cast<std::uint8_t>(c.alphas[(i * 7) % 16]);
        }
        const Pixels out = Decoded(BlockFormat::Dxt5, Encoded(in).data());
        EXPECT_EQ(SquaredError(in, out, 3, 1), BestPossibleAlphaError(in));
    }
}

TEST(Dxt5Encoder, FirstEndpointAboveSecondOrOneIndexOnly)
{
    std::mt19937 random(5);
    for (int trial = 0; trial < 3000; ++trial) {
        Pixels in{};
        const int spread = 1 + trial % 64; // from nearly flat to anything
        const int base = static_cast<int>(random() % 256);
        for (auto& v : in) {
            v = static_cast<std::uint8_t>(std::clamp(base + static_cast<int>(random() % spread) - spread / 2, 0, 255));
        }
        const Block block = Encoded(in);
        const std::uint16_t c0 = Endpoint(block, 0), c1 = Endpoint(block, 1);
        ASSERT_TRUE(c0 > c1 || (c0 == c1 && ColourIndices(block) == 0))
            << "trial " << trial << ": " << c0 << " " << c1 << " " << ColourIndices(block);
    }
}

// ---------------------------------------------------------------------------
// Whole pictures.

/// Colours that change along x on a line through RGB space; alpha changes along y.
Image Gradient(std::uint32_t width, std::uint32_t height)
{
    Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t ramp = x * 255 / (width - 1);
            std::uint8_t* p = image.Pixel(x, y);
            p[0] = static_cast<std::uint8_t>(ramp);
            p[1] = static_cast<std::uint8_t>(64 + ramp / 2);
            p[2] = static_cast<std::uint8_t>(255 - ramp);
            p[3] = static_cast<std::uint8_t>(255 - y * 255 / (height - 1));
        }
    }
    return image;
}

double Rmse(const Image& a, const Image& b, int firstChannel, int channels)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        for (int c = firstChannel; c < firstChannel + channels; ++c) {
            const double d = a.rgba[i + c] - b.rgba[i + c];
            sum += d * d;
        }
    }
    return std::sqrt(sum / (a.rgba.size() / 4 * channels));
}

TEST(Dxt5Encoder, SmoothGradientsStayClose)
{
    // 5:6:5 alone is up to 4 levels off; the entries between the endpoints
    // bring a ramp of steps of 4 levels (64 pixels) to about 1.5 and one of
    // steps of 1 (256 pixels) under 1. Alpha has 8 levels a block for at most
    // 16 distinct values along y.
    struct Case {
        std::uint32_t size;
        double rgbBound;
        double alphaBound;
    };
    for (const Case& c : {Case{64, 1.6, 0.2}, Case{256, 1.0, 0.05}}) {
        SCOPED_TRACE(c.size);
        const Image in = Gradient(c.size, c.size);
        const std::vector<std::uint8_t> blocks = EncodeDxt5(in, 1);
        const Image out = DecodeSurface(BlockFormat::Dxt5, blocks.data(), blocks.size(), c.size, c.size);
        EXPECT_LT(Rmse(in, out, 0, 3), c.rgbBound) << "rgb";
        EXPECT_LT(Rmse(in, out, 3, 1), c.alphaBound) << "alpha";
    }
}

TEST(Dxt5Encoder, SameBytesWhateverTheThreadCount)
{
    Image image = Gradient(128, 96);
    std::mt19937 random(3);
    for (std::size_t i = 0; i < image.rgba.size(); i += 5) {
        image.rgba[i] = static_cast<std::uint8_t>(image.rgba[i] + random() % 24); // texture, not just a ramp
    }
    const std::vector<std::uint8_t> one = EncodeDxt5(image, 1);
    ASSERT_EQ(one.size(), 128u / 4 * 96 / 4 * 16);
    for (unsigned threads : {0u, 2u, 3u, 7u, 64u}) {
        EXPECT_EQ(EncodeDxt5(image, threads), one) << threads << " threads";
    }
}

// Memory that runs out while the helper threads start (the thread's own
// state, the list of threads growing) must reach the caller as bad_alloc,
// with every helper started joined: a thread left joinable ends the program.
TEST(Dxt5Encoder, JoinsItsThreadsWhenMemoryRunsOutAsTheyStart)
{
    const Image image = Gradient(64, 64);
    const std::vector<std::uint8_t> whole = EncodeDxt5(image, 1);
    int failures = 0;
    for (long failing = 1;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        testing::FailAllocation(failing);
        try {
            const std::vector<std::uint8_t> blocks = EncodeDxt5(image, 6);
            EXPECT_FALSE(testing::AllocationFailed());
            EXPECT_EQ(blocks, whole);
            break; // every allocation the encoder makes has failed in turn
        } catch (const std::bad_alloc&) {
            EXPECT_TRUE(testing::AllocationFailed());
            ++failures;
        }
    }
    EXPECT_GE(failures, 6) << "the blocks, and each thread started and the list of them";
}

TEST(Dxt5Encoder, RefusesPicturesOfWholeBlocksOnly)
{
    EXPECT_THROW(EncodeDxt5(Gradient(6, 8)), TextureError);
    Image wrongLength = Gradient(8, 8);
    wrongLength.rgba.pop_back();
    EXPECT_THROW(EncodeDxt5(wrongLength), TextureError);
}

} // namespace
} // namespace kestrin::texture
