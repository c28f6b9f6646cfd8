// The Win32 window Form1: built from the control table, painted from the
// artwork, and driven by clicks that it hands to WindowCommands.
#include "main_window.h"

#include "application_folder.h"
#include "form_layout.h"
#include "form_view.h"
#include "identity.h"
#include "window_commands.h"

#include "platform/message_pump.h"
#include "platform/win32_handles.h"
#include "platform/win32_support.h"

#include <commdlg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrin::ui {

namespace {

using win32::Bitmap;
using win32::Brush;
using win32::Font;
using win32::MemoryDc;
using win32::SelectedObject;
using win32::Win32Error;

// The class name that Create registers and uses for the one main window.
constexpr wchar_t kWindowClass[] = L"KestrinForm";
// Room for the longest path Windows accepts.
constexpr std::size_t kPathBufferLength = 32768;

// System colours are resolved through GetSysColor at the moment of the call. RGB values already
// hold the 0x00BBGGRR layout of a COLORREF. Default and Transparent come out as their stored
// value, 0.
COLORREF ToColorRef(Colour colour)
{
    return colour.source == Colour::Source::System ? ::GetSysColor(static_cast<int>(colour.value))
                                                   : static_cast<COLORREF>(colour.value);
}

/// What the child window of each kind of control is made of.
struct ChildClass {
    const wchar_t* windowClass;
    DWORD style;
};

// Hotspots and file dialogs get no class, so OnCreate makes no child for them and their slot in
// children_ stays null.
std::optional<ChildClass> ChildClassFor(ControlKind kind)
{
    constexpr DWORD kChild = WS_CHILD | WS_CLIPSIBLINGS;
    switch (kind) {
    case ControlKind::Label:
        // SS_NOPREFIX shows an ampersand in a caption as itself rather than as a mnemonic.
        return ChildClass{L"STATIC", kChild | SS_LEFT | SS_NOPREFIX};
    case ControlKind::WrappedLabel:
        // Without SS_LEFTNOWORDWRAP, a STATIC control wraps its text inside its rectangle;
        // SS_CENTER centres each line.
        return ChildClass{L"STATIC", kChild | SS_CENTER | SS_NOPREFIX};
    case ControlKind::TextBox:
        // ES_READONLY refuses typing, so the text comes only from SetText. ES_AUTOHSCROLL lets a
        // path longer than the box scroll.
        return ChildClass{L"EDIT", kChild | WS_TABSTOP | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL};
    case ControlKind::CheckBox:
        // BS_AUTOCHECKBOX toggles its own check mark on a click and then sends BN_CLICKED, which
        // OnCommand handles.
        return ChildClass{L"BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX | BS_FLAT};
    case ControlKind::Hotspot: // click regions of the window itself
    case ControlKind::FileDialog: // shown only as dialogs
        break;
    }
    return std::nullopt;
}

/// A resource or child window that the window cannot do without: a failure
/// ends in an error that says what was missing, not in a window without parts.
template <class Handle>
Handle Required(Handle handle, const char* operation)
{
    if (handle == nullptr) {
        throw Win32Error(operation);
    }
    return handle;
}

HICON LoadIconOfSize(HINSTANCE instance, int widthMetric, int heightMetric)
{
    // Requests the icon at the system size given by the two metrics, so the large and the small
    // class icon are each loaded for their own size.
    return Required(static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(KESTRIN_ICON), IMAGE_ICON,
                                                    ::GetSystemMetrics(widthMetric), ::GetSystemMetrics(heightMetric),
                                                    0)),
                    "load the program's icon");
}

