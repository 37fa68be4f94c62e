// The time-axis editor base: view validation, wheel zoom and scroll, empty content, snapping,
// the cursor, listeners and the left-button gesture driven through the window's peer.

#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <functional>

namespace baseEditorTest
{
namespace
{
using zelvane::test::makeSilentClip;
using zelvane::test::TestClipEditor;
using Range = velmor::BaseViewRange::Range;
using velmor::Anchor;
using velmor::AnchorType;

// Calls the wheel handler directly with an event at the editor's centre. The deltas go in
// unchanged, and inertial marks movement that runs on after the fingers or the wheel have let go.
void wheel(TestClipEditor& editor, float deltaX, float deltaY, juce::ModifierKeys mods = {}, bool inertial = false)
{
    juce::MouseWheelDetails details{deltaX, deltaY, false, false, inertial};
    const auto centre = editor.getLocalBounds().getCentre().toFloat();
    editor.mouseWheelMove(zelvane::test::mouseEvent(editor, centre, centre, mods), details);
}

// Several recorders can write to one log, so the entries show the order in which listeners were
// told. The log is held by reference and has to outlive the recorder.
class Recorder : public velmor::BaseEditor::Listener
{
public:
    Recorder(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void viewChanged(velmor::BaseEditor*) override { m_log.push_back(m_name + " view"); }
    void selectionChanged(velmor::BaseEditor*) override { m_log.push_back(m_name + " selection"); }
    void cursorPositionChanged(velmor::BaseEditor*) override { m_log.push_back(m_name + " cursor"); }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// A view holds at least 4 samples and lies within the content. A short one grows around its
// middle, as {10, 10} to {8, 12}; one that sticks out is shifted with its length kept, as {900,
// 1100} to {800, 1000}. Both can apply: {998, 1000} grows to {997, 1001} and then moves to {996,
// 1000}. One longer than the content becomes the whole content.
TEST(BaseEditor, ValidatesViewsAgainstTheContent)
{
    TestClipEditor editor(makeSilentClip(1000, 1));
    const struct
    {
        Range proposed, expected;
    } cases[] = {
        {{100, 200}, {100, 200}}, {{100, 103}, {99, 103}},  {{10, 10}, {8, 12}},        {{900, 1100}, {800, 1000}},
        {{-50, 50}, {0, 100}},    {{-10, 2000}, {0, 1000}}, {{998, 1000}, {996, 1000}}, {{-1, 1}, {0, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor.validateTimeRange(c.proposed), c.expected) << c.proposed.start << "-" << c.proposed.end;
}

TEST(BaseEditor, EmptyContentHasZoomLimitsZeroZeroAndNeverDivides)
{
    TestClipEditor editor(makeSilentClip(0, 2));
    editor.setBounds(0, 0, 400, 100);
    std::vector<std::string> log;
    Recorder recorder(log, "r");
    editor.addListener(&recorder);

    EXPECT_EQ(editor.getZoomLimits(), (Range{0, 0}));
    EXPECT_EQ(editor.getViewRange(), (Range{0, 0}));
    // 0 / 0 of an empty view would raise the invalid flag (and leave a NaN to round).
    for (const float delta : {1.0f, -1.0f, 3.0f, -3.0f})
    {
        // The event is built by hand instead of through wheel(), so that the flags can be cleared
        // after its own arithmetic and right before the handler runs.
        juce::MouseWheelDetails details{0.0f, delta, false, false, false};
        const auto event = zelvane::test::mouseEvent(editor, {5.0f, 5.0f}, {5.0f, 5.0f}, {});
        std::feclearexcept(FE_ALL_EXCEPT);
        editor.mouseWheelMove(event, details);
        EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO)) << "wheel " << delta;
    }
    wheel(editor, 2.0f, 0.0f);
    EXPECT_EQ(editor.getViewRange(), (Range{0, 0}));
    // With no samples in the view, a sample maps to the left edge of the view rectangle and a
    // pixel maps to sample 0.
    EXPECT_EQ(editor.pixelOfSample(12345), editor.getViewRectangle().getX());
    EXPECT_EQ(editor.sampleAtPixel(200), 0);
    EXPECT_EQ(editor.snapPosition(100, 10), 0);
    // The view stayed {0, 0}, so no listener was called. The message is evaluated only on failure,
    // when the log has a first entry.
    EXPECT_TRUE(log.empty()) << log.front();
    editor.setCursorPosition(50, true);
    EXPECT_EQ(editor.getCursorPosition(), 0);
    EXPECT_EQ(editor.getViewRange(), (Range{0, 0}));

    // Not even a zero-width editor divides.
    editor.setBounds(0, 0, 2, 2);
    wheel(editor, 0.0f, 1.0f);
    EXPECT_EQ(editor.sampleAtPixel(5), 0);
    editor.removeListener(&recorder);
}

// A delta of 1/3 halves the view. The cursor at 12500 lies a quarter into 10000-20000, so the new
// 5000 samples start a quarter of their length before it: 12500 - 1250 = 11250.
TEST(BaseEditor, WheelZoomKeepsAVisibleCursorOnItsPixelAndCentresAHiddenOne)
{
    TestClipEditor editor(makeSilentClip(100000, 1));
    editor.setBounds(0, 0, 1002, 100);
    editor.setViewRange({10000, 20000});
    editor.setCursorPosition(12500, false);
    const auto pixel = editor.pixelOfSample(12500);
    wheel(editor, 0.0f, 1.0f / 3.0f);
    EXPECT_EQ(editor.getViewRange(), (Range{11250, 16250}));
    EXPECT_EQ(editor.pixelOfSample(12500), pixel);

    // 50000 lies outside 11250-16250, so there is no pixel to keep. The new length of 2500 is laid
    // around the cursor instead, 1250 samples to each side.
    editor.setCursorPosition(50000, false);
    wheel(editor, 0.0f, 1.0f / 3.0f);
    EXPECT_EQ(editor.getViewRange(), (Range{48750, 51250})) << "half the length, centred on the cursor";

    // Zoomed out past the content: the whole clip.
    wheel(editor, 0.0f, -3.0f);
    EXPECT_EQ(editor.getViewRange(), (Range{0, 100000}));
    // Each of the three wheel movements stored the view once.
    EXPECT_EQ(editor.viewHistoryCalls, 3);
}

// A horizontal delta of 1 moves the view by a tenth of its length, here 1000 of 10000 samples.
// With shift the vertical delta takes that role, so -0.5 moves it back by 500.
TEST(BaseEditor, WheelScrollsATenthAndCtrlTurnsToTheVerticalAxis)
{
    TestClipEditor editor(makeSilentClip(100000, 1));
    editor.setBounds(0, 0, 1002, 100);
    editor.setViewRange({10000, 20000});
    wheel(editor, 1.0f, 0.0f);
    EXPECT_EQ(editor.getViewRange(), (Range{11000, 21000}));
    wheel(editor, 0.0f, -0.5f, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(editor.getViewRange(), (Range{10500, 20500}));
    // At the start of the content a scroll to the left has nowhere to go, and the view keeps its
    // length.
    editor.setViewRange({0, 10000});
    wheel(editor, -1.0f, 0.0f);
    EXPECT_EQ(editor.getViewRange(), (Range{0, 10000}));

    // The ctrl movement and its inertial tail leave the time axis alone and store no view.
    const int stored = editor.viewHistoryCalls;
    wheel(editor, 1.0f, 1.0f, juce::ModifierKeys::ctrlModifier);
    // This event carries no ctrl and is only marked as inertial, as when the key is released while
    // the wheel still runs on.
    wheel(editor, 1.0f, 1.0f, {}, true);
    EXPECT_EQ(editor.getViewRange(), (Range{0, 10000}));
    EXPECT_EQ(editor.viewHistoryCalls, stored);
}

// Five pixels are 500 samples here, and the distance must be smaller than that: 400 snaps to the
// view's start at 0, while 500 stays. A region offers both its edges, so 59700 snaps to its end at
// 60000. For a block the far end can snap too: 20000 + 9700 ends at 29700, 300 short of the split
// at 30000, so the block starts at 20300. With 9400 the gap is 600 and nothing moves.
TEST(BaseEditor, SnapsToViewEdgesAndAnchorEdgesWithinFivePixels)
{
    auto clip = makeSilentClip(100000, 1);
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::trackSplit, 30000));
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::regionMarker, 50000, 10000));
    TestClipEditor editor(clip);
    editor.setBounds(0, 0, 1002, 100); // 100 samples per pixel
    const struct
    {
        long long position, blockLength, expected;
    } cases[] = {
        {400, 0, 0},          {500, 0, 500},        {99600, 0, 100000},   {99500, 0, 99500},
        {30400, 0, 30000},    {29600, 0, 30000},    {30500, 0, 30500},    {59700, 0, 60000},
        {20000, 9700, 20300}, {20000, 9400, 20000}, {45000, 4700, 45300},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor.snapPosition(c.position, c.blockLength), c.expected) << c.position << "+" << c.blockLength;

