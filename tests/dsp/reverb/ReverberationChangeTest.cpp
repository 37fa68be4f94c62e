#include "dsp/blocks/FftPlanner.h"
#include "dsp/reverb/Reverberation.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvane::test::reverberationChangeTest
{
namespace
{
using velmor::audio::FftPlanner;
using velmor::audio::Reverberation;
using velmor::audio::Signal32;

/** The reverberation at 48 kHz stereo, in 512-sample blocks, settled at its current settings. */
struct Rig
{
    explicit Rig(int latency, float algorithm = 0.0f, bool settleNow = true)
    {
        reverb.setParameterValue(Reverberation::algorithm, algorithm, nullptr, false);
        velmor::audio::AudioFormat format;
        format.setSampleRate(48000.0);
        format.createDefaultChannelMapping(2);
        EXPECT_TRUE(reverb.setFormat(format, format));
        reverb.setEstimatedBlockSize(512);
        reverb.setProcessingLatency(latency);
        // As a player starts: reset once the block size is known.
        reverb.reset();
        inputs[0] = noise(2, 512, 5, 0.5f);
        if (settleNow)
            settle();
    }

    /** Blocks with pauses long enough for the updater threads to finish and hand over. */
    void settle()
    {
        for (int i = 0; i < 12; ++i)
        {
            run(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }

    void run(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            const FftPlanner::ProcessingScope scope;
            reverb.process(inputs, outputs, false);
        }
    }

    Reverberation reverb;
    std::vector<Signal32> inputs{Signal32()};
    std::vector<Signal32> outputs;
};

struct Moved
{
    long allocations = 0;
    long plans = 0;
    /** Pages the processing thread touched for the first time. */
    long pages = 0;
};

/** Counts over the 13 blocks after the change (as an audio thread sees them: a little time
    passes between blocks), then lets the updater finish. */
Moved change(Rig& rig, int index, float value)
{
    const long plans = FftPlanner::getPlansWhileProcessing() + FftPlanner::getDestroysWhileProcessing();
    Moved moved;
    rig.reverb.setParameterValue(index, value, nullptr, false);
    {
        const long pages = touchedPagesOfThisThread();
        const AllocationCount allocations;
        for (int b = 0; b < 13; ++b)
        {
            rig.run(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        moved.allocations = allocations.get();
        moved.pages = touchedPagesOfThisThread() - pages;
    }
    moved.plans = FftPlanner::getPlansWhileProcessing() + FftPlanner::getDestroysWhileProcessing() - plans;
    return moved;
}

/** Every parameter to its far ends and back on each late reverb, each change measured as an
    audio thread sees it; check gets what moved and a description of the change. */
template <typename Check> void sweepChanges(int latency, Check check)
{
    Rig rig(latency);
    // Each late reverb has settings of its own to rebuild.
    for (float algorithm : {1.0f, 0.0f})
    {
        check(change(rig, Reverberation::algorithm, algorithm), "Algorithm at " + std::to_string(algorithm));
        rig.settle();
        for (int i = 0; i < rig.reverb.getNumOfParameters(); ++i)
        {
            if (!rig.reverb.hasParameter(i) || i == Reverberation::algorithm)
                continue;
            const auto description = rig.reverb.getParameterDescription(i);
            // The far ends and back: the largest rebuilds (room, pre-delay, dispersion) and a
            // switch both ways.
            for (float value : {description.maximum, description.minimum, description.defaultValue})
                check(change(rig, i, value),
                      description.name + " at " + std::to_string(value) + ", algorithm " + std::to_string(algorithm));
            // What a change handed to the updater finishes before the next one.
            rig.settle();
        }
    }
}

void expectNoAllocationOnAnyChange(int latency)
{
    sweepChanges(latency,
                 [](const Moved& moved, const std::string& what)
                 {
                     EXPECT_EQ(moved.allocations, 0) << what;
                     EXPECT_EQ(moved.plans, 0) << "FFT plans made or destroyed: " << what;
                 });
}
} // namespace

TEST(ReverberationChange, NoParameterChangeAllocatesOrPlansWhileProcessing)
{
    expectNoAllocationOnAnyChange(0);
}

// Storage that a change brings into use (a glide's ramp, the spread's mix, a new early-reflection
// filter's first block, the dispersion stage) is written where it is made: a page the
// processing thread touches for the first time costs it a fault in the middle of a block. On a
// busy machine a single page now and then faults once for reasons outside the code: what the
// code touches first faults in both of two passes, each on a new instance.
TEST(ReverberationChange, NoParameterChangeFaultsInPagesWhileProcessing)
{
    if (!touchedPagesAreTheCodes)
        GTEST_SKIP() << touchedPagesInflated;
    std::map<std::string, long> fewest;
    const auto note = [&](const std::string& what, long pages)
    {
        const auto [at, added] = fewest.emplace(what, pages);
        if (!added)
            at->second = std::min(at->second, pages);
    };
    for (int pass = 0; pass < 2; ++pass)
    {
        {
            // The first use counts as a change too: the long response's largest sections first
            // compute several seconds into the stream.
            Rig fresh(0, 0.0f, false);
            const long pages = touchedPagesOfThisThread();
            fresh.run(6 * 48000 / 512);
            note("first six seconds", touchedPagesOfThisThread() - pages);
        }
        sweepChanges(0, [&](const Moved& moved, const std::string& what) { note(what, moved.pages); });
    }
    for (const auto& [what, pages] : fewest)
        EXPECT_EQ(pages, 0) << what;
}

// Begun on the legacy hall, the other late reverb and the modulation delay have never been idle
// in a block: leaving it and coming back allocates nothing all the same.
TEST(ReverberationChange, LeavingTheAlgorithmItBeganWithAllocatesNothing)
{
    Rig rig(0, 1.0f);
    for (float algorithm : {0.0f, 1.0f, 0.0f})
    {
        EXPECT_EQ(change(rig, Reverberation::algorithm, algorithm).allocations, 0) << "Algorithm at " << algorithm;
        rig.settle();
    }
}

// With a processing latency the blocks go to the pool thread in pieces: handing them over and
// collecting the results allocates nothing on the calling thread, steadily and after the
// heaviest changes (the pieces run the same processing as above).
TEST(ReverberationChange, PoolModeAllocatesNothingOnTheCallingThread)
{
    Rig rig(1024);
    long steady = 0;
    {
        const AllocationCount allocations;
        rig.run(16);
        steady = allocations.get();
    }
    EXPECT_EQ(steady, 0) << "steady blocks";
    const std::pair<int, float> changes[] = {{Reverberation::algorithm, 1.0f},      {Reverberation::roomSize, 100.0f},
                                             {Reverberation::dispersion, 100.0f},   {Reverberation::preDelay, 500.0f},
                                             {Reverberation::outputEq + 1, 200.0f}, {Reverberation::swirl, 100.0f},
                                             {Reverberation::algorithm, 0.0f},      {Reverberation::dryLevel, 18.0f}};
    for (const auto& [index, value] : changes)
    {
        const Moved moved = change(rig, index, value);
        EXPECT_EQ(moved.allocations, 0) << rig.reverb.getParameterDescription(index).name << " at " << value;
        rig.settle();
    }
}
} // namespace zelvane::test::reverberationChangeTest
