// The block decoders against libsquish's on random blocks (native only:
// libsquish is a reference, never part of Kestrin).
#include "texture/block_codec.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <array>
#include <random>

namespace kestrin::texture {
namespace {

TEST(BlockDecoderReference, MatchesLibsquishOnRandomBlocks)
{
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
                byte = static_cast<std::uint8_t>(random());
            }
            if (trial % 4 == 0) {
                block[0] = block[1]; // equal alpha endpoints
            }
            std::array<std::uint8_t, 64> ours{}, theirs{};
            DecodeBlock(format.ours, block.data(), ours.data());
            squish::Decompress(theirs.data(), block.data(), format.squish);
            ASSERT_EQ(ours, theirs) << "format " << static_cast<int>(format.ours) << ", trial " << trial;
        }
    }
}

} // namespace
} // namespace kestrin::texture
