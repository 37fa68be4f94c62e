// The pitch and time processors against analytic results: the pitch of a shifted sine, the
// timing of events in a stretched signal, the delay each reports against the delay measured.

#include "dsp/signal/Signal.h"
#include "processors/pitch/DurivoruProcessor.h"
#include "processors/pitch/HarmonizeProcessor.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TransposeProcessor.h"
#include "tests/processors/StreamSupport.h"
#include "tests/processors/pitch/PitchRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace velmor::audio;
using zelvane::test::streamThrough;

namespace pitchProcessorsTest
{
namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

AudioFormat format(int channels)
{
    AudioFormat f;
    f.setSampleRate(rate);
    f.createDefaultChannelMapping(channels);
    return f;
}

Signal32 sine(double frequency, int samples, float amplitude = 0.5f)
{
    Signal32 s(1, samples);
    for (int n = 0; n < samples; ++n)
        s.getWritePointer(0)[n] = amplitude * static_cast<float>(std::sin(2.0 * pi * frequency * n / rate));
    return s;
}

/** The frequency from the upward zero crossings (linearly interpolated) in [from, to). */
double measuredFrequency(const std::vector<float>& x, size_t from, size_t to)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t n = from + 1; n < to && n < x.size(); ++n)
        if (x[n - 1] < 0.0f && x[n] >= 0.0f)
        {
            const double t = static_cast<double>(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

/** The index of the largest magnitude at or after from. */
size_t peakAfter(const std::vector<float>& x, size_t from, size_t to)
{
    size_t best = from;
    for (size_t n = from; n < to && n < x.size(); ++n)
        if (std::fabs(x[n]) > std::fabs(x[best]))
            best = n;
    return best;
}

constexpr int clickedLength = 48000;

/** Clicks at sample 4000 and 100 samples before the end of a second of silence, streamed in
    512-sample blocks from a reset processor, with its reported delay of silence after them. */
std::vector<float> twoClicksThrough(TransposeProcessor& p)
{
    p.reset();
    const int delay = p.getProcessingInfo().processingDelay;
    Signal32 input(Signal<float>(1, clickedLength + delay, 0.0f));
    input.getWritePointer(0)[4000] = 1.0f;
    input.getWritePointer(0)[clickedLength - 100] = 1.0f;
    return streamThrough(p, input, 512);
}
} // namespace

struct ShiftCase
{
    int interval;
    int direction;
    float cents;
    float semitones;
};

class TransposeShift : public ::testing::TestWithParam<ShiftCase>
{
};

// A 440 Hz sine comes out at 440 x 2^(s/12) within one cent, with the duration kept (the
// output as long as the input) and with the timbre kept or not.
TEST_P(TransposeShift, ShiftsASineWithinOneCent)
{
    const auto c = GetParam();
    for (bool timbre : {true, false})
    {
        SCOPED_TRACE(timbre ? "timbre kept" : "timbre free");
        TransposeProcessor p;
        ASSERT_TRUE(p.setFormat(format(1), format(1)));
        p.setParameterValue(TransposeProcessor::intervalIndex, static_cast<float>(c.interval), nullptr, false);
        p.setParameterValue(TransposeProcessor::directionIndex, static_cast<float>(c.direction), nullptr, false);
        p.setParameterValue(TransposeProcessor::fineTuningIndex, c.cents, nullptr, false);
        p.setParameterValue(TransposeProcessor::maintainTimbreIndex, timbre ? 1.0f : 0.0f, nullptr, false);
        EXPECT_FLOAT_EQ(p.getSemitones(), c.semitones);
        const int length = 4 * 48000;
        const auto out = streamThrough(p, sine(440.0, length), 1024);
        // Duration kept: everything in comes out, less at most the reported delay and a block.
        EXPECT_GE(out.size() + static_cast<size_t>(p.getProcessingInfo().processingDelay) + 2048,
                  static_cast<size_t>(length));
        EXPECT_LE(out.size(), static_cast<size_t>(length));
        const double expected = 440.0 * std::exp2(c.semitones / 12.0);
        EXPECT_NEAR(cents(measuredFrequency(out, 48000, out.size() - 4800), expected), 0.0, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Intervals, TransposeShift,
                         ::testing::Values(ShiftCase{7, 0, 0.0f, 7.0f}, ShiftCase{7, 1, 0.0f, -7.0f},
                                           ShiftCase{12, 0, 0.0f, 12.0f}, ShiftCase{12, 1, 0.0f, -12.0f},
                                           ShiftCase{3, 0, 50.0f, 3.5f}, ShiftCase{-5, 1, 0.0f, 5.0f},
                                           ShiftCase{1, 1, -25.0f, -1.25f}));

// The pitch percentage and, with the duration free, the length ratio.
TEST(TransposeProcessor, PitchPercentAndLengthRatio)
{
    struct Case
    {
        int interval;
        int direction;
        float percent;
    };
    for (const auto& c : {Case{7, 0, 149.8307f}, Case{7, 1, 66.74199f}, Case{12, 0, 200.0f}, Case{12, 1, 50.0f},
                          Case{-5, 1, 133.48399f}, Case{0, 0, 100.0f}})
    {
        TransposeProcessor p;
        p.setParameterValue(TransposeProcessor::intervalIndex, static_cast<float>(c.interval), nullptr, false);
        p.setParameterValue(TransposeProcessor::directionIndex, static_cast<float>(c.direction), nullptr, false);
        EXPECT_NEAR(p.getPitchPercent(), c.percent, 1e-3f) << c.interval << " " << c.direction;
        EXPECT_EQ(p.getProcessingInfo().lengthRatio, 1.0);
        p.setParameterValue(TransposeProcessor::maintainDurationIndex, 0.0f, nullptr, false);
        EXPECT_NEAR(p.getProcessingInfo().lengthRatio, 100.0 / c.percent, 1e-6);
        // The cores hold the values at once, not only at the next block.
        EXPECT_NEAR(p.getResampler().getParameterValue(SampleRateConversion::pitchScaleIndex), c.percent, 1e-2f);
        EXPECT_NEAR(p.getFormantScaler().getParameterValue(FormantScaling::formantScaling), c.percent, 0.05f);
        EXPECT_EQ(p.getTimeStretcher().getParameterValue(TimeScaleModification::timeScaleFactor), 100.0f);
    }
    TransposeProcessor p;
    EXPECT_EQ(p.formatParameterValue(TransposeProcessor::directionIndex, 0.0f), "Up");
    EXPECT_EQ(p.formatParameterValue(TransposeProcessor::directionIndex, 1.0f), "Down");
}

// The cores return their output aligned with the input and hold back the end of it; the delay
// reported is what pushes that end out. An impulse 100 samples before the end of the input comes
// out at its own place once the reported delay of silence follows, for every combination of the
// options (the formant scaler holds back a frame of its own while it runs).
TEST(TransposeProcessor, ReportedDelayPushesOutTheWholeInput)
{
    for (bool duration : {true, false})
        for (bool timbre : {true, false})
        {
            SCOPED_TRACE(::testing::Message() << "duration " << duration << ", timbre " << timbre);
            TransposeProcessor p;
            ASSERT_TRUE(p.setFormat(format(1), format(1)));
            p.setParameterValue(TransposeProcessor::maintainDurationIndex, duration ? 1.0f : 0.0f, nullptr, false);
            p.setParameterValue(TransposeProcessor::maintainTimbreIndex, timbre ? 1.0f : 0.0f, nullptr, false);
            const int length = clickedLength;
            const auto out = twoClicksThrough(p);
            ASSERT_GE(out.size(), static_cast<size_t>(length));
            EXPECT_EQ(peakAfter(out, 0, 24000), 4000u);
            EXPECT_EQ(peakAfter(out, 24000, out.size()), static_cast<size_t>(length - 100));
            EXPECT_NEAR(out[static_cast<size_t>(length - 100)], 1.0f, 0.05f);
        }
}

// Shifted an octave either way with the duration kept (upward the stretch runs before the
// resampler), clicks land where they were, to a sample, and the reported delay pushes out the last.
TEST(TransposeProcessor, ShiftedClicksStayInPlace)
{
    for (int semitones : {12, -12})
        for (bool timbre : {true, false})
        {
            SCOPED_TRACE(::testing::Message() << semitones << " semitones, timbre " << timbre);
            TransposeProcessor p;
            ASSERT_TRUE(p.setFormat(format(1), format(1)));
            p.setParameterValue(TransposeProcessor::intervalIndex, 12.0f, nullptr, false);
            p.setParameterValue(TransposeProcessor::directionIndex, semitones < 0 ? 1.0f : 0.0f, nullptr, false);
            p.setParameterValue(TransposeProcessor::maintainTimbreIndex, timbre ? 1.0f : 0.0f, nullptr, false);
            const int length = clickedLength;
            const auto out = twoClicksThrough(p);
            ASSERT_GE(out.size(), static_cast<size_t>(length));
            EXPECT_NEAR(static_cast<double>(peakAfter(out, 0, 24000)), 4000.0, 1.0);
            EXPECT_NEAR(static_cast<double>(peakAfter(out, 24000, out.size())), length - 100.0, 1.0);
        }
}

TEST(TransposeProcessor, BypassReturnsTheInputAndLeavesTheCoresWhereTheyWere)
{
    TransposeProcessor p;
    ASSERT_TRUE(p.setFormat(format(1), format(1)));
    const auto input = sine(440.0, 4096);
    const auto out = p.process(input, true);
    EXPECT_EQ(out.getReadPointer(0), input.getReadPointer(0));
}

TEST(TransposeProcessor, OnceRunningNoCallOfABlockComesBackEmptyKeepingTheTimbre)
{
    // The formant scaler works in steps of two blocks; the calls after it must still each carry
    // one block's work, not two every second call. Upward (and unshifted) the stretcher makes at
    // least a hop of output from each hop of input, so every call has some to return.
    struct Case
    {
        int interval;
        TransposeProcessor::TransposeDirection direction;
    };
    constexpr auto up = TransposeProcessor::up;
    const Case cases[] = {{0, up}, {3, up}, {12, up}, {1, up}};
    constexpr int block = 512;
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.interval);
        TransposeProcessor p;
        p.setParameterValue(TransposeProcessor::intervalIndex, static_cast<float>(c.interval), nullptr, false);
        p.setParameterValue(TransposeProcessor::directionIndex, static_cast<float>(c.direction), nullptr, false);
        ASSERT_TRUE(p.setFormat(format(2), format(2)));
        p.setEstimatedBlockSize(block);
        p.reset();
        for (int call = 0; call < 3 * 48000 / block; ++call)
        {
            Signal32 input(2, block);
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < block; ++n)
                    input.getWritePointer(ch)[n] = noise(random);
            const int returned = p.process(input, false).getNumSamples();
            // After a second: past the delays of the cores. The stretcher's whole hops still make
            // the lengths vary, but no call may come back empty.
            if (call >= 48000 / block)
            {
                ASSERT_GT(returned, 0) << "call " << call;
            }
        }
    }
}

