/*
 * Checks Deconvolution from the outside: what it learns from audio, how it turns source and target
 * filters into a bounded correction, and how it swaps that correction while running. Each test
 * builds its own processor and gives it a format before any audio or filter goes in. Audio then
 * passes through process in mono blocks, and the results are read back as output samples, filter
 * coefficients, correction magnitudes or an impulse response. The source filter is either learnt
 * inside process or handed in, and the tests that hand one in first set the estimation mode to 2.
 */
#include "dsp/restoration/deconvolve/Deconvolution.h"

#include "tests/support/ConcurrentReads.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace deconvolutionTest
{
using velmor::audio::Deconvolution;
using velmor::audio::Signal32;
namespace material = zelvane::test::material;
using zelvane::test::defaultFormat;

namespace
{
void set(Deconvolution& d, int id, float value)
{
    d.setParameterValue(id, value, nullptr, false);
}

Signal32 mono(const material::Samples& x)
{
    Signal32 s(1, static_cast<int>(x.size()));
    std::copy(x.begin(), x.end(), s.getWritePointer(0));
    return s;
}

// Output is joined block by block, and the processor keeps its state from one call to the next.
// block must be above zero, or start would never advance.
material::Samples processInBlocks(Deconvolution& d, const material::Samples& x, int block = 1000)
{
    material::Samples out;
    for (size_t start = 0; start < x.size(); start += static_cast<size_t>(block))
    {
        // The last block takes what is left: 9600 samples in blocks of 1000 end with one of 600.
        // Without the minimum the copy would run past the end of x.
        const size_t n = std::min(x.size() - start, static_cast<size_t>(block));
        const auto y = d.process(mono(material::Samples(x.begin() + static_cast<std::ptrdiff_t>(start),
                                                        x.begin() + static_cast<std::ptrdiff_t>(start + n))),
                                 false);
        // Appends as many samples as process returned, not n. The tests that compare y[i] with
        // x[i] rely on the delay of 0 checked in Sizes.
        out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumSamples());
    }
    return out;
}

/** The polynomial 1 - 2 r cos(theta) z^-1 + r^2 z^-2 times p. */
std::vector<double> withPolePair(const std::vector<double>& p, double r, double theta)
{
    // With r = 0.9 and theta = 0.2 pi these are 1, -1.456 and 0.81. A radius below 1 keeps the
    // recursion in allPoleNoise from growing without limit.
    const double b[3] = {1.0, -2.0 * r * std::cos(theta), r * r};
    // Multiplying by three coefficients adds two to the length, so {1.0} becomes 3 coefficients
    // after one pair and 5 after two.
    std::vector<double> out(p.size() + 2, 0.0);
    for (size_t i = 0; i < p.size(); ++i)
        for (size_t j = 0; j < 3; ++j)
            out[i + j] += p[i] * b[j];
    return out;
}

/** White noise through the all-pole filter 1 / A(z). */
material::Samples allPoleNoise(const std::vector<double>& a, size_t length, uint32_t seed)
{
    const auto e = material::whiteNoise(seed, length);
    // The recursion runs in double and is narrowed to float only on return, so float rounding is
    // not fed back into later samples.
    std::vector<double> x(length, 0.0);
    for (size_t n = 0; n < length; ++n)
    {
        double v = e[n] * 0.1;
        // Starts at 1 and never divides by a[0], so a[0] must be 1. The limit k <= n treats the
        // samples before the start as zero.
        for (size_t k = 1; k < a.size() && k <= n; ++k)
            v -= a[k] * x[n - k];
        x[n] = v;
    }
    return material::Samples(x.begin(), x.end());
}

// A failed ASSERT leaves only this helper; the calling test carries on.
void expectFiniteAndBounded(const Signal32& c)
{
    // Decibels to a linear factor. The same factor bounds the correction both ways: a limit of 20
    // dB, say, would allow 0.1 to 10. The small margins below leave room for float rounding.
    const float ceiling = std::pow(10.0f, Deconvolution::maximumCorrectionDb / 20.0f);
    // An empty signal would skip the loop and pass without a single value being checked.
    ASSERT_FALSE(c.isEmpty());
    for (int k = 0; k < c.getNumSamples(); ++k)
    {
        const float v = c.getReadPointer(0)[k];
        ASSERT_TRUE(std::isfinite(v)) << k;
        ASSERT_LE(v, ceiling * 1.0001f) << k;
        ASSERT_GE(v, 1.0f / ceiling * 0.9999f) << k;
    }
}
} // namespace

