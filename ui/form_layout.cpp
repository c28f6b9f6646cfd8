/*
 * Describes the main window as fixed data: the caption, the help text and the table of fifteen
 * controls, and answers lookups on that table. Control finds an entry by a linear search of
 * kControls. TableIndex and ChildWindowId are both derived from the entry's position, so the
 * window's array of child handles and its child identifiers follow the table's order. HotspotAt
 * walks the table in order and returns the first hotspot that contains the point.
 */
#include "form_layout.h"

#include "identity.h"

#include <algorithm>
#include <stdexcept>

namespace kestrin::ui {

namespace {

// Two steps, so that KESTRIN_CAPTION is expanded to its string literal before L is pasted onto it;
// pasting in one step would join L to the macro's name instead.
#define KESTRIN_WIDEN2(text) L##text
#define KESTRIN_WIDEN(text) KESTRIN_WIDEN2(text)

constexpr std::wstring_view kCaption = KESTRIN_WIDEN(KESTRIN_CAPTION);
// The application title is this many leading characters of the caption; substr clamps the count if
// the caption is shorter.
constexpr std::size_t kApplicationTitleLength = 39;

constexpr std::wstring_view kHelpText =
    L"If you want use this tool you must at first create your dds with 1024*1024 size and save it with no "
    L"MIP maps and DXT-5 option then open both file one by one with steps of program and after opening "
    L"click on CreateHD and wait for program to change them to HD when you get finish work Messeage you can "
    L"get your file unzlib file with hd setting from Kestrin Folder ------IMPORTANT NOTE ::::: after you get "
    L"your hd unzlib file from the Kestrin folder delete it and if you want use it in pes zlib it with the "
    L"same tool that you unzlibed that.";

// Windows system colours by index.
constexpr int kWindowText = 8;      // COLOR_WINDOWTEXT
constexpr int kInactiveBorder = 11; // COLOR_INACTIVEBORDER
constexpr int kHighlightText = 14;  // COLOR_HIGHLIGHTTEXT

constexpr int kArabicCharacterSet = 178;
// Sizes are in points; the window converts them to a pixel height for the screen when it makes the
// font.
constexpr FontSpec kHelpFont{L"Arial", 11.25, 400, kArabicCharacterSet};

// Source::Default with value 0, which leaves the colour to the toolkit.
constexpr Colour kDefault{};
constexpr Colour kTransparent = Colour::Transparent();

using K = ControlKind;
using C = ControlId;

// The order is load-bearing: TableIndex, ChildWindowId and the window's child array all depend on
// it, so moving an entry changes its child identifier. Hotspots carry no caption and tab index -1.
// The file dialogs have an empty rectangle because they are never placed on the form.
const std::array<ControlSpec, kControlCount> kControls = {{
    // id, name, kind, rectangle, caption, font, text colour, background, visible at start, tab index
    {C::Image1, "Image1", K::Hotspot, {96, 80, 153, 41}, nullptr, std::nullopt, kDefault, kDefault, true, -1},
    {C::Hd, "hd", K::Hotspot, {96, 128, 153, 41}, nullptr, std::nullopt, kDefault, kDefault, true, -1},
    {C::Image2, "Image2", K::Hotspot, {96, 184, 153, 41}, nullptr, std::nullopt, kDefault, kDefault, true, -1},
    {C::Image3, "Image3", K::Hotspot, {96, 232, 153, 41}, nullptr, std::nullopt, kDefault, kDefault, true, -1},
    {C::Image4, "Image4", K::Hotspot, {96, 296, 153, 41}, nullptr, std::nullopt, kDefault, kDefault, true, -1},
    {C::Image6, "Image6", K::Hotspot, {544, 0, 33, 33}, nullptr, std::nullopt, kDefault, kDefault, true, -1},
    {C::Image5, "Image5", K::Hotspot, {584, 0, 25, 25}, nullptr, std::nullopt, kDefault, kDefault, true, -1},
    {C::Label2, "Label2", K::Label, {264, 80, 43, 13}, L"BIN FILE", std::nullopt, Colour::System(kHighlightText),
     kTransparent, false, 1},
    {C::Text1, "Text1", K::TextBox, {320, 76, 281, 19}, L"", std::nullopt, kDefault, kDefault, false, 3},
    {C::Label3, "Label3", K::Label, {264, 108, 48, 13}, L"DDS FILE", std::nullopt, Colour::System(kHighlightText),
     kTransparent, false, 2},
    {C::Text2, "Text2", K::TextBox, {320, 104, 281, 19}, L"", std::nullopt, kDefault, kDefault, false, 4},
    {C::Label1, "Label1", K::WrappedLabel, {256, 128, 343, 185}, kHelpText.data(), kHelpFont,
     Colour::System(kInactiveBorder), kTransparent, false, 0},
    {C::Check1, "Check1", K::CheckBox, {544, 304, 49, 17}, L"Hide", std::nullopt, Colour::System(kWindowText),
     Colour::Rgb(128, 0, 128), false, 5},
    {C::CommonDialog1, "CommonDialog1", K::FileDialog, {}, nullptr, std::nullopt, kDefault, kDefault, false, -1},
    {C::CommonDialog2, "CommonDialog2", K::FileDialog, {}, nullptr, std::nullopt, kDefault, kDefault, false, -1},
}};

} // namespace

std::wstring_view Caption()
{
    return kCaption;
}

std::wstring_view ApplicationTitle()
{
    return kCaption.substr(0, kApplicationTitleLength);
}

std::wstring_view HelpText()
{
    return kHelpText;
}

const std::array<ControlSpec, kControlCount>& Controls()
{
    return kControls;
}

// A linear search over the fifteen entries; an id with no entry throws logic_error rather than
// returning a reference to nothing.
const ControlSpec& Control(ControlId id)
{
    const auto found = std::find_if(kControls.begin(), kControls.end(),
                                    [id](const ControlSpec& control) { return control.id == id; });
    if (found == kControls.end()) {
        throw std::logic_error("control missing from the table");
    }
    return *found;
}

std::size_t TableIndex(ControlId id)
{
    // A pointer difference from the table's start; for example, Label2 is the eighth entry and
    // gives 7.
    return static_cast<std::size_t>(&Control(id) - kControls.data());
}

int ChildWindowId(ControlId id)
{
    constexpr int kFirstChildId = 100; // clear of IDOK and IDCANCEL
    // For example, Label2 at index 7 becomes child 107 and Image1 becomes 100.
    return kFirstChildId + static_cast<int>(TableIndex(id));
}

std::optional<ControlId> HotspotAt(int x, int y)
{
    // The first match in table order wins, and rectangles are half-open; for example, (100, 125)
    // lies below Image1 (rows 80..120) and above Hd (rows 128..168), so it hits neither.
    for (const ControlSpec& control : kControls) {
        if (control.kind == ControlKind::Hotspot && control.rect.Contains(x, y)) {
            return control.id;
        }
    }
    // A point off every hotspot gives nothing, even when it lies on a label or a text box.
    return std::nullopt;
}

} // namespace kestrin::ui
