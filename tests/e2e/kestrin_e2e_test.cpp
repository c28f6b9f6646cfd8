// Kestrin.exe end to end: started in its own application folder and used
// through real clicks, keys, file dialogs and message boxes.
#include "kestrin_driver.h"

#include "dds_files.h"
#include "packed_files.h"
#include "png_chunks.h"
#include "reference_conversion.h"
#include "test_files.h"
#include "test_images.h"

#include "platform/win32_support.h"
#include "texture/face_texture.h"
#include "texture/any_picture.h"
#include "ui/form_layout.h"

#include "kestrin_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

namespace kestrin::e2e {
namespace {

using testing::Bytes;
using testing::Join;
using testing::Le;
using testing::ReadFile;
using testing::Repeat;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;
using ui::ControlId;

// Set in wmain from the first argument, passed through WindowsPath; every KestrinTest starts this
// file and the KestrinExecutable tests read its resources.
std::filesystem::path gKestrinExe;
/// kestrin-cli.exe, for the tests that compare the window's face texture with its own.
std::filesystem::path gKestrinCli;
/// Start Kestrin.exe where it lies, its own folder as the application folder,
/// as a user does with an unpacked release; otherwise each test gets a copy in
/// a fresh folder.
bool gInPlace = false;

// The controls that Open File shows while its dialogs are up; tests compare Shown() with this set
// to see that the inputs are visible.
constexpr ControlId kInputControls[] = {ControlId::Label2, ControlId::Text1, ControlId::Label3, ControlId::Text2};
// The six controls Kestrin hides at start; Shown() looks only at these, so no other child window
// can change what a test sees as shown.
constexpr ControlId kStartHidden[] = {ControlId::Label1, ControlId::Label2, ControlId::Label3,
                                      ControlId::Text1,  ControlId::Text2,  ControlId::Check1};

// Members start in the order they are declared: root_ makes the temporary folder, appFolder_ picks
// or makes the application folder inside it, work_ derives the work paths from it, and only then
// does kestrin_ copy and start Kestrin.exe. Destruction runs the other way, so Kestrin is ended
// before the temporary folder goes.
class KestrinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The driver has already started Kestrin as a member, so SetUp only checks that its main
        // window was found; a null window would make every click meaningless.
        ASSERT_NE(kestrin_.Window(), nullptr) << "Kestrin's window did not appear";
    }

    // Collects which of kStartHidden are visible right now; comparing as a set ignores the order
    // in which they were shown.
    std::set<ControlId> Shown() const
    {
        std::set<ControlId> shown;
        for (const ControlId id : kStartHidden) {
            if (kestrin_.IsShown(id)) {
                shown.insert(id);
            }
        }
        return shown;
    }

    /// Answers the message box that must come now and returns what it showed.
    MessageBoxSeen ExpectMessageBox()
    {
        // Uses the driver's default limit of 10 seconds.
        const auto box = kestrin_.WaitForMessageBox();
        if (!box) {
            ADD_FAILURE() << "no message box appeared";
            // An empty MessageBoxSeen has empty title and text and icon '-', so the caller's own
            // checks also fail instead of reading a box that never came.
            return {};
        }
        // The box is answered before returning so that the next click or wait does not find it
        // still open.
        EXPECT_TRUE(kestrin_.AnswerOk(*box)) << "the box did not close on OK";
        return *box;
    }

    TempFolder root_{u8"kestrin e2e"};
    // The lambda may use root_ because root_ is declared, and so built, first. With --in-place the
    // folder holding Kestrin.exe is used as it is; otherwise a fresh "Kestrin app" folder inside
    // the temporary folder.
    std::filesystem::path appFolder_ = [this] {
        if (gInPlace) {
            return gKestrinExe.parent_path();
        }
        const auto folder = root_ / "Kestrin app";
        std::filesystem::create_directory(folder);
        return folder;
    }();
    // The paths of the work files Kestrin keeps in its application folder (container, texture and
    // packed result), which the tests read to see what was staged.
    WorkFiles work_ = WorkFiles::InFolder(appFolder_);
    // Built last, once the application folder exists; it copies Kestrin.exe there unless it
    // already lies there, then starts it.
    KestrinDriver kestrin_{gKestrinExe, appFolder_};
};

TEST_F(KestrinTest, StartsAsABorderlessFixedWindowCentredOnTheScreen)
{
    const HWND window = kestrin_.Window();
    // WS_POPUP without caption, frame or border is what makes the window borderless and not
    // resizable by the user.
    const LONG style = ::GetWindowLongW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_BORDER | WS_MAXIMIZEBOX));

    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 619);
    EXPECT_EQ(client.bottom, 359);
    RECT frame{};
    ::GetWindowRect(window, &frame);
    // The window rectangle equals the client rectangle only when there is no non-client area
    // around it.
    EXPECT_EQ(frame.right - frame.left, 619) << "no border around the client area";
    EXPECT_EQ(frame.bottom - frame.top, 359);
    // Integer centres may differ by one pixel. For example, on a 1920-pixel screen the window runs
    // from 650 to 1269, whose centre 959 is within 1 of 960.
    EXPECT_NEAR((frame.left + frame.right) / 2, ::GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 1);

    wchar_t caption[128] = {};
    ::GetWindowTextW(window, caption, 128);
    // The exact caption, compared character by character.
    EXPECT_STREQ(caption, L"Kestrin By Dumarel ( Ilvaro & Quennet & Tobrisk)");
    EXPECT_TRUE(::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW) << "it has a taskbar button";

    // None of the six start-hidden controls may be visible before any click.
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(kestrin_.TextOf(ControlId::Text1), L"");
    EXPECT_EQ(kestrin_.TextOf(ControlId::Text2), L"");
    EXPECT_FALSE(kestrin_.IsTicked(ControlId::Check1));
    // Only starting must not create the container work file.
    EXPECT_FALSE(std::filesystem::exists(work_.container)) << "starting creates no work file";
}

