// The equalizer as a processor: parameters and their links, formats, latency, bypass, the
// background redesign with its cross-fade, and the analyzer.

#include "dsp/filters/FirEqualizer.h"
#include "dsp/blocks/FftPlanner.h"
#include "tests/dsp/processor/RecordingListener.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WaitBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace firEqualizerTest
{
namespace
{
using velmor::audio::FftPlanner;
using velmor::audio::FirEqualizer;
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

constexpr double pi = 3.14159265358979323846;

// The same sine goes to every channel. The offset is the number of samples already played: passing
// 1024 for the second block of 1024 continues the phase of the first without a jump, which would
// otherwise splatter over the spectrum and disturb the levels.
Signal32 sine(int channels, int length, double frequency, double rate, float amplitude, int offset = 0)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
            s.getWritePointer(c)[n] =
                static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * (n + offset) / rate));
    return s;
}

// A band's parameter is the id of its group plus the band's index, and the other tests count on
// it, as in filterTypeId + 1 for band 2. Six groups of 12 (0 to 71), seven single parameters (72
// to 78) and three more groups of 12 (79 to 114) make 115.
TEST(FirEqualizer, ParameterListLayout)
{
    FirEqualizer equalizer;
    ASSERT_EQ(equalizer.getNumOfParameters(), 115);
    const std::pair<int, std::string> names[] = {
        {0, "Filter type 1"},    {11, "Filter type 12"}, {12, "Frequency 1"},         {24, "Gain 1"},
        {36, "Band width 1"},    {48, "Slope 1"},        {60, "Channel mode 1"},      {72, "Master gain"},
        {73, "Phase mode"},      {74, "Latency"},        {75, "Gain-bandwidth link"}, {76, "Analyzer mode 1"},
        {77, "Analyzer mode 2"}, {78, "Auto gain"},      {79, "Resonance 1"},         {91, "Solo 1"},
        {103, "Bypass 1"},       {114, "Bypass 12"}};
    for (const auto& [id, name] : names)
        EXPECT_EQ(equalizer.getParameterDescription(id).name, name) << id;
    // These defaults matter to the tests that change only some parameters: band 1 starts out as a
    // peak, band 2 as another type, the phase mode is mixed and the second analyzer slot is on.
    EXPECT_EQ(equalizer.getParameterValue(0), 1.0f);
    EXPECT_EQ(equalizer.getParameterValue(1), 8.0f);
    EXPECT_EQ(equalizer.getParameterValue(73), 1.0f);
    EXPECT_EQ(equalizer.getParameterValue(77), 5.0f);
    EXPECT_EQ(equalizer.getParameterDescription(12).scale, 1);
    EXPECT_TRUE(equalizer.getParameterDescription(91).meta);
    EXPECT_EQ(equalizer.formatParameterValue(73, 2.0f), "Linear phase");
}

// Soloing band 3 while band 5 is soloed (ids 91 + 2 = 93 and 91 + 4 = 95) clears band 5 first.
// That event carries a sender, while the caller's own changes pass nullptr and carry none, so a
// listener can tell a consequence from a request. Clearing the last solo touches no other band.
TEST(FirEqualizer, ExclusiveSoloTellsWhoChangedIt)
{
    FirEqualizer equalizer;
    zelvane::test::RecordingListener listener;
    equalizer.addListener(&listener);
    equalizer.setParameterValue(FirEqualizer::soloId + 4, 1.0f, nullptr, true);
    equalizer.setParameterValue(FirEqualizer::soloId + 2, 1.0f, nullptr, true);
    equalizer.setParameterValue(FirEqualizer::soloId + 2, 0.0f, nullptr, true);
    EXPECT_EQ(listener.m_events, (std::vector<std::string>{"changed 95 1.000000", "changed 95 0.000000 sender",
                                                           "changed 93 1.000000", "changed 93 0.000000"}));
    // The listener is declared after the equalizer and so is destroyed before it; left registered,
    // the equalizer would keep a pointer to a dead object.
    equalizer.removeListener(&listener);
}

