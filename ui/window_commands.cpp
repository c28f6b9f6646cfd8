#include "window_commands.h"

#include "common/failure_words.h"
#include "engine/file_error.h"
#include "engine/whole_file.h"
#include "texture/face_texture.h"
#include "texture/any_picture.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kestrin::ui {

namespace {

/// One of the two inputs that Open File asks for, in the order asked.
struct InputSlot {
    ControlId dialog;
    const char* filter;
    ControlId textBox;
    std::filesystem::path WorkFiles::*workFile;
    const char* noChoiceMessage;
    ControlId hideFirst; // hidden, in this order, when its work file is not put in place
    ControlId hideSecond;
    /// The chosen file is judged as the face texture, and one made from it where the user wants.
    bool judgedAsTexture;
};

const InputSlot kInputSlots[] = {
    // "*.unzlib" stays the first entry and the default; the game's packed files come second.
    {ControlId::CommonDialog1, "*.unzlib|*.unzlib|Packed face files (*.bin)|*.bin", ControlId::Text1,
     &WorkFiles::container, "Please Open A Bin File", ControlId::Label2, ControlId::Text1, false},
    // "*.dds" stays the first entry and the default; the pictures Kestrin reads come second.
    {ControlId::CommonDialog2,
     "*.dds|*.dds|Pictures (PNG, JPEG, TGA, BMP, PSD, GIF)|*.png;*.jpg;*.jpeg;*.tga;*.bmp;*.psd;*.gif",
     ControlId::Text2, &WorkFiles::texture, "Please Open A DDS File", ControlId::Text2, ControlId::Label3, true},
};

/// A file chosen as the texture: its bytes and what they are.
struct ChosenTexture {
    std::vector<std::uint8_t> bytes;
    texture::FaceTextureSource source;
};

/// Reads and judges the chosen file; one longer than any picture, or too
/// large for the memory at hand, is judged unreadable without its bytes.
ChosenTexture ReadChosenTexture(FileSystem& fileSystem, const std::filesystem::path& chosen)
{
    ChosenTexture read;
    const std::unique_ptr<File> file = fileSystem.OpenReadOnly(chosen);
    const std::int64_t length = file->Size();
    if (length > texture::kLargestPictureFile) {
        read.source.reason = "it is " + std::to_string(length) + " bytes long, longer than any picture Kestrin reads";
        return read;
    }
    try {
        read.bytes = ReadRange(*file, 0, static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        read.source.reason = "there is not enough memory to read its " + std::to_string(length) + " bytes";
        return read;
    }
    read.source = texture::JudgeFaceTextureSource(read.bytes.data(), read.bytes.size());
    return read;
}

std::string NameOf(const std::filesystem::path& path)
{
    return path.filename().u8string();
}

/// What the work texture holds when the chosen file does not take its
/// place: the texture put there before, if there is one, is what Create HD takes.
std::string WhatStaysInPlace(bool earlierTexture)
{
    return earlierTexture ? "nothing new is staged: the texture staged before stays, and Create HD uses it"
                          : "nothing is staged";
}

Message TextureQuestion(const std::filesystem::path& chosen, const texture::FaceTextureSource& source,
                        bool earlierTexture)
{
    std::string text = NameOf(chosen) + " is a " + source.summary +
                       ", not a face texture (1024 x 1024 DXT5 without mip maps).";
    for (const std::string& note : source.notes) {
        text += "\n\u2022 " + note;
    }
    const char* const inPlaceOfEarlier = earlierTexture ? ", in place of the texture staged before" : "";
    text += "\n\nShall Kestrin make the face texture from it?\n\n"
            "Yes: Kestrin makes it and stages that" + std::string(inPlaceOfEarlier) + ".\n"
            "No: the file is staged as it is" + inPlaceOfEarlier + ".\n"
            "Cancel: " + WhatStaysInPlace(earlierTexture) + ".";
    return {text, "", MessageIcon::None};
}

/// A reason as a sentence of its own.
std::string Sentence(std::string reason)
{
    if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') {
        reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
    }
    return !reason.empty() && reason.back() == '.' ? reason : reason + ".";
}

Message UnreadableTextureMessage(const std::filesystem::path& chosen, const std::string& reason)
{
    return {"Kestrin cannot read " + NameOf(chosen) + " as a texture or a picture. " + Sentence(reason) +
                "\n\nIt is staged as it is, but the game may not show it.",
            "", MessageIcon::Warning};
}

Message MakingFailedMessage(const std::filesystem::path& chosen, const std::string& reason, bool earlierTexture)
{
    return {"Kestrin could not make the face texture from " + NameOf(chosen) + ". " + Sentence(reason) + "\n\n" +
                Sentence(WhatStaysInPlace(earlierTexture)),
            "", MessageIcon::Critical};
}

/// The face texture made of a chosen file's bytes, or why it could not be made.
struct MadeTexture {
    std::vector<std::uint8_t> bytes;
    std::string failure;
};

MadeTexture MakeFaceTextureOrSayWhy(std::vector<std::uint8_t> file)
{
    MadeTexture made;
    try {
        made.bytes = texture::MakeFaceTextureFromPicture(file.data(), file.size()).bytes;
    } catch (...) {
        made.failure = CurrentFailureWords({}); // a picture damaged where only decoding finds it, too little memory
    }
    return made;
}

/// What becomes of a chosen texture, by what it is and, where asked, the user's answer.
enum class TextureAction { CopyAsItIs, CopyWithWarning, Make, LeaveAsItWas };

TextureAction ActionFor(Answer answer)
{
    switch (answer) {
    case Answer::Yes:
        return TextureAction::Make;
    case Answer::No:
        return TextureAction::CopyAsItIs;
    case Answer::Cancel:
        break;
    }
    return TextureAction::LeaveAsItWas;
}

Message UnpackingFailedMessage(const std::filesystem::path& chosen, const std::string& reason)
{
    return {"Kestrin cannot unpack " + NameOf(chosen) + ". " + Sentence(reason) + "\n\nNothing is staged.", "",
            MessageIcon::Critical};
}

bool IsPackedFile(FileSystem& fileSystem, const std::filesystem::path& path)
{
    return IsPacked(*fileSystem.OpenReadOnly(path));
}

constexpr ControlId kInputControlsShownByOpenFile[] = {ControlId::Label2, ControlId::Label3, ControlId::Text1,
                                                       ControlId::Text2};
constexpr ControlId kInputControlsHiddenByCreateHd[] = {ControlId::Text1, ControlId::Label2, ControlId::Text2,
                                                        ControlId::Label3};

} // namespace

