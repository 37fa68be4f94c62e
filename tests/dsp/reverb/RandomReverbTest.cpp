#include "dsp/reverb/RandomReverb.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"

#include "tests/dsp/reverb/ReverbMeasures.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::BaseLateReverb;
using velmor::audio::RandomReverb;
using velmor::audio::Signal32;

namespace zelvane::test
{
namespace
{
/** Runs a burst of noise and then silence through the reverb, block by block. */
Signal32 burstResponse(RandomReverb& reverb, int channels, int outputs, double seconds, int burst = 4800)
{
    const int length = static_cast<int>(seconds * 48000);
    Signal32 result(outputs, length, 0.0f);
    const auto excitation = noise(channels, burst, 17, 0.5f);
    for (int offset = 0; offset < length; offset += 4096)
    {
        const int n = std::min(4096, length - offset);
        Signal32 in(channels, n, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int t = 0; t < n && offset + t < burst; ++t)
                in.getWritePointer(c)[t] = excitation.getReadPointer(c)[offset + t];
        const auto out = reverb.process(in, false);
        for (int c = 0; c < outputs; ++c)
            std::copy(out.getReadPointer(c), out.getReadPointer(c) + n, result.getWritePointer(c) + offset);
    }
    return result;
}

TEST(RandomReverb, SizesFollowTheRate)
{
    struct Case
    {
        double rate;
        int hop, frame, fft, bins, logPoints, minimum;
    };
    for (const auto& c :
         {Case{44100, 2205, 8820, 16384, 8193, 2378, 11025}, Case{48000, 2400, 9600, 16384, 8193, 2397, 12000},
          Case{22050, 1102, 4408, 8192, 4097, 2224, 5510}})
    {
        RandomReverb reverb;
        ASSERT_TRUE(reverb.setFormat(defaultFormat(2, c.rate), defaultFormat(2, c.rate))) << c.rate;
        EXPECT_EQ(reverb.getHop(), c.hop) << c.rate;
        EXPECT_EQ(reverb.getFrame(), c.frame) << c.rate;
        EXPECT_EQ(reverb.getFftSize(), c.fft) << c.rate;
        EXPECT_EQ(reverb.getNumBins(), c.bins) << c.rate;
        EXPECT_EQ(reverb.getNumLogPoints(), c.logPoints) << c.rate;
        EXPECT_EQ(reverb.getMinimumEarlyReflectionLength(), c.minimum) << c.rate;
    }
}

TEST(RandomReverb, ParameterTableAddsItsOwnRows)
{
    RandomReverb reverb;
    EXPECT_EQ(reverb.getNumOfParameters(), 87);
    EXPECT_EQ(reverb.getParameterDescription(12).name, "Spread");
    EXPECT_EQ(reverb.getParameterDescription(14).name, "Swirl");
    EXPECT_EQ(reverb.getParameterDescription(15).name, "Bloom");
    EXPECT_EQ(reverb.getParameterDescription(86).name, "Reverb Bottom/Top Divergence");
    EXPECT_EQ(reverb.getParameterValue(15), 100.0f);
    for (const int empty : {0, 7, 11, 13, 16, 17, 75, 80})
        EXPECT_FALSE(reverb.hasParameter(empty)) << empty;
}

TEST(RandomReverb, RefusesAndStaysSilentUnconfigured)
{
    RandomReverb reverb;
    auto result = std::async(std::launch::async, [&] { return reverb.process(noise(2, 1000, 1), false); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto out = result.get();
    EXPECT_EQ(out.getNumSamples(), 1000);
    EXPECT_EQ(windowEnergy(out, 0, 1000), 0.0);
    for (const double rate : {0.0, -1.0, std::nan(""), HUGE_VAL, 1.0e9})
        EXPECT_FALSE(reverb.setFormat(defaultFormat(2, rate), defaultFormat(2, rate))) << rate;
    EXPECT_FALSE(reverb.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
    EXPECT_FALSE(reverb.setFormat(defaultFormat(0, 48000), defaultFormat(2, 48000)));
}

TEST(RandomReverb, AnyBlockLengthGivesThatManySamples)
{
    RandomReverb reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(2, 48000)));
    int total = 0;
    for (const int n : {0, 1, 100, 2399, 2400, 5000, 17, 20000, 0, 3})
    {
        const auto out = reverb.process(noise(1, n, n + 1), false);
        EXPECT_EQ(out.getNumSamples(), n);
        EXPECT_EQ(out.getNumChannels(), 2);
        if (total + n <= 2400)
        {
            EXPECT_EQ(windowEnergy(out, 0, n), 0.0) << "the primed zeros come first";
        }
        total += n;
    }
}

TEST(RandomReverb, LfeOutputStaysSilent)
{
    RandomReverb reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(6, 48000), defaultFormat(6, 48000)));
    const auto out = burstResponse(reverb, 6, 6, 1.0);
    EXPECT_EQ(windowEnergy(out.extractChannels(3, 1), 0, out.getNumSamples()), 0.0);
    EXPECT_GT(windowEnergy(out.extractChannels(0, 1), 0, out.getNumSamples()), 0.0);
    const auto irs = reverb.getEarlyReflectionsIRs(std::vector<Signal32>(6, noise(6, 12000, 3)));
    ASSERT_EQ(irs.size(), 6u);
    EXPECT_EQ(windowEnergy(irs[3], 0, 12000), 0.0);
    EXPECT_GT(windowEnergy(irs[0], 0, 12000), 0.0);
}

TEST(RandomReverb, EarlyTailStartsLateAndEndsAtTheHandOver)
{
    RandomReverb reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
    const int length = 15000;
    const auto irs = reverb.getEarlyReflectionsIRs({Signal32(1, length, 1.0f)});
    ASSERT_EQ(irs.size(), 1u);
    ASSERT_EQ(irs[0].getNumSamples(), length);
    // Same speaker: distance 0, start (0.2 * frame) * 2.6 / 5 = 998.4 -> 998.
    const float* p = irs[0].getReadPointer(0);
    for (int t = 0; t < 998; ++t)
        ASSERT_EQ(p[t], 0.0f) << t;
    EXPECT_EQ(p[998], 0.0f); // the fade-in starts at 0
    EXPECT_GT(p[999], 0.0f);
    for (int t = 12000; t < length; ++t)
        ASSERT_EQ(p[t], 0.0f) << t;
}

TEST(RandomReverb, ReverbTimeMatchesTheSetting)
{
    for (const float time : {0.3f, 1.0f, 3.0f, 8.0f})
    {
        RandomReverb reverb;
        reverb.setParameterValue(BaseLateReverb::reverbTime, time, nullptr, false);
        reverb.setParameterValue(BaseLateReverb::decayEq + BaseLateReverb::highCutEnable, 0.0f, nullptr, false);
        ASSERT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
        const auto out = burstResponse(reverb, 1, 1, 1.5 * time + 0.8);
        // Measure from the loudest point on: the rise belongs to the bloom, not the decay.
        int peakWindow = 0;
        double peakEnergy = 0.0;
        for (int t = 0; t + 2400 < out.getNumSamples(); t += 2400)
            if (windowEnergy(out, t, 2400) > peakEnergy)
            {
                peakEnergy = windowEnergy(out, t, 2400);
                peakWindow = t;
            }
        const auto tail = out.extractSection(peakWindow, out.getNumSamples() - peakWindow);
        const double measured = schroederReverbTime(tail, 48000.0);
        const double error = (measured - time) / time;
        std::printf("Spectral reverb time %.1f s: measured %.3f s, error %+.1f %%\n", time, measured, 100.0 * error);
        EXPECT_LT(std::fabs(error), 0.10) << time;
    }
}

/** Decay of one octave band, all channels together: what the signal shows, and what a band whose every bin decays at
    its own time timeAt(f), from the spectrum of the first frame, would show under the same
    measure. Within an octave where the time falls steeply the band's decay bends: the slow
    lower bins outlast the rest and set its late slope, so the time at the centre frequency is
    not what the band shows. */
struct BandDecay
{
    double measured;
    double expected;
};

BandDecay octaveBandDecay(const Signal32& s, double rate, double centre, const std::function<double(double)>& timeAt)
{
    const int size = 4096;
    const int hop = 1024;
    velmor::audio::FourierTransform transform;
    Signal32 frame(1, size);
    velmor::audio::ComplexSignal32 spectrum(1, size / 2 + 1);
    std::vector<double> times;
    std::vector<double> levels;
    std::vector<double> modelLevels;
    std::vector<std::pair<double, double>> startPowers; // (time of the bin, power in the first frame)
    for (int start = 0; start + size <= s.getNumSamples(); start += hop)
    {
        const double t = static_cast<double>(start) / rate;
        double e = 0.0;
        for (int c = 0; c < s.getNumChannels(); ++c)
        {
            for (int n = 0; n < size; ++n)
                frame.getWritePointer(0)[n] = s.getReadPointer(c)[start + n] *
                                              static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * (n + 0.5) / size));
            transform.forwardReal(frame, spectrum);
            for (int k = 0; k <= size / 2; ++k)
            {
                const double f = k * rate / size;
                if (f < centre / std::sqrt(2.0) || f >= centre * std::sqrt(2.0))
                    continue;
                const double power = std::norm(spectrum.getReadPointer(0)[k]);
                e += power;
                if (start == 0)
                    startPowers.emplace_back(timeAt(f), power);
            }
        }
        double model = 0.0;
        for (const auto& [time, power] : startPowers)
            model += power * std::pow(10.0, -6.0 * t / time);
        times.push_back(t);
        levels.push_back(10.0 * std::log10(std::max(e, 1e-30)));
        modelLevels.push_back(10.0 * std::log10(std::max(model, 1e-30)));
    }
    return {decayTimeOfLevels(times, levels), decayTimeOfLevels(times, modelLevels)};
}

