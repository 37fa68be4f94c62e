#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/DemoFilteringUI.h"

#include <gtest/gtest.h>

using velmor::ui::BaseTheme;
using velmor::ui::IconButton;

using namespace zelvane::test;

namespace
{
constexpr double textContrast = 4.5;
constexpr double graphicContrast = 3.0;

struct Pair
{
    const char* what;
    int foreground;
    int background;
    double minimum;
};

/** Pixels of the area that stand out from the colour by at least the ratio. */
int pixelsStandingOut(const juce::Image& image, juce::Rectangle<int> area, juce::Colour from, double ratio)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (BaseTheme::contrastRatio(image.getPixelAt(x, y), from) >= ratio)
                ++count;
    return count;
}
} // namespace

TEST(ThemeContrast, RatiosFollowTheStandardFormula)
{
    EXPECT_NEAR(BaseTheme::contrastRatio(juce::Colours::black, juce::Colours::white), 21.0, 1e-9);
    EXPECT_NEAR(BaseTheme::contrastRatio(juce::Colour(0xff777777), juce::Colour(0xff777777)), 1.0, 1e-9);
    EXPECT_NEAR(BaseTheme::contrastRatio(juce::Colours::white, juce::Colour(0xffeeac18)), 1.99, 0.01);
}

// Every text and graphic colour the dark theme gives against the colour it is drawn on.
TEST(ThemeContrast, TheDarkThemesColourPairsAreLegible)
{
    using BT = BaseTheme;
    const Pair pairs[] = {
        {"label text on page", juce::Label::textColourId, BT::backgroundColourId, textContrast},
        {"control text on control", BT::controlTextColourId, BT::controlColourId, textContrast},
        {"button text", juce::TextButton::textColourOffId, juce::TextButton::buttonColourId, textContrast},
        {"button text on", juce::TextButton::textColourOnId, juce::TextButton::buttonOnColourId, textContrast},
        {"menu text", juce::PopupMenu::textColourId, juce::PopupMenu::backgroundColourId, textContrast},
        {"menu header", juce::PopupMenu::headerTextColourId, juce::PopupMenu::backgroundColourId, textContrast},
        {"highlighted menu text", juce::PopupMenu::highlightedTextColourId,
         juce::PopupMenu::highlightedBackgroundColourId, textContrast},
        {"combo text", juce::ComboBox::textColourId, juce::ComboBox::backgroundColourId, textContrast},
        {"list text", juce::ListBox::textColourId, juce::ListBox::backgroundColourId, textContrast},
        {"editor text", juce::TextEditor::textColourId, juce::TextEditor::backgroundColourId, textContrast},
        {"slider value", juce::Slider::textBoxTextColourId, juce::Slider::textBoxBackgroundColourId, textContrast},
        {"toggle text", juce::ToggleButton::textColourId, BT::backgroundColourId, textContrast},
        {"front tab text", juce::TabbedButtonBar::frontTextColourId, BT::backgroundColourId, textContrast},
        {"alert text", juce::AlertWindow::textColourId, juce::AlertWindow::backgroundColourId, textContrast},
        {"property label", juce::PropertyComponent::labelTextColourId, juce::PropertyComponent::backgroundColourId,
         textContrast},
        {"knob arc", juce::Slider::rotarySliderFillColourId, BT::backgroundColourId, graphicContrast},
        {"combo arrows", juce::ComboBox::arrowColourId, juce::ComboBox::backgroundColourId, graphicContrast},
        {"drop-down caret on the on face", juce::TextButton::textColourOnId, juce::TextButton::buttonOnColourId,
         textContrast},
        {"control on page", BT::controlColourId, BT::backgroundColourId, graphicContrast},
        {"progress on its track", juce::ProgressBar::foregroundColourId, juce::ProgressBar::backgroundColourId,
         graphicContrast},
    };
    for (const auto& pair : pairs)
    {
        const auto ratio =
            BaseTheme::contrastRatio(theme().findColour(pair.foreground), theme().findColour(pair.background));
        EXPECT_GE(ratio, pair.minimum) << pair.what << ": " << ratio;
    }
}

