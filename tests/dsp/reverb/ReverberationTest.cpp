/*
 * Checks the Reverberation processor from its parameter table and text forms up to the decay of
 * its whole response. A typical test builds its own instance, sets parameters and a format, sends
 * noise, silence or an impulse through process and judges the output by its length, energy or
 * samples. The local run helper and impulseResponse feed the blocks; windowEnergy and
 * schroederReverbTime do the measuring. Some settings take effect only in an update pass during
 * processing, so tests that depend on one first process more than 0.1 s of audio. The threaded
 * tests run process against setters, format changes or destruction, and a non-zero processing
 * latency brings in the pool.
 */
#include "dsp/reverb/Reverberation.h"

#include "tests/dsp/reverb/ReverbMeasures.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::Reverberation;
using velmor::audio::Signal32;

namespace zelvane::test::reverberationTest
{
namespace
{
// The expected description of one parameter. The test compares the limits and the default exactly,
// so they must be written as the same float values that the processor holds.
struct TableRow
{
    int id;
    const char* name;
    float minimum, maximum, defaultValue;
    const char* unit;
    // Digits after the decimal point in the text form: with 2, a value of 1 octave reads "1.00
    // oct.".
    int decimals;
};

// Every row of the table, written out here independently of the code.
const TableRow table[] = {
    {0, "Dry Level", -48, 18, 0, "dB", 1},
    {1, "Dry Mute", 0, 1, 1, "", 0},
    {2, "Reverb Level", -48, 18, 0, "dB", 1},
    {3, "Reverb Mute", 0, 1, 0, "", 0},
    {4, "ER Boost", -48, 18, 0, "dB", 1},
    {5, "ER Mute", 0, 1, 0, "", 0},
    {6, "Algorithm", 0, 1, 0, "", 0},
    {7, "EarlyReflectionsType", 0, 14, 12, "", 0},
    {8, "Reverb Time", 0.1f, 32, 2, "s", 1},
    {9, "Freeze", 0, 1, 0, "", 0},
    {10, "Room Size", 0, 100, 40, "%", 1},
    {11, "Pre-Delay", 0, 500, 0, "ms", 1},
    {12, "Stereo Spread", 0, 150, 100, "%", 1},
    {13, "Dispersion", 0, 100, 0, "%", 1},
    {14, "Swirl", -100, 100, 0, "%", 1},
    {15, "Bloom", 25, 200, 100, "%", 1},
    {16, "Modulation Rate", 0.1f, 5, 1, "Hz", 1},
    {17, "Modulation Depth", 0, 100, 0, "%", 1},
    {18, "Decay Low Cut Enable", 0, 1, 0, "", 0},
    {19, "Decay Low Cut Frequency", 20, 20000, 20, "Hz", 0},
    {20, "Decay Low Cut Slope", 10, 99, 50, "%/oct.", 1},
    {21, "Decay Low Shelf Enable", 0, 1, 0, "", 0},
    {22, "Decay Low Shelf Frequency", 20, 20000, 200, "Hz", 0},
    {23, "Decay Low Shelf Time", 50, 200, 100, "%", 1},
    {24, "Decay Low Shelf Slope", 10, 99, 50, "%/oct.", 1},
    {25, "Decay Peak Enable", 0, 1, 0, "", 0},
    {26, "Decay Peak Frequency", 20, 20000, 2000, "Hz", 0},
    {27, "Decay Peak Time", 50, 200, 100, "%", 1},
    {28, "Decay Peak BandWidth", 0.01f, 8, 1, "oct.", 2},
    {29, "Decay Peak Slope", 25, 99, 75, "%/oct.", 1},
    {30, "Decay High Shelf Enable", 0, 1, 0, "", 0},
    {31, "Decay High Shelf Frequency", 20, 20000, 5000, "Hz", 0},
    {32, "Decay High Shelf Time", 50, 200, 75, "%", 1},
    {33, "Decay High Shelf Slope", 10, 99, 50, "%/oct.", 1},
    {34, "Decay High Cut Enable", 0, 1, 1, "", 0},
    {35, "Decay High Cut Frequency", 20, 20000, 3500, "Hz", 0},
    {36, "Decay High Cut Slope", 10, 99, 50, "%/oct.", 1},
    {37, "EQ Low Cut Enable", 0, 1, 0, "", 0},
    {38, "EQ Low Cut Frequency", 20, 20000, 20, "Hz", 0},
    {39, "EQ Low Cut Slope", 3, 48, 24, "dB/oct.", 1},
    {40, "EQ Low Shelf Enable", 0, 1, 0, "", 0},
    {41, "EQ Low Shelf Frequency", 20, 20000, 200, "Hz", 0},
    {42, "EQ Low Shelf Gain", -12, 12, 0, "dB", 1},
    {43, "EQ Low Shelf Slope", 3, 48, 12, "dB/oct.", 1},
    {44, "EQ Peak Enable", 0, 1, 0, "", 0},
    {45, "EQ Peak Frequency", 20, 20000, 2000, "Hz", 0},
    {46, "EQ Peak Gain", -12, 12, 0, "dB", 1},
    {47, "EQ Peak BandWidth", 0.01f, 8, 1, "oct.", 2},
    {48, "EQ Peak Slope", 3, 48, 12, "dB/oct.", 1},
    {49, "EQ High Shelf Enable", 0, 1, 0, "", 0},
    {50, "EQ High Shelf Frequency", 20, 20000, 2000, "Hz", 0},
    {51, "EQ High Shelf Gain", -12, 12, 0, "dB", 1},
    {52, "EQ High Shelf Slope", 3, 48, 12, "dB/oct.", 1},
    {53, "EQ High Cut Enable", 0, 1, 1, "", 0},
    {54, "EQ High Cut Frequency", 20, 20000, 3500, "Hz", 0},
    {55, "EQ High Cut Slope", 3, 48, 12, "dB/oct.", 1},
};

// Adding, removing or renumbering a parameter fails here until the table and both counts are
// changed with it.
TEST(Reverberation, ParameterTableMatchesEveryRow)
{
    Reverberation reverb;
    ASSERT_EQ(reverb.getNumOfParameters(), 56);
    // Checked before the loop, so that a row missing from the table cannot pass unnoticed: the
    // loop visits only the rows that are there.
    ASSERT_EQ(std::size(table), 56u);
    for (const auto& row : table)
    {
        // Adds the row's name to each failure inside the loop, since the messages below don't say
        // which parameter they concern.
        SCOPED_TRACE(row.name);
        const auto description = reverb.getParameterDescription(row.id);
        EXPECT_EQ(description.name, row.name);
        EXPECT_EQ(description.unit, row.unit);
        float minimum = 0, maximum = 0;
        reverb.getParameterRange(row.id, minimum, maximum);
        EXPECT_EQ(minimum, row.minimum);
        EXPECT_EQ(maximum, row.maximum);
        // Nothing has been set on this instance, so the current value has to be the default.
        EXPECT_EQ(reverb.getParameterValue(row.id), row.defaultValue);
        EXPECT_EQ(description.decimalPlaces, row.decimals);
        // The expected scale comes from the name: rows containing "Frequency", such as 19 and 54,
        // need scale 1 and the others 0. "Modulation Rate" is in Hz too but counts as scale 0. A
        // new frequency parameter must carry the word in its name for this check to hold.
        const bool frequency = std::string(row.name).find("Frequency") != std::string::npos;
        EXPECT_EQ(description.scale, frequency ? 1 : 0);
    }
    // Valid ids run from 0 to 55. The query answers false for the first id past the end, while the
    // setter throws on both sides of the range.
    EXPECT_FALSE(reverb.hasParameter(56));
    EXPECT_THROW(reverb.setParameterValue(56, 0.0f, nullptr, false), std::out_of_range);
    EXPECT_THROW(reverb.setParameterValue(-1, 0.0f, nullptr, false), std::out_of_range);
}

TEST(Reverberation, TextForms)
{
    Reverberation reverb;
    EXPECT_EQ(reverb.formatParameterValue(Reverberation::reverbTime, 2.0f), "2.0 s");
    // The number of digits follows the parameter: two for a bandwidth in octaves, none for the
    // frequency below, one for the reverb time above.
    EXPECT_EQ(reverb.formatParameterValue(47, 1.0f), "1.00 oct.");
    EXPECT_EQ(reverb.formatParameterValue(19, 20.0f), "20 Hz");
    // Switches and choices are shown as words without a unit, although they are stored as floats.
    EXPECT_EQ(reverb.formatParameterValue(Reverberation::freeze, 0.0f), "Off");
    EXPECT_EQ(reverb.formatParameterValue(Reverberation::algorithm, 1.0f), "Legacy Hall");
    EXPECT_EQ(reverb.formatParameterValue(Reverberation::earlyReflectionsType, 12.0f), "Wide (medium)");
}

TEST(Reverberation, StoredValuesFollowTheRules)
{
    // One store: the default expected beforehand, the value passed in and the value that must be
    // read back.
    struct Case
    {
        int id;
        float from;
        float set;
        float stored;
    };
    // Values are rounded to the parameter's decimals and held within its range. Ties go to the
    // even neighbour: 0.5 gives 0, 10.5 gives 10 and 11.5 gives 12. A type of 14.6 would round to
    // 15 but ends at the maximum of 14, and a reverb time of 2.04 s keeps one decimal and becomes
    // 2.0.
    const Case cases[] = {{Reverberation::algorithm, 0, 0.5f, 0},
                          {Reverberation::algorithm, 0, 0.6f, 1},
                          {Reverberation::algorithm, 0, 7, 1},
                          {Reverberation::earlyReflectionsType, 12, 14.6f, 14},
                          {Reverberation::earlyReflectionsType, 12, 10.5f, 10},
                          {Reverberation::earlyReflectionsType, 12, 11.5f, 12},
                          {Reverberation::reverbTime, 2, 40, 32},
                          {Reverberation::reverbTime, 2, 0.01f, 0.1f},
                          {Reverberation::reverbTime, 2, 2.04f, 2},
                          {34, 1, 0.6f, 1},
                          {34, 1, 0.4f, 0}};
    for (const auto& c : cases)
    {
        // A new instance for each case, so that every store starts from the default and not from
        // the case before.
        Reverberation reverb;
        ASSERT_EQ(reverb.getParameterValue(c.id), c.from);
        reverb.setParameterValue(c.id, c.set, nullptr, false);
        EXPECT_FLOAT_EQ(reverb.getParameterValue(c.id), c.stored) << c.id << " set to " << c.set;
    }
}

// No block is processed and no format is set here, so the values must arrive within
// setParameterValue itself. Room size belongs to both the late reverb and the early reflections,
// and both copies have to agree.
TEST(Reverberation, ValuesReachTheSubObjectsThatHoldThem)
{
    Reverberation reverb;
    reverb.setParameterValue(Reverberation::roomSize, 70.0f, nullptr, false);
    reverb.setParameterValue(Reverberation::earlyReflectionsType, 3.0f, nullptr, false);
    EXPECT_EQ(reverb.getLateReverb()->getParameterValue(Reverberation::roomSize), 70.0f);
    EXPECT_EQ(reverb.getEarlyReflections()->getParameterValue(Reverberation::roomSize), 70.0f);
    EXPECT_EQ(reverb.getEarlyReflections()->getParameterValue(Reverberation::earlyReflectionsType), 3.0f);
}

TEST(Reverberation, FormatsAndReports)
{
    Reverberation reverb;
    EXPECT_EQ(reverb.getName(), "Roomcast 2");
    EXPECT_TRUE(reverb.allowChannelCountChange());
    // Input and output must share one sample rate, and an input without channels is refused.
    // Differing channel counts are fine, as the 1 to 6 case shows.
    EXPECT_FALSE(reverb.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
    EXPECT_FALSE(reverb.setFormat(defaultFormat(0, 48000), defaultFormat(2, 48000)));
    EXPECT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(6, 48000)));
    EXPECT_EQ(reverb.getProcessingInfo().processingDelay, 0);
    reverb.setProcessingLatency(2048);
    EXPECT_EQ(reverb.getProcessingInfo().processingDelay, 2048);
    // Default: the dry path is muted.
    EXPECT_EQ(reverb.getDryGains(), std::vector<float>(6, 0.0f));
    // There is one gain per output channel, six here, although the input is mono. A level of 0 dB
    // without mute is a gain of 1.
    EXPECT_EQ(reverb.getReverbGains(), std::vector<float>(6, 1.0f));
}

TEST(Reverberation, PreDelayInSamplesOfTheRateWhenSet)
{
    Reverberation reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    reverb.setParameterValue(Reverberation::preDelay, 100.0f, nullptr, false);
    // 12 blocks of 512 samples are 6144 samples or 128 ms, enough for the update pass to take up
    // the new pre-delay.
    for (int i = 0; i < 12; ++i)
        reverb.process(Signal32(2, 512, 0.0f), false);
    // 100 ms at 48 kHz is 0.1 x 48000 = 4800 samples.
    EXPECT_EQ(reverb.getPreDelaySamples(), 4800);
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 96000), defaultFormat(2, 96000)));
    // Changing the format alone doesn't convert the pre-delay: 4800 samples are still reported at
    // 96 kHz, where they last 50 ms.
    EXPECT_EQ(reverb.getPreDelaySamples(), 4800);
}

