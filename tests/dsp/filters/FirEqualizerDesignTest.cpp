// The equalizer's filter design: geometry, flat designs in every phase mode, minimum-phase
// responses against their magnitude target, stage layout, output and auto gain.

#include "dsp/blocks/Butterworth.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/filters/FirEqualizer.h"
#include "dsp/signal/ComplexSignal32.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
using velmor::audio::FirEqualizer;
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

// Builds on the parameter set of a default equalizer, so a band counts only once a test sets it
// up. Band 1 is switched off here because a fresh equalizer has it active as a peak; the tests of
// flat designs rely on that.
FirEqualizer::FilterParams paramsFor(int channels, double rate, FirEqualizer::PhaseMode mode)
{
    FirEqualizer equalizer;
    FirEqualizer::FilterParams p = equalizer.getFilterParams();
    // Until the geometry is set, filterLength is 0 and there are no bin frequencies or auto gain
    // weights to design with.
    p.setGeometry(channels, rate);
    p.phaseMode.setFromFloatValue(static_cast<float>(mode));
    p.filterType[0].setFromFloatValue(FirEqualizer::disabled);
    return p;
}

/** Index and value of the largest magnitude, and the largest magnitude elsewhere. */
struct Peak
{
    // Stays -1 when every sample is zero, because the search needs a magnitude strictly above the
    // starting value of 0.
    int index = -1;
    // Keeps its sign, so an inverted impulse fails a comparison with +1.
    float value = 0.0f;
    float rest = 0.0f;
};

// Two passes, because the largest magnitude elsewhere is only known once the final index is. Of
// equal magnitudes the first wins and the other lands in rest, so a response with two equal peaks
// cannot pass for a single impulse.
Peak peakOf(const Signal32& h, int channel)
{
    Peak peak;
    const float* x = h.getReadPointer(channel);
    for (int i = 0; i < h.getNumSamples(); ++i)
        if (std::abs(x[i]) > std::abs(peak.value))
        {
            peak.value = x[i];
            peak.index = i;
        }
    for (int i = 0; i < h.getNumSamples(); ++i)
        if (i != peak.index)
            peak.rest = std::max(peak.rest, std::abs(x[i]));
    return peak;
}

// The expected lengths are 0.24 s at each rate, for example 48000 x 0.24 = 11520. Each FFT size is
// the smallest power of two that holds twice the filter length: 2 x 11520 = 23040 gives 32768.
TEST(FirEqualizerDesign, GeometryPerSampleRate)
{
    const struct
    {
        double rate;
        int filterLength;
        int fftSize;
    } cases[] = {{22050, 5292, 16384},  {32000, 7680, 16384},  {44100, 10584, 32768},  {48000, 11520, 32768},
                 {88200, 21168, 65536}, {96000, 23040, 65536}, {192000, 46080, 131072}};
    for (const auto& c : cases)
    {
        FirEqualizer::FilterParams p = paramsFor(2, c.rate, FirEqualizer::linearPhase);
        EXPECT_EQ(p.filterLength, c.filterLength) << c.rate;
        EXPECT_EQ(p.fftSize, c.fftSize) << c.rate;
        // Bins run from zero to half the rate, both included: 32768 / 2 + 1 = 16385 at 48 kHz,
        // spaced 48000 / 32768 = 1.46 Hz apart.
        ASSERT_EQ(p.binFrequencies.size(), static_cast<size_t>(c.fftSize / 2 + 1));
        EXPECT_FLOAT_EQ(p.binFrequencies[1], static_cast<float>(c.rate / c.fftSize));
        double sum = 0.0;
        for (int k = 0; k < p.autoGainWeighting.getNumSamples(); ++k)
            sum += p.autoGainWeighting.getReadPointer(0)[k];
        // Weights that add up to one make the auto gain's average a true mean: a response flat at
        // g averages to g.
        EXPECT_NEAR(sum, 1.0, 1e-4);
    }
}

