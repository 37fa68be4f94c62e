/*
 * Checks the curve editor from outside: the mapping between unit points and pixels, curve and
 * handle shapes, mouse handling, listener order and painting. Most mouse tests send made-up events
 * into an editor held by a shared fixture. The editor's own hooks and two registered listeners
 * append text lines to one log, so comparing that log with an expected list checks what was
 * reported, to whom and in which order. A press has to come before a drag or release, because it
 * stores the start point that the later events carry. Painting tests compare snapshots and the
 * editor's count of rendered frames.
 */
#include "gui/graphs/CurveEditor.h"
#include "dsp/signal/Signal32.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using velmor::audio::Curve;
using velmor::audio::CurveEditor;

namespace curveEditorTest
{
using namespace zelvane::test;

namespace
{
using Log = std::vector<std::string>;

// Three decimals keep small float rounding errors out of the text, so whole log lines can be
// compared as strings.
std::string point(juce::Point<float> p)
{
    return juce::String(p.x, 3).toStdString() + "," + juce::String(p.y, 3).toStdString();
}

// Writes every notification as one line: who heard what.
class Recorder : public CurveEditor::Listener
{
public:
    // Holds the log by reference, so lines from several recorders and from the editor land in one
    // list in the order they happened. The log must outlive the recorder.
    Recorder(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override { note("dragStarted", id); }
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle& h) override
    {
        note("dragEnded", id, " at " + point({h.x, h.y}));
    }
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& h) override
    {
        note("position", id, " " + point({h.x, h.y}));
    }
    void handleFocusChanged(CurveEditor*, int id) override { note("focus", id); }
    void handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&) override { note("doubleClick", id); }
    void backGroundDoubleClick(CurveEditor*, juce::Point<float> const& p) override
    {
        m_log.push_back(m_name + " backgroundDoubleClick " + point(p));
    }
    void backGroundClick(CurveEditor*, juce::Point<float> const& p, juce::ModifierKeys const&) override
    {
        m_log.push_back(m_name + " backgroundClick " + point(p));
    }

private:
    // The extra text is appended as it is, so callers put the separating space in it themselves.
    void note(const char* what, int id, std::string const& more = {})
    {
        m_log.push_back(m_name + " " + what + " " + std::to_string(id) + more);
    }
    Log& m_log;
    std::string m_name;
};

// An editor whose own hooks write to the log, to show when they run against the listeners.
class LoggingEditor : public CurveEditor
{
public:
    explicit LoggingEditor(Log& log) : m_log(log) {}

protected:
    // Writes no coordinates. The listeners' lines for the same move carry the position.
    void handlePositionChanged(int id, Handle&) override { m_log.push_back("self position " + std::to_string(id)); }
    void handleFocusChanged(int id) override { m_log.push_back("self focus " + std::to_string(id)); }
    void handleDoubleClick(int id, Handle&) override { m_log.push_back("self doubleClick " + std::to_string(id)); }
    void backGroundClick(juce::Point<float> const& p, juce::ModifierKeys const&) override
    {
        m_log.push_back("self backgroundClick " + point(p));
    }
    void backGroundDoubleClick(juce::Point<float> const& p) override
    {
        m_log.push_back("self backgroundDoubleClick " + point(p));
    }

private:
    Log& m_log;
};

// Handles are not selectable unless asked for, so the selection tests have to turn that on.
CurveEditor::Handle handleAt(float x, float y, float size = 10.0f, bool selectable = false)
{
    CurveEditor::Handle h;
    h.x = x;
    h.y = y;
    h.size = size;
    h.selectable = selectable;
    return h;
}

// Press point and current point are the same and the click count is 2, which makes this a double
// click without movement.
juce::MouseEvent doubleClickAt(juce::Component& c, juce::Point<float> p)
{
    return mouseEvent(c, p, p, {}, 2);
}