// The default decay high cut (3500 Hz, 50 %/oct.) shortens the reverb time of each bin as
// 1 / sqrt(1 + (f / 3500)^2): about 0.99 of it at 500 Hz, 0.40 at 8 kHz.
TEST(RandomReverb, DecayEqualiserShapesTheTimePerOctave)
{
    RandomReverb reverb;
    // The output high cut would leave the upper bands to the filters' skirts.
    reverb.setParameterValue(BaseLateReverb::outputEq + BaseLateReverb::highCutEnable, 0.0f, nullptr, false);
    // Five independent noise outputs (5.1 without its LFE) steady the estimates of the narrow low bands.
    ASSERT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(6, 48000)));
    const auto out = burstResponse(reverb, 1, 6, 4.0, 24000);
    const double order = 20.0 * std::log10(0.5) / -6.0;
    const auto timeAt = [&](double f) { return 2.0 / std::sqrt(1.0 + std::pow(f / 3500.0, 2.0 * order)); };
    std::vector<double> times;
    for (const double centre : {250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0})
    {
        const auto band =
            octaveBandDecay(out.extractSection(48000, out.getNumSamples() - 48000), 48000.0, centre, timeAt);
        std::printf("Spectral decay EQ, octave at %5.0f Hz: measured %.3f s, expected %.3f s (%.3f s at the centre), "
                    "error %+.1f %%\n",
                    centre, band.measured, band.expected, timeAt(centre),
                    100.0 * (band.measured - band.expected) / band.expected);
        EXPECT_NEAR(band.measured / band.expected, 1.0, 0.1) << centre;
        times.push_back(band.measured);
    }
    EXPECT_LT(times.back(), 0.6 * times[1]) << "8 kHz against 500 Hz";
}

