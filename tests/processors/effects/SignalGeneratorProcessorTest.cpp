// The signal generator against analytic tones and sweeps, against sox's synth, and its noises by
// their spectral slopes.
#include "processors/effects/SignalGeneratorProcessor.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace zelvane::test::signalGeneratorProcessorTest
{
namespace
{
using velmor::audio::ProcessingInfo;
using velmor::audio::Signal32;
using velmor::audio::SignalGeneratorProcessor;
using Type = SignalGeneratorProcessor::SignalType;

constexpr double pi = 3.141592653589793;
constexpr double rate = 48000.0;

struct Settings
{
    Type type = SignalGeneratorProcessor::sine;
    float start = 1000.0f;
    float end = 1000.0f;
    float level = -12.0f;
    float duration = 10.0f;
};

void configure(SignalGeneratorProcessor& p, const Settings& s, int channels = 1)
{
    p.setParameterValue(SignalGeneratorProcessor::typeIndex, static_cast<float>(s.type), nullptr, false);
    p.setParameterValue(SignalGeneratorProcessor::startFrequencyIndex, s.start, nullptr, false);
    p.setParameterValue(SignalGeneratorProcessor::endFrequencyIndex, s.end, nullptr, false);
    p.setParameterValue(SignalGeneratorProcessor::levelIndex, s.level, nullptr, false);
    p.setParameterValue(SignalGeneratorProcessor::durationIndex, s.duration, nullptr, false);
    ASSERT_TRUE(p.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
}

/** Channel 0 of total samples produced in blocks of irregular sizes (1 to 4096). */
std::vector<float> generate(SignalGeneratorProcessor& p, int total, unsigned seed = 3)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sizes(1, 4096);
    std::vector<float> out;
    while (static_cast<int>(out.size()) < total)
    {
        const int n = std::min(sizes(random), total - static_cast<int>(out.size()));
        const Signal32 block = p.process(Signal32(p.getInputFormat().getNumChannels(), n, 0.0f), false);
        EXPECT_EQ(block.getNumSamples(), n);
        out.insert(out.end(), block.getReadPointer(0), block.getReadPointer(0) + n);
    }
    return out;
}

/** The largest difference between the samples and sin(2 pi phase(n)) times the amplitude. */
template <typename Phase> double worstError(const std::vector<float>& x, double amplitude, Phase phase)
{
    double worst = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
        worst = std::max(worst, std::fabs(x[n] - amplitude * std::sin(2.0 * pi * phase(static_cast<double>(n)))));
    return worst;
}

double amplitude(float dB)
{
    return std::pow(10.0, dB / 20.0);
}

/** Mean power per octave band (centres 62.5 Hz .. 16 kHz), in dB, by averaged Hann-windowed
    spectra of 8192 points. */
std::vector<double> octaveBands(const std::vector<float>& x)
{
    constexpr int size = 8192;
    velmor::audio::FourierTransform fft;
    fft.allocate(size);
    Signal32 frame(1, size);
    velmor::audio::ComplexSignal32 spectrum(velmor::audio::Signal<std::complex<float>>(1, size / 2 + 1));
    std::vector<double> power(size / 2 + 1, 0.0);
    for (size_t at = 0; at + size <= x.size(); at += size / 2)
    {
        for (int n = 0; n < size; ++n)
            frame.getWritePointer(0)[n] =
                x[at + static_cast<size_t>(n)] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * n / size));
        fft.forwardReal(frame, spectrum);
        for (int k = 0; k <= size / 2; ++k)
            power[static_cast<size_t>(k)] += std::norm(spectrum.getReadPointer(0)[k]);
    }
    std::vector<double> bands;
    for (double centre = 62.5; centre <= 16000.0; centre *= 2.0)
    {
        const int low = static_cast<int>(std::ceil(centre / std::sqrt(2.0) * size / rate));
        const int high = static_cast<int>(std::floor(centre * std::sqrt(2.0) * size / rate));
        double sum = 0.0;
        for (int k = low; k <= high; ++k)
            sum += power[static_cast<size_t>(k)];
        bands.push_back(10.0 * std::log10(sum / (high - low + 1)));
    }
    return bands;
}

