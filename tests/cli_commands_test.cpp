// kestrin-cli's command line: usage, and what inspect prints and returns.
#include "cli_run.h"
#include "dds_files.h"
#include "test_files.h"

#include "kestrin_version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrin {
namespace {

using testing::Bytes;
using testing::FaceTexture;
using testing::Join;
using testing::Le;
using testing::RunCli;
using testing::StockTexture;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;

// One command line, with the exit status it must end with and words that must appear on the stream
// onStdout picks.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    bool onStdout; // where the words go: help and version to stdout, errors to stderr
    std::string words;
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, AnswersWithTheRightStatusAndWords)
{
    const UsageCase& c = GetParam();
    const auto run = RunCli(c.arguments);
    EXPECT_EQ(run.status, c.status);
    const std::string& printed = c.onStdout ? run.out : run.err;
    // Only a substring is checked, so the rest of the output is free to change; on failure both
    // streams are printed.
    EXPECT_NE(printed.find(c.words), std::string::npos) << "stdout:\n" << run.out << "stderr:\n" << run.err;
}

// Help and version exit with 0 and print on stdout, while each usage mistake exits with 2 and
// prints on stderr words that point at it. The version case ends in "\n", so the version must end
// its line.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageTest,
    ::testing::Values(
        UsageCase{"Help", {"--help"}, 0, true, "inspect"},
        UsageCase{"ConvertHelp", {"convert", "--help"}, 0, true, "-f,-y,--force"},
        UsageCase{"InspectHelp", {"inspect", "-h"}, 0, true, "--json"},
        UsageCase{"Version", {"--version"}, 0, true, "kestrin-cli " KESTRIN_VERSION "\n"},
        UsageCase{"NoArguments", {}, 2, false, "kestrin-cli: error: "},
        UsageCase{"UnknownSubcommand", {"frobnicate"}, 2, false, "Run with --help"},
        UsageCase{"ConvertWithoutOutput", {"convert", "a.unzlib", "b.dds"}, 2, false, "--output"},
        UsageCase{"ConvertWithoutTexture", {"convert", "a.unzlib", "-o", "c.unzlib"}, 2, false, "TEXTURE"},
        UsageCase{"ConvertWithAThirdFile", {"convert", "a", "b", "c", "-o", "d"}, 2, false, "not expected: c"},
        UsageCase{"InspectWithoutFiles", {"inspect"}, 2, false, "FILE"},
        UsageCase{"UnknownOption", {"inspect", "--frobnicate", "a.dds"}, 2, false, "--frobnicate"}),
    [](const auto& info) { return std::string(info.param.name); });

/// A folder with one file of each kind that inspect tells apart.
class InspectCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(folder_ / "face.dds", FaceTexture());
        WriteFile(folder_ / "stock.dds", StockTexture());
        // face.unzlib is "head", the two old-value fields and the stock texture: the fields sit at
        // 5 and 9, the magic at 13, and the file is 12 + 174904 = 174916 bytes long, as
        // DescribesAContainer expects.
        WriteFile(folder_ / "face.unzlib",
                  Join({Text("head"), Le(kTextureBlockSizeField.oldValue), Le(kTextureSizeField.oldValue), StockTexture()}));
        WriteFile(folder_ / "notes.txt", Text("no texture here"));
        // Naming this folder makes inspect meet an input it cannot read as a file.
        std::filesystem::create_directory(folder_ / "folder");
    }

    testing::CliRun Inspect(std::vector<std::string> names, bool json = false)
    {
        // Each name is resolved inside the temporary folder, and --json goes before the file
        // names.
        std::vector<std::string> arguments = {"inspect"};
        if (json) {
            arguments.push_back("--json");
        }
        for (const std::string& name : names) {
            arguments.push_back((folder_ / name).u8string());
        }
        return RunCli(arguments);
    }

    TempFolder folder_;
};

TEST_F(InspectCommandTest, ExitStatusSaysWhetherEveryFileIsReady)
{
    // The status is 0 when every file is ready and 1 when one is not, whether a stock texture or a
    // text file with no texture magic. It is 2 when any file cannot be read, even beside a file
    // that is not ready, so 2 outranks 1.
    const struct {
        std::vector<std::string> names;
        int status;
    } cases[] = {
        {{"face.dds"}, 0},
        {{"face.dds", "face.unzlib"}, 0},
        {{"face.dds", "stock.dds"}, 1},
        {{"notes.txt"}, 1},
        {{"face.dds", "missing.dds"}, 2},
        {{"stock.dds", "folder"}, 2},
    };
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            // Each case runs both plain and with --json, which must not change the status; a
            // failure is labelled with the case's last file name.
            EXPECT_EQ(Inspect(c.names, json).status, c.status) << c.names.back() << (json ? " --json" : "");
        }
    }
}

