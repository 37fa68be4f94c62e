// The multiband processor's bypass is the input exactly as late as its latency, and the
// crossover slopes it reports for display are the ones its band filters have.
#include "processors/dynamics/MultibandDynamicsProcessor.h"

#include "tests/dsp/reverb/AllocationCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::MultibandDynamics;
using velmor::audio::MultibandDynamicsProcessor;
using velmor::audio::Signal32;

namespace multibandCrossoverTest
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// A failed ASSERT_TRUE returns from this helper alone: the test is marked failed, but the caller
// carries on with its next line.
void prepare(MultibandDynamicsProcessor& p, int channels)
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(channels);
    ASSERT_TRUE(p.setFormat(format, format));
}

void set(MultibandDynamicsProcessor& p, int index, float value)
{
    p.setParameterValue(index, value, nullptr, false);
}

// Takes the place of a meter on a gain feed. It keeps a counter and one sample, so it adds no
// allocation of its own to a counted run. A block must hold at least one sample, since the first
// is read unconditionally.
class CountingWriter : public velmor::audio::BaseAudioWriter
{
public:
    int write(const Signal32& block) override
    {
        blocks++;
        last = block.getReadPointer(0)[0];
        return block.getNumSamples();
    }
    int blocks = 0;
    float last = 0.0f;
};

/** RMS of a sine at f after the processor has settled, channel 0. */
double levelThrough(MultibandDynamicsProcessor& p, double f)
{
    p.reset();
    const int latency = p.getProcessingInfo().latency;
    // The latency passes first, then 8192 samples (about 171 ms at 48 kHz) for the filters to
    // settle, before anything is summed.
    const int settle = latency + 8192;
    const int measure = 9600;
    double sum = 0.0;
    long n = 0;
    long t = 0;
    // t advances by the samples that come out, while the sine's phase is taken from t going in, so
    // the tone is continuous only if each block returns as long as it went in.
    while (t < settle + measure)
    {
        Signal32 block(1, blockSize);
        for (int k = 0; k < blockSize; ++k)
            block.getWritePointer(0)[k] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * f * double(t + k) / rate));
        const Signal32 out = p.process(block, false);
        for (int k = 0; k < out.getNumSamples(); ++k, ++t)
            if (t >= settle)
            {
                const double y = out.getReadPointer(0)[k];
                sum += y * y;
                ++n;
            }
    }
    // Divides by the counted n, not by measure: the last block is summed to its end, so up to 511
    // samples more than 9600 can be included.
    return std::sqrt(sum / double(n));
}
} // namespace

TEST(MultibandCrossover, BypassIsTheInputExactlyAsLateAsTheLatencyInEveryPhaseMode)
{
    struct Case
    {
        float phaseMode;
        float latencyMs;
    };
    for (const Case c : {Case{MultibandDynamics::mixedPhase, 3.0f}, Case{MultibandDynamics::mixedPhase, 20.0f},
                         Case{MultibandDynamics::linearPhase, 5.0f}})
    {
        SCOPED_TRACE("phase mode " + std::to_string(c.phaseMode) + ", latency " + std::to_string(c.latencyMs));
        MultibandDynamicsProcessor p;
        set(p, MultibandDynamics::phaseModeIndex, c.phaseMode);
        set(p, MultibandDynamics::latencyIndex, c.latencyMs);
        // Gains that would change the sound if they acted under bypass.
        set(p, MultibandDynamics::outputBandGainIndex + 1, 6.0f);
        set(p, MultibandDynamics::outputLevelIndex, -3.0f);
        set(p, MultibandDynamics::thresholdIndex + 2, -40.0f);
        // The format comes after the parameters, so that the filters and the latency read next
        // belong to this case's phase mode and latency setting.
        prepare(p, 2);
        const int delay = p.getProcessingInfo().latency;
        ASSERT_GT(delay, 0);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<float> in;
        std::vector<float> out;
        // Odd block lengths, so that the delay line wraps at every offset.
        for (int b = 0; b < 20; ++b)
        {
            // The lengths cycle through 301, 398, 495, 592 and 689, which makes 9900 samples over
            // the 20 blocks. The delay has to be shorter than that for any of the noise to reach
            // the comparison below.
            const int n = 301 + 97 * (b % 5);
            Signal32 block(2, n);
            for (int k = 0; k < n; ++k)
            {
                block.getWritePointer(0)[k] = noise(random);
                // The second channel is the first negated, so one stored input serves both:
                // swapped channels would show as a wrong sign, mixed ones as silence.
                block.getWritePointer(1)[k] = -block.getReadPointer(0)[k];
                in.push_back(block.getReadPointer(0)[k]);
            }
            const Signal32 result = p.process(block, true);
            ASSERT_EQ(result.getNumSamples(), n);
            for (int k = 0; k < n; ++k)
            {
                out.push_back(result.getReadPointer(0)[k]);
                // Holds during the leading silence too, because 0.0f and -0.0f compare equal.
                ASSERT_EQ(result.getReadPointer(1)[k], -result.getReadPointer(0)[k]);
            }
        }
        for (size_t i = 0; i < out.size(); ++i)
        {
            // With a delay of 240, outputs 0 to 239 must be zero and output 240 must equal input
            // 0. The comparison is exact because a bypass that only delays does no arithmetic on
            // the samples.
            const float expected = i < static_cast<size_t>(delay) ? 0.0f : in[i - static_cast<size_t>(delay)];
            ASSERT_EQ(out[i], expected) << "sample " << i << " of a delay of " << delay;
        }
    }
}

