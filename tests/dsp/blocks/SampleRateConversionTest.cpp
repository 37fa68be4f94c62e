/*
 * Drives SampleRateConversion through its whole contract: exact output values, lengths and
 * alignment, parameter changes, stream ends, and the promise that blocks neither build tables nor
 * allocate. Most tests configure a converter with setFormat, feed noise or a sine through run in
 * blocks, and compare the joined output with the input, with a plain double-precision model, with
 * an ideal sine or with a second converter. The converter holds back its processing delay, so
 * tests that want a whole stream append that much silence. The last tests also count allocations
 * and page faults, and use a second thread to see whether a setter allocates while it holds the
 * processing lock.
 */
#include "dsp/blocks/SampleRateConversion.h"
#include "tests/dsp/processor/StateBytes.h"
#include "tests/support/MallocCount.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sampleRateConversionTest
{
using zelvane::test::defaultFormat;
using zelvane::test::noise;
using zelvane::test::readFloats;

using velmor::audio::AudioFormat;
using velmor::audio::SampleRateConversion;
using velmor::audio::Signal32;

namespace
{

Signal32 sine(double frequency, double rate, int samples, double amplitude)
{
    Signal32 s(1, samples);
    for (int i = 0; i < samples; ++i)
        s.getWritePointer(0)[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / rate));
    return s;
}

// Cuts x into blocks, the last one shorter if need be, and joins what comes out. The converter is
// not reset, so its queue and position carry on from earlier calls and a second run continues the
// same stream. The block size must be at least 1, or the loop would not advance.
Signal32 run(SampleRateConversion& converter, const Signal32& x, int blockSize, bool bypass = false)
{
    Signal32 joined(x.getNumChannels(), 0);
    for (int start = 0; start < x.getNumSamples(); start += blockSize)
    {
        const int b = std::min(blockSize, x.getNumSamples() - start);
        joined = Signal32::concatenate(joined, converter.process(x.extractSection(start, b), bypass));
    }
    return joined;
}

// The converter's output from the formulas alone, in one pass over x (mono).
std::vector<double> reference(const Signal32& x, double step, int taps, int phases, double cutOffScaling, bool linear)
{
    // Half a kernel of zeros goes ahead of the input, which aligns the output with it. With 66
    // taps, x[0] sits at q[33], just under the kernel's centre when the position is 0.
    const int centre = taps / 2;
    std::vector<double> q(static_cast<size_t>(centre), 0.0);
    for (int i = 0; i < x.getNumSamples(); ++i)
        q.push_back(x.getReadPointer(0)[i]);
    // The cut-off relative to the input's Nyquist frequency. It falls with the output rate so that
    // nothing folds back: 44100 to 11025 is a step of 4 and gives 0.25 at a scaling of 100 %. It
    // is rounded to float, which matters for the comparison with 1.0f below.
    const float fc = static_cast<float>(std::min(1.0 / step, 1.0)) * static_cast<float>(cutOffScaling / 100.0);
    // Sigma is a tenth of the taps, so the kernel's ends lie five sigmas from the centre, where
    // the Gaussian is down to about 4e-6.
    const double sigma = static_cast<float>(taps) * 0.1f;
    auto kernel = [&](int phase, int j)
    {
        // The distance in input samples from tap j to the output's time, which lies phase / phases
        // after the centre tap.
        const double u = (j - centre) - static_cast<double>(phase) / phases;
        const double a = M_PI * fc * u;
        // sin(a) / a has the limit 1 at zero, and computing it there would give NaN.
        return fc * std::exp(-0.5 * (u / sigma) * (u / sigma)) * (a == 0.0 ? 1.0 : std::sin(a) / a);
    };
    // t counts time in phases. With 64 phases, t = 100 starts at queue sample 1 and uses phase 36.
    auto y = [&](long long t)
    {
        const long long base = t / phases;
        const int phase = static_cast<int>(t % phases);
        // At full cut-off and phase 0 the sinc is zero at every tap but the centre. Returning that
        // sample itself avoids the rounding left in sin of multiples of pi, so a step of 1
        // reproduces the input bit for bit.
        if (phase == 0 && fc == 1.0f)
            return q[static_cast<size_t>(base + centre)];
        double sum = 0;
        for (int j = 0; j < taps; ++j)
            sum += q[static_cast<size_t>(base + j)] * kernel(phase, j);
        return sum;
    };
    // The extra 1 leaves room for y(t + 1), which may move on to the next queue sample. With 1000
    // inputs, 66 taps and a step of 1, the queue holds 1033 and 1033 - 66 - 1 = 966 outputs
    // follow: the input less a delay of 34.
    const int n = static_cast<int>((static_cast<double>(q.size()) - taps - 1) / step);
    std::vector<double> out;
    double p = 0;
    for (int k = 0; k < n; ++k, p += step)
    {
        // The position is truncated to a phase, not rounded. Linear interpolation then uses the
        // part cut off as its weight between this phase and the next.
        const auto t = static_cast<long long>(p * phases);
        const double v = y(t);
        out.push_back(linear ? v + (y(t + 1) - v) * static_cast<float>(p * phases - static_cast<double>(t)) : v);
    }
    return out;
}

// RMS of the difference from the ideal sine, in dB relative to the sine's RMS, over the middle.
double errorLevel(const float* y, int n, double frequency, double rate, double amplitude)
{
    // A tenth is left out at both ends, where the kernel reaches over the edges of the sine.
    // Amplitude squared over 2 is the sine's mean square, so -60 dB means an error of a thousandth
    // of its RMS.
    double error = 0;
    int count = 0;
    for (int i = n / 10; i < n - n / 10; ++i, ++count)
    {
        const double d = y[i] - amplitude * std::sin(2 * M_PI * frequency * i / rate);
        error += d * d;
    }
    return 10 * std::log10(error / count / (amplitude * amplitude / 2));
}

} // namespace

