#include "engine/conversion.h"
#include "engine/file_error.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrin {
namespace {

using testing::Bytes;
using testing::Join;
using testing::Le;
using testing::ReadFile;
using testing::Repeat;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;
using namespace testing::landmarks;

const Bytes kTexture = Join({kMagic, Text("new texture body")});

struct ConversionCase {
    const char* name;
    std::optional<Bytes> container; // nothing: no work container staged
    std::optional<Bytes> texture;   // nothing: no work texture staged
    ConversionOutcome outcome;
    Bytes expected; // the work container afterwards
};

class CreateHdTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(CreateHdTest, ConvertsTheStagedContainer)
{
    const ConversionCase& c = GetParam();
    TempFolder folder;
    const WorkFiles files = WorkFiles::InFolder(folder.Path());
    if (c.container) {
        WriteFile(files.container, *c.container);
    }
    if (c.texture) {
        WriteFile(files.texture, *c.texture);
    }

    EXPECT_EQ(CreateHd(files), c.outcome);
    EXPECT_EQ(ReadFile(files.container), c.expected);
    std::vector<std::string> names = {"face.unzlib"};
    if (c.texture) {
        EXPECT_EQ(ReadFile(files.texture), *c.texture) << "the texture is only read";
        names.insert(names.begin(), "face.dds");
    }
    EXPECT_EQ(folder.Names(), names) << "no staging file is left behind, and a missing texture is not made";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateHdTest,
    ::testing::Values(
        ConversionCase{"MagicAtPositionOneGivesTheTextureAlone",
                       Join({kMagic, kOldSize, Text("old texture")}), kTexture,
                       ConversionOutcome::Finished, kTexture},
        ConversionCase{"PrefixFieldsAreRewrittenAnywhere",
                       Join({Text("hdr.."), kOldSize, Text("x"), kOldBlock, kOldSize, kMagic, Text("old")}),
                       kTexture, ConversionOutcome::Finished,
                       Join({Text("hdr.."), kNewSize, Text("x"), kNewBlock, kNewSize, kTexture})},
        ConversionCase{"AdjacentFieldsAreBothRewritten",
                       Join({kOldSize, kOldSize, kOldBlock, kOldBlock, kMagic}), kTexture,
                       ConversionOutcome::Finished,
                       Join({kNewSize, kNewSize, kNewBlock, kNewBlock, kTexture})},
        ConversionCase{"OnlyTheFirstMagicCounts",
                       Join({Text("pre"), kMagic, Text("old"), kMagic, Text("old")}), kTexture,
                       ConversionOutcome::Finished, Join({Text("pre"), kTexture})},
        ConversionCase{"MagicEndingTheContainerIsFound", Join({Text("prefix"), kMagic}), kTexture,
                       ConversionOutcome::Finished, Join({Text("prefix"), kTexture})},
        ConversionCase{"FieldsOnlyInsideTheOldTextureLeaveThePrefixAlone",
                       Join({Text("prefix"), kMagic, kOldSize, kOldBlock}), kTexture,
                       ConversionOutcome::Finished, Join({Text("prefix"), kTexture})},
        ConversionCase{"FieldsAlreadyNewStayAsTheyAre", Join({kNewSize, kNewBlock, kMagic, Text("old")}),
                       kTexture, ConversionOutcome::Finished, Join({kNewSize, kNewBlock, kTexture})},
        ConversionCase{"ATextureOfAnyLengthIsPlacedWhole",
                       Join({kOldSize, kOldBlock, kMagic, Repeat('o', 500)}), Repeat('t', 100),
                       ConversionOutcome::Finished, Join({kNewSize, kNewBlock, Repeat('t', 100)})},
        ConversionCase{"AOneByteTexture", Join({Text("ab"), kMagic}), Text("T"), ConversionOutcome::Finished,
                       Text("abT")},
        ConversionCase{"NoMagicKeepsThePassesWork", Join({Text("ab"), kOldSize, Text("no texture"), kOldBlock}),
                       kTexture, ConversionOutcome::NotFound,
                       Join({Text("ab"), kNewSize, Text("no texture"), kNewBlock})},
        ConversionCase{"AFieldInTheLastFourBytes", Join({Text("abc"), kOldBlock}), kTexture,
                       ConversionOutcome::NotFound, Join({Text("abc"), kNewBlock})},
        ConversionCase{"ContainerOfThreeBytes", Text("DDS"), kTexture, ConversionOutcome::NotFound, Text("DDS")},
        ConversionCase{"EmptyContainer", Bytes{}, kTexture, ConversionOutcome::NotFound, Bytes{}},
        ConversionCase{"MissingContainerIsLeftEmpty", std::nullopt, kTexture, ConversionOutcome::NotFound,
                       Bytes{}},
        // Splicing nothing would leave a container without any texture.
        ConversionCase{"EmptyTextureIsNotSpliced", Join({kOldSize, kMagic, Text("old")}), Bytes{},
                       ConversionOutcome::NotFound, Join({kNewSize, kMagic, Text("old")})},
        ConversionCase{"MissingTextureIsNotSpliced", Join({kOldSize, kMagic, Text("old")}), std::nullopt,
                       ConversionOutcome::NotFound, Join({kNewSize, kMagic, Text("old")})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateHd, ASecondRunGivesTheSameContainer)
{
    TempFolder folder;
    const WorkFiles files = WorkFiles::InFolder(folder.Path());
    WriteFile(files.container, Join({Text("h"), kOldSize, kOldBlock, kMagic, kOldSize, Text("old")}));
    WriteFile(files.texture, kTexture);

    ASSERT_EQ(CreateHd(files), ConversionOutcome::Finished);
    const Bytes first = ReadFile(files.container);
    ASSERT_EQ(CreateHd(files), ConversionOutcome::Finished);
    EXPECT_EQ(ReadFile(files.container), first);
    EXPECT_EQ(first, Join({Text("h"), kNewSize, kNewBlock, kTexture}));
}

TEST(CreateHd, WorksInFoldersNamedWithSpacesAndPersianOrArabicLetters)
{
    TempFolder folder(u8"پوشه کسترین مجلد");
    const WorkFiles files = WorkFiles::InFolder(folder.Path());
    WriteFile(files.container, Join({kOldSize, kMagic}));
    WriteFile(files.texture, kTexture);

    EXPECT_EQ(CreateHd(files), ConversionOutcome::Finished);
    EXPECT_EQ(ReadFile(files.container), Join({kNewSize, kTexture}));
}

// Positions are signed 32-bit: larger files are refused before anything is written.
TEST(CreateHd, RefusesFilesOfTwoGibibytesBeforeChangingAnything)
{
    const std::uintmax_t twoGiB = std::uintmax_t{1} << 31;
    for (const bool containerTooLarge : {true, false}) {
        TempFolder folder;
        const WorkFiles files = WorkFiles::InFolder(folder.Path());
        const Bytes small = Join({kOldSize, kMagic});
        WriteFile(files.container, small);
        WriteFile(files.texture, kTexture);
        const std::filesystem::path& large = containerTooLarge ? files.container : files.texture;
        std::filesystem::resize_file(large, twoGiB); // sparse: costs no disk

        try {
            CreateHd(files);
            ADD_FAILURE() << "a 2 GiB file was accepted";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Path(), large);
            EXPECT_NE(error.Reason().find("2 GiB"), std::string::npos) << error.what();
        }
        EXPECT_EQ(std::filesystem::file_size(large), twoGiB);
        if (!containerTooLarge) {
            EXPECT_EQ(ReadFile(files.container), small);
        }
    }
}

TEST(CreateHd, NamesTheFileItCannotOpen)
{
    TempFolder folder;
    const WorkFiles files = WorkFiles::InFolder(folder / "no such folder");
    try {
        CreateHd(files);
        ADD_FAILURE() << "no error for a container in a missing folder";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), files.container);
        EXPECT_EQ(error.Operation(), "open");
        EXPECT_FALSE(error.Reason().empty());
        EXPECT_NE(std::string(error.what()).find("face.unzlib"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace kestrin