// The expected index is the delay each mode adds at 48 kHz: none for minimum phase, 960 samples
// (20 ms) for mixed phase and half the length, 11520 / 2 = 5760, for linear phase. Lengths and
// indices in the table hold for this rate only.
TEST(FirEqualizerDesign, FlatTargetIsAUnitImpulseAtTheLatency)
{
    const struct
    {
        FirEqualizer::PhaseMode mode;
        int length;
        int index;
    } cases[] = {{FirEqualizer::minimumPhase, 256, 0},
                 {FirEqualizer::mixedPhase, 2048, 960},
                 {FirEqualizer::linearPhase, 11520, 5760}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const auto p = paramsFor(2, 48000.0, c.mode);
        // The target is a linear magnitude for each bin, so 1.0 is 0 dB and the ideal answer is
        // one sample of 1 with zeros around it.
        const auto h = FirEqualizer::calculateImpulseResponse(p, Signal32(1, p.fftSize / 2 + 1, 1.0f));
        EXPECT_EQ(h.getNumSamples(), c.length);
        const auto peak = peakOf(h, 0);
        EXPECT_EQ(peak.index, c.index);
        EXPECT_NEAR(peak.value, 1.0f, 1e-4f);
        EXPECT_LT(peak.rest, 1e-4f);
    }
}

// Linear phase folds everything into one cross-channel filter with two responses, while the other
// modes share a single response between both channels. With no band active there is no reason for
// a second stage in either layout.
TEST(FirEqualizerDesign, FlatStereoLayouts)
{
    for (auto mode : {FirEqualizer::minimumPhase, FirEqualizer::mixedPhase, FirEqualizer::linearPhase})
    {
        const auto results = FirEqualizer::calculateFilters(paramsFor(2, 48000.0, mode));
        ASSERT_TRUE(results.mainFilter);
        EXPECT_FALSE(results.msFilter);
        EXPECT_EQ(results.crossChannel, mode == FirEqualizer::linearPhase);
        EXPECT_EQ(results.mainFilter->getNumResponses(), mode == FirEqualizer::linearPhase ? 2 : 1);
        EXPECT_EQ(results.mainFilter->getNumChannels(), 2);
        EXPECT_EQ(results.gain, 1.0f);
    }
}

/** The design's magnitude in dB at every bin of the fftSize grid. */
std::vector<float> responseDecibels(const Signal32& h, int fftSize)
{
    // Padding with zeros to fftSize puts the spectrum on the grid of binFrequencies, so bin k can
    // be compared with target value k without interpolation.
    Signal32 padded(1, fftSize, 0.0f);
    std::copy_n(h.getReadPointer(0), h.getNumSamples(), padded.getWritePointer(0));
    velmor::audio::FourierTransform fft;
    velmor::audio::ComplexSignal32 spectrum(1, fftSize / 2 + 1);
    fft.forwardReal(padded, spectrum);
    std::vector<float> db;
    // The floor of 1e-9 (-180 dB) keeps the logarithm finite for an empty bin.
    for (int k = 0; k <= fftSize / 2; ++k)
        db.push_back(20.0f * std::log10(std::max(std::abs(spectrum.getReadPointer(0)[k]), 1e-9f)));
    return db;
}