// The header's icon buttons draw their pictures in the icon colour, the logo reads on its tag,
// and undo and redo look disabled while there is nothing to undo or redo.
TEST(ThemeContrast, HeaderIconsAndLogoStandOut)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    auto& bar = *panel.getHeaderBar();
    EXPECT_FALSE(bar.getUndoButton().isEnabled());
    EXPECT_FALSE(bar.getRedoButton().isEnabled());
    panel.m_dry->setValue(0.5, juce::sendNotificationSync);
    panel.m_dry->stoppedDragging();
    EXPECT_TRUE(bar.getUndoButton().isEnabled());
    EXPECT_FALSE(bar.getRedoButton().isEnabled());
    bar.buttonClicked(&bar.getUndoButton());
    EXPECT_FALSE(bar.getUndoButton().isEnabled());
    EXPECT_TRUE(bar.getRedoButton().isEnabled());
    bar.buttonClicked(&bar.getRedoButton());

    const auto face = theme().findColour(BaseTheme::controlColourId);
    for (juce::Button* button :
         {static_cast<juce::Button*>(&bar.getUndoButton()), static_cast<juce::Button*>(&bar.getMenuButton())})
    {
        const auto image = snapshot(*button);
        EXPECT_GT(pixelsStandingOut(image, image.getBounds().reduced(4), face, graphicContrast), 20)
            << button->getName();
    }
    const auto image = snapshot(bar);
    const auto logo = bar.getLogoButton().getBounds().reduced(4);
    EXPECT_GT(pixelsStandingOut(image, logo, image.getPixelAt(logo.getCentreX(), 3), graphicContrast), 60);
}

TEST(ThemeContrast, ProgressTextTickBoxesAndMenuBarStatesStandOut)
{
    const auto page = theme().findColour(BaseTheme::backgroundColourId);

    // The progress text reads on the track and on the filled part; a disabled bar looks different.
    double progress = 0.6;
    juce::ProgressBar bar(progress);
    bar.setSize(200, 20);
    const auto draw = [&bar]
    {
        return render(200, 20,
                      [&bar](juce::Graphics& g) { theme().drawProgressBar(g, bar, 200, 20, 0.6, "8888888888888"); });
    };
    const auto enabled = draw(); // filled to x = 119, the text across the middle
    EXPECT_GT(pixelsStandingOut(enabled, {121, 0, 79, 20}, page, textContrast), 10);
    const auto filledColour = enabled.getPixelAt(10, 10);
    EXPECT_GT(pixelsStandingOut(enabled, {40, 0, 78, 20}, filledColour, textContrast), 10);
    bar.setEnabled(false);
    EXPECT_NE(argb(draw(), 10, 10), argb(enabled, 10, 10));

    // An unticked tick box and radio button show their outline.
    for (const int radioGroup : {0, 7})
    {
        juce::ToggleButton toggle("Option");
        toggle.setRadioGroupId(radioGroup);
        toggle.setSize(120, 24);
        const auto image = render(120, 24,
                                  [&toggle](juce::Graphics& g)
                                  {
                                      g.fillAll(theme().findColour(BaseTheme::backgroundColourId));
                                      theme().drawToggleButton(g, toggle, false, false);
                                  });
        EXPECT_GT(pixelsStandingOut(image, {0, 0, 26, 24}, page, graphicContrast), 20) << radioGroup;
    }

    // A pop-up menu has an edge that stands out from the page under it.
    const auto menu = render(200, 100, [](juce::Graphics& g) { theme().drawPopupMenuBackground(g, 200, 100); });
    EXPECT_GE(BaseTheme::contrastRatio(menu.getPixelAt(0, 50), page), graphicContrast);
    EXPECT_GE(BaseTheme::contrastRatio(menu.getPixelAt(100, 0), page), graphicContrast);

    // A menu bar item under the mouse looks different from an open one.
    juce::MenuBarComponent menuBar;
    const auto item = [&menuBar](bool over, bool open)
    {
        return render(60, 24,
                      [&](juce::Graphics& g)
                      { theme().drawMenuBarItem(g, 60, 24, 0, "File", over, open, false, menuBar); });
    };
    const auto overImage = item(true, false), openImage = item(false, true), plainImage = item(false, false);
    int overVersusOpen = 0, overVersusPlain = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 60; ++x)
        {
            overVersusOpen += overImage.getPixelAt(x, y) != openImage.getPixelAt(x, y) ? 1 : 0;
            overVersusPlain += overImage.getPixelAt(x, y) != plainImage.getPixelAt(x, y) ? 1 : 0;
        }
    EXPECT_GT(overVersusOpen, 100);
    EXPECT_GT(overVersusPlain, 100);
}

