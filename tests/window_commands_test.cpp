// The window's commands against a scripted stand-in for the window, which
// answers the file dialogs from a script and records every call in order.
#include "ui/window_commands.h"

#include "engine/file_error.h"
#include "texture/face_texture.h"
#include "texture/any_picture.h"

#include "dds_files.h"
#include "forwarding_file_system.h"
#include "packed_files.h"
#include "test_files.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace kestrin::ui {
namespace {

using testing::Bytes;
using testing::Join;
using testing::Le;
using testing::ReadFile;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;

// "*.unzlib" first and the default, as ever; then the game's packed files.
const std::string kContainerFilter = "*.unzlib|*.unzlib|Packed face files (*.bin)|*.bin";
// "*.dds" first and the default, as ever; then the pictures Kestrin reads.
const std::string kTextureFilter =
    "*.dds|*.dds|Pictures (PNG, JPEG, TGA, BMP, PSD, GIF)|*.png;*.jpg;*.jpeg;*.tga;*.bmp;*.psd;*.gif";

// The control's name from the Control table, so recorded calls read as names rather than numbers.
std::string NameOf(ControlId id)
{
    return Control(id).name;
}

// ScriptedForm records each view call as a text in calls, in order. Dialogs and question boxes are
// answered from the front of their deques, and every call made while work runs is a test failure.
class ScriptedForm final : public FormView {
public:
    /// The answers the dialogs give, in order; an empty path means "cancelled".
    std::deque<std::filesystem::path> dialogAnswers;
    /// The answers to question boxes, in order.
    std::deque<Answer> questionAnswers;
    // Every view call and every copy from RecordingFileSystem in the order they came, as "verb
    // control argument" texts.
    std::vector<std::string> calls;
    // The controls visible now: Show adds and Hide removes, so showing twice leaves one entry.
    std::set<ControlId> shown;
    // The last text each box got; hiding a box does not remove it.
    std::map<ControlId, std::filesystem::path> texts;
    std::vector<Message> messages;
    std::vector<Message> questions;
    /// How many times work ran while the window waited.
    int waits = 0;
    // Set once EndProgram is called; the form keeps taking calls afterwards.
    bool ended = false;

    void Show(ControlId control) override
    {
        Record("show " + NameOf(control));
        shown.insert(control);
    }
    void Hide(ControlId control) override
    {
        Record("hide " + NameOf(control));
        shown.erase(control);
    }
    void SetText(ControlId textBox, const std::filesystem::path& text) override
    {
        Record("text " + NameOf(textBox) + " " + text.u8string());
        texts[textBox] = text;
    }
    std::filesystem::path ShowOpenDialog(ControlId dialog, std::string_view filter) override
    {
        Record("dialog " + NameOf(dialog) + " " + std::string(filter));
        // A dialog beyond the script fails the test and answers as cancelled.
        if (dialogAnswers.empty()) {
            ADD_FAILURE() << "a dialog opened that the test did not expect";
            return {};
        }
        std::filesystem::path answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        return answer;
    }
    void ShowMessage(const Message& message) override
    {
        Record("message " + message.text);
        messages.push_back(message);
    }
    Answer Ask(const Message& question) override
    {
        Record("ask");
        questions.push_back(question);
        // A question beyond the script fails the test and answers Cancel.
        if (questionAnswers.empty()) {
            ADD_FAILURE() << "a question that the test did not expect: " << question.text;
            return Answer::Cancel;
        }
        const Answer answer = questionAnswers.front();
        questionAnswers.pop_front();
        return answer;
    }
    /// Runs the work where it is called; the real window runs it on a thread
    /// of its own, so the work may not call the view.
    void RunWhileWaiting(const std::function<void()>& work) override
    {
        EXPECT_FALSE(working_) << "work within work";
        ++waits;
        working_ = true;
        // working_ is cleared before rethrowing, so a failing work does not flag the view calls
        // that report its failure.
        try {
            work();
        } catch (...) {
            working_ = false;
            throw;
        }
        working_ = false;
    }
    void Minimize() override { Record("minimize"); }
    void EndProgram() override
    {
        Record("end");
        ended = true;
    }

private:
    void Record(std::string call)
    {
        // The real window runs work on another thread, so any view call made while working_ is set
        // is a failure.
        if (working_) {
            ADD_FAILURE() << "the view was called from work that runs off the window's thread: " << call;
        }
        calls.push_back(std::move(call));
    }

    bool working_ = false;
};

/// The real file layer, with each copy noted in the form's list of calls, so
/// that a test sees it in order among the window's calls.
class RecordingFileSystem final : public testing::ForwardingFileSystem {
public:
    // calls_ refers to the form's own list, so copies appear among the view calls in the order
    // they happened. The form must outlive this object.
    explicit RecordingFileSystem(std::vector<std::string>& calls) : calls_(calls) {}

    void Copy(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // Only the file names are logged, which keeps expectations free of the temporary folders'
        // paths; the copy itself goes to real_.
        calls_.push_back("copy " + from.filename().u8string() + " to " + to.filename().u8string());
        real_.Copy(from, to);
    }

private:
    std::vector<std::string>& calls_;
};

class WindowCommandsTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the bytes and folders exist before this body
    // writes the user's two files.
    WindowCommandsTest()
    {
        WriteFile(userFiles_ / "my face.unzlib", container_);
        WriteFile(userFiles_ / "my texture.dds", texture_);
    }

    std::filesystem::path UserContainer() const { return userFiles_ / "my face.unzlib"; }
    std::filesystem::path UserTexture() const { return userFiles_ / "my texture.dds"; }

