#include "model/visualizers/SpectrogramVisualizer.h"

#include "core/properties/Variant.h"
#include "neural/selection/TimeFrequencyGeometry.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/model/visualizers/VisualizerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace spectrogramVisualizerTest
{
using velmor::FrequencyScale;
using velmor::audio::SpectrogramVisualizer;
using velmor::graphics::ColorGradient;
using velmor::graphics::StockPalette;
using zelvane::test::makeBitmap;
using zelvane::test::makeClip;
using zelvane::test::pi;
using zelvane::test::pixelAt;

namespace
{
constexpr double rate = 44100.0;

/** A linear view from 0 Hz to half the rate, so that with N / 2 + 1 rows row i shows bin i. */
void showLinearFullBand(SpectrogramVisualizer& visualizer)
{
    visualizer.setProperty(SpectrogramVisualizer::frequencyScaleProperty, FrequencyScale::Linear, true);
    visualizer.setVerticalViewRange({0.0f, static_cast<float>(rate / 2.0)});
}
} // namespace

TEST(SpectrogramVisualizer, StartsWithItsSettingsAndTheMelScale)
{
    SpectrogramVisualizer visualizer;
    EXPECT_EQ(visualizer.getSettingsKey(), "SPECTRAL-VIEW-SETTINGS");
    const std::vector<std::pair<int, std::string>> names = {{0, "FREQUENCY-SCALE"}, {1, "BLOCKSIZE"},
                                                            {2, "PALETTE"},         {3, "MAXIMUMLEVE"},
                                                            {4, "MINIMUMLEVEL"},    {5, "TIMERESOLUTIONFACTOR"}};
    EXPECT_EQ(visualizer.getPersistentProperties(), names);
    EXPECT_EQ(visualizer.getProperty<FrequencyScale>(0), FrequencyScale::Mel);
    EXPECT_EQ(visualizer.getProperty<int>(1), 4096);
    EXPECT_EQ(visualizer.getProperty<StockPalette>(2), StockPalette::Palette0);
    EXPECT_EQ(visualizer.getProperty<float>(3), -20.0f);
    EXPECT_EQ(visualizer.getProperty<float>(4), -120.0f);
    EXPECT_EQ(visualizer.getProperty<int>(5), 2);
    EXPECT_NE(dynamic_cast<const velmor::HertzToMelValueMapping*>(visualizer.getFrequencyMapping().get()), nullptr);
    const velmor::HertzToMelValueMapping mel;
    EXPECT_FLOAT_EQ(visualizer.getVerticalViewRange().start, 0.0f);
    EXPECT_FLOAT_EQ(visualizer.getVerticalViewRange().end, static_cast<float>(mel.forward(20000.0)));
    EXPECT_EQ(visualizer.getVerticalViewLimits(), (velmor::types::Range<float>{0.0f, 0.0f}));

    visualizer.setSourceContent(makeClip(1, 48000.0, 100, [](long long, int) { return 0.0f; }));
    EXPECT_FLOAT_EQ(visualizer.getVerticalViewRange().end, static_cast<float>(mel.forward(24000.0)));
    EXPECT_FLOAT_EQ(visualizer.getVerticalViewLimits().end, static_cast<float>(mel.forward(24000.0)));
}

// Changing the scale keeps the shown range in Hz; the logarithmic scale starts at 10 Hz at least.
TEST(SpectrogramVisualizer, ScaleChangeKeepsTheRangeInHertz)
{
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(makeClip(1, rate, 100, [](long long, int) { return 0.0f; }));
    const velmor::HertzToMelValueMapping mel;
    visualizer.setVerticalViewRange({static_cast<float>(mel.forward(2.0)), static_cast<float>(mel.forward(8000.0))});
    visualizer.setProperty(SpectrogramVisualizer::frequencyScaleProperty, FrequencyScale::Logarithmic, true);
    EXPECT_NEAR(visualizer.getVerticalViewRange().start, 1.0f, 1e-5f);
    EXPECT_NEAR(visualizer.getVerticalViewRange().end, std::log10(8000.0f), 1e-4f);
    EXPECT_NEAR(visualizer.getVerticalViewLimits().start, 1.0f, 1e-6f);
    EXPECT_NEAR(visualizer.getVerticalViewDefaultRange().start, 2.0f, 1e-6f);

    visualizer.setProperty(SpectrogramVisualizer::frequencyScaleProperty, FrequencyScale::Linear, true);
    EXPECT_NEAR(visualizer.getVerticalViewRange().start, 10.0f, 1e-3f);
    EXPECT_NEAR(visualizer.getVerticalViewRange().end, 8000.0f, 0.05f);
}

TEST(SpectrogramVisualizer, ColourTablesFollowThePalettes)
{
    const auto table = ColorGradient::forPalette(StockPalette::Palette7).createTable(1024);
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_EQ(table[0], 0xff000000u);
    EXPECT_EQ(table[512], 0xff7f7f7fu);
    EXPECT_EQ(table[1023], 0xfffefefeu);
    EXPECT_EQ(ColorGradient::forPalette(static_cast<StockPalette>(8)).createTable(1024), table);
    // Palette 0 between its stops at 0.75 and 0.9: 0.8 is a third of the way.
    const auto warm = ColorGradient::forPalette(StockPalette::Palette0).getColourAt(0.8f);
    EXPECT_NEAR(warm.red, 0.909804f + (1.0f - 0.909804f) / 3.0f, 1e-5f);
    EXPECT_NEAR(warm.green, 0.560784f + (0.898039f - 0.560784f) / 3.0f, 1e-5f);
    EXPECT_NEAR(warm.blue, 0.0f, 1e-6f);
    EXPECT_EQ(ColorGradient::forPalette(StockPalette::Palette6).createTable(4)[0], 0xffffffffu);
}

struct WindowCase
{
    int blockSize;
    int factor;
    long long spacing;
    int expected;
};

class ShortWindow : public testing::TestWithParam<WindowCase>
{
};

TEST_P(ShortWindow, IsTwiceTheColumnSpacingWithinItsBounds)
{
    const WindowCase& c = GetParam();
    const int width = 101;
    EXPECT_EQ(SpectrogramVisualizer::shortWindowLength(c.blockSize, c.factor, c.spacing * (width - 1), width),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Spacings, ShortWindow,
                         testing::Values(WindowCase{4096, 2, 4000, 4096}, WindowCase{4096, 2, 100, 2048},
                                         WindowCase{4096, 2, 1500, 3000}, WindowCase{4096, 4, 100, 1024},
                                         WindowCase{4096, 0, 100, 4096}));

/** Draws a sine of amplitude 1 at bin 100 (N = 4096) over two seconds into a 2 x 2049 bitmap
    whose one lane shows bin i in row i from the bottom. */
std::unique_ptr<velmor::graphics::BitmapImage> drawBinCentreSine(SpectrogramVisualizer& visualizer, int bin)
{
    const double frequency = bin * rate / 4096.0;
    auto clip = makeClip(1, rate, 88200,
                         [frequency](long long i, int)
                         { return static_cast<float>(std::sin(2.0 * pi * frequency * i / rate)); });
    visualizer.setSourceContent(clip);
    showLinearFullBand(visualizer);
    auto bitmap = makeBitmap(2, 2049);
    visualizer.updateVisualization(bitmap.get(), {8192, 88200 - 8192}, {2049});
    return bitmap;
}

// A full-scale sine at a bin centre reaches -6 dB: the windows sum to 1, so the peak bin holds
// half the amplitude.
TEST(SpectrogramVisualizer, FullScaleSineAtABinCentreShowsMinusSixDecibels)
{
    SpectrogramVisualizer visualizer;
    visualizer.setProperty(SpectrogramVisualizer::paletteProperty, StockPalette::Palette7, true);
    visualizer.setProperty(SpectrogramVisualizer::minimumLevelProperty, -12.0f, true);
    visualizer.setProperty(SpectrogramVisualizer::maximumLevelProperty, 0.0f, true);
    const int bin = 100;
    auto bitmap = drawBinCentreSine(visualizer, bin);
    for (int x = 0; x < 2; ++x)
    {
        // Palette 7 is a grey ramp: a grey byte g stands for the level g / 255 within 1 / 255.
        const int grey = static_cast<int>(pixelAt(*bitmap, x, 2048 - bin) & 0xff);
        const double db = -12.0 + 12.0 * (grey + 0.5) / 255.0;
        EXPECT_NEAR(db, 20.0 * std::log10(0.5), 0.06) << "column " << x;
        // Neighbouring rows are lower, so this row is the peak.
        EXPECT_LT(pixelAt(*bitmap, x, 2048 - bin + 2) & 0xff, static_cast<unsigned>(grey));
        EXPECT_LT(pixelAt(*bitmap, x, 2048 - bin - 2) & 0xff, static_cast<unsigned>(grey));
    }
}

// With the default levels -6 dB lies above the maximum: the pixel takes the last table entry.
TEST(SpectrogramVisualizer, LevelAboveTheMaximumTakesTheLastColour)
{
    SpectrogramVisualizer visualizer;
    auto bitmap = drawBinCentreSine(visualizer, 100);
    const auto table = visualizer.getColourTable();
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_EQ(table, ColorGradient::forPalette(StockPalette::Palette0).createTable(1024));
    EXPECT_EQ(pixelAt(*bitmap, 0, 2048 - 100), table[1023]);
    // Far from the tone the Hann window's sidelobes lie below -120 dB.
    EXPECT_EQ(pixelAt(*bitmap, 0, 2048 - 1500), table[0]);
}

// A maximum level equal to the minimum is a range of 0.001 dB: every pixel is first or last colour.
TEST(SpectrogramVisualizer, EqualLevelsGiveTwoColours)
{
    SpectrogramVisualizer visualizer;
    visualizer.setProperty(SpectrogramVisualizer::minimumLevelProperty, -60.0f, true);
    visualizer.setProperty(SpectrogramVisualizer::maximumLevelProperty, -60.0f, true);
    auto bitmap = drawBinCentreSine(visualizer, 100);
    const auto table = visualizer.getColourTable();
    for (int y = 0; y < 2049; ++y)
    {
        const auto p = pixelAt(*bitmap, 0, y);
        ASSERT_TRUE(p == table[0] || p == table[1023]) << y;
    }
    EXPECT_EQ(pixelAt(*bitmap, 0, 2048 - 100), table[1023]);
}

// Lanes stack from the top in channel order with low frequencies at the bottom of each.
TEST(SpectrogramVisualizer, ChannelsHaveTheirOwnLanes)
{
    const double low = 40 * rate / 4096.0, high = 800 * rate / 4096.0;
    auto clip = makeClip(2, rate, 44100,
                         [=](long long i, int c)
                         { return static_cast<float>(std::sin(2.0 * pi * (c == 0 ? low : high) * i / rate)); });
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(clip);
    showLinearFullBand(visualizer);
    auto bitmap = makeBitmap(3, 2049 * 2);
    visualizer.updateVisualization(bitmap.get(), {8192, 44100 - 8192}, {2049, 2049});
    const auto last = visualizer.getColourTable()[1023];
    for (int x = 0; x < 3; ++x)
    {
        EXPECT_EQ(pixelAt(*bitmap, x, 2048 - 40), last) << x; // channel 0 in the upper lane
        EXPECT_NE(pixelAt(*bitmap, x, 2048 - 800), last) << x;
        EXPECT_EQ(pixelAt(*bitmap, x, 4097 - 800), last) << x; // channel 1 below it
        EXPECT_NE(pixelAt(*bitmap, x, 4097 - 40), last) << x;
    }
}

struct BadSize
{
    const char* name;
    velmor::Variant value;
};

class MissingBlockSize : public testing::TestWithParam<BadSize>
{
};

// A missing or mistyped FFT size is refused before anything is drawn.
TEST_P(MissingBlockSize, ThrowsAndDrawsNothing)
{
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(makeClip(1, rate, 10000, [](long long, int) { return 0.5f; }));
    if (GetParam().value.isEmpty())
        visualizer.removeProperty(SpectrogramVisualizer::blockSizeProperty, false);
    else
        visualizer.setProperty(SpectrogramVisualizer::blockSizeProperty, GetParam().value, false);
    auto bitmap = makeBitmap(10, 10);
    zelvane::test::fillBytes(*bitmap, 0x5a);
    try
    {
        visualizer.updateVisualization(bitmap.get(), {0, 10000}, {10});
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
    }
    EXPECT_EQ(pixelAt(*bitmap, 3, 3), 0x5a5a5a5au);
}

INSTANTIATE_TEST_SUITE_P(Values, MissingBlockSize,
                         testing::Values(BadSize{"Missing", velmor::Variant()},
                                         BadSize{"Float", velmor::Variant(4096.0f)},
                                         BadSize{"Text", velmor::Variant(std::string("4096"))}),
                         [](const testing::TestParamInfo<BadSize>& info) { return info.param.name; });

struct SizeCase
{
    const char* name;
    int stored;
    int used;
};

class StoredBlockSize : public testing::TestWithParam<SizeCase>
{
};

// A stored FFT size of 0 must not loop and a huge one must not allocate without bound: sizes are
// brought to the nearest power of two within 32 to 65536, and the picture is drawn with it.
TEST_P(StoredBlockSize, IsBroughtIntoRange)
{
    EXPECT_EQ(SpectrogramVisualizer::checkedBlockSize(GetParam().stored), GetParam().used);
    SpectrogramVisualizer visualizer;
    auto bitmap = drawBinCentreSine(visualizer, 100);
    visualizer.setProperty(SpectrogramVisualizer::blockSizeProperty, GetParam().stored, true);
    visualizer.updateVisualization(bitmap.get(), {8192, 88200 - 8192}, {2049});
    // The tone lies at 1076.66 Hz, row 100 of 2049 rows spanning 0 to 22050 Hz; short FFTs
    // smear it, but it stays near the top of the palette.
    const auto table = visualizer.getColourTable();
    const auto found = std::find(table.begin(), table.end(), pixelAt(*bitmap, 0, 2048 - 100));
    ASSERT_NE(found, table.end());
    EXPECT_GE(found - table.begin(), 900);
    if (GetParam().used >= 2048)
    {
        EXPECT_EQ(pixelAt(*bitmap, 0, 2048 - 2000), table[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoredBlockSize,
                         testing::Values(SizeCase{"Zero", 0, 32}, SizeCase{"Negative", -4096, 32},
                                         SizeCase{"Huge", 1 << 30, 65536}, SizeCase{"NotAPowerOfTwo", 3000, 2048},
                                         SizeCase{"Default", 4096, 4096}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// One column has no spacing to divide by; it shows the middle of the range.
TEST(SpectrogramVisualizer, OneColumnShowsTheMiddleOfTheRange)
{
    SpectrogramVisualizer visualizer;
    const double frequency = 100 * rate / 4096.0;
    // The tone sounds only in the middle of the range.
    auto clip = makeClip(
        1, rate, 60000,
        [frequency](long long i, int)
        { return i >= 20000 && i < 40000 ? static_cast<float>(std::sin(2.0 * pi * frequency * i / rate)) : 0.0f; });
    visualizer.setSourceContent(clip);
    showLinearFullBand(visualizer);
    auto bitmap = makeBitmap(1, 2049);
    visualizer.updateVisualization(bitmap.get(), {0, 60000}, {2049});
    EXPECT_EQ(pixelAt(*bitmap, 0, 2048 - 100), visualizer.getColourTable()[1023]);
}

// ---- magic wand

namespace
{
/** A tone at bin 93 (N = 4096) in samples [begin, end), quiet noise elsewhere. */
std::shared_ptr<velmor::audio::AudioClip> toneInNoise(long long length, long long begin, long long end, double rate)
{
    const double frequency = 93 * rate / 4096.0;
    return makeClip(1, rate, length,
                    [=](long long i, int)
                    {
                        std::minstd_rand random(static_cast<unsigned>(i * 7919 + 1));
                        const float noise = (static_cast<float>(random()) / 2147483647.0f - 0.5f) * 2e-4f;
                        const float tone = i >= begin && i < end
                                               ? static_cast<float>(0.5 * std::sin(2.0 * pi * frequency * i / rate))
                                               : 0.0f;
                        return tone + noise;
                    });
}
} // namespace

// A click on a steady tone selects its rows, one row more above and below, plus a bin width on
// each side, over the frames in which the tone keeps its level within the tolerance.
TEST(SpectrogramMagicWand, SelectsASteadyTone)
{
    const long long begin = 40000, end = 140000;
    auto clip = toneInNoise(180000, begin, end, rate);
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(clip);
    showLinearFullBand(visualizer);
    const float frequency = static_cast<float>(93 * rate / 4096.0);
    velmor::audio::TimeFrequencyGeometry geometry;
    visualizer.getMagicWandGeometry(0, 90000, frequency, {0, 180000}, 6.0f, geometry);
    ASSERT_TRUE(geometry.hasPolygons());
    EXPECT_TRUE(geometry.isClosed());

    // Frames of a hop of 1024 count while at least about half the window holds the tone (-6 dB).
    const long long hop = 1024;
    EXPECT_NEAR(static_cast<double>(geometry.getFirstTime()), static_cast<double>(begin - 512), 2.0 * hop);
    EXPECT_NEAR(static_cast<double>(geometry.getLastTime()), static_cast<double>(end + 512), 2.0 * hop);
    // Rows are 22050 / 512 Hz apart; the tone's main lobe spans a row or two.
    const double row = rate / 2.0 / 512.0, binWidth = rate / 4096.0;
    EXPECT_GE(geometry.getLowestFrequency(), frequency - 3 * row - binWidth);
    EXPECT_LE(geometry.getLowestFrequency(), frequency - row);
    EXPECT_LE(geometry.getHighestFrequency(), frequency + 3 * row + binWidth);
    EXPECT_GE(geometry.getHighestFrequency(), frequency + row);
}

// With a tolerance of 0 dB only cells exactly at the reference join: in noise, the clicked one.
TEST(SpectrogramMagicWand, ZeroToleranceKeepsTheReferenceCell)
{
    auto clip = makeClip(1, rate, 50000,
                         [](long long i, int)
                         {
                             std::minstd_rand random(static_cast<unsigned>(i + 11));
                             return static_cast<float>(random()) / 2147483647.0f - 0.5f;
                         });
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(clip);
    showLinearFullBand(visualizer);
    velmor::audio::TimeFrequencyGeometry geometry;
    visualizer.getMagicWandGeometry(0, 25000, 5000.0f, {0, 50000}, 0.0f, geometry);
    ASSERT_TRUE(geometry.hasPolygons());
    EXPECT_EQ(geometry.getFirstTime(), 25000 - 512);
    EXPECT_EQ(geometry.getLastTime(), 25000 + 512);
    const double row = rate / 2.0 / 512.0;
    EXPECT_NEAR(geometry.getHighestFrequency() - geometry.getLowestFrequency(), 2 * row + 2 * rate / 4096.0, 1.0);
}

// A tone as long as the clip grows across every frame, while the wand keeps no more spectra at once
// than its bound.
TEST(SpectrogramMagicWand, KeepsABoundedNumberOfSpectra)
{
    const double lowRate = 8000.0;
    const long long length = static_cast<long long>(lowRate) * 40;
    SpectrogramVisualizer visualizer;
    visualizer.setProperty(SpectrogramVisualizer::blockSizeProperty, 256, true);
    const double frequency = 20 * lowRate / 256.0;
    visualizer.setSourceContent(makeClip(
        1, lowRate, length,
        [=](long long i, int) { return static_cast<float>(0.5 * std::sin(2.0 * pi * frequency * i / lowRate)); }));
    showLinearFullBand(visualizer);
    velmor::audio::TimeFrequencyGeometry geometry;
    visualizer.getMagicWandGeometry(0, length / 2, static_cast<float>(frequency), {0, length}, 3.0f, geometry);
    ASSERT_TRUE(geometry.hasPolygons());
    const long long frames = length / 64;
    ASSERT_GT(frames, 2 * SpectrogramVisualizer::maxCachedWandFrames);
    EXPECT_LE(visualizer.getPeakNumOfCachedWandFrames(), SpectrogramVisualizer::maxCachedWandFrames);
    EXPECT_LE(geometry.getFirstTime(), 256);
    EXPECT_GE(geometry.getLastTime(), length - 256);
}

struct BadClick
{
    const char* name;
    int channel;
    long long position;
    float frequency;
    float tolerance;
};

class MagicWandBadClick : public testing::TestWithParam<BadClick>
{
};

// Clicks the wand cannot grow from add nothing.
TEST_P(MagicWandBadClick, AddsNothing)
{
    const BadClick& c = GetParam();
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(
        makeClip(1, rate, 20000, [](long long i, int) { return static_cast<float>(std::sin(i * 0.1)); }));
    velmor::audio::TimeFrequencyGeometry geometry;
    visualizer.getMagicWandGeometry(c.channel, c.position, c.frequency, {0, 20000}, c.tolerance, geometry);
    EXPECT_FALSE(geometry.hasPolygons());
}

INSTANTIATE_TEST_SUITE_P(Clicks, MagicWandBadClick,
                         testing::Values(BadClick{"NotANumberFrequency", 0, 10000, std::nanf(""), 6.0f},
                                         BadClick{"InfiniteTolerance", 0, 10000, 300.0f, INFINITY},
                                         BadClick{"BeforeTheRange", 0, -5, 300.0f, 6.0f},
                                         BadClick{"AfterTheRange", 0, 20001, 300.0f, 6.0f},
                                         BadClick{"MissingChannel", 1, 10000, 300.0f, 6.0f},
                                         BadClick{"NegativeChannel", -1, 10000, 300.0f, 6.0f}),
                         [](const testing::TestParamInfo<BadClick>& info) { return info.param.name; });

TEST(SpectrogramMagicWand, WithoutASourceAddsNothing)
{
    SpectrogramVisualizer visualizer;
    velmor::audio::TimeFrequencyGeometry geometry;
    visualizer.getMagicWandGeometry(0, 0, 1000.0f, {0, 100}, 6.0f, geometry);
    EXPECT_FALSE(geometry.hasPolygons());
}

namespace
{
/** The colour-table index of a pixel; -1 when the colour is not in the table. */
long indexOf(const std::vector<std::uint32_t>& table, std::uint32_t pixel)
{
    const auto found = std::find(table.begin(), table.end(), pixel);
    return found == table.end() ? -1 : static_cast<long>(found - table.begin());
}
} // namespace

struct SharpCase
{
    const char* name;
    long long before; // range start before the column's centre
    long long after;  // range end after it
    int width;
    int column;
    bool burstShows;
};

class ShortWindowLevels : public testing::TestWithParam<SharpCase>
{
};

// Zoomed in, a column's level is the geometric mean of the long and the short window's: a tone
// burst that only the long window's outer part reaches shows in a wide view and vanishes when the
// columns lie close together.
TEST_P(ShortWindowLevels, CombineTheTwoWindows)
{
    const SharpCase& c = GetParam();
    const long long centre = 30000;
    const double frequency = 100 * rate / 4096.0;
    auto clip = makeClip(1, rate, 60000,
                         [=](long long i, int)
                         {
                             const bool burst = i >= centre + 1200 && i < centre + 2000;
                             return burst ? static_cast<float>(std::sin(2.0 * pi * frequency * i / rate)) : 0.0f;
                         });
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(clip);
    showLinearFullBand(visualizer);
    auto bitmap = makeBitmap(c.width, 2049);
    visualizer.updateVisualization(bitmap.get(), {centre - c.before, centre + c.after}, {2049});
    const long index = indexOf(visualizer.getColourTable(), pixelAt(*bitmap, c.column, 2048 - 100));
    if (c.burstShows)
    {
        EXPECT_GT(index, 700);
    }
    else
    {
        EXPECT_EQ(index, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Spacings, ShortWindowLevels,
                         testing::Values(SharpCase{"WideColumnsUseTheLongWindowAlone", 8192, 8192, 3, 1, true},
                                         SharpCase{"CloseColumnsAddTheShortWindow", 5000, 5100, 102, 50, false}),
                         [](const testing::TestParamInfo<SharpCase>& info) { return info.param.name; });

// With close columns both windows see a steady full-scale sine at a bin centre at -6 dB.
TEST(SpectrogramVisualizer, ShortWindowKeepsTheLevelOfASteadySine)
{
    SpectrogramVisualizer visualizer;
    visualizer.setProperty(SpectrogramVisualizer::paletteProperty, StockPalette::Palette7, true);
    visualizer.setProperty(SpectrogramVisualizer::minimumLevelProperty, -12.0f, true);
    visualizer.setProperty(SpectrogramVisualizer::maximumLevelProperty, 0.0f, true);
    const double frequency = 100 * rate / 4096.0;
    visualizer.setSourceContent(makeClip(1, rate, 40000,
                                         [=](long long i, int)
                                         { return static_cast<float>(std::sin(2.0 * pi * frequency * i / rate)); }));
    showLinearFullBand(visualizer);
    auto bitmap = makeBitmap(101, 2049);
    // Columns 100 samples apart: the short window is 2048 samples long.
    visualizer.updateVisualization(bitmap.get(), {15000, 25000}, {2049});
    const int grey = static_cast<int>(pixelAt(*bitmap, 50, 2048 - 100) & 0xff);
    EXPECT_NEAR(-12.0 + 12.0 * (grey + 0.5) / 255.0, 20.0 * std::log10(0.5), 0.06);
}
} // namespace spectrogramVisualizerTest