/// The artwork is kept in the program as a zlib stream of its BMP file, a
/// tenth of the bitmap's size: uncompressed it would take Kestrin.exe past
/// 2 MiB. It is inflated once, when the window is made.
Bitmap LoadArtwork(HINSTANCE instance)
{
    const HRSRC found = Required(::FindResourceW(instance, MAKEINTRESOURCEW(KESTRIN_ARTWORK), RT_RCDATA),
                                 "find the artwork");
    const HGLOBAL loaded = Required(::LoadResource(instance, found), "load the artwork");
    // LockResource gives a pointer into the loaded module's data; nothing here unlocks or frees
    // it.
    const auto* stream = static_cast<const Bytef*>(::LockResource(loaded));
    // A BMP file of the client's size is no larger than at 32 bits a pixel.
    constexpr std::size_t kHeaders = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    // Sized for the worst case. For example, 619 x 359 pixels at 4 bytes each, plus 54 header
    // bytes, is 888,938 bytes; a stream that inflates to more makes uncompress fail with
    // Z_BUF_ERROR.
    std::vector<std::uint8_t> file(kHeaders + std::size_t{4} * kClientWidth * kClientHeight);
    // On input this holds the buffer's capacity; on return, the number of bytes actually inflated.
    uLongf length = static_cast<uLongf>(file.size());
    BITMAPFILEHEADER header{};
    BITMAPINFOHEADER info{};
    // The stream must inflate completely and hold at least both headers before they are read.
    // memcpy copies them out of the byte buffer, so no alignment is assumed for it.
    const bool inflated = ::uncompress(file.data(), &length, stream, ::SizeofResource(instance, found)) == Z_OK &&
                          length >= kHeaders;
    if (inflated) {
        std::memcpy(&header, file.data(), sizeof header);
        std::memcpy(&info, file.data() + sizeof header, sizeof info);
    }
    // BMP rows are padded to whole 32-bit words. For example, 619 pixels at 24 bits is 14,856
    // bits, rounded up to 14,880, which is 1,860 bytes a row. abs covers top-down bitmaps, whose
    // height is negative.
    const std::size_t rowBytes = (std::size_t{1} * std::abs(info.biWidth) * info.biBitCount + 31) / 32 * 4;
    const std::size_t pixelBytes = rowBytes * std::abs(info.biHeight);
    // The headers are refused when they point outside what was inflated: the pixel offset must lie
    // within the length, and the pixel rows must fit in the bytes after it. The offset is compared
    // first, so the subtraction cannot wrap.
    if (!inflated || header.bfOffBits > length || pixelBytes > length - header.bfOffBits) {
        throw std::runtime_error("Kestrin.exe is damaged: its artwork cannot be read");
    }
    void* bits = nullptr;
    // The DIB section is built from the file's own BITMAPINFOHEADER, together with any colour
    // table that follows it in the buffer.
    Bitmap bitmap(Required(::CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(file.data() + sizeof header),
                                              DIB_RGB_COLORS, &bits, nullptr, 0),
                           "load the artwork"));
    // Copies exactly pixelBytes, the amount checked above, starting at the file's pixel offset.
    std::memcpy(bits, file.data() + header.bfOffBits, pixelBytes);
    return bitmap;
}

