/*
 * Pins the colours and fixed sizes of DarkTheme, so that an accidental change to the palette shows
 * up as a failed test. One test walks a table of colour ids and expected ARGB values; another
 * compares some further ids with a plain JUCE LookAndFeel_V3 to show that the theme leaves them
 * alone. Each test builds its own theme and shares nothing but the constant table, so their order
 * does not matter.
 */
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::DarkTheme;

namespace
{
struct Entry
{
    int id;
    juce::uint32 argb;
};

// The dark palette and every colour derived from it, as ARGB values. Highlighted menu text is black,
// which reads on the orange highlight.
const Entry table[] = {
    {0x2001000, 0xffc3c6cc}, {0x2001001, 0xff000000}, {0x2001002, 0xffeeac18}, {0x2001003, 0xff454954},
    {0x2001004, 0xff16161c}, {0x2001006, 0xffcd5c5c}, {0x2001005, 0xffffde6f}, {0x2001007, 0xff40d040},
    {0x1000281, 0xffffffff}, {0x1000283, 0xffc3c6cc}, {0x1000284, 0xff000000}, {0x1001300, 0xffc3c6cc},
    {0x1001311, 0xffeeac18}, {0x1001600, 0xffeeac18}, {0x1001500, 0xffc3c6cc}, {0x1001700, 0x33c3c6cc},
    {0x1000100, 0xffc3c6cc}, {0x1000101, 0xffeeac18}, {0x1004011, 0x00000000}, {0x1004012, 0x1affffff},
    {0x1004010, 0xffffffff}, {0x1004013, 0xffffffff}, {0x1000200, 0xffc3c6cc}, {0x1000202, 0xffeeac18},
    {0x1000206, 0xffeeac18}, {0x1000d00, 0xffeeac18}, {0x1000b00, 0xffc3c6cc}, {0x1002800, 0xff16161c},
    {0x1002820, 0xffffffff}, {0x1006501, 0xffffffff}, {0x1005400, 0x10ffffff}, {0x1005410, 0xffffffff},
    {0x1000800, 0xff000000}, {0x1000601, 0xffffffff}, {0x1000900, 0xffeeac18}, {0x1000700, 0xff31343c},
    {0x1000600, 0xffffffff}, {0x1003200, 0xffc3c6cc}, {0x1003220, 0x99eeac18}, {0x1003230, 0xffeeac18},
    {0x1001800, 0xff454954}, {0x1001810, 0xffffffff}, {0x1005701, 0xffffffff}, {0x1001900, 0xff454954},
    {0x1001a00, 0xffeeac18}, {0x1000500, 0xff16161c}, {0x1000501, 0xffc3c6cc}, {0x1000502, 0xffeeac18},
    {0x1000503, 0xffeeac18}, {0x1005812, 0xff373a43}, {0x1005813, 0xffffffff}, {0x1005814, 0xffeeac18},
    {0x1005815, 0xffeeac18}, {0x1008300, 0xff454954}, {0x1008301, 0xffffffff}, {0x2001101, 0xffc3c6cc},
    {0x2001100, 0xffc3c6cc}, {0x2001600, 0xffc3c6cc}, {0x2001300, 0xff232429}, {0x2001302, 0xff4c4c4c},
    {0x2001301, 0xff4c4c4c}, {0x2001303, 0xffffffff}, {0x2001400, 0xffffffff}, {0x2001401, 0x26eeac18},
    {0x2001200, 0xff232429}, {0x2001204, 0xff4c4c4c}, {0x2001203, 0xff4c4c4c}, {0x2001205, 0xffffffff},
    {0x1000300, 0x26ffffff}, {0x1000400, 0xffc3c6cc}, {0x2001c00, 0xff555963}, {0x1005700, 0xff3e424c},
};
} // namespace

TEST(DarkThemeColourTable, EveryEntryHasItsValue)
{
    DarkTheme theme;
    // Guards the table itself: a row added or dropped by mistake fails here, though the loop below
    // would still pass. Change the number together with the table.
    EXPECT_EQ(std::size(table), 72u); // the tree-view ids set twice count once
    for (const auto& entry : table)
    {
        SCOPED_TRACE(juce::String::toHexString(entry.id).toStdString());
        // Tells an id without any colour from one with a wrong value. findColour answers black for
        // an unknown id, so a row that expects black, such as 0x2001001, would otherwise pass
        // unnoticed.
        EXPECT_TRUE(theme.isColourSpecified(entry.id));
        EXPECT_EQ(theme.findColour(entry.id).getARGB(), entry.argb);
    }
}

TEST(DarkThemeColourTable, UnlistedIdsKeepTheFrameworkValues)
{
    DarkTheme theme;
    juce::LookAndFeel_V3 framework;
    // The ids belong to different enum types, and the casts give the list the single element type
    // it needs. Comparing with a live framework object avoids copying its defaults here.
    for (const auto id : {int(juce::ComboBox::outlineColourId), int(juce::ComboBox::arrowColourId),
                          int(juce::Slider::rotarySliderOutlineColourId), int(juce::Label::backgroundColourId),
                          int(juce::Label::outlineColourId), int(juce::TextButton::textColourOffId),
                          int(juce::TextButton::textColourOnId)})
    {
        SCOPED_TRACE(juce::String::toHexString(id).toStdString());
        EXPECT_EQ(theme.findColour(id), framework.findColour(id));
    }
}

TEST(DarkThemeColourTable, ConstantsOfTheTheme)
{
    DarkTheme theme;
    EXPECT_EQ(theme.getShadowColour().getARGB(), 0x32000000u);
    EXPECT_FLOAT_EQ(theme.getFontScaling(), 1.0f);
    EXPECT_FLOAT_EQ(theme.getDefaultCurveThickness(), 1.5f);
    EXPECT_TRUE(theme.areScrollbarButtonsVisible());
    EXPECT_EQ(theme.getDefaultScrollbarWidth(), 20);
    EXPECT_EQ(theme.getDefaultMenuBarHeight(), 24);
}

TEST(DarkThemeColourTable, ActiveBandCurveColours)
{
    struct Case
    {
        juce::uint32 base, line, fill;
    };
    // The alpha of the base is scaled, not replaced. An opaque base gives 0x80 (half of 255) for
    // the line and 0x33 (a fifth, 51) for the fill, while a fully transparent base stays at 0 for
    // both.
    const Case cases[] = {{0xff102030, 0x80102030, 0x33102030}, {0x00102030, 0x00102030, 0x00102030}};
    DarkTheme theme;
    for (const auto& c : cases)
    {
        juce::Colour line, fill;
        theme.getActiveBandCurveColours(juce::Colour(c.base), line, fill);
        EXPECT_EQ(line.getARGB(), c.line);
        EXPECT_EQ(fill.getARGB(), c.fill);
    }
}
