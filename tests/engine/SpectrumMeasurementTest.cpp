/*
 * Checks SpectrumMeasurement with sines whose level and frequency are known in advance. Each test
 * configures a measurement, feeds it blocks of exactly getBlockSize() frames, and reads the held
 * spectrum or the display values derived from it. The block size depends on the sample rate, so
 * configure() has to come first and the test frequencies are computed from its result. Together
 * the tests cover block size, level calibration, summed and separate channels, the fall of held
 * peaks, tilt and the logarithmic display scale.
 */
#include "dsp/analysis/SpectrumMeasurement.h"

#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using velmor::audio::SpectrumMeasurement;

namespace spectrumMeasurementTest
{
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The same sine in every channel, scaled by that channel's entry in amplitudes, which must hold at
// least one value per channel.
Signal32 sines(int channels, int frames, double rate, double frequency, std::vector<double> amplitudes)
{
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.getWritePointer(c)[i] =
                static_cast<float>(amplitudes[size_t(c)] * std::sin(2 * pi * frequency * i / rate + 0.3));
    return s;
}

// Zero gives minus infinity, which still passes the "less than" check for silent channels.
double decibels(double v)
{
    return 20.0 * std::log10(v);
}
} // namespace

TEST(SpectrumMeasurement, BlockIsThePowerOfTwoNearestATwentyFifthOfASecond)
{
    // 44100 / 25 = 1764 is nearer to 2048 than to 1024. 76800 / 25 = 3072 lies exactly between
    // 2048 and 4096, and the smaller one wins. 10 / 25 is less than one sample and gives 0,
    // meaning no block.
    const std::pair<double, int> cases[] = {{44100, 2048}, {48000, 2048}, {96000, 4096},
                                            {76800, 2048}, {8000, 256},   {10, 0}};
    for (const auto& [rate, block] : cases)
        EXPECT_EQ(SpectrumMeasurement::blockSizeFor(rate), block) << rate;
}

TEST(SpectrumMeasurement, BinCentredFullScaleSineReadsZeroDecibels)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        bool sum;
        std::vector<double> amplitudes;
        std::vector<double> expected; // dB per display channel at the sine's bin
    };
    // Two equal channels added double the amplitude, and 20 * log10(2) = 6.0206 dB; half scale is
    // the same step downwards. The -400 only marks a silent channel and is not compared as a
    // number.
    const std::vector<Case> cases = {
        {"mono at 48 kHz", 48000, 1, true, {1.0}, {0.0}},
        {"mono at 44.1 kHz", 44100, 1, true, {1.0}, {0.0}},
        {"stereo summed: the channels add", 48000, 2, true, {1.0, 1.0}, {6.0206}},
        {"stereo apart, left only", 48000, 2, false, {1.0, 0.0}, {0.0, -400.0}},
        {"half scale", 96000, 1, true, {0.5}, {-6.0206}},
    };
    for (const auto& c : cases)
    {
        SpectrumMeasurement m;
        SpectrumMeasurement::Settings settings;
        settings.sumChannels = c.sum;
        m.configure(defaultFormat(c.channels, c.rate), settings);
        const int bin = 171;
        // Bins are a quarter of rate / block size apart. At 48 kHz with a block of 2048 that is
        // 5.86 Hz, so bin 171 lies at about 1002 Hz. A sine between two bins would read lower than
        // its true level.
        const double frequency = bin * c.rate / (4.0 * m.getBlockSize());
        ASSERT_TRUE(m.analyze(sines(c.channels, m.getBlockSize(), c.rate, frequency, c.amplitudes))) << c.name;
        ASSERT_EQ(m.getDisplayChannels(), static_cast<int>(c.expected.size())) << c.name;
        for (int d = 0; d < m.getDisplayChannels(); ++d)
        {
            const double level = decibels(m.getHeldSpectrum().getReadPointer(d)[bin]);
            if (c.expected[size_t(d)] < -300.0)
            {
                EXPECT_LT(level, -120.0) << c.name;
            }
            else
                EXPECT_NEAR(level, c.expected[size_t(d)], 0.02) << c.name << " display " << d;
            // The bin is the peak of the spectrum.
            for (int k = 0; k < m.getBinCount(); ++k)
                ASSERT_LE(m.getHeldSpectrum().getReadPointer(d)[k], m.getHeldSpectrum().getReadPointer(d)[bin] + 1e-6f)
                    << c.name << " bin " << k;
        }
    }
}

