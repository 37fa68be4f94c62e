// Routing of mouse events, painting and cursors through the overlays of a host.

#include "editor/overlays/OverlayHost.h"
#include "editor/overlays/OverlayComponent.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

namespace
{
using velmor::OverlayComponent;
using velmor::OverlayHost;

/** Records every event it gets, in its own coordinates; accepts presses in a column. */
class ProbeOverlay : public OverlayComponent
{
public:
    // The column is half open, from acceptFrom up to but not including acceptTo. What the probe
    // answers to an event is set apart from it by consume, so a test can have an overlay that
    // accepts a press and still returns false.
    ProbeOverlay(std::string name, std::vector<std::string>& log, int acceptFrom, int acceptTo, bool consume)
        : OverlayComponent(nullptr), m_name(std::move(name)), m_log(log), m_from(acceptFrom), m_to(acceptTo),
          m_consume(consume)
    {
    }
    // Fills without regard to its own bounds, so any red outside them would show that the host had
    // not clipped the painting.
    void paint(juce::Graphics& g) override
    {
        m_log.push_back(m_name + " paint");
        g.fillAll(juce::Colours::red);
    }
    void resized() override { m_log.push_back(m_name + " resized"); }
    bool mouseDown(const juce::MouseEvent& e) override { return record("down", e); }
    bool mouseUp(const juce::MouseEvent& e) override { return record("up", e); }
    bool mouseDrag(const juce::MouseEvent& e) override { return record("drag", e); }
    void mouseMove(const juce::MouseEvent& e) override { record("move", e); }
    bool mouseDoubleClick(const juce::MouseEvent& e) override { return record("double", e); }
    bool hitTest(int x, int) override { return m_from <= x && x < m_to; }
    // A refusal leaves no entry in the log, so a cursor entry means that this probe supplied the
    // cursor.
    bool getMouseCursor(const juce::Point<int>& p, juce::MouseCursor& cursor) override
    {
        if (!hitTest(p.x, p.y))
            return false;
        cursor = juce::MouseCursor::CrosshairCursor;
        m_log.push_back(m_name + " cursor " + std::to_string(p.x));
        return true;
    }

private:
    // Writes entries such as "a down 20,5 from 20": name, kind, position, and the rounded x of the
    // press. The answer is the same for every kind of event.
    bool record(const char* what, const juce::MouseEvent& e)
    {
        m_log.push_back(m_name + " " + what + " " + std::to_string(e.x) + "," + std::to_string(e.y) + " from " +
                        std::to_string(juce::roundToInt(e.mouseDownPosition.x)));
        return m_consume;
    }

    std::string m_name;
    // One log is shared by all probes of a test, which makes the order of calls between them
    // visible. It must outlive the probes.
    std::vector<std::string>& m_log;
    int m_from, m_to;
    bool m_consume;
};

// The component serves as the origin of the made-up events, the other base as the object under
// test.
struct Host : juce::Component, OverlayHost
{
};

// The press is placed on the event's own row, so only its x can differ.
juce::MouseEvent event(Host& host, float x, float y, float downX)
{
    return zelvane::test::mouseEvent(host, {x, y}, {downX, y});
}

TEST(OverlayHost, WithoutOverlaysNothingIsTaken)
{
    Host host;
    EXPECT_FALSE(host.overlayMouseDown(event(host, 5, 5, 5)));
    EXPECT_EQ(host.getActiveOverlay(), nullptr);
    juce::MouseCursor cursor;
    EXPECT_FALSE(host.findOverlayCursor({5, 5}, cursor));
}

TEST(OverlayHost, TheFirstAcceptingOverlayGetsThePressAndKeepsTheGesture)
{
    Host host;
    std::vector<std::string> log;
    // The columns overlap in 0 .. 49, where list order has to decide, and from 50 to 99 only b
    // accepts.
    ProbeOverlay a("a", log, 0, 50, false), b("b", log, 0, 100, true);
    host.addOverlay(&a);
    host.addOverlay(&b);
    // Both probes get these bounds, so their coordinates are the host's less (10, 20): host (30,
    // 25) becomes (20, 5).
    host.setOverlayBounds({10, 20, 200, 100});
    EXPECT_EQ(log, (std::vector<std::string>{"a resized", "b resized"}));
    log.clear();

    // Both accept x = 30 (20 in their coordinates): only the first is asked, though it answers false.
    EXPECT_FALSE(host.overlayMouseDown(event(host, 30, 25, 30)));
    EXPECT_EQ(host.getActiveOverlay(), &a);
    // x 80 is 70 for a, outside its column, yet the drag still goes there: the column is asked at
    // the press only. The false is a's own answer.
    EXPECT_FALSE(host.overlayMouseDrag(event(host, 80, 26, 30)));
    EXPECT_FALSE(host.overlayMouseUp(event(host, 90, 27, 30)));
    EXPECT_EQ(log, (std::vector<std::string>{"a down 20,5 from 20", "a drag 70,6 from 20", "a up 80,7 from 20"}));
    EXPECT_EQ(host.getActiveOverlay(), &a) << "the release keeps the active overlay";
    log.clear();

    // Only b accepts x = 80.
    EXPECT_TRUE(host.overlayMouseDown(event(host, 90, 25, 90)));
    EXPECT_EQ(host.getActiveOverlay(), &b);
    // Outside every overlay's bounds: none is active any more.
    EXPECT_FALSE(host.overlayMouseDown(event(host, 5, 5, 5)));
    EXPECT_EQ(host.getActiveOverlay(), nullptr);
    EXPECT_FALSE(host.overlayMouseDrag(event(host, 6, 5, 5)));
    EXPECT_EQ(log, (std::vector<std::string>{"b down 80,5 from 80"}));

    // A double-click goes to the first accepting overlay and leaves the active one alone.
    log.clear();
    EXPECT_TRUE(host.overlayMouseDoubleClick(event(host, 90, 25, 90)));
    EXPECT_EQ(host.getActiveOverlay(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"b double 80,5 from 80"}));