/** What sox's synth writes: mono floats at 48 kHz. */
std::vector<float> soxSynth(const ScratchFolder& folder, const std::string& arguments)
{
    const std::string out = folder.child("sox.f32");
    EXPECT_EQ(runCommand("sox -R -D -n -r 48000 -c 1 -t f32 '" + out + "' synth " + arguments + " 2> /dev/null"), 0);
    return readFloats(out);
}

// A new processor at 48 kHz: a 1000 Hz sine of amplitude 10^(-12/20) that starts at 0 and keeps
// its phase across blocks of any size, and a processing information that asks for 480000 samples.
TEST(SignalGeneratorProcessor, DefaultsAreAThousandHertzSineAskingForTenSeconds)
{
    SignalGeneratorProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    const ProcessingInfo info = p.getProcessingInfo();
    EXPECT_EQ(info.processingKind, ProcessingInfo::generates);
    EXPECT_EQ(info.length, 480000);
    EXPECT_EQ(info.lengthRatio, 1.0);
    EXPECT_EQ(info.processingDelay, 0);
    const auto x = generate(p, 96000);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_LT(worstError(x, 0.2511886, [](double n) { return 1000.0 * n / rate; }), 2e-6);
}

// Sines and sweeps sample by sample against their analytic phase (the sum of the instantaneous
// frequencies of the samples before), over more than one sweep, so that the wrap at the
// duration is checked too; a sweep between equal frequencies is the sine.
TEST(SignalGeneratorProcessor, TonesAndSweepsFollowTheirAnalyticPhase)
{
    struct Case
    {
        Settings settings;
        double tolerance;
    };
    const Case cases[] = {
        {{SignalGeneratorProcessor::sine, 997.0f, 20.0f, 0.0f, 1.0f}, 2e-6},
        {{SignalGeneratorProcessor::sine, 0.1f, 0.1f, 6.0f, 1.0f}, 2e-6},
        {{SignalGeneratorProcessor::sine, 23999.0f, 0.1f, -40.0f, 1.0f}, 2e-6},
        {{SignalGeneratorProcessor::linearSweep, 100.0f, 10000.0f, 0.0f, 1.0f}, 1e-4},
        {{SignalGeneratorProcessor::linearSweep, 15000.0f, 20.0f, -6.0f, 0.5f}, 1e-4},
        {{SignalGeneratorProcessor::exponentialSweep, 20.0f, 20000.0f, 0.0f, 1.0f}, 1e-3},
        {{SignalGeneratorProcessor::exponentialSweep, 8000.0f, 50.0f, -3.0f, 0.25f}, 1e-3},
        {{SignalGeneratorProcessor::exponentialSweep, 440.0f, 440.0f, 0.0f, 0.5f}, 2e-6},
        {{SignalGeneratorProcessor::linearSweep, 440.0f, 440.0f, 0.0f, 0.5f}, 2e-6},
    };
    for (const Case& c : cases)
    {
        const Settings& s = c.settings;
        SCOPED_TRACE(std::to_string(s.type) + " " + std::to_string(s.start) + " .. " + std::to_string(s.end));
        SignalGeneratorProcessor p;
        configure(p, s);
        const double length = static_cast<double>(s.duration) * rate;
        const int total = static_cast<int>(1.5 * length);
        const auto x = generate(p, total);
        const double fa = s.start;
        const double fb = s.end;
        // Turns after n samples: the sum over k < n of f(q_k) / rate, with q_k = (k mod N) / N.
        const auto turns = [&](double n)
        {
            const double sweeps = std::floor(n / length);
            const auto within = [&](double m)
            {
                if (s.type == SignalGeneratorProcessor::linearSweep)
                    return fa * m + (fb - fa) * m * (m - 1.0) / (2.0 * length);
                if (s.type == SignalGeneratorProcessor::exponentialSweep && fa != fb)
                {
                    const double step = std::pow(fb / fa, 1.0 / length);
                    return fa * (std::pow(step, m) - 1.0) / (step - 1.0);
                }
                return fa * m;
            };
            return (sweeps * within(length) + within(n - sweeps * length)) / rate;
        };
        EXPECT_LT(worstError(x, amplitude(s.level), turns), c.tolerance);
    }
}