TEST(FirEqualizerDesign, MinimumPhaseFollowsItsMagnitudeTarget)
{
    struct Target
    {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing; each
        // returns the target magnitude at the given frequencies.
        Signal32 (*make)(const std::vector<float>&);
    };
    const Target targets[] = {
        {"peak", [](const std::vector<float>& f)
         { return velmor::audio::Butterworth::evaluatePeakFilter(f, 12.0f, 1000.0f, 1.0f, 2.0f); }},
        {"low shelf", [](const std::vector<float>& f)
         { return velmor::audio::Butterworth::evaluateLowShelfFilter(f, -9.0f, 300.0f, 1.0f, 0.0f); }},
        {"tilt", [](const std::vector<float>& f)
         { return velmor::audio::Butterworth::evaluateTiltFilter(f, 6.0f, 2000.0f, 1.0f); }}};
    for (const auto& target : targets)
    {
        SCOPED_TRACE(target.name);
        const auto p = paramsFor(1, 48000.0, FirEqualizer::minimumPhase);
        const Signal32 magnitude = target.make(p.binFrequencies);
        const auto h = FirEqualizer::calculateImpulseResponse(p, magnitude);
        // A minimum-phase length depends on the target (256 for the flat one above), so only the
        // upper bound is fixed.
        EXPECT_LE(h.getNumSamples(), p.filterLength);
        const auto db = responseDecibels(h, p.fftSize);
        float worst = 0.0f;
        // Starts at bin 1, leaving the bin at 0 Hz out of the comparison.
        for (size_t k = 1; k < db.size(); ++k)
            worst = std::max(worst, std::abs(db[k] - 20.0f * std::log10(magnitude.getReadPointer(0)[k])));
        EXPECT_LT(worst, 0.15f);
        // Minimum phase: the energy is at the front.
        double front = 0.0;
        double total = 0.0;
        // The magnitude check alone would accept a linear-phase design, whose energy sits around
        // the middle. Asking for over 90 % within the first 128 samples (2.7 ms) rules that out.
        for (int i = 0; i < h.getNumSamples(); ++i)
        {
            const double e = static_cast<double>(h.getReadPointer(0)[i]) * h.getReadPointer(0)[i];
            total += e;
            if (i < 128)
                front += e;
        }
        EXPECT_GT(front / total, 0.9);
    }
}

// A band on mid and a band on left work on different channel pairs, so outside linear phase they
// need two filters in series. The first half checks the layout of a design made directly, the
// second the level through a processor with similar bands.
TEST(FirEqualizerDesign, StagesFollowTheChannelModes)
{
    auto p = paramsFor(2, 48000.0, FirEqualizer::minimumPhase);
    p.masterGain.setFromFloatValue(6.0f);
    p.filterType[0].setFromFloatValue(FirEqualizer::peak);
    p.gain[0].setFromFloatValue(6.0f);
    p.frequency[0].setFromFloatValue(8000.0f);
    p.channelMode[0].setFromFloatValue(FirEqualizer::mid);
    p.filterType[1].setFromFloatValue(FirEqualizer::peak);
    p.gain[1].setFromFloatValue(-6.0f);
    p.frequency[1].setFromFloatValue(8000.0f);
    p.channelMode[1].setFromFloatValue(FirEqualizer::left);
    const auto results = FirEqualizer::calculateFilters(p);
    ASSERT_TRUE(results.mainFilter);
    ASSERT_TRUE(results.msFilter);
    EXPECT_FALSE(results.crossChannel);

    // A region where every band is flat passes at +6 dB through both stages.
    FirEqualizer equalizer;
    // All parameters are set before setFormat, so the one process call below already runs with
    // their design; a later change would go through the background redesign instead.
    equalizer.setParameterValue(FirEqualizer::phaseModeId, FirEqualizer::minimumPhase, nullptr, false);
    equalizer.setParameterValue(FirEqualizer::masterGainId, 6.0f, nullptr, false);
    for (int b = 0; b < 2; ++b)
    {
        equalizer.setParameterValue(FirEqualizer::filterTypeId + b, FirEqualizer::peak, nullptr, false);
        equalizer.setParameterValue(FirEqualizer::frequencyId + b, 8000.0f, nullptr, false);
        equalizer.setParameterValue(FirEqualizer::slopeId + b, 60.0f, nullptr, false); // no skirts at 100 Hz
        equalizer.setParameterValue(FirEqualizer::gainId + b, b == 0 ? 6.0f : -6.0f, nullptr, false);
        equalizer.setParameterValue(FirEqualizer::channelModeId + b, b == 0 ? FirEqualizer::mid : FirEqualizer::left,
                                    nullptr, false);
    }
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    const int length = 24000;
    // Both channels carry the same sine, so the signal is all mid and passes through the mid
    // band's stage as well as the left band's.
    Signal32 sine(2, length);
    for (int n = 0; n < length; ++n)
        for (int c = 0; c < 2; ++c)
            sine.getWritePointer(c)[n] =
                static_cast<float>(0.25 * std::sin(2.0 * 3.141592653589793 * 100.0 * n / 48000.0));
    const auto out = equalizer.process(sine, false);
    // Minimum phase shifts the phase a little even where the level is flat: compare levels.
    for (int c = 0; c < 2; ++c)
    {
        // Only the second half is measured, past the onset. Its 12000 samples are 25 whole periods
        // of 100 Hz, so the RMS level has no error from a cut period.
        const float level = out.extractSection(length / 2, length / 2).extractChannels(c, 1).getRmsLevel();
        const float reference = sine.extractSection(length / 2, length / 2).extractChannels(c, 1).getRmsLevel();
        // A master gain applied in both stages would read +12 dB here, and one applied in neither
        // 0 dB.
        EXPECT_NEAR(20.0f * std::log10(level / reference), 6.0f, 0.05f) << c;
    }
}

