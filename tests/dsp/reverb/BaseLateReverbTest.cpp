/*
 * Checks what late reverbs inherit from their base class: the parameter table, the frequency
 * response of the equalisers and the bounds on usable sample rates. A subclass with trivial
 * overrides gives the tests something to construct, and no audio is processed. Parameters are
 * addressed by index, either as a plain number or as the start of an equaliser group plus the
 * offset of a band setting. Tests that read or change settings build their own reverb, so no
 * change carries over.
 */
#include "dsp/reverb/BaseLateReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using velmor::audio::BaseLateReverb;
using velmor::audio::Signal32;

namespace
{
class PlainLateReverb : public BaseLateReverb
{
public:
    int getMinimumEarlyReflectionLength() const override { return 0; }
    std::vector<Signal32> getEarlyReflectionsIRs(const std::vector<Signal32>&) override { return {}; }
};

// One expected table entry. The decimals and scale columns are compared only where the unit is not
// empty, so for switches such as Freeze their zeros check nothing.
struct Row
{
    int index;
    const char* name;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
    int decimals;
    int scale;
};

// A sample of the table, among them the two rows that differ from their siblings.
const Row rows[] = {
    {8, "Reverb Time", "s", 0.1f, 32, 2, 1, 0},
    {9, "Freeze", "", 0, 1, 0, 0, 0},
    {10, "Room Size", "%", 0, 100, 40, 1, 0},
    {19, "Decay Low Cut Frequency", "Hz", 20, 20000, 20, 0, 1},
    {23, "Decay Low Shelf Time", "%", 50, 200, 100, 1, 0},
    {28, "Decay Peak BandWidth", "oct.", 0.01f, 8, 1, 2, 0},
    {29, "Decay Peak Slope", "%/oct.", 25, 99, 75, 1, 0},
    {32, "Decay High Shelf Time", "%", 50, 200, 75, 1, 0},
    {34, "Decay High Cut Enable", "", 0, 1, 1, 0, 0},
    {35, "Decay High Cut Frequency", "Hz", 20, 20000, 3500, 0, 1},
    {39, "EQ Low Cut Slope", "dB/oct.", 3, 48, 24, 1, 0},
    {42, "EQ Low Shelf Gain", "dB", -12, 12, 0, 1, 0},
    {50, "EQ High Shelf Frequency", "Hz", 20, 20000, 2000, 0, 1},
    {53, "EQ High Cut Enable", "", 0, 1, 1, 0, 0},
    {58, "In-EQ Low Cut Slope", "dB/oct.", 3, 48, 24, 0, 0},
    {66, "In-EQ Peak BandWidth", "oct.", 0.01f, 8, 1, 2, 0},
    {72, "In-EQ High Cut Enable", "", 0, 1, 0, 0, 0},
    {74, "In-EQ High Cut Slope", "dB/oct.", 3, 48, 12, 1, 0},
};

TEST(BaseLateReverb, ParameterTableHasItsRowsAndGaps)
{
    PlainLateReverb reverb;
    EXPECT_EQ(reverb.getNumOfParameters(), 75);
    int filled = 0;
    for (int i = 0; i < 75; ++i)
        filled += reverb.hasParameter(i) ? 1 : 0;
    EXPECT_EQ(filled, 60);
    // The gaps are 0 to 7 and 11 to 17, which is 8 + 7 = 15 indices; with the 60 filled ones they
    // make up the 75.
    for (const int empty : {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17})
    {
        EXPECT_FALSE(reverb.hasParameter(empty)) << empty;
        // A write to a gap must be dropped without an error: 3.0 goes in, and the read below still
        // gives 0.
        reverb.setParameterValue(empty, 3.0f, nullptr, false);
        EXPECT_EQ(reverb.getParameterValue(empty), 0.0f);
    }
    // A gap reads as 0, but 75 is one past the last index and throws.
    EXPECT_THROW(reverb.getParameterValue(75), std::out_of_range);
    for (const auto& row : rows)
    {
        const auto d = reverb.getParameterDescription(row.index);
        EXPECT_EQ(d.name, row.name) << row.index;
        EXPECT_EQ(d.unit, row.unit) << row.index;
        EXPECT_FLOAT_EQ(d.minimum, row.minimum) << row.name;
        EXPECT_FLOAT_EQ(d.maximum, row.maximum) << row.name;
        // No filled parameter has been set so far, so the current value is still the default.
        EXPECT_FLOAT_EQ(reverb.getParameterValue(row.index), row.defaultValue) << row.name;
        if (std::string(row.unit) != "")
        {
            EXPECT_EQ(d.decimalPlaces, row.decimals) << row.name;
            EXPECT_EQ(d.scale, row.scale) << row.name;
        }
    }
}

// The tests pick results by position: index 0 is DC and index 3 is the default corner of the
// output high cut.
std::vector<float> frequencies{0.0f, 100.0f, 1000.0f, 3500.0f, 10000.0f};

TEST(BaseLateReverb, DefaultResponseIsTheOutputHighCut)
{
    PlainLateReverb reverb;
    const auto r = reverb.getEqFrequencyResponse(frequencies);
    ASSERT_EQ(r.getNumChannels(), 1);
    ASSERT_EQ(r.getNumSamples(), 5);
    EXPECT_NEAR(r.getReadPointer(0)[3], 0.7071f, 1e-4f);
    // A second-order Butterworth low pass at 3500 Hz gives 1 / sqrt(1 + (10000 / 3500)^4) = 1 /
    // sqrt(67.6) = 0.1216 here, and 1 / sqrt(2) = 0.7071 at the corner.
    EXPECT_NEAR(r.getReadPointer(0)[4], 0.1216f, 1e-4f);
    EXPECT_NEAR(r.getReadPointer(0)[0], 1.0f, 1e-6f);
}

TEST(BaseLateReverb, AllOffIsFlatAndEmptyListIsEmpty)
{
    PlainLateReverb reverb;
    // This is the one band that shapes the default response. The decay high cut starts enabled
    // too, but has no part in it.
    reverb.setParameterValue(BaseLateReverb::outputEq + BaseLateReverb::highCutEnable, 0.0f, nullptr, false);
    const auto r = reverb.getEqFrequencyResponse(frequencies);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(r.getReadPointer(0)[i], 1.0f);
    // With no frequencies the result keeps its one channel and has zero samples.
    const auto e = reverb.getEqFrequencyResponse({});
    EXPECT_EQ(e.getNumChannels(), 1);
    EXPECT_EQ(e.getNumSamples(), 0);
}

TEST(BaseLateReverb, SameBandInBothEqualisersSquaresAndDecayEqHasNoPart)
{
    PlainLateReverb reverb;
    const auto single = reverb.getEqFrequencyResponse(frequencies);
    // The input high cut has the same default settings as the output one, and the two responses
    // multiply: 0.7071 becomes 0.5 at 3500 Hz.
    reverb.setParameterValue(BaseLateReverb::inputEq + BaseLateReverb::highCutEnable, 1.0f, nullptr, false);
    const auto both = reverb.getEqFrequencyResponse(frequencies);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(both.getReadPointer(0)[i], single.getReadPointer(0)[i] * single.getReadPointer(0)[i], 1e-6f);
    // The decay equaliser sets how fast bands die away, not their level, so the response must stay
    // equal to the last bit.
    reverb.setParameterValue(BaseLateReverb::decayEq + BaseLateReverb::peakEnable, 1.0f, nullptr, false);
    reverb.setParameterValue(BaseLateReverb::decayEq + BaseLateReverb::peakGain, 200.0f, nullptr, false);
    const auto again = reverb.getEqFrequencyResponse(frequencies);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(again.getReadPointer(0)[i], both.getReadPointer(0)[i]);
}

TEST(BaseLateReverb, EnabledLowCutIsZeroAtDc)
{
    PlainLateReverb reverb;
    reverb.setParameterValue(BaseLateReverb::inputEq + BaseLateReverb::lowCutEnable, 1.0f, nullptr, false);
    reverb.setParameterValue(BaseLateReverb::inputEq + BaseLateReverb::lowCutFrequency, 20.0f, nullptr, false);
    // Frequencies at or below zero must give exactly 0 from a low cut, not a NaN or an infinity.
    EXPECT_EQ(reverb.getEqFrequencyResponse({0.0f, -5.0f}).getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(reverb.getEqFrequencyResponse({0.0f, -5.0f}).getReadPointer(0)[1], 0.0f);
}

TEST(BaseLateReverb, RatesOutsideTheBoundsAreRefused)
{
    // NaN fails every ordering comparison, so a bounds check that only looks for values too low or
    // too high would let it through. HUGE_VAL is infinity, and 1.0e9 is finite but above the upper
    // bound.
    for (const double rate : {0.0, -48000.0, std::nan(""), HUGE_VAL, 1.0e9})
        EXPECT_FALSE(BaseLateReverb::isUsableSampleRate(rate)) << rate;
    for (const double rate : {8000.0, 44100.0, 48000.0, 192000.0})
        EXPECT_TRUE(BaseLateReverb::isUsableSampleRate(rate)) << rate;
}
} // namespace