// The linear sweep from 100 Hz to 10 kHz over one second: after 24000 samples it is at 5050 Hz,
// and at 48000 samples it starts again at 100 Hz.
TEST(SignalGeneratorProcessor, ALinearSweepIsHalfWayAtHalfItsDurationAndStartsAgainAfterIt)
{
    SignalGeneratorProcessor p;
    configure(p, {SignalGeneratorProcessor::linearSweep, 100.0f, 10000.0f, 0.0f, 1.0f});
    generate(p, 24000);
    EXPECT_NEAR(p.getSweepPosition(), 0.5, 1e-9);
    EXPECT_NEAR(p.instantaneousFrequency(p.getSweepPosition()), 5050.0, 1e-3);
    generate(p, 24000);
    EXPECT_LT(p.getSweepPosition(), 1e-9 + 1.0 / 48000.0);
    EXPECT_NEAR(p.instantaneousFrequency(p.getSweepPosition()), 100.0, 0.3);
}

// Against sox: the sine sample by sample (frequency and level exact, so the level is within
// 0.01 dB), the sweeps by their level (within 0.01 dB) and their instantaneous frequency, which both take from the same
// law (sox integrates it, the generator sums it per sample, so their phases may drift apart).
TEST(SignalGeneratorProcessor, TonesAgreeWithSoxSynth)
{
    ASSERT_TRUE(haveProgram("sox")) << "sox is not installed";
    ScratchFolder folder;
    {
        SignalGeneratorProcessor p;
        configure(p, {SignalGeneratorProcessor::sine, 1000.0f, 1000.0f, -12.0f, 1.0f});
        const auto ours = generate(p, 48000);
        const auto sox = soxSynth(folder, "1 sine 1000 vol -12dB");
        ASSERT_EQ(sox.size(), ours.size());
        double worst = 0.0;
        double ourPower = 0.0;
        double soxPower = 0.0;
        for (size_t n = 0; n < ours.size(); ++n)
        {
            worst = std::max(worst, static_cast<double>(std::fabs(ours[n] - sox[n])));
            ourPower += static_cast<double>(ours[n]) * ours[n];
            soxPower += static_cast<double>(sox[n]) * sox[n];
        }
        EXPECT_LT(worst, 1e-5);
        EXPECT_NEAR(10.0 * std::log10(ourPower / soxPower), 0.0, 0.01);
    }
    struct Sweep
    {
        Type type;
        const char* sox;
    };
    for (const Sweep& sweep : {Sweep{SignalGeneratorProcessor::linearSweep, "1 sine 100:10000"},
                               Sweep{SignalGeneratorProcessor::exponentialSweep, "1 sine 100/10000"}})
    {
        SCOPED_TRACE(sweep.sox);
        SignalGeneratorProcessor p;
        configure(p, {sweep.type, 100.0f, 10000.0f, 0.0f, 1.0f});
        const auto ours = generate(p, 48000);
        const auto sox = soxSynth(folder, sweep.sox);
        ASSERT_EQ(sox.size(), ours.size());
        double ourPower = 0.0;
        double soxPower = 0.0;
        for (size_t n = 0; n < ours.size(); ++n)
        {
            ourPower += static_cast<double>(ours[n]) * ours[n];
            soxPower += static_cast<double>(sox[n]) * sox[n];
        }
        EXPECT_NEAR(10.0 * std::log10(ourPower / soxPower), 0.0, 0.01);
        // The frequency from the spacing of upward zero crossings, placed at the middle of each
        // period; sox's curve is read at the generator's middles.
        const auto track = [](const std::vector<float>& x)
        {
            std::vector<std::pair<double, double>> points;
            double last = -1.0;
            for (size_t n = 1; n < x.size(); ++n)
                if (x[n - 1] < 0.0f && x[n] >= 0.0f)
                {
                    const double at = static_cast<double>(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
                    if (last >= 0.0)
                        points.emplace_back((at + last) / 2.0, rate / (at - last));
                    last = at;
                }
            return points;
        };
        const auto a = track(ours);
        const auto b = track(sox);
        ASSERT_GT(a.size(), 100u);
        EXPECT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 2.0);
        double worst = 0.0;
        size_t j = 1;
        for (const auto& [at, frequency] : a)
        {
            while (j + 1 < b.size() && b[j].first < at)
                ++j;
            if (at < b.front().first || at > b.back().first)
                continue;
            const double w = (at - b[j - 1].first) / (b[j].first - b[j - 1].first);
            const double soxFrequency = b[j - 1].second + w * (b[j].second - b[j - 1].second);
            worst = std::max(worst, std::fabs(frequency / soxFrequency - 1.0));
        }
        EXPECT_LT(worst, 0.02);
    }
}