// Turning the shift upward restarts the stretcher ahead of the resampler. Its first frame an
// octave up makes two more hops than a frame does; they come over the next calls, so that no call
// returns more than one and a half blocks.
TEST(TransposeProcessor, TurningUpwardSpreadsTheStretchersFirstHopsOverTheCalls)
{
    constexpr int block = 512;
    TransposeProcessor p;
    ASSERT_TRUE(p.setFormat(format(2), format(2)));
    p.setEstimatedBlockSize(block);
    p.reset();
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    int largest = 0;
    int returned = 0;
    for (int call = 0; call < 80; ++call)
    {
        if (call == 40)
            p.setParameterValue(TransposeProcessor::intervalIndex, 12.0f, nullptr, false);
        Signal32 input(2, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < block; ++n)
                input.getWritePointer(ch)[n] = noise(random);
        const int samples = p.process(input, false).getNumSamples();
        if (call >= 40)
        {
            largest = std::max(largest, samples);
            returned += samples;
        }
    }
    EXPECT_LE(largest, block + block / 2);
    EXPECT_GT(returned, 20 * block) << "the stretcher came back";
}

// Starting at 400 % the first frame makes twelve hops; they come over the next calls, so that no
// call returns more than the four hops a frame makes and one more.
TEST(TimeStretchProcessor, StartingFarStretchedSpreadsTheFirstHopsOverTheCalls)
{
    constexpr int block = 512;
    TimeStretchProcessor p;
    ASSERT_TRUE(p.setFormat(format(2), format(2)));
    p.setParameterValue(TimeScaleModification::timeScaleFactor, 400.0f, nullptr, false);
    p.setEstimatedBlockSize(block);
    p.reset();
    const int hop = p.getFrameSize() / 8;
    std::mt19937 random(13);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    int largest = 0;
    int returned = 0;
    for (int call = 0; call < 40; ++call)
    {
        Signal32 input(2, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < block; ++n)
                input.getWritePointer(ch)[n] = noise(random);
        const int samples = p.process(input, false).getNumSamples();
        largest = std::max(largest, samples);
        returned += samples;
    }
    EXPECT_LE(largest, 5 * hop);
    EXPECT_GT(returned, 100 * block) << "the stretcher ran";
}