/** Blocks of the given length through the processor until total samples have gone in; every
    output appended. */
Signal32 run(Reverberation& reverb, const Signal32& input, int block)
{
    Signal32 result;
    for (int offset = 0; offset < input.getNumSamples(); offset += block)
    {
        // The last block is cut to what is left, so the input length needn't be a multiple of the
        // block.
        const auto out =
            reverb.process(input.extractSection(offset, std::min(block, input.getNumSamples() - offset)), false);
        // The first output is taken as it is, because the empty result has no channel layout to
        // append to; later ones are joined behind it.
        result = result.getNumSamples() == 0 ? out : Signal32(Signal32::concatenate(result, out));
    }
    return result;
}

// A long stretch of input whose samples are all negative is sound, not silence: the gate must
// look at the peak magnitude. With a reverb time of 0.1 s the gate would close after 1.4 s.
TEST(Reverberation, NegativeInputKeepsTheGateOpen)
{
    Reverberation reverb;
    reverb.setParameterValue(Reverberation::reverbTime, 0.1f, nullptr, false);
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    // 3 s of input, more than twice the 1.4 s after which silence would close the gate.
    Signal32 negative = noise(2, 3 * 48000, 5, 0.5f);
    // Each sample becomes -|x| - 0.01, so none is above -0.01. A maximum taken over signed values
    // would never rise above zero and would look like silence.
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < negative.getNumSamples(); ++t)
            negative.getWritePointer(c)[t] = -std::fabs(negative.getReadPointer(c)[t]) - 0.01f;
    const auto out = run(reverb, negative, 4800);
    ASSERT_EQ(out.getNumSamples(), negative.getNumSamples());
    // The last 0.1 s begins 2.9 s into the input, well after a wrongly closed gate would have gone
    // quiet. The dry path is muted by default, so this energy comes from the reverb.
    EXPECT_GT(windowEnergy(out, out.getNumSamples() - 4800, 4800), 0.0);
}

