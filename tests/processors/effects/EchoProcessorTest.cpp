#include "processors/effects/EchoProcessor.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/effects/EffectMeasures.h"
#include "tests/dsp/processor/StateBytes.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zelvane::test
{
namespace
{
using velmor::audio::Echo;
using velmor::audio::EchoProcessor;
using velmor::audio::Signal32;

float gainOf(float dB)
{
    return std::pow(10.0f, dB / 20.0f);
}

/** Index of the first sample of channel 0 whose magnitude exceeds the threshold, from start. */
int firstAbove(const Signal32& s, int start, float threshold)
{
    for (int k = start; k < s.getNumSamples(); ++k)
        if (std::fabs(s.getReadPointer(0)[k]) > threshold)
            return k;
    return -1;
}

struct DelayCase
{
    const char* name;
    double rate;
    float tempo; // 0: milliseconds (the seconds unit with 3 decimals)
    float delay;
    int samples;
};

// Seconds: delay x rate; beats: delay x 60 x rate / tempo; both to the nearest sample.
const DelayCase delayCases[] = {
    {"OneMillisecondAt44k", 44100.0, 0.0f, 0.001f, 44},
    {"OneMillisecondAt48k", 48000.0, 0.0f, 0.001f, 48},
    {"Ms128At44k", 44100.0, 0.0f, 0.128f, 5645},
    {"Ms128At48k", 48000.0, 0.0f, 0.128f, 6144},
    {"Ms2346At44k", 44100.0, 0.0f, 2.346f, 103459},
    {"Ms2346At48k", 48000.0, 0.0f, 2.346f, 112608},
    {"OneBeatAt120At44k", 44100.0, 120.0f, 1.0f, 22050},
    {"OneBeatAt120At48k", 48000.0, 120.0f, 1.0f, 24000},
    {"DottedEighthAt97At44k", 44100.0, 97.0f, 0.75f, 20459},
    {"DottedEighthAt97At48k", 48000.0, 97.0f, 0.75f, 22268},
    {"SixBeatsAt140At44k", 44100.0, 140.0f, 6.0f, 113400},
    {"SixBeatsAt140At48k", 48000.0, 140.0f, 6.0f, 123429},
};

class EchoProcessorDelays : public ::testing::TestWithParam<DelayCase>
{
};

// The first repeat of an impulse lands on the exact sample, through the processor and its
// many-input form, with the tempo set the way the panel and the clip editor set it.
TEST_P(EchoProcessorDelays, TheFirstRepeatLandsOnTheExactSample)
{
    const DelayCase& t = GetParam();
    EchoProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(1, t.rate), defaultFormat(1, t.rate)));
    if (t.tempo > 0.0f)
    {
        p.setProperty(Echo::tempoProperty, t.tempo, true);
        p.switchTimeUnit(Echo::beats);
    }
    set(p, Echo::tapDelayIndex, t.delay);
    set(p, Echo::dryLevelIndex, -60.0f);
    Signal32 in(1, t.samples + 64, 0.0f);
    in.getWritePointer(0)[0] = 1.0f;
    const Signal32 out = processInBlocks(p, in);
    EXPECT_EQ(p.getTapDelaySamples(0), t.samples);
    EXPECT_EQ(firstAbove(out, 1, 0.01f), t.samples);
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[t.samples], gainOf(-6.0f));
}