// A 201 x 101 editor: the unit square spans 200 x 100 pixels from (1, 1).
class CurveEditorTest : public ::testing::Test
{
protected:
    // The first recorder is added twice and a null listener once on purpose. The expected logs
    // hold each "first" line only once, so they would fail if a repeated registration counted or a
    // null one were called.
    CurveEditorTest() : editor(log), first(log, "first"), second(log, "second")
    {
        editor.setSize(201, 101);
        editor.addListener(&first);
        editor.addListener(&second);
        editor.addListener(&first);
        editor.addListener(nullptr);
        editor.handles[1] = handleAt(0.25f, 0.5f);
        editor.handles[2] = handleAt(0.75f, 0.5f);
    }

    // The id must already be in use: tests add handles through the same handles[id] access, so
    // asking for an unknown id would add a handle.
    juce::Point<float> pixelOf(int id) { return editor.toPixels({editor.handles[id].x, editor.handles[id].y}); }

    // Remembers the point in down, which drag and release pass on as the start of the gesture.
    // Without it the editor would measure the drag distance from the wrong place.
    void press(juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        down = p;
        editor.mouseDown(mouseEvent(editor, p, p, mods));
    }
    void drag(juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        editor.mouseDrag(mouseEvent(editor, p, down, mods));
    }
    // Sends no modifier keys, whatever the press or drag used.
    void release(juce::Point<float> p) { editor.mouseUp(mouseEvent(editor, p, down, {})); }

    // Declared ahead of the editor and the recorders that refer to it, so it is built first and
    // destroyed last.
    Log log;
    LoggingEditor editor;
    Recorder first, second;
    juce::Point<float> down;
};
} // namespace

// Pins the mapping: x is 1 + margin + u * (width - 1 - 2 * margin), and y runs the other way, so
// unit 0 is at the bottom. For 221 x 121 with margins of 10, (1, 0) gives x = 11 + 200 = 211 and y
// = 11 + 100 = 111.
TEST(CurveEditorGeometry, UnitPointsAndPixels)
{
    struct Case
    {
        int w, h;
        float mx, my;
        juce::Point<float> unit, pixel;
    };
    // The last two cases show the limit on the way to pixels: unit values are held between -2 and
    // 2, so -100 becomes -2 and lands on 1 - 400 = -399, and 3 becomes 2 and lands on 401.
    const Case cases[] = {
        {201, 101, 0, 0, {0, 0}, {1, 101}},        {201, 101, 0, 0, {1, 1}, {201, 1}},
        {201, 101, 0, 0, {0.5f, 0.5f}, {101, 51}}, {221, 121, 10, 10, {0, 1}, {11, 11}},
        {221, 121, 10, 10, {1, 0}, {211, 111}},    {201, 101, 0, 0, {-100, 100}, {-399, -99}},
        {201, 101, 0, 0, {3, -3}, {401, 301}},
    };
    for (auto const& c : cases)
    {
        CurveEditor editor;
        editor.setSize(c.w, c.h);
        editor.marginX = c.mx;
        editor.marginY = c.my;
        EXPECT_EQ(editor.toPixels(c.unit), c.pixel) << point(c.unit);
        const auto back = editor.toUnit(c.pixel);
        // The way back is limited more tightly, to the unit square, so points outside it do not
        // return to where they started.
        EXPECT_EQ(back, (juce::Point<float>(juce::jlimit(0.0f, 1.0f, c.unit.x), juce::jlimit(0.0f, 1.0f, c.unit.y))))
            << point(c.unit);
    }
}

