/*
 * Drives the Dynamics processor with synthetic signals and checks the gain it applies, its timing,
 * its side chain and its parameters. Most tests follow one path: set parameters, call setFormat,
 * push a signal through process in uneven blocks, then compare the output peak, the position of an
 * impulse or a trace of the gain with a value worked out independently. The gain trace comes from
 * a writer hung into m_gainWriters. Side-chain equaliser changes need a fixed order: set the
 * parameter, process a block, then waitForRebuilds, because the filter is designed on another
 * thread.
 */
#include "dsp/dynamics/Dynamics.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/processor/StateBytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zelvane::test::dynamicsTest
{
namespace
{
using velmor::audio::Dynamics;
using velmor::audio::Signal32;

// Values are in the parameter's own unit, such as dB, ms or percent, and not normalised to 0..1.
void set(Dynamics& d, int index, float value)
{
    d.setParameterValue(index, value, nullptr, false);
}

/** The curve written out from its definition, in double precision. */
double referenceCurve(double x, double t, double r, double k)
{
    // For an expander the centre of the knee moves down, so that its upper end stays close to the
    // threshold. With t = -30, r = 0.5, k = 8 the centre is -34 and the knee runs from -42 to -26.
    const double te = r >= 1 ? t : t - (1 - r) * k;
    if (x <= te - k)
        return r >= 1 ? x : (x - te) / r + te;
    // With k = 0 this test and the one before it cover every finite x between them, so the
    // division by 2k below is never reached with a zero.
    if (x >= te + k)
        return r >= 1 ? (x - te) / r + te : x;
    // v runs from 0 at the lower end of the knee to 1 at the upper end and is the blending weight.
    const double v = (x - te + k) / (2 * k);
    // w is the rise along the straight line that joins both ends of the knee; its slope is the
    // mean of 1 and 1/r. The result fades between this line and the outer segment, and so meets
    // the outer segments without a jump: for r >= 1 it gives te - k at v = 0 and te + k/r at v =
    // 1.
    const double w = (1 / r + 1) * (x - te + k) / 2;
    return r >= 1 ? (1 - v) * x + v * (te - k + w) : v * (te - k / r + w) + (1 - v) * ((x - te) / r + te);
}

struct CurveCase
{
    // Becomes the suffix of the test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    float threshold;
    float ratio;
    // In dB to each side of the centre: a knee of 8 bends the curve over 16 dB.
    float knee;
    // The largest attenuation allowed, as a positive number of dB.
    float range;
};

// Empty on purpose: TEST_P needs a fixture class of its own to carry the parameter type.
class DynamicsCurve : public ::testing::TestWithParam<CurveCase>
{
};

// Steady cosines at 30 levels: once the gain has settled, output peak / input peak is the curve's
// gain (limited by the range).
TEST_P(DynamicsCurve, SteadySinesFollowTheStaticCurveAtThirtyLevels)
{
    const auto& p = GetParam();
    constexpr double rate = 48000.0;
    for (int step = 0; step < 30; ++step)
    {
        // Runs from -58 dB to 0 dB in steps of 2 dB, which takes in both outer segments and the
        // knee of the curves below.
        const double level = -58.0 + 2.0 * step;
        SCOPED_TRACE("level " + std::to_string(level));
        // A new processor for each level, so no gain or detector state carries over from the level
        // before.
        Dynamics d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        set(d, Dynamics::thresholdIndex, p.threshold);
        set(d, Dynamics::ratioIndex, p.ratio);
        set(d, Dynamics::kneeIndex, p.knee);
        set(d, Dynamics::rangeIndex, p.range);
        set(d, Dynamics::automaticMakeUpIndex, 0.0f);
        set(d, Dynamics::attackIndex, 1.0f);
        set(d, Dynamics::releaseIndex, 20.0f);
        const float amplitude = static_cast<float>(std::pow(10.0, level / 20.0));
        // 1 kHz: 48 samples per period, well inside the 240-sample detector window.
        const Signal32 in = cosine(1, 24000, amplitude, 1000.0, rate);
        const Signal32 out = processInBlocks(d, in);
        // The first 12000 samples (250 ms) are left out, long enough for the 1 ms attack and the
        // 20 ms release to settle. A cosine with 48 samples per period has its peaks exactly on
        // samples, so the peak reading loses nothing to sampling.
        const double measured = 20.0 * std::log10(peakFrom(out, 0, 12000) / amplitude);
        // The curve gives an output level, so subtracting the input level leaves the gain. In
        // CompressorRange at 0 dB the curve gives -40 + 40 / 10 = -36 dB, and the range of 6 dB
        // limits this to -6 dB.
        const double expected =
            std::max(referenceCurve(level, p.threshold, p.ratio, p.knee) - level, -static_cast<double>(p.range));
        EXPECT_NEAR(measured, expected, 0.02);
    }
}

// The expander cases use ratios below 1, where attenuation grows as the level falls. In
// ExpanderRange at -58 dB the curve alone asks for -105 dB, so the limit of 12 dB decides.
// RatioOne has to give 0 dB throughout, inside the knee as well.
INSTANTIATE_TEST_SUITE_P(Curves, DynamicsCurve,
                         ::testing::Values(CurveCase{"CompressorSoftKnee", -30.0f, 4.0f, 8.0f, 60.0f},
                                           CurveCase{"CompressorHardKnee", -20.0f, 2.0f, 0.0f, 60.0f},
                                           CurveCase{"CompressorRange", -40.0f, 10.0f, 6.0f, 6.0f},
                                           CurveCase{"ExpanderSoftKnee", -30.0f, 0.5f, 8.0f, 60.0f},
                                           CurveCase{"ExpanderRange", -20.0f, 0.25f, 4.0f, 12.0f},
                                           CurveCase{"RatioOne", -30.0f, 1.0f, 8.0f, 60.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dynamics, AutomaticMakeUpBringsFullScaleToMinusSixDecibels)
{
    // Arguments are level, threshold, ratio and knee, here at the parameters' defaults. The knee
    // ends at -4 dB, so 0 dB lies on the straight part: -12 + 12 / 2 = -6.
    EXPECT_FLOAT_EQ(Dynamics::computeStaticCurve(0.0f, -12.0f, 2.0f, 8.0f), -6.0f);
    // -30 dB, 4:1, hard knee: 0 dB comes out at -22.5 dB, so the make-up is 16.5 dB.
    Dynamics d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    set(d, Dynamics::thresholdIndex, -30.0f);
    set(d, Dynamics::ratioIndex, 4.0f);
    set(d, Dynamics::kneeIndex, 0.0f);
    set(d, Dynamics::attackIndex, 1.0f);
    // Automatic make-up is on by default and is left so. It has to lift -22.5 dB to -6 dB, which
    // gives the 16.5 dB expected below.
    const Signal32 out = processInBlocks(d, cosine(1, 24000, 0.01f, 1000.0, 48000.0));
    // -40 dB lies below the threshold: unchanged, then raised by the make-up.
    EXPECT_NEAR(20.0 * std::log10(peakFrom(out, 0, 12000) / 0.01), 16.5, 0.01);
}

// A level step from -60 dB to 0 dB and back: the gain covers 90 % of its way in the attack time,
// and 90 % of the way back in the release time.
TEST(Dynamics, AttackAndReleaseCoverNinetyPercentInTheirTimes)
{
    struct Case
    {
        float attackMs;
        float releaseMs;
        int factor;
    };
    for (const Case& c : {Case{10.0f, 200.0f, 1}, Case{2.0f, 50.0f, 1}, Case{5.0f, 100.0f, 2}})
    {
        SCOPED_TRACE("attack " + std::to_string(c.attackMs) + " factor " + std::to_string(c.factor));
        constexpr double rate = 48000.0;
        Dynamics d;
        set(d, Dynamics::oversamplingIndex, static_cast<float>(c.factor));
        // The oversampling factor is set before setFormat, so the processor is prepared with its
        // converters from the start.
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        set(d, Dynamics::thresholdIndex, -40.0f);
        set(d, Dynamics::ratioIndex, 100.0f);
        set(d, Dynamics::kneeIndex, 0.0f);
        set(d, Dynamics::latencyIndex, 0.0f);
        set(d, Dynamics::attackIndex, c.attackMs);
        set(d, Dynamics::releaseIndex, c.releaseMs);
        CollectingWriter gains;
        // The trace is expected to start at 1.0 although automatic make-up is still on, so the
        // writers must be handed the compression gain without the make-up.
        d.m_gainWriters.push_back(&gains);
        const int stepAt = 4800;
        // The loud stretch lasts one second, far longer than any attack tested, so the gain has
        // fully settled before the release is timed.
        const int releaseAt = 4800 + 48000;
        // Constant samples instead of a tone make the level change at one exact sample and keep
        // ripple out of the trace.
        Signal32 in(1, releaseAt + 48000, 0.001f);
        for (int i = stepAt; i < releaseAt; ++i)
            in.getWritePointer(0)[i] = 1.0f;
        processInBlocks(d, in);
        const auto& g = gains.channels.at(0);
        // The linear gain at 0 dB input: the curve gives -40 + 40 / 100 = -39.6 dB, about 0.0105.
        // The crossings are measured on linear gain, so the attack ends near 0.109 and the release
        // near 0.901.
        const double low = std::pow(10.0, (-40.0 + 40.0 / 100.0) / 20.0);
        // The gain meter sees every factor-th sample at the high rate, that is one per input sample.
        auto crossing = [&](int from, double level, bool falling)
        {
            for (int i = from; i < static_cast<int>(g.size()); ++i)
                if (falling ? g[static_cast<size_t>(i)] <= level : g[static_cast<size_t>(i)] >= level)
                    return i - from;
            // A level that is never reached gives -1, which lies outside the tolerance of each
            // expected time and so fails the check.
            return -1;
        };
        // The detector sees the up-converted signal, late by half the converters' round trip.
        const double upDelay = d.getOversamplingDelay() / 2;
        // An attack of 10 ms is 480 samples at 48 kHz. Without oversampling the converters' delay
        // is 0 and adds nothing.
        const double attackSamples = c.attackMs * rate / 1000.0 + upDelay;
        const double releaseSamples = c.releaseMs * rate / 1000.0 + upDelay;
        // The look-ahead of 3 samples shifts the crossing by up to two input samples; with
        // oversampling the converters' ringing around the step widens it by a few more.
        const double tolerance = c.factor == 1 ? 2.5 : 10.0;
        EXPECT_NEAR(crossing(stepAt, 1.0 - 0.9 * (1.0 - low), true), attackSamples, tolerance);
        EXPECT_NEAR(crossing(releaseAt, low + 0.9 * (1.0 - low), false), releaseSamples, tolerance);
    }
}

// The output is late by exactly the reported latency, at every factor: the look-ahead plus the
// converters' round trip, in input samples.
TEST(Dynamics, ReportedDelayIsWhereAnImpulseComesOut)
{
    for (double rate : {44100.0, 48000.0})
        for (int factor : {1, 2, 3, 4})
            for (bool bypass : {false, true})
            {
                SCOPED_TRACE("rate " + std::to_string(rate) + " factor " + std::to_string(factor) +
                             (bypass ? " bypassed" : ""));
                Dynamics d;
                set(d, Dynamics::oversamplingIndex, static_cast<float>(factor));
                // Ratio 1, set next, makes the curve a straight line. The 0.5 expected at the end
                // also requires that automatic make-up does not turn the signal down towards its
                // -6 dB target.
                ASSERT_TRUE(d.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
                set(d, Dynamics::ratioIndex, 1.0f);
                const auto info = d.getProcessingInfo();
                EXPECT_EQ(info.processingDelay, d.getOversamplingDelay());
                // The look-ahead of 5 ms, the default, is reported apart from the converters'
                // delay. At 44100 Hz it is 220.5 samples, and nearbyint rounds the half to the
                // even 220.
                EXPECT_EQ(info.latency, static_cast<int>(std::nearbyint(5.0 * rate / 1000.0)));
                EXPECT_EQ(d.getOversamplingDelay() == 0, factor == 1);
                Signal32 in(2, 4000, 0.0f);
                in.getWritePointer(0)[1000] = 0.5f;
                // A different place and sign in the second channel would show up swapped channels;
                // peakIndex goes by magnitude, so the sign does not disturb it.
                in.getWritePointer(1)[1500] = -0.5f;
                // The factor doubles as the seed, so each factor sees different block lengths; the
                // delay must not depend on how the signal is cut up.
                const Signal32 out = processInBlocks(d, in, bypass, static_cast<unsigned>(factor));
                const int late = info.processingDelay + info.latency;
                EXPECT_EQ(peakIndex(out, 0), 1000 + late);
                EXPECT_EQ(peakIndex(out, 1), 1500 + late);
                // The converters cut off a little below half the rate, so an impulse loses some of
                // its top on the round trip.
                EXPECT_NEAR(out.getReadPointer(0)[1000 + late], 0.5f, factor == 1 ? 0.0f : 0.07f);
            }
}

TEST(Dynamics, LookAheadLengthsFollowRateAndFactor)
{
    struct Case
    {
        double rate;
        int factor;
        // In samples at the oversampled rate.
        int lookAhead;
    };
    // The length is rounded at the input rate and then multiplied: 44100 Hz times 2 gives 2 * 220
    // = 440, not 441. This keeps the latency a whole number of input samples.
    for (const Case& c : {Case{44100, 1, 220}, Case{44100, 2, 440}, Case{44100, 4, 880}, Case{48000, 1, 240},
                          Case{88200, 2, 882}, Case{96000, 4, 1920}, Case{192000, 1, 960}})
    {
        Dynamics d;
        set(d, Dynamics::oversamplingIndex, static_cast<float>(c.factor));
        ASSERT_TRUE(d.setFormat(defaultFormat(1, c.rate), defaultFormat(1, c.rate)));
        EXPECT_EQ(d.getLookAheadLength(), c.lookAhead) << c.rate << " x" << c.factor;
        EXPECT_EQ(d.getProcessingInfo().latency, c.lookAhead / c.factor);
        EXPECT_EQ(d.getProcessingInfo().processingDelay, d.getOversamplingDelay());
    }
    EXPECT_EQ(Dynamics::powerOfTwoLength(44100.0), 2048);
    // Three times 44100 Hz does not triple the length: 3 * 2048 = 6144 is not a power of two, and
    // 4096 is expected.
    EXPECT_EQ(Dynamics::powerOfTwoLength(132300.0), 4096);
    EXPECT_EQ(Dynamics::powerOfTwoLength(192000.0 * 4), 32768);
}

// Which signal drives the detector: a quiet main input with a loud external side chain is
// compressed only when the side chain is taken; a side chain that does not fit is left out.
TEST(Dynamics, ExternalSideChainIsUsedOnlyWhenItFitsTheMainBlock)
{
    struct Case
    {
        const char* name;
        int channels;
        // Samples added to the side chain's block relative to the 256 of the main block.
        int lengthChange;
        bool external;
        bool compressed;
    };
    for (int factor : {1, 2})
        for (const Case& c : {Case{"stereo", 2, 0, true, true}, Case{"mono", 1, 0, true, true},
                              Case{"three channels", 3, 0, true, false}, Case{"shorter", 2, -1, true, false},
                              Case{"longer", 2, 1, true, false}, Case{"no channels", 0, 0, true, false},
                              Case{"internal", 2, 0, false, false}})
        {
            SCOPED_TRACE(std::string(c.name) + " factor " + std::to_string(factor));
            Dynamics d;
            set(d, Dynamics::oversamplingIndex, static_cast<float>(factor));
            ASSERT_TRUE(d.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
            set(d, Dynamics::sideChainSourceIndex, c.external ? 1.0f : 0.0f);
            set(d, Dynamics::attackIndex, 1.0f);
            CollectingWriter gains;
            d.m_gainWriters.push_back(&gains);
            // At -40 dB the main input lies below the default knee, which starts at -20 dB, so on
            // its own it leaves the gain at exactly 1.
            const Signal32 main = cosine(2, 256, 0.01f, 1000.0, 48000.0);
            const Signal32 loud = cosine(std::max(c.channels, 1), 256 + c.lengthChange, 1.0f, 1000.0, 48000.0);
            const Signal32 side = c.channels == 0 ? Signal32() : loud;
            // 40 blocks of 256 samples are about 213 ms, ample for the 1 ms attack.
            for (int block = 0; block < 40; ++block)
            {
                std::vector<Signal32> outputs;
                d.process({main, side}, outputs, false);
                ASSERT_EQ(outputs.size(), 1u);
                ASSERT_EQ(outputs[0].getNumSamples(), 256);
                ASSERT_EQ(outputs[0].getNumChannels(), 2);
            }
            for (const auto& channel : gains.channels)
            {
                if (c.compressed)
                {
                    // The side chain peaks at 0 dB, where the default curve gives -6 dB, a gain of
                    // about 0.5.
                    EXPECT_LT(channel.back(), 0.6f);
                }
                else
                    EXPECT_EQ(channel.back(), 1.0f);
            }
        }
}

TEST(Dynamics, NonFiniteValuesAreRefusedAlsoWhenAStateIsLoaded)
{
    Dynamics source;
    // Both values are exact in binary and differ from the defaults, so their bytes can be found in
    // the saved state and replaced there.
    source.setParameterValue(Dynamics::thresholdIndex, -33.25f, nullptr, false);
    source.setParameterValue(Dynamics::attackIndex, 17.75f, nullptr, false);
    const auto state = saveStateBytes(source);
    for (float bad : {std::nanf(""), INFINITY, -INFINITY})
    {
        const auto patched = withStoredValuesReplaced(state, {-33.25f, 17.75f}, bad);
        Dynamics target;
        // Set away from its default to tell apart "kept" and "reset": the refused threshold must
        // stay at -20, while the attack, never set here, must still show its default of 10.
        target.setParameterValue(Dynamics::thresholdIndex, -20.0f, nullptr, false);
        loadStateBytes(target, patched);
        EXPECT_EQ(target.getParameterValue(Dynamics::thresholdIndex), -20.0f);
        EXPECT_EQ(target.getParameterValue(Dynamics::attackIndex), 10.0f);
        for (int i = 0; i < target.getNumOfParameters(); ++i)
            EXPECT_TRUE(std::isfinite(target.getParameterValue(i)));
        target.setParameterValue(Dynamics::ratioIndex, bad, nullptr, true);
        EXPECT_EQ(target.getParameterValue(Dynamics::ratioIndex), 2.0f);
    }
}

// A thread that never switched flush-to-zero on still processes with it, and gets its own mode
// back afterwards.
TEST(Dynamics, ProcessesWithFlushToZeroOnAnyThread)
{
    Dynamics d;
    ASSERT_TRUE(d.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    ModeWriter writer;
    d.m_gainWriters.push_back(&writer);
    const unsigned int after = processOnThreadWithoutFlushToZero(d, noise(2, 512, 3, 0.5f));
    // Compared with the whole mask, because both bits, flush-to-zero and denormals-are-zero, must
    // be on. The writer's mode starts at 0, so the check also fails if the writer is never called.
    EXPECT_EQ(writer.mode & flushToZeroBits, flushToZeroBits);
    EXPECT_EQ(after & flushToZeroBits, 0u);
}

TEST(Dynamics, BypassDelaysTheInputUnchanged)
{
    for (int factor : {1, 2, 4})
    {
        Dynamics d;
        set(d, Dynamics::oversamplingIndex, static_cast<float>(factor));
        ASSERT_TRUE(d.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        set(d, Dynamics::thresholdIndex, -50.0f);
        set(d, Dynamics::ratioIndex, 20.0f);
        // Band-limited, so that the converters' low-pass leaves it as it is.
        Signal32 in = cosine(2, 6000, 0.3f, 440.0, 48000.0) + cosine(2, 6000, 0.3f, 3100.0, 48000.0) +
                      cosine(2, 6000, 0.3f, 9700.0, 48000.0);
        // With a threshold of -50 dB and a ratio of 20 the signal would be strongly compressed, so
        // any gain left active in bypass would be plain to see.
        const Signal32 out = processInBlocks(d, in, true);
        const auto info = d.getProcessingInfo();
        const int late = info.latency + info.processingDelay;
        // Past the converters' settling after the abrupt start.
        const int from = late + (factor == 1 ? 0 : 200);
        for (int c = 0; c < 2; ++c)
            for (int i = from; i < 6000; ++i)
            {
                // Without converters the bypass is a pure delay and has to match bit for bit;
                // resampling up and down allows a small deviation.
                if (factor == 1)
                {
                    ASSERT_EQ(out.getReadPointer(c)[i], in.getReadPointer(c)[i - late]);
                }
                else
                    ASSERT_NEAR(out.getReadPointer(c)[i], in.getReadPointer(c)[i - late], 0.01f);
            }
    }
}

TEST(Dynamics, SideChainEqualiserExistsOnlyWithAnEnabledSection)
{
    Dynamics d;
    ASSERT_TRUE(d.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 44100.0)));
    EXPECT_FALSE(d.hasSideChainFilter());
    // The filter size follows from the rate and is known even while no filter exists.
    EXPECT_EQ(d.getFilterSize(), 2048);
    // Each section is switched on alone and off again, so that every one of them must by itself
    // bring the filter into being, and its removal must take the filter away.
    for (int enable : {Dynamics::lowCutEnableIndex, Dynamics::lowShelfEnableIndex, Dynamics::peakEnableIndex,
                       Dynamics::highShelfEnableIndex, Dynamics::highCutEnableIndex})
    {
        // Designed on the updater thread and swapped in while the blocks go on.
        set(d, enable, 1.0f);
        d.process(Signal32(2, 64, 0.0f), false);
        d.waitForRebuilds();
        EXPECT_TRUE(d.hasSideChainFilter()) << enable;
        set(d, enable, 0.0f);
        d.process(Signal32(2, 64, 0.0f), false);
        d.waitForRebuilds();
        EXPECT_FALSE(d.hasSideChainFilter()) << enable;
    }
}

// A low cut at 2 kHz in the side chain keeps a loud 100 Hz tone from being compressed.
TEST(Dynamics, SideChainLowCutHidesLowTonesFromTheDetector)
{
    // The run without the low cut is the control: it shows that the tone really is compressed when
    // the detector hears it.
    for (bool lowCut : {false, true})
    {
        Dynamics d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
        set(d, Dynamics::thresholdIndex, -30.0f);
        set(d, Dynamics::ratioIndex, 10.0f);
        set(d, Dynamics::automaticMakeUpIndex, 0.0f);
        set(d, Dynamics::holdIndex, 20.0f);
        set(d, Dynamics::lowCutEnableIndex, lowCut ? 1.0f : 0.0f);
        set(d, Dynamics::lowCutFrequencyIndex, 2000.0f);
        set(d, Dynamics::lowCutSlopeIndex, 48.0f);
        // A silent block and the wait come first, so that the filter is in place before the tone
        // starts.
        d.process(Signal32(1, 64, 0.0f), false);
        d.waitForRebuilds();
        // One period of 100 Hz lasts 10 ms, so the hold of 20 ms bridges the dips between peaks
        // and keeps the gain from recovering in them.
        const Signal32 out = processInBlocks(d, cosine(1, 48000, 0.5f, 100.0, 48000.0));
        // Make-up is off, so this ratio is the compression gain itself. At -6 dB the curve gives
        // about -27.6 dB, a gain near 0.08, well under the limit of 0.2.
        const float gain = peakFrom(out, 0, 24000) / 0.5f;
        if (lowCut)
        {
            EXPECT_GT(gain, 0.99f);
        }
        else
            EXPECT_LT(gain, 0.2f);
    }
}

// After a change of oversampling the equaliser is designed anew for the new rate: the low cut
// still hides the tone, not a filter made for the old rate.
TEST(Dynamics, SideChainLowCutHoldsAcrossAChangeOfOversampling)
{
    for (int factor : {2, 4})
    {
        Dynamics d;
        // The format is set at factor 1 and the factor changed later, so the processor has to
        // rebuild while in use.
        ASSERT_TRUE(d.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
        set(d, Dynamics::thresholdIndex, -30.0f);
        set(d, Dynamics::ratioIndex, 10.0f);
        set(d, Dynamics::automaticMakeUpIndex, 0.0f);
        set(d, Dynamics::holdIndex, 20.0f);
        set(d, Dynamics::lowCutEnableIndex, 1.0f);
        set(d, Dynamics::lowCutFrequencyIndex, 2000.0f);
        set(d, Dynamics::lowCutSlopeIndex, 48.0f);
        d.process(Signal32(1, 64, 0.0f), false);
        d.waitForRebuilds();
        set(d, Dynamics::oversamplingIndex, static_cast<float>(factor));
        d.process(Signal32(1, 64, 0.0f), false);
        d.waitForRebuilds();
        // The size follows the oversampled rate: 4096 at 96 kHz and 8192 at 192 kHz.
        EXPECT_EQ(d.getFilterSize(), factor == 2 ? 4096 : 8192);
        const Signal32 out = processInBlocks(d, cosine(1, 48000, 0.5f, 100.0, 48000.0));
        EXPECT_GT(peakFrom(out, 0, 24000) / 0.5f, 0.99f) << factor;
    }
}

TEST(Dynamics, SideChainSpectrumShowsTheToneWhileEnabled)
{
    Dynamics d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, 44100.0), defaultFormat(1, 44100.0)));
    processInBlocks(d, cosine(1, 8192, 0.5f, 1000.0, 44100.0));
    // With the analysis off, which is the default, the spectrum stays empty even after audio has
    // passed.
    EXPECT_EQ(d.getSideChainSpectrum().getNumSamples(), 0);
    d.m_analysisEnabled = true;
    processInBlocks(d, cosine(1, 8192, 0.5f, 1000.0, 44100.0));
    const Signal32 spectrum = d.getSideChainSpectrum();
    // A real transform of 2048 points has 2048 / 2 + 1 = 1025 bins.
    ASSERT_EQ(spectrum.getNumSamples(), 1025);
    // 1 kHz lies at bin 1000 * 2048 / 44100 = 46.4; the window sums to 2, so a peak of 0.5 shows
    // about 0.5.
    EXPECT_EQ(peakIndex(spectrum, 0), 46);
    // The tolerance is wide because the tone falls between bins 46 and 47, which lowers the
    // reading at the nearer bin.
    EXPECT_NEAR(spectrum.getReadPointer(0)[46], 0.5f, 0.2f);
}

TEST(Dynamics, DifferentRatesAreRefused)
{
    Dynamics d;
    // Input and output must share one rate; the oversampling converters do not serve to change
    // between rates.
    EXPECT_FALSE(d.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 48000.0)));
    // Not prepared: blocks come back unchanged.
    const Signal32 in = noise(2, 100, 1);
    const Signal32 out = d.process(in, false);
    EXPECT_EQ(row(out, 0), row(in, 0));
}

TEST(Dynamics, ParameterTableHasItsNamesAndRanges)
{
    Dynamics d;
    ASSERT_EQ(d.getNumOfParameters(), 34);
    // A selection of the 34 rows. Names are compared exactly, including the trailing space in row
    // 27.
    expectParameterRows(d, {{0, "Threshold level", -60, 0, -12},
                            {1, "Ratio", 0.01f, 100, 2},
                            {2, "Knee", 0, 24, 8},
                            {3, "Make-up level", 0, 32, 0},
                            {4, "Automatic make-up", 0, 1, 1},
                            {5, "Attack time", 0.01f, 200, 10},
                            {6, "Release time", 1, 2000, 200},
                            {7, "Hold time", 0, 500, 0},
                            {8, "Latency", 0, 30, 5},
                            {9, "Channel linking", 0, 100, 100},
                            {10, "SC low cut frequency", 20, 20000, 200},
                            {11, "Oversampling", 1, 4, 1},
                            {27, "Enable SC high cut ", 0, 1, 0},
                            {29, "SC high cut slope", 3, 96, 12},
                            {30, "SC source", 0, 1, 0},
                            {31, "Mix", 0, 100, 100},
                            {32, "Range", 0, 60, 60},
                            {33, "Auto-Release", 0, 1, 0}});
    // Both parameters change the delay that the processor reports to its host, so neither may be
    // automated.
    EXPECT_FALSE(d.getParameterDescription(Dynamics::latencyIndex).automatable);
    EXPECT_FALSE(d.getParameterDescription(Dynamics::oversamplingIndex).automatable);
    EXPECT_EQ(d.getParameterDescription(Dynamics::peakFrequencyIndex).scale, 1);
    EXPECT_EQ(d.formatParameterValue(Dynamics::sideChainSourceIndex, 1.0f), "External");
    EXPECT_EQ(d.getName(), "Dynamics");
}
} // namespace
} // namespace zelvane::test::dynamicsTest
