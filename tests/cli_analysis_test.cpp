// Texture and container inspection, on made-up files in memory and on disk.
#include "cli/container_analysis.h"
#include "cli/dds_analysis.h"
#include "cli/file_analysis.h"

#include "engine/container_scan.h"

#include "dds_files.h"
#include "engine/memory_file.h"
#include "finding_codes.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace kestrin::cli {
namespace {

using testing::Bytes;
using testing::Codes;
using testing::CodesOf;
using testing::FaceTexture;
using testing::Join;
using testing::Le;
using testing::Repeat;
using testing::StockTexture;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;
using namespace testing::landmarks;

// The verdict itself is the texture library's (tests/texture_verdict_test.cpp):
// here, only that a texture is read from its offset in a file to the file's end.
TEST(TextureInspection, ReadsTheTextureFromAnOffsetToTheEndOfTheFile)
{
    const Bytes bytes = Join({Text("prefix"), FaceTexture()});
    MemoryFile file(bytes.data(), bytes.size());
    // "prefix" fills the first six bytes, and the texture behind it is read from there to the
    // file's end. 1048704 is the whole face texture's length, so nothing of it was cut off or
    // added.
    const DdsInspection inspection = InspectDdsIn(file, 6);
    EXPECT_TRUE(inspection.Ready());
    EXPECT_EQ(inspection.length, std::int64_t{1048704});
}

// One made-up container. textureMagic is the 1-based position of the texture's magic, or 0 for
// none. The two lists are where old and new size values were found in front of it.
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

// Keeps only the positions of the listed values and drops the values, so cases can compare plain
// lists.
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
    // A texture is inspected only when the magic was found.
    EXPECT_EQ(inspection.texture.has_value(), c.textureMagic != 0);
}

// Positions here are 1-based: in the stock case "head" fills 1 to 4, kOldBlock lands at 5, "x" at
// 9, kOldSize at 10 and the magic at 14. Fields placed behind the magic are ignored, while a file
// without the magic has the fields of its whole length listed.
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
    // Forty old size values of four bytes each lie back to back in front of the texture. All forty
    // are counted, but only the first kListedSizeValues are listed, the last of them at 4 ×
    // (kListedSizeValues − 1) + 1.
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
    // The magic lies at the 0-based offset, the new size block four bytes before it and the old
    // size value eight bytes before it. Offsets block − 6 to block + 1 slide the magic across the
    // block's end, and at the top of the range the new block straddles it too. Each value must be
    // listed exactly once, at its 0-based start plus one.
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

// inspectedAsTexture says whether InspectFile should judge the file as a texture; otherwise a
// container inspection is expected.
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
    // The message is built only when the expectation fails, so *inspection.error is read only when
    // an error is there.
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
    // The folder is named like a texture so it would pass the name test, yet its inspection must
    // still fail. Its error must name it, just as the missing file's error must.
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