TEST(CurveEditorGeometry, EditorWithoutRoomGivesNoUndefinedPoints)
{
    // With margins of 10, a side of 21 leaves 21 - 1 - 20 = 0 pixels to divide by, and the smaller
    // sides leave a negative span. In {0, 100} only the width lacks room.
    const std::pair<int, int> sizes[] = {{0, 0}, {1, 1}, {0, 100}, {21, 21}};
    for (auto const& [w, h] : sizes)
    {
        CurveEditor editor;
        editor.setSize(w, h);
        editor.marginX = 10;
        editor.marginY = 10;
        // (11, 11) is where the square of a 21-pixel editor with 10-pixel margins would start.
        for (auto const p : {juce::Point<float>(0, 0), juce::Point<float>(5, 5), juce::Point<float>(-3, 40),
                             juce::Point<float>(11, 11)})
        {
            const auto unit = editor.toUnit(p);
            EXPECT_TRUE(std::isfinite(unit.x) && std::isfinite(unit.y)) << w << "x" << h;
            const auto pixel = editor.toPixels(unit);
            EXPECT_TRUE(std::isfinite(pixel.x) && std::isfinite(pixel.y)) << w << "x" << h;
        }
    }
}

TEST(CurveEditorGeometry, CurvesFromSignalsAndValues)
{
    velmor::audio::Signal32 signal(velmor::audio::Signal<float>(2, 5, 0.25f));
    const Curve fromSignal(signal, 1, juce::Colours::red, juce::Colours::blue, 3.0f);
    ASSERT_EQ(fromSignal.points.size(), 5);
    // Points are spread evenly from 0 to 1, so five samples sit 1/4 apart: index 1 is at 0.25 and
    // index 4 at 1.
    EXPECT_EQ(fromSignal.points[4], juce::Point<float>(1.0f, 0.25f));
    EXPECT_EQ(fromSignal.points[1], juce::Point<float>(0.25f, 0.25f));
    EXPECT_FLOAT_EQ(fromSignal.thickness, 3.0f);
    EXPECT_FLOAT_EQ(fromSignal.fillBase, 0.0f);

    const Curve fromValues(juce::Array<float>{0.0f, 0.5f, 1.0f}, juce::Colours::red, {}, 4.0f);
    EXPECT_EQ(fromValues.points[1], juce::Point<float>(0.5f, 0.5f));
    // The 4.0f passed above does not reach the thickness here, which stays at the 1.5 of a plain
    // curve.
    EXPECT_FLOAT_EQ(fromValues.thickness, 1.5f);

    // One value leaves no step to spread over, and its x is not a number. That needs isnan, since
    // NaN compares unequal even to itself. The painting test below expects a curve of one point to
    // draw nothing.
    const Curve single(juce::Array<float>{0.5f}, juce::Colours::red, {}, 1.0f);
    ASSERT_EQ(single.points.size(), 1);
    EXPECT_TRUE(std::isnan(single.points[0].x));

    const Curve plain;
    EXPECT_TRUE(plain.points.isEmpty());
    EXPECT_EQ(plain.lineColour, juce::Colour(0xff000000));
    EXPECT_EQ(plain.fillColour, juce::Colour(0x00000000));
    EXPECT_FLOAT_EQ(plain.thickness, 1.5f);
}

// Shapes are centred on the origin and reach about 0.5 to each side, with y growing downwards.
// Each orientation step is a quarter turn clockwise on screen, taking (x, y) to (-y, x): the
// triangle's inside point (0, 0.2) becomes (-0.2, 0), and so on through the four cases.
TEST(CurveEditorGeometry, HandleShapesTurnWithTheirOrientation)
{
    struct Case
    {
        int shape, orientation;
        juce::Point<float> inside, outside;
    };
    const Case cases[] = {
        {CurveEditor::triangle, 0, {0, 0.2f}, {0.4f, 0.2f}},    // points down
        {CurveEditor::triangle, 1, {-0.2f, 0}, {-0.2f, 0.4f}},  // left
        {CurveEditor::triangle, 2, {0, -0.2f}, {-0.4f, -0.2f}}, // up
        {CurveEditor::triangle, 3, {0.2f, 0}, {0.2f, -0.4f}},   // right
        {CurveEditor::tBar, 0, {0, 0.2f}, {0.3f, 0.2f}},        // stem down, bar on top
        {CurveEditor::square, 0, {0.45f, 0.45f}, {0.55f, 0}},   {CurveEditor::circle, 0, {0.3f, 0.3f}, {0.45f, 0.45f}},
    };
    for (auto const& c : cases)
    {
        CurveEditor::Handle h;
        h.shape = c.shape;
        h.orientation = c.orientation;
        const auto path = h.getPath();
        EXPECT_TRUE(path.contains(c.inside)) << c.shape << "/" << c.orientation;
        EXPECT_FALSE(path.contains(c.outside)) << c.shape << "/" << c.orientation;
    }
    // An unknown shape number must give an empty path.
    CurveEditor::Handle odd;
    odd.shape = 9;
    EXPECT_TRUE(odd.getPath().isEmpty());
}