/// One-line labels size themselves to their caption in the font at hand.
void SizeToCaption(HWND label, HFONT font, const wchar_t* caption)
{
    // The font is selected in its own block, only for the measurement and ahead of ReleaseDC. The
    // label then keeps its position but takes the text's width and height, replacing the width and
    // height from the table.
    const HDC dc = ::GetDC(label);
    SIZE size{};
    {
        const SelectedObject selected(dc, font);
        ::GetTextExtentPoint32W(dc, caption, static_cast<int>(std::wcslen(caption)), &size);
    }
    ::ReleaseDC(label, dc);
    ::SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Implements FormView over one borderless top-level window. Clicks on hotspots and the check box
// go to commands_.OnClick, and the commands call back through the overrides. Create must run
// before anything that uses window_ or children_.
class MainWindow final : public FormView {
public:
    // commands_ is given *this while the object is still being built; window_ stays null until
    // WM_NCCREATE.
    MainWindow(HINSTANCE instance, WorkFiles workFiles)
        : instance_(instance), commands_(*this, std::move(workFiles))
    {
    }

    void Create(int showCommand);
    /// Moves the focus along the tab order, among the controls that are shown.
    void MoveFocus(bool backwards);
    // True for the main window and for any of its descendants, so Tab pressed in a focused text
    // box or check box also reaches MoveFocus.
    bool Owns(HWND window) const { return window == window_ || ::IsChild(window_, window); }

    // FormView
    void Show(ControlId control) override { ::ShowWindow(Child(control), SW_SHOW); }
    void Hide(ControlId control) override { ::ShowWindow(Child(control), SW_HIDE); }
    void SetText(ControlId textBox, const std::filesystem::path& text) override
    {
        ::SetWindowTextW(Child(textBox), text.wstring().c_str());
    }
    std::filesystem::path ShowOpenDialog(ControlId dialog, std::string_view filter) override;
    void ShowMessage(const Message& message) override;
    Answer Ask(const Message& question) override;
    void RunWhileWaiting(const std::function<void()>& work) override;
    void Minimize() override { ::ShowWindow(window_, SW_MINIMIZE); }
    // DestroyWindow leads to WM_DESTROY, which posts the quit message that ends RunMainWindow's
    // loop.
    void EndProgram() override { ::DestroyWindow(window_); }

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void OnCreate();
    void OnPaint();
    void PaintArtwork(HDC dc);
    HBRUSH OnControlColour(HDC dc, HWND child);
    void OnLeftButtonDown(int x, int y);
    void OnLeftButtonUp(int x, int y);
    void OnCommand(int id, int notification);
    bool OnSetCursor();

    // Indexed by table position, so a hotspot or a file dialog, which has no child window, yields
    // null.
    HWND Child(ControlId control) const { return children_[TableIndex(control)]; }
    Font MakeFont(const FontSpec& font) const;

    HINSTANCE instance_;
    WindowCommands commands_;
    HWND window_ = nullptr;
    // Slot i holds the child made for table entry i; OnControlColour maps a handle back to its
    // entry through this same position.
    std::array<HWND, kControlCount> children_{};
    // Fonts made for controls that name one. They are kept here because WM_SETFONT does not take
    // ownership of the font.
    std::vector<Font> fonts_;
    // Also the class background brush, which PaintArtwork reads back from the class.
    Brush background_;
    Bitmap artwork_;
    Brush artworkBrush_; // paints a child's background with the artwork behind it
    // A solid brush in Check1's background colour, returned when the check box asks for its
    // colours.
    Brush checkBoxBrush_;
    // The hotspot under the last left press. It is cleared on release; a click counts only when
    // the release falls in the same hotspot.
    std::optional<ControlId> pressedHotspot_;
    /// Work runs off the window's thread: the window is disabled and shows the wait cursor.
    bool waiting_ = false;
    // Set when OnCreate throws during WM_CREATE; Create rethrows it once CreateWindowExW has
    // failed.
    std::exception_ptr createError_;
    // Each file dialog keeps its last choice, as a dialog control would.
    std::array<std::vector<wchar_t>, 2> dialogPaths_{std::vector<wchar_t>(kPathBufferLength),
                                                     std::vector<wchar_t>(kPathBufferLength)};
};

// The order matters. The brush is made before the class that refers to it, the class is registered
// before the window is created, and this is passed as the creation parameter, so WM_NCCREATE binds
// the object before WM_CREATE runs OnCreate.
void MainWindow::Create(int showCommand)
{
    background_.reset(Required(::CreateSolidBrush(ToColorRef(kFormBackground)), "make the window's background"));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance_;
    windowClass.hIcon = LoadIconOfSize(instance_, SM_CXICON, SM_CYICON);
    windowClass.hIconSm = LoadIconOfSize(instance_, SM_CXSMICON, SM_CYSMICON);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background_.get();
    windowClass.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&windowClass)) {
        throw Win32Error("register the window class");
    }

    // Borderless and fixed: the window is exactly its client area, centred on the screen.
    const int left = (::GetSystemMetrics(SM_CXSCREEN) - kClientWidth) / 2;
    // For example, a screen 1920 pixels wide gives left = (1920 - 619) / 2 = 650.
    const int top = (::GetSystemMetrics(SM_CYSCREEN) - kClientHeight) / 2;
    const std::wstring caption(Caption());
    // WS_POPUP has no caption or frame, so the window's size equals its client size.
    // WS_CLIPCHILDREN keeps the artwork painting from drawing over the children.
    if (!::CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, caption.c_str(),
                           WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN, left, top, kClientWidth,
                           kClientHeight, nullptr, nullptr, instance_, this)) {
        if (createError_) {
            std::rethrow_exception(createError_); // what made WM_CREATE fail
        }
        throw Win32Error("create the main window");
    }
    ::ShowWindow(window_, showCommand);
    ::UpdateWindow(window_);
}

