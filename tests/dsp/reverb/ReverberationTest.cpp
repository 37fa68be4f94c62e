#include "dsp/reverb/Reverberation.h"

#include "tests/dsp/reverb/ReverbMeasures.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::Reverberation;
using velmor::audio::Signal32;

namespace zelvane::test
{
namespace
{
struct TableRow
{
    int id;
    const char* name;
    float minimum, maximum, defaultValue;
    const char* unit;
    int decimals;
};

// Every row of the table, written out here independently of the code.
const TableRow table[] = {
    {0, "Dry Level", -48, 18, 0, "dB", 1},
    {1, "Dry Mute", 0, 1, 1, "", 0},
    {2, "Reverb Level", -48, 18, 0, "dB", 1},
    {3, "Reverb Mute", 0, 1, 0, "", 0},
    {4, "ER Boost", -48, 18, 0, "dB", 1},
    {5, "ER Mute", 0, 1, 0, "", 0},
    {6, "Algorithm", 0, 1, 0, "", 0},
    {7, "EarlyReflectionsType", 0, 14, 12, "", 0},
    {8, "Reverb Time", 0.1f, 32, 2, "s", 1},
    {9, "Freeze", 0, 1, 0, "", 0},
    {10, "Room Size", 0, 100, 40, "%", 1},
    {11, "Pre-Delay", 0, 500, 0, "ms", 1},
    {12, "Stereo Spread", 0, 150, 100, "%", 1},
    {13, "Dispersion", 0, 100, 0, "%", 1},
    {14, "Swirl", -100, 100, 0, "%", 1},
    {15, "Bloom", 25, 200, 100, "%", 1},
    {16, "Modulation Rate", 0.1f, 5, 1, "Hz", 1},
    {17, "Modulation Depth", 0, 100, 0, "%", 1},
    {18, "Decay Low Cut Enable", 0, 1, 0, "", 0},
    {19, "Decay Low Cut Frequency", 20, 20000, 20, "Hz", 0},
    {20, "Decay Low Cut Slope", 10, 99, 50, "%/oct.", 1},
    {21, "Decay Low Shelf Enable", 0, 1, 0, "", 0},
    {22, "Decay Low Shelf Frequency", 20, 20000, 200, "Hz", 0},
    {23, "Decay Low Shelf Time", 50, 200, 100, "%", 1},
    {24, "Decay Low Shelf Slope", 10, 99, 50, "%/oct.", 1},
    {25, "Decay Peak Enable", 0, 1, 0, "", 0},
    {26, "Decay Peak Frequency", 20, 20000, 2000, "Hz", 0},
    {27, "Decay Peak Time", 50, 200, 100, "%", 1},
    {28, "Decay Peak BandWidth", 0.01f, 8, 1, "oct.", 2},
    {29, "Decay Peak Slope", 25, 99, 75, "%/oct.", 1},
    {30, "Decay High Shelf Enable", 0, 1, 0, "", 0},
    {31, "Decay High Shelf Frequency", 20, 20000, 5000, "Hz", 0},
    {32, "Decay High Shelf Time", 50, 200, 75, "%", 1},
    {33, "Decay High Shelf Slope", 10, 99, 50, "%/oct.", 1},
    {34, "Decay High Cut Enable", 0, 1, 1, "", 0},
    {35, "Decay High Cut Frequency", 20, 20000, 3500, "Hz", 0},
    {36, "Decay High Cut Slope", 10, 99, 50, "%/oct.", 1},
    {37, "EQ Low Cut Enable", 0, 1, 0, "", 0},
    {38, "EQ Low Cut Frequency", 20, 20000, 20, "Hz", 0},
    {39, "EQ Low Cut Slope", 3, 48, 24, "dB/oct.", 1},
    {40, "EQ Low Shelf Enable", 0, 1, 0, "", 0},
    {41, "EQ Low Shelf Frequency", 20, 20000, 200, "Hz", 0},
    {42, "EQ Low Shelf Gain", -12, 12, 0, "dB", 1},
    {43, "EQ Low Shelf Slope", 3, 48, 12, "dB/oct.", 1},
    {44, "EQ Peak Enable", 0, 1, 0, "", 0},
    {45, "EQ Peak Frequency", 20, 20000, 2000, "Hz", 0},
    {46, "EQ Peak Gain", -12, 12, 0, "dB", 1},
    {47, "EQ Peak BandWidth", 0.01f, 8, 1, "oct.", 2},
    {48, "EQ Peak Slope", 3, 48, 12, "dB/oct.", 1},
    {49, "EQ High Shelf Enable", 0, 1, 0, "", 0},
    {50, "EQ High Shelf Frequency", 20, 20000, 2000, "Hz", 0},
    {51, "EQ High Shelf Gain", -12, 12, 0, "dB", 1},
    {52, "EQ High Shelf Slope", 3, 48, 12, "dB/oct.", 1},
    {53, "EQ High Cut Enable", 0, 1, 1, "", 0},
    {54, "EQ High Cut Frequency", 20, 20000, 3500, "Hz", 0},
    {55, "EQ High Cut Slope", 3, 48, 12, "dB/oct.", 1},
};

TEST(Reverberation, ParameterTableMatchesEveryRow)
{
    Reverberation reverb;
    ASSERT_EQ(reverb.getNumOfParameters(), 56);
    ASSERT_EQ(std::size(table), 56u);
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        const auto description = reverb.getParameterDescription(row.id);
        EXPECT_EQ(description.name, row.name);
        EXPECT_EQ(description.unit, row.unit);
        float minimum = 0, maximum = 0;
        reverb.getParameterRange(row.id, minimum, maximum);
        EXPECT_EQ(minimum, row.minimum);
        EXPECT_EQ(maximum, row.maximum);
        EXPECT_EQ(reverb.getParameterValue(row.id), row.defaultValue);
        EXPECT_EQ(description.decimalPlaces, row.decimals);
        const bool frequency = std::string(row.name).find("Frequency") != std::string::npos;
        EXPECT_EQ(description.scale, frequency ? 1 : 0);
    }
    EXPECT_FALSE(reverb.hasParameter(56));
    EXPECT_THROW(reverb.setParameterValue(56, 0.0f, nullptr, false), std::out_of_range);
    EXPECT_THROW(reverb.setParameterValue(-1, 0.0f, nullptr, false), std::out_of_range);
}

TEST(Reverberation, TextForms)
{
    Reverberation reverb;
    EXPECT_EQ(reverb.formatParameterValue(Reverberation::reverbTime, 2.0f), "2.0 s");
    EXPECT_EQ(reverb.formatParameterValue(47, 1.0f), "1.00 oct.");
    EXPECT_EQ(reverb.formatParameterValue(19, 20.0f), "20 Hz");
    EXPECT_EQ(reverb.formatParameterValue(Reverberation::freeze, 0.0f), "Off");
    EXPECT_EQ(reverb.formatParameterValue(Reverberation::algorithm, 1.0f), "Legacy Hall");
    EXPECT_EQ(reverb.formatParameterValue(Reverberation::earlyReflectionsType, 12.0f), "Wide (medium)");
}

TEST(Reverberation, StoredValuesFollowTheRules)
{
    struct Case
    {
        int id;
        float from;
        float set;
        float stored;
    };
    const Case cases[] = {{Reverberation::algorithm, 0, 0.5f, 0},
                          {Reverberation::algorithm, 0, 0.6f, 1},
                          {Reverberation::algorithm, 0, 7, 1},
                          {Reverberation::earlyReflectionsType, 12, 14.6f, 14},
                          {Reverberation::earlyReflectionsType, 12, 10.5f, 10},
                          {Reverberation::earlyReflectionsType, 12, 11.5f, 12},
                          {Reverberation::reverbTime, 2, 40, 32},
                          {Reverberation::reverbTime, 2, 0.01f, 0.1f},
                          {Reverberation::reverbTime, 2, 2.04f, 2},
                          {34, 1, 0.6f, 1},
                          {34, 1, 0.4f, 0}};
    for (const auto& c : cases)
    {
        Reverberation reverb;
        ASSERT_EQ(reverb.getParameterValue(c.id), c.from);
        reverb.setParameterValue(c.id, c.set, nullptr, false);
        EXPECT_FLOAT_EQ(reverb.getParameterValue(c.id), c.stored) << c.id << " set to " << c.set;
    }
}

TEST(Reverberation, ValuesReachTheSubObjectsThatHoldThem)
{
    Reverberation reverb;
    reverb.setParameterValue(Reverberation::roomSize, 70.0f, nullptr, false);
    reverb.setParameterValue(Reverberation::earlyReflectionsType, 3.0f, nullptr, false);
    EXPECT_EQ(reverb.getLateReverb()->getParameterValue(Reverberation::roomSize), 70.0f);
    EXPECT_EQ(reverb.getEarlyReflections()->getParameterValue(Reverberation::roomSize), 70.0f);
    EXPECT_EQ(reverb.getEarlyReflections()->getParameterValue(Reverberation::earlyReflectionsType), 3.0f);
}

TEST(Reverberation, FormatsAndReports)
{
    Reverberation reverb;
    EXPECT_EQ(reverb.getName(), "Roomcast 2");
    EXPECT_TRUE(reverb.allowChannelCountChange());
    EXPECT_FALSE(reverb.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
    EXPECT_FALSE(reverb.setFormat(defaultFormat(0, 48000), defaultFormat(2, 48000)));
    EXPECT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(6, 48000)));
    EXPECT_EQ(reverb.getProcessingInfo().processingDelay, 0);
    reverb.setProcessingLatency(2048);
    EXPECT_EQ(reverb.getProcessingInfo().processingDelay, 2048);
    // Default: the dry path is muted.
    EXPECT_EQ(reverb.getDryGains(), std::vector<float>(6, 0.0f));
    EXPECT_EQ(reverb.getReverbGains(), std::vector<float>(6, 1.0f));
}

TEST(Reverberation, PreDelayInSamplesOfTheRateWhenSet)
{
    Reverberation reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    reverb.setParameterValue(Reverberation::preDelay, 100.0f, nullptr, false);
    for (int i = 0; i < 12; ++i)
        reverb.process(Signal32(2, 512, 0.0f), false);
    EXPECT_EQ(reverb.getPreDelaySamples(), 4800);
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 96000), defaultFormat(2, 96000)));
    EXPECT_EQ(reverb.getPreDelaySamples(), 4800);
}
} // namespace
} // namespace zelvane::test