TEST_F(KestrinTest, TheTabKeyReachesNoControlWhileAllAreHidden)
{
    // Two presses, so focus cannot simply rest on a control that the first press reached.
    kestrin_.PressKey(VK_TAB);
    kestrin_.PressKey(VK_TAB);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // GetGUIThreadInfo reads the focus of Kestrin's GUI thread from this process, which GetFocus
    // cannot do.
    ASSERT_TRUE(::GetGUIThreadInfo(kestrin_.ThreadId(), &info));
    EXPECT_TRUE(info.hwndFocus == nullptr || info.hwndFocus == kestrin_.Window());
}

TEST_F(KestrinTest, TheTabKeyWalksTheShownControlsInOrder)
{
    // Label1 is static text, so Check1 is the one control shown that can take focus.
    kestrin_.Click(150, 250); // Help: shows the help text and its check box
    ASSERT_TRUE(WaitUntil([&] { return kestrin_.IsShown(ControlId::Check1); }));
    kestrin_.PressKey(VK_TAB);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(kestrin_.ThreadId(), &info);
    EXPECT_EQ(info.hwndFocus, kestrin_.Control(ControlId::Check1)) << "the only focusable control shown";
}

TEST_F(KestrinTest, ClicksOutsideEveryHotspotDoNothing)
{
    // Points just beyond hotspots used by other tests. For example, 249,80 lies one pixel right of
    // 248,80, which opens the file dialog, and 95,100 lies one pixel left of the column at x 96.
    const POINT misses[] = {{249, 80}, {95, 100}, {150, 121}, {150, 127}, {577, 10}, {583, 10},
                            {400, 200}, {560, 310}, {10, 340}, {609, 5}};
    for (const POINT point : misses) {
        kestrin_.Click(point.x, point.y);
        // A shorter wait than the default 400 ms keeps ten points quick.
        EXPECT_TRUE(kestrin_.NoDialogAppears(250ms)) << "at " << point.x << "," << point.y;
    }
    // A limit of 0 ms checks the process state once, without waiting.
    EXPECT_FALSE(kestrin_.HasEnded(0ms));
    EXPECT_FALSE(::IsIconic(kestrin_.Window()));
    EXPECT_TRUE(Shown().empty());
}

TEST_F(KestrinTest, TheRedCrossEndsTheProgramAtOnce)
{
    // The far corner shows that the hotspot reaches that far; the program must end within
    // HasEnded's default 5 seconds.
    kestrin_.Click(608, 24); // the hotspot's far corner
    EXPECT_TRUE(kestrin_.HasEnded());
}

TEST_F(KestrinTest, ExitEndsTheProgramAtOnce)
{
    kestrin_.Click(96, 296);
    EXPECT_TRUE(kestrin_.HasEnded());
}