// The kept product is (|gain| + 6) x band width. From 0 dB and width 1 it is 6, so 12 dB gives 6 /
// 18 = 0.333. Going on to -12 dB leaves the width alone, because only the size of the gain counts.
TEST(FirEqualizer, GainBandwidthLinkKeepsTheProduct)
{
    FirEqualizer equalizer;
    equalizer.setParameterValue(FirEqualizer::gainBandwidthLinkId, 1.0f, nullptr, false);
    equalizer.setParameterValue(FirEqualizer::gainId, 12.0f, nullptr, false);
    EXPECT_NEAR(equalizer.getParameterValue(FirEqualizer::bandWidthId), 6.0f / 18.0f, 1e-6f);
    equalizer.setParameterValue(FirEqualizer::gainId, -12.0f, nullptr, false);
    EXPECT_NEAR(equalizer.getParameterValue(FirEqualizer::bandWidthId), 6.0f / 18.0f, 1e-6f);
    // Band 2 is not a peak.
    equalizer.setParameterValue(FirEqualizer::gainId + 1, 12.0f, nullptr, false);
    EXPECT_EQ(equalizer.getParameterValue(FirEqualizer::bandWidthId + 1), 1.0f);
}

// Input and output must agree in channel count and in rate; each call breaks one of the two. The
// filter length still being 0 shows that no geometry was set up before the refusal.
TEST(FirEqualizer, RefusedFormatsChangeNothing)
{
    FirEqualizer equalizer;
    zelvane::test::RecordingListener listener;
    equalizer.addListener(&listener);
    EXPECT_FALSE(equalizer.setFormat(defaultFormat(2, 48000.0), defaultFormat(1, 48000.0)));
    EXPECT_FALSE(equalizer.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 48000.0)));
    EXPECT_TRUE(listener.m_events.empty());
    EXPECT_EQ(equalizer.getFilterParams().filterLength, 0);
    equalizer.removeListener(&listener);
}

// Two stages in series add their delays, so mixed phase goes from 960 to 2 x 960 = 1920. Linear
// phase covers the same two bands with one cross-channel filter and stays at 5760, half of its
// 11520 samples.
TEST(FirEqualizer, LatencyPerPhaseModeAndStages)
{
    FirEqualizer equalizer;
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    EXPECT_EQ(equalizer.getProcessingInfo().latency, 960);
    EXPECT_EQ(equalizer.getProcessingInfo().processingDelay, 0);
    // Band 1 on mid and band 2 on left cannot share a stage, which brings in the second one.
    equalizer.setParameterValue(FirEqualizer::channelModeId, FirEqualizer::mid, nullptr, false);
    equalizer.setParameterValue(FirEqualizer::filterTypeId + 1, FirEqualizer::peak, nullptr, false);
    equalizer.setParameterValue(FirEqualizer::channelModeId + 1, FirEqualizer::left, nullptr, false);
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    EXPECT_EQ(equalizer.getProcessingInfo().latency, 1920);
    equalizer.setParameterValue(FirEqualizer::phaseModeId, FirEqualizer::linearPhase, nullptr, false);
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    EXPECT_EQ(equalizer.getProcessingInfo().latency, 5760);
    equalizer.setParameterValue(FirEqualizer::phaseModeId, FirEqualizer::minimumPhase, nullptr, false);
    EXPECT_EQ(equalizer.getProcessingInfo().latency, 0) << "the mode moves the latency at once";
}

// A bypassed block has to line up with a processed one, so the input comes out late by the latency
// rather than at once. Samples are compared exactly: the path may delay but not filter or scale.
TEST(FirEqualizer, BypassIsTheInputDelayedByTheLatency)
{
    for (auto mode : {FirEqualizer::minimumPhase, FirEqualizer::mixedPhase, FirEqualizer::linearPhase})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        FirEqualizer equalizer;
        equalizer.setParameterValue(FirEqualizer::phaseModeId, mode, nullptr, false);
        // An audible gain, so that a block which went through the filters could not pass for a
        // bypassed one.
        equalizer.setParameterValue(FirEqualizer::gainId, 9.0f, nullptr, false);
        ASSERT_TRUE(equalizer.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        const int latency = equalizer.getProcessingInfo().latency;
        const auto input = zelvane::test::noise(2, 12000, 6);
        std::vector<float> out;
        // Blocks of 500 divide none of the non-zero latencies, so the delay has to carry samples
        // across block borders: 960 reaches back into the second block before, 5760 over eleven
        // blocks.
        for (int start = 0; start < 12000; start += 500)
        {
            const auto y = equalizer.process(input.extractSection(start, 500), true);
            const auto r = zelvane::test::row(y, 1);
            out.insert(out.end(), r.begin(), r.end());
        }
        for (int n = 0; n < 12000; ++n)
            ASSERT_EQ(out[static_cast<size_t>(n)], n >= latency ? input.getReadPointer(1)[n - latency] : 0.0f) << n;
    }
}

