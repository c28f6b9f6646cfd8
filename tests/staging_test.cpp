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

// The expected names show the random part always as sixteen hex digits, leading zeros kept, and a
// target name of 70 bytes cut to its first 64 before the random part and suffix are added.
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
    // The target is streamed into each failed expectation, so a failure shows which case it came
    // from.
    for (const auto& c : cases) {
        EXPECT_EQ(StagingPathFor(c.target, c.random), c.expected) << c.target.u8string();
    }

    // A long name is cut, but never inside a letter: two bytes in UTF-8 on
    // POSIX systems, one UTF-16 unit on Windows.
    const std::string letter = u8"چ";
    // In UTF-8 this name is 63 + 2 + 2 = 67 bytes, and a 64-byte cut would split the first letter,
    // so only the 63 'a' remain. On Windows it is 65 UTF-16 units, so the cut at 64 keeps the
    // first letter whole.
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
        // The name is noted before the check, so refused names are counted as well as the one that
        // succeeds.
        asked.push_back(path);
        // With taken_ set to 3, calls one to three throw and the fourth reaches the real layer.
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
    // Three refusals followed by one success: the writer must try four names, each with a new
    // random part, and all of them beside the target.
    TakenNamesFileSystem fileSystem(3);

    WriteWholeFile(fileSystem, target, Text("new"), WriteMode::Replace);
    EXPECT_EQ(ReadFile(target), Text("new"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"face.dds"});
    // ASSERT rather than EXPECT, so the checks below run only when exactly four names were asked
    // for.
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
    // Every attempt is refused. The writer must stop after exactly kStagingAttempts tries, report
    // the failure against the target, and leave the old content and no stray files.
    TakenNamesFileSystem fileSystem(kStagingAttempts);
    try {
        WriteWholeFile(fileSystem, target, Text("new"), WriteMode::Replace);
        ADD_FAILURE() << "written";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), target);
        EXPECT_NE(error.Reason().find("taken"), std::string::npos) << error.what();
    }
    EXPECT_EQ(fileSystem.asked.size(), static_cast<std::size_t>(kStagingAttempts));
    EXPECT_EQ(ReadFile(target), Text("old"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"face.dds"});
}

/// The real file layer, where someone else's file appears at the target at
/// the worst moment: after every check, just before the staging file is put
/// in its place.
class AppearingFileSystem final : public testing::ForwardingFileSystem {
public:
    explicit AppearingFileSystem(bool appears) : appears_(appears) {}

    // The foreign file is written before the real call, so the real Replace finds the target
    // already occupied.
    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        Appear(to);
        real_.Replace(from, to);
    }
    void MoveIfAbsent(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // The same applies here: MoveIfAbsent must find the name taken even though the writer's
        // own checks saw it free.
        Appear(to);
        real_.MoveIfAbsent(from, to);
    }

private:
    void Appear(const std::filesystem::path& to) const
    {
        if (appears_) {
            WriteFile(to, Text("someone's"));
        }
    }

    bool appears_;
};

// In Replace mode the target ends up "new" in every case. In OnlyIfAbsent mode, any file at the
// target, whether old or one that appeared late, is refused and keeps its content.
TEST(WriteMode, DecidesWhetherAFileAtTheTargetIsReplacedEvenOneThatAppearsAtTheLastMoment)
{
    enum class Before { Nothing, Old };
    const struct {
        const char* name;
        WriteMode mode;
        Before before;
        bool appears;
        const char* expected; // the target's content afterwards
        bool refused;
    } cases[] = {
        {"replace, nothing there", WriteMode::Replace, Before::Nothing, false, "new", false},
        {"replace an old file", WriteMode::Replace, Before::Old, false, "new", false},
        {"replace one that appeared", WriteMode::Replace, Before::Nothing, true, "new", false},
        {"only if absent, nothing there", WriteMode::OnlyIfAbsent, Before::Nothing, false, "new", false},
        {"only if absent, an old file", WriteMode::OnlyIfAbsent, Before::Old, false, "old", true},
        {"only if absent, one that appeared", WriteMode::OnlyIfAbsent, Before::Nothing, true, "someone's", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // A non-ASCII target, so staging names and error paths are also checked with a name that
        // is not plain ASCII.
        const auto target = folder / u8"چهره.dds";
        if (c.before == Before::Old) {
            WriteFile(target, Text("old"));
        }
        AppearingFileSystem fileSystem(c.appears);
        try {
            WriteWholeFile(fileSystem, target, Text("new"), c.mode);
            EXPECT_FALSE(c.refused) << "written";
        } catch (const NameTakenError& error) {
            EXPECT_TRUE(c.refused) << error.what();
            EXPECT_EQ(error.Path(), target) << "said of the target, not of the staging file";
            EXPECT_EQ(error.Reason(), kNameTakenReason);
        }
        EXPECT_EQ(ReadFile(target), Text(c.expected));
        // Whether the write succeeded or was refused, only the target's own name may remain in the
        // folder.
        EXPECT_EQ(folder.Names(), std::vector<std::string>{target.filename().u8string()}) << "no staging file left";
    }
}

TEST(MoveIfAbsent, MovesToAFreeNameAndLeavesBothFilesWhereTheNameIsTaken)
{
    TempFolder folder;
    WriteFile(folder / "from", Text("from"));
    WriteFile(folder / "taken", Text("taken"));
    // A refused move must leave both the source and the existing file exactly as they were.
    EXPECT_THROW(NativeFileSystem().MoveIfAbsent(folder / "from", folder / "taken"), NameTakenError);
    EXPECT_EQ(ReadFile(folder / "from"), Text("from"));
    EXPECT_EQ(ReadFile(folder / "taken"), Text("taken"));

    NativeFileSystem().MoveIfAbsent(folder / "from", folder / "free");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"free", "taken"}));
    EXPECT_EQ(ReadFile(folder / "free"), Text("from"));

    // A missing folder is an error of its own, said of the target.
    try {
        // The destination's folder does not exist. The handlers below accept a FileError naming
        // the destination but fail the test on a NameTakenError.
        NativeFileSystem().MoveIfAbsent(folder / "free", folder / "no folder" / "out");
        ADD_FAILURE() << "moved";
    } catch (const NameTakenError& error) {
        ADD_FAILURE() << error.what();
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), folder / "no folder" / "out");
    }
}

/// Every failure with a staging file names the target the user asked for.
TEST(StagingFile, SaysEveryFailureOfTheTarget)
{
    TempFolder folder;
    const auto target = folder / "no such folder" / "out.dds";
    try {
        // The folder is missing, so the staging file cannot be created, yet the error must still
        // name the target.
        WriteWholeFile(NativeFileSystem(), target, Text("new"), WriteMode::OnlyIfAbsent);
        ADD_FAILURE() << "written";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), target);
        // The message must not leak the staging file's name, which the user never asked for.
        EXPECT_EQ(std::string(error.what()).find("kestrin-staging"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace kestrin