TEST_F(KestrinTest, ClosingTheWindowTheWindowsWayEndsTheProgram)
{
    ::PostMessageW(kestrin_.Window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(kestrin_.HasEnded());
}

TEST_F(KestrinTest, TheBlueArrowMinimizesAndTheTaskbarRestores)
{
    // Two opposite corners of the minimize hotspot; after each one the window is restored the way
    // the taskbar would do it, so the second click finds a normal window.
    for (const POINT point : {POINT{544, 0}, POINT{576, 32}}) {
        kestrin_.Click(point.x, point.y);
        EXPECT_TRUE(WaitUntil([&] { return ::IsIconic(kestrin_.Window()) != FALSE; }, 3s))
            << "at " << point.x << "," << point.y;
        ::ShowWindow(kestrin_.Window(), SW_RESTORE);
        EXPECT_TRUE(WaitUntil([&] { return !::IsIconic(kestrin_.Window()); }, 3s));
    }
    EXPECT_FALSE(kestrin_.HasEnded(0ms));
}

TEST_F(KestrinTest, HelpAndTheHideBoxShowAndHideTheInstructions)
{
    // Help is a hotspot; 248,272 and 150,250 in this test are other points of the same hotspot.
    kestrin_.Click(96, 232);
    ASSERT_TRUE(WaitUntil([&] { return Shown() == std::set<ControlId>{ControlId::Label1, ControlId::Check1}; }));
    // The label must carry ui::HelpText() exactly.
    EXPECT_EQ(kestrin_.TextOf(ControlId::Label1), std::wstring(ui::HelpText()));
    EXPECT_FALSE(kestrin_.IsTicked(ControlId::Check1));

    kestrin_.Click(248, 272); // Help again changes nothing
    EXPECT_TRUE(kestrin_.NoDialogAppears(200ms));
    EXPECT_EQ(Shown(), (std::set<ControlId>{ControlId::Label1, ControlId::Check1}));

    // The check box lies over the help text, so this click reaches Check1; ticking it hides both
    // controls.
    kestrin_.Click(548, 306); // where the check box lies over the help text
    ASSERT_TRUE(WaitUntil([&] { return Shown().empty(); }));
    // The tick is not cleared when the controls are hidden, so it is still set when Help shows
    // them again.
    EXPECT_TRUE(kestrin_.IsTicked(ControlId::Check1)) << "the tick flipped and nothing resets it";

    kestrin_.Click(150, 250);
    ASSERT_TRUE(WaitUntil([&] { return kestrin_.IsShown(ControlId::Check1); }));
    EXPECT_TRUE(kestrin_.IsTicked(ControlId::Check1));
    // A second click unticks the box and again hides everything, so hiding follows the click
    // whatever the tick was.
    kestrin_.Click(560, 312);
    ASSERT_TRUE(WaitUntil([&] { return Shown().empty(); }));
    EXPECT_FALSE(kestrin_.IsTicked(ControlId::Check1));
}

TEST_F(KestrinTest, AboutShowsTheCreditBox)
{
    kestrin_.Click(248, 224);
    const MessageBoxSeen box = ExpectMessageBox();
    EXPECT_EQ(box.title, L"About Kestrin");
    EXPECT_EQ(box.text, L"");
    EXPECT_EQ(box.icon, 'i');
}

TEST_F(KestrinTest, CreateHdBeforeAnyOpenFileFindsNothing)
{
    // Create HD before any Open File has staged nothing.
    kestrin_.Click(96, 128);
    const MessageBoxSeen box = ExpectMessageBox();
    EXPECT_EQ(box.text, L"File Face Or File DDS Not Found");
    EXPECT_EQ(box.title, std::wstring(ui::ApplicationTitle()));
    EXPECT_EQ(box.icon, '-');
    EXPECT_TRUE(Shown().empty());
    // The container work file is expected to read as no bytes at all.
    EXPECT_EQ(ReadFile(work_.container), Bytes{}) << "the missing container is left empty";
    EXPECT_FALSE(kestrin_.HasEnded(0ms));
}

TEST_F(KestrinTest, OpenFileWithBothDialogsCancelledStagesNothing)
{
    kestrin_.Click(248, 80);
    ASSERT_TRUE(kestrin_.WaitForDialog());
    // Kestrin shows the inputs before the dialog, so they are visible while it waits for a choice.
    EXPECT_TRUE(Shown() == std::set<ControlId>(std::begin(kInputControls), std::end(kInputControls)))
        << "the inputs are shown behind the dialog";
    // An empty path clicks Cancel; the returned filter entry shows which of the two dialogs this
    // was.
    EXPECT_EQ(kestrin_.AnswerFileDialog({}), L"*.unzlib");
    MessageBoxSeen box = ExpectMessageBox();
    EXPECT_EQ(box.text, L"Please Open A Bin File");
    EXPECT_EQ(box.title, L"Error");
    EXPECT_EQ(box.icon, 'x');

    // Cancelling the first dialog still leads to the second one, for the texture.
    EXPECT_EQ(kestrin_.AnswerFileDialog({}), L"*.dds");
    box = ExpectMessageBox();
    EXPECT_EQ(box.text, L"Please Open A DDS File");
    EXPECT_EQ(box.icon, 'x');

    EXPECT_TRUE(WaitUntil([&] { return Shown().empty(); }));
    // Two cancels copy nothing, so the application folder holds one entry only.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(appFolder_), {}), 1) << "only Kestrin.exe";
}

/// The whole job: choose the inputs in the real dialogs, convert, collect.
TEST_F(KestrinTest, OpenFileThenCreateHdMakesTheHdContainer)
{
    // Letters outside the Latin script in the folder and file names check that wide paths pass
    // through the dialogs and copying unharmed.
    const std::filesystem::path userFolder = root_ / u8"My Faces پوشه";
    std::filesystem::create_directory(userFolder);
    // A container whose header carries the old size fields, followed by "DDS " and 174900 filler
    // bytes that conversion must drop.
    const Bytes container = Join({Text("face head "), Le(kTextureSizeField.oldValue), Text("."),
                                  Le(kTextureBlockSizeField.oldValue), Text("DDS "), Repeat('o', 174900)});
    // FaceTextureHead followed by 1 MiB is treated as ready, so it is staged with no question box.
    const Bytes texture = Join({texture::FaceTextureHead(), Repeat('n', 1048576)}); // ready: staged without a question
    const auto containerPath = userFolder / std::filesystem::u8path(u8"face 0042 وجه.unzlib");
    const auto texturePath = userFolder / "hd texture.dds";
    WriteFile(containerPath, container);
    WriteFile(texturePath, texture);

    kestrin_.Click(96, 80);
    ASSERT_EQ(kestrin_.AnswerFileDialog(containerPath), L"*.unzlib");
    ASSERT_EQ(kestrin_.AnswerFileDialog(texturePath), L"*.dds");
    // Staging is over only when the work texture exists and has its full length; a partly copied
    // file would fail the byte checks below.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(work_.texture) &&
                                       std::filesystem::file_size(work_.texture) == texture.size(); }));
    // The text boxes show the paths as chosen, not the work paths.
    EXPECT_EQ(kestrin_.TextOf(ControlId::Text1), containerPath.wstring());
    EXPECT_EQ(kestrin_.TextOf(ControlId::Text2), texturePath.wstring());
    EXPECT_TRUE(Shown() == std::set<ControlId>(std::begin(kInputControls), std::end(kInputControls)));
    EXPECT_EQ(ReadFile(work_.container), container);

    // With the inputs and the help shown, Tab walks text boxes, then the check box.
    kestrin_.Click(96, 232);
    ASSERT_TRUE(WaitUntil([&] { return kestrin_.IsShown(ControlId::Check1); }));
    // Four presses: Text1, Text2, Check1, and then back to Text1, which shows that the order wraps
    // around.
    for (const ControlId expected : {ControlId::Text1, ControlId::Text2, ControlId::Check1, ControlId::Text1}) {
        kestrin_.PressKey(VK_TAB);
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        ::GetGUIThreadInfo(kestrin_.ThreadId(), &info);
        // The control's name in the message tells which step of the walk went wrong.
        EXPECT_EQ(info.hwndFocus, kestrin_.Control(expected)) << ui::Control(expected).name;
    }

    // Create HD.
    kestrin_.Click(248, 168);
    const MessageBoxSeen box = ExpectMessageBox();
    EXPECT_EQ(box.text, L"Works Finished Succesfully");
    EXPECT_EQ(box.title, L"Compelet");
    EXPECT_EQ(box.icon, 'i');

    // Conversion writes the new size values into the header and replaces everything from "DDS " on
    // with the staged texture: the 174900 filler bytes are gone and FaceTextureHead plus 1 MiB
    // takes their place.
    const Bytes expected = Join({Text("face head "), Le(kTextureSizeField.newValue), Text("."),
                                 Le(kTextureBlockSizeField.newValue), texture});
    EXPECT_EQ(ReadFile(work_.container), expected);
    // The same bytes must also come from the reference conversion in testing, so the two cannot
    // drift apart.
    EXPECT_EQ(ReadFile(work_.container), testing::ReferenceConvert(container, texture).container);
    EXPECT_EQ(ReadFile(containerPath), container) << "the user's file is untouched";
    // Create HD hides the four input controls; the help shown before stays.
    EXPECT_TRUE(Shown() == std::set<ControlId>({ControlId::Label1, ControlId::Check1}))
        << "Create HD hides the inputs and leaves the help text";
    EXPECT_EQ(kestrin_.TextOf(ControlId::Text1), containerPath.wstring()) << "and keeps their texts";

    // A second Open File shows the old paths until new choices replace them.
    const auto otherContainer = userFolder / "other face.bin";
    // A .bin file is taken under the *.unzlib filter too, as the dialog accepts it.
    WriteFile(otherContainer, Join({Text("x"), Text("DDS ")}));
    kestrin_.Click(150, 100);
    ASSERT_TRUE(kestrin_.WaitForDialog());
    // While the new dialog is open, Text1 still shows the first path.
    EXPECT_EQ(kestrin_.TextOf(ControlId::Text1), containerPath.wstring());
    ASSERT_EQ(kestrin_.AnswerFileDialog(otherContainer), L"*.unzlib");
    ASSERT_EQ(kestrin_.AnswerFileDialog({}), L"*.dds");
    EXPECT_EQ(ExpectMessageBox().text, L"Please Open A DDS File");
    // The new container replaces the converted one in the work folder at once.
    EXPECT_EQ(ReadFile(work_.container), Join({Text("x"), Text("DDS ")}));
    EXPECT_EQ(ReadFile(work_.texture), texture) << "the texture staged before stays";
    // After the texture dialog is cancelled, only the container's label and box stay shown.
    EXPECT_TRUE(WaitUntil([&] {
        return !kestrin_.IsShown(ControlId::Label3) && !kestrin_.IsShown(ControlId::Text2) &&
               kestrin_.IsShown(ControlId::Label2) && kestrin_.IsShown(ControlId::Text1);
    }));
    // Hiding Text2 does not clear it, so it still names the earlier texture.
    EXPECT_EQ(kestrin_.TextOf(ControlId::Text2), texturePath.wstring()) << "a hidden text box keeps its text";
}