    // The container is "hdr", the old texture-size field, the old block-size field, then the
    // texture bytes.
    const Bytes container_ = Join({Text("hdr"), Le(kTextureSizeField.oldValue), Le(kTextureBlockSizeField.oldValue),
                                   Text("DDS old texture")});
    const Bytes texture_ = testing::FaceTexture();
    // The folder names hold a space and Persian letters, so every path the commands handle is
    // non-ASCII.
    TempFolder appFolder_{"kestrin app"};
    TempFolder userFiles_{u8"کاربر files"};
    WorkFiles work_ = WorkFiles::InFolder(appFolder_.Path());
    ScriptedForm form_;
    RecordingFileSystem fileSystem_{form_.calls};
    // commands_ is declared last: it needs the form, the work files and the recording file system
    // already built.
    WindowCommands commands_{form_, work_, fileSystem_};
};

TEST_F(WindowCommandsTest, OpenFileShowsTheInputsThenAsksForContainerAndTexture)
{
    form_.dialogAnswers = {UserContainer(), UserTexture()};
    // Image1 is the Open File hotspot.
    commands_.OnClick(ControlId::Image1);

    // The four inputs are shown first. For each input, its dialog, its text and then its copy
    // follow, so a path is shown before it is copied.
    const std::vector<std::string> expected = {
        "show Label2",
        "show Label3",
        "show Text1",
        "show Text2",
        "dialog CommonDialog1 " + kContainerFilter,
        "text Text1 " + UserContainer().u8string(),
        "copy my face.unzlib to face.unzlib",
        "dialog CommonDialog2 " + kTextureFilter,
        "text Text2 " + UserTexture().u8string(),
        "copy my texture.dds to face.dds",
    };
    EXPECT_EQ(form_.calls, expected);
    EXPECT_EQ(ReadFile(work_.container), container_);
    EXPECT_EQ(ReadFile(work_.texture), texture_);
}

struct ChoiceCase {
    const char* name;
    bool containerChosen;
    bool textureChosen;
    std::vector<std::string> messages;
    std::set<ControlId> shownAfter;
};

class OpenFileChoices : public WindowCommandsTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(OpenFileChoices, LeavesTheInputsOfWhatWasChosenShown)
{
    const ChoiceCase& c = GetParam();
    // An empty path is how a cancelled dialog answers.
    form_.dialogAnswers = {c.containerChosen ? UserContainer() : std::filesystem::path(),
                           c.textureChosen ? UserTexture() : std::filesystem::path()};
    commands_.OnClick(ControlId::Image1);

