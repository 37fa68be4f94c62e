/*
 * Checks how a desktop window wraps a content component: where it is placed, how it follows the
 * content's size, what closes it, who deletes the content and where the keyboard focus goes
 * afterwards. The tests open windows through show(), which hands back a SafePointer, so a closed
 * window is seen as that pointer turning null. Closing is driven by escape(), by
 * userTriedToCloseWindow(), or by hiding or deleting the content. Refusing counts the close
 * queries and answers them from a flag.
 */
#include "gui/widgets/FloatingDesktopWindow.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::FloatingDesktopComponent;
using velmor::ui::FloatingDesktopWindow;

namespace floatingDesktopWindowTest
{
using namespace zelvane::test;

namespace
{
// Refuses until m_agree is set. The count tells a close that was refused from one where the
// content was not asked.
class Refusing : public FloatingDesktopComponent
{
public:
    bool queryCanClose() override
    {
        ++m_asked;
        return m_agree;
    }
    bool m_agree = false;
    int m_asked = 0;
};

// With own false the content stays the caller's; with own true the window deletes it on closing.
juce::Component::SafePointer<FloatingDesktopWindow> show(juce::Component& content, juce::Component* focus = nullptr,
                                                         bool own = false)
{
    return FloatingDesktopWindow::showWindow(&content, focus, "Floating", own);
}

bool escape(FloatingDesktopWindow& window, juce::ModifierKeys modifiers = {})
{
    return window.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, modifiers, 0), &window);
}
} // namespace

TEST(FloatingDesktopWindow, PlacedAtTheCentreBelowTheMenuBar)
{
    const juce::Rectangle<int> area(0, 25, 1440, 875);
    struct Case
    {
        const juce::Rectangle<int>* area;
        int width, height;
        juce::Point<int> expected;
    };
    // Centring 400 x 300 gives x = (1440 - 400) / 2 = 520 and y = 25 + 575 / 2 = 312, rounded
    // down. A window larger than the area is held at x = 0 or y = 24 instead of going negative.
    // Without an area the result matches a screen of 1024 x 768: 624 / 2 and 468 / 2.
    const Case cases[] = {{&area, 400, 300, {520, 312}},
                          {&area, 400, 2000, {520, 24}},
                          {&area, 3000, 300, {0, 312}},
                          {nullptr, 400, 300, {312, 234}}};
    for (const auto& c : cases)
        EXPECT_EQ(FloatingDesktopWindow::placeFor(c.area, c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(FloatingDesktopWindow, TakesAndFollowsTheContentsSize)
{
    juce::Component content;
    content.setSize(400, 300);
    auto window = show(content);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_EQ(window->getName(), "Floating");
    EXPECT_EQ(window->getWidth(), 400);
    EXPECT_EQ(window->getHeight(), 300);
    EXPECT_TRUE(window->isAlwaysOnTop());
    // Taken before the content changes, to show that neither resizing nor moving the content moves
    // the window.
    const auto position = window->getPosition();

    content.setSize(250, 120);
    EXPECT_EQ(window->getWidth(), 250);
    EXPECT_EQ(window->getHeight(), 120);
    content.setTopLeftPosition(10, 10);
    EXPECT_EQ(window->getPosition(), position);
    // The window does not own the content, which lives on the stack, so it is deleted by hand
    // while the content still exists.
    delete window.getComponent();
}

TEST(FloatingDesktopWindow, EscapeClosesUnlessAModifierIsHeldOrTheContentRefuses)
{
    Refusing content;
    content.setSize(100, 100);
    auto window = show(content);
    EXPECT_FALSE(escape(*window, juce::ModifierKeys::commandModifier));
    EXPECT_FALSE(escape(*window, juce::ModifierKeys::shiftModifier));
    EXPECT_FALSE(window->keyPressed(juce::KeyPress('a', {}, 'a'), window.getComponent()));
    EXPECT_EQ(content.m_asked, 0);
    ASSERT_NE(window, nullptr);

    // The key counts as handled even when the content refuses, so the result is true although the
    // window stays open.
    EXPECT_TRUE(escape(*window));
    EXPECT_EQ(content.m_asked, 1);
    ASSERT_NE(window, nullptr); // refused
    window->userTriedToCloseWindow();
    ASSERT_NE(window, nullptr);

    content.m_agree = true;
    EXPECT_TRUE(escape(*window));
    EXPECT_EQ(window, nullptr);
    EXPECT_FALSE(content.isVisible());
    EXPECT_EQ(content.getParentComponent(), nullptr);
}

TEST(FloatingDesktopWindow, HidingTheContentClosesWithoutAsking)
{
    Refusing content;
    content.setSize(100, 100);
    auto window = show(content);
    content.setVisible(false);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(content.m_asked, 0);

    // A kept content can be shown again in a new window.
    window = show(content);
    EXPECT_TRUE(content.isVisible());
    EXPECT_EQ(content.getParentComponent(), window.getComponent());
    content.m_agree = true;
    window->userTriedToCloseWindow();
    EXPECT_EQ(window, nullptr);
}

TEST(FloatingDesktopWindow, OwnedContentGoesWithTheWindowAndOnlyOnce)
{
    auto* owned = new juce::Component;
    owned->setSize(50, 50);
    juce::Component::SafePointer<juce::Component> watch(owned);
    auto window = show(*owned, nullptr, true);
    window->userTriedToCloseWindow();
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(watch, nullptr);

    // Deleted by someone else while the window owns it: the window closes and deletes nothing.
    owned = new juce::Component;
    owned->setSize(50, 50);
    window = show(*owned, nullptr, true);
    delete owned;
    EXPECT_EQ(window, nullptr);
}

TEST(FloatingDesktopWindow, FocusReturnsToAComponentThatStillExists)
{
    juce::Component target;
    target.setSize(100, 30);
    target.setWantsKeyboardFocus(true);
    OnScreen onScreen(target);

    juce::Component content;
    content.setSize(80, 80);
    auto window = show(content, &target);
    window->userTriedToCloseWindow();
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(target.hasKeyboardFocus(false));

    // The component to return the focus to may go first.
    auto* gone = new juce::Component;
    window = show(content, gone);
    // The window outlives its focus target here, so closing must cope with a target that no longer
    // exists.
    delete gone;
    window->userTriedToCloseWindow();
    EXPECT_EQ(window, nullptr);
}
} // namespace floatingDesktopWindowTest