TEST_F(KestrinTest, AFileThatCannotBeCopiedIsToldAndEndsTheProgram)
{
    // Held open by the test without sharing, the file cannot be read while it is chosen.
    const auto locked = root_ / "locked face.unzlib";
    WriteFile(locked, Text("face DDS "));
    // A share mode of 0 refuses every other open of the file while holder stays open, so Kestrin's
    // read of it fails.
    const HANDLE holder = ::CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    kestrin_.Click(96, 80);
    const auto filter = kestrin_.AnswerFileDialog(locked);
    // The box is awaited before the handle is closed, so the file stays locked for the whole copy
    // attempt.
    const auto box = kestrin_.WaitForMessageBox();
    ::CloseHandle(holder);
    ASSERT_EQ(filter, L"*.unzlib");
    ASSERT_TRUE(box);
    EXPECT_TRUE(kestrin_.AnswerOk(*box));
    EXPECT_EQ(box->title, std::wstring(ui::ApplicationTitle()));
    EXPECT_EQ(box->icon, 'x');
    // The error text must contain the chosen file's name.
    EXPECT_NE(box->text.find(L"locked face.unzlib"), std::wstring::npos) << "names the file";
    // HasEnded's default 5 seconds; no texture dialog may come first.
    EXPECT_TRUE(kestrin_.HasEnded()) << "and the program ends, without the texture dialog";
}

TEST_F(KestrinTest, ANameThatLeadsToNoFileIsRefusedByTheDialogItself)
{
    kestrin_.Click(96, 80);
    // The path leads nowhere, so the file dialog itself must refuse it before Kestrin sees any
    // choice.
    ASSERT_TRUE(kestrin_.TryToOpenInFileDialog(root_.Path() / "no such face.unzlib"));
    const auto refusal = kestrin_.WaitForMessageBox();
    ASSERT_TRUE(refusal) << "the dialog says the file is not there";
    EXPECT_TRUE(kestrin_.AnswerOk(*refusal));
    // Once its refusal box is answered, the same dialog is still open, and cancelling it leads on
    // as usual.
    EXPECT_EQ(kestrin_.AnswerFileDialog({}), L"*.unzlib") << "and stays open for another choice";
    EXPECT_EQ(ExpectMessageBox().text, L"Please Open A Bin File");
    EXPECT_EQ(kestrin_.AnswerFileDialog({}), L"*.dds");
    EXPECT_EQ(ExpectMessageBox().text, L"Please Open A DDS File");
    // Nothing was copied, so no copy failure can have ended the program.
    EXPECT_FALSE(kestrin_.HasEnded(0ms)) << "nothing was copied, so nothing failed";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(appFolder_), {}), 1) << "only Kestrin.exe";
}