TEST(Reverberation, SilenceClosesTheGateAfterTheTailUnlessFrozen)
{
    for (const bool frozen : {false, true})
    {
        Reverberation reverb;
        reverb.setParameterValue(Reverberation::reverbTime, 0.1f, nullptr, false);
        ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        // 0.3 s of noise gives the reverb a tail to let die or to hold.
        run(reverb, noise(2, 14400, 3, 0.5f), 4800);
        // Freeze is switched on only after the noise, so that it holds a tail that already exists.
        reverb.setParameterValue(Reverberation::freeze, frozen ? 1.0f : 0.0f, nullptr, false);
        // 2 s of silence is 96000 samples. The gate closes after 1.4 s or 67200 samples, and the
        // check starts at 72000, one 4800-sample block later, leaving 0.5 s to measure.
        const auto out = run(reverb, Signal32(2, 2 * 48000, 0.0f), 4800);
        // 1.4 s of silence (pre-delay 0 + 4 x 0.1 s + 1 s) and the blocks after it are zeros.
        EXPECT_EQ(windowEnergy(out, 72000, out.getNumSamples() - 72000) == 0.0, !frozen) << frozen;
    }
}

TEST(Reverberation, EmptyBlockIsANoOp)
{
    Reverberation reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(6, 48000)));
    Signal32 out;
    // The output has no samples but must still carry the six output channels and not the two of
    // the input.
    EXPECT_NO_THROW(out = reverb.process(Signal32(2, 0), false));
    EXPECT_EQ(out.getNumSamples(), 0);
    EXPECT_EQ(out.getNumChannels(), 6);
}