TEST(SampleRateConversion, ParametersAndName)
{
    SampleRateConversion converter;
    EXPECT_EQ(converter.getName(), "ReSample");
    ASSERT_EQ(converter.getNumOfParameters(), 5);
    struct Expected
    {
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
        int decimals;
    };
    // A row's place is the parameter's index, so a changed order fails here as surely as a changed
    // range.
    const Expected expected[] = {{"PitchScale", "%", 0, 1000, 100, 2},
                                 {"FilterLength", "ms", 0.1f, 100, 1.5f, 2},
                                 {"CutOffScaling", "%", 50, 100, 100, 2},
                                 {"UpSamplingFactor", "", 1, 4096, 64, 0},
                                 {"LinearInterpolation", "", 0, 1, 0, 0}};
    for (int i = 0; i < 5; ++i)
    {
        const auto d = converter.getParameterDescription(i);
        EXPECT_EQ(d.name, expected[i].name);
        EXPECT_EQ(d.unit, expected[i].unit);
        EXPECT_FLOAT_EQ(d.minimum, expected[i].minimum);
        EXPECT_FLOAT_EQ(d.maximum, expected[i].maximum);
        EXPECT_FLOAT_EQ(d.defaultValue, expected[i].defaultValue);
        EXPECT_EQ(d.decimalPlaces, expected[i].decimals) << d.name;
    }
}

TEST(SampleRateConversion, FilterLengthDelayAndPriming)
{
    // The length is 1.5 ms in whole samples, 66.15 giving 66 at 44100 Hz. The delay is half the
    // taps plus one: 66 / 2 + 1 = 34, and 12 / 2 + 1 = 7 at 8000 Hz.
    const struct
    {
        double rate;
        int taps;
        int delay;
    } cases[] = {{44100, 66, 34}, {48000, 72, 37}, {96000, 144, 73}, {8000, 12, 7}};
    for (const auto& c : cases)
    {
        SampleRateConversion converter;
        ASSERT_TRUE(converter.setFormat(defaultFormat(2, c.rate), defaultFormat(2, c.rate)));
        EXPECT_EQ(converter.getFilterLength(), c.taps);
        EXPECT_EQ(converter.getProcessingInfo().processingDelay, c.delay);
        EXPECT_EQ(converter.getProcessingInfo().lengthRatio, 1.0);
        // At a step of 1 the first T samples give T - delay samples, the input itself.
        const Signal32 x = noise(2, 1000, 1u);
        // The comparison below is exact, because a step of 1 stays on phase 0 and at full cut-off
        // copies samples.
        const Signal32 y = converter.process(x, false);
        ASSERT_EQ(y.getNumSamples(), 1000 - c.delay);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < y.getNumSamples(); ++i)
                ASSERT_EQ(y.getReadPointer(ch)[i], x.getReadPointer(ch)[i]);
    }
}

TEST(SampleRateConversion, RefusesUnequalChannelCountsAndMissingRates)
{
    SampleRateConversion converter;
    EXPECT_FALSE(converter.setFormat(defaultFormat(2, 44100), defaultFormat(1, 48000)));
    EXPECT_FALSE(converter.setFormat(defaultFormat(2, 0), defaultFormat(2, 48000)));
    // A refused format is not kept even in part: the input format stays unset after both attempts.
    EXPECT_EQ(converter.getInputFormat().getNumChannels(), 0);
    // Unconfigured: nothing to convert with, the input comes back.
    const Signal32 x = noise(1, 100, 2u);
    // Shared storage shows that the input is handed back as it is, not copied.
    EXPECT_TRUE(converter.process(x, false).sharesStorageWith(x));
}

TEST(SampleRateConversion, StepOfOneIsExactInEveryBlockPatternAndUnderBypass)
{
    for (bool bypass : {false, true})
        for (int block : {1, 7, 64, 1000})
        {
            SampleRateConversion converter;
            ASSERT_TRUE(converter.setFormat(defaultFormat(1, 44100), defaultFormat(1, 44100)));
            const Signal32 x = noise(1, 5000, 3u);
            // 34 is the delay of the default 66 taps at 44100 Hz. That much silence pushes out the
            // last of the 5000 samples.
            const Signal32 y = run(converter, Signal32::concatenate(x, Signal32(1, 34, 0.0f)), block, bypass);
            ASSERT_GE(y.getNumSamples(), 5000);
            for (int i = 0; i < 5000; ++i)
                ASSERT_EQ(y.getReadPointer(0)[i], x.getReadPointer(0)[i]) << block << " " << i;
        }
}