    // 40000 is 10000 samples away from both the split at 30000 and the region's start at 50000.
    // The edge that was found comes back through the second argument.
    int64_t edge = 0;
    EXPECT_EQ(editor.findNearestAnchor(40000, edge)->m_type, AnchorType::trackSplit) << "equal distance: first wins";
    EXPECT_EQ(edge, 30000);
}

// Scrolling keeps the view's length and moves it just far enough: a cursor beyond the end becomes
// the new end, and one before the start becomes the new start.
TEST(BaseEditor, CursorStaysInTheContentAndScrollsIntoView)
{
    TestClipEditor editor(makeSilentClip(100000, 1));
    editor.setBounds(0, 0, 1002, 100);
    editor.setViewRange({10000, 20000});
    std::vector<std::string> log;
    Recorder recorder(log, "r");
    editor.addListener(&recorder);

    editor.setCursorPosition(25000, true);
    EXPECT_EQ(editor.getViewRange(), (Range{15000, 25000}));
    editor.setCursorPosition(5000, true);
    EXPECT_EQ(editor.getViewRange(), (Range{5000, 15000}));
    // Past the content the cursor stops at the length, and with false the view stays at
    // 5000-15000.
    editor.setCursorPosition(200000, false);
    EXPECT_EQ(editor.getCursorPosition(), 100000);
    log.clear();
    // The cursor is now outside the view and scrolling is asked for, yet an unchanged position
    // causes neither a cursor nor a view message.
    editor.setCursorPosition(editor.getCursorPosition(), true);
    EXPECT_TRUE(log.empty()) << "the same position tells nobody";
    editor.removeListener(&recorder);
}

// Adding a second time has no effect: had it moved a to the newest place, "a view" would come
// first. A null listener is ignored.
TEST(BaseEditor, ListenersAreToldNewestFirstAndOnlyOnce)
{
    TestClipEditor editor(makeSilentClip(100000, 1));
    editor.setBounds(0, 0, 1002, 100);
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b");
    editor.addListener(&a);
    editor.addListener(&b);
    editor.addListener(&a);
    editor.addListener(nullptr);
    editor.setViewRange({0, 5000});
    EXPECT_EQ(log, (std::vector<std::string>{"b view", "a view"}));
    editor.removeListener(&a);
    editor.removeListener(&b);
}

/** Changes the editor's listeners when it hears of a view change. */
class Meddler : public velmor::BaseEditor::Listener
{
public:
    // The action runs inside the notification, after the log entry, so its changes reach the
    // listener list while the editor is still going through it.
    Meddler(std::vector<std::string>& log, std::function<void()> action) : m_log(log), m_action(std::move(action)) {}
    void viewChanged(velmor::BaseEditor*) override
    {
        m_log.push_back("meddler view");
        if (m_action)
            m_action();
    }
    void cursorPositionChanged(velmor::BaseEditor*) override {}

private:
    std::vector<std::string>& m_log;
    std::function<void()> m_action;
};

// The meddler was added last and so is told first, before the two others. Its action removes
// first, whose turn has not come yet, and adds late, which has to wait for the next change.
TEST(BaseEditor, ListenersChangedDuringANotificationAreToldOnlyWhileRegistered)
{
    TestClipEditor editor(makeSilentClip(100000, 1));
    editor.setBounds(0, 0, 1002, 100);
    std::vector<std::string> log;
    Recorder first(log, "first"), second(log, "second"), late(log, "late");
    Meddler meddler(log,
                    [&]
                    {
                        editor.removeListener(&first);
                        editor.addListener(&late);
                    });
    editor.addListener(&first);
    editor.addListener(&second);
    editor.addListener(&meddler);
    editor.setViewRange({0, 5000});
    EXPECT_EQ(log, (std::vector<std::string>{"meddler view", "second view"}))
        << "the removed one is skipped, the added one waits, the others are told";
    log.clear();
    // The action runs again here without effect, as first is already gone and late is already
    // registered. Being the newest, late is now told before the meddler.
    editor.setViewRange({0, 6000});
    EXPECT_EQ(log, (std::vector<std::string>{"late view", "meddler view", "second view"}));
    editor.removeListener(&second);
    editor.removeListener(&meddler);
    editor.removeListener(&late);
}

// The edge that stays is the one farther from the cursor, not from the new position. With the
// cursor at 1000 in 1000-2000 it is 2000, so moving to 5000 selects 2000-5000.
TEST(BaseEditor, ShiftClickExtensionSpansFromTheFarEdgeOfTheSelection)
{
    TestClipEditor editor(makeSilentClip(100000, 1));
    editor.setBounds(0, 0, 1002, 100);
    velmor::Selection s;
    s.m_hasTimeRange = true;
    s.m_timeRange = {1000, 2000};
    editor.setSelection(s);
    editor.setCursorPosition(1000, false);
    editor.modifySelectionToPosition(5000);
    EXPECT_EQ(editor.getSelection().m_timeRange, (velmor::types::Range<long long>{2000, 5000}));
    EXPECT_EQ(editor.getCursorPosition(), 5000);
    // The cursor is now at 5000, so 2000 is again the far edge. The target -30 is limited to 0,
    // and the range is put in ascending order.
    editor.modifySelectionToPosition(-30);
    EXPECT_EQ(editor.getSelection().m_timeRange, (velmor::types::Range<long long>{0, 2000}));
}

// Shows the editor on screen, so that mouse input can be sent to it as real gestures. onScreen is
// declared after the editor and therefore goes away before it.
class GestureTest : public ::testing::Test
{
protected:
    GestureTest() : editor(makeSilentClip(100000, 1))
    {
        editor.setBounds(0, 0, 1002, 100); // 100 samples per pixel from x = 1
        onScreen = std::make_unique<zelvane::test::OnScreen>(editor);
    }