/// Runs kestrin-cli.exe with these arguments and waits for it; its exit status, or -1.
int RunKestrinCli(const std::wstring& arguments)
{
    // The program path is quoted so that spaces in it do not split the first argument.
    std::wstring commandLine = L"\"" + gKestrinCli.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the writable data() of a local string;
    // CREATE_NO_WINDOW keeps a console from appearing.
    if (!::CreateProcessW(gKestrinCli.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &process)) {
        return -1;
    }
    // Stays at -1 when the 60-second wait runs out and the process is terminated, so a hang reads
    // the same as a failed start.
    DWORD status = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process.hProcess, &status);
    } else {
        ::TerminateProcess(process.hProcess, 1);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // The DWORD -1 converts back to int -1.
    return static_cast<int>(status);
}

// Adds a user folder with a non-Latin name and a container path inside it for tests that choose a
// texture.
class KestrinTextureTest : public KestrinTest {
protected:
    /// Chooses a container in the first dialog and `texture` in the second, and
    /// returns the question box that must come then.
    std::optional<MessageBoxSeen> ChooseTexture(const std::filesystem::path& texture)
    {
        // A small container, rewritten each time, whose texture part "DDS old" is what conversion
        // replaces.
        WriteFile(container_, Join({Text("face "), Le(kTextureSizeField.oldValue), Text("DDS old")}));
        kestrin_.Click(96, 80);
        // Both dialogs must show their expected filter entries; otherwise the files went to the
        // wrong dialog and no question box is awaited.
        if (kestrin_.AnswerFileDialog(container_) != L"*.unzlib" || kestrin_.AnswerFileDialog(texture) != L"*.dds") {
            ADD_FAILURE() << "the dialogs did not take the files";
            return std::nullopt;
        }
        return kestrin_.WaitForMessageBox();
    }

    /// Waits until the work texture holds `expected`; a face texture takes a moment to make.
    bool WorkTextureBecomes(const Bytes& expected)
    {
        // Up to 60 seconds, because making a face texture takes a while.
        return WaitUntil([&] {
            std::error_code ignored;
            // With an error_code, file_size on a missing file reports an error value instead of
            // throwing, and that value never matches; the bytes are read only once the length
            // matches.
            return std::filesystem::file_size(work_.texture, ignored) == expected.size() &&
                   ReadFile(work_.texture) == expected;
        }, 60s);
    }

    // Base class members are built first, so root_ already exists here; container_ follows
    // userFolder_ because of the order the two are declared in.
    std::filesystem::path userFolder_ = [this] {
        const auto folder = root_.Path() / std::filesystem::u8path(u8"تصاویر من");
        std::filesystem::create_directory(folder);
        return folder;
    }();
    std::filesystem::path container_ = userFolder_ / "face.unzlib";
};

/// A user with only the window and a picture: Yes makes the face texture, the
/// same bytes as kestrin-cli.exe texture makes of the picture.
TEST_F(KestrinTextureTest, APictureAnsweredYesBecomesTheFaceTextureThatKestrinCliMakes)
{
    // Without the CLI path there is nothing to compare with, so the test is skipped rather than
    // failed.
    if (gKestrinCli.empty()) {
        GTEST_SKIP() << "run with --kestrin-cli=PATH to compare with kestrin-cli.exe";
    }
    // A 600 x 400 picture, not square, so the question box must mention the stretch to 1024 x
    // 1024.
    const texture::Image drawn = testing::DrawnImage(600, 400, [](std::uint32_t x, std::uint32_t y) {
        return testing::Rgba{static_cast<std::uint8_t>(x * 255 / 600), static_cast<std::uint8_t>(y * 255 / 400),
                             static_cast<std::uint8_t>((x ^ y) & 0xFF), 255};
    });
    const auto picture = userFolder_ / std::filesystem::u8path(u8"چهره من.png");
    WriteFile(picture, texture::EncodePicture(drawn, texture::PictureKind::Png));
    const auto madeByCli = userFolder_ / "made by kestrin-cli.dds";
    // The CLI makes the reference texture from the same PNG; exit status 0 is needed before its
    // output can be trusted.
    ASSERT_EQ(RunKestrinCli(L"texture \"" + picture.wstring() + L"\" -o \"" + madeByCli.wstring() + L"\""), 0);

    const auto question = ChooseTexture(picture);
    ASSERT_TRUE(question) << "no question box";
    EXPECT_EQ(question->title, std::wstring(ui::ApplicationTitle()));
    EXPECT_NE(question->text.find(L"چهره من.png is a PNG picture, 600 x 400"), std::wstring::npos) << question->text;
    EXPECT_NE(question->text.find(L"not square (600 x 400): stretched to 1024 x 1024"), std::wstring::npos);
    ASSERT_TRUE(kestrin_.Answer(*question, IDYES));

    // The texture Kestrin made must equal the CLI's output byte for byte.
    EXPECT_TRUE(WorkTextureBecomes(ReadFile(madeByCli)));
    // Text2 shows the picture the user chose, not the work texture made from it.
    EXPECT_TRUE(WaitUntil([&] { return kestrin_.TextOf(ControlId::Text2) == picture.wstring(); }));
    EXPECT_TRUE(kestrin_.NoDialogAppears(300ms)) << "no box after making";

    kestrin_.Click(248, 168); // Create HD with the texture made
    EXPECT_EQ(ExpectMessageBox().text, L"Works Finished Succesfully");
    // The made texture replaces "DDS old" after the header's new size value.
    EXPECT_EQ(ReadFile(work_.container),
              Join({Text("face "), Le(kTextureSizeField.newValue), ReadFile(madeByCli)}));
}