/** Processes silence-free blocks until the design thread's result has been installed, which
    shows in the level of a 1 kHz sine; false if it never is. */
bool processUntilGain(FirEqualizer& equalizer, float decibels, std::vector<Signal32>& outputs, int& offset)
{
    // A block holds 21.3 periods of 1 kHz; the cut period moves the RMS level by about 0.03 dB at
    // most, well inside the 0.1 dB allowed below.
    const int block = 1024;
    // With the pause of 10 ms after each miss this waits at least 30 s before giving up.
    for (int attempt = 0; attempt < 3000; ++attempt)
    {
        const auto out = equalizer.process(sine(1, block, 1000.0, 48000.0, 0.25f, offset), false);
        // The caller owns the offset, so the sine runs on unbroken from one call of this function
        // to the next.
        offset += block;
        outputs.push_back(out);
        const float level = 20.0f * std::log10(out.getRmsLevel() / (0.25f / std::sqrt(2.0f)));
        // The first two blocks ever collected are not accepted, as they may hold the onset. A
        // second call with the same outputs is past that and may return after a single block.
        if (outputs.size() > 2 && std::abs(level - decibels) < 0.1f)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A minimum-phase equalizer at 1 kHz, 48 kHz mono, run until its flat design is in place.
void settleFlatMinimumPhase(FirEqualizer& equalizer, std::vector<Signal32>& outputs, int& offset)
{
    equalizer.setParameterValue(FirEqualizer::phaseModeId, FirEqualizer::minimumPhase, nullptr, false);
    // The band is centred on the test sine, so the level in dB that processUntilGain measures is
    // the band's gain itself.
    equalizer.setParameterValue(FirEqualizer::frequencyId, 1000.0f, nullptr, false);
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    ASSERT_TRUE(processUntilGain(equalizer, 0.0f, outputs, offset));
}

// The blocks are collected from the flat state on, so the change can be located afterwards by
// level alone, without knowing when the design thread finished.
TEST(FirEqualizer, RedesignCrossFadesOverOneBlock)
{
    FirEqualizer equalizer;
    std::vector<Signal32> outputs;
    int offset = 0;
    // A fatal assertion only returns from the helper it is in; without this wrapper the test would
    // carry on with an equalizer that never settled.
    ASSERT_NO_FATAL_FAILURE(settleFlatMinimumPhase(equalizer, outputs, offset));
    equalizer.setParameterValue(FirEqualizer::gainId, 12.0f, nullptr, false);
    ASSERT_TRUE(processUntilGain(equalizer, 12.0f, outputs, offset)) << "the new design never arrived";
    // After the old filter's last block comes one cross-fade block between the old and the new
    // level, then the new filter. The flat blocks are kept, so a design that arrives with the first
    // block after the change still shows the old filter before it.
    const auto level = [](const Signal32& s)
    { return 20.0f * std::log10(s.getRmsLevel() / (0.25f / std::sqrt(2.0f))); };
    size_t lastOld = 0;
    for (size_t i = 0; i < outputs.size(); ++i)
        if (std::abs(level(outputs[i])) < 0.1f)
            lastOld = i;
    // processUntilGain stops at the first block at the new level, so exactly one block may lie
    // between it and the last flat one. If the last flat block is number 7, block 8 fades, block 9
    // is at +12 dB and 10 blocks were collected.
    ASSERT_EQ(lastOld + 3, outputs.size());
    const float fading = level(outputs[lastOld + 1]);
    // Half a decibel away from both ends: a hard switch at the block border would leave this block
    // at 0 or at 12 dB.
    EXPECT_GT(fading, 0.5f);
    EXPECT_LT(fading, 11.5f);
}

// The test thread plays the processing thread here, since it makes the process calls. Its own
// count of destroyed plans must stand still while the overall count rises, which together show
// that the old filters are freed, but elsewhere.
TEST(FirEqualizer, OldFiltersAreReleasedOffTheProcessingThread)
{
    FirEqualizer equalizer;
    std::vector<Signal32> outputs;
    int offset = 0;
    ASSERT_NO_FATAL_FAILURE(settleFlatMinimumPhase(equalizer, outputs, offset));
    // Lets the plans retired during settling go first; they would otherwise be counted as
    // belonging to the change below.
    FftPlanner::waitForRetirement();
    const long destroyedHere = FftPlanner::getPlansDestroyedOnThisThread();
    const long destroyed = FftPlanner::getDestroyedPlanCount();
    equalizer.setParameterValue(FirEqualizer::gainId, 12.0f, nullptr, false);
    ASSERT_TRUE(processUntilGain(equalizer, 12.0f, outputs, offset)) << "the new design never arrived";
    EXPECT_EQ(FftPlanner::getPlansDestroyedOnThisThread(), destroyedHere);
    // The release happens on another thread, so the total may only be read after waiting for it.
    FftPlanner::waitForRetirement();
    EXPECT_GT(FftPlanner::getDestroyedPlanCount(), destroyed) << "the old filters' plans were kept";
}

// Taking over a new design on the processing thread allocates nothing: the new filters are
// brought up to date and cross-faded in kept blocks, whatever the change does to the stages.
TEST(FirEqualizer, TakingOverANewDesignAllocatesNothing)
{
    struct Change
    {
        const char* name;
        int channels;
        FirEqualizer::PhaseMode phase;
        // Puts band 1 on left and band 2 on mid, which takes two filters in series unless the
        // phase is linear.
        bool twoStages;
        // The one parameter changed while the equalizer runs, and its new value.
        int parameter;
        float value;
    };
    // The rows cover a plain gain change in each phase mode, a change that adds a stage and
    // changes of the phase mode itself, where old and new filters differ in length and latency.
    const Change changes[] = {
        {"minimum phase, gain", 2, FirEqualizer::minimumPhase, false, FirEqualizer::gainId, 6.0f},
        {"mixed phase, mono, gain", 1, FirEqualizer::mixedPhase, false, FirEqualizer::gainId, 6.0f},
        {"mixed phase, two stages, gain", 2, FirEqualizer::mixedPhase, true, FirEqualizer::gainId, 6.0f},
        {"linear phase, gain", 2, FirEqualizer::linearPhase, true, FirEqualizer::gainId, 6.0f},
        {"one stage to two", 2, FirEqualizer::mixedPhase, false, FirEqualizer::channelModeId + 1,
         static_cast<float>(FirEqualizer::mid)},
        {"mixed to linear phase", 2, FirEqualizer::mixedPhase, true, FirEqualizer::phaseModeId,
         static_cast<float>(FirEqualizer::linearPhase)},
        {"linear to minimum phase", 2, FirEqualizer::linearPhase, false, FirEqualizer::phaseModeId,
         static_cast<float>(FirEqualizer::minimumPhase)},
    };
    const int block = 512;
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        FirEqualizer equalizer;
        equalizer.setParameterValue(FirEqualizer::phaseModeId, change.phase, nullptr, false);
        equalizer.setParameterValue(FirEqualizer::frequencyId, 1000.0f, nullptr, false);
        equalizer.setParameterValue(FirEqualizer::gainId, -3.0f, nullptr, false);
        equalizer.setParameterValue(FirEqualizer::filterTypeId + 1, FirEqualizer::peak, nullptr, false);
        equalizer.setParameterValue(FirEqualizer::frequencyId + 1, 3000.0f, nullptr, false);
        equalizer.setParameterValue(FirEqualizer::gainId + 1, 4.0f, nullptr, false);
        if (change.twoStages)
        {
            equalizer.setParameterValue(FirEqualizer::channelModeId, FirEqualizer::left, nullptr, false);
            equalizer.setParameterValue(FirEqualizer::channelModeId + 1, FirEqualizer::mid, nullptr, false);
        }
        ASSERT_TRUE(
            equalizer.setFormat(defaultFormat(change.channels, 48000.0), defaultFormat(change.channels, 48000.0)));
        equalizer.setEstimatedBlockSize(block);
        const auto input = zelvane::test::noise(change.channels, 48000, 3);
        int position = 0;
        const auto next = [&]
        {
            // Every block a fresh section, so that the working blocks are never the caller's.
            Signal32 section = input.extractSection(position, block);
            // The wrap keeps each start below 47488, so a section of 512 always ends within the
            // 48000 samples of noise.
            position = (position + block) % (48000 - block);
            return section;
        };
        // Past the history the hand-over reads, with the filters in steady use.
        for (int k = 0; k < 40; ++k)
            equalizer.process(next(), false);

        // The sections are cut beforehand, because cutting them allocates and would be counted. If
        // the design takes longer than 400 blocks, the loop below goes round them again.
        std::vector<Signal32> sections;
        for (int k = 0; k < 400; ++k)
            sections.push_back(next());
        const int before = equalizer.getDesignsTakenOver();
        equalizer.setParameterValue(change.parameter, change.value, nullptr, false);
        long allocations = 0;
        size_t k = 0;
        {
            // The design is made on another thread: on a loaded machine, or under a sanitizer, it
            // takes seconds.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Counts from here to the end of the scope. The assertions stand outside it, so that
            // nothing they allocate is counted.
            const zelvane::test::AllocationCount count;
            // The change itself, the blocks while the design is made, the hand-over and the block after.
            for (int after = -1; after < 1 && std::chrono::steady_clock::now() < deadline; ++k)
            {
                const Signal32 out = equalizer.process(sections[k % sections.size()], false);
                if (after >= 0 || equalizer.getDesignsTakenOver() > before)
                    ++after;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            allocations = count.get();
        }
        // Checked before the allocations: when the deadline ends the loop, a count of zero would
        // say nothing about the hand-over.
        ASSERT_EQ(equalizer.getDesignsTakenOver(), before + 1) << "the new design was not taken over";
        EXPECT_EQ(allocations, 0);
    }
}

// A design taken over continues as if its filters had run all along: once its cross-fade is
// over, the output is that of an equalizer set so from the start, whichever thread ran the new
// filters over the recent input and however far behind they were.
TEST(FirEqualizer, ATakenOverDesignContinuesAsIfItHadRunAllAlong)
{
    // One way of getting from the old design to the new one; the names say how far the new filters
    // lag behind the input when they are taken over.
    struct Case
    {
        const char* name;
        FirEqualizer::PhaseMode phase;
        bool twoStages;
        /** Blocks processed without a pause while the design is made: how far behind it falls. */
        int blocksWhileDesigning;
    };
    const Case cases[] = {
        {"minimum phase", FirEqualizer::minimumPhase, false, 0},
        {"minimum phase, far behind", FirEqualizer::minimumPhase, false, 40},
        {"mixed phase, two stages", FirEqualizer::mixedPhase, true, 0},
        {"linear phase, two stages, behind", FirEqualizer::linearPhase, true, 12},
    };
    const int block = 512;
    // 192000 samples are 375 blocks of 512. The wait below stops at block 300 and four more
    // follow, so the input never runs out.
    const auto input = zelvane::test::noise(2, 48000 * 4, 5);
    // Cuts by block number, so both equalizers can be given the same input at the same position.
    const auto section = [&](int k) { return input.extractSection(k * block, block); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // gain is that of band 2 and the only difference between the two equalizers. ASSERT_TRUE
        // needs a function returning void, which this lambda is.
        const auto configure = [&](FirEqualizer& equalizer, float gain)
        {
            equalizer.setParameterValue(FirEqualizer::phaseModeId, c.phase, nullptr, false);
            equalizer.setParameterValue(FirEqualizer::frequencyId, 1000.0f, nullptr, false);
            equalizer.setParameterValue(FirEqualizer::gainId, -3.0f, nullptr, false);
            equalizer.setParameterValue(FirEqualizer::filterTypeId + 1, FirEqualizer::peak, nullptr, false);
            equalizer.setParameterValue(FirEqualizer::frequencyId + 1, 3000.0f, nullptr, false);
            equalizer.setParameterValue(FirEqualizer::gainId + 1, gain, nullptr, false);
            if (c.twoStages)
            {
                equalizer.setParameterValue(FirEqualizer::channelModeId, FirEqualizer::left, nullptr, false);
                equalizer.setParameterValue(FirEqualizer::channelModeId + 1, FirEqualizer::mid, nullptr, false);
            }
            ASSERT_TRUE(equalizer.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
            equalizer.setEstimatedBlockSize(block);
        };
        FirEqualizer changed;
        ASSERT_NO_FATAL_FAILURE(configure(changed, 4.0f));
        int k = 0;
        for (; k < 40; ++k)
            changed.process(section(k), false);
        const int before = changed.getDesignsTakenOver();
        // Only band 2 changes: in two stages, the second, so that both see the same first stage.
        changed.setParameterValue(FirEqualizer::gainId + 1, -6.0f, nullptr, false);
        // The first block after the change hands the new settings to the design thread; the blocks
        // that follow without a pause are input the new filters have to catch up with.
        changed.process(section(k++), false);
        for (int i = 0; i < c.blocksWhileDesigning; ++i)
            changed.process(section(k++), false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The input runs out after 300 blocks: under a sanitizer on a busy machine the design
        // needs longer pauses between them.
        while (changed.getDesignsTakenOver() == before && std::chrono::steady_clock::now() < deadline && k < 300)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(zelvane::test::waitBound(5)));
            changed.process(section(k++), false);
        }
        ASSERT_GT(changed.getDesignsTakenOver(), before) << "the new design was not taken over";
        // Block k, the first after the loop, may still hold the cross-fade and is left out. If the
        // hand-over shows after block 45, k is 46, outputs holds blocks 46 to 49 and the
        // comparison covers 47 to 49.
        const int firstCompared = k + 1;
        std::vector<Signal32> outputs;
        for (int i = 0; i < 4; ++i)
            outputs.push_back(changed.process(section(k++), false));

        FirEqualizer fromTheStart;
        ASSERT_NO_FATAL_FAILURE(configure(fromTheStart, -6.0f));
        // The reference runs through the whole input from block 0, because its output depends on
        // the history in its filters as well as on the current block.
        for (int i = 0; i < firstCompared; ++i)
            fromTheStart.process(section(i), false);
        for (int i = 1; i < 4; ++i)
        {
            // outputs[i] is block firstCompared + i - 1; the reference has to be fed in this same
            // order, one block for each comparison.
            const Signal32 expected = fromTheStart.process(section(firstCompared + i - 1), false);
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < block; ++n)
                    ASSERT_NEAR(outputs[static_cast<size_t>(i)].getReadPointer(ch)[n], expected.getReadPointer(ch)[n],
                                1e-4)
                        << "block " << i << " channel " << ch << " sample " << n;
        }
    }
}

// A design made for 44.1 kHz is still under way when the format moves to 48 kHz. Its gain of +12
// dB marks it: if it were installed, the sine at the band's centre would rise from 0 to 12 dB.
TEST(FirEqualizer, ADesignForAnEarlierFormatIsDropped)
{
    FirEqualizer equalizer;
    equalizer.setParameterValue(FirEqualizer::phaseModeId, FirEqualizer::minimumPhase, nullptr, false);
    equalizer.setParameterValue(FirEqualizer::frequencyId, 1000.0f, nullptr, false);
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(1, 44100.0), defaultFormat(1, 44100.0)));
    equalizer.setParameterValue(FirEqualizer::gainId, 12.0f, nullptr, false);
    equalizer.process(Signal32(1, 1024, 0.0f), false); // hands the +12 dB design to the thread
    // Back to flat before the new format is set, so that every design that belongs to 48 kHz
    // leaves the level at 0 dB.
    equalizer.setParameterValue(FirEqualizer::gainId, 0.0f, nullptr, false);
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    // The +12 dB design finishes meanwhile; it must never be installed.
    int offset = 0;
    // 100 blocks with pauses of 10 ms give the outdated design at least a second to finish and
    // turn up.
    for (int block = 0; block < 100; ++block)
    {
        const auto out = equalizer.process(sine(1, 1024, 1000.0, 48000.0, 0.25f, offset), false);
        offset += 1024;
        // The first three blocks may hold the onset and are not measured.
        if (block > 2)
        {
            ASSERT_NEAR(20.0f * std::log10(out.getRmsLevel() / (0.25f / std::sqrt(2.0f))), 0.0f, 0.1f) << block;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The spectrum is scaled so that a sine of amplitude 1 reads 1. Only the second slot is on, which
// also shows that a disabled slot yields an empty result while the other one works.
TEST(FirEqualizer, AnalyzerReadsAFullScaleSineAsOne)
{
    FirEqualizer equalizer;
    equalizer.setParameterValue(FirEqualizer::analyzerMode1Id, FirEqualizer::analyzerDisabled, nullptr, false);
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // Analysis runs only while at least one editor is counted; without this the spectrum would
    // stay empty.
    ++equalizer.editorCount;
    equalizer.setParameterValue(FirEqualizer::analyzerMode2Id, FirEqualizer::outputLeft, nullptr, false);
    equalizer.process(sine(2, 4800, 1000.0, 48000.0, 1.0f), false);
    equalizer.process(sine(2, 9600, 1000.0, 48000.0, 1.0f, 4800), false);
    ASSERT_TRUE(equalizer.analysisUpdated.load());
    EXPECT_TRUE(equalizer.takeAnalysis(0).isEmpty());
    const auto spectrum = equalizer.takeAnalysis(1);
    // process raises the flag and taking the result lowers it, so an editor can poll it to learn
    // whether there is anything new.
    EXPECT_FALSE(equalizer.analysisUpdated.load());
    // 8193 bins, from zero to half the rate of a transform over 16384 samples.
    ASSERT_EQ(spectrum.getNumSamples(), 2 * 4096 + 1);
    ASSERT_EQ(spectrum.getNumChannels(), 1);
    // 1 kHz at bin 1000 x 16384 / 48000 = 341.3.
    float peak = 0.0f;
    // The frequency falls between two bins, so the largest value nearby is taken; bins 336 to 347
    // cover about 984 to 1017 Hz.
    for (int k = 336; k <= 347; ++k)
        peak = std::max(peak, spectrum.getReadPointer(0)[k]);
    EXPECT_NEAR(peak, 1.0f, 0.02f);

    equalizer.resetAnalyzer();
    EXPECT_TRUE(equalizer.takeAnalysis(1).isEmpty());
}

// With a tilt of 3, a full-scale sine at 2 kHz reads +3 dB instead of 0 dB. The second part turns
// the tilt off and watches how fast a bin sinks once the signal has stopped.
TEST(FirEqualizer, AnalyzerTiltAndFall)
{
    FirEqualizer equalizer;
    equalizer.setParameterValue(FirEqualizer::analyzerMode2Id, FirEqualizer::analyzerDisabled, nullptr, false);
    equalizer.setParameterValue(FirEqualizer::phaseModeId, FirEqualizer::minimumPhase, nullptr, false);
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    ++equalizer.editorCount;
    equalizer.analyzerTilt = 3.0f;
    equalizer.process(sine(1, 6000, 2000.0, 48000.0, 1.0f), false);
    const auto tilted = equalizer.takeAnalysis(0);
    float peak = 0.0f;
    for (int k = 677; k <= 689; ++k) // 2 kHz at bin 682.7
        peak = std::max(peak, tilted.getReadPointer(0)[k]);
    EXPECT_NEAR(20.0f * std::log10(peak), 3.0f, 0.2f);

    // One second of silence lowers a bin by the drop rate.
    equalizer.analyzerTilt = 0.0f;
    // Drops the tilted spectrum, which would otherwise still be held in the bins and blur the
    // starting level.
    equalizer.resetAnalyzer();
    equalizer.process(sine(1, 6000, 2000.0, 48000.0, 1.0f, 6000), false);
    // Bin 683 is the one nearest to 682.7. The same bin is read before and after, so its exact
    // share of the peak cancels in the ratio.
    const float before = equalizer.takeAnalysis(0).getReadPointer(0)[683];
    equalizer.process(Signal32(1, 48000, 0.0f), false);
    const float after = equalizer.takeAnalysis(0).getReadPointer(0)[683];
    // The drop rate is 48 dB per second. The tolerance of 3 dB equals 62.5 ms of fall, which
    // leaves room for the sine to clear the analyzed stretch before the fall begins.
    EXPECT_NEAR(20.0f * std::log10(after / before), -48.0f, 3.0f);
}

// Both conditions are needed. First the slots have their default modes but no editor is counted,
// then an editor is counted but both modes are 0. The flag starts out false and is never taken
// here, so a single analysis in either half would leave it set.
TEST(FirEqualizer, NoAnalysisWithoutAnEditorOrWithBothSlotsOff)
{
    FirEqualizer equalizer;
    ASSERT_TRUE(equalizer.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    equalizer.process(sine(2, 9600, 1000.0, 48000.0, 0.5f), false);
    EXPECT_FALSE(equalizer.analysisUpdated.load());
    ++equalizer.editorCount;
    equalizer.setParameterValue(FirEqualizer::analyzerMode1Id, 0.0f, nullptr, false);
    equalizer.setParameterValue(FirEqualizer::analyzerMode2Id, 0.0f, nullptr, false);
    equalizer.process(sine(2, 9600, 1000.0, 48000.0, 0.5f), false);
    EXPECT_FALSE(equalizer.analysisUpdated.load());
}
} // namespace
} // namespace firEqualizerTest