TEST(Deconvolution, Sizes)
{
    struct Case
    {
        double rate;
        int bins;
        int taps;
    };
    // The taps are 50 ms at each rate (0.05 x 44100 = 2205). The bins are half a power of two plus
    // one, as a real transform gives: 4097 from 8192 points, 513 from 1024.
    for (const Case& c :
         {Case{44100.0, 4097, 2205}, Case{48000.0, 4097, 2400}, Case{96000.0, 8193, 4800}, Case{8000.0, 513, 400}})
    {
        SCOPED_TRACE(c.rate);
        Deconvolution d;
        EXPECT_EQ(d.getName(), "Tonemend");
        EXPECT_EQ(d.getNumOfParameters(), 43);
        ASSERT_TRUE(d.setFormat(defaultFormat(1, c.rate), defaultFormat(1, c.rate)));
        EXPECT_EQ(static_cast<int>(d.getBinFrequencies().size()), c.bins);
        EXPECT_EQ(d.getImpulseResponse().getNumSamples(), c.taps);
        EXPECT_EQ(d.getProcessingInfo().processingDelay, 0);
    }
    Deconvolution d;
    // One channel in and two out must be refused.
    EXPECT_FALSE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(2, 48000.0)));
}

// Below the threshold nothing is learnt and the output is the input times the master gain.
TEST(Deconvolution, NothingLearntGivesAPlainGain)
{
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    set(d, Deconvolution::masterGain, 6.0f);
    const auto x = material::tone(440.0, 0.001, 48000.0, 48000); // -60 dB, under -36 dB
    const auto y = processInBlocks(d, x);
    double rate = -1.0;
    EXPECT_TRUE(d.getSourceFilter(rate).isEmpty());
    const float gain = std::pow(10.0f, 6.0f / 20.0f);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i] * gain, 1e-6f) << i;
}

// Noise coloured by a known fourth-order all-pole filter: the learnt prediction-error polynomial
// holds its coefficients, and zeros beyond them.
TEST(Deconvolution, LearnsTheCoefficientsOfAnAllPoleColouring)
{
    const double rate = 16000.0;
    // Two pole pairs make order four, hence five coefficients with a leading 1. Both radii are
    // below 1, so the noise stays bounded.
    const auto a = withPolePair(withPolePair({1.0}, 0.9, 0.2 * material::pi), 0.8, 0.6 * material::pi);
    const auto x = allPoleNoise(a, static_cast<size_t>(rate * 8), 21);
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    set(d, Deconvolution::filterLength, 5.0f); // 81 coefficients
    set(d, Deconvolution::estimationThreshold, -60.0f);
    set(d, Deconvolution::estimationMode, 1.0f);
    // The output is dropped; the call is made for what the processor learns on the way.
    processInBlocks(d, x, 512);
    double filterRate = 0.0;
    const auto learnt = d.getSourceFilter(filterRate);
    EXPECT_EQ(filterRate, rate);
    // 5 ms at 16 kHz is 80 samples, plus the leading coefficient.
    ASSERT_EQ(learnt.getNumSamples(), 81);
    // The 8 s hold 128000 samples, so this needs frames starting less than 128 samples apart on
    // average.
    EXPECT_GT(d.getFrameCount(), 1000);
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(learnt.getReadPointer(0)[k], a[k], 0.05) << k;
    for (int k = static_cast<int>(a.size()); k < learnt.getNumSamples(); ++k)
        EXPECT_NEAR(learnt.getReadPointer(0)[k], 0.0, 0.05) << k;
}