TEST(SampleRateConversion, MatchesTheKernelFormulas)
{
    // The rows combine rising and falling rates, few and many phases, interpolation and a reduced
    // cut-off. In the one from 44100 to 11025 every output falls on phase 0, yet its cut-off of
    // 0.25 forbids plain copying, so the whole kernel is summed.
    const struct
    {
        double inputRate, outputRate;
        int phases;
        bool linear;
        float cutOff;
    } cases[] = {{44100, 48000, 64, false, 100},
                 {48000, 44100, 64, true, 90},
                 {44100, 11025, 1, false, 100},
                 {11025, 44100, 4, false, 100},
                 {44100, 48000, 8, true, 75}};
    for (const auto& c : cases)
    {
        SampleRateConversion converter;
        converter.setParameterValue(SampleRateConversion::upSamplingFactorIndex, static_cast<float>(c.phases), nullptr,
                                    false);
        converter.setParameterValue(SampleRateConversion::linearInterpolationIndex, c.linear ? 1.0f : 0.0f, nullptr,
                                    false);
        converter.setParameterValue(SampleRateConversion::cutOffScalingIndex, c.cutOff, nullptr, false);
        ASSERT_TRUE(converter.setFormat(defaultFormat(1, c.inputRate), defaultFormat(1, c.outputRate)));
        const Signal32 x = noise(1, 3000, 4u);
        // All in one block, as the model also adds up its position in a single pass; the standard
        // converter's position is accumulated per block.
        const Signal32 y = converter.process(x, false);
        const auto expected =
            reference(x, c.inputRate / c.outputRate, converter.getFilterLength(), c.phases, c.cutOff, c.linear);
        ASSERT_EQ(y.getNumSamples(), static_cast<int>(expected.size())) << c.inputRate << " -> " << c.outputRate;
        for (size_t k = 0; k < expected.size(); ++k)
            ASSERT_NEAR(y.getReadPointer(0)[k], expected[k], 1e-6) << c.inputRate << " -> " << c.outputRate << " " << k;
    }
}

