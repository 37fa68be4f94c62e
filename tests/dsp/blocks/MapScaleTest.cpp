/*
 * Checks how MapScale resamples a spectrum to another number of bins. createInterpolationMap
 * builds a table of weighted input ranges from the two sizes and a function on relative positions,
 * and apply then runs a signal's channels through that table. The tests compare the table itself,
 * the values it gives for ramps and constants, and the answers to empty or short input.
 */
#include "dsp/blocks/MapScale.h"
#include "dsp/blocks/BaseValueMapping.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

using velmor::MapScale;
using velmor::audio::Signal32;

namespace
{
const auto identity = [](double x) { return x; };

// Sample i of channel c holds 100 c + i, so a result tells which bins it came from: 102.5 is the
// mean of bins 2 and 3 in channel 1.
Signal32 ramp(int channels, int n)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(100 * c + i);
    return s;
}

// Covers the input bins from first up to but not including end, with one weight per bin.
struct Entry
{
    int first;
    int end;
    std::vector<float> weights;
};

void expectEntries(const MapScale& map, const std::vector<Entry>& expected)
{
    // A size mismatch ends this helper before the loop can index past the shorter list; the
    // calling test itself runs on.
    ASSERT_EQ(map.getEntries().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(map.getEntries()[i].first, expected[i].first);
        EXPECT_EQ(map.getEntries()[i].end, expected[i].end);
        ASSERT_EQ(map.getEntries()[i].weights.size(), expected[i].weights.size());
        for (size_t k = 0; k < expected[i].weights.size(); ++k)
            EXPECT_FLOAT_EQ(map.getEntries()[i].weights[k], expected[i].weights[k]);
    }
}
} // namespace

TEST(MapScale, CoarserOutputAveragesAndNeverUsesTheLastBin)
{
    MapScale map;
    map.createInterpolationMap(8, 4, identity);
    // The last range stops at 7, so its output is bin 6 alone, 6.0, and not the mean 6.5 of bins 6
    // and 7.
    expectEntries(map, {{0, 2, {0.5f, 0.5f}}, {2, 4, {0.5f, 0.5f}}, {4, 6, {0.5f, 0.5f}}, {6, 7, {1.0f}}});

    const Signal32 out = map.apply(ramp(2, 8));
    ASSERT_EQ(out.getNumChannels(), 2);
    ASSERT_EQ(out.getNumSamples(), 4);
    const float expected[] = {0.5f, 2.5f, 4.5f, 6.0f};
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(out.getReadPointer(c)[k], expected[k] + 100.0f * c);
}

TEST(MapScale, FinerOutputInterpolates)
{
    MapScale map;
    map.createInterpolationMap(4, 8, identity);
    expectEntries(map, {{0, 1, {1.0f}},
                        {0, 2, {0.5f, 0.5f}},
                        {1, 3, {1.0f, 0.0f}},
                        {1, 3, {0.5f, 0.5f}},
                        {2, 4, {1.0f, 0.0f}},
                        {3, 4, {1.0f}},
                        {3, 4, {1.0f}},
                        {3, 4, {1.0f}}});
    const Signal32 out = map.apply(ramp(1, 4));
    // Output bin 3 lies at input position 1.5 and gives 1.5. From output bin 5 on, the entries
    // hold input bin 3 alone, hence 3.0 there and not 2.5.
    const float expected[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 3.0f, 3.0f};
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(out.getReadPointer(0)[k], expected[k]);
}

TEST(MapScale, PositionsOutsideTheInputGiveZero)
{
    MapScale map;
    // The upper half of the output lies beyond the input, the lowest bin before it.
    map.createInterpolationMap(4, 4, [](double x) { return x * 2.0 - 0.6; });
    const Signal32 out = map.apply(Signal32(1, 4, 1.0f));
    EXPECT_EQ(out.getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(out.getReadPointer(0)[3], 0.0f);
    EXPECT_TRUE(map.getEntries()[3].weights.empty());
}

TEST(MapScale, MelMapKeepsAConstantSpectrumConstant)
{
    const velmor::HertzToMelValueMapping mel;
    const double nyquist = 24000.0;
    const double top = mel.forward(nyquist);
    MapScale map;
    // Takes a fraction of the top mel value to hertz and then to a fraction of nyquist, so 1 maps
    // to 1. The constant survives only where an entry's weights add up to one.
    map.createInterpolationMap(1025, 64, [&](double x) { return mel.inverse(x * top) / nyquist; });
    const Signal32 out = map.apply(Signal32(1, 1025, 2.0f));
    for (int k = 0; k < 64; ++k)
        EXPECT_NEAR(out.getReadPointer(0)[k], 2.0f, 1e-5f) << k;
}

TEST(MapScale, EmptyInputAndEmptyFunction)
{
    MapScale map;
    map.createInterpolationMap(4, 2, identity);
    EXPECT_TRUE(map.apply(Signal32::empty).isEmpty());
    EXPECT_THROW(map.createInterpolationMap(4, 2, std::function<double(double)>()), std::bad_function_call);
}

TEST(MapScale, AnInputShorterThanTheMapIsRefused)
{
    MapScale scale;
    scale.createInterpolationMap(64, 16, identity);
    // The map needs its 64 bins: 63 are refused, while a 65th is accepted and leaves the output at
    // 16.
    EXPECT_THROW(scale.apply(ramp(2, 63)), std::invalid_argument);
    EXPECT_THROW(scale.apply(ramp(1, 1)), std::invalid_argument);
    EXPECT_EQ(scale.apply(ramp(2, 64)).getNumSamples(), 16);
    EXPECT_EQ(scale.apply(ramp(2, 65)).getNumSamples(), 16);
}
