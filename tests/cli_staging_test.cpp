// Every command writes its outputs through staging files of its own: files
// named as any staging file could be named, by this version or an earlier
// one, are never removed or changed, inputs among them.
#include "cli_run.h"
#include "dds_files.h"
#include "forwarding_file_system.h"
#include "picture_fixtures.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace kestrin {
namespace {

using testing::Bytes;
using testing::ContainerHolding;
using testing::FaceTexture;
using testing::Join;
using testing::Le;
using testing::ReadFile;
using testing::RunCli;
using testing::StockTexture;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;


/// The names a staging file for `output` has had: the fixed one of earlier
/// versions, and today's with a random part.
std::vector<std::string> StagingLikeNames(const std::string& output)
{
    // Only '/' is searched for, so outputs must be given relative to the test folder in generic
    // form, as StagingNameCase gives them. Example: "out/face.dds" gives folder "out/" and name
    // "face.dds". The names are then "out/face.dds.kestrin.tmp" and "out/.face.dds.<16 hex
    // digits>.kestrin-staging" for three sample hex parts.
    const auto slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : output.substr(0, slash + 1);
    const std::string name = output.substr(folder.size());
    return {output + ".kestrin.tmp", folder + "." + name + ".0000000000000000.kestrin-staging",
            folder + "." + name + ".0123456789abcdef.kestrin-staging",
            folder + "." + name + ".ffffffffffffffff.kestrin-staging"};
}

// A case of the parameterised suite below. Every file name in it is relative to the test's folder.
struct StagingNameCase {
    const char* name;
    /// The command line; "@NAME" is the file NAME in the test's folder.
    std::vector<std::string> arguments;
    /// What the command writes, relative to the folder.
    std::vector<std::string> outputs;
    /// Inputs that only this case has, named as a staging file could be.
    std::vector<std::string> ownInputs;
};

// googletest prints a failing case by its name instead of dumping its vectors.
void PrintTo(const StagingNameCase& c, std::ostream* out)
{
    *out << c.name;
}

class StagingNameTest : public ::testing::TestWithParam<StagingNameCase> {
protected:
    /// Every file below the folder with its bytes, by its name relative to the folder.
    std::map<std::string, Bytes> Files() const
    {
        std::map<std::string, Bytes> files;
        // The walk is recursive, so files inside out/ are included. The relative generic form
        // gives keys such as "out/face.dds" with '/', which match the outputs on every platform.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path())) {
            if (entry.is_regular_file()) {
                files[entry.path().lexically_relative(folder_.Path()).generic_u8string()] = ReadFile(entry.path());
            }
        }
        return files;
    }

    // A folder name with Persian letters and a space makes every staging name grow from a
    // non-ASCII path.
    TempFolder folder_{u8"staging پوشه"};
};

TEST_P(StagingNameTest, LeavesEveryFileItDidNotCreateAsItWas)
{
    const StagingNameCase& c = GetParam();
    std::filesystem::create_directory(folder_ / "out");
    WriteFile(folder_ / "face.unzlib", ContainerHolding(StockTexture()));
    WriteFile(folder_ / "other.unzlib", ContainerHolding(FaceTexture()));
    WriteFile(folder_ / "face.dds", FaceTexture());
    WriteFile(folder_ / "other.dds", FaceTexture());
    WriteFile(folder_ / "picture.bmp", testing::fixtures::bmp24);
    // A case's own inputs hold real containers, so convert can read them even though they are
    // named like staging files.
    for (const std::string& input : c.ownInputs) {
        WriteFile(folder_ / input, ContainerHolding(StockTexture()));
    }
    // A decoy with its own text is planted at every name a staging file for each output could
    // have. Names that are this case's own inputs are skipped, so they keep their container bytes.
    for (const std::string& output : c.outputs) {
        for (const std::string& name : StagingLikeNames(output)) {
            if (std::find(c.ownInputs.begin(), c.ownInputs.end(), name) == c.ownInputs.end()) {
                WriteFile(folder_ / name, Text("someone's own " + name));
            }
        }
    }
    const std::map<std::string, Bytes> before = Files();

    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
        // An argument that starts with '@' is a file in the test folder: "@face.dds" becomes the
        // folder's path joined with face.dds. Every other argument passes unchanged.
        arguments.push_back(argument.rfind('@', 0) == 0 ? (folder_ / argument.substr(1)).u8string() : argument);
    }
    const auto run = RunCli(arguments);
    ASSERT_EQ(run.status, 0) << run.err;

    std::map<std::string, Bytes> after = Files();
    for (const std::string& output : c.outputs) {
        // Each output must exist after the run. Once it is erased, only files from before may
        // remain. A decoy changed or removed, or a staging file left behind, makes the two maps
        // differ.
        EXPECT_EQ(after.erase(output), 1u) << output << " was written";
    }
    EXPECT_EQ(after, before) << "every other file is as it was, and no other is left";
}

