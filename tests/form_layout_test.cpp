/*
 * Tests the form's fixed layout through HotspotAt, the control table, ApplicationTitle and
 * Caption. HotspotAt is probed at each hotspot's edges and one pixel beyond them, where it must
 * answer nothing. The table must keep every control except file dialogs inside the client area,
 * keep each hotspot apart from the other such controls, show only hotspots at start and hold the
 * tab order. The title must be the caption's first 39 characters.
 */
#include "ui/form_layout.h"

#include <gtest/gtest.h>

namespace kestrin::ui {
namespace {

struct PointCase {
    int x;
    int y;
    std::optional<ControlId> expected;
};

// The edges of every hotspot, and the gaps where nothing may react.
TEST(HotspotAt, AnswersOnlyInsideTheExactRectangles)
{
    // Points come in pairs across each edge: Image1 answers at x 96 and 248 but not at 95 or 249,
    // and at y 120 but not 121.
    const PointCase cases[] = {
        {96, 80, ControlId::Image1},   {248, 80, ControlId::Image1}, {249, 80, std::nullopt},
        {95, 80, std::nullopt},        {96, 120, ControlId::Image1}, {96, 121, std::nullopt},
        {150, 127, std::nullopt},      {150, 128, ControlId::Hd},    {248, 168, ControlId::Hd},
        {150, 169, std::nullopt},      {150, 184, ControlId::Image2}, {150, 232, ControlId::Image3},
        {150, 296, ControlId::Image4}, {248, 336, ControlId::Image4}, {150, 337, std::nullopt},
        {544, 0, ControlId::Image6},   {576, 32, ControlId::Image6}, {577, 10, std::nullopt},
        {583, 10, std::nullopt},       {584, 0, ControlId::Image5},  {608, 24, ControlId::Image5},
        {609, 10, std::nullopt},       {608, 25, std::nullopt},      {400, 200, std::nullopt},
        {560, 310, std::nullopt}, // the check box is a control of its own, not a hotspot
    };
    for (const PointCase& c : cases) {
        EXPECT_EQ(HotspotAt(c.x, c.y), c.expected) << "at " << c.x << "," << c.y;
    }
}

TEST(FormLayout, HotspotsOverlapNothingAndLieInsideTheWindow)
{
    for (const ControlSpec& a : Controls()) {
        // File dialogs have no place in the window, so their rectangles are neither bounded nor
        // compared.
        if (a.kind == ControlKind::FileDialog) {
            continue;
        }
        EXPECT_GE(a.rect.left, 0) << a.name;
        EXPECT_LE(a.rect.left + a.rect.width, kClientWidth) << a.name;
        EXPECT_LE(a.rect.top + a.rect.height, kClientHeight) << a.name;
        if (a.kind != ControlKind::Hotspot) {
            continue;
        }
        for (const ControlSpec& b : Controls()) {
            if (&a == &b || b.kind == ControlKind::FileDialog) {
                continue;
            }
            // Two rectangles are apart when one ends at or before the other begins on either axis,
            // so rectangles that only touch count as apart.
            const bool apart = a.rect.left + a.rect.width <= b.rect.left || b.rect.left + b.rect.width <= a.rect.left ||
                               a.rect.top + a.rect.height <= b.rect.top || b.rect.top + b.rect.height <= a.rect.top;
            EXPECT_TRUE(apart) << a.name << " overlaps " << b.name;
        }
    }
}

TEST(FormLayout, StartsWithOnlyTheHotspotsShown)
{
    for (const ControlSpec& control : Controls()) {
        EXPECT_EQ(control.visibleAtStart, control.kind == ControlKind::Hotspot) << control.name;
    }
}

TEST(FormLayout, TabOrderRunsFromTheHelpTextToTheCheckBox)
{
    const ControlId order[] = {ControlId::Label1, ControlId::Label2, ControlId::Label3,
                               ControlId::Text1,  ControlId::Text2,  ControlId::Check1};
    // The 6 is the length of order above.
    for (int index = 0; index < 6; ++index) {
        EXPECT_EQ(Control(order[index]).tabIndex, index) << Control(order[index]).name;
    }
}

TEST(FormLayout, ApplicationTitleIsTheCaptionUpToItsSecondAmpersand)
{
    EXPECT_EQ(ApplicationTitle().size(), 39u);
    EXPECT_EQ(ApplicationTitle(), L"Kestrin By Dumarel ( Ilvaro & Quennet &");
    // The caption goes on past these 39 characters with " Tobrisk)", which the title leaves out.
    EXPECT_EQ(Caption().substr(0, 39), ApplicationTitle());
    EXPECT_EQ(Caption(), L"Kestrin By Dumarel ( Ilvaro & Quennet & Tobrisk)");
}

} // namespace
} // namespace kestrin::ui