// Handle 1 is at pixel (51, 51) and handle 4 at (61, 51), so their hit areas overlap and distance
// has to decide.
TEST_F(CurveEditorTest, HitTestFindsTheNearestHandleAndTheFirstOnATie)
{
    editor.handles[3] = handleAt(0.25f, 0.5f); // on top of handle 1
    editor.handles[4] = handleAt(0.3f, 0.5f);
    const auto h1 = pixelOf(1).toInt(), h4 = pixelOf(4).toInt();
    EXPECT_EQ(editor.getHandleFromPoint(h1), 1);
    EXPECT_EQ(editor.getHandleFromPoint(h4), 4);
    // Pixel (60, 51) is 9 away from handle 1 but only 1 away from handle 4.
    EXPECT_EQ(editor.getHandleFromPoint(h1 + juce::Point<int>(9, 0)), 4);
    EXPECT_EQ(editor.getHandleFromPoint(h1 + juce::Point<int>(-10, 0)), 1);
    // The reach is 10 pixels on each axis, edge included, so 11 misses. It is a box and not a
    // circle: the corner offset (-9, -9) on the next line is about 12.7 pixels away and still
    // hits.
    EXPECT_EQ(editor.getHandleFromPoint(h1 + juce::Point<int>(-11, 0)), -1);
    EXPECT_EQ(editor.getHandleFromPoint(h1 + juce::Point<int>(-9, -9)), 1);
    EXPECT_EQ(editor.getHandleFromPoint({100, 5}), -1);
}