    TestClipEditor editor;
    std::unique_ptr<zelvane::test::OnScreen> onScreen;
};

// The press at x = 201 is sample (201 - 1) * 100 = 20000. A move to (204, 52) is still under the
// threshold, while (206, 50) is exactly five pixels away and already counts.
TEST_F(GestureTest, SelectionReactsOnlyAfterFivePixels)
{
    using zelvane::test::sendMouse;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    zelvane::test::moveMouseTo(editor, {201, 50});
    sendMouse(editor, {201, 50}, left);
    EXPECT_EQ(editor.getUIState(), velmor::BaseEditor::UIStateSelection);
    sendMouse(editor, {204, 52}, left); // 3.6 pixels
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"begin"}));
    sendMouse(editor, {206, 50}, left);
    sendMouse(editor, {401, 50}, left);
    // No button is held any more, which ends the gesture; the position is unchanged, so no further
    // update is logged.
    sendMouse(editor, {401, 50}, {});
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"begin", "update", "update", "end"}));
    EXPECT_EQ(editor.getSelection().m_timeRange, (velmor::types::Range<long long>{20000, 40000}));
    EXPECT_EQ(editor.getUIState(), velmor::BaseEditor::UIStateNone);
}

// With the drag-and-drop state a press inside the selection may become a move of its content.
// Without a drag it counts as a click, which leaves an empty range at the clicked sample, 15000.
TEST_F(GestureTest, DragAndDropClickEmptiesTheSelectionAndMovesTheCursor)
{
    using zelvane::test::sendMouse;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    velmor::Selection s;
    s.m_hasTimeRange = true;
    s.m_timeRange = {10000, 30000};
    editor.setSelection(s);
    editor.setProbe(velmor::BaseEditor::UIStateDragDrop);

    zelvane::test::clickAt(editor, {151, 50});
    EXPECT_EQ(editor.getSelection().m_timeRange, (velmor::types::Range<long long>{15000, 15000}));
    EXPECT_EQ(editor.getCursorPosition(), 15000);

    // The click emptied the selection, so it is set again before the real drag.
    editor.setSelection(s);
    zelvane::test::moveMouseTo(editor, {151, 50});
    sendMouse(editor, {151, 50}, left);
    sendMouse(editor, {501, 50}, left);
    sendMouse(editor, {501, 50}, {});
    // Neither the click nor the drag went through the selection hooks; the only entry is the drop
    // at (501 - 1) * 100.
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"drop 50000"}));
}