// setFormat is left out on purpose: the noise must come back as silence of the same length.
TEST(Reverberation, UnconfiguredProcessReturnsSilence)
{
    Reverberation reverb;
    const auto out = reverb.process(noise(2, 256, 1), false);
    EXPECT_EQ(out.getNumSamples(), 256);
    EXPECT_EQ(windowEnergy(out, 0, 256), 0.0);
}

// Only the listed latencies start the pool; 1 (pieces of 0 samples), odd and negative values
// process on the calling thread instead of looping.
TEST(Reverberation, UnlistedLatenciesProcessOnTheCallingThread)
{
    for (const int latency : {1, 3, -512, 777, 100000})
    {
        Reverberation reverb;
        ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        reverb.setProcessingLatency(latency);
        // A pool block size of 0 means that no pool is in use for this latency.
        EXPECT_EQ(reverb.getPoolBlockSize(), 0) << latency;
        auto result = std::async(std::launch::async, [&] { return reverb.process(noise(2, 300, 2), false); });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << latency;
        // All 300 samples return from the same call. In pool mode the newest piece would be held
        // back and the block would come out shorter.
        EXPECT_EQ(result.get().getNumSamples(), 300) << latency;
    }
}

TEST(Reverberation, PoolReturnsAllButTheNewestPiece)
{
    struct Case
    {
        int block;
        std::vector<int> lengths;
    };
    // A latency of 1024 works in pieces of 512. A block of 2048 holds four pieces and returns
    // three, 1536 samples; each later block then releases as much as it brings. With blocks of
    // 256, the first piece is full after two calls but is still the newest. The fourth call
    // completes the second piece and releases the first, and from then on every second call
    // returns 512.
    for (const auto& c : {Case{2048, {1536, 2048, 2048}}, Case{256, {0, 0, 0, 512, 0, 512, 0, 512}}})
    {
        Reverberation reverb;
        ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        reverb.setProcessingLatency(1024);
        std::vector<int> lengths;
        // One process call per expected length, all on the same instance, since the pieces carry
        // over from call to call.
        for (size_t i = 0; i < c.lengths.size(); ++i)
            lengths.push_back(reverb.process(noise(2, c.block, static_cast<unsigned>(i)), false).getNumSamples());
        EXPECT_EQ(lengths, c.lengths) << c.block;
    }
}

