#include "editor/navigation/TimeRuler.h"

#include "core/text/TimeString.h"
#include "engine/AudioIO.h"
#include "engine/devices/EngineDeviceManager.h"

#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using velmor::audio::AudioIO;

namespace timeRulerTest
{
namespace
{
using velmor::TimeFormatSettings;
using velmor::TimeRuler;

constexpr double rate = 48000.0;

TEST(TimeRuler, ChoosesTheFirstStepAtLeast80PixelsWide)
{
    const struct
    {
        int format;
        int width;
        double seconds;
        double step; // samples
        int subdivisions;
    } cases[] = {
        {0, 800, 10.0, 48000.0, 10},          // 1 s, 80 pixels
        {0, 800, 100.0, 480000.0, 10},        // 10 s
        {0, 800, 600.0, 2880000.0, 6},        // 1 min, 80 pixels
        {0, 800, 0.01, 48.0, 10},             // 1 ms
        {0, 800, 36000.0, 172800000.0, 6},    // 1 h
        {0, 800, 360000.0, 1728000000.0, 10}, // beyond the table: ten hours
        {9, 800, 10.0 / rate, 1.0, 10},       // samples: 1, 10, 100, ...
        {9, 800, 100.0 / rate, 10.0, 10},
        {9, 800, 1000.0 / rate, 100.0, 10},
        {5, 800, 1.0, 48000.0 / 25 * 5, 5},        // 5 frames of 25
        {2, 800, 20.0, 48000.0 * 60 / 120 * 4, 4}, // one bar of 4 beats at 120
    };
    for (const auto& c : cases)
    {
        double step = 0;
        int n = 0;
        TimeRuler::chooseStep({c.format, 120.0, 4}, rate, c.width, static_cast<int64_t>(c.seconds * rate), step, n);
        EXPECT_NEAR(step, c.step, 1e-6) << c.format << " over " << c.seconds << " s";
        EXPECT_EQ(n, c.subdivisions) << c.format << " over " << c.seconds << " s";
    }
}

TEST(TimeRuler, LabelsNeverOverlapAtAnyZoom)
{
    TimeRuler ruler;
    const auto font = TimeRuler::labelFont();
    const int widths[] = {120, 333, 800, 1917};
    const double lengths[] = {4,      37,     480,   4800,   20000,   30000, 48000, 70000,
                              123457, 480000, 3.7e6, 2.88e7, 1.728e8, 1.9e9, 7.3e10};
    const double starts[] = {0, 1, 4321, 2.88e6 - 9000, 2.88e6 - 7, 1.0e9 + 3};
    const int formats[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int scales = 0;
    for (const int format : formats)
        for (const int width : widths)
            for (const double length : lengths)
                for (const double start : starts)
                {
                    ruler.timeFormat = {format, 120.0, 4};
                    ruler.viewRange = {static_cast<int64_t>(start), static_cast<int64_t>(start + length)};
                    const auto scale = ruler.computeScale(width, 24, font);
                    ++scales;
                    int previousEnd = std::numeric_limits<int>::min();
                    for (const auto& label : scale.labels)
                    {
                        const int textWidth = int(std::ceil(font.getStringWidthFloat(label.text)));
                        ASSERT_GE(label.box.getX(), previousEnd)
                            << "format " << format << ", width " << width << ", range " << start << " + " << length
                            << ": \"" << label.text << "\" runs into the label before it";
                        previousEnd = label.box.getX() + std::min(textWidth, label.box.getWidth());
                    }
                    // Major ticks are at least the minimum spacing apart, except where the
                    // drop-frame grid skips frames.
                    for (size_t i = 1; i < scale.majorTicks.size() && format != 7; ++i)
                        ASSERT_GE(scale.majorTicks[i] - scale.majorTicks[i - 1], 79.0f)
                            << "format " << format << ", width " << width << ", length " << length;
                }
    EXPECT_GT(scales, 2000);
}

TEST(TimeRuler, ClockLabelsFitTheirBoxesWhole)
{
    // In the clock formats every label is readable in full: none is squeezed or shortened.
    TimeRuler ruler;
    const auto font = TimeRuler::labelFont();
    for (const double seconds : {0.001, 0.05, 1.0, 10.0, 100.0, 600.0, 3600.0, 36000.0})
    {
        ruler.viewRange = {0, static_cast<int64_t>(seconds * rate)};
        const auto scale = ruler.computeScale(800, 24, font);
        ASSERT_FALSE(scale.labels.empty()) << seconds;
        for (const auto& label : scale.labels)
            EXPECT_LE(font.getStringWidthFloat(label.text), float(label.box.getWidth())) << label.text;
    }
}

TEST(TimeRuler, TicksOfTenSecondsOver800Pixels)
{
    TimeRuler ruler;
    const auto scale = ruler.computeScale(800, 24, TimeRuler::labelFont());
    ASSERT_EQ(scale.majorTicks.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(scale.majorTicks[i], 1.0f + 80.0f * float(i));
    EXPECT_EQ(scale.minorTicks.size(), 90u);
    ASSERT_EQ(scale.labels.size(), 10u);
    EXPECT_EQ(scale.labels[3].text, "00:00:03:000");
    EXPECT_EQ(scale.labels[3].box, juce::Rectangle<int>(245, 8, 80, 12));
}

TEST(TimeRuler, DropFrameStartsTwoStepsEarlyAndDrawsEachPositionOnce)
{
    TimeRuler ruler;
    ruler.timeFormat = {7, 120.0, 4};
    ruler.viewRange = {static_cast<int64_t>(59.9 * rate), static_cast<int64_t>(60.5 * rate)};
    const auto scale = ruler.computeScale(1600, 24, TimeRuler::labelFont());
    ASSERT_GT(scale.majorTicks.size(), 2u);
    for (size_t i = 1; i < scale.majorTicks.size(); ++i)
        EXPECT_GT(scale.majorTicks[i], scale.majorTicks[i - 1]);
}

TEST(TimeRuler, DropFrameTicksSitOnTheFramesTheirLabelsName)
{
    // The frames of 29.97 time code are 1.001 times those of 30: a grid of 30 a second drifts
    // off its labels by 3.6 s an hour.
    const int width = 1600;
    TimeRuler ruler;
    ruler.timeFormat = {7, 120.0, 4};
    for (const auto& [from, to] : {std::pair{59.9, 60.5}, std::pair{599.7, 600.3}, std::pair{3599.8, 3600.6}})
    {
        ruler.viewRange = {static_cast<int64_t>(from * rate), static_cast<int64_t>(to * rate)};
        const double start = double(ruler.viewRange.start);
        const double range = double(ruler.viewRange.end - ruler.viewRange.start);
        const auto scale = ruler.computeScale(width, 24, TimeRuler::labelFont());
        ASSERT_GT(scale.labels.size(), 2u) << from;
        for (const auto& label : scale.labels)
        {
            int64_t position = -1;
            ASSERT_TRUE(velmor::TimeString::parse(label.text, rate, ruler.timeFormat, position)) << label.text;
            const double x = double(width) * (double(position) - start) / range + 1.0;
            EXPECT_NEAR(label.box.getX() - 4, x, 1.0) << label.text << " in " << from << " .. " << to << " s";
            // The label's tick marks the very frame it names (the parsed time is whole samples);
            // a label may start left of the view, where no tick is drawn.
            if (x >= 0.0)
            {
                EXPECT_TRUE(std::any_of(scale.majorTicks.begin(), scale.majorTicks.end(),
                                        [x](float tick) { return std::abs(double(tick) - x) < 0.1; }))
                    << label.text << " in " << from << " .. " << to << " s";
            }
        }
        // Every tick, labelled or not, sits exactly on a frame.
        const double frame = rate * 1.001 / 30.0;
        for (const float tick : scale.majorTicks)
        {
            const double at = start + (double(tick) - 1.0) * range / double(width);
            const double onFrame = std::round(at / frame) * frame;
            EXPECT_NEAR(tick, double(width) * (onFrame - start) / range + 1.0, 0.01) << from << " .. " << to << " s";
        }
    }
}

TEST(TimeRuler, EmptyRangeOrWidthDrawsNothing)
{
    TimeRuler ruler;
    ruler.viewRange = {100, 100};
    EXPECT_TRUE(ruler.computeScale(800, 24, TimeRuler::labelFont()).majorTicks.empty());
    ruler.viewRange = {0, 480000};
    EXPECT_TRUE(ruler.computeScale(0, 24, TimeRuler::labelFont()).labels.empty());
}

TEST(TimeRuler, HandlePressScrubsAndAClickMovesTheCursor)
{
    zelvane::test::TestClipEditor editor(zelvane::test::makeSilentClip(480000));
    editor.setBounds(0, 0, 802, 100); // view x 1 .. 801: 600 samples per pixel
    TimeRuler ruler;
    ruler.setBounds(0, 0, 802, 24);
    ruler.editor = &editor;
    editor.addListener(&ruler);
    editor.setCursorPosition(60000, false); // x = 101
    using zelvane::test::mouseEvent;

    // Within 8 pixels of the cursor but above the handle: a click that moves the cursor.
    ruler.mouseDown(mouseEvent(ruler, {105, 4}, {105, 4}));
    EXPECT_FALSE(ruler.isScrubbing());
    ruler.mouseUp(mouseEvent(ruler, {201, 4}, {105, 4}, {}));
    EXPECT_EQ(editor.getCursorPosition(), 120000);

    // On the handle: the drag moves the cursor (no engine: nothing plays).
    ruler.mouseDown(mouseEvent(ruler, {195, 20}, {195, 20}));
    EXPECT_TRUE(ruler.isScrubbing());
    ruler.mouseDrag(mouseEvent(ruler, {401, 20}, {195, 20}));
    EXPECT_EQ(editor.getCursorPosition(), 240000);
    ruler.mouseUp(mouseEvent(ruler, {401, 20}, {195, 20}, {}));
    EXPECT_FALSE(ruler.isScrubbing());
    EXPECT_EQ(editor.getCursorPosition(), 240000);

    // The ruler follows the editor's view.
    editor.setViewRange({48000, 96000});
    EXPECT_EQ(ruler.viewRange.start, 48000);
    EXPECT_EQ(ruler.viewRange.end, 96000);
    editor.removeListener(&ruler);
}
// A plain click at or past the end of the selection gives the engine the whole clip to play,
// and the stored playback start stays where it was when inside it; a click inside the selection
// leaves the engine's range alone.
TEST(TimeRuler, AClickPastTheSelectionSetsTheWholeClipAsPlayRange)
{
    velmor::audio::EngineDeviceManager devices;
    AudioIO engine(devices, AudioIO::Threads::manual);
    zelvane::test::TestClipEditor editor(zelvane::test::makeSilentClip(480000), &engine);
    editor.setBounds(0, 0, 802, 100); // view x 1 .. 801: 600 samples per pixel
    TimeRuler ruler;
    ruler.setBounds(0, 0, 802, 24);
    ruler.editor = &editor;
    velmor::Selection selected;
    selected.m_hasTimeRange = true;
    selected.m_timeRange = {120000, 240000};
    editor.setSelection(selected);
    engine.setPlayRange({120000, 240000});
    ASSERT_EQ(engine.getPlaybackStartPosition(), 120000);
    using zelvane::test::mouseEvent;

    struct Case
    {
        float x;
        velmor::types::Range<int64_t> range;
    };
    const Case cases[] = {
        {201, {120000, 240000}}, // inside the selection: 120000
        {401, {0, 480000}},      // at its end: 240000
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        ruler.mouseDown(mouseEvent(ruler, {c.x, 4}, {c.x, 4}));
        ASSERT_FALSE(ruler.isScrubbing());
        ruler.mouseUp(mouseEvent(ruler, {c.x, 4}, {c.x, 4}, {}));
        EXPECT_EQ(editor.getCursorPosition(), static_cast<int64_t>(c.x - 1) * 600);
        EXPECT_EQ(engine.getPlayRange(), c.range);
        EXPECT_EQ(engine.getPlaybackStartPosition(), 120000);
    }
}
} // namespace
} // namespace timeRulerTest