// Focus, drag start and a first position are all reported by the press itself, before any
// movement. That first position goes to the listeners only, while a real move also runs the
// editor's own hook, and runs it first.
TEST_F(CurveEditorTest, DraggingAHandleTellsListenersLastRegisteredFirst)
{
    const auto start = pixelOf(1);
    press(start);
    drag(start + juce::Point<float>(3.0f, 1.0f)); // rounds to 3 pixels: still pressed
    EXPECT_EQ(editor.getDragState(), CurveEditor::pressed);
    drag(start + juce::Point<float>(4.0f, 0.0f)); // starts the drag, does not move
    EXPECT_EQ(editor.getDragState(), CurveEditor::dragging);
    // Handle 1 goes to x = (101 - 1) / 200 = 0.5 and y = 1 - (26 - 1) / 100 = 0.75.
    drag({101.0f, 26.0f});
    release({101.0f, 26.0f});
    const Log expected{"self focus 1",
                       "second focus 1",
                       "first focus 1",
                       "second dragStarted 1",
                       "first dragStarted 1",
                       "second position 1 0.250,0.500",
                       "first position 1 0.250,0.500",
                       "self position 1",
                       "second position 1 0.500,0.750",
                       "first position 1 0.500,0.750",
                       "second dragEnded 1 at 0.500,0.750",
                       "first dragEnded 1 at 0.500,0.750"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(editor.getDragState(), CurveEditor::idle);
    EXPECT_EQ(editor.getActiveHandleId(), 1);
    EXPECT_FLOAT_EQ(editor.handles[1].x, 0.5f);
}

// Drag end belongs to the press, not to movement: it is reported even when the distance never got
// past the threshold. Repeating the same small drag must not add up to a larger one.
TEST_F(CurveEditorTest, SmallMovesNeverMoveTheHandleButReleaseStillEndsTheDrag)
{
    const auto start = pixelOf(2);
    press(start);
    drag(start + juce::Point<float>(2.4f, 2.4f)); // 3.39 pixels rounds to 3
    drag(start + juce::Point<float>(2.4f, 2.4f));
    release(start + juce::Point<float>(2.4f, 2.4f));
    EXPECT_EQ(log.back(), "first dragEnded 2 at 0.750,0.500");
    EXPECT_FLOAT_EQ(editor.handles[2].x, 0.75f);
}

TEST_F(CurveEditorTest, ModifierKeysLockAnAxis)
{
    struct Case
    {
        const char* name;
        juce::ModifierKeys mods;
        float x, y;
    };
    const auto left = juce::ModifierKeys::leftButtonModifier;
    // The target pixel is (0.5, 0.75) in unit terms and the handle starts at (0.25, 0.5). Alt
    // alone keeps x, alt with shift keeps y, and shift alone locks nothing.
    const Case cases[] = {
        {"none", juce::ModifierKeys(left), 0.5f, 0.75f},
        {"shift", juce::ModifierKeys(left | juce::ModifierKeys::shiftModifier), 0.5f, 0.75f},
        {"alt", juce::ModifierKeys(left | juce::ModifierKeys::altModifier), 0.25f, 0.75f},
        {"alt and shift",
         juce::ModifierKeys(left | juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier), 0.5f, 0.5f},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts the handle back, since the previous case moved it and a locked axis shows its
        // starting value.
        editor.handles[1] = handleAt(0.25f, 0.5f);
        const auto start = pixelOf(1);
        press(start);
        // Uses up the move that only starts the drag, so the next one really moves the handle.
        drag(start + juce::Point<float>(10.0f, 0.0f));
        drag({101.0f, 26.0f}, c.mods);
        release({101.0f, 26.0f});
        EXPECT_FLOAT_EQ(editor.handles[1].x, c.x);
        EXPECT_FLOAT_EQ(editor.handles[1].y, c.y);
    }
}

TEST_F(CurveEditorTest, HandlesDraggedPastTheEdgesStayOnTheSquare)
{
    const auto start = pixelOf(1);
    press(start);
    drag(start + juce::Point<float>(10.0f, 0.0f));
    for (auto const p : {juce::Point<float>(-5000, 9000), juce::Point<float>(1e9f, -1e9f)})
    {
        drag(p);
        EXPECT_GE(editor.handles[1].x, 0.0f);
        EXPECT_LE(editor.handles[1].x, 1.0f);
        EXPECT_GE(editor.handles[1].y, 0.0f);
        EXPECT_LE(editor.handles[1].y, 1.0f);
    }
    // The last target was far to the right and far above, which ends exactly in the top right
    // corner.
    EXPECT_EQ(editor.handles[1].x, 1.0f);
    EXPECT_EQ(editor.handles[1].y, 1.0f);
}

// The focus goes to -1, meaning no handle. The earlier click gives handle 1 the focus, so there is
// one to take away.
TEST_F(CurveEditorTest, BackgroundPressWithoutMultipleSelectionOnlyMovesTheFocus)
{
    // Set by hand to show that a background click leaves an existing selection alone while
    // multiple selection is off.
    editor.handles[2].selected = true;
    press(pixelOf(1));
    release(pixelOf(1));
    log.clear();
    press({101.0f, 90.0f});
    // One pixel below the press, to tell the two points apart: the click is reported at y = 1 - 90
    // / 100 = 0.1, the release point, and not at the press point's 0.11.
    release({101.0f, 91.0f});
    const Log expected{"self focus -1",
                       "second focus -1",
                       "first focus -1",
                       "self backgroundClick 0.500,0.100",
                       "second backgroundClick 0.500,0.100",
                       "first backgroundClick 0.500,0.100"};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(editor.handles[2].selected);
    EXPECT_EQ(editor.getDragState(), CurveEditor::idle);
}

TEST_F(CurveEditorTest, SelectionRectangleSelectsAndFocusesTheFirstHandleCaught)
{
    editor.multipleSelectionEnabled = true;
    editor.handles[1].selectable = true;
    editor.handles[2].selectable = true;
    // Sits at pixel (101, 11), inside the first rectangle, but is not selectable and must be left
    // out.
    editor.handles[3] = handleAt(0.5f, 0.9f, 10.0f, false);
    press({1.0f, 1.0f});
    EXPECT_EQ(editor.getDragState(), CurveEditor::selecting);
    drag({200.0f, 60.0f});
    EXPECT_EQ(editor.getSelectedHandleIds(), (juce::Array<int>{1, 2}));
    EXPECT_EQ(editor.getActiveHandleId(), 1);
    EXPECT_EQ(editor.getSelectionRectangle(), juce::Rectangle<int>(1, 1, 199, 59));
    // The selection follows the rectangle while it shrinks: handle 2 at x = 151 is now outside and
    // drops out.
    drag({120.0f, 60.0f});
    EXPECT_EQ(editor.getSelectedHandleIds(), (juce::Array<int>{1}));
    log.clear();
    // Ending a selection reports a drag end for the focused handle, and no background click.
    release({120.0f, 60.0f});
    EXPECT_EQ(log, (Log{"second dragEnded 1 at 0.250,0.500", "first dragEnded 1 at 0.250,0.500"}));
}

TEST_F(CurveEditorTest, PressOnAnotherSelectableHandleClearsTheSelectionUnlessShiftIsHeld)
{
    editor.multipleSelectionEnabled = true;
    editor.handles[1].selectable = true;
    editor.handles[2].selectable = true;
    press(pixelOf(1));
    release(pixelOf(1));
    EXPECT_EQ(editor.getSelectedHandleIds(), (juce::Array<int>{1}));
    // Shift adds handle 2 to the selection instead of replacing it.
    press(pixelOf(2), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    release(pixelOf(2));
    EXPECT_EQ(editor.getSelectedHandleIds(), (juce::Array<int>{1, 2}));
    // A press on a handle that is already selected keeps the selection.
    press(pixelOf(1));
    release(pixelOf(1));
    EXPECT_EQ(editor.getSelectedHandleIds(), (juce::Array<int>{1, 2}));
    // The new handle is selectable but not yet selected, so a plain press on it drops handles 1
    // and 2.
    editor.handles[3] = handleAt(0.5f, 0.9f, 10.0f, true);
    press(pixelOf(3));
    release(pixelOf(3));
    EXPECT_EQ(editor.getSelectedHandleIds(), (juce::Array<int>{3}));
}

TEST_F(CurveEditorTest, DoubleClicksGoToTheHandleOrTheBackground)
{
    press(pixelOf(2));
    release(pixelOf(2));
    log.clear();
    editor.mouseDoubleClick(doubleClickAt(editor, pixelOf(2)));
    press({101.0f, 90.0f});
    release({101.0f, 90.0f});
    // Empties the log of the focus and click lines from the press and release, leaving those of
    // the double click alone.
    log.clear();
    editor.mouseDoubleClick(doubleClickAt(editor, {101.0f, 90.0f}));
    EXPECT_EQ(log, (Log{"self backgroundDoubleClick 0.500,0.110", "second backgroundDoubleClick 0.500,0.110",
                        "first backgroundDoubleClick 0.500,0.110"}));
}

// The expected list holds one round of lines although two events are sent, which shows that the
// event with a count of 3 added nothing.
TEST_F(CurveEditorTest, DoubleClickOnTheActiveHandle)
{
    press(pixelOf(2));
    release(pixelOf(2));
    log.clear();
    editor.mouseDoubleClick(doubleClickAt(editor, pixelOf(2)));
    // A third click of the same series is no double click.
    editor.mouseDoubleClick(mouseEvent(editor, pixelOf(2), pixelOf(2), {}, 3));
    EXPECT_EQ(log, (Log{"self doubleClick 2", "second doubleClick 2", "first doubleClick 2"}));
}

// The leaver removes itself and a listener still waiting its turn while the editor is going
// through its list. The editor must neither call a removed listener nor skip the one that stays.
TEST_F(CurveEditorTest, ListenerThatLeavesDuringANotificationEndsTheLoopSafely)
{
    struct Leaver : CurveEditor::Listener
    {
        void handleFocusChanged(CurveEditor* e, int) override
        {
            ++told;
            e->removeListener(this);
            e->removeListener(other);
        }
        CurveEditor::Listener* other = nullptr;
        int told = 0;
    };
    Leaver leaver;
    leaver.other = &first;
    // Added last, so it is told first and "first" is gone before its turn comes.
    editor.addListener(&leaver);
    press(pixelOf(1));
    EXPECT_EQ(leaver.told, 1);
    // The later drag start and position lines of the same press also reach only the second
    // recorder.
    EXPECT_EQ(log, (Log{"self focus 1", "second focus 1", "second dragStarted 1", "second position 1 0.250,0.500"}));
}

TEST_F(CurveEditorTest, CurvesSpanTheWidthAndFillDownToTheirBase)
{
    editor.setColour(CurveEditor::backgroundColourId, juce::Colours::black);
    editor.setColour(CurveEditor::outlineColourId, juce::Colours::black);
    Curve line;
    // The points cover only 0.3 to 0.6, so red near both edges proves that the end values are
    // carried on to the full width.
    line.points.addArray({juce::Point<float>(0.3f, 0.5f), juce::Point<float>(0.6f, 0.5f)});
    line.lineColour = juce::Colours::red;
    line.fillColour = juce::Colours::blue;
    line.thickness = 2.0f;
    editor.setCurve(7, line);
    // A single finite point between two undefined ones. Painting has to cope with NaN coordinates.
    Curve undefined;
    undefined.points.addArray({juce::Point<float>(0.0f, std::nanf("")), juce::Point<float>(0.5f, 0.2f),
                               juce::Point<float>(1.0f, std::nanf(""))});
    undefined.lineColour = juce::Colours::green;
    editor.setCurve(8, undefined);
    Curve lonely;
    lonely.points.add({0.5f, 0.5f});
    lonely.lineColour = juce::Colours::white;
    editor.setCurve(9, lonely);

    const auto image = snapshot(editor);
    // The line runs from the left edge to the right edge at mid height, the fill below it.
    EXPECT_TRUE(coloursNear(image.getPixelAt(3, 50), juce::Colours::red, 40));
    EXPECT_TRUE(coloursNear(image.getPixelAt(197, 50), juce::Colours::red, 40));
    EXPECT_TRUE(coloursNear(image.getPixelAt(100, 80), juce::Colours::blue, 1));
    EXPECT_TRUE(coloursNear(image.getPixelAt(100, 30), juce::Colours::black, 1));
    EXPECT_EQ(countPixels(image, image.getBounds(), juce::Colours::white, 30), 0);

    editor.removeCurve(7);
    EXPECT_FALSE(editor.hasCurve(7));
    // Removing an id that was never set must leave the other curves in place.
    editor.removeCurve(1234);
    EXPECT_TRUE(editor.hasCurve(8));
}

// Walks over the size of the first image, so both should be equally large, as snapshots of an
// editor that is not resized are.
static int differingPixels(juce::Image const& a, juce::Image const& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return count;
}

// A repaint with nothing changed must reuse the rendered frame, and each change must cause exactly
// one new rendering.
TEST_F(CurveEditorTest, RepaintsDrawTheCurvesAnewOnlyWhenSomethingTheyShowChanged)
{
    editor.setColour(CurveEditor::backgroundColourId, juce::Colours::black);
    Curve line;
    line.points.addArray({juce::Point<float>(0.0f, 0.3f), juce::Point<float>(1.0f, 0.3f)});
    line.lineColour = juce::Colours::red;
    line.thickness = 2.0f;
    editor.setCurve(7, line);
    // White on a black background, so that moving or recolouring a handle shows up in the pixel
    // comparison.
    for (auto& [id, handle] : editor.handles)
        handle.colour = juce::Colours::white;

    // The changes build on each other and must stay in this order: selecting handle 3, for
    // example, needs the entry that adds it.
    const struct
    {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"a curve moved",
         [&] {
             editor.setCurve(7, Curve(juce::Array<float>{0.6f, 0.6f}, juce::Colours::red, {}, 2.0f));
         }},
        {"a curve's colour",
         [&] {
             // Repeats the values of the entry before, so that the colour is the only difference.
             editor.setCurve(7, Curve(juce::Array<float>{0.6f, 0.6f}, juce::Colours::cyan, {}, 2.0f));
         }},
        {"a curve removed", [&] { editor.removeCurve(7); }},
        {"a handle moved", [&] { editor.handles[1].x = 0.4f; }},
        {"a handle's colour", [&] { editor.handles[2].colour = juce::Colours::yellow; }},
        {"a handle added",
         [&]
         {
             editor.handles[3] = handleAt(0.5f, 0.8f);
             editor.handles[3].colour = juce::Colours::green;
         }},
        {"a handle selected", [&] { editor.handles[3].selected = true; }},
        {"the outline colour", [&] { editor.setColour(CurveEditor::outlineColourId, juce::Colours::orange); }},
        {"the margins", [&] { editor.marginX = 6.0f; }},
    };
    auto before = snapshot(editor);
    auto renders = editor.getFrameRenderCount();
    EXPECT_EQ(renders, 1);
    for (auto const& [change, apply] : changes)
    {
        // Nothing has changed since the last snapshot, so the count must stand still. The message
        // names the change that comes next.
        snapshot(editor);
        EXPECT_EQ(editor.getFrameRenderCount(), renders) << "repainted unchanged before " << change;
        apply();
        const auto after = snapshot(editor);
        EXPECT_EQ(editor.getFrameRenderCount(), renders + 1) << change;
        // A higher count alone would not prove that the change is visible, so the pixels are
        // compared too.
        EXPECT_GT(differingPixels(before, after), 0) << change;
        before = after;
        renders = editor.getFrameRenderCount();
    }
}

// The crosshair needs both the setting and the alt key: the first move has alt without the
// setting, the last has the setting without alt.
TEST_F(CurveEditorTest, CrosshairNeedsToBeEnabled)
{
    const auto alt = juce::ModifierKeys(juce::ModifierKeys::altModifier);
    const juce::Point<float> p(50.0f, 50.0f);
    editor.mouseMove(mouseEvent(editor, p, p, alt));
    EXPECT_FALSE(editor.isCrosshairVisible());
    struct Info : CurveEditor::Listener
    {
        // Supplies the text for the cursor, so there is something to show beside the crosshair.
        void getCursorInfoFromPoint(CurveEditor*, juce::Point<float> const& unit, juce::String& text) override
        {
            text = juce::String(unit.x, 2);
        }
    } info;
    editor.addListener(&info);
    editor.crosshairEnabled = true;
    editor.mouseMove(mouseEvent(editor, p, p, alt));
    EXPECT_TRUE(editor.isCrosshairVisible());
    EXPECT_TRUE(editor.isCursorTextVisible());
    editor.removeListener(&info);
    // Paints with the crosshair still visible after the listener that supplied its text has gone.
    // Nothing is compared; the painting just has to get through.
    snapshot(editor);
    editor.mouseMove(mouseEvent(editor, p, p, {}));
    EXPECT_FALSE(editor.isCrosshairVisible());
}
} // namespace curveEditorTest
