#include "dsp/restoration/dereverb/Dereverberation.h"

#include "tests/dsp/restoration/ReverberantSpeech.h"
#include "tests/support/ConcurrentReads.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace dereverberationTest
{
using velmor::audio::Dereverberation;
using velmor::audio::Signal32;
namespace material = zelvane::test::material;
namespace metrics = zelvane::test::metrics;
using zelvane::test::defaultFormat;

namespace
{
constexpr double rate = 48000.0;

void set(Dereverberation& d, int id, float value)
{
    d.setParameterValue(id, value, nullptr, false);
}

std::vector<float> run(Dereverberation& d, const material::Samples& x)
{
    return metrics::processAligned(d, {x}, 1024).front();
}

/** Returns fixed direct fractions with a latency of its own. */
class FixedVoiceModel : public velmor::audio::VoiceMaskModel
{
public:
    FixedVoiceModel(float direct, int latency) : m_direct(direct), m_latency(latency) {}
    std::vector<Signal32> process(const Signal32& magnitudes) override
    {
        if (m_held++ < m_latency)
            return {};
        return {Signal32(1, magnitudes.getNumSamples(), m_direct)};
    }
    void reset() override { m_held = 0; }
    int getLatencyFrames() const override { return m_latency; }
    void setControlValue(float value) override { control = value; }
    float control = 99.0f;

private:
    float m_direct;
    int m_latency;
    int m_held = 0;
};
} // namespace

TEST(Dereverberation, SizesAndDelay)
{
    for (double r : {44100.0, 48000.0})
    {
        Dereverberation d;
        EXPECT_EQ(d.getName(), "DeRoomcast 3");
        EXPECT_EQ(d.getNumOfParameters(), 29);
        ASSERT_TRUE(d.setFormat(defaultFormat(1, r), defaultFormat(1, r)));
        EXPECT_EQ(d.getProcessingInfo().processingDelay, 2048);
        EXPECT_EQ(d.getEstimationFrameSize(), 8192);
    }
    Dereverberation d;
    EXPECT_FALSE(d.setFormat(defaultFormat(2, rate), defaultFormat(1, rate)));
    EXPECT_FALSE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, 44100.0)));
}