TEST(SampleRateConversion, OutputLengthFollowsTheRatioInAnyBlockPattern)
{
    for (int block : {1, 100, 4096})
    {
        SampleRateConversion converter;
        ASSERT_TRUE(converter.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
        EXPECT_NEAR(converter.getProcessingInfo().lengthRatio, 48000.0 / 44100.0, 1e-12);
        // One second of input plus the delay must give one second of output. At a block size of 1
        // most of the risk lies in the position, which is carried over between 44134 calls.
        const Signal32 y = run(converter, noise(2, 44100 + 34, 5u), block);
        EXPECT_NEAR(y.getNumSamples(), 48000, 2) << block;
    }
}

TEST(SampleRateConversion, SinesComeOutAlignedAndCleanNextToSox)
{
    if (!zelvane::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    zelvane::test::ScratchFolder folder;
    // Error against the ideal sine at the output rate. Without interpolation the phase is
    // truncated to 1/64 sample, an error that grows with frequency; the 1.5 ms kernel limits the
    // rest; with linear interpolation between phases the error comes close to sox's very high
    // quality converter, which shows what the measurement itself can resolve.
    const struct
    {
        double frequency;
        bool linear;
        // Without interpolation the step of 0.91875 is 58.8 phases, so the part cut off runs
        // through 0, 0.8, 0.6, 0.4 and 0.2 of a phase. Its RMS of 0.49 / 64 sample makes an error
        // near -59 dB at 1000 Hz, a little under the limit, and ten times the frequency adds 20
        // dB.
        double limit; // dB
    } cases[] = {{100, false, -70}, {1000, false, -53}, {5000, false, -39}, {10000, false, -33}, {15000, false, -30},
                 {100, true, -130}, {1000, true, -115}, {5000, true, -90},  {10000, true, -80},  {15000, true, -72}};
    for (const auto& c : cases)
    {
        const Signal32 x = sine(c.frequency, 44100, 44100 + 34, 0.5);
        SampleRateConversion converter;
        converter.setParameterValue(SampleRateConversion::linearInterpolationIndex, c.linear ? 1.0f : 0.0f, nullptr,
                                    false);
        ASSERT_TRUE(converter.setFormat(defaultFormat(1, 44100), defaultFormat(1, 48000)));
        const Signal32 y = run(converter, x, 512);
        ASSERT_NEAR(y.getNumSamples(), 48000, 1);
        const double ours = errorLevel(y.getReadPointer(0), 48000, c.frequency, 48000, 0.5);

        const std::string in = folder.child("in.f32"), out = folder.child("out.f32");
        {
            // The inner scope closes the file before sox reads it. Only the 44100 samples of the
            // signal itself are written, without the extra 34 that push out our converter's delay.
            std::ofstream file(in, std::ios::binary);
            file.write(reinterpret_cast<const char*>(x.getReadPointer(0)), sizeof(float) * 44100);
        }
        ASSERT_EQ(
            zelvane::test::runCommand("sox -D -t f32 -r 44100 -c 1 '" + in + "' -t f32 '" + out + "' rate -v 48000"),
            0);
        const auto soxOutput = readFloats(out);
        // sox may end a few samples early, so its error is measured over 47990 samples, which it
        // must at least deliver.
        ASSERT_GE(soxOutput.size(), 47990u);
        const double sox = errorLevel(soxOutput.data(), 47990, c.frequency, 48000, 0.5);
        std::printf("%6.0f Hz%s: ours %7.1f dB, sox %7.1f dB\n", c.frequency, c.linear ? " linear" : "", ours, sox);
        EXPECT_LT(ours, c.limit) << c.frequency << (c.linear ? " linear" : "");
        // sox is aligned too: were the ideal sine misplaced, its error would show it.
        EXPECT_LT(sox, -110) << c.frequency;
    }
}

TEST(SampleRateConversion, PitchScaleChangesLengthAndZeroIsBounded)
{
    SampleRateConversion converter;
    ASSERT_TRUE(converter.setFormat(defaultFormat(1, 44100), defaultFormat(1, 44100)));
    // 200 % reads the input twice as fast, a step of 2: the 10000 samples that remain after the
    // delay of 34 become 5000.
    converter.setParameterValue(SampleRateConversion::pitchScaleIndex, 200.0f, nullptr, false);
    EXPECT_DOUBLE_EQ(converter.getProcessingInfo().lengthRatio, 0.5);
    Signal32 y = run(converter, noise(1, 10034, 6u), 1000);
    EXPECT_NEAR(y.getNumSamples(), 5000, 2);

    // 0 % would be a step of 0: the pitch is held at 1 %, a 100-fold expansion at most.
    converter.setParameterValue(SampleRateConversion::pitchScaleIndex, 0.0f, nullptr, false);
    EXPECT_DOUBLE_EQ(converter.getProcessingInfo().lengthRatio, 100.0);
    // Drops what the run at 200 % left in the queue, so that only the 500 new samples count
    // towards the bound.
    converter.reset();
    y = run(converter, noise(1, 500, 7u), 100);
    EXPECT_GT(y.getNumSamples(), 0);
    EXPECT_LE(y.getNumSamples(), 500 * 100);
    for (int i = 0; i < y.getNumSamples(); ++i)
        ASSERT_TRUE(std::isfinite(y.getReadPointer(0)[i]));
}

TEST(SampleRateConversion, UpSamplingFactorIsAPowerOfTwoAndTheTableStaysSmall)
{
    // Factors go down to a power of two, 100 to 64 and 3 to 2. In the last row 100 ms are 4800
    // taps, and 1024 phases of those would be 4915200 entries, above the limit of 2^22 = 4194304,
    // so 512 remain.
    const struct
    {
        float factor;
        float filterMs;
        int phases;
    } cases[] = {{64, 1.5f, 64}, {100, 1.5f, 64}, {3, 1.5f, 2}, {1, 1.5f, 1}, {4096, 1.5f, 4096}, {4096, 100, 512}};
    for (const auto& c : cases)
    {
        SampleRateConversion converter;
        converter.setParameterValue(SampleRateConversion::upSamplingFactorIndex, c.factor, nullptr, false);
        converter.setParameterValue(SampleRateConversion::filterLengthIndex, c.filterMs, nullptr, false);
        ASSERT_TRUE(converter.setFormat(defaultFormat(1, 48000), defaultFormat(1, 44100)));
        EXPECT_EQ(converter.getNumPhases(), c.phases) << c.factor << " " << c.filterMs;
        EXPECT_LE(static_cast<long long>(converter.getNumPhases()) * converter.getFilterLength(), 1LL << 22);
    }
    // A factor of 100 converts exactly as 64.
    SampleRateConversion a, b;
    // Only a gets the factor; b keeps the default of 64, and the outputs must be equal bit for
    // bit.
    a.setParameterValue(SampleRateConversion::upSamplingFactorIndex, 100.0f, nullptr, false);
    ASSERT_TRUE(a.setFormat(defaultFormat(1, 44100), defaultFormat(1, 48000)));
    ASSERT_TRUE(b.setFormat(defaultFormat(1, 44100), defaultFormat(1, 48000)));
    const Signal32 x = noise(1, 2000, 8u);
    const Signal32 ya = a.process(x, false), yb = b.process(x, false);
    ASSERT_EQ(ya.getNumSamples(), yb.getNumSamples());
    for (int i = 0; i < ya.getNumSamples(); ++i)
        ASSERT_EQ(ya.getReadPointer(0)[i], yb.getReadPointer(0)[i]);
}

TEST(SampleRateConversion, BypassLeavesOutThePitchButKeepsTheRate)
{
    // Different rates: still converted, at the rates' ratio alone; the queue does not grow.
    SampleRateConversion converter;
    ASSERT_TRUE(converter.setFormat(defaultFormat(1, 44100), defaultFormat(1, 48000)));
    converter.setParameterValue(SampleRateConversion::pitchScaleIndex, 50.0f, nullptr, false);
    // Ten seconds, so that a step even slightly off would show in the length. If the pitch of 50 %
    // were applied, about twice the 480000 samples would come out.
    const Signal32 y = run(converter, sine(1000, 44100, 441000 + 34, 0.5), 512, true);
    EXPECT_NEAR(y.getNumSamples(), 480000, 2);
    EXPECT_LT(errorLevel(y.getReadPointer(0), 480000, 1000, 48000, 0.5), -53);

    // Equal rates: the input passes through, aligned.
    SampleRateConversion same;
    ASSERT_TRUE(same.setFormat(defaultFormat(1, 44100), defaultFormat(1, 44100)));
    // With equal rates bypass must bring the step back to exactly 1, since the comparison below
    // allows no difference at all.
    same.setParameterValue(SampleRateConversion::pitchScaleIndex, 150.0f, nullptr, false);
    const Signal32 x = noise(1, 3000, 9u);
    const Signal32 z = run(same, Signal32::concatenate(x, Signal32(1, 34, 0.0f)), 256, true);
    ASSERT_EQ(z.getNumSamples(), 3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(z.getReadPointer(0)[i], x.getReadPointer(0)[i]);
}

TEST(SampleRateConversion, FlushAndResetDropWhatIsHeldBack)
{
    SampleRateConversion converter;
    ASSERT_TRUE(converter.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
    const Signal32 x = noise(2, 4000, 10u);
    const Signal32 fresh = run(converter, x, 333);
    // Leaves other samples and a position in the middle of the stream, which flush has to clear.
    // Blocks of 333 do not divide 4000, so the last block of each run is a short one too.
    run(converter, noise(2, 1234, 11u), 100);
    converter.flush();
    const Signal32 afterFlush = run(converter, x, 333);
    run(converter, noise(2, 999, 12u), 100);
    // The same check for reset. The format is not set again after either call, so both must keep
    // it.
    converter.reset();
    const Signal32 afterReset = run(converter, x, 333);
    ASSERT_EQ(afterFlush.getNumSamples(), fresh.getNumSamples());
    ASSERT_EQ(afterReset.getNumSamples(), fresh.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < fresh.getNumSamples(); ++i)
        {
            ASSERT_EQ(afterFlush.getReadPointer(c)[i], fresh.getReadPointer(c)[i]);
            ASSERT_EQ(afterReset.getReadPointer(c)[i], fresh.getReadPointer(c)[i]);
        }
}

TEST(SampleRateConversion, NewFilterLengthTakesEffectAtTheNextBlock)
{
    SampleRateConversion converter;
    ASSERT_TRUE(converter.setFormat(defaultFormat(1, 44100), defaultFormat(1, 48000)));
    converter.process(noise(1, 500, 13u), false);
    converter.setParameterValue(SampleRateConversion::filterLengthIndex, 3.0f, nullptr, false);
    // The setter alone does not change what is reported: the old 66 taps stay in use until a block
    // takes over the new table.
    EXPECT_EQ(converter.getFilterLength(), 66);
    converter.process(noise(1, 500, 14u), false);
    // 3 ms at 44100 Hz are 132.3 samples, so 132 taps and a delay of 132 / 2 + 1 = 67.
    EXPECT_EQ(converter.getFilterLength(), 132);
    EXPECT_EQ(converter.getProcessingInfo().processingDelay, 67);
    // An empty block is allowed and yields an empty result.
    EXPECT_EQ(converter.process(Signal32(1, 0), false).getNumSamples(), 0);
}

namespace
{
// Streams a sine of `seconds` at the input rate through a high-quality converter, then the
// reported delay of silence, and returns the output.
Signal32 highQualitySine(double inputRate, double outputRate, double frequency, int samples, int blockSize)
{
    SampleRateConversion converter;
    // The quality is chosen before the format, and the delay is read only after both, because it
    // follows from the filter they lead to.
    converter.setQuality(SampleRateConversion::Quality::high);
    // EXPECT rather than ASSERT, as GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(converter.setFormat(defaultFormat(1, inputRate), defaultFormat(1, outputRate)));
    const int delay = converter.getProcessingInfo().processingDelay;
    const Signal32 x = Signal32::concatenate(sine(frequency, inputRate, samples, 0.5), Signal32(1, delay, 0.0f));
    return run(converter, x, blockSize);
}
} // namespace

TEST(SampleRateConversion, HighQualityErrorAgainstTheAnalyticSine)
{
    // The ideal output is the sine itself, sampled at the output rate (the output is aligned).
    const struct
    {
        double inputRate, outputRate;
    } rates[] = {{44100, 48000}, {48000, 44100}, {44100, 96000}, {96000, 44100}, {44100, 47999.5}};
    for (const auto& r : rates)
        for (double frequency : {20.0, 100.0, 1000.0, 10000.0, 18000.0})
        {
            const Signal32 y =
                highQualitySine(r.inputRate, r.outputRate, frequency, static_cast<int>(r.inputRate / 2), 1000);
            // Half a second of output, rounded down. One sample may be missing, which is harmless
            // for the measurement because errorLevel stops a tenth before the end.
            const int expected = static_cast<int>(r.outputRate / 2);
            ASSERT_GE(y.getNumSamples(), expected - 1);
            const double error = errorLevel(y.getReadPointer(0), expected, frequency, r.outputRate, 0.5);
            std::printf("%6.0f -> %7.1f Hz at %6.0f Hz: %7.1f dB\n", r.inputRate, r.outputRate, frequency, error);
            EXPECT_LT(error, -110) << r.inputRate << " -> " << r.outputRate << " at " << frequency << " Hz";
        }
}

TEST(SampleRateConversion, HighQualityUsesOneRowPerPhaseOfAnExactStep)
{
    const struct
    {
        double inputRate, outputRate;
        // An exact step is a reduced fraction whose denominator is the number of phases: 44100 /
        // 48000 = 147 / 160, and the other way round 160 / 147. 44100 / 47999.5 reduces only to
        // 88200 / 95999, and there 4096 rows are expected instead.
        int phases;
    } cases[] = {{44100, 48000, 160}, {48000, 44100, 147}, {8000, 48000, 6}, {44100, 47999.5, 4096}};
    for (const auto& c : cases)
    {
        SampleRateConversion converter;
        converter.setQuality(SampleRateConversion::Quality::high);
        ASSERT_TRUE(converter.setFormat(defaultFormat(1, c.inputRate), defaultFormat(1, c.outputRate)));
        EXPECT_EQ(converter.getNumPhases(), c.phases) << c.inputRate << " -> " << c.outputRate;
    }
    // The processor's own defaults stay as they are.
    SampleRateConversion standard;
    ASSERT_TRUE(standard.setFormat(defaultFormat(1, 44100), defaultFormat(1, 48000)));
    EXPECT_EQ(standard.getQuality(), SampleRateConversion::Quality::standard);
    EXPECT_EQ(standard.getNumPhases(), 64);
    EXPECT_EQ(standard.getFilterLength(), 66);
}

TEST(SampleRateConversion, TheEndOfAStreamComesOutWhole)
{
    // After the last input, the reported delay of silence pushes out every output sample whose
    // time lies inside the input, in any block pattern.
    const struct
    {
        double inputRate, outputRate;
        SampleRateConversion::Quality quality;
    } cases[] = {{44100, 48000, SampleRateConversion::Quality::high},
                 {48000, 44100, SampleRateConversion::Quality::high},
                 {44100, 48000, SampleRateConversion::Quality::standard}};
    for (const auto& c : cases)
        for (int block : {1, 333, 4096})
        {
            SCOPED_TRACE(std::to_string(c.inputRate) + " -> " + std::to_string(c.outputRate) + " in blocks of " +
                         std::to_string(block));
            SampleRateConversion converter;
            converter.setQuality(c.quality);
            ASSERT_TRUE(converter.setFormat(defaultFormat(1, c.inputRate), defaultFormat(1, c.outputRate)));
            const int delay = converter.getProcessingInfo().processingDelay;
            const int samples = 44100;
            const Signal32 x = Signal32::concatenate(noise(1, samples, 22u), Signal32(1, delay, 0.0f));
            const Signal32 y = run(converter, x, block);
            const double step = c.inputRate / c.outputRate;
            // Counts the outputs k with k * step below the input's length. From 48000 to 44100,
            // 44100 inputs reach to 40516.875, so outputs 0 to 40516 make 40517.
            const auto whole = static_cast<int>(std::ceil(samples / step));
            ASSERT_EQ(y.getNumSamples(), whole) << c.inputRate << " -> " << c.outputRate << " block " << block;

            // The same samples as a stream that goes on in silence gives at those times. Exact
            // phases make high quality independent of the blocks; the standard converter
            // accumulates its position per block, so it is compared in the same blocks.
            SampleRateConversion longer;
            longer.setQuality(c.quality);
            ASSERT_TRUE(longer.setFormat(defaultFormat(1, c.inputRate), defaultFormat(1, c.outputRate)));
            const bool high = c.quality == SampleRateConversion::Quality::high;
            // The longer stream has the same beginning and then 5000 more zeros. Equal samples
            // show that the end of the short stream was computed from the full kernel, not from a
            // shortened one.
            const Signal32 z = run(longer, Signal32::concatenate(x, Signal32(1, 5000, 0.0f)), high ? 4096 : block);
            ASSERT_GT(z.getNumSamples(), whole);
            for (int i = 0; i < whole; ++i)
                ASSERT_EQ(y.getReadPointer(0)[i], z.getReadPointer(0)[i]) << i;
        }
}

TEST(SampleRateConversion, TablesAreNeverBuiltInsideProcess)
{
    // Pitch 50 % between different rates: bypass switches between two tables, both made before
    // the first block; a parameter change builds its tables when it is set.
    SampleRateConversion converter;
    converter.setParameterValue(SampleRateConversion::upSamplingFactorIndex, 4096.0f, nullptr, false);
    converter.setParameterValue(SampleRateConversion::pitchScaleIndex, 50.0f, nullptr, false);
    ASSERT_TRUE(converter.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
    const Signal32 x = noise(2, 512, 21u);
    // The order covers switches both ways as well as two equal blocks in a row.
    for (bool bypass : {false, true, false, true, true, false})
        converter.process(x, bypass);
    EXPECT_EQ(converter.getNumOfTableBuildsInProcess(), 0);

    converter.setParameterValue(SampleRateConversion::filterLengthIndex, 3.0f, nullptr, false);
    EXPECT_EQ(converter.getFilterLength(), 66) << "the new table waits for the next block";
    // A bypassed block takes over the new table too, although it leaves out the pitch.
    converter.process(x, true);
    EXPECT_EQ(converter.getFilterLength(), 132);
    // A new pitch changes the step and with it the cut-off, so the table for normal blocks
    // changes; the blocks with and without bypass check both.
    converter.setParameterValue(SampleRateConversion::pitchScaleIndex, 70.0f, nullptr, false);
    converter.process(x, false);
    converter.process(x, true);
    EXPECT_EQ(converter.getNumOfTableBuildsInProcess(), 0);

    // A restored state builds its tables while it is loaded.
    SampleRateConversion saved;
    saved.setParameterValue(SampleRateConversion::cutOffScalingIndex, 90.0f, nullptr, false);
    saved.setParameterValue(SampleRateConversion::filterLengthIndex, 4.0f, nullptr, false);
    SampleRateConversion high;
    high.setQuality(SampleRateConversion::Quality::high);
    ASSERT_TRUE(high.setFormat(defaultFormat(2, 48000), defaultFormat(2, 44100)));
    // The saved converter was never given a format, so only parameters can arrive here. The
    // loading one builds tables from them at its own rates: 4 ms at 48000 Hz are the 192 taps
    // expected after the next block.
    ASSERT_TRUE(zelvane::test::loadStateBytes(high, zelvane::test::saveStateBytes(saved)));
    high.process(x, false);
    EXPECT_EQ(high.getFilterLength(), 192);
    EXPECT_EQ(high.getNumOfTableBuildsInProcess(), 0);
}

// Storage is made with the tables: after the format or a pitch set off the processing thread,
// neither the blocks nor a reset between them call the allocator, at any step.
TEST(SampleRateConversion, ProcessingAndResetAllocateNothingAfterTheSetUp)
{
    // The cases cover a step of 1, slower and faster pitches, exact steps and an extreme. 13
    // semitones down are about 47.2 %, and at 5 % each input sample gives 20 outputs, some 10240
    // for a block of 512.
    struct Case
    {
        double inputRate;
        double outputRate;
        float pitch;
        SampleRateConversion::Quality quality;
    };
    using Quality = SampleRateConversion::Quality;
    for (const Case& c :
         {Case{48000.0, 48000.0, 100.0f, Quality::standard},
          Case{48000.0, 48000.0, 100.0f * std::exp2(-13.0f / 12.0f), Quality::standard},
          Case{48000.0, 48000.0, 211.0f, Quality::standard}, Case{44100.0, 48000.0, 100.0f, Quality::high},
          Case{48000.0, 44100.0, 73.0f, Quality::high}, Case{48000.0, 48000.0, 5.0f, Quality::standard}})
    {
        SCOPED_TRACE(std::to_string(c.inputRate) + " to " + std::to_string(c.outputRate) + " at " +
                     std::to_string(c.pitch) + " %");
        SampleRateConversion converter;
        converter.setQuality(c.quality);
        AudioFormat input = defaultFormat(2, c.inputRate);
        AudioFormat output = defaultFormat(2, c.outputRate);
        ASSERT_TRUE(converter.setFormat(input, output));
        // The expected block size and the pitch are given before any block, so the setters know
        // how much room the blocks will need.
        converter.setEstimatedBlockSize(512);
        converter.setParameterValue(SampleRateConversion::pitchScaleIndex, c.pitch, nullptr, false);
        const Signal32 block = noise(2, 512, 3);
        Signal32 out;
        for (int b = 0; b < 12; ++b)
        {
            // Lets go of the previous output before the count starts, so the test holds no
            // reference to it while the next block is made.
            out = Signal32();
            const zelvane::test::MallocCount count;
            // The reset falls between blocks of a running stream, and its allocations are counted
            // together with those of the block after it.
            if (b == 6)
                converter.reset();
            out = converter.process(block, false);
            EXPECT_EQ(count.getAllocations(), 0) << "block " << b;
        }
    }
}
// Blocks that shrink as the pitch falls (a view of a fixed width at every zoom) give at most as
// many outputs as the bound: the storage is made once with the bound, written at once, and slower
// pitches then make none, down to the slowest; what comes out is what an unbounded one makes.
TEST(SampleRateConversion, BoundedOutputsAreMadeOnceForEveryPitch)
{
    const int width = 1500;
    // 9500 outputs. The largest need comes at 1 %, where a block has 15 + 76 = 91 samples. Less
    // the delay of 37 at 48000 Hz, 54 are left, which make about 5400 outputs.
    const int bound = width + 80 * 100;
    SampleRateConversion bounded;
    SampleRateConversion unbounded;
    // Block size and bound are set before the format, so the storage made there already has its
    // final size.
    bounded.setEstimatedBlockSize(width + 76);
    bounded.setMaximumOutputs(bound);
    ASSERT_TRUE(bounded.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    ASSERT_TRUE(unbounded.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    const Signal32 x = noise(2, width + 76, 11u);
    // Memory freed before would otherwise be taken again without a fault, hiding new blocks.
    malloc_trim(0);
    long faults = 0;
    for (const float pitch : {90.0f, 61.0f, 37.0f, 20.0f, 9.0f, 4.0f, 2.5f, 1.0f, 0.5f})
    {
        SCOPED_TRACE(std::to_string(pitch) + " %");
        // As long a block as gives the width at this pitch, with the kernel's margin.
        const int n = std::min(width, static_cast<int>(width * std::max(pitch, 1.0f) / 100.0f)) + 76;
        const Signal32 block = x.getNumSamples() == n ? x : noise(2, n, 11u);
        Signal32 y;
        {
            // Only the bounded converter's work lies between the two readings. The other
            // converter's blocks and the comparison would otherwise add their own pages to the
            // sum.
            const long before = zelvane::test::touchedPagesOfThisThread();
            bounded.setParameterValue(SampleRateConversion::pitchScaleIndex, pitch, nullptr, false);
            // Each pitch starts from an empty queue, so both converters see the same stream and
            // the output depends on this one block alone.
            bounded.reset();
            y = bounded.process(block, false);
            faults += zelvane::test::touchedPagesOfThisThread() - before;
        }
        ASSERT_LE(y.getNumSamples(), bound);
        unbounded.setParameterValue(SampleRateConversion::pitchScaleIndex, pitch, nullptr, false);
        unbounded.reset();
        const Signal32 z = unbounded.process(block, false);
        ASSERT_EQ(y.getNumSamples(), z.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < y.getNumSamples(); ++i)
                ASSERT_EQ(y.getReadPointer(c)[i], z.getReadPointer(c)[i]) << "sample " << i;
    }
    // The tables of each pitch fault in a few pages; unbounded, the blocks for the slowest take
    // some 1500 more.
    if (zelvane::test::touchedPagesAreTheCodes)
    {
        // The sum over all nine pitches, not the count for one.
        EXPECT_LT(faults, 200);
    }
}
namespace resamplerLockProbe
{
// At every allocation of the thread under test, another thread takes the resampler's lock (through
// a getter that holds it) and the allocation waits until it has: an allocation made while the lock
// is held would keep it waiting, and is noted.
struct Probe
{
    // Guards the counters and flags below. Requests are numbered: asked is the last number given
    // out, answered the last one served, and a request is done once answered has reached its
    // number.
    std::mutex mutex;
    std::condition_variable changed;
    long asked = 0;
    long answered = 0;
    bool stop = false;
    bool blocked = false;
    // Set before the answering thread starts and not changed while it runs.
    SampleRateConversion* converter = nullptr;
};
// The allocation observer takes no arguments, so it finds the probe through this pointer.
Probe* g_probe = nullptr;

void takeTheLockElsewhere()
{
    Probe& probe = *g_probe;
    std::unique_lock<std::mutex> lock(probe.mutex);
    // After one failed wait the verdict is settled. Returning at once keeps every later allocation
    // from waiting another ten seconds.
    if (probe.blocked)
        return;
    const long ticket = ++probe.asked;
    probe.changed.notify_all();
    // Only a wait that cannot end ends here; the lock is free within microseconds otherwise.
    if (!probe.changed.wait_for(lock, std::chrono::seconds(10), [&] { return probe.answered >= ticket; }))
        probe.blocked = true;
}

void answer(Probe& probe)
{
    std::unique_lock<std::mutex> lock(probe.mutex);
    for (;;)
    {
        // The predicate is checked before sleeping, so a request or a stop made before this thread
        // gets here is not missed.
        probe.changed.wait(lock, [&] { return probe.stop || probe.asked > probe.answered; });
        if (probe.stop)
            return;
        const long ticket = probe.asked;
        // The probe's mutex must be free during the getter. If the getter hangs on the converter's
        // lock, the waiting thread still has to take this mutex again to end its wait and record
        // the failure.
        lock.unlock();
        // The returned length does not matter; getting through the converter's lock does.
        probe.converter->getFilterLength();
        lock.lock();
        probe.answered = ticket;
        probe.changed.notify_all();
    }
}
} // namespace resamplerLockProbe

// A new pitch that needs more room (a quarter of the speed: four times the outputs per block) gets
// it without the lock the blocks take, so a block never waits for it; the samples queued before
// go on as if the room had been there from the start.
TEST(SampleRateConversion, ANewPitchGrowsTheStorageWithoutTheProcessingLock)
{
    using resamplerLockProbe::Probe;
    const Signal32 x = noise(2, 512, 5u);
    SampleRateConversion converter;
    SampleRateConversion roomy;
    for (SampleRateConversion* c : {&converter, &roomy})
    {
        ASSERT_TRUE(c->setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        c->setEstimatedBlockSize(512);
    }
    // Asking for 25 % first makes the larger storage, and 113 % then brings the pitch back to that
    // of the other converter. Both process the same three blocks, but only this one already has
    // room for four outputs per input.
    roomy.setParameterValue(SampleRateConversion::pitchScaleIndex, 25.0f, nullptr, false);
    roomy.setParameterValue(SampleRateConversion::pitchScaleIndex, 113.0f, nullptr, false);
    converter.setParameterValue(SampleRateConversion::pitchScaleIndex, 113.0f, nullptr, false);
    // Three blocks leave samples in the queue and a position between them, which the later growth
    // has to preserve.
    for (SampleRateConversion* c : {&converter, &roomy})
        for (int b = 0; b < 3; ++b)
            c->process(x, false);

    Probe probe;
    probe.converter = &converter;
    resamplerLockProbe::g_probe = &probe;
    std::thread elsewhere([&] { resamplerLockProbe::answer(probe); });
    {
        const zelvane::test::MallocCount count;
        // The observer is in place only for the setter, so every recorded request comes from this
        // one pitch change.
        zelvane::test::MallocCount::setObserver(&resamplerLockProbe::takeTheLockElsewhere);
        converter.setParameterValue(SampleRateConversion::pitchScaleIndex, 25.0f, nullptr, false);
        zelvane::test::MallocCount::setObserver(nullptr);
    }
    {
        // The flag changes under the mutex, so the other thread either sees it before it sleeps or
        // is woken by the notification.
        std::lock_guard<std::mutex> lock(probe.mutex);
        probe.stop = true;
        probe.changed.notify_all();
    }
    // After the join no other thread touches the probe, so its fields can be read below without
    // the mutex.
    elsewhere.join();
    resamplerLockProbe::g_probe = nullptr;
    // Without a single request the check for blocking would pass without having tested anything.
    EXPECT_GT(probe.asked, 0) << "the tables and the storage are made by the setter";
    EXPECT_FALSE(probe.blocked) << "an allocation was made while the processing lock was held";

    // From here both converters run at the same pitch from the same history. Any sample lost or
    // moved while the storage grew would show up as a difference.
    roomy.setParameterValue(SampleRateConversion::pitchScaleIndex, 25.0f, nullptr, false);
    for (int b = 0; b < 4; ++b)
    {
        Signal32 y;
        {
            const zelvane::test::MallocCount count;
            y = converter.process(x, false);
            // The storage made by the setter must be enough: at 25 % a block of 512 gives about
            // 2048 outputs without an allocation.
            EXPECT_EQ(count.getAllocations(), 0) << "block " << b;
        }
        const Signal32 z = roomy.process(x, false);
        ASSERT_EQ(y.getNumSamples(), z.getNumSamples()) << "block " << b;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < y.getNumSamples(); ++i)
                ASSERT_EQ(y.getReadPointer(c)[i], z.getReadPointer(c)[i]) << "block " << b << ", sample " << i;
    }
}
} // namespace sampleRateConversionTest
