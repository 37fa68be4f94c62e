#include "model/visualizers/WaveformVisualizer.h"

#include "tests/model/clip/ClipTestSupport.h"
#include "tests/model/visualizers/VisualizerTestSupport.h"
#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace waveformVisualizerTest
{
using velmor::audio::WaveformVisualizer;
using zelvane::test::alphaAt;
using zelvane::test::makeBitmap;
using zelvane::test::makeClip;
using zelvane::test::pi;

namespace
{
float knownSignal(long long i, int)
{
    const double t = static_cast<double>(i) / 44100.0;
    return static_cast<float>(0.6 * std::sin(2.0 * pi * 3.0 * t) + 0.3 * std::sin(2.0 * pi * 170.0 * t));
}
} // namespace

TEST(WaveformVisualizer, StartsWithItsSettingsAndRanges)
{
    WaveformVisualizer visualizer;
    EXPECT_EQ(visualizer.getSettingsKey(), "WAVEFORM-VIEW-SETTINGS");
    const std::vector<std::pair<int, std::string>> names = {
        {0, "SELECTION-GRID"}, {1, "SHOW-ZEROLINE"}, {2, "SHOW-ILLEGAL-RANGE"}};
    EXPECT_EQ(visualizer.getPersistentProperties(), names);
    EXPECT_EQ(visualizer.getProperty<int>(0), 0);
    EXPECT_TRUE(visualizer.getProperty<bool>(1));
    EXPECT_TRUE(visualizer.getProperty<bool>(2));
    EXPECT_EQ(visualizer.getSeparateChannels(), 1);
    EXPECT_EQ(visualizer.getVerticalViewRange(), (velmor::types::Range<float>{-1.0f, 1.0f}));
    EXPECT_EQ(visualizer.getVerticalViewLimits(), (velmor::types::Range<float>{-2.0f, 2.0f}));
    EXPECT_EQ(visualizer.getVerticalViewDefaultRange(), (velmor::types::Range<float>{-1.0f, 1.0f}));
}

struct ColumnCase
{
    const char* name;
    long long start;
    long long length;
    int width;
    int minimumOpaque; // pixels that must be fully covered
};

class WaveformColumns : public testing::TestWithParam<ColumnCase>
{
};

// Every pixel column shows the minimum and maximum of the samples it stands for: rows inside both
// neighbouring columns' extents are opaque white, rows outside both are untouched.
TEST_P(WaveformColumns, MatchComputedMinMax)
{
    const ColumnCase& c = GetParam();
    const int height = 200;
    auto clip = makeClip(1, 44100.0, c.start + c.length + 441, knownSignal);
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(clip);
    auto bitmap = makeBitmap(c.width, height);
    visualizer.updateVisualization(bitmap.get(), {c.start, c.start + c.length}, {height});

    // The values each column is made of: envelope levels of 441 samples when there are at least
    // as many as columns, the samples otherwise.
    const long long levels = c.length / 441;
    const bool fromLevels = levels >= c.width;
    const long long count = fromLevels ? levels : c.length;
    const long long valueSize = fromLevels ? 441 : 1;
    const long long valueStart = fromLevels ? (c.start / 441) * 441 : c.start;
    std::vector<float> low(static_cast<size_t>(c.width)), high(static_cast<size_t>(c.width));
    for (int x = 0; x < c.width; ++x)
    {
        const long long first = x * count / c.width;
        const long long end = std::max((x + 1) * count / c.width, first + 1);
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
        for (long long s = valueStart + first * valueSize; s < valueStart + end * valueSize; ++s)
        {
            lo = std::min(lo, knownSignal(s, 0));
            hi = std::max(hi, knownSignal(s, 0));
        }
        low[static_cast<size_t>(x)] = lo;
        high[static_cast<size_t>(x)] = hi;
    }
    const float d = 0.5f / (height * 2.0f / 2.0f);
    std::vector<float> top(static_cast<size_t>(c.width)), bottom(static_cast<size_t>(c.width));
    for (int x = 0; x < c.width; ++x)
    {
        const size_t p = static_cast<size_t>(std::max(x - 1, 0));
        const float lo = std::min(low[static_cast<size_t>(x)] - d, high[p] + d);
        const float hi = std::max(high[static_cast<size_t>(x)] + d, low[p] - d);
        top[static_cast<size_t>(x)] = (1.0f - hi) * height / 2.0f;
        bottom[static_cast<size_t>(x)] = (1.0f - lo) * height / 2.0f;
    }

    int opaqueChecked = 0;
    for (int x = 1; x < c.width - 1; ++x)
    {
        const size_t a = static_cast<size_t>(x), b = static_cast<size_t>(x + 1);
        const float innerTop = std::max(top[a], top[b]), innerBottom = std::min(bottom[a], bottom[b]);
        const float outerTop = std::min(top[a], top[b]), outerBottom = std::max(bottom[a], bottom[b]);
        int drawn = 0;
        for (int row = 0; row < height; ++row)
        {
            drawn += alphaAt(*bitmap, x, row) > 0 ? 1 : 0;
            if (row >= innerTop + 1.0f && row + 1 <= innerBottom - 1.0f)
            {
                ASSERT_EQ(zelvane::test::pixelAt(*bitmap, x, row), 0xffffffffu) << "column " << x << " row " << row;
                ++opaqueChecked;
            }
            if (row + 1 <= outerTop - 1.0f || row >= outerBottom + 1.0f)
            {
                ASSERT_EQ(alphaAt(*bitmap, x, row), 0) << "column " << x << " row " << row;
            }
        }
        ASSERT_GT(drawn, 0) << "column " << x;
    }
    EXPECT_GE(opaqueChecked, c.minimumOpaque);
}

INSTANTIATE_TEST_SUITE_P(Ranges, WaveformColumns,
                         testing::Values(ColumnCase{"FromEnvelopeLevels", 441 * 7, 441 * 4000, 400, 4000},
                                         ColumnCase{"FromSamples", 441 * 3, 441 * 300, 400, 4000},
                                         ColumnCase{"OneSamplePerColumn", 1000, 400, 400, 0}),
                         [](const testing::TestParamInfo<ColumnCase>& info) { return info.param.name; });

// Zoomed in, the line follows the signal between the samples.
TEST(WaveformVisualizer, ZoomedInLineFollowsTheSignal)
{
    const int width = 600, height = 200;
    const long long start = 1000, length = 100;
    auto clip = makeClip(1, 44100.0, 4000,
                         [](long long i, int) { return static_cast<float>(0.5 * std::sin(2.0 * pi * i / 40.0)); });
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(clip);
    auto bitmap = makeBitmap(width, height);
    visualizer.updateVisualization(bitmap.get(), {start, start + length}, {height});

    const float p = static_cast<float>(width) / length;
    for (int x = static_cast<int>(p); x < width - static_cast<int>(p); ++x)
    {
        const double v = 0.5 * std::sin(2.0 * pi * (start + (x + 0.5) / p) / 40.0);
        const double expected = (1.0 - v) * height / 2.0;
        int best = -1, bestAlpha = 0;
        for (int row = 0; row < height; ++row)
            if (alphaAt(*bitmap, x, row) > bestAlpha)
            {
                bestAlpha = alphaAt(*bitmap, x, row);
                best = row;
            }
        ASSERT_GT(bestAlpha, 0) << "column " << x;
        EXPECT_NEAR(best + 0.5, expected, 2.5) << "column " << x;
    }
}

TEST(WaveformVisualizer, ZoomedInLinesDrawnAgainAreThoseOfANewVisualizer)
{
    // One visualizer keeps its resampler's kernels while the pitch stays: drawn again at a pitch,
    // right after it (scrolling) or after others, and over a range elsewhere in the clip, a line
    // is the one a new visualizer draws. Squares come in beyond six pixels per sample.
    const int width = 600, height = 120;
    auto clip = makeClip(2, 44100.0, 20000, knownSignal);
    struct Case
    {
        long long start;
        long long length;
    };
    const Case cases[] = {{1000, 100}, {1000, 100}, {1300, 100}, {1000, 37}, {1000, 100},
                          {5000, 250}, {9000, 37},  {9010, 37},  {300, 599}, {20, 411},
                          {700, 93},   {1000, 100}, {4000, 37},  {4100, 37}, {13000, 250}};
    WaveformVisualizer kept;
    kept.setSourceContent(clip);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.length));
        auto drawn = makeBitmap(width, height);
        kept.updateVisualization(drawn.get(), {c.start, c.start + c.length}, {height / 2, height / 2});
        WaveformVisualizer fresh;
        fresh.setSourceContent(clip);
        auto expected = makeBitmap(width, height);
        fresh.updateVisualization(expected.get(), {c.start, c.start + c.length}, {height / 2, height / 2});
        int differing = 0, drawnPixels = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                differing += zelvane::test::pixelAt(*drawn, x, y) != zelvane::test::pixelAt(*expected, x, y) ? 1 : 0;
                drawnPixels += alphaAt(*expected, x, y) > 0 ? 1 : 0;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(drawnPixels, width);
    }
}

