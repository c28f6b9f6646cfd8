/*
 * Checks CreateHd against hand-built containers by staging face.unzlib and face.dds in a fresh
 * temporary folder, running the conversion, and comparing the outcome and the rewritten container
 * byte for byte. The expected bytes show the rule. Old size and block fields before the first
 * magic are raised to their new values, and everything from that magic onward is replaced by the
 * whole texture. Without a magic, or with an empty or missing texture, only the fields change and
 * the outcome is NotFound. Further tests cover repeat runs, unusual folder names, 2 GiB files,
 * unopenable folders and the packed face-hd.bin form.
 */
#include "engine/conversion.h"
#include "engine/file_error.h"

#include "forwarding_file_system.h"
#include "packed_files.h"
#include "reference_conversion.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Begins with the magic itself, so a container holding this spliced texture has its first magic at
// the texture's start, and a later run splices over the same place.
const Bytes kTexture = Join({kMagic, Text("new texture body")});

// One row of the CreateHdTest table; its name also becomes the gtest parameter name, so it may
// hold only letters, digits and underscores.
struct ConversionCase {
    const char* name;
    std::optional<Bytes> container; // nothing: no work container staged
    std::optional<Bytes> texture;   // nothing: no work texture staged
    // Finished in these rows only when a magic was found and a non-empty texture was spliced;
    // every other row expects NotFound.
    ConversionOutcome outcome;
    // For the row with no staged container this is empty, and the listing check still expects a
    // face.unzlib, so an empty one is left behind.
    Bytes expected; // the work container afterwards
};

// Holds no state of its own; each run makes its own temporary folder, so rows cannot see one
// another's files.
class CreateHdTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(CreateHdTest, ConvertsTheStagedContainer)
{
    const ConversionCase& c = GetParam();
    TempFolder folder;
    // The paths CreateHd reads and writes, all inside the temporary folder.
    const WorkFiles files = WorkFiles::InFolder(folder.Path());
    // A file that is not staged is simply never written, which is how the missing-container and
    // missing-texture rows are built.
    if (c.container) {
        WriteFile(files.container, *c.container);
    }
    if (c.texture) {
        WriteFile(files.texture, *c.texture);
    }

    EXPECT_EQ(CreateHd(files), c.outcome);
    EXPECT_EQ(ReadFile(files.container), c.expected);
    // The expected listing is in name order, so face.dds, when staged, is put before face.unzlib.
    std::vector<std::string> names = {"face.unzlib"};
    if (c.texture) {
        EXPECT_EQ(ReadFile(files.texture), *c.texture) << "the texture is only read";
        names.insert(names.begin(), "face.dds");
    }
    EXPECT_EQ(folder.Names(), names) << "no staging file is left behind, and a missing texture is not made";
}

// In PrefixFieldsAreRewrittenAnywhere, "hdr..", kOldSize, "x", kOldBlock, kOldSize keep their
// layout with each old field swapped for its new value, and the magic with "old" after it gives
// way to kTexture. AFieldInTheLastFourBytes shows a field ending exactly at the container's end is
// still rewritten, and NoMagicKeepsThePassesWork shows fields are raised even when nothing is
// spliced.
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

// The first run gives "h", the new fields and kTexture, dropping the old size that stood after the
// magic; kTexture starts with the magic, so the second run splices the same texture over itself
// and changes nothing.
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
    // The u8 literal gives the folder name as UTF-8, mixing spaces with non-Latin letters, so the
    // work paths must reach the files intact.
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
    // 2^31 is 2147483648 bytes, one more than the largest signed 32-bit value, 2147483647, so it
    // is the smallest size that must be refused.
    const std::uintmax_t twoGiB = std::uintmax_t{1} << 31;
    // Once with the container too large and once with the texture, each pass in its own folder.
    for (const bool containerTooLarge : {true, false}) {
        TempFolder folder;
        const WorkFiles files = WorkFiles::InFolder(folder.Path());
        const Bytes small = Join({kOldSize, kMagic});
        WriteFile(files.container, small);
        WriteFile(files.texture, kTexture);
        const std::filesystem::path& large = containerTooLarge ? files.container : files.texture;
        std::filesystem::resize_file(large, twoGiB); // sparse: costs no disk

        // Only a FileError is caught; any other exception escapes and fails the test.
        try {
            CreateHd(files);
            ADD_FAILURE() << "a 2 GiB file was accepted";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Path(), large);
            EXPECT_NE(error.Reason().find("2 GiB"), std::string::npos) << error.what();
        }
        // The oversized file keeps its exact size, showing nothing was written to it.
        EXPECT_EQ(std::filesystem::file_size(large), twoGiB);
        // With only the texture too large, the small container must also be untouched.
        if (!containerTooLarge) {
            EXPECT_EQ(ReadFile(files.container), small);
        }
    }
}