// Dragging 100 pixels to the left shows samples 1000 later. At x = 900 the pointer is 400 pixels
// right of the press, so the view starts 4000 before its original 10000.
TEST_F(GestureTest, MiddleButtonPansAndStopsAtTheStart)
{
    using zelvane::test::sendMouse;
    const auto middle = juce::ModifierKeys::middleButtonModifier;
    editor.setViewRange({10000, 20000}); // 10 samples per pixel
    zelvane::test::moveMouseTo(editor, {500, 50});
    sendMouse(editor, {500, 50}, middle);
    sendMouse(editor, {400, 50}, middle);
    EXPECT_EQ(editor.getViewRange(), (Range{11000, 21000})) << "the content follows the mouse";
    sendMouse(editor, {900, 50}, middle);
    EXPECT_EQ(editor.getViewRange(), (Range{6000, 16000}));
    sendMouse(editor, {900, 50}, {});
    editor.setViewRange({0, 10000});
    std::vector<std::string> log;
    Recorder recorder(log, "r");
    editor.addListener(&recorder);
    sendMouse(editor, {500, 50}, middle);
    // A drag to the right would show samples before 0. The view stays where it is, so the listener
    // hears nothing.
    sendMouse(editor, {700, 50}, middle);
    sendMouse(editor, {700, 50}, {});
    EXPECT_TRUE(log.empty());
    editor.removeListener(&recorder);
}
} // namespace