// White, pink and brown noise by their slopes over the octave bands from 125 Hz to 16 kHz
// (0, -3 and -6 dB per octave), white noise at 0 dB with a standard deviation of 1, and each
// against sox's within 1 dB in every octave band from 62.5 Hz once both are brought to the same
// mean band level.
TEST(SignalGeneratorProcessor, NoiseColoursHaveTheirSpectralSlopes)
{
    ASSERT_TRUE(haveProgram("sox")) << "sox is not installed";
    ScratchFolder folder;
    struct Case
    {
        Type type;
        double slope;
        const char* sox;
        /** The lowest octave band compared with sox's. */
        size_t firstCompared;
    };
    for (const Case& c : {Case{SignalGeneratorProcessor::whiteNoise, 0.0, "whitenoise", 0},
                          Case{SignalGeneratorProcessor::pinkNoise, -10.0 * std::log10(2.0), "pinknoise", 0},
                          Case{SignalGeneratorProcessor::brownNoise, -20.0 * std::log10(2.0), "brownnoise", 0}})
    {
        SCOPED_TRACE(c.type);
        std::srand(11);
        SignalGeneratorProcessor p;
        configure(p, {c.type, 1000.0f, 1000.0f, 0.0f, 20.0f});
        const auto x = generate(p, 20 * 48000);
        if (c.type == SignalGeneratorProcessor::whiteNoise)
        {
            double power = 0.0;
            for (float v : x)
                power += static_cast<double>(v) * v;
            EXPECT_NEAR(std::sqrt(power / static_cast<double>(x.size())), 1.0, 0.01);
        }
        const auto bands = octaveBands(x);
        // Bands 1 .. 8: 125 Hz .. 16 kHz; a straight line through them by least squares.
        double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        const int first = 1;
        const int count = static_cast<int>(bands.size()) - first;
        for (int i = first; i < static_cast<int>(bands.size()); ++i)
        {
            sx += i;
            sy += bands[static_cast<size_t>(i)];
            sxx += static_cast<double>(i) * i;
            sxy += i * bands[static_cast<size_t>(i)];
        }
        const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
        EXPECT_NEAR(slope, c.slope, 0.3);
        const double intercept = (sy - slope * sx) / count;
        for (int i = first; i < static_cast<int>(bands.size()); ++i)
            EXPECT_NEAR(bands[static_cast<size_t>(i)], intercept + slope * i, 1.0) << "band " << i;
        if (c.sox == nullptr)
            continue;
        const auto sox = soxSynth(folder, std::string("20 ") + c.sox);
        const auto reference = octaveBands(sox);
        double offset = 0.0;
        for (size_t i = c.firstCompared; i < bands.size(); ++i)
            offset += (bands[i] - reference[i]) / static_cast<double>(bands.size() - c.firstCompared);
        for (size_t i = c.firstCompared; i < bands.size(); ++i)
            EXPECT_NEAR(bands[i] - reference[i], offset, 1.0) << "band " << i;
    }
}

// A bypassed block is the input itself and advances nothing: neither the tone nor the noise.
TEST(SignalGeneratorProcessor, ABypassedBlockAdvancesNothing)
{
    for (Type type : {SignalGeneratorProcessor::exponentialSweep, SignalGeneratorProcessor::pinkNoise,
                      SignalGeneratorProcessor::brownNoise})
    {
        SCOPED_TRACE(type);
        SignalGeneratorProcessor plain;
        SignalGeneratorProcessor bypassed;
        std::srand(21);
        configure(plain, {type, 50.0f, 5000.0f, 0.0f, 0.1f}, 2);
        std::srand(21);
        configure(bypassed, {type, 50.0f, 5000.0f, 0.0f, 0.1f}, 2);
        const Signal32 in = noise(2, 700, 9u);
        const Signal32 first = plain.process(Signal32(2, 700, 0.0f), false);
        const std::vector<float> expected = row(first, 1);
        bypassed.process(Signal32(2, 700, 0.0f), false);
        const Signal32 through = bypassed.process(in, true);
        EXPECT_EQ(row(through, 0), row(in, 0));
        const double phase = bypassed.getPhase();
        const double position = bypassed.getSweepPosition();
        EXPECT_EQ(phase, plain.getPhase());
        EXPECT_EQ(position, plain.getSweepPosition());
        EXPECT_EQ(row(plain.process(Signal32(2, 700, 0.0f), false), 1),
                  row(bypassed.process(Signal32(2, 700, 0.0f), false), 1));
    }
}