// A target polynomial with a zero on the unit circle asks for infinite gain there; a source with
// a deep notch for nearly none. The correction stays finite and within its bounds.
TEST(Deconvolution, CorrectionIsFlooredAndBounded)
{
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    set(d, Deconvolution::estimationMode, 2.0f);
    std::string error;
    // A zero pair at radius 0.99999 and angle 0.1 rad, about 764 Hz at this rate. There the
    // polynomial's magnitude falls to about 2e-6, far below its value elsewhere.
    Signal32 notch(1, 3);
    notch.getWritePointer(0)[0] = 1.0f;
    notch.getWritePointer(0)[1] = static_cast<float>(-2.0 * 0.99999 * std::cos(0.1));
    notch.getWritePointer(0)[2] = static_cast<float>(0.99999 * 0.99999);
    ASSERT_TRUE(d.setSourceFilter(notch, 48000.0, error)) << error;
    expectFiniteAndBounded(d.getCorrectionMagnitudes());

    // The notch source stays set for both passes, so each target is combined with it.
    for (float second : {-1.0f, 1.0f}) // zeros at 0 Hz and at half the rate
    {
        SCOPED_TRACE(second);
        Signal32 target(1, 2);
        target.getWritePointer(0)[0] = 1.0f;
        target.getWritePointer(0)[1] = second;
        ASSERT_TRUE(d.setTargetFilter(target, 48000.0, error)) << error;
        set(d, Deconvolution::targetModel, 5.0f);
        // One silent block runs with the new target and model in place before the correction and
        // impulse response are read.
        d.process(Signal32(1, 256, 0.0f), false);
        expectFiniteAndBounded(d.getCorrectionMagnitudes());
        const auto ir = d.getImpulseResponse();
        for (int n = 0; n < ir.getNumSamples(); ++n)
            ASSERT_TRUE(std::isfinite(ir.getReadPointer(0)[n])) << n;
        const auto y = processInBlocks(d, material::whiteNoise(3, 9600));
        for (float v : y)
            ASSERT_TRUE(std::isfinite(v));
    }
}

// A new correction is faded in: swapping between two very different filters under a low tone
// gives no step larger than the tone's own steepest slope at either gain.
TEST(Deconvolution, NewFilterIsCrossFaded)
{
    // At 48 kHz a 100 Hz tone has a period of 480 samples, so each block below holds exactly one
    // period.
    const double rate = 48000.0;
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    set(d, Deconvolution::estimationMode, 2.0f);
    std::string error;
    Signal32 bright(1, 2);
    bright.getWritePointer(0)[0] = 1.0f;
    // Near 0 Hz this polynomial is about 1 - 0.95 = 0.05 and the dark one about 1.95. The gains at
    // 100 Hz therefore lie far apart, and an abrupt swap would show as a step.
    bright.getWritePointer(0)[1] = -0.95f; // |A| small at low frequencies: little correction there
    Signal32 dark(1, 2);
    dark.getWritePointer(0)[0] = 1.0f;
    dark.getWritePointer(0)[1] = 0.95f; // |A| large at low frequencies
    ASSERT_TRUE(d.setSourceFilter(bright, rate, error));
    const auto x = material::tone(100.0, 0.1, rate, 48000);
    material::Samples y;
    double steepest = 0.0;
    for (size_t start = 0; start < x.size(); start += 480)
    {
        // The swap falls between two blocks, halfway through, so the block starting at 24000 is
        // the first one processed after it.
        if (start == 24000)
        {
            ASSERT_TRUE(d.setSourceFilter(dark, rate, error));
        }
        // y holds start samples here, so the window looks back over the last 470, nearly a full
        // period. The first window after the swap ends at 28800, well clear of the 960 samples
        // measured for the fade.
        if (start % 4800 == 0 && start > 0 && start != 24000)
        {
            // Outside the swap: the slope of the tone at its current gain.
            for (size_t i = start - 470; i < start; ++i)
                steepest = std::max(steepest, static_cast<double>(std::abs(y[i] - y[i - 1])));
        }
        const auto block = d.process(mono(material::Samples(x.begin() + static_cast<std::ptrdiff_t>(start),
                                                            x.begin() + static_cast<std::ptrdiff_t>(start + 480))),
                                     false);
        y.insert(y.end(), block.getReadPointer(0), block.getReadPointer(0) + block.getNumSamples());
    }
    // Covers 20 ms from the swap on, two periods of the tone, including the step from the last old
    // sample to the first new one.
    double atSwap = 0.0;
    for (size_t i = 24000; i < 24000 + 960; ++i)
        atSwap = std::max(atSwap, static_cast<double>(std::abs(y[i] - y[i - 1])));
    // With silent output both slopes would be 0 and the comparison below would pass without
    // testing anything.
    EXPECT_GT(steepest, 0.0);
    EXPECT_LE(atSwap, 1.5 * steepest);
}

