/*
 * Drives a running Kestrin.exe through the Win32 API for end-to-end tests. The constructor copies
 * the executable into the application folder, starts it with another folder as the current one,
 * and waits for its KestrinForm main window; the destructor ends the process if it still runs.
 * Clicks and keys are real input sent with SendInput at screen positions, so windows must be
 * visible and unobscured. Dialogs and message boxes are found among the process's visible
 * top-level windows, and waits poll against a time limit, reporting failure as false or an empty
 * optional rather than throwing.
 */
#include "kestrin_driver.h"

#include <cstring>
#include <thread>
#include <vector>

namespace kestrin::e2e {

namespace {

// Child ids passed to GetDlgItem on the dialogs and message boxes found below.
constexpr int kFileNameBox = 0x47C;
constexpr int kFileTypeList = 0x470;
constexpr int kMessageText = 0xFFFF;
constexpr int kMessageIcon = 0x440;

std::wstring ClassOf(HWND window)
{
    // A class name longer than 63 characters is cut off, and then cannot equal any class compared
    // here.
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

std::wstring WindowText(HWND window)
{
    // The extra character leaves room for the terminating null WM_GETTEXT writes; the string is
    // then cut back to the reported length.
    const int length = static_cast<int>(::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Passed to EnumWindows through its LPARAM; found stays null when no window matches.
struct Search {
    DWORD processId;
    const wchar_t* windowClass;
    bool passOverFileDialogs;
    HWND found;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    // A window that has the file-name child is taken to be a file dialog and skipped when asked.
    if (processId == search->processId && ::IsWindowVisible(window) && ClassOf(window) == search->windowClass &&
        !(search->passOverFileDialogs && ::GetDlgItem(window, kFileNameBox) != nullptr)) {
        search->found = window;
        // Returning FALSE stops the enumeration, so found is the first match in EnumWindows order.
        return FALSE;
    }
    return TRUE;
}

/// A visible top-level window of the process of this class; with
/// `passOverFileDialogs`, a file dialog does not count (a box it shows stands beside it).
HWND FindTopLevelWindow(DWORD processId, const wchar_t* windowClass, bool passOverFileDialogs = false)
{
    Search search{processId, windowClass, passOverFileDialogs, nullptr};
    ::EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

POINT CentreOf(HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    // Screen coordinates of the window's centre, as GetWindowRect reports screen positions.
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

/// Reads the icon's colours off the screen: blue for information, red for
/// critical, yellow for a warning.
char IconByColour(HWND box)
{
    const HWND icon = ::GetDlgItem(box, kMessageIcon);
    RECT rect{};
    if (icon == nullptr || !::IsWindowVisible(icon) || !::GetWindowRect(icon, &rect)) {
        return '-';
    }
    const HDC screen = ::GetDC(nullptr);
    int red = 0;
    int blue = 0;
    int yellow = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            const COLORREF pixel = ::GetPixel(screen, x, y);
            const int r = GetRValue(pixel), g = GetGValue(pixel), b = GetBValue(pixel);
            // The three tests exclude one another, so each pixel counts for at most one colour.
            red += r > 150 && g < 110 && b < 110;
            blue += b > 150 && r < 120;
            yellow += r > 180 && g > 150 && b < 100;
        }
    }
    ::ReleaseDC(nullptr, screen);
    // A verdict needs more than 20 pixels; red must beat both others and yellow must beat blue, so
    // 30 red and 40 blue pixels read as 'i'.
    if (red > 20 && red > blue && red > yellow) {
        return 'x';
    }
    if (yellow > 20 && yellow > blue) {
        return '!';
    }
    return blue > 20 ? 'i' : '-';
}

void SendMouseButton(DWORD flags)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    // No movement flag is set, so the button acts at the cursor's current position.
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof input);
}

/// Waits until a new window has stopped moving, so that a click lands where its button is.
void WaitUntilSettled(HWND window)
{
    RECT before{};
    ::GetWindowRect(window, &before);
    // Up to 25 polls 40 ms apart, about one second; it returns after one unchanged reading, or
    // gives up silently.
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(40ms);
        RECT now{};
        ::GetWindowRect(window, &now);
        if (std::memcmp(&now, &before, sizeof now) == 0) {
            return;
        }
        before = now;
    }
}

bool Gone(HWND window)
{
    return !::IsWindow(window) || !::IsWindowVisible(window);
}

} // namespace

// The condition is tested first, so one already true returns at once; otherwise it polls every 20
// ms and returns false only after the deadline has passed.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A path starting with '/' is taken as a Unix path on the Z: drive, so /tmp/a becomes Z:\tmp\a;
// any other path is returned as given.
std::filesystem::path WindowsPath(const std::wstring& path)
{
    if (!path.empty() && path[0] == L'/') {
        std::wstring windows = L"Z:" + path;
        for (wchar_t& c : windows) {
            c = c == L'/' ? L'\\' : c;
        }
        return windows;
    }
    return path;
}

KestrinDriver::KestrinDriver(const std::filesystem::path& kestrinExe, const std::filesystem::path& applicationFolder)
{
    const std::filesystem::path exe = applicationFolder / "Kestrin.exe";
    // The executable is copied only when it is not already at that path; an older copy there is
    // overwritten.
    if (kestrinExe != exe) {
        std::filesystem::copy_file(kestrinExe, exe, std::filesystem::copy_options::overwrite_existing);
    }
    // Quoted so a path with spaces stays one argument; it is passed as writable data because
    // CreateProcessW may change the command-line buffer.
    std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Started from another folder: the work files must follow the executable, not the current folder.
    const std::wstring elsewhere = applicationFolder.parent_path().wstring();
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, elsewhere.c_str(),
                          &startup, &process_)) {
        return;
    }
    // Polls up to 20 s for the main window; window_ stays null if it never appears.
    WaitUntil([&] {
        window_ = FindTopLevelWindow(process_.dwProcessId, L"KestrinForm");
        return window_ != nullptr;
    }, 20s);
    // A click sent before the window's loop first waits for input may be lost on a busy machine.
    ::WaitForInputIdle(process_.hProcess, 10000);
    // 0 when no main window was found.
    threadId_ = window_ ? ::GetWindowThreadProcessId(window_, nullptr) : 0;
}

