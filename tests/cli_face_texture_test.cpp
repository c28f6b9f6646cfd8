// The texture library's face texture is what kestrin-cli inspect calls ready.
#include "cli/dds_analysis.h"
#include "texture/face_texture.h"

#include <gtest/gtest.h>

namespace kestrin::cli {
namespace {

TEST(FaceTextureInspection, AMadeFaceTextureIsReady)
{
    // Not square and smaller: the texture made is still the one a face takes.
    texture::Image picture;
    picture.width = 300;
    picture.height = 200;
    picture.rgba.assign(300 * 200 * 4, 0x80);
    const std::vector<std::uint8_t> bytes = texture::MakeFaceTexture(picture).bytes;

    const DdsInspection inspection =
        InspectDds(bytes.data(), bytes.size(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(inspection.Ready());
    EXPECT_FALSE(inspection.malformation.has_value());
    EXPECT_TRUE(inspection.differences.empty());
    EXPECT_EQ(inspection.format, "DXT5");
    EXPECT_EQ(inspection.expectedLength, std::optional<std::uint64_t>(bytes.size()));
}

} // namespace
} // namespace kestrin::cli