// The two cases with inputs named like staging files check that the command's own staging file
// never lands on, or cleans up, a file it is reading.
INSTANTIATE_TEST_SUITE_P(
    Commands, StagingNameTest,
    ::testing::Values(
        StagingNameCase{"Convert", {"convert", "@face.unzlib", "@face.dds", "-o", "@hd.unzlib"}, {"hd.unzlib"}, {}},
        StagingNameCase{"ConvertAnInputNamedAsAnEarlierStagingFile",
                        {"convert", "@hd.unzlib.kestrin.tmp", "@face.dds", "-o", "@hd.unzlib"},
                        {"hd.unzlib"},
                        {"hd.unzlib.kestrin.tmp"}},
        StagingNameCase{"ConvertAnInputNamedAsAStagingFile",
                        {"convert", "@.hd.unzlib.0123456789abcdef.kestrin-staging", "@face.dds", "-o", "@hd.unzlib"},
                        {"hd.unzlib"},
                        {".hd.unzlib.0123456789abcdef.kestrin-staging"}},
        StagingNameCase{"Texture", {"texture", "@face.dds", "-o", "@ready.dds"}, {"ready.dds"}, {}},
        StagingNameCase{"TextureToAPicture", {"texture", "@picture.bmp", "-o", "@picture.png"}, {"picture.png"}, {}},
        StagingNameCase{"TextureIntoAFolder",
                        {"texture", "@face.dds", "@other.dds", "-o", "@out"},
                        {"out/face.dds", "out/other.dds"},
                        {}},
        StagingNameCase{"Extract", {"extract", "@face.unzlib", "-o", "@stock.dds"}, {"stock.dds"}, {}},
        StagingNameCase{"ExtractIntoAFolder",
                        {"extract", "@face.unzlib", "@other.unzlib", "-o", "@out", "--format", "dds"},
                        {"out/face.dds", "out/other.dds"},
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

/// The real file layer, where a file appears at every output after the
/// command has looked for one, just before the output is put in its place.
class OutputAppearsFileSystem final : public testing::ForwardingFileSystem {
public:
    // Both overrides plant a file at the destination before passing the call on to real_.
    // Whichever call the command uses to put its output in place, another file appears there after
    // the command has found the place free.
    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        WriteFile(to, Text("someone's"));
        real_.Replace(from, to);
    }
    void MoveIfAbsent(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        WriteFile(to, Text("someone's"));
        real_.MoveIfAbsent(from, to);
    }
};

// Without --force the file that appeared is kept, and the command fails naming the output without
// showing its staging name. With --force the file is replaced. Either way no staging file remains.
TEST(OutputThatAppearsMeanwhile, IsLeftAsItIsWithoutForceAndReplacedWithIt)
{
    const std::vector<std::string> commands[] = {
        {"convert", "@face.unzlib", "@face.dds", "-o", "@out.unzlib"},
        {"texture", "@picture.bmp", "-o", "@out.dds"},
        {"extract", "@face.unzlib", "-o", "@out.png"},
        {"pack", "@face.unzlib", "-o", "@out.bin"},
    };
    for (const auto& command : commands) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(command.front() + (force ? " --force" : ""));
            TempFolder folder;
            WriteFile(folder / "face.unzlib", ContainerHolding(StockTexture()));
            WriteFile(folder / "face.dds", FaceTexture());
            WriteFile(folder / "picture.bmp", testing::fixtures::bmp24);
            std::vector<std::string> arguments;
            for (const std::string& argument : command) {
                arguments.push_back(argument.rfind('@', 0) == 0 ? (folder / argument.substr(1)).u8string() : argument);
            }
            if (force) {
                arguments.push_back("--force");
            }
            // --force is appended last, so the output is the argument before it when present and
            // the last argument otherwise.
            const std::filesystem::path output = arguments.back() == "--force" ? arguments[arguments.size() - 2]
                                                                                : arguments.back();
            // Each run gets a fresh folder and a fresh file layer, so the file planted for one
            // command cannot affect the next.
            OutputAppearsFileSystem fileSystem;
            const auto run = RunCli(arguments, fileSystem);
            EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.dds", "face.unzlib", output.filename().u8string(),
                                                                 "picture.bmp"}))
                << "no staging file left";
            if (force) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_NE(ReadFile(output), Text("someone's"));
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(ReadFile(output), Text("someone's"));
                EXPECT_NE(run.err.find(output.u8string()), std::string::npos) << run.err;
                EXPECT_NE(run.err.find("is left as it is; nothing written"), std::string::npos) << run.err;
                EXPECT_EQ(run.err.find("kestrin-staging"), std::string::npos) << run.err;
            }
        }
    }
}

} // namespace
} // namespace kestrin