TEST(MultibandCrossover, BypassedBlocksFeedTheBandGainWritersUnityWithoutAllocating)
{
    MultibandDynamicsProcessor p;
    prepare(p, 2);
    CountingWriter gains;
    // The feed holds a plain pointer to the local writer. Adding it may allocate, so it happens
    // before the counted blocks.
    p.m_bandGainWriters[0].push_back(&gains);
    const Signal32 input(2, blockSize, 0.25f);
    // Past the first analysis frame of the output spectrum, which makes its store.
    for (int b = 0; b < 12; ++b)
        p.process(input, true);
    long count = 0;
    {
        const zelvane::test::AllocationCount allocations;
        for (int b = 0; b < 16; ++b)
            p.process(input, true);
        // Read while the counter is still in scope and checked after it has gone, so that the test
        // macros' own allocations stay out of the count.
        count = allocations.get();
    }
    EXPECT_EQ(count, 0);
    // One write per block, the 12 warm-up blocks included: 12 + 16 = 28.
    EXPECT_EQ(gains.blocks, 28);
    // The input is a constant 0.25, so a 1 here is the gain and not the signal passed along.
    EXPECT_EQ(gains.last, 1.0f);
    // gains is declared after p and so destroyed before it; clearing the feed keeps p from holding
    // a pointer to a dead writer.
    p.m_bandGainWriters[0].clear();
}

TEST(MultibandCrossover, TheSlopeShownIsTheSlopeMeasuredThroughTheProcessor)
{
    // The upper three bands soloed make the high-pass edge of the first crossover; two tones an
    // octave apart well below it show its slope, without compression (ratio 1).
    for (const float slope : {6.0f, 9.0f})
    {
        SCOPED_TRACE("slope parameter " + std::to_string(slope));
        // The crossovers are set from the top down because each one stops at its upper neighbour:
        // 8000 Hz given first to the lowest would be held at the middle one's default.
        MultibandDynamicsProcessor p;
        set(p, MultibandDynamics::crossoverFrequencyIndex + 2, 16000.0f);
        set(p, MultibandDynamics::crossoverFrequencyIndex + 1, 12000.0f);
        set(p, MultibandDynamics::crossoverFrequencyIndex + 0, 8000.0f);
        set(p, MultibandDynamics::crossoverSlopeIndex + 0, slope);
        set(p, MultibandDynamics::phaseModeIndex, MultibandDynamics::linearPhase);
        // Band 0 stays enabled but not soloed, so the solo of the other three silences it and
        // leaves their lower edge to be measured.
        for (int b = 0; b < MultibandDynamics::numBands; ++b)
        {
            set(p, MultibandDynamics::ratioIndex + b, 1.0f);
            set(p, MultibandDynamics::bandModeIndex + b,
                b == 0 ? MultibandDynamics::enabledBand : MultibandDynamics::soloBand);
        }
        prepare(p, 1);
        const double low = levelThrough(p, 1000.0);
        const double high = levelThrough(p, 2000.0);
        // The tones lie three and two octaves below the 8000 Hz crossover, one octave apart, so
        // their level ratio in dB is already dB per octave. The input amplitude is the same for
        // both and cancels out.
        const double measured = 20.0 * std::log10(high / low);
        const float shown = MultibandDynamicsProcessor::crossoverSlopeShown(slope);
        EXPECT_NEAR(shown, measured, 0.05 * measured);
        std::printf("slope %.1f: shown %.2f, measured %.2f dB per octave\n", slope, shown, measured);
        // The displayed figure must exceed 21 for parameter 6 and 31.5 for parameter 9, so showing
        // the bare parameter number would fail.
        EXPECT_GT(shown, 3.5f * slope);
    }
}