// The caret of a drop-down button reads on the button's face in every state, the orange "on"
// face pressed or under the mouse included.
TEST(ThemeContrast, DropDownCaretStandsOutOnEveryFace)
{
    const juce::Rectangle<int> zone(48, 0, 12, 24);
    for (const bool on : {false, true})
        for (const auto state : {WidgetState::normal, WidgetState::over, WidgetState::down})
        {
            SCOPED_TRACE(juce::String(on ? "on, " : "off, ") + stateName(state));
            IconButton button("button", juce::String());
            button.setIconText(juce::String(FontAwesomeIcons::FOLDER));
            button.setFlags(IconButton::styleIcon | IconButton::styleDropDown);
            button.setSize(60, 24);
            applyState(button, state);
            button.setToggleState(on, juce::dontSendNotification);
            const auto image = snapshot(button);
            // The caret against the face beside it, row by row: the face is shaded from top to bottom.
            double strongest = 1.0;
            for (int y = zone.getY(); y < zone.getBottom(); ++y)
                for (int x = zone.getX(); x < zone.getRight() - 3; ++x)
                    strongest =
                        juce::jmax(strongest, BaseTheme::contrastRatio(image.getPixelAt(x, y),
                                                                       image.getPixelAt(zone.getRight() - 3, y)));
            // A glyph this small reads like text: on the orange face, pressed or not, it needs
            // the text contrast.
            EXPECT_GE(strongest, on ? textContrast : graphicContrast) << strongest;
        }
}

// A button under the mouse looks clearly different from one at rest, still in its own hue, and
// a pressed one differs again; checked on the rendered face and on the state colours of the
// palette's faces.
TEST(ThemeContrast, HoverIsAClearStepFromRest)
{
    constexpr double hoverStep = 1.35;
    constexpr double pressStep = 1.1;
    using BT = BaseTheme;
    for (const int id : {BT::controlColourId, BT::highlightColourId, BT::backgroundColourId})
    {
        SCOPED_TRACE(juce::String::toHexString(id));
        const auto base = theme().findColour(id);
        const auto rest = BT::stateColour(base, false, false, false);
        const auto over = BT::stateColour(base, false, false, true);
        const auto down = BT::stateColour(base, false, true, false);
        EXPECT_GE(BT::contrastRatio(rest, over), hoverStep);
        EXPECT_GE(BT::contrastRatio(over, down), pressStep);
        if (rest.getSaturation() > 0.2f)
        {
            EXPECT_NEAR(over.getHue(), rest.getHue(), 0.01f);
        }
    }

    const auto face = [](WidgetState state, bool on)
    {
        juce::TextButton button("");
        button.setSize(80, 30);
        applyState(button, state);
        button.setToggleState(on, juce::dontSendNotification);
        return snapshot(button).getPixelAt(40, 15);
    };
    for (const bool on : {false, true})
    {
        SCOPED_TRACE(on ? "on" : "off");
        const auto rest = face(WidgetState::normal, on), over = face(WidgetState::over, on);
        // The shade gradient saturates the bright orange, which flattens the drawn step a little.
        EXPECT_GE(BT::contrastRatio(rest, over), 1.25) << BT::contrastRatio(rest, over);
        EXPECT_GE(BT::contrastRatio(over, face(WidgetState::down, on)), pressStep);
    }
}
