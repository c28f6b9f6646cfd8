// Texture and container inspection, on made-up files in memory and on disk.
#include "cli/container_analysis.h"
#include "cli/dds_analysis.h"
#include "cli/file_analysis.h"

#include "engine/container_scan.h"


#include "dds_files.h"
#include "engine/memory_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrin::cli {
namespace {

using testing::Bytes;
using testing::DdsFields;
using testing::FaceTexture;
using testing::FourCcOf;
using testing::Join;
using testing::Le;
using testing::MakeDds;
using testing::Repeat;
using testing::StockTexture;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;

using Codes = std::vector<std::string>;

Codes CodesOf(const std::vector<Finding>& findings)
{
    Codes codes;
    for (const Finding& finding : findings) {
        codes.push_back(finding.code);
    }
    return codes;
}

DdsInspection Inspect(const Bytes& bytes)
{
    return InspectDds(bytes.data(), bytes.size(), static_cast<std::int64_t>(bytes.size()));
}

/// The first `count` bytes.
Bytes Head(const Bytes& bytes, std::size_t count)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes Dds(const std::function<void(DdsFields&)>& change)
{
    DdsFields fields;
    change(fields);
    return MakeDds(fields);
}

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
    EXPECT_EQ(inspection.Ready(), c.malformation.empty() && c.differences.empty());
    EXPECT_EQ(inspection.length, static_cast<std::int64_t>(c.bytes.size()));
}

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
                        s.surfaceBytes = 524288;
                    }),
                    "", {"format"}, 128 + 524288},
        TextureCase{"TwiceTheSize", Dds([](DdsFields& s) {
                        s.width = s.height = 2048;
                        s.surfaceBytes = 4194304;
                    }),
                    "", {"dimensions"}, 128 + 4194304},
        TextureCase{"NotSquare", Dds([](DdsFields& s) {
                        s.height = 512;
                        s.surfaceBytes = 524288;
                    }),
                    "", {"dimensions"}, 128 + 524288},
        TextureCase{"MipsLeftOnInAnOtherwiseRightTexture", Dds([](DdsFields& s) {
                        s.mipCount = 11;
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
                        s.surfaceBytes = 4194304;
                    }),
                    "", {"format"}, 128 + 4194304},
        // Nothing to measure an unknown format by: no length is expected, and none is held against it.
        TextureCase{"UnknownFourCc", Dds([](DdsFields& s) {
                        s.fourCc = "ABCD";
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
                        s.surfaceBytes = 16;
                    }),
                    "truncated_surfaces", {"dimensions"}, std::nullopt},
        TextureCase{"AbsurdUncompressedDimensions", Dds([](DdsFields& s) {
                        s.width = s.height = 0xFFFFFFFF;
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
    fields.dxgiFormat = 78;
    const Bytes bytes = MakeDds(fields);
    const DdsInspection dx10 = Inspect(bytes);
    EXPECT_EQ(dx10.width, 1024u);
    EXPECT_EQ(dx10.height, 1024u);
    EXPECT_EQ(dx10.mipCount, 1u);
    EXPECT_EQ(dx10.fourCc, "DX10");
    EXPECT_EQ(dx10.dxgiFormat, 78u);
    EXPECT_EQ(dx10.format, "BC3_UNORM_SRGB (DXT5)");

    const DdsInspection stock = Inspect(StockTexture());
    EXPECT_EQ(stock.format, "DXT1");
    EXPECT_EQ(stock.mipCount, 10u);
    EXPECT_FALSE(stock.dxgiFormat);
}

TEST(TextureInspection, ReadsTheTextureFromAnOffsetToTheEndOfTheFile)
{
    const Bytes bytes = Join({Text("prefix"), FaceTexture()});
    MemoryFile file(bytes.data(), bytes.size());
    const DdsInspection inspection = InspectDdsIn(file, 6);
    EXPECT_TRUE(inspection.Ready());
    EXPECT_EQ(inspection.length, static_cast<std::int64_t>(kFaceLength));
}

const Bytes kMagic = Text("DDS ");
const Bytes kOldSize = Le(kTextureSizeField.oldValue);
const Bytes kOldBlock = Le(kTextureBlockSizeField.oldValue);
const Bytes kNewSize = Le(kTextureSizeField.newValue);
const Bytes kNewBlock = Le(kTextureBlockSizeField.newValue);

struct ContainerCase {
    const char* name;
    Bytes bytes;
    Position textureMagic;
    std::vector<Position> oldPositions;
    std::vector<Position> newPositions;
    std::string verdict;
    Codes problems;
};

class ContainerInspectionTest : public ::testing::TestWithParam<ContainerCase> {};

std::vector<Position> Positions(const SizeValues& values)
{
    std::vector<Position> positions;
    for (const SizeValueAt& value : values.listed) {
        positions.push_back(value.position);
    }
    return positions;
}

TEST_P(ContainerInspectionTest, FindsTheFieldsInFrontOfTheTexture)
{
    const ContainerCase& c = GetParam();
    MemoryFile file(c.bytes.data(), c.bytes.size());
    const ContainerInspection inspection = InspectContainer(file);
    EXPECT_EQ(inspection.length, static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(inspection.textureMagic, c.textureMagic);
    EXPECT_EQ(Positions(inspection.oldSizeValues), c.oldPositions);
    EXPECT_EQ(Positions(inspection.newSizeValues), c.newPositions);
    EXPECT_EQ(inspection.verdict, c.verdict);
    EXPECT_EQ(CodesOf(inspection.problems), c.problems);
    EXPECT_EQ(inspection.texture.has_value(), c.textureMagic != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerInspectionTest,
    ::testing::Values(
        ContainerCase{"StockContainerIsReadyToConvert",
                      Join({Text("head"), kOldBlock, Text("x"), kOldSize, StockTexture()}), 14, {5, 10}, {},
                      "ready to convert", {}},
        ContainerCase{"ConvertedContainerWithTheFaceTexture", Join({Text("head"), kNewBlock, kNewSize, FaceTexture()}),
                      13, {}, {5, 9}, "converted", {}},
        ContainerCase{"ConvertedButTheTextureIsNot", Join({kNewSize, StockTexture()}), 5, {}, {1}, "not ready",
                      {"texture_not_ready"}},
        ContainerCase{"FieldsOnlyBehindTheMagicDoNotCount", Join({Text("head"), kMagic, kOldSize, kNewSize}), 5,
                      {}, {}, "not ready", {"no_size_fields"}},
        ContainerCase{"NoMagicListsTheFieldsOfTheWholeFile", Join({Text("ab"), kOldSize, Text("cd")}), 0, {3}, {},
                      "not ready", {"no_texture_magic"}},
        ContainerCase{"EmptyFile", Bytes{}, 0, {}, {}, "not ready", {"no_texture_magic"}},
        ContainerCase{"ThreeBytes", Text("DDS"), 0, {}, {}, "not ready", {"no_texture_magic"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerInspection, ListsTheFirstFieldsAndCountsThemAll)
{
    Bytes bytes;
    for (int i = 0; i < 40; ++i) {
        bytes = Join({bytes, kOldSize});
    }
    bytes = Join({bytes, FaceTexture()});
    MemoryFile file(bytes.data(), bytes.size());
    const ContainerInspection inspection = InspectContainer(file);
    EXPECT_EQ(inspection.oldSizeValues.count, 40);
    ASSERT_EQ(inspection.oldSizeValues.listed.size(), kListedSizeValues);
    EXPECT_EQ(inspection.oldSizeValues.listed.back().position, static_cast<Position>(4 * (kListedSizeValues - 1) + 1));
    EXPECT_EQ(inspection.oldSizeValues.listed.back().value, kTextureSizeField.oldValue);
}

// The scan reads a block at a time; values straddling a block's end must be found once.
TEST(ContainerInspection, FindsValuesAcrossBlockBoundaries)
{
    const std::size_t block = kScanBlockSize;
    for (std::size_t offset = block - 6; offset <= block + 1; ++offset) {
        Bytes bytes = Repeat('.', block + 64);
        std::copy(kOldSize.begin(), kOldSize.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset - 8));
        std::copy(kNewBlock.begin(), kNewBlock.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset - 4));
        std::copy(kMagic.begin(), kMagic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        MemoryFile file(bytes.data(), bytes.size());
        const ContainerInspection inspection = InspectContainer(file);
        SCOPED_TRACE("magic at offset " + std::to_string(offset));
        EXPECT_EQ(inspection.textureMagic, static_cast<Position>(offset + 1));
        EXPECT_EQ(Positions(inspection.oldSizeValues), std::vector<Position>{static_cast<Position>(offset - 7)});
        EXPECT_EQ(Positions(inspection.newSizeValues), std::vector<Position>{static_cast<Position>(offset - 3)});
    }
}

struct FileCase {
    const char* name;
    const char* fileName;
    Bytes bytes;
    bool inspectedAsTexture;
};

class FileKindTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileKindTest, TellsTexturesFromContainers)
{
    const FileCase& c = GetParam();
    TempFolder folder;
    WriteFile(folder / c.fileName, c.bytes);
    const FileInspection inspection = InspectFile(NativeFileSystem(), folder / c.fileName);
    EXPECT_FALSE(inspection.error) << *inspection.error;
    EXPECT_EQ(inspection.texture.has_value(), c.inspectedAsTexture);
    EXPECT_EQ(inspection.container.has_value(), !c.inspectedAsTexture);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileKindTest,
    ::testing::Values(FileCase{"ByTheMagic", "texture.bin", FaceTexture(), true},
                      // A texture that lost its magic is still judged as one.
                      FileCase{"ByTheName", "broken.dds", Text("PNG"), true},
                      FileCase{"ByTheNameInCapitals", "FACE.DDS", Text(""), true},
                      FileCase{"AContainer", "face.unzlib", Join({kOldSize, FaceTexture()}), false},
                      FileCase{"AnEmptyContainer", "face.unzlib", Bytes{}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileInspection, FoldersAndMissingFilesAreErrorsThatNameThem)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "textures.dds");
    for (const char* name : {"textures.dds", "missing.dds"}) {
        const FileInspection inspection = InspectFile(NativeFileSystem(), folder / name);
        ASSERT_TRUE(inspection.error) << name;
        EXPECT_NE(inspection.error->find(name), std::string::npos) << *inspection.error;
        EXPECT_FALSE(inspection.Ready());
    }
}

} // namespace
} // namespace kestrin::cli