// With one channel there is no side signal, so a +12 dB band on side must not create a second
// stage.
TEST(FirEqualizerDesign, MonoIgnoresSideLeftAndRight)
{
    auto p = paramsFor(1, 48000.0, FirEqualizer::linearPhase);
    p.filterType[0].setFromFloatValue(FirEqualizer::peak);
    p.gain[0].setFromFloatValue(12.0f);
    p.channelMode[0].setFromFloatValue(FirEqualizer::side);
    const auto results = FirEqualizer::calculateFilters(p);
    EXPECT_TRUE(results.mainFilter);
    EXPECT_FALSE(results.msFilter);
    // The flat target is passed in directly and stands in for the bands, so this checks only where
    // the impulse sits: 11520 / 2 = 5760.
    const auto h = FirEqualizer::calculateImpulseResponse(p, Signal32(1, p.fftSize / 2 + 1, 1.0f));
    EXPECT_EQ(peakOf(h, 0).index, 5760);
}

TEST(FirEqualizerDesign, AutoGainIsTheWeightedMeanAndBounded)
{
    auto p = paramsFor(2, 48000.0, FirEqualizer::minimumPhase);
    p.autoGain.setFromFloatValue(1.0f);
    p.masterGain.setFromFloatValue(-3.0f);
    // The response has five channels. The cases below alter only channel 0, and the expected gain
    // follows that channel alone.
    const Signal32 flat(5, p.fftSize / 2 + 1, 1.0f);
    // A flat response has a mean of 1, so only the master gain is left: -3 dB is a factor of
    // 0.708.
    EXPECT_FLOAT_EQ(FirEqualizer::calculateOutputGain(p, flat), std::pow(10.0f, -3.0f / 20.0f));

    // A +12 dB peak at 1 kHz lowers the gain by the weighted mean of its response.
    Signal32 boosted = flat;
    const auto peak = velmor::audio::Butterworth::evaluatePeakFilter(p.binFrequencies, 12.0f, 1000.0f, 1.0f, 2.0f);
    std::copy_n(peak.getReadPointer(0), peak.getNumSamples(), boosted.getWritePointer(0));
    // The mean is taken over linear magnitudes, neither decibels nor power, and the gain is
    // divided by it.
    double mean = 0.0;
    for (int k = 0; k < peak.getNumSamples(); ++k)
        mean += peak.getReadPointer(0)[k] * p.autoGainWeighting.getReadPointer(0)[k];
    EXPECT_NEAR(FirEqualizer::calculateOutputGain(p, boosted), std::pow(10.0f, -3.0f / 20.0f) / mean, 1e-5);
    EXPECT_LT(FirEqualizer::calculateOutputGain(p, boosted), std::pow(10.0f, -3.0f / 20.0f));

    // A response that removes nearly everything asks for at most +36 dB.
    Signal32 silent(5, p.fftSize / 2 + 1, 1.0f);
    std::fill_n(silent.getWritePointer(0), silent.getNumSamples(), 1e-9f);
    const float bounded = FirEqualizer::calculateOutputGain(p, silent);
    EXPECT_TRUE(std::isfinite(bounded));
    // Undoing a mean of 1e-9 would take a factor of 1e9; the bound of 64 (+36 dB) leaves 0.708 x
    // 64 = 45.3.
    EXPECT_NEAR(bounded, std::pow(10.0f, -3.0f / 20.0f) * 64.0f, 1e-3f);

    // Not applied while a band is soloed.
    p.solo[4].setFromFloatValue(1.0f);
    // The boosted response is passed again, so the exact equality shows that the solo switches the
    // correction off rather than that there was nothing to correct.
    EXPECT_EQ(FirEqualizer::calculateOutputGain(p, boosted), std::pow(10.0f, -3.0f / 20.0f));
}