// Speech through rooms of known reverb time; the estimate is published in "Reverb time".
TEST(Dereverberation, ReverbTimeEstimateFollowsTheRoom)
{
    const auto& dry = zelvane::test::dryTestSpeech(rate);
    if (dry.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    struct Case
    {
        double rt60;
        float low;
        float high;
    };
    float previous = 0.0f;
    for (const Case& c : {Case{0.3, 0.2f, 0.8f}, Case{0.8, 0.55f, 1.1f}, Case{2.0, 1.4f, 2.6f}})
    {
        SCOPED_TRACE("RT60 " + std::to_string(c.rt60));
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        set(d, Dereverberation::processingMode, 1.0f);
        set(d, Dereverberation::estimateReverbTime, 1.0f);
        run(d, zelvane::test::convolved(dry, zelvane::test::exponentialNoiseResponse(c.rt60, rate, 5)));
        const float estimate = d.getParameterValue(Dereverberation::reverbTime);
        EXPECT_GE(estimate, c.low);
        EXPECT_LE(estimate, c.high);
        EXPECT_GT(estimate, previous) << "a longer room gives a longer estimate";
        previous = estimate;
    }
}

// The estimate reads the decay of the tails, not the level: a direct sound 6 dB above the reverb
// leaves it where the room puts it.
TEST(Dereverberation, ReverbTimeEstimateHoldsWithAStrongDirectSound)
{
    const auto& dry = zelvane::test::dryTestSpeech(rate);
    if (dry.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    for (double directToReverb : {0.0, 6.0})
        for (double rt60 : {0.3, 0.6, 1.2, 2.0})
        {
            SCOPED_TRACE(::testing::Message() << "RT60 " << rt60 << " s, direct to reverb " << directToReverb << " dB");
            Dereverberation d;
            ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
            set(d, Dereverberation::processingMode, 1.0f);
            set(d, Dereverberation::estimateReverbTime, 1.0f);
            run(d,
                zelvane::test::convolved(dry, zelvane::test::exponentialNoiseResponse(rt60, rate, 7, directToReverb)));
            const float estimate = d.getParameterValue(Dereverberation::reverbTime);
            std::cout << "RT60 " << rt60 << " s, direct to reverb " << directToReverb << " dB: estimate " << estimate
                      << " s" << std::endl;
            EXPECT_NEAR(estimate, rt60, 0.15 * rt60);
        }
}

TEST(Dereverberation, ReverbTimeStaysAtItsFloorWithoutDecays)
{
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    set(d, Dereverberation::processingMode, 1.0f);
    set(d, Dereverberation::estimateReverbTime, 1.0f);
    run(d, material::tone(1000.0, 0.5, rate, static_cast<size_t>(rate * 2)));
    EXPECT_FLOAT_EQ(d.getParameterValue(Dereverberation::reverbTime), 0.1f);
}

// SI-SDR against the dry speech. Most of an exponential room's energy lies within one frame of
// the direct sound, where no frame-wise mask can separate it, so the gain is small; the
// suppression must not cost the speech anything, and must gain where the tails are long.
TEST(Dereverberation, SuppressionBringsReverberantSpeechCloserToTheDrySpeech)
{
    const auto& dry = zelvane::test::dryTestSpeech(rate);
    if (dry.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    for (double rt60 : {0.3, 0.8, 2.0})
    {
        SCOPED_TRACE("RT60 " + std::to_string(rt60));
        const auto wet = zelvane::test::convolved(dry, zelvane::test::exponentialNoiseResponse(rt60, rate, 5));
        const material::Samples wetCut(wet.begin(), wet.begin() + static_cast<std::ptrdiff_t>(dry.size()));
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        set(d, Dereverberation::processingMode, 1.0f);
        set(d, Dereverberation::estimateReverbTime, 1.0f);
        const auto out = run(d, wetCut);
        const double before = metrics::siSdrDb(dry, wetCut);
        const double after = metrics::siSdrDb(dry, out);
        EXPECT_GT(after, before - 0.3);
        if (rt60 >= 2.0)
        {
            EXPECT_GT(after, before + 0.3);
        }
    }
}

namespace
{
/** Energies in dB of the samples where the dry speech is silent (its pauses, 20 ms windows at
    least 50 dB below its loudest), of the pauses without their first 60 ms (which a frame of
    43 ms still shares with the speech before), and where it speaks (within 20 dB of its
    loudest). */
struct PauseAndSpeech
{
    double pause;
    double latePause;
    double speech;
};

PauseAndSpeech pauseAndSpeechDb(const material::Samples& dry, const material::Samples& x)
{
    const auto window = static_cast<size_t>(0.02 * rate);
    const size_t count = std::min(dry.size(), x.size()) / window;
    std::vector<double> dryEnergy(count, 0.0);
    double loudest = 0.0;
    for (size_t w = 0; w < count; ++w)
    {
        for (size_t i = w * window; i < (w + 1) * window; ++i)
            dryEnergy[w] += static_cast<double>(dry[i]) * dry[i];
        loudest = std::max(loudest, dryEnergy[w]);
    }
    double pause = 1e-30;
    double latePause = 1e-30;
    double speech = 1e-30;
    size_t silentFor = 0;
    for (size_t w = 0; w < count; ++w)
    {
        double e = 0.0;
        for (size_t i = w * window; i < (w + 1) * window; ++i)
            e += static_cast<double>(x[i]) * x[i];
        silentFor = dryEnergy[w] < 1e-5 * loudest ? silentFor + 1 : 0;
        if (silentFor > 0)
            pause += e;
        if (silentFor > 3)
            latePause += e;
        if (dryEnergy[w] > 1e-2 * loudest)
            speech += e;
    }
    return {10.0 * std::log10(pause), 10.0 * std::log10(latePause), 10.0 * std::log10(speech)};
}

material::Samples reverberant(const material::Samples& dry, double rt60, double directToReverb, uint32_t seed = 5)
{
    const auto wet =
        zelvane::test::convolved(dry, zelvane::test::exponentialNoiseResponse(rt60, rate, seed, directToReverb));
    return material::Samples(wet.begin(), wet.begin() + static_cast<std::ptrdiff_t>(dry.size()));
}
} // namespace

// At its defaults, with the reverb time estimated or left at its default, the suppression never
// takes reverberant speech further from the dry speech, not even a 0.3 s room with a strong
// direct sound taken for 1 s. The material and the processing are deterministic, so no allowance
// is made for noise in the measure.
TEST(Dereverberation, DefaultsNeverMakeReverberantSpeechWorse)
{
    const auto& dry = zelvane::test::dryTestSpeech(rate);
    if (dry.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    for (bool estimate : {false, true})
        for (double directToReverb : {0.0, 6.0})
            for (double rt60 : {0.3, 0.6, 1.2, 2.0})
            {
                SCOPED_TRACE(::testing::Message() << "RT60 " << rt60 << " s, direct to reverb " << directToReverb
                                                  << " dB, estimated " << estimate);
                const auto wet = reverberant(dry, rt60, directToReverb);
                Dereverberation d;
                ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
                set(d, Dereverberation::processingMode, 1.0f);
                set(d, Dereverberation::estimateReverbTime, estimate ? 1.0f : 0.0f);
                const auto out = run(d, wet);
                const double before = metrics::siSdrDb(dry, wet);
                const double after = metrics::siSdrDb(dry, out);
                std::cout << "RT60 " << rt60 << " s, D/R " << directToReverb << " dB, estimated " << estimate
                          << ": SI-SDR " << before << " -> " << after << " dB" << std::endl;
                EXPECT_GE(after, before);
            }
}

// Told the room's reverb time, the suppression takes the tail out of the pauses (by at least
// 18 dB once their first 60 ms are past, and by at least 15 dB over the whole pauses) while the
// speech keeps its level (within 1.5 dB of the dry speech's) and the result comes closer to the
// dry speech. The tail must stay down for the rest of a pause, not only where it happens to fall
// steadily, and in the short gaps between words too, which a long frame shares with the speech
// on both sides: with a reverberation as strong as the direct sound most of what is left lies
// in the first tens of milliseconds of those gaps. Two texts in two rooms, so that the figures
// are not those of one recording alone.
TEST(Dereverberation, KnownReverbTimeTakesTheTailDownAndKeepsTheSpeech)
{
    const auto& dry = zelvane::test::dryTestSpeech(rate);
    if (dry.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    const material::Samples other =
        material::speech("Most of the tapes in the attic were recorded in the summer of nineteen seventy. Nobody "
                         "remembers who made them, but the voices are clear enough. Listen to the second one first, "
                         "then tell me what you hear.",
                         rate);
    ASSERT_FALSE(other.empty());
    struct Text
    {
        const char* name;
        const material::Samples* speech;
    };
    for (const Text& text : {Text{"pangrams", &dry}, Text{"tapes", &other}})
        for (uint32_t seed : {5u, 11u})
            for (double directToReverb : {0.0, 6.0})
            {
                SCOPED_TRACE(::testing::Message()
                             << text.name << ", room " << seed << ", direct to reverb " << directToReverb << " dB");
                const auto& x = *text.speech;
                const auto wet = reverberant(x, 1.2, directToReverb, seed);
                Dereverberation d;
                ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
                set(d, Dereverberation::processingMode, 1.0f);
                set(d, Dereverberation::reverbTime, 1.2f);
                const auto out = run(d, wet);
                const auto reference = pauseAndSpeechDb(x, x);
                const auto before = pauseAndSpeechDb(x, wet);
                const auto after = pauseAndSpeechDb(x, out);
                std::cout << text.name << ", room " << seed << ", D/R " << directToReverb << " dB: pauses "
                          << before.pause << " -> " << after.pause << " dB, after 60 ms " << before.latePause << " -> "
                          << after.latePause << " dB, speech " << before.speech << " -> " << after.speech << " dB (dry "
                          << reference.speech << " dB), SI-SDR " << metrics::siSdrDb(x, wet) << " -> "
                          << metrics::siSdrDb(x, out) << " dB" << std::endl;
                EXPECT_LE(after.latePause, before.latePause - 18.0);
                EXPECT_LE(after.pause, before.pause - 15.0);
                EXPECT_NEAR(after.speech, reference.speech, 1.5);
                EXPECT_GT(metrics::siSdrDb(x, out), metrics::siSdrDb(x, wet));
            }
}

// A noise burst in a room of 0.8 s: once the burst ends, its tail is taken down far more than
// the burst itself.
TEST(Dereverberation, FreeTailIsSuppressed)
{
    material::Samples burst(static_cast<size_t>(rate * 2), 0.0f);
    const auto noise = material::whiteNoise(3, static_cast<size_t>(rate / 2));
    for (size_t i = 0; i < noise.size(); ++i)
        burst[i + static_cast<size_t>(rate / 4)] = 0.1f * noise[i];
    const auto wet = zelvane::test::convolved(burst, zelvane::test::exponentialNoiseResponse(0.8, rate, 5));
    const material::Samples wetCut(wet.begin(), wet.begin() + static_cast<std::ptrdiff_t>(burst.size()));
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    set(d, Dereverberation::processingMode, 1.0f);
    set(d, Dereverberation::reverbTime, 0.8f);
    const auto out = run(d, wetCut);
    const auto lossDb = [&](double from, double to)
    {
        double in = 0.0;
        double o = 0.0;
        for (auto i = static_cast<size_t>(from * rate); i < static_cast<size_t>(to * rate); ++i)
        {
            in += static_cast<double>(wetCut[i]) * wetCut[i];
            o += static_cast<double>(out[i]) * out[i];
        }
        return 10.0 * std::log10(in / std::max(o, 1e-30));
    };
    EXPECT_LT(lossDb(0.3, 0.7), 6.0);
    EXPECT_GT(lossDb(1.0, 1.2), 15.0);
}

TEST(Dereverberation, BothOutputsOffGiveSilenceAndResidualTheInvertedInput)
{
    const auto x = material::whiteNoise(9, 48000);
    for (bool residual : {false, true})
    {
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        set(d, Dereverberation::processingMode, 1.0f);
        set(d, Dereverberation::enableDrySignal, 0.0f);
        set(d, Dereverberation::residualMode, residual ? 1.0f : 0.0f);
        const auto out = run(d, x);
        for (size_t i = 0; i < x.size(); i += 97)
            ASSERT_NEAR(out[i], residual ? -x[i] : 0.0f, 1e-6f) << i;
    }
}

// Without a voice model the default "Voice" mode must still suppress, with the decay model:
// it once ran an empty pass-through graph whose "direct fractions" were the raw magnitudes.
TEST(Dereverberation, VoiceModeWithoutModelUsesTheDecayModel)
{
    const auto x =
        zelvane::test::convolved(material::whiteNoise(4, 24000), zelvane::test::exponentialNoiseResponse(0.5, rate, 2));
    Dereverberation voice;
    Dereverberation other;
    ASSERT_TRUE(voice.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    ASSERT_TRUE(other.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    set(other, Dereverberation::processingMode, 1.0f);
    EXPECT_FALSE(voice.isVoiceModeAvailable());
    EXPECT_EQ(voice.getParameterValue(Dereverberation::processingMode), 0.0f);
    const auto a = run(voice, x);
    const auto b = run(other, x);
    ASSERT_EQ(a, b);
    EXPECT_LT(material::energy(a), 0.9 * material::energy(x));
}

TEST(Dereverberation, VoiceModelLatencyAndControl)
{
    auto model = std::make_shared<FixedVoiceModel>(1.0f, 3);
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    set(d, Dereverberation::voiceDetectionSensitivity, 50.0f);
    d.setVoiceModel(model);
    EXPECT_FLOAT_EQ(model->control, -1.0f);
    EXPECT_EQ(d.getProcessingInfo().processingDelay, 2048 + 3 * 512);
    set(d, Dereverberation::voiceDetectionSensitivity, -100.0f);
    d.process(Signal32(1, 512, 0.0f), false);
    EXPECT_FLOAT_EQ(model->control, 2.0f);
    // A direct fraction of 1 everywhere passes the input, delayed by the model's frames too.
    d.reset();
    const auto x = material::whiteNoise(5, 24000);
    const auto out = run(d, x);
    for (size_t i = 0; i < x.size(); i += 101)
        ASSERT_NEAR(out[i], x[i], 1e-4f) << i;
    set(d, Dereverberation::processingMode, 1.0f);
    EXPECT_EQ(d.getProcessingInfo().processingDelay, 2048);
}

// Direct fractions outside [0, 1] from a model are held there: a fraction of 3 is "all direct"
// (no reverb at all), one of -2 "all reverb", never more.
TEST(Dereverberation, VoiceMasksStayFractions)
{
    for (float direct : {3.0f, -2.0f})
    {
        SCOPED_TRACE(direct);
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        d.setVoiceModel(std::make_shared<FixedVoiceModel>(direct, 0));
        const auto x = material::whiteNoise(5, 24000);
        const auto out = run(d, x);
        for (size_t i = 0; i < x.size(); i += 101)
            ASSERT_NEAR(out[i], direct > 1.0f ? x[i] : 0.0f, 1e-4f) << i;
        const auto curve = d.getReverbCurve();
        const auto input = d.getLastInputMagnitudes();
        ASSERT_FALSE(curve.isEmpty());
        for (int k = 0; k < curve.getNumSamples(); ++k)
            ASSERT_FLOAT_EQ(curve.getReadPointer(0)[k], direct > 1.0f ? 0.0f : input.getReadPointer(0)[k]) << k;
    }
}

TEST(Dereverberation, FluxRatioOfNoChangeIsOne)
{
    Signal32 change(1, 4, 0.0f);
    Signal32 smoothed(1, 4, 0.0f);
    change.getWritePointer(0)[1] = 2.0f;   // change over no smoothed change: the upper bound
    smoothed.getWritePointer(0)[2] = 1.0f; // no change against some: the lower bound
    change.getWritePointer(0)[3] = 1.0f;
    smoothed.getWritePointer(0)[3] = 2.0f;
    const auto ratio = Dereverberation::fluxRatio(change, smoothed);
    EXPECT_EQ(std::vector<float>(ratio.getReadPointer(0), ratio.getReadPointer(0) + 4),
              (std::vector<float>{1.0f, 5.0f, 0.3f, 0.5f}));
}

// Stereo with a silent channel: its bins change by 0 against a smoothed change of 0, which must
// not reach the estimate (and the correction filter) as 0/0.
TEST(Dereverberation, EarlyReflectionEstimateOfASilentChannelStaysFinite)
{
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    set(d, Dereverberation::erMode, 1.0f);
    const auto noise = material::whiteNoise(8, 48000);
    Signal32 x(2, 48000, 0.0f);
    std::copy(noise.begin(), noise.end(), x.getWritePointer(0));
    d.process(x, false);
    const auto estimate = d.getEarlyReflectionEstimate();
    ASSERT_EQ(estimate.getNumChannels(), 2);
    ASSERT_EQ(estimate.getNumSamples(), 4097);
    for (int k = 0; k < estimate.getNumSamples(); ++k)
    {
        ASSERT_TRUE(std::isfinite(estimate.getReadPointer(0)[k])) << k;
        ASSERT_NEAR(estimate.getReadPointer(1)[k], 1.0f, 1e-6f) << k;
    }
    set(d, Dereverberation::erMode, 2.0f);
    d.process(Signal32(2, 512, 0.0f), false);
    EXPECT_TRUE(d.hasEarlyReflectionFilter());
    const auto ir = d.getImpulseResponseEstimate(true);
    ASSERT_EQ(ir.getNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < ir.getNumSamples(); ++n)
            ASSERT_TRUE(std::isfinite(ir.getReadPointer(c)[n]));
}

// An estimate stored at 96 kHz (8193 bins) and restored at 48 kHz (4097 bins) is read by
// frequency: its dip at 3 kHz stays at 3 kHz, and two channels become their mean in mono.
TEST(Dereverberation, RestoredEstimateIsRemappedByFrequency)
{
    const int storedBins = 8193;
    const double storedRate = 96000.0;
    Signal32 stored(2, storedBins, 1.0f);
    const auto dipBin = static_cast<int>(std::lround(3000.0 * 16384 / storedRate));
    for (int k = dipBin - 20; k <= dipBin + 20; ++k)
    {
        stored.getWritePointer(0)[k] = 0.5f;
        stored.getWritePointer(1)[k] = 0.3f;
    }
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    std::string error;
    ASSERT_TRUE(d.setEarlyReflectionEstimate(stored, storedRate, error)) << error;
    const auto estimate = d.getEarlyReflectionEstimate();
    ASSERT_EQ(estimate.getNumChannels(), 1);
    ASSERT_EQ(estimate.getNumSamples(), 4097);
    const auto at = [&](double hz) { return estimate.getReadPointer(0)[std::lround(hz * 8192 / rate)]; };
    EXPECT_FLOAT_EQ(at(3000.0), 0.4f);
    EXPECT_FLOAT_EQ(at(1000.0), 1.0f);
    EXPECT_FLOAT_EQ(at(20000.0), 1.0f);
    EXPECT_EQ(d.getImpulseResponseEstimate(false).getNumSamples(), 4096);

    // The same estimate carried into a new format follows it again.
    ASSERT_TRUE(d.setFormat(defaultFormat(2, 96000.0), defaultFormat(2, 96000.0)));
    const auto back = d.getEarlyReflectionEstimate();
    ASSERT_EQ(back.getNumSamples(), storedBins);
    EXPECT_NEAR(back.getReadPointer(1)[dipBin], 0.4f, 1e-6f);
}

TEST(Dereverberation, StoredEstimateIsCheckedBeforeUse)
{
    struct Case
    {
        const char* what;
        Signal32 estimate;
        double rate;
    };
    Signal32 withNan(1, 100, 1.0f);
    withNan.getWritePointer(0)[7] = std::nanf("");
    Signal32 withZero(1, 100, 1.0f);
    withZero.getWritePointer(0)[3] = 0.0f;
    Signal32 withInfinity(1, 100, 1.0f);
    withInfinity.getWritePointer(0)[99] = INFINITY;
    const Case cases[] = {{"no channels", Signal32(), 0.0},
                          {"one bin", Signal32(1, 1, 1.0f), 0.0},
                          {"too many bins", Signal32(1, 65538, 1.0f), 0.0},
                          {"too many channels", Signal32(65, 10, 1.0f), 0.0},
                          {"not a number", withNan, 0.0},
                          {"zero", withZero, 0.0},
                          {"infinity", withInfinity, 0.0},
                          {"negative rate", Signal32(1, 100, 1.0f), -48000.0},
                          {"rate too low", Signal32(1, 100, 1.0f), 10.0},
                          {"rate not a number", Signal32(1, 100, 1.0f), std::nan("")}};
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    std::string error;
    const Signal32 good(1, 4097, 2.0f);
    ASSERT_TRUE(d.setEarlyReflectionEstimate(good, rate, error));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(d.setEarlyReflectionEstimate(c.estimate, c.rate, error));
        EXPECT_FALSE(error.empty());
        const auto kept = d.getEarlyReflectionEstimate();
        ASSERT_EQ(kept.getNumSamples(), 4097);
        EXPECT_EQ(kept.getReadPointer(0)[10], 2.0f);
    }
}

// The editor's copies are taken while the processing thread replaces what they copy.
TEST(Dereverberation, EditorCopiesWhileProcessing)
{
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    set(d, Dereverberation::erMode, 1.0f);
    const auto noise = material::whiteNoise(2, 512);
    Signal32 block(2, 512);
    std::copy(noise.begin(), noise.end(), block.getWritePointer(0));
    std::copy(noise.begin(), noise.end(), block.getWritePointer(1));
    zelvane::test::whileReadingConcurrently(
        [&]
        {
            const auto in = d.getLastInputMagnitudes();
            const auto out = d.getLastOutputMagnitudes();
            const auto curve = d.getReverbCurve();
            const auto ir = d.getImpulseResponseEstimate(false);
            ASSERT_TRUE(in.isEmpty() || in.getNumSamples() == 1025);
            ASSERT_TRUE(out.isEmpty() || out.getNumSamples() == 1025);
            ASSERT_TRUE(curve.isEmpty() || curve.getNumSamples() == 1025);
            ASSERT_TRUE(ir.isEmpty() || ir.getNumSamples() == 4096);
        },
        [&]
        {
            for (int i = 0; i < 400; ++i)
                d.process(block, false);
        });
}
} // namespace dereverberationTest

namespace dereverberationTest
{
// The per-frame state, the queues and the display copies are made where the format is set and
// kept through a reset: made in the first frames, their pages would come in on the processing
// thread, tens of them in the first block.
TEST(Dereverberation, TheFirstFramesAndThoseAfterAResetTouchNoNewStorage)
{
    if (!zelvane::test::touchedPagesAreTheCodes)
        GTEST_SKIP() << zelvane::test::touchedPagesInflated;
    const auto noise = material::whiteNoise(5, static_cast<size_t>(rate));
    Signal32 block(2, 512);
    const auto pagesFor = [&](Dereverberation& d, int blocks)
    {
        const long before = zelvane::test::touchedPagesOfThisThread();
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    block.getWritePointer(c)[i] = 0.1f * noise[static_cast<size_t>((b * 512 + i) % 48000)];
            (void)d.process(block, false);
        }
        return zelvane::test::touchedPagesOfThisThread() - before;
    };
    // Each kept alive, so that none takes over the pages another has given back.
    std::vector<std::unique_ptr<Dereverberation>> kept;
    const auto fresh = [&]
    {
        kept.push_back(std::make_unique<Dereverberation>());
        EXPECT_TRUE(kept.back()->setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        return kept.back().get();
    };
    pagesFor(*fresh(), 64); // the code's own pages
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        auto& d = *fresh();
        EXPECT_LE(pagesFor(d, 16), 6) << "first frames";
        d.reset();
        EXPECT_LE(pagesFor(d, 16), 3) << "after a reset";
    }
}
} // namespace dereverberationTest
