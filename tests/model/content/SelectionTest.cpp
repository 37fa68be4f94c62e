/*
 * Checks how a selection in time and frequency turns its harmonic count into geometry. The tests
 * set the public ranges and properties directly, call applyHarmonics with the latest time, and
 * inspect the copy it returns. A flat band yields rectangles, while a drawn region yields shifted
 * copies of its own outline. Bands are compared as sorted (low, high) pairs, so the order of the
 * polygons doesn't matter. Emptiness and the trip through a Variant are covered as well.
 */
#include "model/content/Selection.h"
#include "core/types/ChannelSelection.h"
#include "neural/selection/TimeFrequencyGeometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using velmor::Selection;
using velmor::audio::TimeFrequencyGeometry;

// harmonics counts the band itself, so 1 means no copies. With withTime false the range 0 to 1000
// is still stored but switched off, which lets a test show that it is ignored.
Selection band(float low, float high, int harmonics, bool withTime = true)
{
    Selection selection;
    selection.m_hasTimeRange = withTime;
    selection.m_timeRange = {0, 1000};
    selection.m_hasFrequencyRange = true;
    selection.m_frequencyRange = {low, high};
    selection.setProperty(Selection::harmonicsProperty, harmonics, false);
    return selection;
}

/** The (low, high) frequency of every polygon, from its outer ring. */
std::vector<std::pair<double, double>> bands(const TimeFrequencyGeometry& geometry)
{
    std::vector<std::pair<double, double>> result;
    for (const auto& polygon : geometry.getPolygons())
    {
        // The first point replaces both start values; a ring without points would stay at (1e300,
        // -1e300) and fail the comparison.
        double low = 1e300, high = -1e300;
        for (const auto& point : polygon.outer)
        {
            low = std::min(low, point.y);
            high = std::max(high, point.y);
        }
        result.emplace_back(low, high);
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST(SelectionTest, BandWithHarmonicsBecomesRectanglesOfTheSameWidth)
{
    const auto selection = band(900, 1100, 3);
    // The centre of 900 to 1100 is 1000, and copy k moves up by k times that, so the third band
    // ends at 1100 + 2 * 1000 = 3100. The getter includes the copies before they are applied.
    EXPECT_EQ(selection.getFrequencyRange(), (velmor::types::Range<float>(900, 3100)));
    const auto applied = selection.applyHarmonics(5000);
    const auto geometry = applied.getProperty<TimeFrequencyGeometry>(Selection::geometryProperty);
    const std::vector<std::pair<double, double>> expected{{900, 1100}, {1900, 2100}, {2900, 3100}};
    EXPECT_EQ(bands(geometry), expected);
    EXPECT_EQ(geometry.getFirstTime(), 0);
    EXPECT_EQ(geometry.getLastTime(), 1000);
    EXPECT_TRUE(geometry.isClosed());
    EXPECT_EQ(applied.m_frequencyRange, (velmor::types::Range<float>(900, 3100)));
    // The copies are now part of the geometry, so the count drops to 1; otherwise a second call
    // would multiply them again.
    EXPECT_EQ(applied.getProperty<int>(Selection::harmonicsProperty, 0), 1);
    // Original untouched: the copy took its own properties.
    EXPECT_FALSE(selection.hasProperty(Selection::geometryProperty));
}

TEST(SelectionTest, EmptinessTable)
{
    struct Case
    {
        bool hasTime;
        long long start, end;
        bool spectral;
        float low, high;
        bool empty;
    };
    // A range counts if its flag is on and it has some extent, and one such range is enough: the
    // last row has no duration but spans 100 to 200, so it is not empty.
    const Case cases[] = {
        {true, 10, 10, false, 0, 0, true}, {true, 10, 20, false, 0, 0, false},   {false, 0, 0, true, 500, 500, true},
        {false, 0, 0, false, 0, 0, true},  {false, 0, 0, true, 500, 600, false}, {true, 10, 10, true, 100, 200, false},
    };
    for (const auto& c : cases)
    {
        Selection selection;
        selection.m_hasTimeRange = c.hasTime;
        selection.m_timeRange = {c.start, c.end};
        selection.m_hasFrequencyRange = c.spectral;
        selection.m_frequencyRange = {c.low, c.high};
        EXPECT_EQ(selection.isEmpty(), c.empty) << c.start << " " << c.end << " " << c.low << " " << c.high;
    }
}

TEST(SelectionTest, WithoutTimeRangeTheLatestTimeIsTheEnd)
{
    // The stored end of 1000 is switched off, so the argument 777 becomes the end. A count of 1
    // still gives a geometry, with the band as its single rectangle.
    const auto applied = band(100, 200, 1, false).applyHarmonics(777);
    EXPECT_EQ(applied.m_timeRange, (velmor::types::Range<long long>(0, 777)));
    const auto geometry = applied.getProperty<TimeFrequencyGeometry>(Selection::geometryProperty);
    EXPECT_EQ(geometry.getLastTime(), 777);
    EXPECT_EQ(geometry.getPolygons().size(), 1u);
}

TEST(SelectionTest, ApplyingTwiceChangesNothing)
{
    const auto once = band(900, 1100, 3).applyHarmonics(5000);
    const auto twice = once.applyHarmonics(5000);
    EXPECT_EQ(twice.m_frequencyRange, once.m_frequencyRange);
    EXPECT_EQ(twice.m_timeRange, once.m_timeRange);
    EXPECT_EQ(bands(twice.getProperty<TimeFrequencyGeometry>(Selection::geometryProperty)),
              bands(once.getProperty<TimeFrequencyGeometry>(Selection::geometryProperty)));
}

TEST(SelectionTest, FreeFormRegionIsShiftedByItsOwnCentreAtEachTime)
{
    // A triangle: at time 0 it spans 1000..1000, at time 100 it spans 1000..2000.
    TimeFrequencyGeometry triangle;
    triangle.startPath(0, 1000);
    triangle.addLineTo(100, 1000);
    triangle.addLineTo(100, 2000);
    triangle.closePath();
    // No m_frequencyRange is set here; the limits expected below come from the outline.
    Selection selection;
    selection.m_hasTimeRange = true;
    selection.m_timeRange = {0, 100};
    selection.m_hasFrequencyRange = true;
    selection.setProperty(Selection::geometryProperty, triangle, false);
    selection.setProperty(Selection::harmonicsProperty, 2, false);

    const auto applied = selection.applyHarmonics(1000);
    const auto geometry = applied.getProperty<TimeFrequencyGeometry>(Selection::geometryProperty);
    // Copy 1: the vertex at time 0 moves by 1000, those at time 100 by (1000 + 2000) / 2.
    EXPECT_EQ(applied.m_frequencyRange, (velmor::types::Range<float>(1000, 3500)));
    // The vertex (0, 1000) goes to 2000, (100, 1000) to 2500 and (100, 2000) to 3500, so the copy
    // is stretched as well as moved.
    const std::vector<std::pair<double, double>> expected{{1000, 2000}, {2000, 3500}};
    EXPECT_EQ(bands(geometry), expected);
    EXPECT_EQ(selection.getFrequencyRange(), (velmor::types::Range<float>(1000, 3500)));
}

TEST(SelectionTest, TravelsInAVariant)
{
    Selection selection = band(1, 2, 1);
    selection.setProperty(Selection::channelsProperty, velmor::ChannelSelection{true, false}, false);
    const velmor::Variant value(selection);
    const auto back = value.get<Selection>();
    EXPECT_EQ(back.m_frequencyRange, selection.m_frequencyRange);
    EXPECT_EQ(back.getProperty<velmor::ChannelSelection>(Selection::channelsProperty, {}),
              (velmor::ChannelSelection{true, false}));
}
} // namespace