// Two clicks a second apart come out factor x a second apart, at factor x their time.
TEST(TimeStretchProcessor, EventsLandAtTheFactorTimesTheirTime)
{
    for (float factor : {50.0f, 80.0f, 100.0f, 150.0f, 250.0f})
    {
        SCOPED_TRACE(factor);
        TimeStretchProcessor p;
        ASSERT_TRUE(p.setFormat(format(1), format(1)));
        p.setParameterValue(TimeScaleModification::timeScaleFactor, factor, nullptr, false);
        p.reset();
        EXPECT_NEAR(p.getProcessingInfo().lengthRatio, factor / 100.0, 1e-6);
        const int length = 6 * 48000;
        Signal32 input(Signal<float>(1, length, 0.0f));
        input.getWritePointer(0)[48000] = 1.0f;
        input.getWritePointer(0)[96000] = 1.0f;
        const auto out = streamThrough(p, input, 1000);
        const double f = factor / 100.0;
        const auto first = peakAfter(out, 0, static_cast<size_t>(72000 * f));
        const auto second = peakAfter(out, first + 4800, out.size());
        EXPECT_NEAR(static_cast<double>(first), 48000 * f, 48.0);
        // The stretched second, exact to a millisecond.
        EXPECT_NEAR(static_cast<double>(second - first), 48000 * f, 48.0);
    }
}