/// The whole way with Kestrin alone: the game's packed face file and a
/// picture in, the packed HD file for the game out, which zlib reads back as
/// the HD container.
TEST_F(KestrinTextureTest, FromTheGamesPackedFileAndAPictureToThePackedHdFile)
{
    const Bytes container = Join({Text("face head "), Le(kTextureSizeField.oldValue), Text("."),
                                  Le(kTextureBlockSizeField.oldValue), testing::StockTexture()});
    // Packs the container with testing::Packed, so Kestrin must unpack the .bin it is given.
    const Bytes packed = testing::Packed(container);
    const auto packedPath = userFolder_ / std::filesystem::u8path(u8"face 0042 وجه.bin");
    WriteFile(packedPath, packed);
    const texture::Image drawn = testing::DrawnImage(300, 300, [](std::uint32_t x, std::uint32_t y) {
        return testing::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 120, 255};
    });
    const auto picture = userFolder_ / "my face.png";
    WriteFile(picture, texture::EncodePicture(drawn, texture::PictureKind::Png));

    kestrin_.Click(96, 80);
    // The filter entry shown is still the first one of the list, even though a .bin file is
    // chosen.
    ASSERT_EQ(kestrin_.AnswerFileDialog(packedPath), L"*.unzlib") << "still the first entry of the list";
    ASSERT_EQ(kestrin_.AnswerFileDialog(picture), L"*.dds");
    const auto question = kestrin_.WaitForMessageBox();
    ASSERT_TRUE(question) << "no question box for the picture";
    ASSERT_TRUE(kestrin_.Answer(*question, IDYES));
    EXPECT_TRUE(WaitUntil([&] { return kestrin_.TextOf(ControlId::Text2) == picture.wstring(); }, 60s));
    EXPECT_EQ(kestrin_.TextOf(ControlId::Text1), packedPath.wstring());
    // The staged container is the unpacked content, not the .bin as it was chosen.
    EXPECT_EQ(ReadFile(work_.container), container) << "the packed file is staged unpacked";
    const Bytes faceTexture = ReadFile(work_.texture);
    // The exact length of the face texture Kestrin made from the 300 x 300 picture.
    EXPECT_EQ(faceTexture.size(), 1048704u);

    kestrin_.Click(248, 168); // Create HD
    const MessageBoxSeen box = ExpectMessageBox();
    EXPECT_EQ(box.text, L"Works Finished Succesfully\nPacked for the game: face-hd.bin");
    EXPECT_EQ(box.title, L"Compelet");
    EXPECT_EQ(box.icon, 'i');

    const Bytes hd = ReadFile(work_.container);
    EXPECT_EQ(hd, Join({Text("face head "), Le(kTextureSizeField.newValue), Text("."),
                        Le(kTextureBlockSizeField.newValue), faceTexture}));
    const Bytes packedHd = ReadFile(work_.packedResult);
    // The first 8 bytes of the packed result equal those of the game's packed file.
    EXPECT_EQ(Bytes(packedHd.begin(), packedHd.begin() + 8), Bytes(packed.begin(), packed.begin() + 8));
    // Unpacking face-hd.bin with zlib, in little-endian byte order, must give back the HD
    // container exactly.
    EXPECT_EQ(testing::UnpackedByZlib(packedHd, testing::ByteOrder::Little), hd)
        << "zlib reads face-hd.bin back as face.unzlib";
    EXPECT_EQ(ReadFile(packedPath), packed) << "the user's file is untouched";
}

TEST_F(KestrinTextureTest, AStockTextureAnsweredNoIsStagedAsItIs)
{
    const auto stock = userFolder_ / "stock 512.dds";
    // The stock texture is 512 x 512 DXT1 with 10 mip levels, which the question text must
    // describe.
    WriteFile(stock, testing::StockTexture());
    const auto question = ChooseTexture(stock);
    ASSERT_TRUE(question) << "no question box";
    EXPECT_NE(question->text.find(L"DDS texture, 512 x 512, DXT1, 10 mip levels"), std::wstring::npos)
        << question->text;
    EXPECT_NE(question->text.find(L"mip maps are left on (10 levels)"), std::wstring::npos);
    EXPECT_NE(question->text.find(L"512 x 512 instead of 1024 x 1024"), std::wstring::npos);
    // No keeps the texture as it is instead of making a face texture from it.
    ASSERT_TRUE(kestrin_.Answer(*question, IDNO));

    EXPECT_TRUE(WorkTextureBecomes(testing::StockTexture()));
    EXPECT_TRUE(kestrin_.NoDialogAppears(300ms));
    EXPECT_FALSE(kestrin_.HasEnded(0ms));
}

TEST_F(KestrinTextureTest, AFileKestrinCannotReadIsStagedWithAWarning)
{
    const auto notes = userFolder_ / "notes.dds";
    // Bytes that are neither a texture nor a picture.
    WriteFile(notes, Text("notes, not a texture"));
    const auto box = ChooseTexture(notes);
    ASSERT_TRUE(box) << "no box";
    EXPECT_TRUE(kestrin_.AnswerOk(*box));
    // The icon is checked after answering, from what was captured while the box was open.
    EXPECT_EQ(box->icon, '!') << "a warning: the file is staged";
    EXPECT_EQ(box->title, std::wstring(ui::ApplicationTitle()));
    EXPECT_NE(box->text.find(L"Kestrin cannot read notes.dds as a texture or a picture."), std::wstring::npos)
        << box->text;
    EXPECT_NE(box->text.find(L"It is staged as it is, but the game may not show it."), std::wstring::npos);
    // Even unreadable, the file is staged unchanged.
    EXPECT_TRUE(WorkTextureBecomes(Text("notes, not a texture")));
    EXPECT_FALSE(kestrin_.HasEnded(0ms));
}

