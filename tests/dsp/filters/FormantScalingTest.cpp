// Formant scaling: frame sizes and envelope windows, the sliding-maximum envelope, identity at
// 100 %, the clamped ratio beyond the spectrum, and the width limits.

#include "dsp/filters/FormantScaling.h"
#include "tests/dsp/filters/PitchTimeTestSupport.h"
#include "tests/support/MallocCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>
#include <vector>

namespace zelvane::test::formantScalingTest
{
namespace
{
using velmor::audio::ComplexSignal32;
using velmor::audio::FormantScaling;
using velmor::audio::Signal32;

TEST(FormantScaling, FrameSizesAndWindowLengths)
{
    const struct
    {
        double rate;
        float width;
        int delay;
        int length;
    } cases[] = {{44100, 500, 3072, 23},  {48000, 500, 3072, 21}, {44100, 50, 3072, 2},   {44100, 2000, 3072, 93},
                 {48000, 2000, 3072, 85}, {22050, 500, 1536, 23}, {96000, 500, 6144, 21}, {48000, 1, 3072, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.width) + " Hz wide");
        FormantScaling scaler;
        scaler.setParameterValue(FormantScaling::smoothingWidth, c.width, nullptr, false);
        ASSERT_TRUE(scaler.setFormat(defaultFormat(2, c.rate), defaultFormat(2, c.rate)));
        EXPECT_EQ(scaler.getProcessingInfo().processingDelay, c.delay);
        EXPECT_EQ(scaler.getWindowLength(), c.length);
    }
    FormantScaling scaler;
    EXPECT_FALSE(scaler.setFormat(defaultFormat(1, 20), defaultFormat(1, 20)));
}

TEST(FormantScaling, WidthIsClampedToItsRange)
{
    FormantScaling scaler;
    scaler.setParameterValue(FormantScaling::smoothingWidth, 40.0f, nullptr, false);
    EXPECT_EQ(scaler.getParameterValue(FormantScaling::smoothingWidth), 50.0f);
    scaler.setParameterValue(FormantScaling::formantScaling, 5000.0f, nullptr, false);
    EXPECT_EQ(scaler.getParameterValue(FormantScaling::formantScaling), 1000.0f);
}

TEST(FormantScaling, EnvelopeOfOneBinSpansTheWindow)
{
    // L = 23 at 44.1 kHz: a bin b of magnitude A gives A on b - 11 .. b + 11.
    FormantScaling scaler;
    ASSERT_TRUE(scaler.setFormat(defaultFormat(1, 44100), defaultFormat(1, 44100)));
    const int bins = 1025;
    for (int round = 0; round < 2; ++round)
    {
        Signal32 magnitudes(1, bins, 0.0f);
        magnitudes.getWritePointer(0)[100] = 3.0f;
        magnitudes.getWritePointer(0)[bins - 1] = 2.0f;
        const Signal32 envelope = scaler.generateFormantSignal(magnitudes);
        ASSERT_EQ(envelope.getNumSamples(), bins);
        for (int k = 0; k < bins; ++k)
        {
            const float expected = k >= 89 && k <= 111 ? 3.0f : k >= bins - 12 ? 2.0f : 0.0f;
            ASSERT_EQ(envelope.getReadPointer(0)[k], expected) << "round " << round << " bin " << k;
        }
    }
}

TEST(FormantScaling, HundredPercentPassesTheSignal)
{
    FormantScaling scaler;
    ASSERT_TRUE(scaler.setFormat(defaultFormat(2, 8000), defaultFormat(2, 8000)));
    const Signal32 input = harmonicNotes(2, 4 * 8000, 8000);
    const Signal32 output = processInBlocks(scaler, input, 300);
    ASSERT_GT(output.getNumSamples(), 3 * 8000);
    for (int c = 0; c < 2; ++c)
        EXPECT_GT(signalToErrorDb(output.getReadPointer(c) + 1000, input.getReadPointer(c) + 1000,
                                  output.getNumSamples() - 1000),
                  90.0);
}

/** Harmonics of 100 Hz on a flat envelope with one formant 20 dB high at the given frequency. */
Signal32 formantAt(double formant, int samples, double rate)
{
    Signal32 s(1, samples, 0.0f);
    for (int h = 1; h * 100.0 < 4000.0; ++h)
    {
        const double f = h * 100.0;
        const double level = 0.01 * (1.0 + 9.0 * std::exp(-std::pow((f - formant) / 120.0, 2.0)));
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(0)[i] += static_cast<float>(level * std::sin(2.0 * pitchTestPi * f * i / rate + h));
    }
    return s;
}

/** The peak of the envelope through the harmonic levels in dB (a parabola through the loudest
    harmonic and its neighbours), and the height of that peak over the median harmonic. */
std::pair<double, double> envelopePeak(const Signal32& s, double rate)
{
    std::vector<double> db;
    for (int h = 1; h * 100.0 < 4000.0; ++h)
        db.push_back(20.0 * std::log10(levelAt(s, h * 100.0, rate, 44100, 44100) + 1e-12));
    const auto top = static_cast<size_t>(std::max_element(db.begin() + 1, db.end() - 1) - db.begin());
    const double offset = 0.5 * (db[top - 1] - db[top + 1]) / (db[top - 1] - 2.0 * db[top] + db[top + 1]);
    std::vector<double> sorted = db;
    std::sort(sorted.begin(), sorted.end());
    return {100.0 * (static_cast<double>(top) + 1.0 + offset), db[top] - sorted[sorted.size() / 2]};
}

TEST(FormantScaling, FormantMovesWholly)
{
    // 150 % takes a 660 Hz formant down to 440 Hz, 70 % up to 943 Hz, and 50 % to 1320 Hz;
    // it arrives there with most of its height (at least three quarters of it in dB).
    const double rate = 44100;
    const Signal32 input = formantAt(660.0, 3 * 44100, rate);
    const auto [inputPeak, inputHeight] = envelopePeak(input, rate);
    ASSERT_NEAR(inputPeak, 660.0, 20.0);
    for (float scaling : {150.0f, 70.0f, 50.0f})
    {
        SCOPED_TRACE(scaling);
        FormantScaling scaler;
        ASSERT_TRUE(scaler.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        scaler.setParameterValue(FormantScaling::formantScaling, scaling, nullptr, false);
        const Signal32 output = processInBlocks(scaler, input, 1024);
        ASSERT_GT(output.getNumSamples(), 2 * 44100);
        const auto [peak, height] = envelopePeak(output, rate);
        std::cout << scaling << " %: formant at " << peak << " Hz, " << height << " dB high (input " << inputHeight
                  << " dB)" << std::endl;
        // Within 6 %: the envelope is read through harmonics 100 Hz apart.
        const double expected = 660.0 * 100.0 / scaling;
        EXPECT_NEAR(peak, expected, 0.06 * expected);
        EXPECT_GT(height, 0.75 * inputHeight);
    }
}

/** The levels in dB of the harmonics of 100 Hz below 4 kHz, from the second second on. */
std::vector<double> harmonicLevels(const Signal32& s, double rate)
{
    std::vector<double> db;
    for (int h = 1; h * 100.0 < 4000.0; ++h)
        db.push_back(20.0 * std::log10(levelAt(s, h * 100.0, rate, 44100, 44100) + 1e-12));
    return db;
}

TEST(FormantScaling, OutputFollowsTheMovedEnvelope)
{
    // The output's harmonics lie closer to the input's envelope read at the scaled frequency
    // (the moved envelope) than to the input's own, shape against shape (a common offset aside):
    // a formant that moved only part of the way would sit between the two.
    const double rate = 44100;
    const Signal32 input = formantAt(660.0, 3 * 44100, rate);
    const std::vector<double> before = harmonicLevels(input, rate);
    const auto distance = [](const std::vector<double>& a, const std::vector<double>& b)
    {
        double mean = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            mean += (a[i] - b[i]) / static_cast<double>(a.size());
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += (a[i] - b[i] - mean) * (a[i] - b[i] - mean);
        return std::sqrt(sum / static_cast<double>(a.size()));
    };
    for (float scaling : {50.0f, 70.0f, 150.0f})
    {
        SCOPED_TRACE(scaling);
        FormantScaling scaler;
        ASSERT_TRUE(scaler.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        scaler.setParameterValue(FormantScaling::formantScaling, scaling, nullptr, false);
        const Signal32 output = processInBlocks(scaler, input, 1024);
        ASSERT_GT(output.getNumSamples(), 2 * 44100);
        const std::vector<double> after = harmonicLevels(output, rate);
        // Harmonic h at f takes the input's envelope at f x scaling / 100, between harmonics
        // straight in dB; only harmonics whose reading lies within the measured ones count.
        std::vector<double> moved;
        std::vector<double> unmoved;
        std::vector<double> measured;
        for (size_t i = 0; i < after.size(); ++i)
        {
            const double at = (static_cast<double>(i) + 1.0) * scaling / 100.0 - 1.0;
            if (at < 0.0 || at > static_cast<double>(before.size() - 1))
                continue;
            const auto below = static_cast<size_t>(at);
            const size_t above = std::min(below + 1, before.size() - 1);
            const double f = at - static_cast<double>(below);
            moved.push_back(before[below] * (1.0 - f) + before[above] * f);
            unmoved.push_back(before[i]);
            measured.push_back(after[i]);
        }
        const double toMoved = distance(measured, moved);
        const double toUnmoved = distance(measured, unmoved);
        std::cout << scaling << " %: " << toMoved << " dB from the moved envelope, " << toUnmoved
                  << " dB from the unmoved" << std::endl;
        EXPECT_LT(toMoved, 0.5 * toUnmoved);
    }
}

TEST(FormantScaling, FormantsMoveByTheScaling)
{
    // A formant as a bump of the envelope at 1 kHz on a flat comb of harmonics: at 50 % the
    // envelope read at twice the frequency lifts the harmonics around 2 kHz.
    const double rate = 16000;
    const Signal32 input = formantComb(4 * 16000, rate);
    FormantScaling scaler;
    ASSERT_TRUE(scaler.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    scaler.setParameterValue(FormantScaling::formantScaling, 50.0f, nullptr, false);
    const Signal32 output = processInBlocks(scaler, input, 512);
    ASSERT_GT(output.getNumSamples(), 48000);
    // The harmonic at 2 kHz rises towards the formant's level, the one at 1 kHz falls.
    const auto level = [&](const Signal32& s, double f) { return levelAt(s, f, rate, 16000, 32000); };
    EXPECT_GT(level(output, 2000.0), 2.0 * level(input, 2000.0));
    EXPECT_LT(level(output, 1000.0), 0.5 * level(input, 1000.0));
}
// The frames' buffers are made with the format: the first frames, and those after a change of
// scaling or width, call no allocator.
TEST(FormantScaling, FramesAllocateNothingFromTheFirstOn)
{
    FormantScaling scaler;
    ASSERT_TRUE(scaler.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    scaler.setEstimatedBlockSize(512);
    const Signal32 block = noise(2, 512, 23u, 0.1f);
    int returned = 0;
    Signal32 out;
    for (const auto& [index, value] : {std::pair<int, float>{FormantScaling::formantScaling, 100.0f},
                                       {FormantScaling::formantScaling, 150.0f},
                                       {FormantScaling::smoothingWidth, 2000.0f},
                                       {FormantScaling::smoothingWidth, 50.0f}})
    {
        scaler.setParameterValue(index, value, nullptr, false);
        for (int b = 0; b < 8; ++b)
        {
            out = Signal32();
            const MallocCount count;
            out = scaler.process(block, false);
            EXPECT_EQ(count.getAllocations(), 0) << "parameter " << index << " at " << value << ", block " << b;
            returned += out.getNumSamples();
        }
    }
    EXPECT_GT(returned, 20 * 512) << "the blocks were processed";
}
} // namespace
} // namespace zelvane::test::formantScalingTest