WindowCommands::WindowCommands(FormView& form, WorkFiles workFiles, FileSystem& fileSystem)
    : form_(form), workFiles_(std::move(workFiles)), fileSystem_(fileSystem)
{
}

void WindowCommands::OnClick(ControlId control)
{
    try {
        switch (control) {
        case ControlId::Image1:
            OpenInputs();
            break;
        case ControlId::Hd:
            CreateHdCommand();
            break;
        case ControlId::Image2:
            ShowAbout();
            break;
        case ControlId::Image3:
            ShowHelp();
            break;
        case ControlId::Check1:
            HideHelp();
            break;
        case ControlId::Image4:
        case ControlId::Image5:
            form_.EndProgram();
            break;
        case ControlId::Image6:
            form_.Minimize();
            break;
        default:
            break; // labels, text boxes and dialogs handle no click
        }
    } catch (const std::exception& error) {
        form_.ShowMessage(UnforeseenErrorMessage(error));
        form_.EndProgram();
    }
}

void WindowCommands::OpenInputs()
{
    for (const ControlId control : kInputControlsShownByOpenFile) {
        form_.Show(control);
    }
    for (const InputSlot& slot : kInputSlots) {
        const std::filesystem::path chosen = form_.ShowOpenDialog(slot.dialog, slot.filter);
        const std::filesystem::path& workFile = workFiles_.*slot.workFile;
        InputOutcome outcome = InputOutcome::InPlace;
        if (chosen.empty()) {
            outcome = InputOutcome::NothingChosen;
        } else if (fileSystem_.SameFile(chosen, workFile)) {
            form_.SetText(slot.textBox, chosen); // in place already: a copy onto itself would fail
            if (!slot.judgedAsTexture) {
                containerShown_ = chosen;
            }
        } else if (slot.judgedAsTexture) {
            outcome = PlaceTexture(slot.textBox, chosen, workFile);
        } else {
            outcome = PlaceContainer(slot.textBox, chosen, workFile);
        }
        if (outcome == InputOutcome::NothingChosen) {
            form_.ShowMessage({slot.noChoiceMessage, "Error", MessageIcon::Critical});
        }
        if (outcome != InputOutcome::InPlace) {
            form_.Hide(slot.hideFirst);
            form_.Hide(slot.hideSecond);
        }
    }
}

void WindowCommands::CopyAsItIs(ControlId textBox, const std::filesystem::path& chosen,
                                const std::filesystem::path& workFile)
{
    form_.SetText(textBox, chosen);
    fileSystem_.Copy(chosen, workFile);
}