TEST(SpectrumMeasurement, HeldSpectrumFallsAtTheDropRateAndThenStops)
{
    SpectrumMeasurement m;
    m.configure(defaultFormat(1, 48000), {});
    const int b = m.getBlockSize();
    const int bin = 200;
    ASSERT_TRUE(m.analyze(sines(1, b, 48000, bin * 48000.0 / (4.0 * b), {1.0})));
    const Signal32 silence(1, b, 0.0f);
    // 48 dB/s over a hop of 1024 samples: about 1.02 dB per step.
    double before = decibels(m.getHeldSpectrum().getReadPointer(0)[bin]);
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(m.analyze(silence));
        const double now = decibels(m.getHeldSpectrum().getReadPointer(0)[bin]);
        EXPECT_NEAR(before - now, 48.0 * 1024 / 48000.0, 1e-3);
        before = now;
    }
    // The five steps above already took 5.12 dB. The remaining 90.88 dB at 1.024 dB a step make
    // about 89 steps. The limit of 1000 ends the loop if analyze() never reports that the fall is
    // over.
    int steps = 0;
    while (m.analyze(silence) && steps < 1000)
        ++steps;
    // From 0 dB to under -96 dB at about 1.02 dB a step.
    EXPECT_NEAR(steps, 90, 3);
}

TEST(SpectrumMeasurement, TiltRaisesOneKilohertzSixDecibelsAboveQuarterKilohertzAtThreePerOctave)
{
    SpectrumMeasurement::Settings settings;
    settings.tilt = 3.0f;
    SpectrumMeasurement m;
    m.configure(defaultFormat(1, 48000), settings);
    const int b = m.getBlockSize();
    // Bins whose frequencies are 250 Hz and 1 kHz times whole factors of the block's resolution.
    const auto binOf = [&](double f) { return static_cast<int>(std::lround(f * 4.0 * b / 48000.0)); };
    // Half scale each, so the sum of the two sines stays within full scale.
    Signal32 both = sines(1, b, 48000, binOf(250) * 48000.0 / (4.0 * b), {0.5});
    const Signal32 high = sines(1, b, 48000, binOf(1000) * 48000.0 / (4.0 * b), {0.5});
    for (int i = 0; i < b; ++i)
        both.getWritePointer(0)[i] += high.getReadPointer(0)[i];
    m.analyze(both);
    const auto* held = m.getHeldSpectrum().getReadPointer(0);
    // The bins are 43 and 171, not quite two octaves apart, so about 5.97 dB is expected instead
    // of 6.
    const double expected = 3.0 * std::log2((binOf(1000) * 1.0) / binOf(250));
    EXPECT_NEAR(decibels(held[binOf(1000)]) - decibels(held[binOf(250)]), expected, 0.05);
}

TEST(SpectrumMeasurement, DisplayValuesFollowALogarithmicFrequencyScale)
{
    SpectrumMeasurement m;
    m.configure(defaultFormat(1, 48000), {});
    m.setDisplayWidth(300);
    const int b = m.getBlockSize();
    // 1 kHz sits at log(1000/20) / log(24000/20) of the width, about 0.552.
    const int bin = static_cast<int>(std::lround(1000.0 * 4 * b / 48000.0));
    m.analyze(sines(1, b, 48000, bin * 48000.0 / (4.0 * b), {1.0}));
    const auto values = m.getDisplayValues(0);
    ASSERT_EQ(values.size(), 300u);
    const auto peak = std::max_element(values.begin(), values.end()) - values.begin();
    // 300 values have the positions 0 to 299, so the peak belongs near 165, and the tolerance of
    // 0.01 is about three pixels.
    EXPECT_NEAR(peak / 299.0, std::log(1000.0 / 20.0) / std::log(24000.0 / 20.0), 0.01);
    // A pixel there averages about two bins of the peak.
    EXPECT_NEAR(values[size_t(peak)], 1.0f, 0.02f);
    EXPECT_EQ(values.front(), 0.0f);
}
} // namespace spectrumMeasurementTest