// Made ready for a width and format, a visualizer zooming in on a line, one pitch after another,
// faults in no memory for it: every drawing's storage was made and written beforehand. The lines
// are those of a visualizer that was not made ready.
TEST(WaveformVisualizer, PreparedZoomingInOnALineFaultsInNoStorage)
{
    const int width = 1920, height = 160;
    const std::vector<int> heights = {height / 2, height / 2};
    const long long lengths[] = {1700, 1500, 1200, 900, 640, 480, 300, 200, 120, 80};
    const auto startOf = [](long long length) { return 20000 + 7 * length; };
    auto clip = makeClip(2, 48000.0, 60000, knownSignal);
    for (const int separate : {1, 0})
    {
        SCOPED_TRACE(separate != 0 ? "separate lanes" : "averaged");
        // Memory freed before would otherwise be taken again without a fault, hiding new blocks.
        malloc_trim(0);
        WaveformVisualizer visualizer;
        visualizer.setSeparateChannels(separate);
        visualizer.prepareToDraw(clip->getAudioFormat(), width);
        visualizer.setSourceContent(clip);
        auto bitmap = makeBitmap(width, height);
        // The first drawing makes the reader's and the filler's blocks, which are not the line's.
        visualizer.updateVisualization(bitmap.get(), {100, 100 + width - 1}, heights);
        long faults = 0;
        for (const long long length : lengths)
        {
            const long before = zelvane::test::touchedPagesOfThisThread();
            visualizer.updateVisualization(bitmap.get(), {startOf(length), startOf(length) + length}, heights);
            faults += zelvane::test::touchedPagesOfThisThread() - before;
        }
        // The readers made for each drawing fault in a few pages; unprepared, the resampler grows
        // its blocks at every slower pitch as well, some 600 pages by 80 samples.
        if (zelvane::test::touchedPagesAreTheCodes)
        {
            EXPECT_LT(faults, 200);
        }

        for (const long long length : lengths)
        {
            SCOPED_TRACE(length);
            visualizer.updateVisualization(bitmap.get(), {startOf(length), startOf(length) + length}, heights);
            WaveformVisualizer fresh;
            fresh.setSeparateChannels(separate);
            fresh.setSourceContent(clip);
            auto expected = makeBitmap(width, height);
            fresh.updateVisualization(expected.get(), {startOf(length), startOf(length) + length}, heights);
            int differing = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    differing +=
                        zelvane::test::pixelAt(*bitmap, x, y) != zelvane::test::pixelAt(*expected, x, y) ? 1 : 0;
            EXPECT_EQ(differing, 0);
        }
    }
}