TEST(FirEqualizerDesign, SoloedMidSilencesTheSide)
{
    auto p = paramsFor(2, 48000.0, FirEqualizer::linearPhase);
    p.channelMode[2].setFromFloatValue(FirEqualizer::mid);
    p.solo[2].setFromFloatValue(1.0f); // a disabled band: flat audition
    const auto results = FirEqualizer::calculateFilters(p);
    ASSERT_TRUE(results.mainFilter && results.crossChannel);
    // A side-only signal (L = -R) is silent.
    Signal32 side(2, 24000);
    const auto x = zelvane::test::noise(1, 24000, 3, 0.5f);
    for (int n = 0; n < 24000; ++n)
    {
        side.getWritePointer(0)[n] = x.getReadPointer(0)[n];
        side.getWritePointer(1)[n] = -x.getReadPointer(0)[n];
    }
    // The two responses of a cross-channel filter have to be added for each output. With equal
    // weights for both inputs, 0.4 on the left and -0.4 on the right cancel to 0.
    const auto out = results.mainFilter->processSummed(side);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 24000; ++n)
            ASSERT_NEAR(out.getReadPointer(c)[n], 0.0f, 1e-5f);
}

// The soloed band is heard as the part it would take away, so a low cut turns into a low-pass at
// its own corner. Auto gain is on and another band boosts by 12 dB, to show that neither affects
// the audition.
TEST(FirEqualizerDesign, SoloedLowCutAuditionsWhatItRemoves)
{
    auto p = paramsFor(1, 48000.0, FirEqualizer::minimumPhase);
    p.autoGain.setFromFloatValue(1.0f);
    p.filterType[3].setFromFloatValue(FirEqualizer::lowCut);
    p.frequency[3].setFromFloatValue(100.0f);
    p.filterType[5].setFromFloatValue(FirEqualizer::peak);
    p.gain[5].setFromFloatValue(12.0f);
    p.solo[3].setFromFloatValue(1.0f);
    const auto results = FirEqualizer::calculateFilters(p);
    EXPECT_EQ(results.gain, 1.0f) << "no auto gain while soloed";
    ASSERT_TRUE(results.mainFilter);
    // A low-pass at 100 Hz: 30 Hz passes, 1 kHz is far down; the soloed-out peak does nothing.
    const auto level = [&](double frequency)
    {
        // A new set of filters for each tone, so that no history of the previous frequency rings
        // into the measurement.
        FirEqualizer::FilterResults fresh = FirEqualizer::calculateFilters(p);
        Signal32 s(1, 48000);
        for (int n = 0; n < 48000; ++n)
            s.getWritePointer(0)[n] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * frequency * n / 48000.0));
        // The second half second holds whole periods of every tone used: 15 at 30 Hz, 50 at 100 Hz
        // and 500 at 1 kHz.
        const auto out = fresh.mainFilter->processMultiple(s).front().extractSection(24000, 24000);
        return 20.0f * std::log10(out.getRmsLevel() / std::sqrt(0.5f));
    };
    EXPECT_NEAR(level(30.0), 0.0f, 0.3f);
    // The corner frequency itself, where the low-pass is 3 dB down.
    EXPECT_NEAR(level(100.0), -3.0f, 0.3f);
    EXPECT_LT(level(1000.0), -35.0f);
}
} // namespace
