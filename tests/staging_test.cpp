// Staging files: their names, and that a name someone else has is never
// touched but passed over for another.
#include "engine/file_error.h"
#include "engine/staging.h"
#include "engine/whole_file.h"

#include "forwarding_file_system.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrin {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;

TEST(StagingPathFor, IsAHiddenNameBesideTheTargetWithTheRandomPartInHex)
{
    const std::string longName(70, 'n');
    const struct {
        std::filesystem::path target;
        std::uint64_t random;
        std::filesystem::path expected;
    } cases[] = {
        {std::filesystem::path("out") / "hd.unzlib", 0x0123456789abcdefu,
         std::filesystem::path("out") / ".hd.unzlib.0123456789abcdef.kestrin-staging"},
        {"face.dds", 0, ".face.dds.0000000000000000.kestrin-staging"},
        {"face.dds", ~std::uint64_t{0}, ".face.dds.ffffffffffffffff.kestrin-staging"},
        {longName, 1, "." + std::string(64, 'n') + ".0000000000000001.kestrin-staging"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StagingPathFor(c.target, c.random), c.expected) << c.target.u8string();
    }

    // A long name is cut, but never inside a letter: two bytes in UTF-8 on
    // POSIX systems, one UTF-16 unit on Windows.
    const std::string letter = u8"چ";
    const std::filesystem::path persianTarget = std::filesystem::u8path(std::string(63, 'a') + letter + letter);
#ifdef _WIN32
    const std::string kept = std::string(63, 'a') + letter;
#else
    const std::string kept(63, 'a');
#endif
    EXPECT_EQ(StagingPathFor(persianTarget, 2).u8string(), "." + kept + ".0000000000000002.kestrin-staging");
}

/// The real file layer, where the first `taken` names asked for are taken,
/// as by another program's files; every name asked for is noted.
class TakenNamesFileSystem final : public testing::ForwardingFileSystem {
public:
    explicit TakenNamesFileSystem(int taken) : taken_(taken) {}

    std::vector<std::filesystem::path> asked;

    std::unique_ptr<File> CreateExclusive(const std::filesystem::path& path) override
    {
        asked.push_back(path);
        if (static_cast<int>(asked.size()) <= taken_) {
            throw NameTakenError(path, "taken for the test");
        }
        return real_.CreateExclusive(path);
    }

private:
    int taken_;
};

TEST(StagingFile, PassesOverTakenNamesToAFreshRandomOne)
{
    TempFolder folder;
    const auto target = folder / "face.dds";
    WriteFile(target, Text("old"));
    TakenNamesFileSystem fileSystem(3);

    WriteWholeFile(fileSystem, target, Text("new"));
    EXPECT_EQ(ReadFile(target), Text("new"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"face.dds"});
    ASSERT_EQ(fileSystem.asked.size(), 4u);
    const std::set<std::filesystem::path> distinct(fileSystem.asked.begin(), fileSystem.asked.end());
    EXPECT_EQ(distinct.size(), 4u) << "each try draws a new random part";
    for (const auto& name : fileSystem.asked) {
        EXPECT_EQ(name.parent_path(), folder.Path());
        EXPECT_EQ(name.filename().u8string().rfind(".face.dds.", 0), 0u) << name.u8string();
    }
}

TEST(StagingFile, GivesUpAfterSoManyTakenNamesAndChangesNothing)
{
    TempFolder folder;
    const auto target = folder / "face.dds";
    WriteFile(target, Text("old"));
    TakenNamesFileSystem fileSystem(kStagingAttempts);
    try {
        WriteWholeFile(fileSystem, target, Text("new"));
        ADD_FAILURE() << "written";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), target);
        EXPECT_NE(error.Reason().find("taken"), std::string::npos) << error.what();
    }
    EXPECT_EQ(fileSystem.asked.size(), static_cast<std::size_t>(kStagingAttempts));
    EXPECT_EQ(ReadFile(target), Text("old"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"face.dds"});
}

} // namespace
} // namespace kestrin
