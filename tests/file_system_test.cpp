// The file layer: what it opens to read and creates, what it tells of
// paths, how it moves bytes, how it copies and replaces.
#include "engine/conversion.h"
#include "engine/file_error.h"
#include "engine/file_system.h"
#include "engine/file_transfer.h"
#include "engine/whole_file.h"

#include "test_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrin {
namespace {

using testing::Bytes;
using testing::ReadFile;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;

// One thing that is not a regular file, with the words its error's reason must contain.
struct NotAFileCase {
    const char* name;
    std::filesystem::path path;
    const char* reason;
};

// A FIFO without a writer would block a plain open forever, and a device
// never ends: each is refused on opening, before anything is read.
TEST(OpenReadOnly, RefusesWhatIsNotARegularFile)
{
    TempFolder folder;
    // A folder given a texture's name, so only its kind, not its name, can tell it apart.
    std::filesystem::create_directory(folder / "textures.dds");
    std::vector<NotAFileCase> cases = {{"a folder", folder / "textures.dds", "it is a folder, not a file"}};
#ifdef _WIN32
    // NUL is the Windows device that never ends.
    cases.push_back({"a device", "NUL", "it is not a regular file"});
#else
    // A FIFO with no writer: a plain open of it would wait for ever.
    ASSERT_EQ(::mkfifo((folder / "pipe.dds").c_str(), 0600), 0);
    cases.push_back({"a FIFO", folder / "pipe.dds", "it is not a regular file"});
    cases.push_back({"a device", "/dev/null", "it is not a regular file"});
#endif
    for (const NotAFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The file returned is not kept; only the error matters.
            NativeFileSystem().OpenReadOnly(c.path);
            ADD_FAILURE() << "opened";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Path(), c.path);
            // Reasons are matched by the words they contain, not in full.
            EXPECT_NE(error.Reason().find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST(OpenReadOnly, ReadsARegularFileAndNeverCreatesOne)
{
    TempFolder folder;
    WriteFile(folder / "face.dds", Text("DDS data"));
    // "DDS data" is eight bytes, so the size is read from the file that exists.
    EXPECT_EQ(NativeFileSystem().OpenReadOnly(folder / "face.dds")->Size(), 8);
    EXPECT_THROW(NativeFileSystem().OpenReadOnly(folder / "missing.dds"), FileError);
    // The failed open of a missing file left no file behind.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"face.dds"});
}

TEST(CreateExclusive, CreatesAnEmptyFileButNeverOpensOneThatExists)
{
    TempFolder folder;
    // A non-ASCII name, given as UTF-8, so creation is checked beyond ASCII paths.
    const auto created = folder / u8"تازه.kestrin-staging";
    {
        const auto file = NativeFileSystem().CreateExclusive(created);
        EXPECT_EQ(file->Size(), 0);
        file->WriteAt(0, Text("new").data(), 3);
    }
    EXPECT_EQ(ReadFile(created), Text("new"));

    WriteFile(folder / "taken", Text("someone else's"));
    // Both a file someone else made and the one just created are refused: any existing name is
    // taken.
    for (const char* name : {"taken", u8"تازه.kestrin-staging"}) {
        SCOPED_TRACE(name);
        try {
            NativeFileSystem().CreateExclusive(folder / name);
            ADD_FAILURE() << "opened a file that exists";
        } catch (const NameTakenError& error) {
            EXPECT_EQ(error.Path(), folder / name);
            EXPECT_FALSE(error.Reason().empty());
        }
    }
    // A refused creation leaves the existing files as they were.
    EXPECT_EQ(ReadFile(folder / "taken"), Text("someone else's"));
    EXPECT_EQ(ReadFile(created), Text("new"));

    // Any other failure is a FileError of its own, not a taken name.
    try {
        // The parent folder does not exist, a failure that is no taken name.
        NativeFileSystem().CreateExclusive(folder / "no such folder" / "x");
        ADD_FAILURE() << "created in a missing folder";
    } catch (const NameTakenError&) {
        ADD_FAILURE() << "a missing folder is no taken name";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Operation(), "create");
    }
}

TEST(PathQuestions, KindTellsFoldersFromFilesAndMissingPaths)
{
    TempFolder folder;
    WriteFile(folder / "face.dds", Text("DDS "));
    std::filesystem::create_directory(folder / u8"پوشه");
    // Each path with the kind it must report, including non-ASCII and missing ones.
    const struct {
        std::filesystem::path path;
        PathKind kind;
    } cases[] = {
        {folder / "face.dds", PathKind::File},
        {folder / u8"پوشه", PathKind::Folder},
        {folder.Path(), PathKind::Folder},
        {folder / "missing.dds", PathKind::Missing},
        {folder / "missing" / "face.dds", PathKind::Missing},
        {folder / "face.dds" / "below a file", PathKind::Missing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativeFileSystem().Kind(c.path), c.kind) << c.path.u8string();
    }
}

// Two paths are the same file only if both name one existing file, whatever way the path is spelt.
TEST(PathQuestions, SameFileKnowsAFileByAnyOfItsNames)
{
    TempFolder folder;
    WriteFile(folder / "face.dds", Text("DDS "));
    WriteFile(folder / "other.dds", Text("DDS "));
    std::filesystem::create_directory(folder / "sub");
    const struct {
        std::filesystem::path first;
        std::filesystem::path second;
        bool same;
    } cases[] = {
        {folder / "face.dds", folder / "face.dds", true},
        {folder / "face.dds", folder / "sub" / ".." / "face.dds", true},
        {folder / "face.dds", folder / "other.dds", false},
        {folder / "face.dds", folder / "missing.dds", false},
        {folder / "missing.dds", folder / "missing.dds", false},
        {folder / "sub", folder / "sub" / ".", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativeFileSystem().SameFile(c.first, c.second), c.same)
            << c.first.u8string() << " and " << c.second.u8string();
    }
}

// The system may move fewer bytes than asked; the loop asks again for the rest.
TEST(TransferWhole, AsksAgainForWhatAShortStepLeft)
{
    // The step moves at most 3 bytes, so 10 bytes from offset 100 take four steps of 3, 3, 3 and
    // 1, starting at 100, 103, 106 and 109.
    const Bytes source = Text("0123456789");
    Bytes target(source.size());
    std::vector<std::int64_t> offsets;
    TransferWhole(TransferKind::Write, "file", 100, source.data(), source.size(),
                  [&](std::int64_t offset, const std::uint8_t* bytes, std::size_t count) {
                      offsets.push_back(offset);
                      const std::size_t moved = std::min<std::size_t>(count, 3);
                      // Offsets start at 100, so the target index is the offset less 100.
                      std::copy(bytes, bytes + moved, target.begin() + (offset - 100));
                      return moved;
                  });
    EXPECT_EQ(target, source);
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{100, 103, 106, 109}));
}

