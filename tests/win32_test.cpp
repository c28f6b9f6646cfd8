// The Windows-only pieces under the window and the file layer: long paths,
// read-only sources, the system's error texts, the window's resources.
#include "engine/conversion.h"
#include "engine/file_error.h"
#include "engine/whole_file.h"
#include "platform/file_identity.h"
#include "platform/message_pump.h"
#include "platform/win32_handles.h"
#include "platform/win32_support.h"
#include "ui/main_window.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <iostream>
#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace kestrin {
namespace {

using testing::Join;
using testing::Le;
using testing::ReadFile;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;

/// A folder whose path is longer than MAX_PATH, made through the extended form.
std::filesystem::path LongFolderIn(const TempFolder& root)
{
    // Each of the six levels adds a 45-letter name plus a separator, so the folder grows by 6 × 46
    // = 276 characters below the root. That is past MAX_PATH (260) whatever the root's own length.
    // The letters run from 'a' to 'f', so every level has a different name.
    std::filesystem::path folder = root.Path();
    for (int depth = 0; depth < 6; ++depth) {
        folder /= std::string(45, static_cast<char>('a' + depth));
        ::CreateDirectoryW(win32::ExtendedLengthPath(folder).c_str(), nullptr);
    }
    // The plain path is returned, not the extended one, so each caller hands the code under test a
    // long path it must extend by itself.
    return folder;
}

TEST(ExtendedLengthPath, LiftsTheLimitForEveryPath)
{
    // GetCurrentDirectoryW returns zero when it fails, which the assert catches before the folder
    // is used to build expectations.
    wchar_t current[MAX_PATH] = {};
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, current), 0u);
    const std::filesystem::path here(current);
    const std::wstring hereExtended = LR"(\\?\)" + here.lexically_normal().wstring();
    const struct {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {LR"(C:\faces\face.dds)", LR"(\\?\C:\faces\face.dds)"},
        {LR"(C:/faces/./x/../face.dds)", LR"(\\?\C:\faces\face.dds)"},
        {LR"(\\server\share\face.dds)", LR"(\\?\UNC\server\share\face.dds)"},
        {LR"(\\?\C:\already)", LR"(\\?\C:\already)"},
        {LR"(NUL)", LR"(\\.\NUL)"},
    };
    // On a failure, the input is printed in UTF-8 so the case can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(win32::ExtendedLengthPath(c.path), c.expected) << win32::Narrow(c.path);
    }
    // Relative paths are taken from the current folder, as the system would.
    EXPECT_EQ(win32::ExtendedLengthPath(LR"(relative\face.dds)"), (std::filesystem::path(hereExtended) / L"relative" / L"face.dds").wstring());
    // '.\a\..' cancels out: '.' stays in the current folder and 'a\..' goes down and back up,
    // leaving only face.dds below it.
    EXPECT_EQ(win32::ExtendedLengthPath(LR"(.\a\..\face.dds)"), (std::filesystem::path(hereExtended) / L"face.dds").wstring());
}

// The current folder itself stays short; a relative path below it may not.
TEST(FileSystem, OpensARelativePathLongerThanMaxPath)
{
    // The long folder is reached by a path relative to the root, which becomes the current folder
    // below.
    TempFolder root;
    const auto folder = LongFolderIn(root);
    // Counted from the root, the six 45-letter levels plus a Persian file name already exceed
    // MAX_PATH. So the file layer can only open it by resolving against the current folder and
    // extending the result.
    const std::filesystem::path relative = folder.lexically_relative(root.Path()) / u8"چهره.dds";
    ASSERT_GT(relative.wstring().size(), static_cast<std::size_t>(MAX_PATH));
    // InFolder enters the folder for the test's scope and restores the previous current folder in
    // its destructor. This holds even when an assert returns early, so later tests keep their own
    // current folder.
    struct InFolder {
        explicit InFolder(const std::filesystem::path& folder)
        {
            ::GetCurrentDirectoryW(MAX_PATH, previous);
            // entered records whether the switch worked; the test asserts on it before relying on
            // relative resolution.
            entered = ::SetCurrentDirectoryW(folder.c_str()) != 0;
        }
        ~InFolder() { ::SetCurrentDirectoryW(previous); }
        wchar_t previous[MAX_PATH] = {};
        bool entered = false;
    } inRoot(root.Path());
    ASSERT_TRUE(inRoot.entered);

    // The folder was just made, so OnlyIfAbsent finds no file there and writes it.
    WriteWholeFile(NativeFileSystem(), relative, Text("DDS long"), WriteMode::OnlyIfAbsent);
    // 8 is the length of "DDS long".
    EXPECT_EQ(NativeFileSystem().SizeIfExists(relative), std::optional<std::int64_t>(8));
    EXPECT_EQ(NativeFileSystem().Kind(relative), PathKind::File);
    // The relative name and the absolute long name must lead to one file, which shows that both
    // resolve to the same place.
    EXPECT_TRUE(NativeFileSystem().SameFile(relative, folder / u8"چهره.dds"));
    EXPECT_EQ(ReadWholeFile(NativeFileSystem(), relative, 100), Text("DDS long"));
}