    std::vector<std::string> messages;
    // Each box for a cancelled dialog must have the "Error" title and the critical icon.
    for (const Message& message : form_.messages) {
        EXPECT_EQ(message.title, "Error");
        EXPECT_EQ(message.icon, MessageIcon::Critical);
        messages.push_back(message.text);
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(form_.shown, c.shownAfter);
    // A work file exists only for what was chosen, since the fixture stages nothing beforehand.
    EXPECT_EQ(std::filesystem::exists(work_.container), c.containerChosen);
    EXPECT_EQ(std::filesystem::exists(work_.texture), c.textureChosen);
    EXPECT_FALSE(form_.ended);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFileChoices,
    ::testing::Values(
        ChoiceCase{"Both", true, true, {}, {ControlId::Label2, ControlId::Text1, ControlId::Label3, ControlId::Text2}},
        ChoiceCase{"TextureOnly", false, true, {"Please Open A Bin File"}, {ControlId::Label3, ControlId::Text2}},
        ChoiceCase{"ContainerOnly", true, false, {"Please Open A DDS File"}, {ControlId::Label2, ControlId::Text1}},
        ChoiceCase{"Neither", false, false, {"Please Open A Bin File", "Please Open A DDS File"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowCommandsTest, NothingChosenHidesThatInputsControlsInOrderAfterItsBox)
{
    form_.dialogAnswers = {{}, {}};
    commands_.OnClick(ControlId::Image1);
    // The first four calls are the shows checked elsewhere, so only what follows them is compared.
    const std::vector<std::string> tail(form_.calls.begin() + 4, form_.calls.end());
    // The container hides Label2 before Text1, but the texture hides Text2 before Label3: the
    // order differs between the two inputs.
    const std::vector<std::string> expected = {
        "dialog CommonDialog1 " + kContainerFilter, "message Please Open A Bin File", "hide Label2", "hide Text1",
        "dialog CommonDialog2 " + kTextureFilter,       "message Please Open A DDS File", "hide Text2",  "hide Label3",
    };
    EXPECT_EQ(tail, expected);
    // With both dialogs cancelled, the app folder stays empty.
    EXPECT_EQ(appFolder_.Names(), std::vector<std::string>{}) << "nothing is copied";
}

TEST_F(WindowCommandsTest, ASecondOpenFileReplacesWhatIsChosenAndKeepsTheRest)
{
    form_.dialogAnswers = {UserContainer(), UserTexture()};
    commands_.OnClick(ControlId::Image1);

    // This container holds no size fields, yet it is staged all the same.
    const Bytes otherContainer = Join({Text("other"), Text("DDS x")});
    WriteFile(userFiles_ / "other.bin", otherContainer);
    // The second Open File replaces the container and cancels the texture.
    form_.dialogAnswers = {userFiles_ / "other.bin", {}};
    commands_.OnClick(ControlId::Image1);

    EXPECT_EQ(ReadFile(work_.container), otherContainer) << "a name without .unzlib is staged like any other";
    EXPECT_EQ(ReadFile(work_.texture), texture_) << "the earlier texture stays staged";
    EXPECT_EQ(form_.texts[ControlId::Text1], userFiles_ / "other.bin");
    EXPECT_EQ(form_.texts[ControlId::Text2], UserTexture()) << "a hidden text box keeps its text";
    // The cancelled texture hides its controls even though its earlier staging stays.
    EXPECT_EQ(form_.shown, (std::set<ControlId>{ControlId::Label2, ControlId::Text1}));
}

TEST_F(WindowCommandsTest, CreateHdHidesTheInputsThenConvertsAndTellsTheOutcome)
{
    form_.dialogAnswers = {UserContainer(), UserTexture()};
    commands_.OnClick(ControlId::Image1);
    // The calls of Open File are dropped, so only Create HD's calls are compared.
    form_.calls.clear();

    // Hd is the Create HD hotspot.
    commands_.OnClick(ControlId::Hd);
    // Create HD hides the four inputs in this order before it converts, then tells the outcome.
    const std::vector<std::string> expected = {"hide Text1", "hide Label2", "hide Text2", "hide Label3",
                                               "message Works Finished Succesfully"};
    EXPECT_EQ(form_.calls, expected);
    EXPECT_EQ(form_.messages.back(), (Message{"Works Finished Succesfully", "Compelet", MessageIcon::Information}));
    // The header stays; both fields take their new values; the old texture is replaced by the
    // staged one.
    EXPECT_EQ(ReadFile(work_.container),
              Join({Text("hdr"), Le(kTextureSizeField.newValue), Le(kTextureBlockSizeField.newValue), texture_}));
    EXPECT_EQ(ReadFile(UserContainer()), container_) << "the user's own file is never touched";
}

// Open File and Create HD write the work files through staging files of
// their own; files named as a staging file could be named stay as they are.
TEST_F(WindowCommandsTest, OpenFileAndCreateHdLeaveFilesNamedLikeStagingFilesAlone)
{
    // These names are shaped like staging files. Each holds its own name as text, so any overwrite
    // shows.
    const std::vector<std::string> decoys = {
        "face.unzlib.kestrin.tmp", "face.dds.kestrin.tmp", ".face.unzlib.0123456789abcdef.kestrin-staging",
        ".face.dds.ffffffffffffffff.kestrin-staging"};
    for (const std::string& name : decoys) {
        WriteFile(appFolder_ / name, Text("someone's own " + name));
    }
    form_.dialogAnswers = {UserContainer(), UserTexture()};
    commands_.OnClick(ControlId::Image1);
    commands_.OnClick(ControlId::Hd);

    EXPECT_EQ(form_.messages.back().text, "Works Finished Succesfully");
    for (const std::string& name : decoys) {
        EXPECT_EQ(ReadFile(appFolder_ / name), Text("someone's own " + name)) << name;
    }
    // After both commands, the folder must hold only the decoys and the two work files, compared
    // in sorted order.
    std::vector<std::string> expected = decoys;
    expected.insert(expected.end(), {"face.dds", "face.unzlib"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(appFolder_.Names(), expected) << "no other file is left";
}

TEST_F(WindowCommandsTest, CreateHdBeforeAnyOpenFileReportsNotFound)
{
    // With nothing staged, Create HD finds no work files.
    commands_.OnClick(ControlId::Hd);
    // NotFound is told without a title or icon, and the program goes on.
    EXPECT_EQ(form_.messages, (std::vector<Message>{{"File Face Or File DDS Not Found", "", MessageIcon::None}}));
    EXPECT_TRUE(form_.shown.empty());
    EXPECT_FALSE(form_.ended);
}

TEST_F(WindowCommandsTest, ACopyThatFailsIsToldAndEndsTheProgramBeforeTheTextureDialog)
{
    // The chosen container does not exist, so its copy fails.
    form_.dialogAnswers = {userFiles_ / "no such file.unzlib", UserTexture()};
    commands_.OnClick(ControlId::Image1);

    ASSERT_EQ(form_.messages.size(), 1u);
    EXPECT_EQ(form_.messages[0].icon, MessageIcon::Critical);
    EXPECT_EQ(form_.messages[0].title, "") << "the application title";
    EXPECT_NE(form_.messages[0].text.find("no such file.unzlib"), std::string::npos) << form_.messages[0].text;
    // The failure is told, then the program ends.
    EXPECT_EQ(form_.calls.back(), "end");
    // One answer is left, which proves the texture dialog never opened.
    EXPECT_EQ(form_.dialogAnswers.size(), 1u) << "the texture dialog never opened";
    EXPECT_EQ(form_.texts[ControlId::Text1], userFiles_ / "no such file.unzlib") << "shown before the copy";
}

TEST_F(WindowCommandsTest, AConversionErrorIsToldAndEndsTheProgram)
{
    // The work files point into a folder that does not exist, so the conversion cannot open them.
    const WorkFiles unreachable = WorkFiles::InFolder(appFolder_ / "missing folder");
    // This WindowCommands is built without a file system argument.
    WindowCommands commands(form_, unreachable);
    commands.OnClick(ControlId::Hd);

    ASSERT_EQ(form_.messages.size(), 1u);
    EXPECT_EQ(form_.messages[0].icon, MessageIcon::Critical);
    // The message names the container the conversion could not use.
    EXPECT_NE(form_.messages[0].text.find("face.unzlib"), std::string::npos) << form_.messages[0].text;
    EXPECT_EQ(form_.calls.back(), "end");
}

TEST_F(WindowCommandsTest, HelpAndHideShowAndHideTheHelpTextTogether)
{
    // Image3 shows the help text and its Check1 box.
    commands_.OnClick(ControlId::Image3);
    // Show is called again, as the recorded calls below show, but the set of shown controls does
    // not change.
    commands_.OnClick(ControlId::Image3); // already shown: nothing changes
    EXPECT_EQ(form_.shown, (std::set<ControlId>{ControlId::Label1, ControlId::Check1}));
    // Clicking Check1 hides both controls.
    commands_.OnClick(ControlId::Check1);
    EXPECT_TRUE(form_.shown.empty());
    const std::vector<std::string> expected = {"show Label1", "show Check1", "show Label1",
                                               "show Check1", "hide Label1", "hide Check1"};
    EXPECT_EQ(form_.calls, expected);
}

// Image2 tells an empty message, Image4 and Image5 end the program, and Image6 minimises; Label1
// and Text1 do nothing.
TEST_F(WindowCommandsTest, TheOtherHotspots)
{
    const struct {
        ControlId control;
        std::vector<std::string> calls;
    } cases[] = {
        {ControlId::Image2, {"message "}},
        {ControlId::Image4, {"end"}},
        {ControlId::Image5, {"end"}},
        {ControlId::Image6, {"minimize"}},
        {ControlId::Label1, {}},
        {ControlId::Text1, {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own form, so recorded calls do not carry over from one case to the
        // next.
        ScriptedForm form;
        WindowCommands commands(form, work_);
        commands.OnClick(c.control);
        EXPECT_EQ(form.calls, c.calls) << NameOf(c.control);
    }
    ScriptedForm form;
    // The Image2 box is checked in full: no text, its title and the information icon.
    WindowCommands(form, work_).OnClick(ControlId::Image2);
    EXPECT_EQ(form.messages, (std::vector<Message>{{"", "About Kestrin", MessageIcon::Information}}));
}

// ---------------------------------------------------------------------------
// The container dialog takes the game's packed files too.

struct ContainerCase {
    const char* name;
    // The name the file is given in the user's folder; whether it is packed is told by its bytes
    // alone.
    const char* fileName;
    /// The packed file's byte order and byte 0; nothing for a file that is not packed.
    std::optional<std::pair<testing::ByteOrder, std::uint8_t>> packed;
};

class ContainerChoices : public WindowCommandsTest, public ::testing::WithParamInterface<ContainerCase> {};

// A packed file (known by its bytes, not its name) is unpacked into the work
// container; then Create HD also writes face-hd.bin, packed as it was. Any
// other file is staged byte for byte and Create HD is as ever.
TEST_P(ContainerChoices, StageTheContainerAndCreateHdPacksItAgainWhenItWasPacked)
{
    const ContainerCase& c = GetParam();
    const std::filesystem::path chosen = userFiles_ / c.fileName;
    // Packed cases wrap the plain container with the given byte order and first byte; the unpacked
    // case uses the container bytes as they are.
    const Bytes file = c.packed ? testing::Packed(container_, c.packed->first, c.packed->second) : container_;
    WriteFile(chosen, file);
    // An earlier face-hd.bin shows whether Create HD writes it: it is replaced only for a packed
    // file.
    WriteFile(work_.packedResult, Text("an earlier face-hd.bin"));
    form_.dialogAnswers = {chosen, UserTexture()};
    commands_.OnClick(ControlId::Image1);

    EXPECT_EQ(ReadFile(work_.container), container_);
    EXPECT_EQ(form_.texts[ControlId::Text1], chosen);
    EXPECT_EQ(form_.shown, (std::set<ControlId>{ControlId::Label2, ControlId::Text1, ControlId::Label3,
                                                ControlId::Text2}));
    EXPECT_TRUE(form_.messages.empty());
    // A packed file is unpacked into face.unzlib rather than copied, so its copy line appears only
    // for the unpacked case.
    EXPECT_EQ(std::count(form_.calls.begin(), form_.calls.end(), "copy " + std::string(c.fileName) + " to face.unzlib"),
              c.packed ? 0 : 1);
    // A packed container adds an unpacking run to the one for the texture: two waits against one.
    EXPECT_EQ(form_.waits, c.packed ? 2 : 1) << "unpacking, like reading the texture, while the window waits";

    commands_.OnClick(ControlId::Hd);
    const Bytes converted =
        Join({Text("hdr"), Le(kTextureSizeField.newValue), Le(kTextureBlockSizeField.newValue), texture_});
    EXPECT_EQ(ReadFile(work_.container), converted);
    ASSERT_EQ(form_.messages.size(), 1u);
    EXPECT_EQ(form_.messages[0].title, "Compelet");
    EXPECT_EQ(form_.messages[0].icon, MessageIcon::Information);
    const Bytes packedResult = ReadFile(work_.packedResult);
    // For a packed file, the message names face-hd.bin, the result keeps the chosen file's first 8
    // bytes, and its zlib stream unpacks to the converted container.
    if (c.packed) {
        EXPECT_EQ(form_.messages[0].text, "Works Finished Succesfully\nPacked for the game: face-hd.bin");
        EXPECT_EQ(Bytes(packedResult.begin(), packedResult.begin() + 8), Bytes(file.begin(), file.begin() + 8))
            << "bytes 0 to 2 as the chosen file had them";
        EXPECT_EQ(testing::UnpackedByZlib(packedResult, c.packed->first), converted);
    } else {
        EXPECT_EQ(form_.messages[0].text, "Works Finished Succesfully");
        EXPECT_EQ(packedResult, Text("an earlier face-hd.bin")) << "written only for a packed file";
    }
    EXPECT_EQ(ReadFile(chosen), file) << "the user's own file is never touched";
    // Only the three work files remain: no staging file is left behind.
    EXPECT_EQ(appFolder_.Names(), (std::vector<std::string>{"face-hd.bin", "face.dds", "face.unzlib"}));
    EXPECT_FALSE(form_.ended);
}

// The cases are: a little-endian file named .bin, a big-endian file with first byte 0x05 named
// .unzlib, and an unpacked container named .bin. This shows the kind is judged by bytes, not by
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerChoices,
    ::testing::Values(
        ContainerCase{"ThePcGamesPackedFile", "face.bin", std::make_pair(testing::ByteOrder::Little, 0x00)},
        ContainerCase{"AConsolePackedFileWithAnUnusualFirstByteNamedUnzlib", u8"چهره.unzlib",
                      std::make_pair(testing::ByteOrder::Big, 0x05)},
        ContainerCase{"AnUnpackedContainerNamedBin", "unpacked face.bin", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A packed file that cannot be unpacked: a box says why, nothing is staged,
// the texture dialog follows, and what was staged before still counts.
TEST_F(WindowCommandsTest, APackedFileThatCannotBeUnpackedIsToldAndNothingIsStaged)
{
    // A good big-endian packed container is staged first, so later refusals can be checked to
    // leave it in place.
    const Bytes packed = testing::Packed(container_, testing::ByteOrder::Big);
    WriteFile(userFiles_ / "first.bin", packed);
    form_.dialogAnswers = {userFiles_ / "first.bin", UserTexture()};
    commands_.OnClick(ControlId::Image1);

    Bytes brokenChecksum = testing::Packed(Text("another container DDS "));
    // Flipping the last byte changes the stored Adler-32, which sits at the end of a zlib stream,
    // so the data no longer match it.
    brokenChecksum.back() ^= 0xFF;
    const Bytes stream = testing::ZlibStream(Text("another container DDS "));
    const struct {
        const char* fileName;
        Bytes file;
        const char* why;
    } cases[] = {
        {"checksum.bin", brokenChecksum, "The zlib stream's Adler-32 checksum does not match"},
        {"cut off.bin", Bytes(brokenChecksum.begin(), brokenChecksum.end() - 6), "but the file holds 22 bytes behind its header"},
        {"header only.unzlib", Bytes(packed.begin(), packed.begin() + 10), "header"},
        {"longer.bin", testing::PackedAround(stream, 5), "more than the 5 bytes"},
    };
    for (const auto& c : cases) {
        // Failures are labelled with the case's file name.
        SCOPED_TRACE(c.fileName);
        const std::filesystem::path chosen = userFiles_ / c.fileName;
        WriteFile(chosen, c.file);
        // Each case starts with no messages and cancels the texture dialog, so only the refusal
        // and the texture's box follow.
        form_.messages.clear();
        form_.dialogAnswers = {chosen, {}};
        commands_.OnClick(ControlId::Image1);

        ASSERT_EQ(form_.messages.size(), 2u) << "the refusal, then the texture dialog's box";
        const Message& refusal = form_.messages[0];
        EXPECT_EQ(refusal.icon, MessageIcon::Critical);
        // rfind from position 0 tests that the text starts with the refusal's opening words.
        EXPECT_EQ(refusal.text.rfind("Kestrin cannot unpack " + std::string(c.fileName) + ". ", 0), 0u) << refusal.text;
        EXPECT_NE(refusal.text.find(c.why), std::string::npos) << refusal.text;
        EXPECT_NE(refusal.text.find("Nothing is staged."), std::string::npos) << refusal.text;
        EXPECT_EQ(form_.messages[1].text, "Please Open A DDS File") << "the texture dialog followed";
        EXPECT_TRUE(form_.shown.empty());
        // The refused file is never shown; the hidden box keeps the path of the first file.
        EXPECT_EQ(form_.texts[ControlId::Text1], userFiles_ / "first.bin") << "the hidden box keeps the last staged path";
        EXPECT_EQ(ReadFile(work_.container), container_);
        // A refused file leaves no staging file and no face-hd.bin behind.
        EXPECT_EQ(appFolder_.Names(), (std::vector<std::string>{"face.dds", "face.unzlib"}));
        EXPECT_FALSE(form_.ended);
    }

    form_.messages.clear();
    // Create HD still packs, because the refusals left the first packed staging in place.
    commands_.OnClick(ControlId::Hd);
    EXPECT_EQ(form_.messages.back().text, "Works Finished Succesfully\nPacked for the game: face-hd.bin")
        << "the container staged from the first packed file still counts";
    // face-hd.bin unpacks as big-endian, the first file's order, to the converted container.
    EXPECT_EQ(testing::UnpackedByZlib(ReadFile(work_.packedResult), testing::ByteOrder::Big), ReadFile(work_.container));
}

TEST_F(WindowCommandsTest, AContainerStagedAfterAPackedOneMakesCreateHdAsEver)
{
    WriteFile(userFiles_ / "face.bin", testing::Packed(container_));
    // Four answers for two clicks: first the packed container and the texture, then the plain
    // container with the texture cancelled.
    form_.dialogAnswers = {userFiles_ / "face.bin", UserTexture(), UserContainer(), {}};
    commands_.OnClick(ControlId::Image1);
    commands_.OnClick(ControlId::Image1);
    form_.messages.clear();

    commands_.OnClick(ControlId::Hd);
    EXPECT_EQ(form_.messages, (std::vector<Message>{{"Works Finished Succesfully", "Compelet", MessageIcon::Information}}));
    // Staging a plain container last drops the packed result: no face-hd.bin is written.
    EXPECT_FALSE(std::filesystem::exists(work_.packedResult));
}

/// The real file layer, but face-hd.bin cannot take its place.
class PackedResultRefused final : public testing::ForwardingFileSystem {
public:
    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // Only replacing face-hd.bin is refused with "Access is denied"; every other replace goes
        // to the real layer.
        if (to.filename() == kPackedResultName) {
            throw FileError("replace", to, "Access is denied");
        }
        real_.Replace(from, to);
    }
};

// face.unzlib and face-hd.bin are written all or nothing: when face-hd.bin
// cannot be written, face.unzlib stays as it was too, and a box says why.
TEST_F(WindowCommandsTest, WhenFaceHdBinCannotBeWrittenNeitherFileChanges)
{
    WriteFile(userFiles_ / "face.bin", testing::Packed(container_));
    WriteFile(work_.packedResult, Text("an earlier face-hd.bin"));
    PackedResultRefused refusing;
    // These commands use the refusing file system in place of the fixture's recording one.
    WindowCommands commands(form_, work_, refusing);
    form_.dialogAnswers = {userFiles_ / "face.bin", UserTexture()};
    commands.OnClick(ControlId::Image1);
    commands.OnClick(ControlId::Hd);

    ASSERT_EQ(form_.messages.size(), 1u);
    EXPECT_EQ(form_.messages[0].icon, MessageIcon::Critical);
    // The box names face-hd.bin in quotes and gives the refusal's reason.
    EXPECT_NE(form_.messages[0].text.find("face-hd.bin\": Access is denied"), std::string::npos)
        << form_.messages[0].text;
    // face.unzlib keeps its unconverted bytes, so the pair changed all or nothing.
    EXPECT_EQ(ReadFile(work_.container), container_);
    EXPECT_EQ(ReadFile(work_.packedResult), Text("an earlier face-hd.bin"));
    EXPECT_EQ(appFolder_.Names(), (std::vector<std::string>{"face-hd.bin", "face.dds", "face.unzlib"}));
}

// ---------------------------------------------------------------------------
// The texture dialog judges what is chosen.

Bytes PictureFile(std::uint32_t width, std::uint32_t height)
{
    // The gradient stays within a byte: at 64 x 48, x * 4 reaches 252 and y * 5 reaches 235.
    const texture::Image image = testing::DrawnImage(width, height, [](std::uint32_t x, std::uint32_t y) {
        return testing::Rgba{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 90, 255};
    });
    return texture::EncodePicture(image, texture::PictureKind::Png);
}

/// A PNG whose header is sound and whose pixels are garbled: only decoding finds the fault.
Bytes GarbledPicture()
{
    // The 8-byte PNG signature and the 25-byte IHDR chunk end at byte 33, and the next chunk's
    // length and type end at 41. The last 12 bytes are an empty IEND chunk, so only the bytes in
    // between are flipped.
    Bytes png = PictureFile(64, 48);
    for (std::size_t i = 41; i < png.size() - 12; ++i) {
        png[i] ^= 0x5A;
    }
    return png;
}

Bytes FaceTextureOf(const Bytes& file)
{
    // The face texture the texture library makes from the file, used as the expected bytes of the
    // staged texture.
    return texture::MakeFaceTextureFromPicture(file.data(), file.size()).bytes;
}

// TheFile means copied byte for byte; AFaceTextureMadeOfIt means converted; NothingNew means
// whatever was staged before stays.
enum class Staged { TheFile, AFaceTextureMadeOfIt, NothingNew };

/// A box shown after the question: its icon and words it must hold.
struct Told {
    MessageIcon icon;
    std::vector<std::string> words;
};

// The same words are expected in the Cancel line of the question and in a failed decode's box.
const std::string kEarlierStays = "nothing new is staged: the texture staged before stays, and Create HD uses it";

struct TextureCase {
    const char* name;
    const char* fileName;
    Bytes file;
    /// The answer to the question box; none when no question may come.
    std::optional<Answer> answer;
    /// Words the question must hold.
    std::vector<std::string> asked;
    // What face.dds must hold after the command.
    Staged staged;
    // The boxes after the container dialog's, in order.
    std::vector<Told> told;
    /// Whether a texture is staged before the file is chosen.
    bool stagedBefore = true;
};

class TextureChoices : public WindowCommandsTest, public ::testing::WithParamInterface<TextureCase> {};

TEST_P(TextureChoices, StageWhatTheUserWants)
{
    const TextureCase& c = GetParam();
    const Bytes earlier = Text("DDS the texture staged earlier");
    // The earlier texture is written directly into the work folder, as if staged by a previous
    // Open File.
    if (c.stagedBefore) {
        WriteFile(work_.texture, earlier);
    }
    const std::filesystem::path chosen = userFiles_.Path() / std::filesystem::u8path(c.fileName);
    WriteFile(chosen, c.file);
    // The container dialog is cancelled, so messages[0] is always its box and the texture case
    // starts at index 1.
    form_.dialogAnswers = {{}, chosen};
    if (c.answer) {
        form_.questionAnswers = {*c.answer};
    }
    commands_.OnClick(ControlId::Image1);

    EXPECT_FALSE(form_.ended);
    // An unused scripted answer would mean the expected question never came.
    EXPECT_TRUE(form_.questionAnswers.empty()) << "the question was asked";
    ASSERT_EQ(form_.questions.size(), c.answer ? 1u : 0u);
    for (const Message& question : form_.questions) {
        EXPECT_NE(question.text.find(c.fileName), std::string::npos) << question.text;
        for (const std::string& words : c.asked) {
            EXPECT_NE(question.text.find(words), std::string::npos) << words << " in:\n" << question.text;
        }
    }
    ASSERT_EQ(form_.messages.size(), 1 + c.told.size()) << "the container dialog's box, then these";
    for (std::size_t i = 0; i < c.told.size(); ++i) {
        const Message& message = form_.messages[1 + i];
        EXPECT_EQ(message.icon, c.told[i].icon) << message.text;
        for (const std::string& words : c.told[i].words) {
            EXPECT_NE(message.text.find(words), std::string::npos) << words << " in:\n" << message.text;
        }
        // Every box but the plain cancelled-dialog box must name the chosen file.
        if (message.text != "Please Open A DDS File") {
            EXPECT_NE(message.text.find(c.fileName), std::string::npos) << message.text;
        }
    }

    const bool copied = c.staged == Staged::TheFile;
    EXPECT_EQ(std::count(form_.calls.begin(), form_.calls.end(), "copy " + std::string(c.fileName) + " to face.dds"),
              copied ? 1 : 0);
    switch (c.staged) {
    case Staged::TheFile:
        EXPECT_EQ(ReadFile(work_.texture), c.file);
        break;
    case Staged::AFaceTextureMadeOfIt:
        EXPECT_EQ(ReadFile(work_.texture), FaceTextureOf(c.file));
        break;
    case Staged::NothingNew:
        if (c.stagedBefore) {
            EXPECT_EQ(ReadFile(work_.texture), earlier);
        }
        break;
    }
    EXPECT_EQ(ReadFile(chosen), c.file) << "the user's own file is never touched";
    // face.dds exists if it was staged before or if something new was staged.
    const bool workTexture = c.stagedBefore || c.staged != Staged::NothingNew;
    EXPECT_EQ(appFolder_.Names(), workTexture ? std::vector<std::string>{"face.dds"} : std::vector<std::string>{})
        << "no staging file is left";

    // The texture inputs stay shown, and its path is set, only when something new was staged.
    const bool staged = c.staged != Staged::NothingNew;
    const std::set<ControlId> inputsShown = {ControlId::Label3, ControlId::Text2};
    EXPECT_EQ(form_.shown, staged ? inputsShown : std::set<ControlId>());
    // Text2 gets its text only once the texture is staged.
    EXPECT_EQ(form_.texts.count(ControlId::Text2), staged ? 1u : 0u) << "the path is shown once it is staged";

    // The file is read and judged, and a texture made, while the window waits; never a box meanwhile.
    EXPECT_EQ(form_.waits, c.answer == Answer::Yes ? 2 : 1);
}

// The cases cover a ready texture, a picture or stock texture under Yes, No or Cancel, with or
// without an earlier staging, a non-picture and an unreadable DDS that are copied with a warning,
// and a picture whose decoding fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureChoices,
    ::testing::Values(
        TextureCase{"AReadyTextureIsCopiedWithoutAQuestion", "ready.dds", testing::FaceTexture(), std::nullopt, {},
                    Staged::TheFile, {}},
        TextureCase{"APictureAnsweredYesIsMadeIntoTheFaceTexture",
                    u8"تصویر.png",
                    PictureFile(64, 48),
                    Answer::Yes,
                    {"PNG picture, 64 x 48", "not square (64 x 48): stretched to 1024 x 1024",
                     "smaller than 1024 x 1024 (64 x 48): enlarged",
                     "Yes: Kestrin makes it and stages that, in place of the texture staged before.\n"},
                    Staged::AFaceTextureMadeOfIt,
                    {}},
        TextureCase{"AStockTextureAnsweredYesIsMadeIntoTheFaceTexture",
                    "stock.dds",
                    testing::StockTexture(),
                    Answer::Yes,
                    {"DDS texture, 512 x 512, DXT1, 10 mip levels", "mip maps are left on (10 levels)",
                     "DXT1 instead of DXT5", "512 x 512 instead of 1024 x 1024"},
                    Staged::AFaceTextureMadeOfIt,
                    {}},
        TextureCase{"AStockTextureAnsweredNoIsCopiedAsItIs",
                    "stock.dds",
                    testing::StockTexture(),
                    Answer::No,
                    {"512 x 512 instead of 1024 x 1024",
                     "No: the file is staged as it is, in place of the texture staged before.\n"},
                    Staged::TheFile,
                    {}},
        TextureCase{"CancelKeepsTheTextureStagedBefore",
                    "picture.png",
                    PictureFile(64, 48),
                    Answer::Cancel,
                    {"\nCancel: " + kEarlierStays + "."},
                    Staged::NothingNew,
                    {{MessageIcon::Critical, {"Please Open A DDS File"}}}},
        TextureCase{"WithNothingStagedBeforeCancelStagesNothing",
                    "picture.png",
                    PictureFile(64, 48),
                    Answer::Cancel,
                    {"Yes: Kestrin makes it and stages that.\nNo: the file is staged as it is.\n"
                     "Cancel: nothing is staged."},
                    Staged::NothingNew,
                    {{MessageIcon::Critical, {"Please Open A DDS File"}}},
                    false},
        TextureCase{"AFileThatIsNoPictureIsCopiedWithAWarning",
                    "notes.dds",
                    Text("notes, not a texture"),
                    std::nullopt,
                    {},
                    Staged::TheFile,
                    {{MessageIcon::Warning,
                      {"Not a picture: it is none of PNG, JPEG", "It is staged as it is, but the game may not show it."}}}},
        TextureCase{"ATextureInAFormatNotReadIsCopiedWithAWarning",
                    "bc7.dds",
                    [] {
                        // A DDS whose DXGI format field holds a value the reader does not take;
                        // the expected warning names that format.
                        testing::DdsFields bc7;
                        bc7.dxgiFormat = 98;
                        return testing::MakeDds(bc7);
                    }(),
                    std::nullopt,
                    {},
                    Staged::TheFile,
                    {{MessageIcon::Warning, {"DDS textures in BC7_UNORM are not supported"}}}},
        TextureCase{"APictureThatFailsToDecodeKeepsTheTextureStagedBeforeAndSaysWhy",
                    "garbled.png",
                    GarbledPicture(),
                    Answer::Yes,
                    {"PNG picture, 64 x 48"},
                    Staged::NothingNew,
                    {{MessageIcon::Critical, {"The PNG picture is damaged", "\n\nNothing new is staged: the texture "
                                                                            "staged before stays, and Create HD uses it."}}}},
        TextureCase{"APictureThatFailsToDecodeWithNothingStagedBeforeStagesNothing",
                    "garbled.png",
                    GarbledPicture(),
                    Answer::Yes,
                    {"PNG picture, 64 x 48"},
                    Staged::NothingNew,
                    {{MessageIcon::Critical, {"The PNG picture is damaged", "\n\nNothing is staged."}}},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

/// What Cancel promises: the texture staged before is the one Create HD puts in.
TEST_F(WindowCommandsTest, AfterCancelCreateHdUsesTheTextureStagedBefore)
{
    // The first Open File stages the fixture's container and texture.
    form_.dialogAnswers = {UserContainer(), UserTexture()};
    commands_.OnClick(ControlId::Image1);
    const std::filesystem::path picture = userFiles_ / "picture.png";
    WriteFile(picture, PictureFile(64, 48));
    // The second one cancels the container and answers Cancel to the picture's question.
    form_.dialogAnswers = {{}, picture};
    form_.questionAnswers = {Answer::Cancel};
    commands_.OnClick(ControlId::Image1);
    commands_.OnClick(ControlId::Hd);

    EXPECT_EQ(form_.messages.back().text, "Works Finished Succesfully");
    // The result holds texture_, the texture staged by the first Open File, not anything made from
    // the picture.
    EXPECT_EQ(ReadFile(work_.container),
              Join({Text("hdr"), Le(kTextureSizeField.newValue), Le(kTextureBlockSizeField.newValue), texture_}));
}

TEST_F(WindowCommandsTest, ATextureThatCannotBeReadIsToldAndEndsTheProgram)
{
    // The chosen texture does not exist, so reading it fails inside the work.
    form_.dialogAnswers = {{}, userFiles_ / "gone.png"};
    commands_.OnClick(ControlId::Image1);

    // The first box is for the cancelled container; the second is the read failure.
    ASSERT_EQ(form_.messages.size(), 2u);
    EXPECT_EQ(form_.messages[1].icon, MessageIcon::Critical);
    EXPECT_NE(form_.messages[1].text.find("gone.png"), std::string::npos) << form_.messages[1].text;
    EXPECT_EQ(form_.waits, 1) << "the failure came from the work, and was told after it";
    EXPECT_EQ(form_.calls.back(), "end");
}

TEST_F(WindowCommandsTest, ChoosingTheWorkFilesThemselvesLeavesThemStaged)
{
    form_.dialogAnswers = {UserContainer(), UserTexture()};
    commands_.OnClick(ControlId::Image1);
    form_.calls.clear();

    // The work files by other paths that lead to them.
    const std::filesystem::path container = appFolder_.Path() / "." / "face.unzlib";
    // Going up and back down through the folder's own name gives a second spelling of the staged
    // texture.
    const std::filesystem::path texture = appFolder_.Path() / ".." / appFolder_.Path().filename() / "face.dds";
    form_.dialogAnswers = {container, texture};
    commands_.OnClick(ControlId::Image1);

    // Both paths are shown, but neither is copied and no box comes, because each already is the
    // work file.
    const std::vector<std::string> expected = {
        "show Label2",
        "show Label3",
        "show Text1",
        "show Text2",
        "dialog CommonDialog1 " + kContainerFilter,
        "text Text1 " + container.u8string(),
        "dialog CommonDialog2 " + kTextureFilter,
        "text Text2 " + texture.u8string(),
    };
    EXPECT_EQ(form_.calls, expected) << "nothing copied, no box";
    // The staged files keep the bytes from the first Open File.
    EXPECT_EQ(ReadFile(work_.container), container_);
    EXPECT_EQ(ReadFile(work_.texture), texture_);
    EXPECT_FALSE(form_.ended);
}

TEST(OutcomeMessage, GivesTheWordsOfEachOutcome)
{
    EXPECT_EQ(OutcomeMessage(ConversionOutcome::Finished),
              (Message{"Works Finished Succesfully", "Compelet", MessageIcon::Information}));
    EXPECT_EQ(OutcomeMessage(ConversionOutcome::NotFound),
              (Message{"File Face Or File DDS Not Found", "", MessageIcon::None}));
    // Passing true as the second argument leaves the NotFound message unchanged.
    EXPECT_EQ(OutcomeMessage(ConversionOutcome::NotFound, true),
              (Message{"File Face Or File DDS Not Found", "", MessageIcon::None}));
}

// The box says what failed in the words kestrin-cli uses, never a library's own text.
TEST(UnforeseenErrorMessage, SaysTheFailureInWords)
{
    // Every unforeseen failure's text begins with this line and a blank line.
    const std::string intro = "Kestrin cannot go on and will close.\n\n";
    // The expected text uses the error code's own message(), so the test holds whatever words the
    // standard library gives it.
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
    const struct {
        const char* what;
        std::exception_ptr failure;
        std::string text;
    } cases[] = {
        {"too little memory", std::make_exception_ptr(std::bad_alloc()), intro + "Not enough memory."},
        {"a file operation", std::make_exception_ptr(FileError("write", "face.dds", "no space left")),
         intro + "Cannot write \"face.dds\": no space left."},
        {"a file system error", std::make_exception_ptr(std::filesystem::filesystem_error("copy_file", "face.dds", missing)),
         intro + "Cannot use \"face.dds\": " + missing.message() + "."},
    };
    for (const auto& c : cases) {
        try {
            // Rethrowing and catching as std::exception hands UnforeseenErrorMessage a reference
            // to the real exception type, as a caller's handler would.
            std::rethrow_exception(c.failure);
        } catch (const std::exception& error) {
            const Message message = UnforeseenErrorMessage(error);
            EXPECT_EQ(message.text, c.text) << c.what;
            EXPECT_EQ(message.icon, MessageIcon::Critical) << c.what;
        }
    }
}

} // namespace
} // namespace kestrin::ui
