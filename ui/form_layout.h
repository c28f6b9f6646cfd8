#pragma once
// The main window as data: its settings and the table of its fifteen
// controls. The Win32 window is built by walking this table; the commands and
// the hit-testing work from it too, without any window.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::ui {

enum class ControlId {
    Image1, // hotspot over the Open File button
    Hd,     // hotspot over the Create HD button
    Image2, // About
    Image3, // Help
    Image4, // Exit
    Image6, // blue arrow glyph: minimize
    Image5, // red cross glyph: close
    Label2,
    Text1,
    Label3,
    Text2,
    Label1,
    Check1,
    CommonDialog1,
    CommonDialog2,
};

enum class ControlKind { Hotspot, Label, WrappedLabel, TextBox, CheckBox, FileDialog };

/// Left, top, width, height in client pixels; covers columns left .. left + width - 1.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool Contains(int x, int y) const
    {
        return x >= left && x < left + width && y >= top && y < top + height;
    }
};

/// A colour as the window toolkit knows them: the platform's default, a
/// Windows system colour by index, an RGB value, or none (transparent).
struct Colour {
    enum class Source { Default, System, Rgb, Transparent };
    Source source = Source::Default;
    std::uint32_t value = 0; // system colour index, or 0x00BBGGRR

    static constexpr Colour System(int index) { return {Source::System, static_cast<std::uint32_t>(index)}; }
    static constexpr Colour Rgb(int r, int g, int b)
    {
        return {Source::Rgb, static_cast<std::uint32_t>(r | g << 8 | b << 16)};
    }
    static constexpr Colour Transparent() { return {Source::Transparent, 0}; }
};

struct FontSpec {
    const wchar_t* face;
    double points;
    int weight;
    int characterSet;
};

struct ControlSpec {
    ControlId id;
    const char* name;
    ControlKind kind;
    Rect rect;
    const wchar_t* caption;
    std::optional<FontSpec> font; // nothing: the window's font
    Colour text;
    Colour background;
    bool visibleAtStart;
    int tabIndex; // -1: not in the tab order
};

inline constexpr int kClientWidth = 619;
inline constexpr int kClientHeight = 359;
inline constexpr Colour kFormBackground = Colour::Rgb(1, 0, 66);

/// The window's caption: shown on its taskbar button, not inside the window.
std::wstring_view Caption();
/// The title of every message box shown without one of its own.
std::wstring_view ApplicationTitle();
std::wstring_view HelpText();

inline constexpr std::size_t kControlCount = 15;

/// All fifteen controls, in the order of the window's design.
const std::array<ControlSpec, kControlCount>& Controls();
const ControlSpec& Control(ControlId id);

/// The position of a control in the table.
std::size_t TableIndex(ControlId id);
/// The identifier of a control's child window; tests outside the process
/// find the controls by it.
int ChildWindowId(ControlId id);

/// The hotspot under a client point, if any. Hotspots overlap nothing, so at
/// most one answers.
std::optional<ControlId> HotspotAt(int x, int y);

} // namespace kestrin::ui