struct SquareCase
{
    int width;
    bool squares;
};

class WaveformSquares : public testing::TestWithParam<SquareCase>
{
};

// Beyond six pixels per sample every sample gets a 5 by 5 square around its point.
TEST_P(WaveformSquares, AppearOnlyBeyondSixPixelsPerSample)
{
    const int height = 100;
    auto clip = makeClip(1, 44100.0, 1000, [](long long, int) { return 0.0f; });
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(clip);
    auto bitmap = makeBitmap(GetParam().width, height);
    visualizer.updateVisualization(bitmap.get(), {200, 300}, {height});

    // The zero line lies on rows 49 and 50; a square's top edge on row 47.
    int squarePixels = 0;
    for (int x = 0; x < GetParam().width; ++x)
        squarePixels += alphaAt(*bitmap, x, 47) > 0 ? 1 : 0;
    if (GetParam().squares)
    {
        EXPECT_GE(squarePixels, 100 * 5);
    }
    else
    {
        EXPECT_EQ(squarePixels, 0);
    }
    EXPECT_EQ(alphaAt(*bitmap, GetParam().width / 2 + 4, 49) > 0 || alphaAt(*bitmap, GetParam().width / 2 + 4, 50) > 0,
              true);
}

INSTANTIATE_TEST_SUITE_P(PixelsPerSample, WaveformSquares,
                         testing::Values(SquareCase{800, true}, SquareCase{600, false}),
                         [](const testing::TestParamInfo<SquareCase>& info)
                         { return std::to_string(info.param.width / 100) + "PerSample"; });

struct FlatCase
{
    const char* name;
    long long length;
    float value;
    velmor::types::Range<float> view;
    int row; // where the band lies
};

class WaveformFlat : public testing::TestWithParam<FlatCase>
{
};