KestrinDriver::~KestrinDriver()
{
    if (process_.hProcess == nullptr) {
        return;
    }
    // Only a process still running is killed, waiting up to 5 s for it to end before the handles
    // are closed.
    if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.hProcess, 1);
        ::WaitForSingleObject(process_.hProcess, 5000);
    }
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
}

bool KestrinDriver::HasEnded(std::chrono::milliseconds limit) const
{
    return ::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

void KestrinDriver::Click(int x, int y) const
{
    // x and y are in the main window's client coordinates.
    POINT point{x, y};
    ::ClientToScreen(window_, &point);
    ClickScreen(point);
}

void KestrinDriver::ClickScreen(POINT point) const
{
    ::SetCursorPos(point.x, point.y);
    // The pauses between moving, pressing and releasing let the target see each step.
    std::this_thread::sleep_for(30ms);
    SendMouseButton(MOUSEEVENTF_LEFTDOWN);
    std::this_thread::sleep_for(30ms);
    SendMouseButton(MOUSEEVENTF_LEFTUP);
    std::this_thread::sleep_for(30ms);
}

void KestrinDriver::PressKey(WORD virtualKey) const
{
    ::SetForegroundWindow(window_);
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = inputs[1].ki.wVk = virtualKey;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, inputs, sizeof(INPUT));
    std::this_thread::sleep_for(100ms);
}

HWND KestrinDriver::Control(ui::ControlId id) const
{
    return ::GetDlgItem(window_, ui::ChildWindowId(id));
}

bool KestrinDriver::IsShown(ui::ControlId id) const
{
    return ::IsWindowVisible(Control(id)) != FALSE;
}

std::wstring KestrinDriver::TextOf(ui::ControlId id) const
{
    return WindowText(Control(id));
}

