#pragma once

// Helpers the restoration processors' tests share: notifications checked against the processing
// thread, and allocation counts over blocks of looped material.
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/Signal32.h"
#include "tests/dsp/reverb/AllocationCount.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace zelvane::test
{
/** Records every notification and whether it came from inside process. */
struct ProcessNotificationListener : velmor::audio::BaseAudioProcessor::Listener
{
    std::vector<std::pair<int, float>> changes;
    int duringProcess = 0;
    bool processing = false;
    void parameterChanged(int index, float value, void*) override
    {
        changes.emplace_back(index, value);
        duringProcess += processing ? 1 : 0;
    }
    void settingsChanged() override {}
    void formatChanged(const velmor::audio::AudioFormat&, const velmor::audio::AudioFormat&) override {}

    /** Processes the block, counting what is told meanwhile as told from inside process. */
    template <typename Processor> void processWatched(Processor& processor, velmor::audio::Signal32& block)
    {
        processing = true;
        processor.process(block, false);
        processing = false;
    }
    /** Forgets what was told so far and has the processor tell what it holds back. */
    template <typename Processor> void deliverPendingFrom(Processor& processor)
    {
        changes.clear();
        processor.deliverPendingNotifications();
    }
};

/** Processes `blocks` blocks of the two channels' material, each block the size of `block`,
    starting at the material's start and looping over it. */
template <typename Processor>
void processLoopedStereo(Processor& processor, velmor::audio::Signal32& block, const std::vector<float>& left,
                         const std::vector<float>& right, int blocks, bool bypass)
{
    const int frames = block.getNumSamples();
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < frames; ++i)
        {
            const auto n = static_cast<size_t>(b * frames + i);
            block.getWritePointer(0)[i] = left[n % left.size()];
            block.getWritePointer(1)[i] = right[n % right.size()];
        }
        processor.process(block, bypass);
    }
}

/** The allocations made on this thread while `work` runs. */
template <typename Work> long allocationsDuring(Work&& work)
{
    const AllocationCount allocations;
    std::forward<Work>(work)();
    return allocations.get();
}
} // namespace zelvane::test