// A constant signal in envelope mode still shows as a band half a pixel high; so does one on a
// view of zero height, which is taken as 0.001 high.
TEST_P(WaveformFlat, ConstantSignalShowsAsAThinBand)
{
    const FlatCase& c = GetParam();
    const int width = 300, height = 100;
    const float value = c.value;
    auto clip = makeClip(1, 44100.0, c.length, [value](long long, int) { return value; });
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(clip);
    visualizer.setVerticalViewRange(c.view);
    auto bitmap = makeBitmap(width, height);
    visualizer.updateVisualization(bitmap.get(), {0, c.length}, {height});
    for (int x = 1; x < width - 1; ++x)
    {
        EXPECT_GT(alphaAt(*bitmap, x, c.row), 0) << "column " << x;
        for (int row = 0; row < height; ++row)
            if (std::abs(row - c.row) > 1)
            {
                ASSERT_EQ(alphaAt(*bitmap, x, row), 0) << "column " << x << " row " << row;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Views, WaveformFlat,
                         testing::Values(FlatCase{"FromSamples", 441 * 200, 0.5f, {-1.0f, 1.0f}, 25},
                                         FlatCase{"FromLevels", 441 * 600, 0.5f, {-1.0f, 1.0f}, 25},
                                         FlatCase{"ZeroHeightView", 441 * 600, 0.2f, {0.2f, 0.2f}, 0}),
                         [](const testing::TestParamInfo<FlatCase>& info) { return info.param.name; });

// Averaged channels of opposite sign cancel to a flat line at zero wherever samples are drawn:
// zoomed in, and zoomed out with fewer envelope levels than columns.
TEST(WaveformVisualizer, AveragedOppositeChannelsDrawAFlatLine)
{
    const int width = 400, height = 100;
    auto clip = makeClip(2, 44100.0, 441 * 1000,
                         [](long long i, int c)
                         { return static_cast<float>((c == 0 ? 0.8 : -0.8) * std::sin(2.0 * pi * i / 300.0)); });
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(clip);
    visualizer.setSeparateChannels(0);
    for (const long long length : {100LL, 441LL * 300})
    {
        auto bitmap = makeBitmap(width, height);
        visualizer.updateVisualization(bitmap.get(), {0, length}, {height, height});
        int drawn = 0;
        for (int x = 1; x < width - 1; ++x)
            for (int row = 0; row < height; ++row)
                if (alphaAt(*bitmap, x, row) > 0)
                {
                    ++drawn;
                    ASSERT_LE(std::abs(row - 49.5), 1.5) << "length " << length << " column " << x << " row " << row;
                }
        EXPECT_GE(drawn, width - 2) << "length " << length;
    }
}

// Two lanes stack from the top, each channel in its own.
TEST(WaveformVisualizer, SeparateChannelsStackTheirLanes)
{
    const int width = 200, height = 100;
    auto clip = makeClip(2, 44100.0, 441 * 400, [](long long, int c) { return c == 0 ? 0.5f : -0.5f; });
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(clip);
    auto bitmap = makeBitmap(width, height);
    visualizer.updateVisualization(bitmap.get(), {0, 441 * 400}, {40, 60});
    // Lane 0: rows 0-39, 0.5 at row 10; lane 1: rows 40-99, -0.5 at 40 + 45.
    for (int x = 1; x < width - 1; ++x)
    {
        EXPECT_GT(alphaAt(*bitmap, x, 10) + alphaAt(*bitmap, x, 9), 0) << x;
        EXPECT_GT(alphaAt(*bitmap, x, 85) + alphaAt(*bitmap, x, 84), 0) << x;
        EXPECT_EQ(alphaAt(*bitmap, x, 30), 0) << x;
        EXPECT_EQ(alphaAt(*bitmap, x, 60), 0) << x;
    }
}

TEST(WaveformVisualizer, EmptyRangeLeavesTheBitmapCleared)
{
    auto clip = makeClip(1, 44100.0, 1000, [](long long, int) { return 0.5f; });
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(clip);
    auto bitmap = makeBitmap(50, 20);
    zelvane::test::fillBytes(*bitmap, 0xff);
    visualizer.updateVisualization(bitmap.get(), {300, 300}, {20});
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(zelvane::test::pixelAt(*bitmap, x, y), 0u);
}

// A range as long as the bitmap is wide is drawn in envelope mode: each column holds one sample,
// joined to its neighbour's opposite extreme, so a signal alternating between +0.5 and -0.5 fills
// the band between them in every column.
TEST(WaveformVisualizer, RangeAsLongAsTheWidthIsAnOutline)
{
    const int width = 200, height = 100;
    auto clip = makeClip(1, 44100.0, 1000, [](long long i, int) { return i % 2 == 0 ? 0.5f : -0.5f; });
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(clip);
    auto bitmap = makeBitmap(width, height);
    visualizer.updateVisualization(bitmap.get(), {100, 100 + width}, {height});
    // +0.5 lies at row 25, -0.5 at row 75.
    for (int x = 1; x < width - 1; ++x)
        for (int row = 27; row < 73; ++row)
            ASSERT_EQ(zelvane::test::pixelAt(*bitmap, x, row), 0xffffffffu) << "column " << x << " row " << row;
}
// The outline's first and last drawn row in every column of the picture.
std::vector<std::pair<int, int>> columnExtents(velmor::graphics::BitmapImage& bitmap)
{
    std::vector<std::pair<int, int>> extents;
    for (int x = 0; x < bitmap.getWidth(); ++x)
    {
        int first = -1, last = -1;
        for (int row = 0; row < bitmap.getHeight(); ++row)
            if (alphaAt(bitmap, x, row) > 0)
            {
                first = first < 0 ? row : first;
                last = row;
            }
        extents.emplace_back(first, last);
    }
    return extents;
}

struct SummaryCase
{
    const char* name;
    int separateChannels;
    // The view as a share of the clip.
    double from;
    double to;
};

class WaveformSummary : public testing::TestWithParam<SummaryCase>
{
};

// Zoomed out far enough, a visualizer that keeps a summary draws the outline of one that reads
// every level to within a pixel, and after an edit it was told of, that of the new content.
TEST_P(WaveformSummary, DrawsAsTheLevelsDoAndFollowsEdits)
{
    const SummaryCase& c = GetParam();
    // Levels of 80 samples, a few hundred of them per column of the whole clip.
    const double rate = 8000.0;
    const long long length = 80LL * 30000;
    const int width = 100, height = 120;
    const auto swell = [=](bool rising)
    {
        return [=](long long i, int channel)
        {
            const double share = static_cast<double>(i) / static_cast<double>(length);
            // A loud burst inside a column, which a column made of a neighbour's levels would show.
            const bool burst = i >= 80 * 11200 && i < 80 * 11264;
            const double amplitude =
                burst ? 0.95 : 0.1 + 0.8 * (rising ? share : 1.0 - share) * (channel == 0 ? 1.0 : 0.5);
            return static_cast<float>(amplitude * std::sin(2.0 * pi * static_cast<double>(i) / 40.0));
        };
    };
    auto clip = makeClip(2, rate, length, swell(true));
    const velmor::types::Range<long long> view{static_cast<long long>(c.from * static_cast<double>(length)),
                                               static_cast<long long>(c.to * static_cast<double>(length))};
    WaveformVisualizer summarised;
    summarised.setKeepsSummary(true);
    summarised.setSourceContent(clip);
    summarised.setSeparateChannels(c.separateChannels);
    const auto compare = [&](const char* when)
    {
        WaveformVisualizer reading;
        reading.setSourceContent(clip);
        reading.setSeparateChannels(c.separateChannels);
        auto expected = makeBitmap(width, height);
        reading.updateVisualization(expected.get(), view, {height / 2, height / 2});
        // Twice: once as the summary is made, once from the summary kept.
        for (int drawing = 0; drawing < 2; ++drawing)
        {
            auto drawn = makeBitmap(width, height);
            summarised.updateVisualization(drawn.get(), view, {height / 2, height / 2});
            const auto want = columnExtents(*expected), got = columnExtents(*drawn);
            for (int x = 0; x < width; ++x)
            {
                const auto& w = want[static_cast<size_t>(x)];
                const auto& g = got[static_cast<size_t>(x)];
                ASSERT_GE(w.first, 0) << when << " column " << x;
                ASSERT_LE(std::abs(g.first - w.first), 1) << when << " drawing " << drawing << " column " << x;
                ASSERT_LE(std::abs(g.second - w.second), 1) << when << " drawing " << drawing << " column " << x;
            }
        }
    };
    compare("before the edit");
    // The same length with the swell falling: only being told tells the summary from a new one.
    clip->deleteTimeRange(velmor::ChannelSelection(), {0, length}, false);
    ASSERT_EQ(clip->getLength(), 0);
    zelvane::test::appendAudio(*clip, zelvane::test::makeFormat(2, rate), length, swell(false));
    ASSERT_EQ(clip->getLength(), length);
    summarised.contentChanged();
    compare("after the edit");
}

INSTANTIATE_TEST_SUITE_P(Views, WaveformSummary,
                         testing::Values(SummaryCase{"WholeClip", 1, 0.0, 1.0}, SummaryCase{"Middle", 1, 0.3, 0.55},
                                         SummaryCase{"ToTheEnd", 1, 0.6, 1.0},
                                         SummaryCase{"AveragedChannels", 0, 0.1, 0.9}),
                         [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });
} // namespace waveformVisualizerTest