/// The identity of the file at `path`, opened only to be looked at.
win32::FileIdentity IdentityAt(const std::filesystem::path& path)
{
    // Access 0 opens the file only to query its metadata, and full sharing keeps the open from
    // clashing with any other handle. FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder
    // too.
    const win32::KernelHandle file(::CreateFileW(win32::ExtendedLengthPath(path).c_str(), 0,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // IdentityOf gives nothing when the query fails. The helper turns that into a Win32Error
    // naming the action.
    const std::optional<win32::FileIdentity> identity = win32::IdentityOf(file.get());
    if (!identity) {
        throw win32::Win32Error("look at the file");
    }
    return *identity;
}

/// As Windows 7 gives it: no 128-bit id.
win32::FileIdentity WithoutFileId(win32::FileIdentity identity)
{
    // Only the optional 128-bit id is dropped; index, volume serial, size and last-write time
    // stay, which are what SameIdentity must fall back on.
    identity.id.reset();
    return identity;
}

TEST(FileIdentity, TellsOneFileByTwoNamesFromTwoFilesWithOrWithoutThe128BitId)
{
    TempFolder folder;
    // Both files hold the same bytes, so their content cannot be what tells them apart.
    WriteFile(folder / u8"چهره.dds", Text("DDS one"));
    WriteFile(folder / "other.dds", Text("DDS one"));
    const win32::FileIdentity one = IdentityAt(folder / u8"چهره.dds");
    // Only the extension's case differs. With Windows' usual case-insensitive names this opens the
    // same file by a second name.
    const win32::FileIdentity again = IdentityAt(folder / u8"چهره.DDS");
    const win32::FileIdentity other = IdentityAt(folder / "other.dds");
    // Which way this system answers is worth knowing: Wine and Windows 7 may lack the 128-bit id.
    std::cout << "FileIdInfo " << (one.id ? "is" : "is not") << " offered here\n";

    // Each row is two identities and whether SameIdentity must call them one file. The rows cover
    // with and without the 128-bit id, the id on one side only, and index matches that size or
    // time must overrule.
    const struct {
        const char* what;
        win32::FileIdentity first;
        win32::FileIdentity second;
        bool same;
    } cases[] = {
        {"one file by two names", one, again, true},
        {"two files", one, other, false},
        {"one file, without the 128-bit id (Windows 7)", WithoutFileId(one), WithoutFileId(again), true},
        {"two files, without the 128-bit id", WithoutFileId(one), WithoutFileId(other), false},
        {"one file, the id on one side only", one, WithoutFileId(again), true},
        {"indexes that collide, sizes that differ",
         one,
         [&] {
             win32::FileIdentity collided = one;
             // Same id and index but one byte more in size must still count as two files.
             collided.size += 1;
             return collided;
         }(),
         false},
        {"indexes that collide, times that differ",
         WithoutFileId(one),
         [&] {
             win32::FileIdentity collided = WithoutFileId(one);
             // Flipping the lowest bit moves the last-write time by one 100-nanosecond tick.
             // Without the 128-bit id, that alone must mark the files as different.
             collided.lastWrite.dwLowDateTime ^= 1;
             return collided;
         }(),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::SameIdentity(c.first, c.second), c.same) << c.what;
    }
    // This check runs only where the system reports the 128-bit id.
    if (one.id) {
        // Where both have the 128-bit id it decides, whatever the 64-bit indexes say.
        win32::FileIdentity reusedIndex = other;
        // Index, volume, size and time are copied from the first file, so only the 128-bit id
        // still differs between the two.
        reusedIndex.index = one.index;
        reusedIndex.volumeSerial = one.volumeSerial;
        reusedIndex.size = one.size;
        reusedIndex.lastWrite = one.lastWrite;
        EXPECT_FALSE(win32::SameIdentity(one, reusedIndex));
    }
    // The file layer's SameFile must agree with SameIdentity on the case-differing name and on the
    // other file.
    EXPECT_TRUE(NativeFileSystem().SameFile(folder / u8"چهره.dds", folder / u8"چهره.DDS"));
    EXPECT_FALSE(NativeFileSystem().SameFile(folder / u8"چهره.dds", folder / "other.dds"));
}

TEST(MoveIfAbsent, RefusesAnExistingTargetAndMovesToAFreeName)
{
    TempFolder folder;
    WriteFile(folder / "from", Text("from"));
    WriteFile(folder / u8"گرفته", Text("taken"));
    // An existing target makes the move throw NameTakenError instead of replacing the file.
    EXPECT_THROW(NativeFileSystem().MoveIfAbsent(folder / "from", folder / u8"گرفته"), NameTakenError);
    // The refused move must leave the target's bytes as they were.
    EXPECT_EQ(ReadFile(folder / u8"گرفته"), Text("taken"));
    NativeFileSystem().MoveIfAbsent(folder / "from", folder / "free");
    EXPECT_EQ(ReadFile(folder / "free"), Text("from"));
    // A move, not a copy: the source name is gone afterwards.
    EXPECT_FALSE(std::filesystem::exists(folder / "from"));
}

TEST(Win32Text, RoundTripsPersianAndArabicLetters)
{
    // The three words have 4, 6 and 3 letters plus two spaces, which makes 15 UTF-16 units. In
    // UTF-8 they take 28 bytes, since each of these letters is two bytes.
    const std::string utf8 = u8"پوشه کسترین وجه";
    EXPECT_EQ(win32::Narrow(win32::Widen(utf8)), utf8);
    // Checking the count shows that Widen decodes by character, not by byte.
    EXPECT_EQ(win32::Widen(utf8).size(), 15u);
}

TEST(Win32Text, ErrorTextGivesTheSystemsOwnWords)
{
    const std::string known = win32::ErrorText(ERROR_FILE_NOT_FOUND);
    // "system error <code>" is the fallback form, as the last check shows. The known code must not
    // end up there.
    EXPECT_NE(known, "system error 2") << "the system has words for this code";
    EXPECT_GT(known.size(), 5u) << known;
    // Any trailing carriage return, line feed or space of the system's text must be trimmed.
    EXPECT_TRUE(known.back() != '\n' && known.back() != '\r' && known.back() != ' ') << "no line break at the end";
    // A code with the customer bit set is none of the system's own.
    EXPECT_EQ(win32::ErrorText(0x20001234), "system error 536875572");
}

TEST(FileSystemCopy, CopiesOverAnExistingFileAcrossLongPaths)
{
    TempFolder root;
    const auto folder = LongFolderIn(root);
    const auto source = folder / u8"چهره source.unzlib";
    const auto target = folder / "face.unzlib";
    // The target name alone makes the path longer than MAX_PATH.
    ASSERT_GT(target.wstring().size(), static_cast<std::size_t>(MAX_PATH));
    // The source is written with raw Win32 calls on the extended path and no sharing, so the setup
    // does not rely on the layer under test.
    const HANDLE created = ::CreateFileW(win32::ExtendedLengthPath(source).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(created, "DDS new", 7, &written, nullptr);
    ::CloseHandle(created);

    NativeFileSystem().Copy(source, target);
    // A copy onto an existing file must replace it rather than fail.
    NativeFileSystem().Copy(source, target); // and again, over the first copy
    const auto size = NativeFileSystem().SizeIfExists(target);
    ASSERT_TRUE(size);
    // 7 is the length of "DDS new".
    EXPECT_EQ(*size, 7);
}

TEST(FileSystemCopy, LeavesTheCopyOfAReadOnlyFileWritable)
{
    TempFolder folder;
    WriteFile(folder / "source.dds", Text("DDS ro"));
    ::SetFileAttributesW((folder / "source.dds").c_str(), FILE_ATTRIBUTE_READONLY);

    NativeFileSystem().Copy(folder / "source.dds", folder / "face.dds");
    // The copy must come out without the read-only bit, even though the source has it.
    EXPECT_EQ(::GetFileAttributesW((folder / "face.dds").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // A read-only target would refuse this second copy, so its success confirms the bit was
    // cleared.
    NativeFileSystem().Copy(folder / "source.dds", folder / "face.dds"); // replacing it works again
    EXPECT_EQ(ReadFile(folder / "face.dds"), Text("DDS ro"));
    ::SetFileAttributesW((folder / "source.dds").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileSystemCopy, NamesTheFileAndTheSystemsReason)
{
    TempFolder folder;
    try {
        // Copying a missing source must throw a FileError.
        NativeFileSystem().Copy(folder / "missing.unzlib", folder / "face.unzlib");
        // This line is reached only if no exception came.
        ADD_FAILURE() << "copying a missing file succeeded";
    } catch (const FileError& error) {
        // Path() names the source, what() also names the source, and Reason() names the target.
        EXPECT_EQ(error.Path(), folder / "missing.unzlib");
        EXPECT_NE(std::string(error.what()).find("missing.unzlib"), std::string::npos) << error.what();
        EXPECT_NE(error.Reason().find("face.unzlib"), std::string::npos) << error.Reason();
    }
}

// What the user set on a file stays set when Kestrin replaces it, as with
// ReplaceFileW; a new file gets none of it.
TEST(Replace, KeepsTheReplacedFilesAttributes)
{
    TempFolder folder;
    // The container starts with the old texture-size field in little-endian form, followed by the
    // texture bytes.
    WriteFile(folder / "face.unzlib", Join({Le(kTextureSizeField.oldValue), Text("DDS old")}));
    WriteFile(folder / "face.dds", Text("DDS new"));
    // Hidden and archive are set on the very file the conversion replaces.
    const DWORD set = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW((folder / "face.unzlib").c_str(), set));
    ASSERT_EQ(::GetFileAttributesW((folder / "face.unzlib").c_str()) & set, set);

    // The conversion writes the new field and the staged texture over face.unzlib.
    EXPECT_EQ(CreateHd(WorkFiles::InFolder(folder.Path())), ConversionOutcome::Finished);
    EXPECT_EQ(ReadFile(folder / "face.unzlib"), Join({Le(kTextureSizeField.newValue), Text("DDS new")}));
    // The replaced file must keep both attributes.
    EXPECT_EQ(::GetFileAttributesW((folder / "face.unzlib").c_str()) & set, set);

    // A plain copy serves as the contrast: the new file takes none of its source's attributes.
    NativeFileSystem().Copy(folder / "face.unzlib", folder / "copy.unzlib");
    EXPECT_EQ(::GetFileAttributesW((folder / "copy.unzlib").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u)
        << "a new copy takes nothing from its source";
}

TEST(CreateHd, ConvertsInAnApplicationFolderLongerThanMaxPath)
{
    TempFolder root;
    // All work files of the conversion sit in the long folder.
    const WorkFiles files = WorkFiles::InFolder(LongFolderIn(root));
    // stage writes from offset 0 through the file layer, so staging on the long path goes through
    // the same layer the test checks.
    const auto stage = [](const std::filesystem::path& path, const testing::Bytes& bytes) {
        auto file = NativeFileSystem().OpenReadWrite(path);
        file->WriteAt(0, bytes.data(), bytes.size());
    };
    stage(files.container, Join({Le(kTextureSizeField.oldValue), Text("DDS old")}));
    stage(files.texture, Text("DDS new"));

    // The conversion must finish with both work files beyond MAX_PATH.
    EXPECT_EQ(CreateHd(files), ConversionOutcome::Finished);
    auto converted = NativeFileSystem().OpenReadWrite(files.container);
    // The converted container is read back whole, sized by the file's own length.
    testing::Bytes bytes(static_cast<std::size_t>(converted->Size()));
    converted->ReadAt(0, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, Join({Le(kTextureSizeField.newValue), Text("DDS new")}));
}

// Work off the window's thread: meanwhile the thread serves its windows.
class RunWhileDispatchingMessagesTest : public ::testing::Test {
protected:
    // The window procedure counts WM_APP and leaves every other message to the default.
    static LRESULT CALLBACK Counting(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_APP) {
            ++answered_;
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    // Each test gets a fresh hidden window on the calling thread. The work's messages must be
    // dispatched there.
    void SetUp() override
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Counting;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KestrinPumpTest";
        ::RegisterClassW(&windowClass);
        // HWND_MESSAGE makes a message-only window: it is never shown, yet it takes sent messages.
        window_ = ::CreateWindowExW(0, L"KestrinPumpTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
        ASSERT_NE(window_, nullptr);
        // The counter is static and shared by all tests of the fixture, so it is reset for each
        // one.
        answered_ = 0;
    }
    void TearDown() override { ::DestroyWindow(window_); }

    HWND window_ = nullptr;
    // The count is atomic because it is written on the window's thread while the work runs on
    // another.
    static inline std::atomic<int> answered_{0};
};

TEST_F(RunWhileDispatchingMessagesTest, AnswersTheThreadsWindowsWhileTheWorkRunsElsewhere)
{
    const DWORD caller = ::GetCurrentThreadId();
    // worker starts equal to caller, so the test fails if the work ran on the calling thread.
    DWORD worker = caller;
    bool allAnswered = true;
    win32::RunWhileDispatchingMessages([&] {
        worker = ::GetCurrentThreadId();
        // Only a thread that dispatches while it waits answers these: otherwise each times out.
        for (int i = 0; i < 3; ++i) {
            DWORD_PTR result = 0;
            // A message sent to another thread's window waits until that thread dispatches it.
            // SendMessageTimeoutW returns zero after 5000 ms without an answer, and the &= keeps
            // any such failure.
            allAnswered &= ::SendMessageTimeoutW(window_, WM_APP, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
        }
    });
    EXPECT_NE(worker, caller);
    EXPECT_TRUE(allAnswered);
    // Each of the three sends reached the procedure exactly once.
    EXPECT_EQ(answered_, 3);
}

TEST_F(RunWhileDispatchingMessagesTest, GivesBackWhatTheWorkThrowsAndKeepsAQuitForTheCallersLoop)
{
    try {
        // The exception is thrown on the worker thread. It must reach the caller with its type and
        // text.
        win32::RunWhileDispatchingMessages([] { throw std::runtime_error("the work failed"); });
        ADD_FAILURE() << "the work's failure was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the work failed");
    }

    // The quit is posted to the calling thread's queue while that thread waits.
    const DWORD caller = ::GetCurrentThreadId();
    win32::RunWhileDispatchingMessages([&] {
        ::PostThreadMessageW(caller, WM_QUIT, 7, 0);
        ::Sleep(200); // the waiting thread wakes for it and takes it from the queue meanwhile
    });
    MSG message{};
    // PM_REMOVE finds the quit only if the wait put it back after taking it. wParam 7 shows it is
    // the same message.
    ASSERT_TRUE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
}

// Without its icon, artwork, brushes or child windows the window would show
// without parts: it must end in an error that says what is missing instead.
TEST(MainWindow, WithoutItsResourcesEndsInAClearError)
{
    try {
        // SW_HIDE keeps anything from appearing should the window be made after all.
        ui::RunMainWindow(::GetModuleHandleW(nullptr), SW_HIDE); // this test program holds no icon
        ADD_FAILURE() << "a window without its resources was made";
    } catch (const win32::Win32Error& error) {
        // The error must name the icon as what could not be loaded.
        EXPECT_NE(std::string(error.what()).find("Cannot load the program's icon"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace kestrin
