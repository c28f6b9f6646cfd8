// The file layer's read-only opening: only regular files are read.
#include "engine/file_error.h"
#include "engine/file_system.h"

#include "test_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrin {
namespace {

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

} // namespace
} // namespace kestrin
