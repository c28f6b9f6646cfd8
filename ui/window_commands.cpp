#include "window_commands.h"

#include <filesystem>

namespace kestrin::ui {

namespace {

/// One of the two inputs that Open File asks for, in the order asked.
struct InputSlot {
    ControlId dialog;
    const char* filter;
    ControlId textBox;
    std::filesystem::path WorkFiles::*workFile;
    const char* noChoiceMessage;
    ControlId hideFirst; // hidden, in this order, when nothing is chosen
    ControlId hideSecond;
};

const InputSlot kInputSlots[] = {
    {ControlId::CommonDialog1, "*.unzlib|*.unzlib", ControlId::Text1, &WorkFiles::container,
     "Please Open A Bin File", ControlId::Label2, ControlId::Text1},
    {ControlId::CommonDialog2, "*.dds|*.dds", ControlId::Text2, &WorkFiles::texture, "Please Open A DDS File",
     ControlId::Text2, ControlId::Label3},
};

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
        if (chosen.empty()) {
            form_.ShowMessage({slot.noChoiceMessage, "Error", MessageIcon::Critical});
            form_.Hide(slot.hideFirst);
            form_.Hide(slot.hideSecond);
            continue;
        }
        form_.SetText(slot.textBox, chosen);
        fileSystem_.Copy(chosen, workFiles_.*slot.workFile);
    }
}

void WindowCommands::CreateHdCommand()
{
    for (const ControlId control : kInputControlsHiddenByCreateHd) {
        form_.Hide(control);
    }
    form_.ShowMessage(OutcomeMessage(CreateHd(workFiles_, fileSystem_)));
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

Message OutcomeMessage(ConversionOutcome outcome)
{
    switch (outcome) {
    case ConversionOutcome::Finished:
        return {"Works Finished Succesfully", "Compelet", MessageIcon::Information};
    case ConversionOutcome::NotFound:
        return {"File Face Or File DDS Not Found", "", MessageIcon::None};
    }
    return {};
}

Message UnforeseenErrorMessage(const std::exception& error)
{
    return {std::string("Kestrin cannot go on and will close.\n\n") + error.what(), "", MessageIcon::Critical};
}

} // namespace kestrin::ui