// Binds the object on WM_NCCREATE, the first message that carries lpCreateParams: it sets window_
// and stores this in GWLP_USERDATA. Messages sent before that, such as WM_GETMINMAXINFO, find no
// pointer and go to DefWindowProcW.
LRESULT CALLBACK MainWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->HandleMessage(message, wParam, lParam) : ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // An exception must not unwind through the system's frames: it is kept
        // for Create, and the window is refused.
        try {
            OnCreate();
        } catch (...) {
            createError_ = std::current_exception();
            return -1;
        }
        return 0;
    case WM_ERASEBKGND:
        return 1; // WM_PAINT covers every pixel
    case WM_PAINT:
        OnPaint();
        return 0;
    // Draws the artwork into the DC that the sender supplies, exactly as WM_PAINT would.
    case WM_PRINTCLIENT:
        PaintArtwork(reinterpret_cast<HDC>(wParam));
        return 0;
    // Static controls, read-only edits and check boxes all ask their parent for colours with this
    // message; the returned brush paints their background.
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(OnControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_LBUTTONDOWN:
        // Coordinates are signed 16-bit values. The cast to short keeps negative ones, which a
        // captured mouse reports when it is left of or above the window.
        OnLeftButtonDown(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        return 0;
    case WM_LBUTTONUP:
        OnLeftButtonUp(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        return 0;
    case WM_COMMAND:
        // The low word is the child identifier and the high word the notification code.
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_SETCURSOR:
        // Returning TRUE keeps DefWindowProcW from resetting the cursor to the class arrow.
        return OnSetCursor() ? TRUE : ::DefWindowProcW(window_, message, wParam, lParam);
    case WM_CLOSE:
        // Disabled while work runs, as behind a modal box: closed now, the
        // command that waits for the work would go on without its window.
        if (waiting_) {
            return 0;
        }
        return ::DefWindowProcW(window_, message, wParam, lParam);
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window_, message, wParam, lParam);
    }
}

// Converts points to pixels at the screen's vertical DPI. The height is negative so that
// CreateFontW matches the character height rather than the cell height. For example, 11.25 points
// at 96 DPI is 11.25 x 96 / 72 = 15, giving -15.
Font MainWindow::MakeFont(const FontSpec& font) const
{
    const HDC screen = ::GetDC(nullptr);
    const int dotsPerInch = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    const int height = -static_cast<int>(std::lround(font.points * dotsPerInch / 72.0));
    return Font(Required(::CreateFontW(height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE,
                                       static_cast<DWORD>(font.characterSet), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, font.face),
                         "make a control's font"));
}