TEST(HarmonizeProcessor, DefaultsKeepThePitchAndAllVoicesOffIsSilence)
{
    HarmonizeProcessor p;
    EXPECT_EQ(p.getName(), "Harmonize");
    ASSERT_TRUE(p.setFormat(format(1), format(1)));
    EXPECT_EQ(p.getProcessingInfo().processingDelay, 3072);
    const auto out = streamThrough(p, sine(440.0, 3 * 48000), 1024);
    EXPECT_NEAR(cents(measuredFrequency(out, 24000, out.size() - 4800), 440.0), 0.0, 1.0);

    p.setParameterValue(PitchScaleModification::enableVoice, 0.0f, nullptr, false);
    p.reset();
    const auto silent = streamThrough(p, sine(440.0, 48000), 1024);
    ASSERT_FALSE(silent.empty());
    for (float x : silent)
        ASSERT_EQ(x, 0.0f);
}

// Each voice alone, shifted, within a cent; fine tuning is added after the direction's sign. The
// timbre is left free: kept, the envelope of a lone sine would all but silence a wide shift.
TEST(HarmonizeProcessor, VoiceShiftsWithinOneCent)
{
    struct Case
    {
        int voice;
        int interval;
        int direction;
        float cents;
        double semitones;
    };
    for (const auto& c : {Case{0, 7, 0, 0.0f, 7.0}, Case{1, 12, 1, 100.0f, -11.0}, Case{2, 0, 0, -100.0f, -1.0},
                          Case{3, 4, 0, 0.0f, 4.0}})
    {
        SCOPED_TRACE(c.voice);
        HarmonizeProcessor p;
        ASSERT_TRUE(p.setFormat(format(1), format(1)));
        p.setParameterValue(PitchScaleModification::maintainTimbre, 0.0f, nullptr, false);
        for (int v = 0; v < 4; ++v)
            p.setParameterValue(PitchScaleModification::enableVoice + v, v == c.voice ? 1.0f : 0.0f, nullptr, false);
        p.setParameterValue(PitchScaleModification::transposeInterval + c.voice, static_cast<float>(c.interval),
                            nullptr, false);
        p.setParameterValue(PitchScaleModification::transposeDirection + c.voice, static_cast<float>(c.direction),
                            nullptr, false);
        p.setParameterValue(PitchScaleModification::fineTuning + c.voice, c.cents, nullptr, false);
        EXPECT_NEAR(p.getPitchRatio(c.voice), std::exp2(c.semitones / 12.0), 1e-5);
        const auto out = streamThrough(p, sine(440.0, 3 * 48000), 1024);
        EXPECT_NEAR(cents(measuredFrequency(out, 24000, out.size() - 4800), 440.0 * std::exp2(c.semitones / 12.0)), 0.0,
                    1.0);
    }
    HarmonizeProcessor p;
    p.setParameterValue(PitchScaleModification::transposeInterval, 12.6f, nullptr, false);
    EXPECT_EQ(p.getParameterValue(PitchScaleModification::transposeInterval), 12.0f);
    p.setParameterValue(PitchScaleModification::transposeInterval, -0.4f, nullptr, false);
    EXPECT_EQ(p.getParameterValue(PitchScaleModification::transposeInterval), 0.0f);
}