// Format changes, resets and latency changes from another thread while the pool runs: the
// queue mutex always comes first, so nothing waits on a lock held the other way round. A
// deadlock shows as no progress on either thread for a long while (a slow machine or a
// sanitizer only makes each step slower); the threads cannot be joined then, so the program
// ends with a failure instead of hanging.
TEST(Reverberation, PoolAndSettingsNeverDeadlock)
{
    constexpr auto stallLimit = std::chrono::seconds(60);
    Reverberation reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    reverb.setProcessingLatency(1024);
    std::atomic<bool> stop{false};
    // The two counters are the only sign of progress that the watching thread reads; it takes no
    // lock of the processor and so can't be caught in a deadlock itself.
    std::atomic<long> blocks{0};
    std::atomic<int> steps{0};
    std::atomic<bool> audioDone{false};
    std::thread audio(
        [&]
        {
            const auto block = noise(2, 512, 8, 0.3f);
            while (!stop.load())
            {
                reverb.process(block, false);
                ++blocks;
            }
            // Set as the audio thread's last act, so that the main thread can learn that it has
            // finished without a join that might never return.
            audioDone.store(true);
        });
    // 20 rounds of three calls. It must match the loop below, or the first watch would not end at
    // the right step.
    constexpr int totalSteps = 60;
    std::thread settings(
        [&]
        {
            for (int i = 0; i < 20; ++i)
            {
                // The output alternates between 6 and 2 channels, so each call is a real change of
                // format while blocks are being processed.
                reverb.setFormat(defaultFormat(2, 48000), defaultFormat(i % 2 ? 2 : 6, 48000));
                // Counted after each call and not once per round, so that a failure message shows
                // how far the settings got.
                ++steps;
                reverb.reset();
                ++steps;
                // Every third round asks for 2048 and the others for 1024, so the pool also
                // changes its latency under load.
                reverb.setProcessingLatency(i % 3 == 0 ? 2048 : 1024);
                ++steps;
            }
        });
    // Polls every 20 ms until done returns true. Progress on either counter restarts the time
    // limit, so a slow run isn't mistaken for a deadlock however long it takes in all.
    auto watch = [&](const std::function<bool()>& done, const char* what)
    {
        auto lastChange = std::chrono::steady_clock::now();
        long lastBlocks = blocks.load();
        int lastSteps = steps.load();
        while (!done())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto now = std::chrono::steady_clock::now();
            if (blocks.load() != lastBlocks || steps.load() != lastSteps)
            {
                lastBlocks = blocks.load();
                lastSteps = steps.load();
                lastChange = now;
            }
            else if (now - lastChange > stallLimit)
            {
                std::fprintf(stderr, "deadlock: no block and no settings step for %lld s %s (%d of %d steps done)\n",
                             static_cast<long long>(stallLimit.count()), what, steps.load(), totalSteps);
                // Flushed by hand, because _Exit doesn't promise to flush streams. It also runs no
                // destructors, which matters here: destroying a std::thread that is still joinable
                // would call std::terminate.
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    };
    // The order matters: the audio thread must keep processing until the last settings call has
    // returned, and only then is it told to stop. Each join follows a watch that has seen its
    // thread's work done, so neither can hang.
    watch([&] { return steps.load() == totalSteps; }, "while the settings change");
    settings.join();
    stop.store(true);
    watch([&] { return audioDone.load(); }, "while processing stops");
    audio.join();
}

// Parameters that rebuild the early reflections, switch the algorithm and move the gains,
// changed from another thread while blocks run. Run under ThreadSanitizer to check the
// hand-overs; here it checks that the output stays finite and the rebuilds arrive.
TEST(Reverberation, ParametersChangeWhileProcessing)
{
    Reverberation reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    // Kept for comparison: a different object later shows that a rebuild was swapped in.
    const auto first = reverb.getEarlyReflections();
    std::atomic<bool> stop{false};
    std::thread settings(
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                // Runs through all 15 types, 0 to 14, so nearly every round asks for other early
                // reflections.
                reverb.setParameterValue(Reverberation::earlyReflectionsType, static_cast<float>(i % 15), nullptr,
                                         false);
                reverb.setParameterValue(Reverberation::roomSize, static_cast<float>(i % 100), nullptr, false);
                // The algorithm changes over only every seventh round, so that each one runs for a
                // while under the other changes.
                reverb.setParameterValue(Reverberation::algorithm, static_cast<float>(i / 7 % 2), nullptr, false);
                reverb.setParameterValue(Reverberation::reverbLevel, static_cast<float>(-(i % 12)), nullptr, false);
                reverb.setParameterValue(Reverberation::dispersion, static_cast<float>(i % 3 * 40), nullptr, false);
                reverb.setParameterValue(Reverberation::preDelay, static_cast<float>(i % 4 * 10), nullptr, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    const auto block = noise(2, 512, 12, 0.3f);
    // Gathered over all blocks and checked once at the end, so that a bad stretch doesn't flood
    // the log and the settings thread is still stopped and joined.
    bool finite = true;
    // On until a rebuilt early reflection has been swapped in.
    for (int i = 0; i < 400 || (reverb.getEarlyReflections() == first && i < 200000); ++i)
    {
        const auto out = reverb.process(block, false);
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int t = 0; t < out.getNumSamples(); ++t)
                finite = finite && std::isfinite(out.getReadPointer(c)[t]);
    }
    stop.store(true);
    settings.join();
    EXPECT_TRUE(finite);
    EXPECT_NE(reverb.getEarlyReflections(), first);
}

// The updater's rebuild reads the late reverbs and the parameters; destroying the processor
// right after a rebuild was posted must wait for it (ThreadSanitizer and AddressSanitizer
// report the use of freed members otherwise).
TEST(Reverberation, DestroyedWhileRebuildingWaitsForTheRebuild)
{
    for (int i = 0; i < 5; ++i)
    {
        auto reverb = std::make_unique<Reverberation>();
        ASSERT_TRUE(reverb->setFormat(defaultFormat(2, 48000), defaultFormat(6, 48000)));
        // The types 0 to 4 all differ from the default of 12, so each round has something to
        // rebuild.
        reverb->setParameterValue(Reverberation::earlyReflectionsType, static_cast<float>(i), nullptr, false);
        // More than 0.1 s, so that the update pass posts the rebuild.
        for (int b = 0; b < 11; ++b)
            reverb->process(Signal32(2, 512, 0.1f), false);
        // This is the unique_ptr's reset, which destroys the processor, and not
        // Reverberation::reset.
        reverb.reset();
    }
}

TEST(Reverberation, StereoSpreadZeroGivesTheMonoMixEverywhere)
{
    Reverberation reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(6, 48000)));
    const auto in = noise(6, 64, 3);
    const auto out = reverb.applyStereoSpread(in, 0.0f);
    for (int t = 0; t < 64; ++t)
    {
        float mix = 0.0f;
        // Channel 3, the LFE, is left out of the sum and is expected to pass unchanged.
        for (int c : {0, 1, 2, 4, 5})
            mix += in.getReadPointer(c)[t];
        // The gain is the square root of 1/6, about 0.408: it counts all six channels although
        // five are summed.
        mix *= std::sqrt(1.0f / 6.0f);
        for (int c : {0, 1, 2, 4, 5})
            EXPECT_NEAR(out.getReadPointer(c)[t], mix, 1e-6f) << c;
        EXPECT_EQ(out.getReadPointer(3)[t], in.getReadPointer(3)[t]) << "LFE";
    }
    // A spread of 1 is the neutral setting and must give back each channel, the LFE included.
    const auto unchanged = reverb.applyStereoSpread(in, 1.0f);
    for (int c = 0; c < 6; ++c)
        for (int t = 0; t < 64; ++t)
            EXPECT_FLOAT_EQ(unchanged.getReadPointer(c)[t], in.getReadPointer(c)[t]);
}