    // The probes are destroyed before the host, so they leave its list while they still exist.
    host.removeOverlay(&a);
    host.removeOverlay(&b);
}

TEST(OverlayHost, EmptyBoundsGetMovesAndCursorQuestionsButNoPresses)
{
    Host host;
    std::vector<std::string> log;
    // The column takes in every x used here and the probe answers true, so the refused presses can
    // only come from the bounds, which are never set.
    ProbeOverlay a("a", log, -1000, 1000, true);
    host.addOverlay(&a);
    EXPECT_FALSE(host.overlayMouseDown(event(host, 0, 0, 0)));
    EXPECT_FALSE(host.overlayMouseDoubleClick(event(host, 0, 0, 0)));
    host.overlayMouseMove(event(host, 7, 3, 7));
    juce::MouseCursor cursor;
    EXPECT_TRUE(host.findOverlayCursor({7, 3}, cursor));
    // With empty bounds the position arrives unshifted, and neither the press nor the double-click
    // has left an entry.
    EXPECT_EQ(log, (std::vector<std::string>{"a move 7,3 from 7", "a cursor 7"}));
    host.removeOverlay(&a);
    EXPECT_FALSE(host.findOverlayCursor({7, 3}, cursor));
}

TEST(OverlayHost, RemovingTheActiveOverlayEndsItsGesture)
{
    Host host;
    std::vector<std::string> log;
    ProbeOverlay a("a", log, 0, 100, true);
    host.addOverlay(&a);
    host.setOverlayBounds({0, 0, 100, 100});
    EXPECT_TRUE(host.overlayMouseDown(event(host, 5, 5, 5)));
    host.removeOverlay(&a);
    EXPECT_EQ(host.getActiveOverlay(), nullptr);
    // The probe would have answered true, so false shows that the release no longer reaches it.
    EXPECT_FALSE(host.overlayMouseUp(event(host, 5, 5, 5)));
}

TEST(OverlayHost, EachOverlayPaintsOnlyInsideItsBoundsInListOrder)
{
    Host host;
    std::vector<std::string> log;
    // Empty columns accept no press, but painting does not depend on that.
    ProbeOverlay a("a", log, 0, 0, false), b("b", log, 0, 0, false);
    host.addOverlay(&a);
    host.addOverlay(&b);
    a.setParentHostBounds({10, 10, 20, 20});
    b.setParentHostBounds({25, 25, 10, 10});
    // Drops the entries that setting the bounds may have left, so that only painting is compared.
    log.clear();
    const auto image = zelvane::test::render(50, 50, [&](juce::Graphics& g) { host.paintOverlays(g); });
    EXPECT_EQ(log, (std::vector<std::string>{"a paint", "b paint"}));
    // The squares share 25 .. 29 in both directions, and those 25 pixels count once: 400 + 100 −
    // 25 = 475.
    EXPECT_EQ(zelvane::test::countPixels(image, {0, 0, 50, 50}, juce::Colours::red, 0), 20 * 20 + 10 * 10 - 5 * 5);
    // Checks the edges exactly: column 9 is just left of a, 34 is the last one of b, and 35 is the
    // first beyond it.
    EXPECT_EQ(zelvane::test::argb(image, 9, 10), 0u);
    EXPECT_EQ(zelvane::test::argb(image, 34, 34), 0xffff0000u);
    EXPECT_EQ(zelvane::test::argb(image, 35, 34), 0u);
    host.removeOverlay(&a);
    host.removeOverlay(&b);
}
} // namespace