INSTANTIATE_TEST_SUITE_P(Units, EchoProcessorDelays, ::testing::ValuesIn(delayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A tempo set while in beats takes effect at the next block, without a change of time unit.
TEST(EchoProcessor, ANewTempoTakesEffectAtOnce)
{
    EchoProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    p.switchTimeUnit(Echo::beats);
    set(p, Echo::tapDelayIndex, 1.0f);
    p.process(Signal32(1, 16, 0.0f), false);
    EXPECT_EQ(p.getTapDelaySamples(0), 24000);
    for (const auto& [tempo, samples] : {std::pair{60.0f, 48000}, std::pair{150.0f, 19200}, std::pair{20.0f, 144000}})
    {
        p.setProperty(Echo::tempoProperty, tempo, true);
        EXPECT_FLOAT_EQ(p.getTempo(), tempo);
        p.process(Signal32(1, 16, 0.0f), false);
        EXPECT_EQ(p.getTapDelaySamples(0), samples) << tempo;
    }
}

struct SwitchCase
{
    const char* name;
    Echo::TimeUnit from;
    float tempo;
    float delay;
    float converted;
};

// From the delay as it was, not as the new range first limits it; only the new range itself
// may limit the result (10 beats do not fit in 8).
const SwitchCase switchCases[] = {
    {"SixBeatsToSeconds", Echo::beats, 120.0f, 6.0f, 3.0f},
    {"EightBeatsAt60ToSeconds", Echo::beats, 60.0f, 8.0f, 5.0f},
    {"SevenAndAHalfBeatsAt100ToSeconds", Echo::beats, 100.0f, 7.5f, 4.5f},
    {"QuarterSecondToBeats", Echo::seconds, 120.0f, 0.25f, 0.5f},
    {"FiveSecondsAt120ToBeats", Echo::seconds, 120.0f, 5.0f, 8.0f},
};

class EchoProcessorUnitSwitch : public ::testing::TestWithParam<SwitchCase>
{
};

TEST_P(EchoProcessorUnitSwitch, ConvertsTheUnlimitedDelay)
{
    const SwitchCase& t = GetParam();
    EchoProcessor p;
    p.setProperty(Echo::tempoProperty, t.tempo, true);
    p.switchTimeUnit(t.from);
    set(p, Echo::tapDelayIndex + 2, t.delay);
    const auto to = t.from == Echo::beats ? Echo::seconds : Echo::beats;
    p.switchTimeUnit(to);
    EXPECT_EQ(p.getTimeUnit(), to);
    EXPECT_EQ(p.getParameterDescription(Echo::tapDelayIndex + 2).unit, to == Echo::beats ? "beats" : "s");
    EXPECT_NEAR(p.getParameterValue(Echo::tapDelayIndex + 2), t.converted, 1e-5f);
    // The untouched taps convert too: 0.1 s is a fifth of a beat at 120.
    if (t.from == Echo::seconds && t.tempo == 120.0f)
    {
        EXPECT_NEAR(p.getParameterValue(Echo::tapDelayIndex), 0.2f, 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, EchoProcessorUnitSwitch, ::testing::ValuesIn(switchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EchoProcessor, SwitchingToThePresentUnitChangesNothing)
{
    EchoProcessor p;
    set(p, Echo::tapDelayIndex, 0.3f);
    p.switchTimeUnit(Echo::seconds);
    EXPECT_FLOAT_EQ(p.getParameterValue(Echo::tapDelayIndex), 0.3f);
}

/** A processor in beats with taps beyond the seconds range. */
void setBeyondSeconds(EchoProcessor& p)
{
    p.switchTimeUnit(Echo::beats);
    set(p, Echo::tapDelayIndex, 6.0f);
    set(p, Echo::tapDelayIndex + 5, 7.5f);
}

void expectBeyondSeconds(const EchoProcessor& p)
{
    EXPECT_EQ(p.getTimeUnit(), Echo::beats);
    EXPECT_FLOAT_EQ(p.getParameterValue(Echo::tapDelayIndex), 6.0f);
    EXPECT_FLOAT_EQ(p.getParameterValue(Echo::tapDelayIndex + 5), 7.5f);
}

// Every way the settings come back (undo, redo, the A/B switch, a copied preset, a state) keeps
// beat delays beyond the seconds range whole, whatever unit the processor is in before. The copied
// preset goes through the X clipboard: the test needs an X server, which ctest lends from its pool.
TEST(EchoProcessor, BeatDelaysComeBackWholeThroughEveryRestore)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "the copy and paste go through the X clipboard: run this test under an X server (ctest does)";
    EchoProcessor p;
    p.initializePresetHandling(&p);
    setBeyondSeconds(p);
    const std::vector<uint8_t> state = saveStateBytes(p);
    ASSERT_TRUE(p.copySettingsToClipboard());

    p.storeUndoState();
    p.switchTimeUnit(Echo::seconds);
    EXPECT_FLOAT_EQ(p.getParameterValue(Echo::tapDelayIndex), 3.0f);
    p.undo();
    expectBeyondSeconds(p);
    p.redo();
    EXPECT_EQ(p.getTimeUnit(), Echo::seconds);
    p.undo();
    expectBeyondSeconds(p);

    p.copyToAlternateSettings();
    p.switchTimeUnit(Echo::seconds);
    p.switchToAlternateSettings();
    expectBeyondSeconds(p);

    p.switchTimeUnit(Echo::seconds);
    ASSERT_TRUE(p.pasteSettingsFromClipboard());
    expectBeyondSeconds(p);

    EchoProcessor fresh;
    ASSERT_TRUE(loadStateBytes(fresh, state));
    expectBeyondSeconds(fresh);
}

// Resetting from beats gives the settings of a new processor, 0.1 s, not the beats default
// read as seconds.
TEST(EchoProcessor, AResetFromBeatsGivesTheNewProcessorsDelays)
{
    EchoProcessor p;
    p.initializePresetHandling(&p);
    setBeyondSeconds(p);
    p.resetAsStep();
    EXPECT_EQ(p.getTimeUnit(), Echo::seconds);
    for (int k = 0; k < Echo::numTaps; ++k)
        EXPECT_FLOAT_EQ(p.getParameterValue(Echo::tapDelayIndex + k), 0.1f) << "tap " << k + 1;
    EXPECT_EQ(p.getNumUndoSteps(), 1);
}

// The time-unit registration redefines the tap delays: it waits for a block in progress (the
// processing lock) instead of changing them under it.
TEST(EchoProcessor, TheTimeUnitRegistrationWaitsForTheProcessingLock)
{
    EchoProcessor p;
    std::unique_lock<std::recursive_mutex> block(p.m_mutex);
    std::atomic<bool> done{false};
    std::thread other(
        [&]
        {
            p.setParameterValue(Echo::timeUnitIndex, 1.0f, nullptr, false);
            done = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << "the delays were redefined while a block held the lock";
    block.unlock();
    other.join();
    EXPECT_EQ(p.getParameterDescription(Echo::tapDelayIndex).unit, "beats");
}

// Every tap at 0 dB feedback and gain, fed loud noise for a minute at 48 kHz: the output stays
// finite and bounded (each loop's fed-back part stays under twice full scale).
TEST(EchoProcessor, FullFeedbackStaysFiniteAndBoundedForAMinute)
{
    EchoProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    for (int k = 0; k < Echo::numTaps; ++k)
    {
        set(p, Echo::enableTapIndex + k, 1.0f);
        set(p, Echo::tapDelayIndex + k, 0.013f * static_cast<float>(k + 1));
        set(p, Echo::tapGainIndex + k, 0.0f);
        set(p, Echo::tapFeedbackIndex + k, 0.0f);
        set(p, Echo::tapHighCutEnabledIndex + k, k % 2 == 0 ? 1.0f : 0.0f);
    }
    set(p, Echo::echoLevelIndex, 6.0f);
    const int blocks = 60 * 48000 / 480;
    float peak = 0.0f;
    bool finite = true;
    std::vector<Signal32> inputs(1);
    std::vector<Signal32> outputs;
    for (int b = 0; b < blocks; ++b)
    {
        inputs[0] = noise(2, 480, 100u + static_cast<unsigned>(b), 1.0f);
        p.process(inputs, outputs, false);
        ASSERT_EQ(outputs.size(), 1u);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 480; ++n)
            {
                const float v = outputs[0].getReadPointer(c)[n];
                finite = finite && std::isfinite(v);
                peak = std::max(peak, std::fabs(v));
            }
    }
    EXPECT_TRUE(finite);
    // Dry 1 plus eight taps at up to 1 + 2 each, raised by the +6 dB echo level.
    EXPECT_LE(peak, 1.0f + gainOf(6.0f) * 8.0f * 3.0f);
    EXPECT_GT(peak, 2.0f) << "the loops still sustain";
}

// Steady processing allocates nothing, at the defaults, in beats, and with every tap on.
TEST(EchoProcessor, SteadyProcessingAllocatesNothing)
{
    EchoProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    std::vector<Signal32> inputs{noise(2, 512, 9u, 0.5f)};
    std::vector<Signal32> outputs;
    for (int setting = 0; setting < 3; ++setting)
    {
        if (setting == 1)
            p.switchTimeUnit(Echo::beats);
        if (setting == 2)
            for (int k = 0; k < Echo::numTaps; ++k)
            {
                set(p, Echo::enableTapIndex + k, 1.0f);
                set(p, Echo::tapHighCutEnabledIndex + k, 1.0f);
                set(p, Echo::tapFeedbackIndex + k, -3.0f);
            }
        for (int b = 0; b < 4; ++b)
            p.process(inputs, outputs, false);
        const AllocationCount allocations;
        for (int b = 0; b < 16; ++b)
            p.process(inputs, outputs, false);
        EXPECT_EQ(allocations.get(), 0) << "setting " << setting;
    }
}

// Tap delays changed from another thread while blocks run: the processing thread allocates
// nothing, and every change reaches the lines (none is cleared unseen).
TEST(EchoProcessor, TapDelayChangesNeitherAllocateOnTheProcessingThreadNorGetLost)
{
    EchoProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    long allocated = -1;
    std::thread processing(
        [&]
        {
            std::vector<Signal32> inputs{Signal32(2, 8, 0.25f)};
            std::vector<Signal32> outputs;
            p.process(inputs, outputs, false);
            const AllocationCount allocations;
            while (!stop.load())
            {
                p.process(inputs, outputs, false);
                ++blocks;
            }
            allocated = allocations.get();
        });
    int lost = 0;
    for (int i = 0; i < 3000; ++i)
    {
        const float delay = 0.001f * static_cast<float>(1 + i % 4000);
        set(p, Echo::tapDelayIndex, delay);
        // Two whole blocks after the change: it must have been applied by then.
        const long seen = blocks.load();
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
        std::lock_guard<std::recursive_mutex> lock(p.m_mutex);
        if (p.getTapDelaySamples(0) != static_cast<int>(std::nearbyint(static_cast<double>(delay) * 48000.0)))
            ++lost;
    }
    stop = true;
    processing.join();
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(lost, 0);
}
} // namespace
} // namespace zelvane::test
