// The phono filter against the published RIAA values and against sox's riaa effect.

#include "dsp/filters/PhonoFilter.h"
#include "tests/dsp/processor/RecordingListener.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <vector>

namespace phonoFilterTest
{
namespace
{
using velmor::audio::PhonoFilter;
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

constexpr double pi = 3.14159265358979323846;

// Takes an amplitude ratio, not a power: 2 gives about 6.02 dB. The gain has to be above zero, as
// the logarithm of 0 is minus infinity.
double decibels(double gain)
{
    return 20.0 * std::log10(gain);
}

/** |DFT| of the samples at a frequency. */
double magnitudeAt(const std::vector<float>& h, double frequency, double rate)
{
    // The sum is evaluated directly at the frequency asked for, so it need not fall on a bin of a
    // transform. It runs in double precision, which keeps rounding well below the hundredths of a
    // decibel that are compared.
    std::complex<double> sum;
    const double w = 2.0 * pi * frequency / rate;
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return std::abs(sum);
}

/** The processor's response to a unit impulse, first channel. */
std::vector<float> impulseResponse(PhonoFilter& filter, int channels, int length)
{
    // The whole response is taken from one block, so the length has to reach past the filter's
    // taps or the tail is cut off. The filter should have no earlier sound in its history, which
    // would be added to the result.
    Signal32 impulse(channels, length, 0.0f);
    for (int c = 0; c < channels; ++c)
        impulse.getWritePointer(c)[0] = 1.0f;
    return zelvane::test::row(filter.process(impulse, false), 0);
}

// One entry of the reference table. The level is the one for de-emphasis, relative to 1 kHz.
struct CurvePoint
{
    float frequency;
    double decibels;
};

TEST(PhonoFilter, CurveMatchesThePublishedRiaaValues)
{
    const CurvePoint points[] = {{20.0f, 19.27}, {50.0f, 16.95},     {100.0f, 13.09},   {500.0f, 2.65},
                                 {1000.0f, 0.0}, {10000.0f, -13.73}, {20000.0f, -19.62}};
    PhonoFilter filter;
    std::vector<float> frequencies;
    for (const auto& p : points)
        frequencies.push_back(p.frequency);
    // No format is set: the curve is computed from the parameters alone and can be asked for
    // before there is a sample rate.
    for (int mode : {PhonoFilter::deemphasis, PhonoFilter::emphasis})
    {
        filter.setParameterValue(0, static_cast<float>(mode), nullptr, false);
        const auto curve = filter.evaluateReponseCurve(frequencies);
        // Emphasis is the inverse curve, so the same table serves with its sign turned: 20 Hz is
        // 19.27 dB up on playback and 19.27 dB down for recording.
        const double sign = mode == PhonoFilter::deemphasis ? 1.0 : -1.0;
        // The table is rounded to 0.01 dB, which accounts for 0.005 of the tolerance; only 0.001
        // dB is left for the curve itself.
        for (size_t k = 0; k < frequencies.size(); ++k)
            EXPECT_NEAR(decibels(curve.getReadPointer(0)[k]), sign * points[k].decibels, 0.006)
                << "mode " << mode << " at " << frequencies[k] << " Hz";
    }
}

TEST(PhonoFilter, EmphasisIsTheReciprocalAndOneKilohertzIsUnity)
{
    PhonoFilter filter;
    filter.setParameterValue(2, 2000.0f, nullptr, false);
    filter.setParameterValue(3, 100.0f, nullptr, false);
    filter.setParameterValue(4, 20.0f, nullptr, false);
    const std::vector<float> frequencies{31.0f, 1000.0f, 7000.0f};
    // Taken before the mode is touched, so this is the default de-emphasis curve with the three
    // values set above.
    const auto down = filter.evaluateReponseCurve(frequencies);
    filter.setParameterValue(0, 0.0f, nullptr, false);
    const auto up = filter.evaluateReponseCurve(frequencies);
    // Gains that undo each other multiply to 1, whatever the three values are.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(down.getReadPointer(0)[k] * up.getReadPointer(0)[k], 1.0f, 1e-5f);
    // The curve is scaled to 1 at 1 kHz for these values as well, not only for the standard ones.
    EXPECT_FLOAT_EQ(down.getReadPointer(0)[1], 1.0f);
    EXPECT_FLOAT_EQ(up.getReadPointer(0)[1], 1.0f);

    for (int id : {2, 3, 4})
        filter.setParameterValue(id, 0.0f, nullptr, false);
    EXPECT_FLOAT_EQ(filter.evaluateReponseCurve({50.0f}).getReadPointer(0)[0], 1.0f) << "all zero is flat";
}

TEST(PhonoFilter, FilterLengthIsThePowerOfTwoNearestFiftyMilliseconds)
{
    // The target is 0.05 * rate: 48 kHz gives 2400, nearer to 2048 than to 4096, while 8 kHz gives
    // 400, nearer to 512 than to 256. The distance is counted in samples, and the power chosen may
    // lie on either side.
    const std::pair<double, int> cases[] = {{8000, 512},   {11025, 512},   {16000, 1024}, {22050, 1024},
                                            {32000, 2048}, {44100, 2048},  {48000, 2048}, {88200, 4096},
                                            {96000, 4096}, {176400, 8192}, {192000, 8192}};
    for (const auto& [rate, length] : cases)
        EXPECT_EQ(PhonoFilter::filterLengthFor(rate), length) << rate;
    PhonoFilter filter;
    ASSERT_TRUE(filter.setFormat(defaultFormat(2, 96000.0), defaultFormat(2, 96000.0)));
    EXPECT_EQ(filter.getImpulseResponse().getNumSamples(), 4096);
    // The taps are stored once for each channel of the format.
    EXPECT_EQ(filter.getImpulseResponse().getNumChannels(), 2);
}

TEST(PhonoFilter, ProcessedResponseFollowsTheCurve)
{
    const double rate = 48000.0;
    PhonoFilter filter;
    ASSERT_TRUE(filter.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    // 4096 samples are twice the 2048 taps used at 48 kHz, so the response is complete within the
    // block.
    const auto h = impulseResponse(filter, 2, 4096);
    // Dividing by the gain at 1 kHz compares the shape of the curve apart from its overall level;
    // that level is checked on its own at the end.
    const double reference = magnitudeAt(h, 1000.0, rate);
    for (float f : {100.0f, 500.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f})
        EXPECT_NEAR(decibels(magnitudeAt(h, f, rate) / reference),
                    decibels(filter.evaluateReponseCurve({f}).getReadPointer(0)[0]), 0.1)
            << f << " Hz";
    EXPECT_NEAR(decibels(reference), 0.0, 0.1);
}

TEST(PhonoFilter, RealisedFilterHoldsTheAnalogCurveFromTwentyHertz)
{
    // The taps' own response, not the design grid: within 0.05 dB of the analog curve down to 20 Hz.
    const std::vector<float> frequencies{20.0f,   25.0f,   31.5f,    40.0f,    50.0f,    63.0f,   80.0f,   100.0f,
                                         160.0f,  250.0f,  400.0f,   630.0f,   1000.0f,  1600.0f, 2500.0f, 4000.0f,
                                         6300.0f, 8000.0f, 10000.0f, 12500.0f, 16000.0f, 20000.0f};
    // The first two rates use 2048 taps and the last one 4096. At 48 kHz a transform of 2048
    // points has its bins 23.4 Hz apart, so 20 Hz lies between the first two and tests what the
    // filter does off that grid.
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int mode : {PhonoFilter::deemphasis, PhonoFilter::emphasis})
        {
            PhonoFilter filter;
            // The mode is set before the format, so that the taps built by setFormat are already
            // the right ones. They are read without processing a block, which is where a later
            // change would be taken up.
            filter.setParameterValue(0, static_cast<float>(mode), nullptr, false);
            ASSERT_TRUE(filter.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
            const auto h = zelvane::test::row(filter.getImpulseResponse(), 0);
            const auto curve = filter.evaluateReponseCurve(frequencies);
            // Both sides are absolute gains, without the scaling to 1 kHz used in the test above,
            // so an error in level counts too.
            for (size_t k = 0; k < frequencies.size(); ++k)
                EXPECT_NEAR(decibels(magnitudeAt(h, frequencies[k], rate)), decibels(curve.getReadPointer(0)[k]), 0.05)
                    << "mode " << mode << " at " << rate << " Hz, " << frequencies[k] << " Hz";
        }
}

TEST(PhonoFilter, AgreesWithSoxRiaaBelowTenKilohertz)
{
    if (!zelvane::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    const double rate = 48000.0;
    const int length = 16384;
    zelvane::test::ScratchFolder folder;
    {
        // The inner braces end the stream's life here: its destructor writes out and closes the
        // file before sox opens it.
        std::vector<float> impulse(length, 0.0f);
        impulse[0] = 1.0f;
        std::ofstream out(folder.child("impulse.f32"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(impulse.data()),
                  static_cast<std::streamsize>(impulse.size() * sizeof(float)));
    }
    // Raw float files have no header, so type, rate and channel count have to be given for the
    // input and again for the output.
    const std::string format = "-t f32 -r 48000 -c 1 ";
    // -D turns sox's dither off, which would add noise to the response, and -V1 keeps it to
    // failure messages.
    ASSERT_EQ(zelvane::test::runCommand("sox -D -V1 " + format + folder.child("impulse.f32") + " " + format +
                                        folder.child("riaa.f32") + " riaa"),
              0);
    const auto sox = zelvane::test::readFloats(folder.child("riaa.f32"));
    // The effect returns as many samples as it was given; a short or missing file stops the test
    // before its response is measured.
    ASSERT_EQ(sox.size(), static_cast<size_t>(length));

    PhonoFilter filter;
    ASSERT_TRUE(filter.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    const auto ours = impulseResponse(filter, 1, length);
    // sox realises the curve with a digital biquad that itself departs from the analog curve by
    // up to about 0.3 dB in this range; ours follows the analog curve within 0.1 dB (above).
    const double soxReference = magnitudeAt(sox, 1000.0, rate);
    const double ourReference = magnitudeAt(ours, 1000.0, rate);
    // Each response is divided by its own gain at 1 kHz, so a constant difference in level between
    // the two programs drops out.
    for (double f : {60.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 3150.0, 5000.0, 8000.0, 10000.0})
        EXPECT_NEAR(decibels(magnitudeAt(ours, f, rate) / ourReference),
                    decibels(magnitudeAt(sox, f, rate) / soxReference), 0.3)
            << f << " Hz";
}

TEST(PhonoFilter, RefusedFormatIsNeitherStoredNorAnnounced)
{
    PhonoFilter filter;
    zelvane::test::RecordingListener listener;
    filter.addListener(&listener);
    EXPECT_FALSE(filter.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 48000.0)));
    EXPECT_TRUE(listener.m_events.empty());
    // The input format still has no channels, as in a new processor, so nothing of the refused
    // pair was kept.
    EXPECT_EQ(filter.getInputFormat().getNumChannels(), 0);
    EXPECT_TRUE(filter.getImpulseResponse().isEmpty());
    // A format without channels is accepted, unlike the one above, but there is no channel to
    // build taps for.
    EXPECT_TRUE(filter.setFormat(defaultFormat(0, 48000.0), defaultFormat(0, 48000.0)));
    EXPECT_TRUE(filter.getImpulseResponse().isEmpty());
    // The listener is destroyed before the filter, being declared after it, so it must not stay
    // registered.
    filter.removeListener(&listener);
}

TEST(PhonoFilter, BypassPassesAndKeepsAPendingChange)
{
    PhonoFilter filter;
    ASSERT_TRUE(filter.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    // Set after the format, so the taps in place are still those of the default mode and the
    // change is waiting.
    filter.setParameterValue(0, 0.0f, nullptr, false); // emphasis
    const auto input = zelvane::test::noise(1, 256, 5);
    // Bypass hands back the input's own storage: there is no copy and no delay, and the waiting
    // change is not used up.
    EXPECT_TRUE(filter.process(input, true).sharesStorageWith(input));
    // The change is taken up at the first filtered block: treble now rises.
    const auto h = impulseResponse(filter, 1, 2048);
    // Emphasis lifts 10 kHz by 13.73 dB over 1 kHz, a factor of about 4.9. Had the change been
    // lost, de-emphasis would give about 0.2.
    EXPECT_GT(magnitudeAt(h, 10000.0, 48000.0) / magnitudeAt(h, 1000.0, 48000.0), 4.0);
}

TEST(PhonoFilter, OutputLevelAloneKeepsTheHistory)
{
    PhonoFilter filter;
    ASSERT_TRUE(filter.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    // The twin gets the same blocks without the change of level, so its second block shows what an
    // undisturbed history gives.
    PhonoFilter reference;
    ASSERT_TRUE(reference.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    const auto first = zelvane::test::noise(1, 1024, 8);
    const auto second = zelvane::test::noise(1, 1024, 9);
    // 1024 samples fill half of the 2048 taps, so much of the next block's output still comes from
    // this one.
    filter.process(first, false);
    reference.process(first, false);
    filter.setParameterValue(1, 6.0f, nullptr, false);
    const auto louder = filter.process(second, false);
    const auto plain = reference.process(second, false);
    // 6 dB is a factor of about 1.995.
    const float gain = std::pow(10.0f, 6.0f / 20.0f);
    // Checked from the first sample on: a cleared history would fail at the start of the block,
    // and a gain that faded in would fail there too.
    for (int n = 0; n < 1024; ++n)
        ASSERT_NEAR(louder.getReadPointer(0)[n], plain.getReadPointer(0)[n] * gain, 1e-5f) << n;
}
} // namespace
} // namespace phonoFilterTest