// Noise has the channels of the format; a tone those of the block.
TEST(SignalGeneratorProcessor, NoiseTakesTheFormatsChannelsAToneTheBlocks)
{
    SignalGeneratorProcessor p;
    configure(p, {SignalGeneratorProcessor::whiteNoise}, 2);
    EXPECT_EQ(p.process(Signal32(3, 64, 0.0f), false).getNumChannels(), 2);
    p.setParameterValue(SignalGeneratorProcessor::typeIndex, SignalGeneratorProcessor::sine, nullptr, false);
    EXPECT_EQ(p.process(Signal32(3, 64, 0.0f), false).getNumChannels(), 3);
}

// A reset restarts the tone at 0; a new duration changes the sweep's speed from the next block
// without restarting it.
TEST(SignalGeneratorProcessor, ResetRestartsTheToneAndANewDurationOnlyChangesTheSpeed)
{
    SignalGeneratorProcessor p;
    configure(p, {SignalGeneratorProcessor::linearSweep, 100.0f, 1100.0f, 0.0f, 1.0f});
    generate(p, 4800);
    EXPECT_NEAR(p.getSweepPosition(), 0.1, 1e-9);
    p.setParameterValue(SignalGeneratorProcessor::durationIndex, 2.0f, nullptr, false);
    generate(p, 4800);
    EXPECT_NEAR(p.getSweepPosition(), 0.15, 1e-9);
    EXPECT_EQ(p.getProcessingInfo().length, 96000);
    p.reset();
    EXPECT_EQ(p.getPhase(), 0.0);
    EXPECT_EQ(p.getSweepPosition(), 0.0);
    EXPECT_EQ(generate(p, 1)[0], 0.0f);
}

// The requested length rounds duration x rate to the nearest sample, halves away from zero.
TEST(SignalGeneratorProcessor, TheLengthIsDurationTimesRateRounded)
{
    struct Case
    {
        float duration;
        double rate;
        long long length;
    };
    for (const Case c : {Case{0.01f, 44100.0, 441}, Case{3600.0f, 48000.0, 172800000}, Case{1.5f, 44100.0, 66150},
                         Case{1.5f, 33.0, 50}, Case{2.33f, 96000.0, 223680}})
    {
        SignalGeneratorProcessor p;
        p.setParameterValue(SignalGeneratorProcessor::durationIndex, c.duration, nullptr, false);
        ASSERT_TRUE(p.setFormat(defaultFormat(1, c.rate), defaultFormat(1, c.rate)));
        EXPECT_EQ(p.getProcessingInfo().length, std::llround(static_cast<double>(c.duration) * c.rate))
            << c.duration << " " << c.rate;
        EXPECT_EQ(p.getProcessingInfo().length, c.length) << c.duration << " " << c.rate;
    }
}

// Changing any parameter between blocks costs the processing thread no allocation.
TEST(SignalGeneratorProcessor, ParameterChangesBetweenBlocksAllocateNothing)
{
    SignalGeneratorProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    p.setEstimatedBlockSize(512);
    std::vector<Signal32> inputs{Signal32(2, 512, 0.0f)};
    std::vector<Signal32> outputs;
    p.process(inputs, outputs, false);
    const AllocationCount allocations;
    for (int block = 0; block < 36; ++block)
    {
        p.setParameterValue(SignalGeneratorProcessor::typeIndex, static_cast<float>(block % 6), nullptr, true);
        p.setParameterValue(SignalGeneratorProcessor::durationIndex, 0.5f + block, nullptr, true);
        p.setParameterValue(SignalGeneratorProcessor::startFrequencyIndex, 100.0f * (block + 1), nullptr, true);
        p.setParameterValue(SignalGeneratorProcessor::levelIndex, -1.0f * block, nullptr, true);
        p.process(inputs, outputs, false);
    }
    EXPECT_EQ(allocations.get(), 0);
}
} // namespace
} // namespace zelvane::test::signalGeneratorProcessorTest