// Runs inside CreateWindowExW through WM_CREATE, so window_ is already set, and a throw here
// becomes createError_. Children are made in table order, skipping kinds that have no child class.
// Each child gets its font before a plain label is sized to it.
void MainWindow::OnCreate()
{
    artwork_ = LoadArtwork(instance_);
    artworkBrush_.reset(Required(::CreatePatternBrush(artwork_.get()), "make the artwork brush"));
    checkBoxBrush_.reset(Required(::CreateSolidBrush(ToColorRef(Control(ControlId::Check1).background)),
                                  "make the check box's background"));

    // Controls without a FontSpec share the stock GUI font, which is a system object and needs no
    // deleting.
    const auto windowFont = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    const auto& controls = Controls();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlSpec& control = controls[i];
        const auto childClass = ChildClassFor(control.kind);
        if (!childClass) {
            continue;
        }
        // The child is visible only when visibleAtStart is set. Its identifier from ChildWindowId
        // is what WM_COMMAND carries back to OnCommand.
        const HWND child = Required(
            ::CreateWindowExW(0, childClass->windowClass, control.caption,
                              childClass->style | (control.visibleAtStart ? WS_VISIBLE : 0), control.rect.left,
                              control.rect.top, control.rect.width, control.rect.height, window_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(ChildWindowId(control.id))), instance_,
                              nullptr),
            "create the window's controls");
        HFONT font = windowFont;
        if (control.font) {
            fonts_.push_back(MakeFont(*control.font));
            // The new font goes into fonts_ before the child receives it, so it outlives every use
            // by the child.
            font = fonts_.back().get();
        }
        ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // Only plain labels are resized; the wrapped help label keeps its table rectangle so that
        // it wraps inside it.
        if (control.kind == ControlKind::Label) {
            SizeToCaption(child, font, control.caption);
        }
        children_[i] = child;
    }
    // The check box lies over the corner of the help text.
    ::SetWindowPos(Child(ControlId::Check1), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Shared by WM_PAINT and WM_PRINTCLIENT. It fills the client with the class brush, then copies the
// artwork over it at the client's size.
void MainWindow::PaintArtwork(HDC dc)
{
    RECT client{0, 0, kClientWidth, kClientHeight};
    ::FillRect(dc, &client, reinterpret_cast<HBRUSH>(::GetClassLongPtrW(window_, GCLP_HBRBACKGROUND)));
    // A memory DC compatible with the target, holding the artwork only while the copy runs.
    const MemoryDc source(::CreateCompatibleDC(dc));
    const SelectedObject selected(source.get(), artwork_.get());
    ::BitBlt(dc, 0, 0, kClientWidth, kClientHeight, source.get(), 0, 0, SRCCOPY);
}

// Painting the whole client every time is what lets WM_ERASEBKGND skip erasing.
void MainWindow::OnPaint()
{
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(window_, &paint);
    PaintArtwork(dc);
    ::EndPaint(window_, &paint);
}

// Finds the control by the child's position in children_, which matches its table position. A
// handle not found there gets a null brush.
HBRUSH MainWindow::OnControlColour(HDC dc, HWND child)
{
    const auto& controls = Controls();
    const auto found = std::find(children_.begin(), children_.end(), child);
    if (found == children_.end()) {
        return nullptr;
    }
    const ControlSpec& control = controls[static_cast<std::size_t>(found - children_.begin())];
    switch (control.kind) {
    case ControlKind::Label:
    case ControlKind::WrappedLabel: {
        // See-through: fill with the piece of artwork that lies behind the label.
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ToColorRef(control.text));
        ::SetBrushOrgEx(dc, -control.rect.left, -control.rect.top, nullptr);
        // The brush origin is shifted by the label's offset, so the label shows the artwork that
        // lies behind it. For example, Label2 at (264, 80) gets origin (-264, -80), and its pixel
        // (0, 0) shows artwork pixel (264, 80).
        return artworkBrush_.get();
    }
    case ControlKind::CheckBox:
        ::SetTextColor(dc, ToColorRef(control.text));
        ::SetBkColor(dc, ToColorRef(control.background));
        // Text and background colours come from the table: window text on RGB(128, 0, 128).
        return checkBoxBrush_.get();
    case ControlKind::TextBox:
        // Read-only edits would turn grey; keep the usual text-box colours.
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        // A brush owned by the system, so nothing here deletes it.
        return ::GetSysColorBrush(COLOR_WINDOW);
    default:
        return nullptr;
    }
}

