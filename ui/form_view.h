#pragma once
// What the window's commands need of the window. The Win32 window implements
// it; tests put a scripted stand-in in its place.

#include "form_layout.h"

#include "message.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace kestrin::ui {

class FormView {
public:
    virtual ~FormView() = default;

    virtual void Show(ControlId control) = 0;
    virtual void Hide(ControlId control) = 0;
    virtual void SetText(ControlId textBox, const std::filesystem::path& text) = 0;

    /// Shows a file dialog as a modal file-open dialog that takes only a file
    /// that exists. `filter` lists the entries of its list of file types, the
    /// first the default, each a description and a pattern, all joined by
    /// vertical bars. Returns the full path of the chosen file, or an empty
    /// path when nothing was chosen.
    virtual std::filesystem::path ShowOpenDialog(ControlId dialog, std::string_view filter) = 0;

    /// A modal box with one OK button; an empty title shows the application title.
    virtual void ShowMessage(const Message& message) = 0;

    /// A modal box with the question icon and the buttons Yes (the default),
    /// No and Cancel; closing it otherwise answers Cancel.
    virtual Answer Ask(const Message& question) = 0;

    /// Runs work that takes a while (reading a picture, making a texture)
    /// while the window waits: disabled, with the wait cursor, but still
    /// repainting and answering the system. Returns when the work has ended,
    /// with whatever it threw. The work must not call the view.
    virtual void RunWhileWaiting(const std::function<void()>& work) = 0;

    virtual void Minimize() = 0;
    /// Ends the program at once; nothing is asked or saved.
    virtual void EndProgram() = 0;
};

} // namespace kestrin::ui
