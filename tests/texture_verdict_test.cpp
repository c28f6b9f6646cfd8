// The verdict on a DDS texture: each way it differs from the face texture,
// and why it cannot be trusted, on textures made to order in memory.
#include "texture/dds_verdict.h"

#include "picture/image.h"

#include "dds_files.h"
#include "finding_codes.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kestrin::texture {
namespace {

using testing::Bytes;
using testing::Codes;
using testing::CodesOf;
using testing::DdsFields;
using testing::FaceTexture;
using testing::FourCcOf;
using testing::Head;
using testing::Join;
using testing::MakeDds;
using testing::Repeat;
using testing::StockTexture;
using testing::Text;

// The whole file is in memory, so its byte count is passed both as the bytes available and as the
// file's length.
DdsInspection Inspect(const Bytes& bytes)
{
    return InspectDds(bytes.data(), bytes.size(), static_cast<std::int64_t>(bytes.size()));
}

// A case changes only the fields it names. The untouched DdsFields defaults are what the
// well-formed cases expect to show no differences.
Bytes Dds(const std::function<void(DdsFields&)>& change)
{
    DdsFields fields;
    change(fields);
    return MakeDds(fields);
}

// An empty malformation means well formed. expectedLength is empty where no length can be worked
// out from the header.
struct TextureCase {
    const char* name;
    Bytes bytes;
    std::string malformation; // empty: well formed
    Codes differences;
    std::optional<std::uint64_t> expectedLength;
};

class TextureInspectionTest : public ::testing::TestWithParam<TextureCase> {};

TEST_P(TextureInspectionTest, NamesEachDifferenceFromTheFaceTexture)
{
    const TextureCase& c = GetParam();
    const DdsInspection inspection = Inspect(c.bytes);
    EXPECT_EQ(inspection.malformation ? inspection.malformation->code : "", c.malformation);
    EXPECT_EQ(CodesOf(inspection.differences), c.differences);
    EXPECT_EQ(inspection.expectedLength, c.expectedLength);
    // A texture is ready only with neither a malformation nor a difference.
    EXPECT_EQ(inspection.Ready(), c.malformation.empty() && c.differences.empty());
    // The reported length is the length passed in, whatever the verdict.
    EXPECT_EQ(inspection.length, static_cast<std::int64_t>(c.bytes.size()));
}

// The face texture's judgement reads a texture's headers once and hands them
// to the verdict: the verdict from those headers is the one from the bytes.
TEST_P(TextureInspectionTest, GivesTheSameVerdictFromHeadersReadBefore)
{
    // ReadDdsHead may throw TextureError, and that is allowed only for cases that expect a
    // malformation. Other malformed cases, such as cut-off surfaces, must reach the same verdict
    // from the head and the length alone.
    const TextureCase& c = GetParam();
    const auto length = static_cast<std::int64_t>(c.bytes.size());
    std::optional<DdsHead> head;
    try {
        head = ReadDdsHead(c.bytes.data(), c.bytes.size());
    } catch (const TextureError&) {
        EXPECT_NE(c.malformation, "") << "headers that cannot be read are a malformation";
        return;
    }
    // Only the file length, not the surface bytes, goes with the head, so truncation and leftover
    // bytes are judged from that length.
    const DdsInspection fromHead = InspectDds(*head, length);
    EXPECT_EQ(fromHead.malformation ? fromHead.malformation->code : "", c.malformation);
    EXPECT_EQ(CodesOf(fromHead.differences), c.differences);
    EXPECT_EQ(fromHead.expectedLength, c.expectedLength);
    // The summaries must agree too, not just the codes and the expected length.
    EXPECT_EQ(TextureSummary(fromHead), TextureSummary(Inspect(c.bytes)));
}

// 128 header bytes plus 1048576 surface bytes: 1024 x 1024 DXT5 is 256 x 256 blocks of 16 bytes.
const std::uint64_t kFaceLength = 1048704;

INSTANTIATE_TEST_SUITE_P(
    WellFormed, TextureInspectionTest,
    ::testing::Values(
        TextureCase{"TheFaceTextureIsReady", FaceTexture(), "", {}, kFaceLength},
        TextureCase{"AMipCountOfZeroMeansOneLevel", Dds([](DdsFields& s) { s.mipCount = 0; }), "", {}, kFaceLength},
        // Writers fill these in differently; none of them makes a texture unusable.
        TextureCase{"FlagsAndPitchAreNotHeldAgainstIt", Dds([](DdsFields& s) {
                        s.headerFlags = 0x000A1007; // mip-count and linear-size flags set
                        s.pitchOrLinearSize = 12345;
                    }),
                    "", {}, kFaceLength},
        TextureCase{"TheStockTextureDiffersThreeWays", StockTexture(), "", {"mip_maps", "format", "dimensions"}, 174904},
        TextureCase{"Dxt3", Dds([](DdsFields& s) { s.fourCc = "DXT3"; }), "", {"format"}, kFaceLength},
        TextureCase{"Dxt1WithoutMips", Dds([](DdsFields& s) {
                        s.fourCc = "DXT1";
                        // DXT1 uses 8 bytes per block: 256 x 256 x 8 = 524288.
                        s.surfaceBytes = 524288;
                    }),
                    "", {"format"}, 128 + 524288},
        TextureCase{"TwiceTheSize", Dds([](DdsFields& s) {
                        s.width = s.height = 2048;
                        // 2048 x 2048 DXT5 is 512 x 512 blocks of 16 bytes.
                        s.surfaceBytes = 4194304;
                    }),
                    "", {"dimensions"}, 128 + 4194304},
        TextureCase{"NotSquare", Dds([](DdsFields& s) {
                        s.height = 512;
                        // 1024 x 512 is 256 x 128 blocks of 16 bytes.
                        s.surfaceBytes = 524288;
                    }),
                    "", {"dimensions"}, 128 + 524288},
        TextureCase{"MipsLeftOnInAnOtherwiseRightTexture", Dds([](DdsFields& s) {
                        s.mipCount = 11;
                        // 1048576 + 262144 + 65536 + 16384 + 4096 + 1024 + 256 + 64, plus one
                        // 16-byte block each for the 4, 2 and 1 levels, gives 1398128.
                        s.surfaceBytes = 1398128; // 1024 down to 1, with the 4 x 4 minimum block
                    }),
                    "", {"mip_maps"}, 128 + 1398128},
        TextureCase{"SrgbExportWithADx10Header", Dds([](DdsFields& s) { s.dxgiFormat = 78; }), "", {"dx10_header"},
                    148 + 1048576},
        TextureCase{"Bc1InADx10Header", Dds([](DdsFields& s) {
                        s.dxgiFormat = 71;
                        s.surfaceBytes = 524288;
                    }),
                    "", {"format", "dx10_header"}, 148 + 524288},
        TextureCase{"NormalMapFlaggedDxt5", Dds([](DdsFields& s) { s.pixelFormatFlags |= 0x80000000; }), "",
                    {"dxt5_variant"}, kFaceLength},
        TextureCase{"YCoCgDxt5", Dds([](DdsFields& s) { s.colourTransform = FourCcOf("YCG1"); }), "", {"dxt5_variant"},
                    kFaceLength},
        TextureCase{"SwizzledDxt5", Dds([](DdsFields& s) { s.rgbBitCount = FourCcOf("xGBR"); }), "", {"dxt5_variant"},
                    kFaceLength},
        TextureCase{"BytesLeftOver", Join({FaceTexture(), Text("trailing")}), "", {"leftover_bytes"}, kFaceLength},
        TextureCase{"Uncompressed32Bit", Dds([](DdsFields& s) {
                        s.pixelFormatFlags = 0x41; // RGB with alpha
                        s.rgbBitCount = 32;
                        // 32 bits per pixel: 1024 x 1024 x 4 bytes.
                        s.surfaceBytes = 4194304;
                    }),
                    "", {"format"}, 128 + 4194304},
        // Nothing to measure an unknown format by: no length is expected, and none is held against it.
        TextureCase{"UnknownFourCc", Dds([](DdsFields& s) {
                        s.fourCc = "ABCD";
                        // 77 surface bytes is neither truncation nor leftover, because no length
                        // is expected for this format.
                        s.surfaceBytes = 77;
                    }),
                    "", {"format"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Malformed, TextureInspectionTest,
    ::testing::Values(
        TextureCase{"Empty", Bytes{}, "too_short", {}, std::nullopt},
        TextureCase{"ThreeBytesOfMagic", Text("DDS"), "too_short", {}, std::nullopt},
        TextureCase{"NoMagic", Join({Text("\x89PNG"), Repeat(0, 200)}), "not_dds", {}, std::nullopt},
        TextureCase{"HeaderCutOff", Head(FaceTexture(), 100), "truncated_header", {},
                    std::nullopt},
        TextureCase{"WrongHeaderSize", Dds([](DdsFields& s) { s.headerSize = 100; }), "header_size", {}, std::nullopt},
        TextureCase{"WrongPixelFormatSize", Dds([](DdsFields& s) { s.pixelFormatSize = 24; }), "pixel_format_size", {},
                    std::nullopt},
        TextureCase{"Dx10HeaderCutOff", Head(Dds([](DdsFields& s) { s.dxgiFormat = 77; }), 140),
                    "truncated_header", {}, std::nullopt},
        TextureCase{"SurfacesCutOff", Dds([](DdsFields& s) { s.surfaceBytes = 1048575; }), "truncated_surfaces", {},
                    kFaceLength},
        // The differences are still named when the surfaces are cut off.
        TextureCase{"StockTextureCutOff", Head(StockTexture(), 174903), "truncated_surfaces",
                    {"mip_maps", "format", "dimensions"}, 174904},
        TextureCase{"ZeroWidth", Dds([](DdsFields& s) { s.width = 0; }), "zero_size", {"dimensions"}, std::nullopt},
        TextureCase{"MoreMipsThanTheChainHas", Dds([](DdsFields& s) { s.mipCount = 12; }), "mip_count", {"mip_maps"},
                    std::nullopt},
        TextureCase{"AbsurdMipCount", Dds([](DdsFields& s) { s.mipCount = 0xFFFFFFFF; }), "mip_count", {"mip_maps"},
                    std::nullopt},
        // 2^30 x 2^30 blocks of 16 bytes: more than 64 bits can count, and no allocation for it.
        TextureCase{"AbsurdDimensions", Dds([](DdsFields& s) {
                        s.width = s.height = 0xFFFFFFFF;
                        // Sixteen surface bytes keep the file small, and with no expected length
                        // the verdict is still truncated surfaces.
                        s.surfaceBytes = 16;
                    }),
                    "truncated_surfaces", {"dimensions"}, std::nullopt},
        TextureCase{"AbsurdUncompressedDimensions", Dds([](DdsFields& s) {
                        s.width = s.height = 0xFFFFFFFF;
                        // 0xFFFFFFFF halves down to 1 in exactly 32 levels, so the mip count is
                        // consistent and shows only as a difference. The 128-bit pixels then
                        // overflow the length, as the block case above does.
                        s.mipCount = 32;
                        s.pixelFormatFlags = 0x40;
                        s.rgbBitCount = 128;
                        s.surfaceBytes = 16;
                    }),
                    "truncated_surfaces", {"mip_maps", "format", "dimensions"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextureInspection, ReportsWhatTheHeaderSays)
{
    DdsFields fields;
    // Setting a DXGI format makes MakeDds write a DX10 header, so the reported FourCC is "DX10".
    fields.dxgiFormat = 78;
    const Bytes bytes = MakeDds(fields);
    const DdsInspection dx10 = Inspect(bytes);
    EXPECT_EQ(dx10.width, 1024u);
    EXPECT_EQ(dx10.height, 1024u);
    // The mip count is left at its default and read back as 1.
    EXPECT_EQ(dx10.mipCount, 1u);
    EXPECT_EQ(dx10.fourCc, "DX10");
    EXPECT_EQ(dx10.dxgiFormat, 78u);
    EXPECT_EQ(dx10.format, "BC3_UNORM_SRGB (DXT5)");

    const DdsInspection stock = Inspect(StockTexture());
    EXPECT_EQ(stock.format, "DXT1");
    EXPECT_EQ(stock.mipCount, 10u);
    // Without a DX10 header no DXGI format is reported at all.
    EXPECT_FALSE(stock.dxgiFormat);
}

} // namespace
} // namespace kestrin::texture