WindowCommands::InputOutcome WindowCommands::PlaceContainer(ControlId textBox, const std::filesystem::path& chosen,
                                                            const std::filesystem::path& workFile)
{
    form_.SetText(textBox, chosen); // shown before the file is read, so an error that ends the program shows it
    std::string refusal;
    try {
        if (IsPackedFile(fileSystem_, chosen)) { // known by its bytes, whatever its name
            std::optional<PackedForm> unpackedFrom;
            form_.RunWhileWaiting(
                [&] { unpackedFrom = FormOf(UnpackToFile(fileSystem_, chosen, workFile, WriteMode::Replace)); });
            containerPackedForm_ = unpackedFrom;
        } else {
            fileSystem_.Copy(chosen, workFile); // byte for byte, a .bin that holds an unpacked container too
            containerPackedForm_.reset();
        }
        containerShown_ = chosen;
        return InputOutcome::InPlace;
    } catch (const PackedFileError& error) {
        refusal = error.Reason(); // nothing staged: the work container is as it was
    }
    form_.SetText(textBox, containerShown_);
    form_.ShowMessage(UnpackingFailedMessage(chosen, refusal));
    return InputOutcome::Failed;
}

WindowCommands::InputOutcome WindowCommands::PlaceTexture(ControlId textBox, const std::filesystem::path& chosen,
                                                          const std::filesystem::path& workFile)
{
    // Read and judge the file; then what to do with it, asking where it can be made; then do it.
    ChosenTexture read;
    form_.RunWhileWaiting([&] { read = ReadChosenTexture(fileSystem_, chosen); });

    using Verdict = texture::FaceTextureSource::Verdict;
    TextureAction action = TextureAction::CopyAsItIs;
    if (read.source.verdict == Verdict::Unreadable) {
        action = TextureAction::CopyWithWarning; // the user may know better than Kestrin
    } else if (read.source.verdict == Verdict::Makeable) {
        const bool earlierTexture = fileSystem_.SizeIfExists(workFile).has_value();
        action = ActionFor(form_.Ask(TextureQuestion(chosen, read.source, earlierTexture)));
    }

    if (action == TextureAction::Make) {
        return PlaceFaceTextureMadeOf(textBox, chosen, workFile, std::move(read.bytes));
    }
    read.bytes = std::vector<std::uint8_t>(); // only making needs them: not held through a copy or a box
    if (action == TextureAction::LeaveAsItWas) {
        return InputOutcome::NothingChosen;
    }
    CopyAsItIs(textBox, chosen, workFile);
    if (action == TextureAction::CopyWithWarning) {
        form_.ShowMessage(UnreadableTextureMessage(chosen, read.source.reason));
    }
    return InputOutcome::InPlace;
}

WindowCommands::InputOutcome WindowCommands::PlaceFaceTextureMadeOf(ControlId textBox,
                                                                    const std::filesystem::path& chosen,
                                                                    const std::filesystem::path& workFile,
                                                                    std::vector<std::uint8_t> file)
{
    MadeTexture made;
    form_.RunWhileWaiting([&] { made = MakeFaceTextureOrSayWhy(std::move(file)); });
    if (!made.failure.empty()) {
        form_.ShowMessage(MakingFailedMessage(chosen, made.failure, fileSystem_.SizeIfExists(workFile).has_value()));
        return InputOutcome::Failed;
    }
    form_.SetText(textBox, chosen);
    WriteWholeFile(fileSystem_, workFile, made.bytes, WriteMode::Replace); // the work files are Kestrin's own
    return InputOutcome::InPlace;
}

void WindowCommands::CreateHdCommand()
{
    for (const ControlId control : kInputControlsHiddenByCreateHd) {
        form_.Hide(control);
    }
    if (containerPackedForm_) {
        form_.ShowMessage(OutcomeMessage(CreateHd(workFiles_, *containerPackedForm_, fileSystem_), true));
    } else {
        form_.ShowMessage(OutcomeMessage(CreateHd(workFiles_, fileSystem_)));
    }
}

void WindowCommands::ShowAbout()
{
    form_.ShowMessage({"", "About Kestrin", MessageIcon::Information});
}

void WindowCommands::ShowHelp()
{
    form_.Show(ControlId::Label1);
    form_.Show(ControlId::Check1);
}

void WindowCommands::HideHelp()
{
    form_.Hide(ControlId::Label1);
    form_.Hide(ControlId::Check1);
}

Message OutcomeMessage(ConversionOutcome outcome, bool packedResultWritten)
{
    switch (outcome) {
    case ConversionOutcome::Finished:
        return {std::string("Works Finished Succesfully") +
                    (packedResultWritten ? std::string("\nPacked for the game: ") + kPackedResultName : ""),
                "Compelet", MessageIcon::Information};
    case ConversionOutcome::NotFound:
        return {"File Face Or File DDS Not Found", "", MessageIcon::None};
    }
    return {};
}

Message UnforeseenErrorMessage(const std::exception& error)
{
    return {"Kestrin cannot go on and will close.\n\n" + Sentence(FailureWords(error, {})), "", MessageIcon::Critical};
}

} // namespace kestrin::ui
