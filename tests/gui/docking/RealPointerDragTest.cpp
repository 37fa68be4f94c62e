// A tab dragged out and dropped with the real pointer of the X server (xdotool), through real
// windows: what the synthesised events stand for also holds for events the server delivers.

#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"

#include <cstdlib>

using velmor::ui::TabPane;

using namespace zelvane::test;

namespace
{
/** Runs one xdotool command while the message loop keeps handling what the server sends. */
bool xdotool(juce::String const& arguments)
{
    juce::ChildProcess process;
    if (!process.start("xdotool " + arguments))
        return false;
    if (!pumpUntil([&] { return !process.isRunning(); }, 5000))
        return false;
    // Let the events reach the components.
    for (auto i = 0; i < 10; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return process.getExitCode() == 0;
}

juce::String point(juce::Point<int> p)
{
    return juce::String(p.x) + " " + juce::String(p.y);
}
} // namespace

TEST(RealPointerDrag, TabDroppedOnACentreTargetWithXdotool)
{
    if (std::getenv("DISPLAY") == nullptr || !haveProgram("xdotool"))
        GTEST_SKIP() << "needs an X display and xdotool";
    FivePanels f;
    f.root->setTopLeftPosition(40, 30);
    OnScreen screen(*f.root);
    ASSERT_TRUE(pumpUntil([&] { return f.root->isShowing() && f.root->getPeer() != nullptr; }));
    settle();

    auto* pane = f.spectrum.findParentComponentOfClass<TabPane>();
    ASSERT_NE(pane, nullptr);
    // The drop empties the pane, and the dock deletes an empty pane.
    const juce::Component::SafePointer<TabPane> paneLeft(pane);
    const auto down = pane->localPointToGlobal(pane->m_tabs.front().tabBounds.getCentre().toInt());
    auto* wizard = f.root->findDockWithContent("Wizard");
    const auto target = wizard->getScreenBounds().getCentre();

    ASSERT_TRUE(xdotool("mousemove " + point(down)));
    ASSERT_TRUE(xdotool("mousedown 1"));
    for (auto step = 1; step <= 4; ++step)
        ASSERT_TRUE(xdotool("mousemove " + point(down + juce::Point<int>(0, -10 * step))));
    ASSERT_NE(pane->m_dragWindow, nullptr) << "the tab was not torn out";
    EXPECT_TRUE(pane->m_dragWindow->isOnDesktop());
    // Over the document's node the cross appears; the next step lights up its centre.
    ASSERT_TRUE(xdotool("mousemove " + point(target + juce::Point<int>(2, 2))));
    ASSERT_TRUE(xdotool("mousemove " + point(target)));
    ASSERT_NE(f.root->getLocalTarget(), nullptr);
    ASSERT_TRUE(xdotool("mouseup 1"));
    ASSERT_TRUE(pumpUntil(
        [&]
        { return (paneLeft == nullptr || paneLeft->m_dragWindow == nullptr) && f.root->getDockButtons().isEmpty(); }));
    settle();
    EXPECT_EQ(describe(*f.root),
              "H[V[T1(Wizard,Time Display)s,H[C(Level Meter)f,C(Correlation Meter)f]f]s,C(Spectrum Analyzer)f]s");
    EXPECT_TRUE(f.root->getFloatingWindows().empty());
}