TEST(CreateHd, NamesTheFileItCannotOpen)
{
    TempFolder folder;
    // A folder below the temporary one that is never created, so opening the container fails.
    const WorkFiles files = WorkFiles::InFolder(folder / "no such folder");
    try {
        CreateHd(files);
        ADD_FAILURE() << "no error for a container in a missing folder";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), files.container);
        // The error carries the operation, the path and a non-empty reason, and its message names
        // the file.
        EXPECT_EQ(error.Operation(), "open");
        EXPECT_FALSE(error.Reason().empty());
        EXPECT_NE(std::string(error.what()).find("face.unzlib"), std::string::npos) << error.what();
    }
}

// ---------------------------------------------------------------------------
// Create HD for a container that came from a packed file: face-hd.bin too.

struct PackedCreateHdCase {
    const char* name;
    // Passed to CreateHd; its firstByte is expected back unchanged as the first byte of
    // face-hd.bin.
    PackedForm form;
    // Chooses the expected second header byte and how the packed data is read back, so it must
    // agree with the variant in form.
    testing::ByteOrder order;
    Bytes container;
    ConversionOutcome outcome;
};

class PackedCreateHdTest : public ::testing::TestWithParam<PackedCreateHdCase> {};

TEST_P(PackedCreateHdTest, WritesTheNewContainerAndThatContainerPackedInTheChosenFilesForm)
{
    const PackedCreateHdCase& c = GetParam();
    TempFolder folder;
    const WorkFiles files = WorkFiles::InFolder(folder.Path());
    WriteFile(files.container, c.container);
    WriteFile(files.texture, kTexture);
    // An earlier face-hd.bin is staged so the run must replace it, and the listing check below
    // shows no copy of it stays.
    WriteFile(files.packedResult, Text("an earlier face-hd.bin"));

    EXPECT_EQ(CreateHd(files, c.form), c.outcome);
    const Bytes converted = ReadFile(files.container);
    // The byte-by-byte model gives the expected face.unzlib, even for NotFound, where only the
    // fields are raised.
    EXPECT_EQ(converted, testing::ReferenceConvert(c.container, kTexture).container);
    const Bytes packed = ReadFile(files.packedResult);
    // A file shorter than 16 bytes stops the test here, before the 8-byte header slice is taken.
    ASSERT_GE(packed.size(), 16u);
    // The second header byte depends only on the byte order; the third is always 0x01 and the text
    // WESYS follows.
    const std::uint8_t variantByte = c.order == testing::ByteOrder::Little ? 0x10 : 0x01;
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 8), Join({Bytes{c.form.firstByte, variantByte, 0x01}, Text("WESYS")}));
    EXPECT_EQ(testing::UnpackedByZlib(packed, c.order), converted) << "zlib reads back exactly the new face.unzlib";
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face-hd.bin", "face.dds", "face.unzlib"}))
        << "no staging file and no copy of the old face-hd.bin is left";
}

// A prefix holding both old fields, then the magic and 5000 bytes of old texture; all rows but
// NoTextureMagic use it.
const Bytes kStagedContainer = Join({Text("hdr"), kOldSize, kOldBlock, kMagic, Repeat('o', 5000)});

// AnUnusualFirstByteIsKept shows firstByte 0x07 copied to the header as it is; NoTextureMagic
// shows face-hd.bin is still written when the outcome is NotFound.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackedCreateHdTest,
    ::testing::Values(
        PackedCreateHdCase{"LittleEndian", {PackedVariant::LittleEndian, 0x00}, testing::ByteOrder::Little,
                           kStagedContainer, ConversionOutcome::Finished},
        PackedCreateHdCase{"BigEndian", {PackedVariant::BigEndian, 0x00}, testing::ByteOrder::Big, kStagedContainer,
                           ConversionOutcome::Finished},
        PackedCreateHdCase{"AnUnusualFirstByteIsKept", {PackedVariant::LittleEndian, 0x07}, testing::ByteOrder::Little,
                           kStagedContainer, ConversionOutcome::Finished},
        // As face.unzlib is replaced with its size fields raised, face-hd.bin follows it.
        PackedCreateHdCase{"NoTextureMagic", {PackedVariant::BigEndian, 0x00}, testing::ByteOrder::Big,
                           Join({Text("hdr"), kOldSize, Text("no texture")}), ConversionOutcome::NotFound}),
    [](const auto& info) { return std::string(info.param.name); });