TEST(RandomReverb, FreezeHoldsTheEnergy)
{
    RandomReverb reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    reverb.process(noise(2, 48000, 9, 0.5f), false);
    reverb.setParameterValue(BaseLateReverb::freeze, 1.0f, nullptr, false);
    Signal32 tail(2, 8 * 48000, 0.0f);
    for (int offset = 0; offset < tail.getNumSamples(); offset += 4800)
    {
        const auto out = reverb.process(Signal32(2, 4800, 0.0f), false);
        for (int c = 0; c < 2; ++c)
            std::copy(out.getReadPointer(c), out.getReadPointer(c) + 4800, tail.getWritePointer(c) + offset);
    }
    const double first = windowEnergy(tail, 48000, 48000);
    ASSERT_GT(first, 0.0);
    for (int second = 2; second < 8; ++second)
        EXPECT_NEAR(windowEnergy(tail, second * 48000, 48000) / first, 1.0, 0.15) << second;
}

bool sameSamples(const std::vector<Signal32>& a, const std::vector<Signal32>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t j = 0; j < a.size(); ++j)
        for (int c = 0; c < a[j].getNumChannels(); ++c)
            if (!std::equal(a[j].getReadPointer(c), a[j].getReadPointer(c) + a[j].getNumSamples(),
                            b[j].getReadPointer(c)))
                return false;
    return true;
}