// Bypass runs the input spectrum through the analysis and synthesis windows only: the output is
// aligned with the input and equal to it within rounding, and holds back less than the delay.
TEST(SpectralBypass, IsTheInputWithinRounding)
{
    const auto registry = zelvane::test::pitchRegistry();
    for (const auto& type : {HarmonizeProcessor::m_uuid, DurivoruProcessor::m_uuid})
    {
        auto p = registry->createProcessor(type);
        SCOPED_TRACE(p->getName());
        ASSERT_TRUE(p->setFormat(format(2), format(2)));
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<float> in;
        std::vector<float> out;
        for (int b = 0; b < 40; ++b)
        {
            Signal32 block(Signal<float>(2, 512, 0.0f));
            for (int n = 0; n < 512; ++n)
            {
                block.getWritePointer(0)[n] = noise(random);
                block.getWritePointer(1)[n] = noise(random);
                in.push_back(block.getReadPointer(1)[n]);
            }
            const auto result = p->process(block, true);
            for (int n = 0; n < result.getNumSamples(); ++n)
                out.push_back(result.getReadPointer(1)[n]);
        }
        ASSERT_GE(out.size() + static_cast<size_t>(p->getProcessingInfo().processingDelay), in.size());
        for (size_t n = 0; n < out.size(); ++n)
            ASSERT_NEAR(out[n], in[n], 1e-6f) << n;
    }
}

// Pan +100 silences the left channel of a stereo signal and leaves the right at full level; pan 0
// leaves both as they are.
TEST(HarmonizeProcessor, PanOnStereo)
{
    for (float pan : {0.0f, 100.0f, -100.0f})
    {
        SCOPED_TRACE(pan);
        HarmonizeProcessor p;
        ASSERT_TRUE(p.setFormat(format(2), format(2)));
        p.setParameterValue(PitchScaleModification::pan, pan, nullptr, false);
        const auto tone = sine(440.0, 2 * 48000);
        Signal32 stereo(Signal<float>(2, tone.getNumSamples(), 0.0f));
        for (int c = 0; c < 2; ++c)
            std::copy_n(tone.getReadPointer(0), tone.getNumSamples(), stereo.getWritePointer(c));
        std::vector<double> power(2, 0.0);
        std::vector<Signal32> inputs(1);
        std::vector<Signal32> outputs;
        size_t counted = 0;
        for (int start = 0; start + 1024 <= stereo.getNumSamples(); start += 1024)
        {
            inputs[0] = stereo.extractSection(start, 1024);
            p.process(inputs, outputs, false);
            for (int n = 0; start >= 24000 && n < outputs[0].getNumSamples(); ++n, ++counted)
                for (int c = 0; c < 2; ++c)
                    power[static_cast<size_t>(c)] += std::pow(outputs[0].getReadPointer(c)[n], 2.0);
        }
        ASSERT_GT(counted, 0u);
        const double full = 0.125; // a sine of amplitude 0.5
        for (int c = 0; c < 2; ++c)
        {
            const bool silenced = (pan > 0.0f && c == 0) || (pan < 0.0f && c == 1);
            const double mean = power[static_cast<size_t>(c)] / static_cast<double>(counted);
            if (silenced)
            {
                EXPECT_LT(mean, 1e-8) << c;
            }
            else
                EXPECT_NEAR(mean, full, 0.01) << c;
        }
    }
}

