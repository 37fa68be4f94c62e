// Sample ↔ pixel mapping of the time-axis editor over a three-hour clip, at every zoom step from
// the whole clip down to the narrowest view, at the start and at the end of the clip.

#include "editor/base/TimeAxis.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

namespace timeAxisMappingTest
{
namespace
{
using velmor::TimeAxis;
using zelvane::test::TestClipEditor;

constexpr double rate = 96000.0;
constexpr long long threeHours = 3LL * 3600LL * 96000LL;

/** The exact quotients, in 128 bits, that the mapping must reproduce. */
long long exactPixel(const TimeAxis& axis, long long t)
{
    const __int128 length = axis.range.end - axis.range.start;
    return axis.pixelStart + static_cast<long long>(__int128(axis.pixelWidth) * (t - axis.range.start) / length);
}

long long exactSample(const TimeAxis& axis, long long x)
{
    const __int128 length = axis.range.end - axis.range.start;
    return axis.range.start + static_cast<long long>(length * (x - axis.pixelStart) / axis.pixelWidth);
}

/** Checks one view: exact quotients; pixel → sample → pixel within one pixel while a pixel
    holds at least a sample; sample → pixel → sample within one sample once samples are wider
    than pixels; both directions monotonic. */
void checkView(const TestClipEditor& editor)
{
    const auto axis = editor.getTimeAxis();
    const auto range = axis.range;
    ASSERT_GE(range.start, 0);
    ASSERT_LE(range.end, threeHours);
    ASSERT_GE(range.end - range.start, 4);
    const long long length = range.end - range.start;
    long long previous = std::numeric_limits<long long>::min();
    for (long long x = axis.pixelStart; x <= axis.pixelStart + axis.pixelWidth; ++x)
    {
        const long long p = editor.sampleAtPixel(int(x));
        ASSERT_EQ(p, exactSample(axis, x)) << "pixel " << x;
        ASSERT_GE(p, previous);
        previous = p;
        const long long back = editor.pixelOfSample(p);
        ASSERT_EQ(back, exactPixel(axis, p));
        if (length >= axis.pixelWidth)
        {
            ASSERT_LE(std::llabs(back - x), 1) << "pixel " << x << " view " << range.start << "-" << range.end;
        }
    }
    if (length < axis.pixelWidth)
    {
        for (long long t = range.start; t <= range.end; ++t)
        {
            const long long x = editor.pixelOfSample(t);
            ASSERT_GE(x, axis.pixelStart);
            ASSERT_LE(x, axis.pixelStart + axis.pixelWidth);
            ASSERT_LE(std::llabs(editor.sampleAtPixel(int(x)) - t), 1) << "sample " << t;
        }
    }
    EXPECT_EQ(editor.pixelOfSample(range.start), axis.pixelStart);
    EXPECT_EQ(editor.pixelOfSample(range.end), axis.pixelStart + axis.pixelWidth);
    EXPECT_EQ(editor.sampleAtPixel(int(axis.pixelStart)), range.start);
    EXPECT_EQ(editor.sampleAtPixel(int(axis.pixelStart + axis.pixelWidth)), range.end);
}

/** A wheel step as the mouse sends it, at the view's centre. */
void wheel(TestClipEditor& editor, float deltaY)
{
    juce::MouseWheelDetails details{0.0f, deltaY, false, false, false};
    const auto centre = editor.getLocalBounds().getCentre().toFloat();
    editor.mouseWheelMove(zelvane::test::mouseEvent(editor, centre, centre, {}), details);
}

struct Place
{
    const char* name;
    long long cursor;
};

class TimeAxisMapping : public ::testing::TestWithParam<Place>
{
};

TEST_P(TimeAxisMapping, IsExactAtEveryZoomOfAThreeHourClip)
{
    TestClipEditor editor(zelvane::test::makeSilentClip(threeHours, 2, rate));
    editor.setBounds(0, 0, 1202, 200);
    ASSERT_EQ(editor.getViewRange(), (velmor::BaseViewRange::Range{0, threeHours}));
    editor.setCursorPosition(GetParam().cursor, true);

    int steps = 0;
    long long previousLength = 0;
    do
    {
        previousLength = editor.getViewRange().getLength();
        SCOPED_TRACE(testing::Message() << "zoom step " << steps << " view " << editor.getViewRange().start << "-"
                                        << editor.getViewRange().end);
        checkView(editor);
        if (testing::Test::HasFatalFailure())
            return;
        wheel(editor, 1.0f / 3.0f); // halves the view around the cursor
        ++steps;
    } while (editor.getViewRange().getLength() < previousLength);

    EXPECT_EQ(editor.getViewRange().getLength(), 4) << "the deepest zoom shows 4 samples";
    EXPECT_GE(steps, 28) << "from 3 hours down to 4 samples in halves";
    const auto deepest = editor.getViewRange();
    EXPECT_LE(deepest.start, GetParam().cursor);
    EXPECT_GE(deepest.end, GetParam().cursor);

    // And out again: the widest view is the whole clip.
    for (int i = 0; i < steps + 2; ++i)
        wheel(editor, -1.0f / 3.0f);
    EXPECT_EQ(editor.getViewRange(), (velmor::BaseViewRange::Range{0, threeHours}));
}

INSTANTIATE_TEST_SUITE_P(, TimeAxisMapping,
                         ::testing::Values(Place{"start", 0}, Place{"middle", threeHours / 2 + 12345},
                                           Place{"end", threeHours}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimeAxis, EmptyRangeOrSpanNeverDivides)
{
    const TimeAxis emptyRange{{0, 0}, 10, 500};
    EXPECT_EQ(emptyRange.pixelOf(0), 10);
    EXPECT_EQ(emptyRange.pixelOf(1000), 10);
    EXPECT_EQ(emptyRange.sampleAt(250), 0);
    const TimeAxis emptySpan{{100, 900}, 10, 0};
    EXPECT_EQ(emptySpan.sampleAt(10), 100);
    EXPECT_EQ(emptySpan.sampleAt(400), 100);
    EXPECT_EQ(emptySpan.pixelOf(500), 10);
    EXPECT_EQ(emptySpan.samplesPerPixel(), 0.0);
}

TEST(TimeAxis, TruncatesTowardZeroOnBothSidesOfTheView)
{
    // 10 samples over 4 pixels: 2.5 samples per pixel.
    const TimeAxis axis{{100, 110}, 20, 4};
    const long long pixels[][2] = {{100, 20}, {101, 20}, {102, 20}, {103, 21}, {105, 22},
                                   {110, 24}, {99, 20},  {97, 19},  {95, 18}};
    for (const auto& [sample, pixel] : pixels)
        EXPECT_EQ(axis.pixelOf(sample), pixel) << sample;
    const long long samples[][2] = {{20, 100}, {21, 102}, {22, 105}, {23, 107}, {24, 110}, {19, 98}, {18, 95}};
    for (const auto& [pixel, sample] : samples)
        EXPECT_EQ(axis.sampleAt(pixel), sample) << pixel;
}
} // namespace
} // namespace timeAxisMappingTest
