// With their panels open, the dynamics and limit processors feed the panels' meters from the
// processing thread without allocating; the panels measure what arrived on the message thread.
#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/DynamicsUI.h"
#include "processors/dynamics/LimitProcessor.h"
#include "processors/dynamics/LimitUI.h"

#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace velmor::audio;

namespace
{
template <typename Processor, typename Panel> void expectSteadyProcessingAllocatesNothing()
{
    Processor processor;
    processor.initializePresetHandling(&processor);
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    ASSERT_TRUE(processor.setFormat(format, format));
    Panel panel(&processor);
    std::vector<Signal32> inputs{Signal32(2, 512, 0.5f)};
    std::vector<Signal32> outputs;
    for (int block = 0; block < 4; ++block)
        processor.process(inputs, outputs, false);
    panel.timerCallback();
    long count = 0;
    {
        const zelvane::test::AllocationCount allocations;
        for (int block = 0; block < 16; ++block)
            processor.process(inputs, outputs, false);
        count = allocations.get();
    }
    EXPECT_EQ(count, 0);
    panel.timerCallback();
    // 20 blocks of 512 samples make 10 analysis blocks of 20 ms in both meters.
    const auto levels = panel.getLevelMeter().getPeakHistory();
    const auto gains = panel.getChangeMeter().getPeakHistory();
    ASSERT_GT(levels.getNumSamples(), 10);
    EXPECT_GT(levels.getReadPointer(0)[levels.getNumSamples() - 1], 0.0f);
    EXPECT_GT(gains.getReadPointer(0)[gains.getNumSamples() - 1], 0.0f);
}
} // namespace

TEST(DynamicsPanelMeters, DynamicsProcessingWithThePanelOpenAllocatesNothing)
{
    expectSteadyProcessingAllocatesNothing<DynamicsProcessor, DynamicsUI>();
}

TEST(DynamicsPanelMeters, LimitProcessingWithThePanelOpenAllocatesNothing)
{
    expectSteadyProcessingAllocatesNothing<LimitProcessor, LimitUI>();
}