void MainWindow::OnLeftButtonDown(int x, int y)
{
    // While a hotspot is pressed, capture sends the release to this window even when it happens
    // outside.
    pressedHotspot_ = HotspotAt(x, y);
    if (pressedHotspot_) {
        ::SetCapture(window_);
    }
}

void MainWindow::OnLeftButtonUp(int x, int y)
{
    // The press is cleared before any command runs, so a release that arrives during the command's
    // own message loop finds nothing pressed.
    const std::optional<ControlId> pressed = pressedHotspot_;
    pressedHotspot_.reset();
    if (::GetCapture() == window_) {
        ::ReleaseCapture();
    }
    // A click is a press and a release inside the same hotspot; none starts
    // a command while another waits for its work.
    if (pressed && HotspotAt(x, y) == pressed && !waiting_) {
        // For example, a press on Image1 at (100, 90) followed by a release at (100, 125) ends
        // outside Image1, so nothing starts.
        commands_.OnClick(*pressed);
    }
}

void MainWindow::OnCommand(int id, int notification)
{
    // By the time BN_CLICKED arrives, the auto check box has already toggled itself.
    if (id == ChildWindowId(ControlId::Check1) && notification == BN_CLICKED && !waiting_) {
        commands_.OnClick(ControlId::Check1);
    }
}

bool MainWindow::OnSetCursor()
{
    if (!waiting_) {
        return false; // the class's arrow
    }
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    return true;
}

// Saves the focus, sets waiting_ and disables the window before the work starts. EndOfWait undoes
// all of this in its destructor, so the same cleanup happens when the work throws and the
// exception passes to the caller. The focus is restored only if its window still exists.
void MainWindow::RunWhileWaiting(const std::function<void()>& work)
{
    const HWND focused = ::GetFocus();
    waiting_ = true;
    ::EnableWindow(window_, FALSE);
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    struct EndOfWait {
        MainWindow& form;
        HWND focused;
        ~EndOfWait()
        {
            form.waiting_ = false;
            ::EnableWindow(form.window_, TRUE);
            ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
            if (focused != nullptr && ::IsWindow(focused)) {
                ::SetFocus(focused);
            }
        }
    } endOfWait{*this, focused};
    // Messages keep being dispatched while the work runs; clicks, the check box and WM_CLOSE are
    // turned away meanwhile by waiting_.
    win32::RunWhileDispatchingMessages(work);
}

// Collects the visible text boxes and the check box, sorts them by tabIndex, and steps from the
// focused one with wrap-around. When none of them has the focus, Tab goes to the first and
// Shift+Tab to the last. For example, with Text1 (3), Text2 (4) and Check1 (5) shown and Check1
// focused, Tab wraps to Text1.
void MainWindow::MoveFocus(bool backwards)
{
    std::vector<const ControlSpec*> order;
    for (const ControlSpec& control : Controls()) {
        const bool focusable = control.kind == ControlKind::TextBox || control.kind == ControlKind::CheckBox;
        if (focusable && ::IsWindowVisible(Child(control.id))) {
            order.push_back(&control);
        }
    }
    if (order.empty()) {
        return;
    }
    std::sort(order.begin(), order.end(),
              [](const ControlSpec* a, const ControlSpec* b) { return a->tabIndex < b->tabIndex; });
    const HWND focused = ::GetFocus();
    const auto current = std::find_if(order.begin(), order.end(),
                                      [&](const ControlSpec* control) { return Child(control->id) == focused; });
    std::size_t next = 0;
    if (current != order.end()) {
        const std::size_t at = static_cast<std::size_t>(current - order.begin());
        // The size is added before subtracting, so the unsigned index never goes below zero:
        // position 0 of 3 moving backwards gives (0 + 3 - 1) % 3 = 2.
        next = backwards ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
    } else if (backwards) {
        next = order.size() - 1;
    }
    ::SetFocus(Child(order[next]->id));
}