bool KestrinDriver::IsTicked(ui::ControlId id) const
{
    // Anything but BST_CHECKED, an indeterminate box included, reads as not ticked.
    return ::SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::optional<HWND> KestrinDriver::WaitForDialog(std::chrono::milliseconds limit) const
{
    HWND dialog = nullptr;
    if (!WaitUntil([&] {
            // #32770 is the standard dialog class, so this matches message boxes and file dialogs
            // alike.
            dialog = FindTopLevelWindow(process_.dwProcessId, L"#32770");
            return dialog != nullptr;
        }, limit)) {
        return std::nullopt;
    }
    return dialog;
}

bool KestrinDriver::NoDialogAppears(std::chrono::milliseconds limit) const
{
    return !WaitForDialog(limit).has_value();
}

std::optional<MessageBoxSeen> KestrinDriver::WaitForMessageBox(std::chrono::milliseconds limit) const
{
    HWND dialog = nullptr;
    if (!WaitUntil([&] {
            // File dialogs are passed over, so a box shown beside an open file dialog is found
            // instead of the dialog.
            dialog = FindTopLevelWindow(process_.dwProcessId, L"#32770", true);
            return dialog != nullptr;
        }, limit)) {
        return std::nullopt;
    }
    MessageBoxSeen box;
    box.window = dialog;
    box.title = WindowText(dialog);
    box.text = WindowText(::GetDlgItem(dialog, kMessageText));
    // Give the box a moment to paint before its icon is read off the screen.
    WaitUntil([&] { return (box.icon = IconByColour(dialog)) != '-'; }, 1500ms);
    return box;
}

bool KestrinDriver::ClickUntilGone(HWND window, int buttonId) const
{
    // A click that lands while the window is still being shown can be lost; click again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const HWND button = ::GetDlgItem(window, buttonId);
        if (button == nullptr) {
            return false;
        }
        WaitUntilSettled(window);
        ClickScreen(CentreOf(button));
        if (WaitUntil([&] { return Gone(window); }, 3s)) {
            return true;
        }
    }
    return false;
}

bool KestrinDriver::Answer(const MessageBoxSeen& box, int buttonId) const
{
    return ClickUntilGone(box.window, buttonId);
}

std::optional<HWND> KestrinDriver::TypeInFileDialog(const std::filesystem::path& path) const
{
    std::optional<HWND> dialog;
    // Waits up to WaitUntil's default limit for a dialog that has the file-name box; a plain
    // message box does not count.
    if (!WaitUntil([&] {
            dialog = WaitForDialog(100ms);
            return dialog && ::GetDlgItem(*dialog, kFileNameBox) != nullptr;
        })) {
        return std::nullopt;
    }
    WaitUntilSettled(*dialog);
    // An empty path leaves the box as it is; AnswerFileDialog then cancels.
    if (!path.empty()) {
        HWND box = ::GetDlgItem(*dialog, kFileNameBox);
        // Steps down to the ComboBox inside the box and then its Edit, where present, so the text
        // lands in the editable control.
        for (const wchar_t* inner : {L"ComboBox", L"Edit"}) {
            if (const HWND child = ::FindWindowExW(box, nullptr, inner, nullptr)) {
                box = child;
            }
        }
        ::SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.wstring().c_str()));
    }
    return dialog;
}

std::optional<std::wstring> KestrinDriver::AnswerFileDialog(const std::filesystem::path& path) const
{
    const std::optional<HWND> dialog = TypeInFileDialog(path);
    if (!dialog) {
        return std::nullopt;
    }
    // The file type list is read before the dialog closes, because its text is returned to the
    // caller.
    const std::wstring filter = WindowText(::GetDlgItem(*dialog, kFileTypeList));
    // An empty path presses Cancel, any other presses OK.
    if (!ClickUntilGone(*dialog, path.empty() ? IDCANCEL : IDOK)) {
        return std::nullopt;
    }
    return filter;
}

// Unlike AnswerFileDialog, clicks Open once and does not wait for the dialog to close; true means
// only that the click was sent.
bool KestrinDriver::TryToOpenInFileDialog(const std::filesystem::path& path) const
{
    const std::optional<HWND> dialog = TypeInFileDialog(path);
    const HWND open = dialog ? ::GetDlgItem(*dialog, IDOK) : nullptr;
    if (open == nullptr) {
        return false;
    }
    ClickScreen(CentreOf(open));
    return true;
}

} // namespace kestrin::e2e
