#pragma once
// Drives a running Kestrin.exe from another process as a person would: real
// mouse clicks at client coordinates, keys, reading its controls, answering
// its message boxes and file dialogs. Every wait is bounded.

#include "ui/form_layout.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrin::e2e {

using namespace std::chrono_literals;

/// Waits until `condition` holds or `limit` has passed; says which.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

/// What a message box shows.
struct MessageBoxSeen {
    HWND window = nullptr;
    std::wstring title;
    std::wstring text;
    /// The icon by its dominant colour on screen: 'i' blue (information),
    /// 'x' red (critical), '!' yellow (warning), '-' none.
    char icon = '-';
};

/// The path in the form a Windows program understands, also for a Linux path
/// handed in from the build.
std::filesystem::path WindowsPath(const std::wstring& path);

class KestrinDriver {
public:
    /// Copies Kestrin.exe into `applicationFolder`, unless it lies there
    /// already, and starts it from there.
    KestrinDriver(const std::filesystem::path& kestrinExe, const std::filesystem::path& applicationFolder);
    /// Ends Kestrin if a test left it running.
    ~KestrinDriver();
    KestrinDriver(const KestrinDriver&) = delete;
    KestrinDriver& operator=(const KestrinDriver&) = delete;

    HWND Window() const { return window_; }
    HANDLE Process() const { return process_.hProcess; }
    DWORD ThreadId() const { return threadId_; }
    bool HasEnded(std::chrono::milliseconds limit = 5s) const;

    /// A press and release of the left button at a client point of the main window.
    void Click(int x, int y) const;
    void ClickScreen(POINT point) const;
    void PressKey(WORD virtualKey) const;

    HWND Control(ui::ControlId id) const;
    bool IsShown(ui::ControlId id) const;
    std::wstring TextOf(ui::ControlId id) const;
    bool IsTicked(ui::ControlId id) const;

    /// A top-level dialog window of Kestrin's (message box or file dialog).
    std::optional<HWND> WaitForDialog(std::chrono::milliseconds limit = 10s) const;
    /// True when no dialog of Kestrin's appears within `limit`.
    bool NoDialogAppears(std::chrono::milliseconds limit = 400ms) const;

    std::optional<MessageBoxSeen> WaitForMessageBox(std::chrono::milliseconds limit = 10s) const;
    /// Clicks the box's OK button and waits until the box has gone.
    bool AnswerOk(const MessageBoxSeen& box) const { return Answer(box, IDOK); }
    /// Clicks one of the box's buttons (IDYES, IDNO, IDCANCEL, ...) and waits until the box has gone.
    bool Answer(const MessageBoxSeen& box, int buttonId) const;

    /// Types `path` into the open file dialog's file name box and clicks Open;
    /// an empty path clicks Cancel. Returns the dialog's filter entry as shown.
    std::optional<std::wstring> AnswerFileDialog(const std::filesystem::path& path) const;
    /// Types `path` into the open file dialog's file name box and clicks Open
    /// once, whether or not the dialog then closes.
    bool TryToOpenInFileDialog(const std::filesystem::path& path) const;

private:
    /// Waits for a file dialog and types `path` into its file name box (nothing when empty).
    std::optional<HWND> TypeInFileDialog(const std::filesystem::path& path) const;
    /// Clicks a button of a dialog until the dialog has gone; false if it stays.
    bool ClickUntilGone(HWND window, int buttonId) const;

    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
};

} // namespace kestrin::e2e