// A step that reports success but moves nothing must end, not loop for ever.
TEST(TransferWhole, AStepThatMovesNothingIsAnError)
{
    // Both reading and writing end with an error named after their kind.
    for (const TransferKind kind : {TransferKind::Read, TransferKind::Write}) {
        std::uint8_t bytes[8] = {};
        int steps = 0;
        try {
            TransferWhole(kind, "face.unzlib", 0, bytes, sizeof bytes, [&](std::int64_t, std::uint8_t*, std::size_t) {
                // The first step moves 5 of the 8 bytes, the second none; exactly two steps show
                // the loop stopped at the step that moved nothing.
                return ++steps == 1 ? std::size_t{5} : std::size_t{0};
            });
            ADD_FAILURE() << "no error";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Operation(), kind == TransferKind::Read ? "read" : "write");
            EXPECT_EQ(error.Path(), "face.unzlib");
        }
        EXPECT_EQ(steps, 2);
    }
}

TEST(FileSystemCopy, ReplacesTheTargetAndLeavesItWritable)
{
    TempFolder folder;
    WriteFile(folder / "source.dds", Text("DDS new"));
    WriteFile(folder / "face.dds", Text("DDS old and longer"));
    // Taking the owner's write bit from the source checks that the copy does not hand that
    // read-only state to the target.
    std::filesystem::permissions(folder / "source.dds", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);

    NativeFileSystem().Copy(folder / "source.dds", folder / "face.dds");
    EXPECT_EQ(ReadFile(folder / "face.dds"), Text("DDS new"));
    const auto permissions = std::filesystem::status(folder / "face.dds").permissions();
    EXPECT_NE(permissions & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    // A second copy over the first checks the replaced target still accepts being replaced.
    NativeFileSystem().Copy(folder / "source.dds", folder / "face.dds"); // and over that copy again
    EXPECT_EQ(ReadFile(folder / "face.dds"), Text("DDS new"));
    // The source's write bit is given back before the test ends.
    std::filesystem::permissions(folder / "source.dds", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

// The source is closed before the copy takes the target's place, so a file
// copied onto itself, by whatever name, stays whole on every system.
TEST(FileSystemCopy, OntoItselfLeavesTheFileWhole)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "sub");
    WriteFile(folder / "face.dds", Text("DDS same"));
    // A file copied onto itself, first by the same name, then by a name through sub and back.
    NativeFileSystem().Copy(folder / "face.dds", folder / "face.dds");
    NativeFileSystem().Copy(folder / "sub" / ".." / "face.dds", folder / "face.dds");
    EXPECT_EQ(ReadFile(folder / "face.dds"), Text("DDS same"));
    // Besides the contents, no staging file is left in the folder.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.dds", "sub"}));
}

TEST(FileSystemCopy, NamesTheSourceTheTargetAndTheSystemsReason)
{
    TempFolder folder;
    try {
        // Copying a missing source fails; the reason must name the target as well.
        NativeFileSystem().Copy(folder / "missing.unzlib", folder / "face.unzlib");
        ADD_FAILURE() << "copying a missing file succeeded";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Operation(), "copy");
        EXPECT_EQ(error.Path(), folder / "missing.unzlib");
        EXPECT_NE(error.Reason().find("face.unzlib"), std::string::npos) << error.Reason();
    }
    // A failed copy creates no target.
    EXPECT_FALSE(std::filesystem::exists(folder / "face.unzlib"));
}

