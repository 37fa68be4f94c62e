// Settings changed from the message thread while the audio thread processes: the latency
// preference, parameters, older presets and a level meter coming and going. The pool path's
// caller waits for a piece while holding the queue lock, and the piece needs the state lock, so
// any change that held the state lock while asking for the queue lock would hang all three.
#include "dsp/processor/BaseAudioWriter.h"
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using velmor::audio::Reverberation;
using velmor::audio::RoomcastProcessor;
using velmor::audio::Signal32;

namespace zelvane::test
{
namespace
{
// Takes each block whole by returning its full sample count. The counter is atomic because blocks
// may arrive on a different thread from the one that owns the writer.
class CountingWriter : public velmor::audio::BaseAudioWriter
{
public:
    int write(const Signal32& block) override
    {
        samples.fetch_add(block.getNumSamples());
        return block.getNumSamples();
    }
    std::atomic<long> samples{0};
};

std::unique_ptr<juce::XmlElement> olderPreset(int round)
{
    auto root = std::make_unique<juce::XmlElement>("Preset");
    auto* settings = root->createNewChildElement("ParameterSettings");
    // Indexed by legacy id, 0 to 22.
    const float values[] = {-6, -3, 1.5f, 150, 300, 8000, 10,   70, 80, 2,     30, -4,
                            5,  60, 12,   250, 3,   6,    6000, -2, 6,  12000, 24};
    for (int id = 0; id < 23; ++id)
    {
        auto* entry = settings->createNewChildElement("Parameter");
        entry->setAttribute("id", id);
        entry->setAttribute("name", id == 1 ? "ReverbLevel" : "P");
        // Only id 7 varies. The test passes rounds 0, 10, 20 and so on, giving 20, 30 up to 70 and
        // then 20 again, so successive presets always differ.
        entry->setAttribute("value", id == 7 ? 20.0 + round % 60 : values[id]);
    }
    return root;
}
} // namespace

TEST(ReverbConcurrency, SettingsChangesDuringProcessingNeverDeadlock)
{
    RoomcastProcessor processor;
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    processor.setProperty(RoomcastProcessor::latencyProperty, 1024, true);
    // Declared after the processor and therefore destroyed before it, so it must be detached
    // before the test returns.
    CountingWriter meter;

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> changes{0};
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    // Guarded by doneMutex, unlike the atomics above, because the main thread's timed wait tests
    // it as its condition.
    int finished = 0;
    const auto finish = [&]
    {
        std::lock_guard<std::mutex> lock(doneMutex);
        ++finished;
        doneSignal.notify_all();
    };

    std::thread audio(
        [&]
        {
            const Signal32 block = noise(2, 256, 9, 0.3f);
            // Runs until the message thread has made all its changes, so each change meets live
            // processing.
            while (!stop.load())
            {
                processor.process(block, false);
                blocks.fetch_add(1);
            }
            finish();
        });
    std::thread message(
        [&]
        {
            constexpr int latencies[] = {0, 512, 1024, 2048, 1, 4096, 1024};
            // The values cycle with different periods (7, 20, 2, 100 and 3), so the rounds keep
            // meeting new combinations of latency and parameters.
            for (int round = 0; round < 300; ++round)
            {
                processor.setProperty(RoomcastProcessor::latencyProperty, latencies[round % 7], true);
                processor.setParameterValue(Reverberation::reverbTime, 0.5f + static_cast<float>(round % 20), nullptr,
                                            true);
                processor.setParameterValue(Reverberation::algorithm, static_cast<float>(round % 2), nullptr, true);
                processor.setParameterValue(Reverberation::roomSize, static_cast<float>(round % 100), nullptr, true);
                processor.setParameterValue(Reverberation::dispersion, static_cast<float>(round % 3 * 20), nullptr,
                                            true);
                // Thirty times in all, a whole preset is applied over the parameters just set.
                if (round % 10 == 0)
                {
                    auto preset = olderPreset(round);
                    processor.checkForLegacyPreset(preset.get());
                }
                // Even rounds attach the meter and odd ones detach it, so it is never attached
                // twice in a row.
                if (round % 2 == 0)
                    processor.addOutputTap(&meter);
                else
                    processor.removeOutputTap(&meter);
                changes.fetch_add(1);
                // Let some blocks through between changes.
                const int seen = blocks.load();
                // Two more blocks are needed because the first to finish may have begun before the
                // changes; the second must have started after them. If processing hangs, this loop
                // spins on and the main thread's timeout reports it.
                while (blocks.load() < seen + 2 && !stop.load())
                    std::this_thread::yield();
            }
            stop.store(true);
            finish();
        });

    // The main thread waits here instead of joining at once, since a join on a hung thread would
    // never return.
    std::unique_lock<std::mutex> lock(doneMutex);
    if (!doneSignal.wait_for(lock, std::chrono::minutes(3), [&] { return finished == 2; }))
    {
        // Deadlocked threads cannot be joined: report and end the program.
        std::fprintf(stderr, "deadlock: %d settings changes and %d blocks, then nothing\n", changes.load(),
                     blocks.load());
        std::fflush(stderr);
        std::abort();
    }
    lock.unlock();
    // Both threads have already counted themselves finished, so the joins wait only for them to
    // return.
    audio.join();
    message.join();
    processor.removeOutputTap(&meter);
    EXPECT_EQ(changes.load(), 300);
    // Each of the 300 rounds waits for two further blocks, so a complete run has processed at
    // least 600.
    EXPECT_GT(blocks.load(), 300);
}
} // namespace zelvane::test
