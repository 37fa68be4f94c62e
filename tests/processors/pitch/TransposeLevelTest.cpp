// Transposing at the defaults (timbre kept) and with the timbre free: the shifted tone of a sine
// is the strongest around it, and music keeps its level.

#include "processors/pitch/TransposeProcessor.h"
#include "tests/dsp/filters/PitchTimeTestSupport.h"
#include "tests/processors/StreamSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace zelvane::test::transposeLevelTest
{
namespace
{
using velmor::audio::AudioFormat;
using velmor::audio::Signal32;
using velmor::audio::TransposeProcessor;
constexpr double rate = 44100.0;

AudioFormat format()
{
    AudioFormat f;
    f.setSampleRate(rate);
    f.createDefaultChannelMapping(1);
    return f;
}

// Splits the signed shift over two parameters: -7 becomes interval 7 with direction 1, and 7
// becomes interval 7 with direction 0. Zero counts as upward.
void setShift(TransposeProcessor& p, int semitones, bool timbre)
{
    p.setParameterValue(TransposeProcessor::intervalIndex, static_cast<float>(std::abs(semitones)), nullptr, false);
    p.setParameterValue(TransposeProcessor::directionIndex, semitones < 0 ? 1.0f : 0.0f, nullptr, false);
    p.setParameterValue(TransposeProcessor::maintainTimbreIndex, timbre ? 1.0f : 0.0f, nullptr, false);
}

// Takes 10 log10 of the mean square, which equals 20 log10 of the RMS: a constant 0.1 gives -20
// dB. The 1e-30 keeps silence at a finite -300 dB. The count must be above zero, or the division
// yields NaN.
double rmsDb(const float* x, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / count + 1e-30);
}

TEST(TransposeProcessor, KeptTimbreLeavesTheShiftedToneTheStrongest)
{
    struct Case
    {
        double source;
        int semitones;
    };
    const Case cases[] = {{440.0, -12}, {440.0, 7}, {440.0, 12}, {2000.0, -7}, {2000.0, 7}, {2000.0, 12}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.source << " Hz " << c.semitones);
        // A new processor for each case, so no audio or settings carry over from the previous
        // shift.
        TransposeProcessor p;
        ASSERT_TRUE(p.setFormat(format(), format()));
        setShift(p, c.semitones, true);
        const auto out = streamThrough(p, sine(1, 3 * 44100, c.source, rate), 1024);
        // Both measurements below start at sample 20000, past the onset; this guards their reads,
        // asking for more than 20000 + 32768 = 52768 samples.
        ASSERT_GT(out.size(), static_cast<size_t>(20000 + (1 << 15)));
        // Equal temperament: 440 Hz up 7 semitones is about 659.3 Hz, and down 12 it is 220 Hz.
        const double expected = c.source * std::pow(2.0, c.semitones / 12.0);
        const double dominant = dominantFrequency(out.data() + 20000, 15, rate);
        const double margin = toneMarginDb(out.data() + 20000, 15, rate, expected);
        std::cout << c.source << " Hz " << c.semitones << " semitones: " << dominant << " Hz, margin " << margin
                  << " dB" << std::endl;
        // The tolerance is relative, a little under one cent: about 0.11 Hz at 220 Hz.
        EXPECT_NEAR(dominant / expected, 1.0, 5e-4);
        EXPECT_GE(margin, 20.0);
    }
}

TEST(TransposeProcessor, KeepsTheLevelOfMusic)
{
    // Chord, drums and voice, shifted with the duration kept: within 1 dB of the input's level
    // with the timbre kept; with it free within 0.5 dB.
    const Signal32 input = musicMix(1, 5 * 44100, rate);
    struct Case
    {
        bool timbre;
        int semitones;
        double bound;
    };
    const Case cases[] = {{true, -12, 1.0},  {true, -7, 1.0},  {true, 7, 1.0},  {true, 12, 1.0},
                          {false, -12, 0.5}, {false, -7, 0.5}, {false, 7, 0.5}, {false, 12, 0.5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "timbre " << c.timbre << " " << c.semitones);
        TransposeProcessor p;
        ASSERT_TRUE(p.setFormat(format(), format()));
        setShift(p, c.semitones, c.timbre);
        const auto out = streamThrough(p, input, 1024);
        // The output lags the input by this many samples, so its window starts that much later and
        // both levels cover the same stretch of music.
        const int delay = p.getProcessingInfo().processingDelay;
        // Leaves out the first second and measures the next three of the five.
        const int first = 44100;
        const int count = 3 * 44100;
        ASSERT_GE(out.size(), static_cast<size_t>(first + delay + count));
        // A difference of levels in dB is a gain: a bound of 1 dB allows about 12 % in amplitude,
        // 0.5 dB about 6 %.
        const double change = rmsDb(out.data() + first + delay, count) - rmsDb(input.getReadPointer(0) + first, count);
        std::cout << "music, timbre " << c.timbre << ", " << c.semitones << " semitones: " << change << " dB"
                  << std::endl;
        EXPECT_NEAR(change, 0.0, c.bound);
    }
}
} // namespace
} // namespace zelvane::test::transposeLevelTest
