#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/reverb/AllocationCount.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelvane::test
{
namespace
{
using velmor::audio::BaseAudioProcessor;
using velmor::audio::Dynamics;
using velmor::audio::Limiter;
using velmor::audio::Signal32;

struct AllocationCase
{
    std::string core;
    int factor;
};

std::unique_ptr<BaseAudioProcessor> makeCore(const AllocationCase& c)
{
    if (c.core == "limiter")
    {
        auto limiter = std::make_unique<Limiter>();
        limiter->setParameterValue(Limiter::oversamplingIndex, static_cast<float>(c.factor), nullptr, false);
        limiter->setParameterValue(Limiter::inputLevelIndex, 12.0f, nullptr, false);
        return limiter;
    }
    auto dynamics = std::make_unique<Dynamics>();
    dynamics->setParameterValue(Dynamics::oversamplingIndex, static_cast<float>(c.factor), nullptr, false);
    dynamics->setParameterValue(Dynamics::thresholdIndex, -20.0f, nullptr, false);
    return dynamics;
}

class DynamicsAllocation : public ::testing::TestWithParam<AllocationCase>
{
};

// Once the format and block size are set, a block allocates nothing, whatever the factor.
TEST_P(DynamicsAllocation, ProcessingAllocatesNothing)
{
    const AllocationCase c = GetParam();
    auto core = makeCore(c);
    ASSERT_TRUE(core->setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    core->setEstimatedBlockSize(1024);
    const Signal32 loud = cosine(2, 1024, 0.9f, 997.0, 48000.0);
    const Signal32 short_ = cosine(2, 300, 0.9f, 3001.0, 48000.0);
    // Through the vector form with the caller's vectors kept from block to block, as a chain
    // keeps them: the output it still holds must not make the core copy its working blocks.
    std::vector<Signal32> inputs{loud};
    std::vector<Signal32> outputs;
    // The first block takes the parameters set above.
    core->process(inputs, outputs, false);
    long count = 0;
    {
        const AllocationCount allocations;
        for (int block = 0; block < 40; ++block)
        {
            inputs[0] = block % 3 == 2 ? short_ : loud;
            core->process(inputs, outputs, false);
        }
        count = allocations.get();
    }
    EXPECT_EQ(count, 0) << c.core << " at factor " << c.factor;
}

INSTANTIATE_TEST_SUITE_P(Factors, DynamicsAllocation,
                         ::testing::Values(AllocationCase{"limiter", 1}, AllocationCase{"limiter", 2},
                                           AllocationCase{"limiter", 4}, AllocationCase{"dynamics", 1},
                                           AllocationCase{"dynamics", 2}, AllocationCase{"dynamics", 4}),
                         [](const auto& info) { return info.param.core + std::to_string(info.param.factor); });
// Switching a side-chain equaliser section on or off while running allocates nothing on the
// processing thread: the filter is designed and run once on the updater thread, then swapped in.
TEST(DynamicsAllocation, SideChainEqualiserSwitchedWhileRunningAllocatesNothing)
{
    for (int factor : {1, 4})
    {
        Dynamics d;
        d.setParameterValue(Dynamics::oversamplingIndex, static_cast<float>(factor), nullptr, false);
        ASSERT_TRUE(d.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        d.setEstimatedBlockSize(512);
        std::vector<Signal32> inputs{cosine(2, 512, 0.9f, 997.0, 48000.0)};
        std::vector<Signal32> outputs;
        for (int block = 0; block < 4; ++block)
            d.process(inputs, outputs, false);
        for (int enable : {Dynamics::lowCutEnableIndex, Dynamics::peakEnableIndex, Dynamics::highCutEnableIndex})
            for (float value : {1.0f, 0.0f})
            {
                d.setParameterValue(enable, value, nullptr, false);
                long count = 0;
                {
                    const AllocationCount allocations;
                    d.process(inputs, outputs, false);
                    d.waitForRebuilds();
                    for (int block = 0; block < 3; ++block)
                        d.process(inputs, outputs, false);
                    count = allocations.get();
                }
                EXPECT_EQ(count, 0) << "factor " << factor << ", parameter " << enable << " at " << value;
                EXPECT_EQ(d.hasSideChainFilter(), value > 0.5f);
            }
    }
}
} // namespace
} // namespace zelvane::test