#ifndef _WIN32
// A container the user keeps private stays private when Kestrin replaces it,
// whichever way it is written; a new file gets the usual permissions.
TEST(Replace, KeepsTheReplacedFilesPermissionBits)
{
    using Write = void (*)(const TempFolder&, const std::filesystem::path&);
    // Four ways of writing the same file, each expected to keep the permission bits of the file it
    // replaces.
    const struct {
        const char* name;
        Write write;
    } writers[] = {
        {"CreateHd",
         [](const TempFolder& folder, const std::filesystem::path&) { CreateHd(WorkFiles::InFolder(folder.Path())); }},
        {"ConvertToFile",
         [](const TempFolder& folder, const std::filesystem::path& target) {
             // The target is the container itself, so this converts face.unzlib in place.
             ConvertToFile({folder / "face.unzlib", folder / "face.dds", target}, WriteMode::Replace);
         }},
        {"WriteWholeFile",
         [](const TempFolder&, const std::filesystem::path& target) {
             WriteWholeFile(NativeFileSystem(), target, Text("whole"), WriteMode::Replace);
         }},
        {"Copy",
         [](const TempFolder& folder, const std::filesystem::path& target) {
             NativeFileSystem().Copy(folder / "face.dds", target);
         }},
    };
    for (const auto& writer : writers) {
        // Modes from private to world-readable with execute bits, each set on a fresh target.
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
            SCOPED_TRACE(std::string(writer.name) + ", mode " + std::to_string(mode));
            TempFolder folder;
            WriteFile(folder / "face.unzlib", Text("DDS old"));
            WriteFile(folder / "face.dds", Text("DDS new"));
            const std::filesystem::path target = folder / "face.unzlib";
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);
            const Bytes before = ReadFile(target);

            writer.write(folder, target);
            // The contents must change, otherwise keeping the mode would prove nothing.
            EXPECT_NE(ReadFile(target), before) << "the file was replaced";
            struct stat status {};
            ASSERT_EQ(::stat(target.c_str(), &status), 0);
            // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the
            // file type bits.
            EXPECT_EQ(status.st_mode & 07777, mode);
        }
    }
}
#endif

} // namespace
} // namespace kestrin