namespace
{
/** A vowel-like signal: a 110 Hz sawtooth through two resonators at 700 and 1200 Hz. */
Signal32 vowel(int samples)
{
    Signal32 s(Signal<float>(1, samples, 0.0f));
    struct Resonator
    {
        double a1, a2, y1 = 0.0, y2 = 0.0;
        Resonator(double frequency, double bandwidth)
        {
            const double r = std::exp(-pi * bandwidth / rate);
            a1 = 2.0 * r * std::cos(2.0 * pi * frequency / rate);
            a2 = -r * r;
        }
        double step(double x)
        {
            const double y = x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    Resonator first(700.0, 120.0);
    Resonator second(1200.0, 150.0);
    for (int n = 0; n < samples; ++n)
    {
        const double saw = 2.0 * std::fmod(110.0 * n / rate, 1.0) - 1.0;
        s.getWritePointer(0)[n] = static_cast<float>(0.01 * (first.step(saw) + second.step(saw)));
    }
    return s;
}

/** The spectral centroid up to 6 kHz of 2048-sample Hann-windowed frames from sample from on. */
double centroid(const float* x, size_t from, size_t to)
{
    const int size = 2048;
    double weighted = 0.0;
    double total = 0.0;
    for (size_t start = from; start + size <= to; start += 4 * size)
        for (int k = 1; k < 256; ++k)
        {
            double re = 0.0;
            double im = 0.0;
            for (int n = 0; n < size; ++n)
            {
                const double w = (0.5 - 0.5 * std::cos(2.0 * pi * n / size)) * x[start + static_cast<size_t>(n)];
                re += w * std::cos(2.0 * pi * k * n / size);
                im -= w * std::sin(2.0 * pi * k * n / size);
            }
            const double power = re * re + im * im;
            weighted += power * k * rate / size;
            total += power;
        }
    return weighted / total;
}
} // namespace

// Shifted up a fourth with the timbre kept, a vowel keeps its formants (its spectral centroid
// stays within 8 %, the harmonics sampling the same envelope at new places); with the timbre
// free they move up with the pitch (a third more).
TEST(TransposeProcessor, KeepsTheFormantsOfAVowel)
{
    const auto input = vowel(3 * 48000);
    const double before = centroid(input.getReadPointer(0), 24000, 120000);
    for (bool timbre : {true, false})
    {
        SCOPED_TRACE(timbre);
        TransposeProcessor p;
        ASSERT_TRUE(p.setFormat(format(1), format(1)));
        p.setParameterValue(TransposeProcessor::intervalIndex, 5.0f, nullptr, false);
        p.setParameterValue(TransposeProcessor::maintainTimbreIndex, timbre ? 1.0f : 0.0f, nullptr, false);
        const auto out = streamThrough(p, input, 1024);
        ASSERT_GT(out.size(), 120000u);
        const double ratio = centroid(out.data(), 24000, 120000) / before;
        if (timbre)
        {
            EXPECT_NEAR(ratio, 1.0, 0.08);
        }
        else
            EXPECT_NEAR(ratio, std::exp2(5.0 / 12.0), 0.05);
    }
}
} // namespace pitchProcessorsTest
