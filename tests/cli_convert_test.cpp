// kestrin-cli convert: Create HD's bytes, from files that are only read, into
// an output that is either whole or untouched.
#include "engine/conversion.h"
#include "engine/file_error.h"

#include "cli_run.h"
#include "dds_files.h"
#include "faulty_file_system.h"
#include "reference_conversion.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrin {
namespace {

using testing::Bytes;
using testing::FaceTexture;
using testing::FaultyFileSystem;
using testing::Join;
using testing::Le;
using testing::ReadFile;
using testing::ReferenceConvert;
using testing::Repeat;
using testing::RunCli;
using testing::StockTexture;
using testing::TempFolder;
using testing::Text;
using testing::Utf8;
using testing::WriteFile;
using namespace testing::landmarks;

/// Runs CreateHd on copies of the two inputs in a work folder of its own and
/// returns what it left in the container, or nothing when it found nothing to do.
std::optional<Bytes> CreateHdOnCopies(const Bytes& container, const Bytes& texture)
{
    TempFolder work("kestrin work");
    const WorkFiles files = WorkFiles::InFolder(work.Path());
    WriteFile(files.container, container);
    WriteFile(files.texture, texture);
    // Any outcome other than Finished becomes nullopt, which is what ConvertWithCli returns when
    // no output appears, so the random test can compare a refusal with a refusal as well as bytes
    // with bytes.
    if (CreateHd(files) != ConversionOutcome::Finished) {
        return std::nullopt;
    }
    // On Finished the result is read back from the container's own path, because CreateHd leaves
    // its result there rather than in a separate output.
    return ReadFile(files.container);
}

/// Converts with `kestrin-cli convert` and checks what every conversion must
/// leave: the inputs as they were, and no file but the output beside them.
std::optional<Bytes> ConvertWithCli(const Bytes& container, const Bytes& texture)
{
    // Every call gets a fresh folder, so the file count checked below sees only this run's files.
    TempFolder folder;
    WriteFile(folder / "face.unzlib", container);
    WriteFile(folder / "face.dds", texture);
    const auto run = RunCli({"convert", Utf8(folder / "face.unzlib"), Utf8(folder / "face.dds"), "-o",
                             Utf8(folder / "hd.unzlib")});
    // The inputs are compared byte for byte whether the run wrote or refused, since conversion
    // must only ever read them.
    EXPECT_EQ(ReadFile(folder / "face.unzlib"), container);
    EXPECT_EQ(ReadFile(folder / "face.dds"), texture);
    // Whether the output exists decides which rules apply: written means status 0 and three names
    // in the folder, not written means status 1 and two names.
    const bool written = std::filesystem::exists(folder / "hd.unzlib");
    EXPECT_EQ(run.status, written ? 0 : 1) << run.err;
    // The folder should hold the two inputs plus the output, if any; a staging file left over from
    // the write would raise the count by one.
    EXPECT_EQ(folder.Names().size(), written ? 3u : 2u) << "no staging file is left behind";
    return written ? std::optional<Bytes>(ReadFile(folder / "hd.unzlib")) : std::nullopt;
}

/// Bytes drawn mostly from those of the values sought, so that near-misses
/// are common, with whole values dropped in side by side and at the end.
Bytes RandomBytes(std::mt19937& random, std::size_t length)
{
    // Static, so the pieces are built once and shared by every call.
    static const std::vector<Bytes> pieces = {kOldSize, kOldBlock, kNewSize, kNewBlock, kMagic};
    // Every filler byte is picked from this fixed set by a modulo index.
    static const Bytes alphabet = {0x38, 0x48, 0xAB, 0x02, 0x00, 0x80, 0x90, 0x10, 0x44, 0x53, 0x20};
    Bytes bytes(length);
    for (auto& byte : bytes) {
        byte = alphabet[random() % alphabet.size()];
    }
    // Between 0 and 7 pieces are dropped in; inputs shorter than 4 bytes get none, because the
    // placement below subtracts 4 and 3 from the length.
    for (std::size_t drops = length < 4 ? 0 : random() % 8; drops > 0; --drops) {
        const Bytes& piece = pieces[random() % pieces.size()];
        // One drop in four lands at length - 4, so a piece can sit at the very end; otherwise it
        // lands at any offset from 0 to length - 4. For a length of 10, that is either offset 6 or
        // an offset in 0..6. Later drops may overlap or abut earlier ones.
        const std::size_t at = random() % 4 == 0 ? length - 4 : random() % (length - 3);
        std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return bytes;
}

TEST(CliConvert, GivesTheBytesOfCreateHdOnTheSameFiles)
{
    // The fixed seed makes the 150 rounds the same on every run, so a round named by SCOPED_TRACE
    // can be replayed.
    std::mt19937 random(5);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // One container in three is 0 to 8 bytes long, which covers empty input and input too
        // short for any dropped piece; the rest are 0 to 399 bytes.
        const Bytes container = RandomBytes(random, random() % 3 == 0 ? random() % 9 : random() % 400);
        // Rounds 0, 9, 18 and so on use an empty texture; every other round uses 1 to 200 bytes.
        const Bytes texture = round % 9 == 0 ? Bytes{} : RandomBytes(random, 1 + random() % 200);
        // Both sides are optionals, so a refusal by the CLI must match a non-Finished outcome from
        // CreateHd, and any written output must match byte for byte.
        ASSERT_EQ(ConvertWithCli(container, texture), CreateHdOnCopies(container, texture));
    }
}

TEST(ConvertToFile, AFailureAtAnyStepLeavesTheOutputAsItWas)
{
    const Bytes container = Join({Text("head"), kOldSize, Text("x"), kOldBlock, kMagic, Repeat('o', 3000)});
    const Bytes texture = Join({kMagic, Repeat('t', 2500)});
    // The expected bytes come from the reference conversion, not from the code under test.
    const Bytes converted = ReferenceConvert(container, texture).container;

    TempFolder folder;
    const ConversionFiles files{folder / "face.unzlib", folder / "face.dds", folder / "hd.unzlib"};
    WriteFile(files.container, container);
    WriteFile(files.texture, texture);

    // Built without a failure index, the file system only counts operations; this first run must
    // succeed and sets the number of steps to fail.
    FaultyFileSystem counting;
    ASSERT_EQ(ConvertToFile(files, WriteMode::Replace, counting).outcome, ConvertToFileOutcome::Written);
    ASSERT_EQ(ReadFile(files.output), converted);
    const int operations = counting.Operations();

    for (const bool outputExisted : {false, true}) {
        // Every operation from the first to the last, as counted in the good run, is made to fail
        // once.
        for (int failAt = 1; failAt <= operations; ++failAt) {
            SCOPED_TRACE("failing operation " + std::to_string(failAt) + " of " + std::to_string(operations) +
                         (outputExisted ? ", over an old output" : ""));
            // The output is removed, and recreated when needed, before each attempt, so every
            // failure starts from a known state.
            std::filesystem::remove(files.output);
            if (outputExisted) {
                WriteFile(files.output, Text("old output"));
            }
            FaultyFileSystem faulty(failAt);
            // Each injected fault must surface as a FileError rather than as a partial output.
            EXPECT_THROW(ConvertToFile(files, WriteMode::Replace, faulty), FileError);

            EXPECT_EQ(std::filesystem::exists(files.output), outputExisted);
            if (outputExisted) {
                EXPECT_EQ(ReadFile(files.output), Text("old output"));
            }
            EXPECT_EQ(ReadFile(files.container), container);
            EXPECT_EQ(ReadFile(files.texture), texture);
            // Two inputs, plus the old output when one existed; anything more is a leftover
            // staging file.
            EXPECT_EQ(folder.Names().size(), outputExisted ? 3u : 2u) << "no staging file is left behind";
        }
    }
}

// A test's inputs and expectations: oldOutput, when set, is written to the output path before the
// run; status is the expected exit code; written says the output must equal the reference
// conversion.
struct ConvertCase {
    const char* name;
    Bytes container;
    Bytes texture;
    std::optional<Bytes> oldOutput;
    std::vector<std::string> options;
    int status;
    bool written;
    /// Words that stderr must hold; an empty list means stderr must be empty.
    std::vector<std::string> said;
};

class ConvertCommandTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertCommandTest, WritesOrRefusesAsAsked)
{
    const ConvertCase& c = GetParam();
    TempFolder folder;
    const auto container = folder / "face.unzlib";
    const auto texture = folder / "face.dds";
    const auto output = folder / "hd.unzlib";
    WriteFile(container, c.container);
    WriteFile(texture, c.texture);
    if (c.oldOutput) {
        WriteFile(output, *c.oldOutput);
    }
    std::vector<std::string> arguments = {"convert", Utf8(container), Utf8(texture), "-o", Utf8(output)};
    // Options go after the output path, in the given order.
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    const auto run = RunCli(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // There are three outcomes: the reference bytes when written, the untouched old output when
    // refused over one, and no file at all when refused with none.
    if (c.written) {
        EXPECT_EQ(ReadFile(output), ReferenceConvert(c.container, c.texture).container);
    } else if (c.oldOutput) {
        EXPECT_EQ(ReadFile(output), *c.oldOutput);
    } else {
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    // Each entry is searched for as a substring of stderr, so entries can be fragments of a longer
    // message.
    for (const std::string& words : c.said) {
        EXPECT_NE(run.err.find(words), std::string::npos) << "missing \"" << words << "\" in:\n" << run.err;
    }
    if (c.said.empty()) {
        EXPECT_EQ(run.err, "");
    }
    // stdout must stay empty unless --verbose is among the options.
    if (std::find(c.options.begin(), c.options.end(), "--verbose") == c.options.end()) {
        EXPECT_EQ(run.out, "") << "nothing is printed on stdout unless asked";
    }
}

// This container holds both old fields, so converting it raises size values without a warning.
const Bytes kStockContainer = Join({Text("head"), kOldBlock, kOldSize, StockTexture()});
// This container lacks both old fields, which the cases below expect to give a warning, or an
// error under --strict.
const Bytes kContainerWithoutOldFields = Join({Text("head"), StockTexture()});

// Each case's name becomes its test name through the lambda below.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertCommandTest,
    ::testing::Values(
        ConvertCase{"ReadyInputsConvertSilently", kStockContainer, FaceTexture(), std::nullopt, {}, 0, true, {}},
        ConvertCase{"TheStockTextureGetsAWarningForEachDifference", kStockContainer, StockTexture(), std::nullopt, {},
                    0, true,
                    {"warning: ", "face.dds: mip maps are left on (10 levels)", "DXT1 instead of DXT5",
                     "512 x 512 instead of 1024 x 1024"}},
        ConvertCase{"StrictRefusesTheStockTexture", kStockContainer, StockTexture(), std::nullopt, {"--strict"}, 1,
                    false, {"error: ", "DXT1 instead of DXT5", "nothing written"}},
        ConvertCase{"AContainerWithoutOldSizeValuesIsWarnedOf", kContainerWithoutOldFields, FaceTexture(),
                    std::nullopt, {}, 0, true, {"warning: ", "face.unzlib: holds neither old size value"}},
        ConvertCase{"StrictRefusesAContainerWithoutOldSizeValues", kContainerWithoutOldFields, FaceTexture(),
                    std::nullopt, {"--strict"}, 1, false, {"error: ", "face.unzlib: holds neither", "nothing written"}},
        ConvertCase{"NoTextureMagic", Join({Text("head"), kOldSize}), FaceTexture(), std::nullopt, {}, 1, false,
                    {"error: ", "face.unzlib: no texture magic", "nothing written"}},
        ConvertCase{"EmptyTexture", kStockContainer, Bytes{}, std::nullopt, {}, 1, false,
                    {"error: ", "face.dds: the texture is empty; nothing written"}},
        ConvertCase{"AnExistingOutputIsKept", kStockContainer, FaceTexture(), Text("old output"), {}, 1, false,
                    {"hd.unzlib: it exists already", "--force"}},
        ConvertCase{"ForceReplacesIt", kStockContainer, FaceTexture(), Text("old output"), {"--force"}, 0, true, {}},
        ConvertCase{"DashFReplacesIt", kStockContainer, FaceTexture(), Text("old output"), {"-f"}, 0, true, {}},
        ConvertCase{"DashYReplacesIt", kStockContainer, FaceTexture(), Text("old output"), {"-y"}, 0, true, {}},
        ConvertCase{"NothingIsWrittenOverAnOldOutputOnRefusal", kStockContainer, Bytes{}, Text("old output"),
                    {"--force"}, 1, false, {"empty"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertCommand, VerboseSaysWhatWasWritten)
{
    TempFolder folder;
    WriteFile(folder / "face.unzlib", kStockContainer);
    WriteFile(folder / "face.dds", FaceTexture());
    const auto run = RunCli({"convert", Utf8(folder / "face.unzlib"), Utf8(folder / "face.dds"), "-o",
                             Utf8(folder / "hd.unzlib"), "--verbose"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("hd.unzlib: written, 1048716 bytes"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 size fields raised"), std::string::npos) << run.out;
}

struct PathCase {
    const char* name;
    const char* container;
    const char* texture;
    const char* output;
    /// The file whose name the error must give.
    const char* named;
};

class ConvertPathTest : public ::testing::TestWithParam<PathCase> {};

// "face.unzlib" and "face.dds" are files, "folder" a folder, "missing" nothing.
TEST_P(ConvertPathTest, RefusesWithTheFileNamedAndTouchesNothing)
{
    const PathCase& c = GetParam();
    TempFolder folder;
    WriteFile(folder / "face.unzlib", kStockContainer);
    WriteFile(folder / "face.dds", FaceTexture());
    // A real directory, for the cases that name "folder" as an input or an output.
    std::filesystem::create_directory(folder / "folder");

    // --force is always given, so a refusal cannot come from the existing-output check; in
    // OutputIsTheContainer and OutputIsTheTexture it must come from the output being an input.
    const auto run = RunCli({"convert", Utf8(folder / c.container), Utf8(folder / c.texture), "-o",
                             Utf8(folder / c.output), "--force"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(folder / "face.unzlib"), kStockContainer);
    EXPECT_EQ(ReadFile(folder / "face.dds"), FaceTexture());
    // Exactly the three prepared entries remain: no output and no staging file.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.dds", "face.unzlib", "folder"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertPathTest,
    ::testing::Values(PathCase{"MissingContainer", "missing", "face.dds", "hd.unzlib", "missing"},
                      PathCase{"MissingTexture", "face.unzlib", "missing", "hd.unzlib", "missing"},
                      PathCase{"ContainerIsAFolder", "folder", "face.dds", "hd.unzlib", "folder"},
                      PathCase{"TextureIsAFolder", "face.unzlib", "folder", "hd.unzlib", "folder"},
                      PathCase{"OutputIsAFolder", "face.unzlib", "face.dds", "folder", "folder"},
                      PathCase{"OutputIsTheContainer", "face.unzlib", "face.dds", "face.unzlib", "face.unzlib"},
                      PathCase{"OutputIsTheTexture", "face.unzlib", "face.dds", "face.dds", "face.dds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertCommand, WorksInFoldersNamedWithSpacesAndPersianOrArabicLetters)
{
    TempFolder folder(u8"پوشه کسترین مجلد");
    WriteFile(folder / u8"چهره.unzlib", kStockContainer);
    WriteFile(folder / u8"بافت.dds", FaceTexture());
    const auto run = RunCli({"convert", Utf8(folder / u8"چهره.unzlib"), Utf8(folder / u8"بافت.dds"), "-o",
                             Utf8(folder / u8"چهره اچ‌دی.unzlib")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The non-ASCII paths, with spaces, go through Utf8 on the command line and are read back
    // through the same path objects.
    EXPECT_EQ(ReadFile(folder / u8"چهره اچ‌دی.unzlib"), ReferenceConvert(kStockContainer, FaceTexture()).container);
}

} // namespace
} // namespace kestrin
