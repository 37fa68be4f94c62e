/*
 * Checks the tab strip of a TabPane: tab geometry, the menu button of a narrow pane, selection and
 * removal, closing with the listeners' consent, colours and tooltips. The tests work through a
 * small wrapper that registers a recording listener before the first tab is added. Listener calls
 * become strings in one list, so a test can compare their order as well as the final state. Mouse
 * input is handed straight to the pane, at points taken from its own tab bounds so that they hold
 * for whatever width the font gives.
 */
#include "gui/docking/TabPane.h"
#include "gui/widgets/IconButton.h"
#include "gui/wizard/BaseDocumentView.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <string>
#include <vector>

using velmor::ui::TabPane;
using velmor::wizard::BaseDocumentView;

namespace tabPaneTest
{
using namespace zelvane::test;

namespace
{
// Logs each call as a verb and the component's name. The answer to a close query is set through
// agree, and the query is logged before answering, so a refused close leaves its trace too.
struct Recorder : TabPane::Listener
{
    bool queryTabClose(TabPane*, juce::Component* c) override
    {
        events.push_back("query " + c->getName().toStdString());
        return agree;
    }
    void tabClosed(TabPane*, juce::Component* c) override { events.push_back("closed " + c->getName().toStdString()); }
    void selectedTabChanged(TabPane*, juce::Component* c) override
    {
        events.push_back("selected " + c->getName().toStdString());
    }
    std::vector<std::string> events;
    bool agree = true;
};

// The name serves twice: the pane takes the tab's title from it, and the recorder identifies the
// component by it.
struct Named : juce::Component
{
    explicit Named(juce::String const& name) { setName(name); }
};

struct Pane
{
    explicit Pane(int width)
    {
        pane.setSize(width, 200);
        pane.addListener(&recorder);
    }
    ~Pane()
    {
        // recorder is declared after pane and so is destroyed first; it has to be unregistered
        // here, which also keeps the teardown out of the events.
        pane.removeListener(&recorder);
        pane.removeAllChildren();
    }
    TabPane pane;
    Recorder recorder;
};

// A document with a fixed path. Nothing is read or written: saveToDefault only reports success.
class View : public BaseDocumentView
{
public:
    juce::File getSourceFile() override { return juce::File("/music/side a.wav"); }
    bool saveToDefault() override { return true; }
};
} // namespace

TEST(TabPane, TabsAreFiftyEightPixelsWiderThanTheirTitles)
{
    Pane p(400);
    Named level("Level Meter"), time("Time Display");
    p.pane.addTab(&level);
    p.pane.addTab(&time);
    ASSERT_EQ(p.pane.getNumTabs(), 2);
    // Has to be the font the pane measures its titles with, or the expected widths do not match.
    const juce::Font font("Arial", 14.0f, juce::Font::plain);
    const auto& first = p.pane.m_tabs.front();
    const auto& second = p.pane.m_tabs.back();
    EXPECT_FLOAT_EQ(first.tabBounds.getWidth(), font.getStringWidthFloat("Level Meter") + 58.0f);
    EXPECT_FLOAT_EQ(second.tabBounds.getX(), first.tabBounds.getRight());
    EXPECT_FLOAT_EQ(first.tabBounds.getY(), 1.0f);
    EXPECT_FLOAT_EQ(first.tabBounds.getHeight(), 23.0f);
    // The box is 10 pixels wide and starts 28 before the tab's right edge, so 18 pixels remain to
    // the right of it.
    EXPECT_EQ(first.closeBounds, juce::Rectangle<float>(first.tabBounds.getRight() - 28.0f, 7.0f, 10.0f, 10.0f));
    EXPECT_EQ(p.pane.getSelectedTab(), &time);
    EXPECT_FALSE(level.isVisible());
    EXPECT_TRUE(time.isVisible());
    // The strip takes the top 24 pixels, which leaves 200 - 24 = 176 for the content.
    EXPECT_EQ(time.getBounds(), juce::Rectangle<int>(0, 24, 400, 176));
    EXPECT_FALSE(p.pane.getMenuButton().isVisible());
    // addTab selects the tab it adds, hence one event for each and the first component hidden
    // again.
    EXPECT_EQ(p.recorder.events, (std::vector<std::string>{"selected Level Meter", "selected Time Display"}));
}

TEST(TabPane, NarrowPaneShowsTheMenuButtonAndBringsASelectedTabToTheFront)
{
    Pane p(150);
    Named a("Alpha"), b("Bravo"), c("Charlie");
    p.pane.addTab(&a);
    p.pane.addTab(&b);
    p.pane.addTab(&c);
    p.pane.resized();
    EXPECT_TRUE(p.pane.getMenuButton().isVisible());
    EXPECT_EQ(p.pane.getMenuButton().getBounds(), juce::Rectangle<int>(126, 0, 24, 24));
    // Three tabs of at least 58 pixels need 174, more than the 150 there are, whatever the font.
    // Adding c selected it but kept the order; only the explicit selection below moves it.
    EXPECT_EQ(p.pane.getTabComponents(), (juce::Array<juce::Component*>{&a, &b, &c}));
    // Selecting a tab that lies beyond the right edge moves it to the front; one in view stays.
    p.pane.setSelectedTab(&c);
    EXPECT_EQ(p.pane.getTabComponents(), (juce::Array<juce::Component*>{&c, &a, &b}));
    p.pane.setSelectedTab(&c);
    EXPECT_EQ(p.pane.getTabComponents(), (juce::Array<juce::Component*>{&c, &a, &b}));
    // The strip fades out under the button.
    const auto image = snapshot(p.pane);
    EXPECT_EQ(argb(image, 149, 10) & 0xffffff, 0x31343cu);
}

TEST(TabPane, RemovingTheSelectedTabSelectsItsFollower)
{
    // Wide enough for all tabs, so selecting b does not move it to the front and c remains its
    // follower.
    Pane p(2000);
    Named a("A"), b("B"), c("C");
    p.pane.addTab(&a);
    p.pane.addTab(&b);
    p.pane.addTab(&c);
    p.pane.setSelectedTab(&b);
    p.recorder.events.clear();
    EXPECT_TRUE(p.pane.removeTab(&b));
    EXPECT_EQ(p.pane.getSelectedTab(), &c);
    EXPECT_FALSE(b.isVisible());
    // removeTab only takes the tab off the strip and hides the component; it stays a child of the
    // pane until someone detaches it.
    EXPECT_EQ(b.getParentComponent(), &p.pane);
    // Removing by code does not query the listeners, and the close is reported before the new
    // selection.
    EXPECT_EQ(p.recorder.events, (std::vector<std::string>{"closed B", "selected C"}));
    EXPECT_TRUE(p.pane.removeTab(&c));
    // c was the last tab and has no follower, so the selection falls back to the one before it.
    EXPECT_EQ(p.pane.getSelectedTab(), &a);
    EXPECT_FALSE(p.pane.removeTab(&c));
    EXPECT_TRUE(p.pane.removeTab(&a));
    EXPECT_EQ(p.pane.getSelectedTab(), nullptr);
    EXPECT_EQ(p.pane.getSelectedIndex(), -1);
}

TEST(TabPane, CloseBoxAndMiddleClickCloseWhenTheListenersAgree)
{
    Pane p(2000);
    Named a("A"), b("B");
    p.pane.addTab(&a);
    p.pane.addTab(&b);
    const auto close = p.pane.m_tabs.front().closeBounds;
    // Within 3 pixels of the close box, refused first.
    const auto nearBox = juce::Point<float>(close.getRight() + 2.5f, close.getCentreY());
    p.recorder.agree = false;
    p.recorder.events.clear();
    click(p.pane, nearBox, nearBox);
    EXPECT_EQ(p.pane.getNumTabs(), 2);
    // The press selects the tab before the close is asked for, so A stays selected although its
    // close was refused.
    EXPECT_EQ(p.recorder.events, (std::vector<std::string>{"selected A", "query A"}));
    p.recorder.agree = true;
    p.recorder.events.clear();
    click(p.pane, nearBox, nearBox);
    EXPECT_EQ(p.pane.getTabComponents(), (juce::Array<juce::Component*>{&b}));
    // A was already selected, yet the press reports it again.
    EXPECT_EQ(p.recorder.events, (std::vector<std::string>{"selected A", "query A", "closed A", "selected B"}));
    // A middle click anywhere on the tab.
    const auto middle = p.pane.m_tabs.front().tabBounds.getCentre() - juce::Point<float>(10.0f, 0.0f);
    p.pane.mouseDown(mouseEvent(p.pane, middle, middle, juce::ModifierKeys::middleButtonModifier));
    // The release carries no button, so the pane must take the middle button from the press.
    p.pane.mouseUp(mouseEvent(p.pane, middle, middle, juce::ModifierKeys()));
    EXPECT_EQ(p.pane.getNumTabs(), 0);
}

TEST(TabPane, DrawsTheSelectedTabInTheAccentAndOthersInTheTabColour)
{
    Pane p(400);
    Named a("A"), b("B");
    p.pane.addTab(&a);
    p.pane.addTab(&b);
    const auto image = snapshot(p.pane);
    const auto inFirst = p.pane.m_tabs.front().tabBounds.getCentre().toInt() + juce::Point<int>(-12, 6);
    const auto inSecond = p.pane.m_tabs.back().tabBounds.getCentre().toInt() + juce::Point<int>(-12, 6);
    // Adding the second tab selected it, so the first shows the plain tab colour.
    EXPECT_EQ(argb(image, inFirst.x, inFirst.y), 0xff646a7bu);
    // Without the focus the accent is a grey of its brightest channel, darkened.
    EXPECT_EQ(argb(image, inSecond.x, inSecond.y), 0xffcececeu);
    // Row 23 is the last of the strip; it has the tab colour even at the right edge, beyond the
    // tabs.
    EXPECT_EQ(argb(image, 399, 23), 0xff646a7bu);
    EXPECT_EQ(argb(image, 300, 100), 0xff31343cu);
}

TEST(TabPane, TooltipOfADocumentTabIsItsFile)
{
    Pane p(600);
    View view;
    // The name differs from the path, so the tooltip cannot pass by showing the title.
    view.setName("Side A");
    Named other("Other");
    p.pane.addTab(&view);
    p.pane.addTab(&other);
    const auto overView = p.pane.m_tabs.front().tabBounds.getCentre();
    p.pane.mouseMove(mouseEvent(p.pane, overView, overView, {}));
    EXPECT_EQ(p.pane.getTooltip(), "/music/side a.wav");
    const auto overOther = p.pane.m_tabs.back().tabBounds.getCentre();
    p.pane.mouseMove(mouseEvent(p.pane, overOther, overOther, {}));
    // The second component is no document view, and moving onto its tab must also clear the path
    // shown before.
    EXPECT_EQ(p.pane.getTooltip(), "");
}
} // namespace tabPaneTest
