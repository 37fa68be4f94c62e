// High-frequency synthesis: frame sizes and kernels, reproducible noise, the mix levels, peak
// flattening, bypass and the display spectra.

#include "dsp/filters/HighFrequencySynthesis.h"
#include "tests/dsp/filters/PitchTimeTestSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace zelvane::test
{
namespace
{
using velmor::audio::ComplexSignal32;
using velmor::audio::HighFrequencySynthesis;
using velmor::audio::Signal32;
using H = HighFrequencySynthesis;

/** A spectrum of the frame's bins, noise with a slope falling towards the top. */
ComplexSignal32 fallingSpectrum(int channels, int bins, unsigned seed)
{
    // Real and imaginary parts take different seeds, so the bins get varied phases. One seed for
    // both would give two equal parts and put the bins on a single diagonal.
    const Signal32 re = noise(channels, bins, seed);
    const Signal32 im = noise(channels, bins, seed + 1);
    ComplexSignal32 spectrum(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            // The slope starts at 1 in bin 0, reaches 0.5 at bin 20 and about 0.072 at bin 256, so
            // the upper bins hold less than the octave below them and there is room to see them
            // raised.
            const float level = 1.0f / (1.0f + 0.05f * k);
            spectrum.getWritePointer(c)[k] = {level * re.getReadPointer(c)[k], level * im.getReadPointer(c)[k]};
        }
    return spectrum;
}

TEST(HighFrequencySynthesis, FrameSizesAndDelay)
{
    // The delay is three quarters of a frame whose size follows the rate: 512 samples at 44.1 and
    // 48 kHz, 1024 at 96 kHz, 256 at 22.05 kHz and 64 at 8 kHz.
    const struct
    {
        double rate;
        int delay;
    } cases[] = {{44100, 384}, {48000, 384}, {96000, 768}, {22050, 192}, {8000, 48}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        HighFrequencySynthesis synthesis;
        ASSERT_TRUE(synthesis.setFormat(defaultFormat(2, c.rate), defaultFormat(2, c.rate)));
        EXPECT_EQ(synthesis.getProcessingInfo().processingDelay, c.delay);
        // This recovers the frame from the delay and counts its bins from 0 Hz to half the rate:
        // 384 * 4 / 3 = 512, and 512 / 2 + 1 = 257. The listed delays are multiples of 3, so the
        // integer division loses nothing.
        EXPECT_EQ(synthesis.getBinFrequencies().size(), static_cast<size_t>(c.delay * 4 / 3 / 2 + 1));
    }
    HighFrequencySynthesis synthesis;
    // Input and output rates have to agree; a format pair that would need resampling is refused.
    EXPECT_FALSE(synthesis.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
    EXPECT_EQ(synthesis.getName(), "Durivoru");
}

TEST(HighFrequencySynthesis, SameInputGivesTheSameOutput)
{
    // The noise that keeps empty bins alive comes from a seeded generator: two processors made
    // alike produce the same samples, whatever the C library's generator was asked before.
    const Signal32 input = harmonicNotes(2, 48000, 48000) + noise(2, 48000, 9, 0.01f);
    HighFrequencySynthesis first;
    ASSERT_TRUE(first.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    const Signal32 a = processInBlocks(first, input, 480);
    // Reseeding and drawing between the two runs moves the C library's generator to another state,
    // so a processor that drew from it would differ in the second run.
    std::srand(12345);
    (void)std::rand();
    HighFrequencySynthesis second;
    ASSERT_TRUE(second.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    const Signal32 b = processInBlocks(second, input, 480);
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    // The rows are compared bit for bit, without a tolerance, because the same operations on the
    // same numbers must give the same floats.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(row(a, c), row(b, c)) << "channel " << c;
}

TEST(HighFrequencySynthesis, MixOfDryAndEffect)
{
    // 257 bins belong to the 512-sample frame used at 48 kHz, so bin k lies at k * 93.75 Hz.
    const int bins = 257;
    const ComplexSignal32 spectrum = fallingSpectrum(1, bins, 5);
    const Signal32 magnitudes = spectrum.getMagnitudeSignal();
    // A new processor for each mix keeps state from one run out of the next, and the seeded noise
    // is then the same in all three, so they differ by the two levels alone. The lambda returns a
    // value, which is why it uses EXPECT_TRUE: a fatal assertion can only stand in a function
    // returning void.
    const auto run = [&](float dry, float effect)
    {
        HighFrequencySynthesis synthesis;
        EXPECT_TRUE(synthesis.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
        synthesis.setParameterValue(H::dryLevel, dry, nullptr, false);
        synthesis.setParameterValue(H::effectLevel, effect, nullptr, false);
        return synthesis.process(spectrum, Signal32(), false).front().getMagnitudeSignal();
    };
    const Signal32 both = run(0.0f, 0.0f);
    const Signal32 effectOnly = run(-48.0f, 0.0f);
    const Signal32 quietEffect = run(0.0f, -48.0f);
    // The lowest level used here, -48 dB, is a factor of about 0.004 and not silence, so the
    // expected values below have to carry it.
    const float floor = std::pow(10.0f, -48.0f / 20.0f);
    for (int k = 0; k < bins; ++k)
    {
        const float m = magnitudes.getReadPointer(0)[k];
        // With both levels at 0 dB the output is m * (1 + gain), which makes gain the effect's
        // share relative to the dry bin. The two other mixes are then predicted from it: m *
        // (0.004 + gain) with the dry part turned down and m * (1 + 0.004 * gain) with the effect
        // turned down.
        const float gain = both.getReadPointer(0)[k] / m - 1.0f;
        ASSERT_NEAR(effectOnly.getReadPointer(0)[k], m * (floor + gain), 1e-4f * m + 1e-9f) << k;
        ASSERT_NEAR(quietEffect.getReadPointer(0)[k], m * (1.0f + floor * gain), 1e-4f * m + 1e-9f) << k;
        // The default band lies between 10 and 20 kHz: far below it nothing is added.
        if (k * 48000.0 / 512 < 4000.0)
        {
            ASSERT_LT(gain, 1e-3f) << k;
        }
    }
    // Within the band the top octave is raised.
    float raised = 0.0f;
    // The strict limits select bins 129 to 191, as bins 128 and 192 lie exactly on 12 and 18 kHz.
    // The largest ratio is kept, so one bin raised by half is enough to pass.
    for (int k = 0; k < bins; ++k)
        if (k * 48000.0 / 512 > 12000.0 && k * 48000.0 / 512 < 18000.0)
            raised = std::max(raised, both.getReadPointer(0)[k] / magnitudes.getReadPointer(0)[k]);
    EXPECT_GT(raised, 1.5f);
}

TEST(HighFrequencySynthesis, TonalPeakDoesNotLiftTheOctaveAbove)
{
    // A tone at 7 kHz in a quiet spectrum: flattened out of the envelope, it adds nothing at
    // 14 kHz, while a broadband band at the same place would.
    const int bins = 257;
    const int tone = 75; // 7031 Hz
    const auto run = [&](int width)
    {
        // The quiet floor of 1e-4 is the yardstick for the result: it is what bin 150 holds before
        // any effect is added.
        ComplexSignal32 spectrum(1, bins, std::complex<float>(1e-4f, 0.0f));
        // A width of 0 sets one bin, a tone. A width of 12 sets the 25 bins from 63 to 87, about
        // 5.9 to 8.2 kHz, with the same height and the same centre.
        for (int k = tone - width; k <= tone + width; ++k)
            spectrum.getWritePointer(0)[k] = {1.0f, 0.0f};
        HighFrequencySynthesis synthesis;
        EXPECT_TRUE(synthesis.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
        // Turning the dry part down leaves about 4e-7 of the floor in the result, so the value
        // read is almost entirely the effect.
        synthesis.setParameterValue(H::dryLevel, -48.0f, nullptr, false);
        return synthesis.process(spectrum, Signal32(), false).front().getMagnitudeSignal().getReadPointer(0)[2 * tone];
    };
    // Bin 150, at 14062.5 Hz, is exactly twice the tone's frequency. The tone may leave no more
    // than twice the floor there, while the broad band has to give at least fifty times that
    // limit.
    EXPECT_LT(run(0), 2e-4f);
    EXPECT_GT(run(12), 1e-2f);
}

TEST(HighFrequencySynthesis, BypassReturnsTheSpectrumAndStillShowsTheEffect)
{
    const ComplexSignal32 spectrum = fallingSpectrum(2, 257, 7);
    HighFrequencySynthesis synthesis;
    ASSERT_TRUE(synthesis.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    // No frame has been processed yet, so there is nothing to show; a caller has to expect an
    // empty signal here.
    EXPECT_TRUE(synthesis.getOutputDisplaySpectrum().isEmpty());
    const ComplexSignal32 out = synthesis.process(spectrum, Signal32(), true).front();
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 257; ++k)
            ASSERT_NEAR(std::abs(out.getReadPointer(c)[k] - spectrum.getReadPointer(c)[k]), 0.0f,
                        1e-6f * std::abs(spectrum.getReadPointer(c)[k]) + 1e-9f);
    // The frame was processed with bypass on, yet this spectrum is made as if the effect were
    // running.
    const Signal32 shown = synthesis.getOutputDisplaySpectrum();
    const Signal32 input = synthesis.getInputDisplaySpectrum();
    ASSERT_EQ(shown.getNumSamples(), 257);
    // The display has one row for all channels: the magnitudes are taken per channel and then
    // added, so channels of opposite phase do not cancel.
    const Signal32 sum = Signal32::sumChannels(spectrum.getMagnitudeSignal());
    for (int k = 0; k < 257; ++k)
        ASSERT_FLOAT_EQ(input.getReadPointer(0)[k], sum.getReadPointer(0)[k]);
    // Bin 150 is about 14 kHz, inside the default band, where the effect has to show above the
    // input.
    EXPECT_GT(shown.getReadPointer(0)[150], input.getReadPointer(0)[150]);
}

TEST(HighFrequencySynthesis, DisplayRisesAtOnceAndFallsFortyEightDecibelsASecond)
{
    HighFrequencySynthesis synthesis;
    ASSERT_TRUE(synthesis.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
    ComplexSignal32 loud(1, 257, std::complex<float>(1.0f, 0.0f));
    ComplexSignal32 silent(1, 257, std::complex<float>(0.0f, 0.0f));
    synthesis.process(loud, Signal32(), false);
    // One loud frame is enough to reach the full value; a smoothed rise would still be below 1
    // here.
    EXPECT_FLOAT_EQ(synthesis.getInputDisplaySpectrum().getReadPointer(0)[10], 1.0f);
    // 375 frames of 128 samples at 48 kHz are one second.
    for (int i = 0; i < 375; ++i)
        synthesis.process(silent, Signal32(), false);
    // A step of 128 samples lasts 1/375 s, so 48 dB a second is 0.128 dB a frame: each frame keeps
    // about 0.9854 of the value before it, and 375 of them leave 10^(-48/20), about 0.004.
    const float fall = 1.0f - std::pow(10.0f, -128.0f * 48.0f / 48000.0f / 20.0f);
    EXPECT_NEAR(synthesis.getInputDisplaySpectrum().getReadPointer(0)[10], std::pow(1.0f - fall, 375.0f), 1e-6f);
    synthesis.process(loud, Signal32(), false);
    EXPECT_FLOAT_EQ(synthesis.getInputDisplaySpectrum().getReadPointer(0)[10], 1.0f);
}

// The curve is made when the band is set, beside the processing, and the next frame uses it as
// it is.
TEST(HighFrequencySynthesis, BandChangeIsMadeWhenSetAndTakenByTheNextFrame)
{
    HighFrequencySynthesis synthesis;
    ASSERT_TRUE(synthesis.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
    const Signal32 before = synthesis.getFilterCurve();
    // The row is copied into a vector so that the old values can be compared after the band has
    // moved.
    const std::vector<float> beforeRow = row(before, 0);
    synthesis.setParameterValue(H::lowCutFrequency, 6000.0f, nullptr, false);
    // Read before any frame is processed, so a curve that was only made inside process would still
    // equal the old one.
    const std::vector<float> made = row(synthesis.getFilterCurve(), 0);
    EXPECT_NE(made, beforeRow);
    synthesis.process(fallingSpectrum(1, 257, 3), Signal32(), false);
    EXPECT_EQ(row(synthesis.getFilterCurve(), 0), made);
    const Signal32 after = synthesis.getFilterCurve();
    // 7000 Hz truncates to bin 74, at 6937.5 Hz. It lies between the new low cut of 6 kHz and the
    // default one of 10 kHz, so the change has to raise it strongly. The earlier signal is read
    // again here and must have kept its old values.
    const int bin = static_cast<int>(7000.0 * 512 / 48000);
    EXPECT_GT(after.getReadPointer(0)[bin], 10.0f * before.getReadPointer(0)[bin]);
}
} // namespace
} // namespace zelvane::test