TEST(MultibandCrossover, EveryParameterKeepsToItsRangeWhenTheCrossoversMoveTogether)
{
    // The shared range check cannot run here: a crossover set to its maximum stops at its upper
    // neighbour. The same checks hold when the crossovers move together, the leading one first.
    MultibandDynamicsProcessor p;
    const int first = MultibandDynamics::crossoverFrequencyIndex;
    const int last = first + MultibandDynamics::numCrossovers - 1;
    for (int i = 0; i < p.getNumOfParameters(); ++i)
    {
        SCOPED_TRACE("parameter " + std::to_string(i));
        ASSERT_TRUE(p.hasParameter(i));
        const auto d = p.getParameterDescription(i);
        const bool crossover = i >= first && i <= last;
        const float span = d.maximum - d.minimum;
        struct Step
        {
            float value, expected;
        };
        // For a range of 0 to 10 the steps are 21, 10, 0 and -11: beyond each end by more than the
        // whole span, and exactly on each end.
        for (const Step s : {Step{d.maximum + span + 1.0f, d.maximum}, Step{d.maximum, d.maximum},
                             Step{d.minimum, d.minimum}, Step{d.minimum - span - 1.0f, d.minimum}})
        {
            if (crossover)
            {
                // The direction is decided before anything moves. Going up, the loop runs from the
                // last crossover down to i, so each upper neighbour has made room first; going
                // down, it runs from the first up to i. For the middle crossover that is last then
                // middle, or first then middle.
                const bool up = s.value > p.getParameterValue(i);
                for (int k = up ? last : first; up ? k >= i : k <= i; k += up ? -1 : 1)
                    set(p, k, s.value);
            }
            else
            {
                set(p, i, s.value);
            }
            if (s.value < d.minimum)
            {
                // As the shared check: within the range (an on/off parameter reads any other
                // value as on).
                EXPECT_GE(p.getParameterValue(i), d.minimum);
                EXPECT_LE(p.getParameterValue(i), d.maximum);
            }
            else
            {
                EXPECT_EQ(p.getParameterValue(i), s.expected) << "set to " << s.value;
            }
        }
        // The value left by the last step, normally at the low end, so that clamping positive
        // infinity to the maximum instead of refusing it would show. A stored NaN would fail as
        // well, since it equals nothing.
        const float before = p.getParameterValue(i);
        for (float bad : {std::nanf(""), INFINITY, -INFINITY})
        {
            set(p, i, bad);
            EXPECT_EQ(p.getParameterValue(i), before) << "a non-finite value is refused";
        }
        for (float value : {d.minimum, d.defaultValue, d.maximum})
            EXPECT_FALSE(p.formatParameterValue(i, value).empty());
        // A NaN may give any text; the requirement is just that formatting it does not throw.
        EXPECT_NO_THROW(p.formatParameterValue(i, std::nanf("")));
        set(p, i, d.defaultValue);
    }
}
} // namespace multibandCrossoverTest
