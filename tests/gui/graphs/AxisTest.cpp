/*
 * Checks the axis that labels a graph: which markers it picks, where they stand, how the mouse
 * changes its range and whether it paints. Most tests run a table of cases, building a new axis
 * for each row so that no state carries over. The marker tests set size, mapping, mode and range,
 * then read labels and positions back and recompute each position from its label. The mouse tests
 * send press, move and release straight to the handlers of an 817 pixel wide logarithmic axis and
 * read both the new range and what two listeners were told.
 */
#include "gui/graphs/Axis.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <cmath>
#include <string>
#include <vector>

using velmor::audio::Axis;

namespace axisTest
{
using namespace zelvane::test;

namespace
{
// Labels and positions of one axis as parallel lists: index i in both belongs to the same marker.
// A position is a fraction of the range, 0 at its start and 1 at its end, and not a pixel.
struct Shown
{
    std::vector<std::string> labels;
    std::vector<float> positions;
};

// Copies the markers out in the order the axis keeps them, so a test compares order as well as
// content. The labels become std::string, which the tests compare with plain literals and parse
// with std::stod.
Shown shown(Axis const& axis)
{
    Shown s;
    for (auto const& m : axis.getMarkers())
    {
        s.labels.push_back(m.label.toStdString());
        s.positions.push_back(m.position);
    }
    return s;
}

// Makes a new mapping on each call, so no two axes in these tests share one.
std::shared_ptr<velmor::BaseValueMapping> logarithmic()
{
    return std::make_shared<velmor::LogarithmicValueMapping>();
}

using Labels = std::vector<std::string>;
} // namespace

// The axis is never given a size, which is why it has no markers and takes no hits although its
// range is already 0 to 100.
TEST(Axis, DefaultsAreAsDocumented)
{
    Axis axis;
    EXPECT_EQ(axis.getRange(), (velmor::types::Range<double>(0.0, 100.0)));
    EXPECT_TRUE(axis.getMarkers().empty());
    EXPECT_FLOAT_EQ(axis.getFont().getHeight(), 12.0f);
    EXPECT_FALSE(axis.hitTest(1, 1));
    EXPECT_EQ(axis.getValueMapping(), nullptr);
}

// The step decides the precision and the value alone does not: 0.1 reads "0.10" under a step of
// 0.05, because the neighbouring markers need two decimals.
TEST(Axis, LabelTextFollowsTheStep)
{
    struct Case
    {
        double value, step;
        const char* text;
    };
    // Halves round away from zero, so 2.5 gives "3" and -2.5 gives "-3". The "k" form needs both a
    // value of at least 1000 and a coarse step: 1000 is "1k" under a step of 100 but "1000" under
    // 10, where neighbours such as 1010 would need more digits.
    const Case cases[] = {{0.5, 0.5, "0.5"},        {1.0, 0.5, "1.0"},        {1.5, 0.5, "1.5"},
                          {0.05, 0.05, "0.05"},     {0.1, 0.05, "0.10"},      {12.25, 0.01, "12.25"},
                          {20.0, 10.0, "20"},       {-2.5, 5.0, "-3"},        {2.5, 5.0, "3"},
                          {19999.6, 1000.0, "20k"}, {-2000.0, 1000.0, "-2k"}, {999.0, 1000.0, "999"},
                          {1500.0, 100.0, "1.5k"},  {1000.0, 100.0, "1k"},    {1000.0, 10.0, "1000"}};
    for (auto const& c : cases)
        EXPECT_EQ(Axis::labelText(c.value, c.step), c.text) << c.value << " under " << c.step;
}

// Expects exact label lists for given lengths, then checks each position against its own label.
// The length matters as much as the range: 0 to 1.5 gets whole numbers at 60 pixels, but steps of
// 0.5, and so one decimal, at 120.
TEST(Axis, AutomaticMarkersOverLinearAndLogarithmicRanges)
{
    struct Case
    {
        const char* name;
        int side;
        int width, height;
        double start, end;
        bool log;
        Labels labels;
    };
    const Case cases[] = {
        {"0 to 100 across 400", Axis::bottom, 400, 30, 0, 100, false, {"0", "20", "40", "60", "80", "100"}},
        // The step from 20 is 20, but the step at 40 is 50: 40 gives way to 50, less than a step
        // further and still a label apart from 20, and the scale keeps to 1, 2, 5.
        {"20 Hz to 20 kHz across 800",
         Axis::bottom,
         800,
         30,
         20,
         20000,
         true,
         {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"}},
        {"20 Hz to 20 kHz across 1000",
         Axis::bottom,
         1000,
         30,
         20,
         20000,
         true,
         {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"}},
        // The first step (50) lies beyond the start: the walk begins at the start.
        {"20 Hz to 20 kHz across 300", Axis::bottom, 300, 30, 20, 20000, true, {"20", "200", "1k", "5k"}},
        {"40 Hz to 40 kHz across 800",
         Axis::bottom,
         800,
         30,
         40,
         40000,
         true,
         {"40", "100", "200", "500", "1k", "2k", "5k", "10k", "20k", "40k"}},
        {"0 to 1.5 up 60", Axis::left, 40, 60, 0, 1.5, false, {"0", "1"}},
        {"0 to 1.5 up 120", Axis::left, 40, 120, 0, 1.5, false, {"0.0", "0.5", "1.0", "1.5"}},
        {"0 to 0.1 up 300",
         Axis::left,
         40,
         300,
         0,
         0.1,
         false,
         {"0.00", "0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0.08", "0.09", "0.10"}},
        {"-60 to 0 up 300",
         Axis::right,
         40,
         300,
         -60,
         0,
         false,
         {"-60", "-55", "-50", "-45", "-40", "-35", "-30", "-25", "-20", "-15", "-10", "-5", "0"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Axis axis;
        axis.setSide(c.side);
        axis.setSize(c.width, c.height);
        if (c.log)
            axis.setValueMapping(logarithmic());
        axis.setRange(c.start, c.end);
        const auto s = shown(axis);
        EXPECT_EQ(s.labels, c.labels);
        EXPECT_LE(s.labels.size(), static_cast<size_t>(Axis::maximumMarkerCount));
        // Every marker stands where the mapping puts its value.
        auto const& mapping = *axis.getValueMapping();
        // Bounded by both lists, since the checks above do not stop the test when the labels
        // differ from what was expected.
        for (size_t i = 0; i < s.labels.size() && i < s.positions.size(); ++i)
        {
            const auto& label = s.labels[i];
            // std::stod stops at the "k", so "2k" parses as 2 and is then multiplied by 1000. This
            // works only while the labels in the table are exact; a rounded label would give a
            // value beside its marker.
            const auto value = std::stod(label) * (label.back() == 'k' ? 1000.0 : 1.0);
            // Distance in mapped units as a share of the whole span. For 200 on 20 to 20000 that
            // is one decade of three, so 1/3.
            const auto expected = (mapping.forward(value) - mapping.forward(c.start)) /
                                  (mapping.forward(c.end) - mapping.forward(c.start));
            EXPECT_NEAR(s.positions[i], expected, 1e-6) << s.labels[i];
        }
        EXPECT_EQ(axis.getCurrentMarkerPositions(), s.positions);
    }
}

// The logarithm of 0 is minus infinity, so there is no finite start from which a position could be
// measured.
TEST(Axis, LogarithmicAxisFromZeroHasNoMarkers)
{
    Axis axis;
    axis.setSize(800, 30);
    axis.setSide(Axis::bottom);
    axis.setValueMapping(logarithmic());
    axis.setRange(0, 20000);
    EXPECT_TRUE(axis.getMarkers().empty());
}

// In this mode the range holds linear amplitudes while the labels are decibels. A range through
// zero shows each level twice, once for each sign, with a single silence marker.
TEST(Axis, DecibelMarkersOverAmplitudeRanges)
{
    struct Case
    {
        const char* name;
        double start, end;
        Labels labels;
    };
    // The infinity sign is spelled as UTF-8 bytes, so the comparison does not depend on the
    // encoding of the source file.
    const std::string inf = juce::String(juce::CharPointer_UTF8("-\xe2\x88\x9e")).toStdString();
    const Case cases[] = {
        {"-1 to 1", -1, 1, {inf, "-15", "-9", "-5", "-2", "0", "-15", "-9", "-5", "-2", "0"}},
        {"0.001 to 1", 0.001, 1, {"-60", "-21", "-15", "-11", "-8", "-6", "-4", "-2", "-1"}},
        {"0 to 1", 0, 1, {inf, "-21", "-15", "-11", "-8", "-6", "-4", "-2", "-1", "0"}},
        {"-1 to 0", -1, 0, {inf, "-21", "-15", "-11", "-8", "-6", "-4", "-2", "-1", "0"}},
        // Walked from the loud end, so other candidates are dropped than from 0.001 to 1.
        {"-1 to -0.001", -1, -0.001, {"0", "-1", "-2", "-3", "-5", "-7", "-9", "-12", "-16", "-23"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Axis axis;
        axis.setSize(40, 300);
        axis.setMarkerMode(Axis::decibelMarkers);
        axis.setRange(c.start, c.end);
        const auto s = shown(axis);
        EXPECT_EQ(s.labels, c.labels);
        for (size_t i = 0; i < s.labels.size(); ++i)
        {
            // The silence label has no number to parse and std::stod would throw on it. It belongs
            // at amplitude 0, which is 0.5 of the way along -1 to 1 and 0 along 0 to 1.
            if (s.labels[i] == inf)
            {
                EXPECT_FLOAT_EQ(s.positions[i], static_cast<float>(-c.start / (c.end - c.start)));
                continue;
            }
            const auto magnitude = std::pow(10.0, std::stod(s.labels[i]) / 20.0);
            // The negative half of a range through zero carries the negative amplitudes.
            const auto silence = static_cast<float>(-c.start / (c.end - c.start));
            // The label carries no sign of the amplitude, so the position has to tell the halves
            // apart. On -1 to 1 the label "-9" means about 0.355: it stands near 0.32 for the
            // negative half and near 0.68 for the positive.
            const auto negativeHalf = c.end <= 0 || (c.start < 0 && s.positions[i] < silence);
            const auto value = negativeHalf ? -magnitude : magnitude;
            EXPECT_NEAR(s.positions[i], (value - c.start) / (c.end - c.start), 1e-5) << s.labels[i];
        }
    }
}

// The 300 pixel axis has 266 pixels between its margins, so "b" lies under 3 pixels from "a" and
// is dropped: the earlier marker wins. A position beyond 1 is kept, so callers may receive markers
// outside the visible range.
TEST(Axis, CustomMarkersAreThinnedSoLabelsDoNotCollide)
{
    Axis axis;
    axis.setSize(40, 300);
    axis.setCustomMarkers({{"a", 0.0f}, {"b", 0.01f}, {"c", 0.5f}, {"outside", 1.5f}});
    EXPECT_EQ(shown(axis).labels, (Labels{"a", "c", "outside"}));
    EXPECT_EQ(axis.getCurrentMarkerPositions(), (std::vector<float>{0.0f, 0.5f, 1.5f}));
}

// Each row takes away something the marker search needs: an area, a span, a finite end or a
// defined logarithm. NaN compares false with everything, so a check for end <= start alone would
// let it through.
TEST(Axis, DegenerateAxesHaveNoMarkersAndNeverSpin)
{
    struct Case
    {
        const char* name;
        int mode;
        int width, height;
        double start, end;
        bool log;
    };
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"zero width", Axis::automaticMarkers, 0, 300, 0, 100, false},
        {"zero height", Axis::decibelMarkers, 40, 0, -1, 1, false},
        {"empty range", Axis::automaticMarkers, 40, 300, 5, 5, false},
        {"empty decibel range", Axis::decibelMarkers, 40, 300, 0.5, 0.5, false},
        {"infinite end", Axis::automaticMarkers, 40, 300, 0, inf, false},
        {"undefined start", Axis::automaticMarkers, 40, 300, nan, 10, false},
        {"infinite decibel end", Axis::decibelMarkers, 40, 300, -1, inf, false},
        {"undefined decibel start", Axis::decibelMarkers, 40, 300, nan, 1, false},
        {"negative logarithmic", Axis::automaticMarkers, 40, 300, -10, 10, true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Axis axis;
        axis.setSize(c.width, c.height);
        if (c.log)
            axis.setValueMapping(logarithmic());
        axis.setMarkerMode(c.mode);
        axis.setRange(c.start, c.end);
        EXPECT_TRUE(axis.getMarkers().empty());
        // Painting has to cope with an empty marker list too; an axis without area has no image to
        // take.
        if (c.width > 0 && c.height > 0)
            snapshot(axis);
    }
}

TEST(Axis, MarkerCountIsBoundedOnHugeAndTinyAxes)
{
    struct Case
    {
        const char* name;
        int mode;
        int height;
        double start, end;
    };
    // Doubles near 1e17 are 16 apart, so adding a step of 1 there changes nothing and a walk by
    // addition would never reach the end. The tall axes have room for far more labels than the
    // maximum, and 1e300 exceeds what a float can hold, so positions must be scaled down before
    // they are narrowed.
    const Case cases[] = {
        // Steps far below the resolution of the values.
        {"narrow range of huge values", Axis::automaticMarkers, 300, 1e17, 1e17 + 64},
        {"very tall axis", Axis::automaticMarkers, 1 << 28, 0, 1},
        {"decibels on a very tall axis", Axis::decibelMarkers, 1 << 28, 1e-30, 1},
        {"huge span", Axis::automaticMarkers, 300, -1e300, 1e300},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Axis axis;
        axis.setSize(40, c.height);
        axis.setMarkerMode(c.mode);
        axis.setRange(c.start, c.end);
        EXPECT_LE(axis.getMarkers().size(), static_cast<size_t>(Axis::maximumMarkerCount));
        for (auto p : axis.getCurrentMarkerPositions())
            EXPECT_TRUE(std::isfinite(p));
    }
}

namespace
{
// Keeps every range it is told, in order, so a test can check how often the axis reported as well
// as what.
struct Recorder : Axis::Listener
{
    void axisRangeChanged(velmor::types::Range<double> const& range) override { ranges.push_back(range); }
    void resetAxisRange() override { ++resets; }
    std::vector<velmor::types::Range<double>> ranges;
    int resets = 0;
};

// An equalizer's frequency axis: 817 wide, so that the span between the margins is 783.
struct FrequencyAxis
{
    // The limits leave no room below 20 and one octave above 20000. The minimum span is in mapped
    // units, so 0.5 is half a decade. The listeners are added last, so they record only what the
    // test itself causes.
    FrequencyAxis()
    {
        axis.setSide(Axis::bottom);
        axis.setSize(817, 30);
        axis.setValueMapping(logarithmic());
        axis.setRange(20, 20000);
        axis.setRangeLimits(20, 40000);
        axis.setMinimumSpan(0.5);
        axis.setInteractive(true);
        axis.addListener(&first);
        axis.addListener(&second);
    }

    // Moves in a single jump, with the press position passed to all three events. Coordinates are
    // not clamped, so a test can drag far outside the axis.
    void drag(float fromX, float toX)
    {
        const juce::Point<float> from(fromX, 10.0f), to(toX, 10.0f);
        axis.mouseDown(mouseEvent(axis, from, from));
        axis.mouseDrag(mouseEvent(axis, to, from));
        axis.mouseUp(mouseEvent(axis, to, from, {}));
    }

    Axis axis;
    Recorder first, second;
};
} // namespace

// The ends of the range lie at x 17 and 800, and each is grabbed within 7 pixels: 10 to 24 and 793
// to 807. Between them a drag shifts the range. The area that reacts at all runs from 9 to 807,
// which is why 9 still shifts while 808 does nothing.
TEST(Axis, DragModesByPressPosition)
{
    FrequencyAxis f;
    const std::pair<int, int> cases[] = {{5, Axis::dragNone},     {9, Axis::dragShift},     {10, Axis::dragMinimum},
                                         {24, Axis::dragMinimum}, {25, Axis::dragShift},    {400, Axis::dragShift},
                                         {792, Axis::dragShift},  {793, Axis::dragMaximum}, {807, Axis::dragMaximum},
                                         {808, Axis::dragNone}};
    for (auto const& [x, mode] : cases)
        EXPECT_EQ(f.axis.getDragMode({x, 10}), mode) << "at x " << x;
    EXPECT_EQ(f.axis.getDragMode({400, -9}), Axis::dragNone);
}

// Dragging right raises the range. 29 pixels are 29/261, a ninth of a decade. From 400 to 800
// would be about 1.5 decades, but the end stops at 40000 and the start follows to 40, keeping
// three decades. Pulling the maximum end to x 17 would leave no span, so it stops half a decade
// above 20, near 63.
TEST(Axis, DraggingShiftsAndStretchesTheMappedRange)
{
    struct Case
    {
        const char* name;
        float from, to;
        double start, end; // log10 of the expected range
    };
    // The mapped span is 3 decades over 783 pixels: 261 pixels are one decade.
    const Case cases[] = {
        {"shift down a decade, held at the lower limit", 400, 139, std::log10(20.0), std::log10(20000.0)},
        {"shift up a ninth of a decade", 400, 429, std::log10(20.0) + 1.0 / 9.0, std::log10(20000.0) + 1.0 / 9.0},
        {"shift beyond the upper limit keeps the span", 400, 800, std::log10(40000.0) - 3.0, std::log10(40000.0)},
        {"maximum end down to the minimum span", 800, 17, std::log10(20.0), std::log10(20.0) + 0.5},
        {"minimum end up one decade", 17, 278, std::log10(200.0), std::log10(20000.0)},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrequencyAxis f;
        f.drag(c.from, c.to);
        const auto r = f.axis.getRange();
        EXPECT_NEAR(std::log10(r.start), c.start, 1e-9);
        EXPECT_NEAR(std::log10(r.end), c.end, 1e-9);
        // One report per drag: the release adds none, and the drag held at the lower limit is
        // reported although the range stays the same. The assertion also guards the index below.
        ASSERT_EQ(f.first.ranges.size(), 1u);
        EXPECT_EQ(f.first.ranges[0], r);
        EXPECT_EQ(f.second.ranges, f.first.ranges);
        EXPECT_FALSE(f.axis.getMarkers().empty());
    }
}

// The axis does not choose a reset range itself. It only asks its listeners, so the range stays
// until one of them sets it.
TEST(Axis, DoubleClickAsksForAResetAndKeepsTheRange)
{
    FrequencyAxis f;
    const juce::Point<float> p(400.0f, 10.0f);
    f.axis.mouseDoubleClick(mouseEvent(f.axis, p, p));
    EXPECT_EQ(f.first.resets, 1);
    EXPECT_EQ(f.second.resets, 1);
    EXPECT_EQ(f.axis.getRange(), (velmor::types::Range<double>(20, 20000)));
}

// The handlers are called directly, without going through hitTest, so they have to ignore the
// events on their own.
TEST(Axis, NonInteractiveAxisIgnoresTheMouse)
{
    FrequencyAxis f;
    f.axis.setInteractive(false);
    EXPECT_FALSE(f.axis.hitTest(400, 10));
    f.drag(400, 139);
    const juce::Point<float> p(400.0f, 10.0f);
    f.axis.mouseDoubleClick(mouseEvent(f.axis, p, p));
    EXPECT_EQ(f.axis.getRange(), (velmor::types::Range<double>(20, 20000)));
    EXPECT_TRUE(f.first.ranges.empty());
    EXPECT_EQ(f.first.resets, 0);
}

// A width of 34 is just the two margins, so converting pixels to mapped units would divide by
// zero. 1e7 pixels are over 38000 decades, while a double spans only some hundreds, so an
// unchecked shift would end in infinity or collapse both ends to zero.
TEST(Axis, DraggingWithoutRoomOrPastTheEdgesNeverGivesUndefinedRanges)
{
    struct Case
    {
        const char* name;
        int width;
        float from, to;
        bool limits;
    };
    const Case cases[] = {
        {"no length between the margins", 34, 17, 30, true},  {"far past the right edge", 817, 400, 1e7f, true},
        {"far past the left edge", 817, 400, -1e7f, true},    {"maximum end far left", 817, 800, -1e7f, true},
        {"without limits, far left", 817, 400, -1e7f, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrequencyAxis f;
        f.axis.setSize(c.width, 30);
        // Equal limits stand for no limits, leaving the axis itself to keep the range finite.
        if (!c.limits)
            f.axis.setRangeLimits(0, 0);
        f.drag(c.from, c.to);
        const auto r = f.axis.getRange();
        EXPECT_TRUE(std::isfinite(r.start) && std::isfinite(r.end));
        EXPECT_LT(r.start, r.end);
        for (auto p : f.axis.getCurrentMarkerPositions())
            EXPECT_TRUE(std::isfinite(p));
        // Listeners must not see an undefined range even in passing, so every report is checked
        // and not just the final range.
        for (auto const& told : f.first.ranges)
            EXPECT_TRUE(std::isfinite(told.start) && std::isfinite(told.end));
    }
}

// Ticks sit on the edge facing the graph: the right edge of a left axis, the top edge of a bottom
// one. The range stays at its default, so the 0 marker is at x 17, or at y 283 on a vertical axis,
// whose minimum is at the bottom.
TEST(Axis, PaintsTicksAndLabelsOnEachSide)
{
    struct Case
    {
        int side;
        juce::Rectangle<int> tickArea; // where the tick of the 0 marker lies
    };
    // The 0 marker of 0..100 sits at the minimum end: 17 pixels from the start of the axis.
    const Case cases[] = {{Axis::left, {34, 282, 6, 2}},
                          {Axis::right, {0, 282, 6, 2}},
                          {Axis::top, {16, 34, 2, 6}},
                          {Axis::bottom, {16, 0, 2, 6}}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.side);
        Axis axis;
        // Two distinct colours let the pixel counts tell ticks from text.
        axis.setColour(Axis::markerColourId, juce::Colours::red);
        axis.setColour(Axis::textColourId, juce::Colours::white);
        const auto horizontal = c.side == Axis::top || c.side == Axis::bottom;
        axis.setSize(horizontal ? 300 : 40, horizontal ? 40 : 300);
        axis.setSide(c.side);
        axis.setTitle("Level");
        const auto image = snapshot(axis);
        EXPECT_GT(countPixels(image, c.tickArea, juce::Colours::red.withAlpha(0.5f), 80), 0);
        // Counted over the whole image, so this shows that text was painted but not where.
        EXPECT_GT(countPixels(image, image.getBounds(), juce::Colours::white, 60), 20);
    }
}

// Pixels run downwards and values upwards, so the zones are mirrored: the minimum is grabbed
// around y 283 and the maximum around y 17, each within 7 pixels. No side is set, so this also
// relies on the default side being a vertical one.
TEST(Axis, VerticalAxisIsGrabbedAtTheBottomForItsMinimum)
{
    Axis axis;
    axis.setSize(40, 300);
    // The range spans y 17 to 283.
    const std::pair<int, int> cases[] = {{291, Axis::dragNone},   {290, Axis::dragMinimum}, {276, Axis::dragMinimum},
                                         {275, Axis::dragShift},  {150, Axis::dragShift},   {24, Axis::dragMaximum},
                                         {10, Axis::dragMaximum}, {9, Axis::dragShift},     {8, Axis::dragNone}};
    for (auto const& [y, mode] : cases)
        EXPECT_EQ(axis.getDragMode({20, y}), mode) << "at y " << y;
}
} // namespace axisTest