TEST(Reverberation, SmoothScalingGlidesOverOneBlock)
{
    const Signal32 ones(2, 4, 1.0f);
    // The first list holds the gains to reach and the second those to start from, so this glides
    // from 0 up to 1.
    const auto glide = Reverberation::applySmoothScaling({1, 1}, {0, 0}, ones);
    // The ramp is a raised cosine, (1 - cos(pi t / 4)) / 2 for t from 0 to 3. At t = 1 it gives (1
    // - 0.7071) / 2 = 0.1464. It starts exactly at the old gain and would reach the new one at t =
    // 4, the first sample of the next block.
    const float expected[] = {0.0f, 0.1464466f, 0.5f, 0.8535534f};
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 4; ++t)
            EXPECT_NEAR(glide.getReadPointer(c)[t], expected[t], 1e-5f);
    // With equal gains there is nothing to glide, and a gain of 1 must leave the samples exactly
    // as they were.
    const auto constant = Reverberation::applySmoothScaling({1, 1}, {1, 1}, ones);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(constant.getReadPointer(1)[t], 1.0f);
}

TEST(Reverberation, ChannelConversion)
{
    struct Case
    {
        int inputs;
        int outputs;
        std::vector<std::vector<float>> weights; // per output channel, per input channel
    };
    // Stereo to six channels puts half of each side in channel 2, nothing in channel 3 and copies
    // of the front pair in 4 and 5. Stereo to mono takes the mean, mono goes to every channel but
    // 3, and six to two keeps the front pair and drops the rest without mixing it in.
    const Case cases[] = {
        {2, 6, {{1, 0}, {0, 1}, {0.5f, 0.5f}, {0, 0}, {1, 0}, {0, 1}}},
        {2, 1, {{0.5f, 0.5f}}},
        {1, 6, {{1}, {1}, {1}, {0}, {1}, {1}}},
        {6, 2, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}},
    };
    for (const auto& c : cases)
    {
        Reverberation reverb;
        ASSERT_TRUE(reverb.setFormat(defaultFormat(c.inputs, 48000), defaultFormat(c.outputs, 48000)));
        const auto in = noise(c.inputs, 32, 6);
        const auto out = reverb.convertChannelFormat(in);
        ASSERT_EQ(out.getNumChannels(), c.outputs);
        for (int j = 0; j < c.outputs; ++j)
            for (int t = 0; t < 32; ++t)
            {
                float expected = 0.0f;
                // The expected sample is the weighted sum over the inputs: for channel 2 of the
                // first case, 0.5 x left + 0.5 x right.
                for (int i = 0; i < c.inputs; ++i)
                    expected += c.weights[static_cast<size_t>(j)][static_cast<size_t>(i)] * in.getReadPointer(i)[t];
                EXPECT_NEAR(out.getReadPointer(j)[t], expected, 1e-6f) << c.inputs << " to " << c.outputs << ", " << j;
            }
    }
    Reverberation same;
    ASSERT_TRUE(same.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    const auto in = noise(2, 32, 6);
    // With equal channel counts the input must come back without a copy, so a caller that writes
    // to the result has to bear in mind the shared storage.
    EXPECT_TRUE(same.convertChannelFormat(in).sharesStorageWith(in));
}