/// The cursor shown over the middle of the window, once the mouse has moved there.
HCURSOR CursorOver(HWND window)
{
    // The middle of the 619 x 359 client area, converted to screen coordinates below.
    POINT point{300, 200};
    ::ClientToScreen(window, &point);
    ::SetCursorPos(point.x + 1, point.y);
    ::SetCursorPos(point.x, point.y);
    // Gives Kestrin time to handle the mouse move and set its cursor before it is read.
    std::this_thread::sleep_for(50ms);
    CURSORINFO cursor{};
    cursor.cbSize = sizeof cursor;
    ::GetCursorInfo(&cursor);
    // Moving first one pixel aside makes the final placement a real move even when the cursor
    // already lay there.
    return cursor.hCursor;
}

/// Making the face texture of a large picture takes a while: meanwhile the
/// window is disabled, yet it answers the system at once and repaints.
TEST_F(KestrinTextureTest, TheWindowAnswersWhileALargePictureIsMade)
{
    // 4096 x 4096 is large enough that making the face texture keeps the window disabled long
    // enough for the probes below.
    const texture::Image large = testing::DrawnImage(4096, 4096, [](std::uint32_t x, std::uint32_t y) {
        return testing::Rgba{static_cast<std::uint8_t>(x >> 4), static_cast<std::uint8_t>(y >> 4),
                             static_cast<std::uint8_t>(x ^ y), 255};
    });
    const Bytes png = testing::RgbaPng(large, 1);
    const auto picture = userFolder_ / "large.png";
    WriteFile(picture, png);
    // The expected face texture is made in this process with the same library function, so its
    // bytes and length are known beforehand.
    const Bytes expected = texture::MakeFaceTextureFromPicture(png.data(), png.size()).bytes;

    const auto question = ChooseTexture(picture);
    ASSERT_TRUE(question) << "no question box";
    ASSERT_TRUE(kestrin_.Answer(*question, IDYES));

    const HWND window = kestrin_.Window();
    int disabledLooks = 0;
    HCURSOR cursorWhileWaiting = nullptr;
    int unanswered = 0;
    int unpainted = 0;
    auto longestAnswer = 0ms;
    // Each poll that finds the window disabled probes it: the cursor over it, a WM_NULL round
    // trip, and a repaint. The loop ends once the work texture has its full length and the window
    // is enabled again, or after 120 seconds.
    const bool made = WaitUntil([&] {
        if (!::IsWindowEnabled(window)) {
            // Only the first disabled look posts WM_CLOSE; the test later expects the program to
            // be still running, so the close must not be acted on while the work runs.
            if (++disabledLooks == 1) {
                ::PostMessageW(window, WM_CLOSE, 0, 0); // as the taskbar closes it: not while the work runs
            }
            const HCURSOR seen = CursorOver(window);
            // Checked again after CursorOver's 50 ms pause, so that a cursor read just as the work
            // ended is not taken as the waiting one.
            if (!::IsWindowEnabled(window)) {
                cursorWhileWaiting = seen;
            }
            const auto asked = std::chrono::steady_clock::now();
            DWORD_PTR result = 0;
            // SendMessageTimeoutW returns 0 when Kestrin does not answer within 2 seconds or is
            // judged hung; each such failure adds one.
            unanswered += ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result) == 0;
            longestAnswer = std::max(longestAnswer, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - asked));
            ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE);
            // GetUpdateRect is false once Kestrin has painted the invalidated area; no paint
            // within 2 seconds counts as unpainted.
            unpainted += !WaitUntil([&] { return !::GetUpdateRect(window, nullptr, FALSE); }, 2s);
        }
        std::error_code ignored;
        // The full length may be reached before the window is enabled again, so both must hold.
        return std::filesystem::file_size(work_.texture, ignored) == expected.size() && ::IsWindowEnabled(window);
    }, 120s);
    ASSERT_TRUE(made) << "no face texture, or the window stayed disabled";
    EXPECT_GT(disabledLooks, 0) << "the window was never seen waiting";
    EXPECT_EQ(unanswered, 0) << "the window did not answer while it waited";
    EXPECT_EQ(unpainted, 0) << "the window did not repaint while it waited";
    // Every WM_NULL round trip took under one second.
    EXPECT_LT(longestAnswer, 1000ms);
    // Handles of the other process's cursors cannot be compared with this one's: the wait
    // cursor is seen to be another than the one shown over the window afterwards.
    EXPECT_TRUE(WaitUntil([&] { return CursorOver(window) != cursorWhileWaiting; }, 3s))
        << "the same cursor while waiting as after";
    EXPECT_EQ(ReadFile(work_.texture), expected);
    EXPECT_TRUE(WaitUntil([&] { return kestrin_.TextOf(ControlId::Text2) == picture.wstring(); }));
    EXPECT_TRUE(kestrin_.NoDialogAppears(300ms)) << "no box after making";
    EXPECT_FALSE(kestrin_.HasEnded(0ms));

    // Create HD works once the window is enabled again.
    kestrin_.Click(248, 168); // and the window takes clicks again
    EXPECT_EQ(ExpectMessageBox().text, L"Works Finished Succesfully");
}

TEST_F(KestrinTest, ChoosingTheWorkContainerItselfLeavesItStagedAndGoesOn)
{
    const Bytes container = Join({Text("face "), Le(kTextureSizeField.oldValue), Text("DDS old")});
    // The container is written straight into the work file path, which is then chosen in the
    // dialog.
    WriteFile(work_.container, container);

    kestrin_.Click(96, 80);
    ASSERT_EQ(kestrin_.AnswerFileDialog(work_.container), L"*.unzlib");
    ASSERT_EQ(kestrin_.AnswerFileDialog({}), L"*.dds");
    // Copying a file onto itself raises no error; only the cancelled texture dialog gives a box.
    EXPECT_EQ(ExpectMessageBox().text, L"Please Open A DDS File") << "the container raised no error";
    EXPECT_FALSE(kestrin_.HasEnded(0ms));
    EXPECT_EQ(kestrin_.TextOf(ControlId::Text1), work_.container.wstring());
    // The staged container keeps its bytes.
    EXPECT_EQ(ReadFile(work_.container), container);
}

