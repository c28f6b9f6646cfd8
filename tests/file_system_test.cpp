// The file layer: what it opens to read, how it moves bytes, how it copies.
#include "engine/file_error.h"
#include "engine/file_system.h"
#include "engine/file_transfer.h"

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
    std::filesystem::create_directory(folder / "textures.dds");
    std::vector<NotAFileCase> cases = {{"a folder", folder / "textures.dds", "it is a folder, not a file"}};
#ifdef _WIN32
    cases.push_back({"a device", "NUL", "it is not a regular file"});
#else
    ASSERT_EQ(::mkfifo((folder / "pipe.dds").c_str(), 0600), 0);
    cases.push_back({"a FIFO", folder / "pipe.dds", "it is not a regular file"});
    cases.push_back({"a device", "/dev/null", "it is not a regular file"});
#endif
    for (const NotAFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            NativeFileSystem().OpenReadOnly(c.path);
            ADD_FAILURE() << "opened";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Path(), c.path);
            EXPECT_NE(error.Reason().find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST(OpenReadOnly, ReadsARegularFileAndNeverCreatesOne)
{
    TempFolder folder;
    WriteFile(folder / "face.dds", Text("DDS data"));
    EXPECT_EQ(NativeFileSystem().OpenReadOnly(folder / "face.dds")->Size(), 8);
    EXPECT_THROW(NativeFileSystem().OpenReadOnly(folder / "missing.dds"), FileError);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"face.dds"});
}

// The system may move fewer bytes than asked; the loop asks again for the rest.
TEST(TransferWhole, AsksAgainForWhatAShortStepLeft)
{
    const Bytes source = Text("0123456789");
    Bytes target(source.size());
    std::vector<std::int64_t> offsets;
    TransferWhole(TransferKind::Write, "file", 100, source.data(), source.size(),
                  [&](std::int64_t offset, const std::uint8_t* bytes, std::size_t count) {
                      offsets.push_back(offset);
                      const std::size_t moved = std::min<std::size_t>(count, 3);
                      std::copy(bytes, bytes + moved, target.begin() + (offset - 100));
                      return moved;
                  });
    EXPECT_EQ(target, source);
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{100, 103, 106, 109}));
}

// A step that reports success but moves nothing must end, not loop for ever.
TEST(TransferWhole, AStepThatMovesNothingIsAnError)
{
    for (const TransferKind kind : {TransferKind::Read, TransferKind::Write}) {
        std::uint8_t bytes[8] = {};
        int steps = 0;
        try {
            TransferWhole(kind, "face.unzlib", 0, bytes, sizeof bytes, [&](std::int64_t, std::uint8_t*, std::size_t) {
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
    std::filesystem::permissions(folder / "source.dds", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);

    NativeFileSystem().Copy(folder / "source.dds", folder / "face.dds");
    EXPECT_EQ(ReadFile(folder / "face.dds"), Text("DDS new"));
    const auto permissions = std::filesystem::status(folder / "face.dds").permissions();
    EXPECT_NE(permissions & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    NativeFileSystem().Copy(folder / "source.dds", folder / "face.dds"); // and over that copy again
    EXPECT_EQ(ReadFile(folder / "face.dds"), Text("DDS new"));
    std::filesystem::permissions(folder / "source.dds", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

TEST(FileSystemCopy, NamesTheSourceTheTargetAndTheSystemsReason)
{
    TempFolder folder;
    try {
        NativeFileSystem().Copy(folder / "missing.unzlib", folder / "face.unzlib");
        ADD_FAILURE() << "copying a missing file succeeded";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Operation(), "copy");
        EXPECT_EQ(error.Path(), folder / "missing.unzlib");
        EXPECT_NE(error.Reason().find("face.unzlib"), std::string::npos) << error.Reason();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "face.unzlib"));
}

TEST(FileSystemSameFile, KnowsAFileByAnyPathThatLeadsToIt)
{
    TempFolder folder{u8"کسترین app"};
    std::filesystem::create_directory(folder / "sub");
    WriteFile(folder / "face.dds", Text("DDS one"));
    WriteFile(folder / "copy.dds", Text("DDS one"));
    std::filesystem::create_hard_link(folder / "face.dds", folder / "sub" / "linked.dds");
    const std::filesystem::path face = folder / "face.dds";
    const struct {
        const char* what;
        std::filesystem::path other;
        bool same;
    } cases[] = {
        {"the same path", face, true},
        {"through a folder and back", folder / "sub" / ".." / "face.dds", true},
        {"a hard link", folder / "sub" / "linked.dds", true},
#ifdef _WIN32
        {"in other letter case", folder / "FACE.DDS", true},
#endif
        {"another file of the same bytes", folder / "copy.dds", false},
        {"a missing file", folder / "missing.dds", false},
        {"the folder", folder.Path(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativeFileSystem().SameFile(face, c.other), c.same) << c.what;
        EXPECT_EQ(NativeFileSystem().SameFile(c.other, face), c.same) << c.what;
    }
    EXPECT_FALSE(NativeFileSystem().SameFile(folder / "missing.dds", folder / "missing.dds")) << "no file, none the same";
}

} // namespace
} // namespace kestrin