TEST_F(InspectCommandTest, SaysACorrectTextureIsReady)
{
    const auto run = Inspect({"face.dds"});
    EXPECT_NE(run.out.find("face.dds: DDS texture, 1024 x 1024, DXT5, 1 mip level\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("length: 1048704 bytes (its header describes 1048704)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("verdict: ready\n"), std::string::npos) << run.out;
    // A ready texture prints no warning line and nothing at all on stderr.
    EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(InspectCommandTest, NamesEachDifferenceOfAStockTexture)
{
    const auto run = Inspect({"stock.dds"});
    // The first line names the file with no indent, and its warnings and verdict follow, each on
    // its own line indented two spaces.
    for (const char* line : {"stock.dds: DDS texture, 512 x 512, DXT1, 10 mip levels\n",
                             "  warning: mip maps are left on (10 levels); export without mip maps\n",
                             "  warning: DXT1 instead of DXT5\n", "  warning: 512 x 512 instead of 1024 x 1024\n",
                             "  verdict: not ready\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << run.out;
    }
}

TEST_F(InspectCommandTest, DescribesAContainer)
{
    const auto run = Inspect({"face.unzlib"});
    // The old size values are the fixture's two fields with their values; no new size values are
    // in front of the magic.
    for (const char* line : {"face.unzlib: face container, 174916 bytes\n", "  texture magic at Position 13\n",
                             "  old size values in front of it: 174920 at 5, 174904 at 9\n",
                             "  new size values in front of it: none\n",
                             "  texture: DDS texture, 512 x 512, DXT1, 10 mip levels, 174904 bytes",
                             "  verdict: ready to convert\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << run.out;
    }
}

TEST_F(InspectCommandTest, AFileThatCannotBeReadIsNamedOnStderrAndTheRestStillInspected)
{
    // The unreadable file is named only on stderr and makes the status 2, yet the file after it is
    // still inspected and printed.
    const auto run = Inspect({"missing.dds", "face.dds"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("missing.dds"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("missing.dds"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("face.dds: DDS texture"), std::string::npos) << run.out;
}

TEST_F(InspectCommandTest, JsonCarriesTheSameForScripts)
{
    // The JSON carries an overall "ready" and one entry per file in the order given. The
    // unreadable file is included, with an error that names it.
    const auto run = Inspect({"stock.dds", "face.unzlib", "missing.dds"}, true);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["ready"], false);
    ASSERT_EQ(json["files"].size(), 3u);

    const auto& texture = json["files"][0];
    EXPECT_EQ(texture["kind"], "texture");
    EXPECT_EQ(texture["ready"], false);
    EXPECT_EQ(texture["texture"]["width"], 512);
    EXPECT_EQ(texture["texture"]["format"], "DXT1");
    EXPECT_EQ(texture["texture"]["mip_count"], 10);
    EXPECT_EQ(texture["texture"]["length"], 174904);
    EXPECT_EQ(texture["texture"]["expected_length"], 174904);
    std::vector<std::string> codes;
    for (const auto& warning : texture["texture"]["warnings"]) {
        codes.push_back(warning["code"]);
        EXPECT_FALSE(warning["message"].get<std::string>().empty());
    }
    // The warning codes come in the same order as the plain-text warnings: mip maps, format,
    // dimensions.
    EXPECT_EQ(codes, (std::vector<std::string>{"mip_maps", "format", "dimensions"}));

    const auto& container = json["files"][1];
    EXPECT_EQ(container["kind"], "container");
    EXPECT_EQ(container["ready"], true);
    // Positions in JSON are the same 1-based numbers that the plain text prints.
    EXPECT_EQ(container["container"]["texture_magic"], 13);
    EXPECT_EQ(container["container"]["old_size_values"]["count"], 2);
    EXPECT_EQ(container["container"]["old_size_values"]["listed"][0]["position"], 5);
    EXPECT_EQ(container["container"]["old_size_values"]["listed"][0]["value"], 174920);
    EXPECT_EQ(container["container"]["verdict"], "ready to convert");

    const auto& missing = json["files"][2];
    EXPECT_EQ(missing["ready"], false);
    EXPECT_NE(missing["error"].get<std::string>().find("missing.dds"), std::string::npos);
}

} // namespace
} // namespace kestrin