std::wstring VersionString(const std::vector<std::uint8_t>& record, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    // A string value of the version record is reached through a fixed block path under
    // StringFileInfo followed by the field name.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    // A length of 0 is refused together with a failed query, so length - 1 below cannot wrap.
    if (!::VerQueryValueW(record.data(), key.c_str(), &value, &length) || length == 0) {
        return L"<missing>";
    }
    // The length counts the closing null, which is left out of the returned string.
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(KestrinExecutable, CarriesItsVersionRecord)
{
    DWORD ignored = 0;
    // A size of 0 means the file carries no version record at all.
    const DWORD size = ::GetFileVersionInfoSizeW(gKestrinExe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> record(size);
    ASSERT_TRUE(::GetFileVersionInfoW(gKestrinExe.c_str(), 0, size, record.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path "\\" yields the fixed part of the record, with the numeric versions.
    ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The project's version, major.minor.patch, with a build number of 0.
    const DWORD versionHigh = KESTRIN_VERSION_MAJOR << 16 | KESTRIN_VERSION_MINOR;
    const DWORD versionLow = KESTRIN_VERSION_PATCH << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, versionHigh);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLow);
    EXPECT_EQ(fixed->dwProductVersionMS, versionHigh);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLow);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

    const std::wstring caption(ui::Caption());
    // Joining L"" with the macro's literal makes the whole literal wide.
    const std::wstring recordText = L"" KESTRIN_VERSION_RECORD_TEXT;
    // The caption fields carry one trailing space after the caption.
    const struct {
        const wchar_t* name;
        std::wstring expected;
    } fields[] = {
        {L"Comments", caption + L" "},        {L"CompanyName", L"Dumarel"},
        {L"LegalTrademarks", caption + L" "}, {L"ProductName", caption + L" "},
        {L"FileVersion", recordText},         {L"ProductVersion", recordText},
        {L"InternalName", L"Kestrin"},        {L"OriginalFilename", L"Kestrin.exe"},
        {L"FileDescription", L"dumarel.example Kestrin"},
    };
    for (const auto& field : fields) {
        // The field name in narrow form tells which field failed.
        EXPECT_EQ(VersionString(record, field.name), field.expected) << win32::Narrow(field.name);
    }
}

/// The icon group holds 48, 32 and 16 pixel images, each in 16 and 256 colours.
TEST(KestrinExecutable, CarriesItsIconInThreeSizesAndTwoColourDepths)
{
    // Loaded as a data file, so the program's resources can be read without running any of its
    // code.
    const HMODULE exe = ::LoadLibraryExW(gKestrinExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    // Group icon resource number 1.
    const HRSRC found = ::FindResourceW(exe, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_GROUP_ICON));
    ASSERT_NE(found, nullptr);
    const auto* group = static_cast<const std::uint8_t*>(::LockResource(::LoadResource(exe, found)));
    ASSERT_NE(group, nullptr);
    // GRPICONDIR: reserved, type, count (WORDs); then 14-byte entries: width, height, colours, reserved, planes, bit count, ...
    const int count = group[4] | group[5] << 8;
    std::set<std::pair<int, int>> images;
    for (int i = 0; i < count; ++i) {
        // Entries follow the 6-byte header, 14 bytes each.
        const std::uint8_t* entry = group + 6 + 14 * i;
        // A width byte of 0 stands for 256; bytes 6 and 7 hold the bit count, so 4 means 16
        // colours and 8 means 256.
        images.insert({entry[0] == 0 ? 256 : entry[0], entry[6] | entry[7] << 8});
    }
    // Three sizes, each at 4 and 8 bits per pixel.
    const std::set<std::pair<int, int>> expected = {{48, 4}, {48, 8}, {32, 4}, {32, 8}, {16, 4}, {16, 8}};
    EXPECT_EQ(images, expected);
    ::FreeLibrary(exe);
}

} // namespace
} // namespace kestrin::e2e

// Wide arguments: the path to Kestrin.exe may hold letters of any script.
int wmain(int argc, wchar_t** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The option is matched as a prefix, and the rest of the argument is the path.
    const std::wstring cliOption = L"--kestrin-cli=";
    // InitGoogleTest has removed its own flags from argv and lowered argc, so argv[1] must be the
    // path to Kestrin.exe and the options start at index 2.
    bool usage = argc < 2;
    for (int i = 2; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument == L"--in-place") {
            // Runs Kestrin from its own folder instead of a fresh copy for each test.
            kestrin::e2e::gInPlace = true;
        } else if (argument.rfind(cliOption, 0) == 0) {
            // rfind starting at position 0 matches only at the start of the argument, so this is a
            // prefix test.
            kestrin::e2e::gKestrinCli = kestrin::e2e::WindowsPath(argument.substr(cliOption.size()));
        } else {
            // Any other argument is unknown and leads to the usage message.
            usage = true;
        }
    }
    // Exit status 2 when the Kestrin path is missing or an argument was not understood; no test
    // runs.
    if (usage) {
        std::fprintf(stderr, "usage: kestrin_e2e_tests PATH-TO-Kestrin.exe [--in-place] [--kestrin-cli=PATH]\n");
        return 2;
    }
    // Set before RUN_ALL_TESTS, because each fixture starts this file as soon as it is built.
    kestrin::e2e::gKestrinExe = kestrin::e2e::WindowsPath(argv[1]);
    return RUN_ALL_TESTS();
}