TEST(Deconvolution, FiltersFromOutsideAreCheckedBeforeUse)
{
    struct Case
    {
        const char* what;
        Signal32 coefficients;
        double rate;
    };
    // The first coefficient is 1 here and in the next signal, so only the bad value further in can
    // cause the refusal. The infinity sits in the last place, which a check stopping short would
    // miss.
    Signal32 withNan(1, 10, 0.0f);
    withNan.getWritePointer(0)[0] = 1.0f;
    withNan.getWritePointer(0)[4] = std::nanf("");
    Signal32 withInfinity(1, 10, 0.0f);
    withInfinity.getWritePointer(0)[0] = 1.0f;
    withInfinity.getWritePointer(0)[9] = -INFINITY;
    const Case cases[] = {{"no channels", Signal32(), 48000.0},
                          {"too many channels", Signal32(65, 4, 1.0f), 48000.0},
                          {"too many coefficients", Signal32(1, 65537, 1.0f), 48000.0},
                          {"first coefficient 0", Signal32(1, 4, 0.0f), 48000.0},
                          {"not a number", withNan, 48000.0},
                          {"infinity", withInfinity, 48000.0},
                          {"rate 0", Signal32(1, 4, 1.0f), 0.0},
                          {"rate too high", Signal32(1, 4, 1.0f), 1e9},
                          {"rate not a number", Signal32(1, 4, 1.0f), std::nan("")}};
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    set(d, Deconvolution::estimationMode, 2.0f);
    std::string error;
    const Signal32 good(1, 3, 0.5f);
    // 44100 differs from the rate in every bad case, so a refused call that still overwrote the
    // stored rate would be noticed below.
    ASSERT_TRUE(d.setSourceFilter(good, 44100.0, error));
    const auto correction = d.getCorrectionMagnitudes();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(d.setSourceFilter(c.coefficients, c.rate, error));
        EXPECT_FALSE(error.empty());
        // An empty signal is left out for the target, where it is a valid request to remove it, as
        // the last check shows.
        if (c.coefficients.getNumSamples() > 0)
        {
            EXPECT_FALSE(d.setTargetFilter(c.coefficients, c.rate, error));
            EXPECT_FALSE(error.empty());
        }
        // After each refusal the earlier filter must still be in force: same rate, same length and
        // exactly the same correction at the bin compared.
        double rate = 0.0;
        const auto kept = d.getSourceFilter(rate);
        EXPECT_EQ(rate, 44100.0);
        ASSERT_EQ(kept.getNumSamples(), 3);
        EXPECT_EQ(d.getCorrectionMagnitudes().getReadPointer(0)[100], correction.getReadPointer(0)[100]);
    }
    EXPECT_TRUE(d.setTargetFilter(Signal32(), 0.0, error)) << "no samples remove the target";
}

TEST(Deconvolution, LearnRestartsAndHoldSurvivesReset)
{
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    // No mode is set first, so this relies on learning being on by default.
    processInBlocks(d, material::whiteNoise(1, 9600));
    double rate = 0.0;
    EXPECT_FALSE(d.getSourceFilter(rate).isEmpty());
    set(d, Deconvolution::estimationMode, 1.0f); // already 1: still starts afresh
    EXPECT_TRUE(d.getSourceFilter(rate).isEmpty());
    // Learns again after the restart, so that there is a filter for the hold to keep through the
    // reset.
    processInBlocks(d, material::whiteNoise(2, 9600));
    set(d, Deconvolution::estimationMode, 2.0f);
    d.reset();
    EXPECT_FALSE(d.getSourceFilter(rate).isEmpty());
    set(d, Deconvolution::estimationMode, 0.0f);
    // The same reset that kept the filter in mode 2 drops it in mode 0.
    d.reset();
    EXPECT_TRUE(d.getSourceFilter(rate).isEmpty());
}

// The editor's copies are taken while the processing thread redesigns and replaces them.
TEST(Deconvolution, EditorCopiesWhileLearning)
{
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    const auto x = material::whiteNoise(6, 48000);
    // The first function reads the copies, the second feeds audio. Only sizes can be checked,
    // since the contents change as learning goes on.
    zelvane::test::whileReadingConcurrently(
        [&]
        {
            double rate = 0.0;
            const auto source = d.getSourceFilter(rate);
            const auto correction = d.getCorrectionMagnitudes();
            const auto in = d.getInputSpectrum();
            const auto out = d.getOutputSpectrum();
            // Empty until something has been learnt. 481 is 10 ms at 48 kHz plus the leading
            // coefficient.
            ASSERT_TRUE(source.isEmpty() || source.getNumSamples() == 481);
            // The correction may never be empty, even before anything is learnt: the format alone
            // must already give it its 4097 bins.
            ASSERT_EQ(correction.getNumSamples(), 4097);
            ASSERT_TRUE(in.isEmpty() || in.getNumSamples() == 2049);
            ASSERT_TRUE(out.isEmpty() || out.getNumSamples() == 2049);
        },
        [&] { processInBlocks(d, x, 512); });
}
} // namespace deconvolutionTest