namespace
{
TEST_F(GestureTest, AutoScrollMovesAFifthOfTheOvershootPerTick)
{
    using zelvane::test::sendMouse;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    editor.setViewRange({0, 10000}); // 10 samples per pixel
    zelvane::test::moveMouseTo(editor, {901, 50});
    sendMouse(editor, {901, 50}, left);
    sendMouse(editor, {1001, 50}, left);
    ASSERT_EQ(editor.getSelection().m_timeRange, (velmor::types::Range<long long>{9000, 10000}));

    // The real pointer 50 pixels right of the view rectangle: each tick scrolls by 10 pixels.
    juce::Desktop::setMousePosition(editor.localPointToGlobal(juce::Point<int>{1051, 50}));
    // The tick works with the real pointer, so the test waits until its new position is reported.
    ASSERT_TRUE(zelvane::test::pumpUntil([&] { return editor.getMouseXYRelative().x == 1051; }));
    // Calling the tick directly lets the test check one step at a time. 50 pixels of overshoot
    // give 10 pixels, or 100 samples; x = 1051 then lies at 100 + 1050 * 10 = 10600, the new end
    // of the selection.
    editor.timerCallback();
    EXPECT_EQ(editor.getViewRange(), (Range{100, 10100}));
    EXPECT_EQ(editor.getSelection().m_timeRange, (velmor::types::Range<long long>{9000, 10600}))
        << "the gesture goes on at the sample under the pointer";
    editor.timerCallback();
    EXPECT_EQ(editor.getViewRange(), (Range{200, 10200}));
    EXPECT_EQ(editor.getSelection().m_timeRange, (velmor::types::Range<long long>{9000, 10700}));
    // Releasing the button ends the gesture, so the next tick leaves the view alone although the
    // pointer is still outside.
    sendMouse(editor, {1051, 50}, {});
    editor.timerCallback();
    EXPECT_EQ(editor.getViewRange(), (Range{200, 10200})) << "no gesture, no scrolling";
}

/** An editor whose gesture rectangle has no width. */
class NarrowEditor : public TestClipEditor
{
public:
    using TestClipEditor::TestClipEditor;
    // Only the rectangle used for gestures is empty; viewRectangle keeps its normal size from
    // resized().
    juce::Rectangle<int> getCurrentViewRectangle() override { return {1, 1, 0, 10}; }
};

// The press starts a gesture and the pointer is then placed to the right of the empty rectangle,
// so the tick has to deal with a width of 0.
TEST(BaseEditor, AutoScrollOverAnEmptyGestureRectangleDoesNotDivide)
{
    NarrowEditor editor(makeSilentClip(100000, 1));
    editor.setBounds(0, 0, 1002, 100);
    zelvane::test::OnScreen onScreen(editor);
    zelvane::test::moveMouseTo(editor, {500, 50});
    zelvane::test::sendMouse(editor, {500, 50}, juce::ModifierKeys::leftButtonModifier);
    juce::Desktop::setMousePosition(editor.localPointToGlobal(juce::Point<int>{900, 50}));
    editor.timerCallback();
    EXPECT_EQ(editor.getViewRange(), (Range{0, 100000}));
    zelvane::test::sendMouse(editor, {500, 50}, {});
}
} // namespace
} // namespace baseEditorTest
