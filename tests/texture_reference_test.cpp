// The block decoders against libsquish's on random blocks, and the DXT5
// encoder's error against libsquish's cluster fit (native only: libsquish
// is a reference, never part of Kestrin).
#include "test_images.h"
#include "codec/block_codec.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace kestrin::texture {
namespace {

// Each format decodes 20000 random 16-byte blocks with both decoders and requires identical
// 64-byte outputs. The fixed seed 11 makes a failure reproducible from its format and trial
// number.
TEST(BlockDecoderReference, MatchesLibsquishOnRandomBlocks)
{
    // Pairs our format enum with the flag libsquish takes for the same format.
    struct Format {
        BlockFormat ours;
        int squish;
    };
    const Format formats[] = {{BlockFormat::Dxt1, squish::kDxt1}, {BlockFormat::Dxt3, squish::kDxt3},
                              {BlockFormat::Dxt5, squish::kDxt5}};
    std::mt19937 random(11);
    for (const Format& format : formats) {
        for (int trial = 0; trial < 20000; ++trial) {
            std::array<std::uint8_t, 16> block{};
            for (auto& byte : block) {
                // mt19937 yields 32-bit values, and the cast keeps only the low byte.
                byte = static_cast<std::uint8_t>(random());
            }
            // Random bytes make the two DXT5 alpha endpoints equal only about once in 256 blocks,
            // so every fourth trial forces that case, 5000 times per format.
            if (trial % 4 == 0) {
                block[0] = block[1]; // equal alpha endpoints
            }
            // 64 bytes hold the block's 16 pixels at 4 bytes (RGBA) each.
            std::array<std::uint8_t, 64> ours{}, theirs{};
            DecodeBlock(format.ours, block.data(), ours.data());
            squish::Decompress(theirs.data(), block.data(), format.squish);
            // ASSERT stops at the first mismatch, so one bad decode is reported rather than
            // thousands.
            ASSERT_EQ(ours, theirs) << "format " << static_cast<int>(format.ours) << ", trial " << trial;
        }
    }
}

/// Squared errors of colour and alpha of blocks as our decoder reads them.
struct SquaredErrors {
    // A long is wide enough here: a 64 x 64 image sums at most 12288 colour samples of 255
    // squared, 799027200 in all.
    long rgb = 0;
    long alpha = 0;
};

// Both encoders' blocks go through our own DXT5 decoder, so they are measured the same way. Byte 3
// of each RGBA pixel counts as alpha and the other three as colour.
SquaredErrors ErrorsOf(const Image& original, const std::vector<std::uint8_t>& blocks)
{
    const Image decoded = DecodeSurface(BlockFormat::Dxt5, blocks.data(), blocks.size(), original.width, original.height);
    SquaredErrors errors;
    for (std::size_t i = 0; i < original.rgba.size(); ++i) {
        // Each difference lies in -255..255 before it is squared.
        const long d = static_cast<long>(original.rgba[i]) - decoded.rgba[i];
        (i % 4 == 3 ? errors.alpha : errors.rgb) += d * d;
    }
    return errors;
}

// A guard on quality: on small pictures of the kinds a face texture is made
// from, the encoder's error is never above libsquish's cluster fit, in
// colour or in alpha.
TEST(Dxt5EncoderQuality, NoWorseThanLibsquishClusterFit)
{
    using testing::Rgba;
    // Clamps to 0..255 and then rounds, so the pattern formulas may run past either end; for
    // example 255 - 63 * 3 gives 66.
    const auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
    // A fixed integer hash stands in for a random source, so the pictures never depend on a
    // library's generator.
    const auto noise = [](std::uint32_t x, std::uint32_t y) {
        std::uint32_t h = x * 73856093u ^ y * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        // Unsigned arithmetic wraps modulo 2^32, so the top byte of h is 0..255 and the result is
        // that byte minus 128.
        return static_cast<int>(h >> 24) - 128; // -128..127, the same on every build
    };
    struct Case {
        const char* name;
        std::function<Rgba(std::uint32_t, std::uint32_t)> pixel;
    };
    const Case cases[] = {
        {"gradients with an alpha ramp",
         [&](std::uint32_t x, std::uint32_t y) {
             // At x = y = 63 the blue channel and alpha both reach 252, so alpha ramps down the
             // rows while colour varies across both axes.
             return Rgba{byte(x * 4.0), byte(255 - y * 3.0), byte((x + y) * 2.0), byte(y * 4.0)};
         }},
        {"skin-like shading with grain",
         [&](std::uint32_t x, std::uint32_t y) {
             // The product of sin and cos lies in -1..1, so light stays in 0.2..1.0.
             const double light = 0.6 + 0.4 * std::sin(x * 0.11) * std::cos(y * 0.07);
             // Integer division truncates toward zero, so the grain lies in -8..7.
             const int grain = noise(x, y) / 16;
             return Rgba{byte(225 * light + grain), byte(170 * light + grain), byte(140 * light + grain), 255};
         }},
        {"noise in every channel",
         [&](std::uint32_t x, std::uint32_t y) {
             // Swapped and shifted coordinates give each channel its own noise, with no link
             // between channels.
             return Rgba{byte(128 + noise(x, y)), byte(128 + noise(y, x)), byte(128 + noise(x + 7, y)),
                         byte(128 + noise(x, y + 7))};
         }},
        {"hard-edged shapes with cut-out alpha",
         [&](std::uint32_t x, std::uint32_t y) {
             // The disc has radius about 14.1 around (20, 30). The coordinates are converted to
             // double first, so the subtraction cannot wrap around as unsigned.
             const bool disc = (x - 20.0) * (x - 20.0) + (y - 30.0) * (y - 30.0) < 200;
             // The bar covers columns 37 through 51.
             const bool bar = x > 36 && x < 52;
             // Alpha is 0 in columns 0..3 of every 8 and 255 in the next four. Blocks start at
             // multiples of 4, so each block's background alpha is uniform.
             return disc  ? Rgba{200, 30, 40, 255}
                    : bar ? Rgba{20, 60, 220, 255}
                          : Rgba{240, 235, 200, static_cast<std::uint8_t>(x % 8 < 4 ? 0 : 255)};
         }},
    };
    for (const Case& c : cases) {
        // A 64 x 64 image is 16 x 16 blocks.
        const Image image = testing::DrawnImage(64, 64, c.pixel);
        // DXT5 at 64 x 64 needs 256 blocks of 16 bytes, 4096 bytes in all.
        std::vector<std::uint8_t> theirs(SurfaceBytes(BlockBytes(BlockFormat::Dxt5), image.width, image.height).value());
        squish::CompressImage(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                              theirs.data(), squish::kDxt5 | squish::kColourClusterFit);
        const SquaredErrors ours = ErrorsOf(image, EncodeDxt5(image, 1));
        const SquaredErrors squish = ErrorsOf(image, theirs);
        // EXPECT_LE lets a tie pass, and each check is made separately for colour and for alpha.
        EXPECT_LE(ours.rgb, squish.rgb) << c.name;
        EXPECT_LE(ours.alpha, squish.alpha) << c.name;
    }
}

} // namespace
} // namespace kestrin::texture