/// The real file layer, but replacing face.unzlib fails, and after it so
/// does every replacing or removing of face-hd.bin: the step that would put
/// it back.
class NothingPutBack final : public testing::ForwardingFileSystem {
public:
    // Every container replacement fails and is remembered; only afterwards does replacing
    // face-hd.bin fail, so a face-hd.bin put in place before the container goes through to the
    // real layer.
    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        if (to.filename() == kWorkContainerName) {
            containerFailed_ = true;
            throw FileError("replace", to, "the disk is full");
        }
        if (containerFailed_ && to.filename() == kPackedResultName) {
            throw FileError("replace", to, "the drive is gone");
        }
        // Any other file, or face-hd.bin before the container failed, is handled by the real file
        // layer.
        real_.Replace(from, to);
    }
    void Remove(const std::filesystem::path& path) override
    {
        if (containerFailed_ && path.filename() == kPackedResultName) {
            throw FileError("remove", path, "the drive is gone");
        }
        real_.Remove(path);
    }

private:
    // Set by the first failed container replacement and never reset, so every later replacing or
    // removing of face-hd.bin fails.
    bool containerFailed_ = false;
};

// Should face.unzlib fail to take its place after face-hd.bin has, and
// face-hd.bin then fail to be put back, the old face-hd.bin is not lost:
// the error says where it was kept.
TEST(PackedCreateHd, WhenNothingCanBePutBackTheErrorSaysWhereTheOldFileIsKept)
{
    // With an earlier face-hd.bin there is something to keep aside, and the message and file count
    // must show it; without one, neither may.
    for (const bool hadOld : {true, false}) {
        SCOPED_TRACE(hadOld ? "an old face-hd.bin" : "no face-hd.bin before");
        TempFolder folder;
        const WorkFiles files = WorkFiles::InFolder(folder.Path());
        WriteFile(files.container, kStagedContainer);
        WriteFile(files.texture, kTexture);
        const Bytes old = Text("the face-hd.bin of an earlier run");
        if (hadOld) {
            WriteFile(files.packedResult, old);
        }
        NothingPutBack fileSystem;
        try {
            // The default PackedForm suffices here; the custom file layer supplies the failures.
            CreateHd(files, PackedForm{}, fileSystem);
            ADD_FAILURE() << "no error";
        } catch (const FileError& error) {
            // The error belongs to the container, with the failed put-back of face-hd.bin added to
            // its message.
            EXPECT_EQ(error.Path(), files.container);
            const std::string text = error.what();
            EXPECT_NE(text.find("the disk is full"), std::string::npos) << text;
            EXPECT_NE(text.find("face-hd.bin\", written already, could not be put back as it was (the drive is gone)"),
                      std::string::npos)
                << text;
            // The kept copy's name starts with ".face-hd.bin." in the same folder; its ending is
            // not fixed, so only that start is matched.
            EXPECT_EQ(text.find("the old one is kept as \"" + (folder / ".face-hd.bin.").u8string()) !=
                          std::string::npos,
                      hadOld)
                << text;
        }
        // face.unzlib is unchanged because its replacement is the step that failed.
        EXPECT_EQ(ReadFile(files.container), kStagedContainer);
        std::vector<std::string> names = folder.Names();
        // The kept copy's name varies, so it is dropped before the listing is compared.
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) { return name.rfind(".face-hd.bin.", 0) == 0; }),
                    names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"face-hd.bin", "face.dds", "face.unzlib"}));
        EXPECT_EQ(folder.Names().size(), hadOld ? 4u : 3u) << "the copy of the old face-hd.bin, when there was one";
        // Any kept copy must hold the old face-hd.bin's bytes exactly.
        for (const std::string& name : folder.Names()) {
            if (name.rfind(".face-hd.bin.", 0) == 0) {
                EXPECT_EQ(ReadFile(folder / name), old);
            }
        }
    }
}

} // namespace
} // namespace kestrin
