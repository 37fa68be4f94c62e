/*
 * Checks which pixels a vertical gauge paints for a given range, value and marker. barRows() sets
 * two known colours, renders the gauge and returns the rows whose first pixel matches the bar,
 * while span() builds the expected rows. The table uses a height of 100, so one row stands for one
 * percent of the range.
 */
#include "gui/widgets/GaugeComponent.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::GaugeComponent;

using namespace zelvane::test;

namespace
{
// Differs from the background by 16, 32 and 48 levels in red, green and blue, well beyond the
// tolerance of 2 used to match it.
const juce::Colour bar(0xff102030);
const juce::Colour background(0xff000000);

/** Rows of the first pixel column in the bar's colour, from the top. */
std::vector<int> barRows(GaugeComponent& gauge)
{
    gauge.setColour(GaugeComponent::barColourId, bar);
    gauge.setColour(GaugeComponent::backgroundColourId, background);
    const auto image = snapshot(gauge);
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (coloursNear(image.getPixelAt(0, y), bar, 2))
            rows.push_back(y);
    return rows;
}

std::vector<int> span(int from, int to)
{
    std::vector<int> rows;
    for (int y = from; y < to; ++y)
        rows.push_back(y);
    return rows;
}
} // namespace

TEST(GaugeComponent, FillsFromTheBottomToTheValue)
{
    struct Case
    {
        const char* label;
        juce::Range<double> range;
        double value;
        float marker;
        std::vector<int> rows;
    };
    // In the range -59 to -5 the value -32 lies 27 of 54 units up, so rows 50 to 99 are filled. A
    // marker maps the same way onto a single row: 75 in 0 to 100 gives row 25, the maximum gives
    // row 0, and the minimum gives row 100, one past the last. A marker at -100 falls far below
    // the gauge, which keeps it out of the first three cases.
    const Case cases[] = {
        {"half", {-59.0, -5.0}, -32.0, -100.0f, span(50, 100)},
        {"below the range", {-59.0, -5.0}, -70.0, -100.0f, {}},
        {"above the range", {-59.0, -5.0}, 0.0, -100.0f, span(0, 100)},
        {"marker at the top", {-59.0, -5.0}, -70.0, -5.0f, {0}},
        {"marker at the minimum lies below the edge", {-59.0, -5.0}, -70.0, -59.0f, {}},
        {"marker in the middle",
         {0.0, 100.0},
         10.0,
         75.0f,
         []
         {
             auto rows = span(90, 100);
             rows.insert(rows.begin(), 25);
             return rows;
         }()},
        {"empty range", {-6.0, -6.0}, -3.0, -6.0f, {}},
        {"unset", {}, 0.0, 0.0f, {}},
    };
    for (const auto& c : cases)
    {
        GaugeComponent gauge;
        gauge.setSize(10, 100);
        gauge.setRange(c.range);
        gauge.setValue(c.value);
        gauge.setMarker(c.marker);
        EXPECT_EQ(barRows(gauge), c.rows) << c.label;
    }
}

TEST(GaugeComponent, EmptyRangeDrawsOnlyTheBackground)
{
    GaugeComponent gauge;
    gauge.setSize(10, 40);
    gauge.setRange({1.0, 1.0});
    gauge.setValue(5.0);
    gauge.setMarker(1.0f);
    gauge.setColour(GaugeComponent::backgroundColourId, background);
    EXPECT_EQ(countPixels(snapshot(gauge), gauge.getLocalBounds(), background, 0), 400);
}

TEST(GaugeComponent, ConstructorColours)
{
    GaugeComponent gauge;
    EXPECT_EQ(gauge.findColour(GaugeComponent::barColourId).getARGB(), 0xff4682b4u);
    EXPECT_EQ(gauge.findColour(GaugeComponent::backgroundColourId).getARGB(), 0x1affffffu);
}