TEST(Reverberation, WholeResponseDecaysAtTheReverbTime)
{
    for (const int algorithm : {0, 1})
        for (const float time : {1.0f, 3.0f})
        {
            Reverberation reverb;
            reverb.setParameterValue(Reverberation::algorithm, static_cast<float>(algorithm), nullptr, false);
            reverb.setParameterValue(Reverberation::reverbTime, time, nullptr, false);
            reverb.setParameterValue(34, 0.0f, nullptr, false); // decay high cut off
            ASSERT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
            // Let the first update pass select the algorithm before the impulse.
            run(reverb, Signal32(1, 9600, 0.0f), 4800);
            // The length grows with the reverb time: 1.7 s for 1 s and 4.1 s for 3 s. The line is
            // fitted down to -35 dB, reached after about 0.58 of the reverb time, so the cut end
            // of the response hardly bends the part that is measured.
            const auto ir = impulseResponse(reverb, 1, 1, static_cast<int>((1.2 * time + 0.5) * 48000));
            const double measured = schroederReverbTime(ir, 48000.0);
            std::printf("Reverberation algorithm %d, reverb time %.1f s: measured %.3f s, error %+.1f %%\n", algorithm,
                        time, measured, 100.0 * (measured - time) / time);
            // The ratio is checked and not the difference, so both times get the same 10 %
            // tolerance: 0.9 to 1.1 s and 2.7 to 3.3 s.
            EXPECT_NEAR(measured / time, 1.0, 0.10) << algorithm << " " << time;
        }
}
} // namespace
} // namespace zelvane::test::reverberationTest