// The early-reflection builder reads the panning from its own thread while the owner changes the
// format. Panned left with no divergence, stereo and 5.1 give different gains and different
// channels with a tail, so every early tail read must be exactly one of the two whole ones; a
// tail from one layout's gains and the other's speakers is neither. Under ThreadSanitizer a read
// outside the lock is reported even when no torn value happens to be seen.
TEST(RandomReverb, PanningIsReadWholeWhileTheFormatChanges)
{
    RandomReverb reverb;
    reverb.setParameterValue(RandomReverb::reverbLeftRightPan, -50.0f, nullptr, false);
    reverb.setParameterValue(RandomReverb::reverbLeftRightDivergence, 0.0f, nullptr, false);
    const std::vector<Signal32> irs(6, Signal32(2, 12000, 1.0f));
    const AudioFormat layouts[] = {defaultFormat(2, 48000), defaultFormat(6, 48000)};
    std::vector<Signal32> whole[2];
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(reverb.setFormat(layouts[0], layouts[i]));
        whole[i] = reverb.getEarlyReflectionsIRs(irs);
    }
    ASSERT_FALSE(sameSamples(whole[0], whole[1]));

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader(
        [&]
        {
            while (!stop.load())
            {
                const auto result = reverb.getEarlyReflectionsIRs(irs);
                if (!sameSamples(result, whole[0]) && !sameSamples(result, whole[1]))
                    ++torn;
                ++reads;
            }
        });
    for (int i = 0; i < 60 || reads.load() < 20; ++i)
        reverb.setFormat(layouts[0], layouts[i % 2]);
    stop.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

TEST(RandomReverb, WritesImpulseResponsesForListening)
{
    struct Setting
    {
        const char* name;
        float time;
        float room;
        float swirl;
    };
    for (const auto& s : {Setting{"small", 0.6f, 10.0f, 0.0f}, Setting{"default", 2.0f, 40.0f, 0.0f},
                          Setting{"large-swirl", 6.0f, 90.0f, 60.0f}})
    {
        RandomReverb reverb;
        reverb.setParameterValue(BaseLateReverb::reverbTime, s.time, nullptr, false);
        reverb.setParameterValue(BaseLateReverb::roomSize, s.room, nullptr, false);
        reverb.setParameterValue(RandomReverb::swirl, s.swirl, nullptr, false);
        ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        const auto ir = impulseResponse(reverb, 2, 2, static_cast<int>((s.time + 0.5f) * 48000));
        EXPECT_GT(windowEnergy(ir, 0, ir.getNumSamples()), 0.0);
        writeListeningFile(std::string("spectral-") + s.name, ir);
    }
}
TEST(RandomReverb, CurvesMadeAheadGiveTheSamplesOfCurvesMadeOnTheFirstBlock)
{
    // Curves made before the first block are kept only while the settings they were made for
    // hold: a setting changed in between reaches the first block as if nothing had been made.
    struct Case
    {
        int id;
        float value;
    };
    const Case cases[] = {{-1, 0.0f},
                          {RandomReverb::reverbTime, 0.4f},
                          {RandomReverb::decayEq + 17, 700.0f},
                          {RandomReverb::outputEq + 17, 600.0f},
                          {RandomReverb::inputEq + 9, 9.0f}};
    const auto in = noise(2, 4096, 23, 0.3f);
    for (const auto& c : cases)
    {
        Signal32 outputs[2];
        for (bool ahead : {false, true})
        {
            RandomReverb reverb;
            // As its owner has it: later curves come from elsewhere, the first are made here.
            reverb.setRebuiltElsewhere(true);
            ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
            if (ahead)
                reverb.prepareFirstCurves();
            if (c.id >= 0)
                reverb.setParameterValue(c.id, c.value, nullptr, false);
            Signal32 all(2, 0);
            for (int b = 0; b < 12; ++b)
                all = Signal32::concatenate(all, reverb.process(in, false));
            outputs[ahead ? 1 : 0] = all;
        }
        ASSERT_EQ(outputs[1].getNumSamples(), outputs[0].getNumSamples()) << c.id;
        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int t = 0; t < outputs[0].getNumSamples(); ++t)
                largest =
                    std::max(largest, std::fabs(outputs[1].getReadPointer(ch)[t] - outputs[0].getReadPointer(ch)[t]));
        EXPECT_EQ(largest, 0.0f) << c.id;
    }
}
} // namespace
} // namespace zelvane::test