std::filesystem::path MainWindow::ShowOpenDialog(ControlId dialog, std::string_view filter)
{
    // "description|pattern" becomes the dialog's "description\0pattern\0\0".
    std::wstring filterList = win32::Widen(filter);
    // For example, "Pictures|*.dds" becomes "Pictures\0*.dds\0\0": each bar becomes a separator,
    // and the appended nulls end the last entry and the whole list.
    std::replace(filterList.begin(), filterList.end(), L'|', L'\0');
    filterList.append(2, L'\0');

    // CommonDialog1 uses the first buffer and any other dialog the second. The buffer still holds
    // the previous choice, which seeds the dialog.
    std::vector<wchar_t>& path = dialogPaths_[dialog == ControlId::CommonDialog1 ? 0 : 1];
    OPENFILENAMEW request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = window_;
    request.lpstrFilter = filterList.c_str();
    request.lpstrFile = path.data();
    // The whole 32768-character buffer is offered to the dialog, so long paths fit.
    request.nMaxFile = static_cast<DWORD>(path.size());
    // A name typed that leads to no file is refused by the dialog itself.
    request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST;
    // FALSE means either a cancel or a failure. CommDlgExtendedError tells them apart: 0 is a
    // plain cancel, anything else is thrown.
    if (!::GetOpenFileNameW(&request)) {
        const DWORD error = ::CommDlgExtendedError();
        if (error != 0) {
            throw Win32Error("show the file dialog", error);
        }
        return {}; // cancelled: nothing chosen
    }
    // The dialog wrote a null-terminated path into the buffer, and the result ends at that null.
    return std::filesystem::path(path.data());
}

UINT IconStyle(MessageIcon icon)
{
    switch (icon) {
    // None adds no icon style, giving a box without an icon.
    case MessageIcon::None:
        break;
    case MessageIcon::Information:
        return MB_ICONINFORMATION;
    case MessageIcon::Warning:
        return MB_ICONWARNING;
    case MessageIcon::Critical:
        return MB_ICONERROR;
    }
    return 0;
}

/// A message box of the window's; an empty title shows the application title.
int ShowBox(HWND owner, const Message& message, UINT style)
{
    // An empty title falls back to the first 39 characters of the caption.
    const std::wstring title = message.title.empty() ? std::wstring(ApplicationTitle()) : win32::Widen(message.title);
    return ::MessageBoxW(owner, win32::Widen(message.text).c_str(), title.c_str(), style);
}

void MainWindow::ShowMessage(const Message& message)
{
    ShowBox(window_, message, MB_OK | IconStyle(message.icon));
}

Answer MainWindow::Ask(const Message& question)
{
    // MB_DEFBUTTON1 makes Yes the default button.
    switch (ShowBox(window_, question, MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1)) {
    case IDYES:
        return Answer::Yes;
    case IDNO:
        return Answer::No;
    default:
        return Answer::Cancel; // Cancel, Escape, or a box that could not be shown
    }
}

} // namespace

// Puts the work files in the executable's folder, creates the window (any failure propagates to
// the caller), then runs the message loop until WM_QUIT. An error return of -1 from GetMessageW
// also ends the loop. Returns the quit message's wParam, which is 0 when the loop ended through
// WM_DESTROY.
int RunMainWindow(HINSTANCE instance, int showCommand)
{
    MainWindow form(instance, WorkFiles::InFolder(ApplicationFolder()));
    form.Create(showCommand);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The window is no dialog, so the Tab key is walked through the tab order here.
        if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && form.Owns(message.hwnd)) {
            // A negative value from GetKeyState means Shift is down, so Shift+Tab moves backwards.
            // The key is consumed here, so it is neither translated nor dispatched.
            form.MoveFocus(::GetKeyState(VK_SHIFT) < 0);
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

} // namespace kestrin::ui
