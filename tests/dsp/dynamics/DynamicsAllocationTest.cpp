#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/reverb/AllocationCount.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/resource.h>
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
// Changes while running allocate nothing on the processing thread: a side-chain equaliser
// section switched on or off (designed and run once on the updater thread, then swapped in),
// the hold time and the look-ahead (room made for their longest at format time), and the
// oversampling factor (a path made for every factor at format time; the side-chain equaliser
// for the new rate designed on the updater thread).
TEST(DynamicsAllocation, ChangesWhileRunningAllocateNothing)
{
    struct Change
    {
        const char* core;
        int parameter;
        float value;
    };
    const Change changes[] = {
        {"dynamics", Dynamics::lowCutEnableIndex, 1.0f}, {"dynamics", Dynamics::lowCutEnableIndex, 0.0f},
        {"dynamics", Dynamics::peakEnableIndex, 1.0f},   {"dynamics", Dynamics::highCutEnableIndex, 1.0f},
        {"dynamics", Dynamics::holdIndex, 500.0f},       {"dynamics", Dynamics::holdIndex, 20.0f},
        {"dynamics", Dynamics::latencyIndex, 30.0f},     {"dynamics", Dynamics::latencyIndex, 1.0f},
        {"limiter", Limiter::lookAheadIndex, 30.0f},     {"limiter", Limiter::lookAheadIndex, 0.0f},
        {"dynamics", Dynamics::oversamplingIndex, 2.0f}, {"dynamics", Dynamics::oversamplingIndex, 4.0f},
        {"dynamics", Dynamics::oversamplingIndex, 1.0f}, {"dynamics", Dynamics::oversamplingIndex, 3.0f},
        {"limiter", Limiter::oversamplingIndex, 2.0f},   {"limiter", Limiter::oversamplingIndex, 4.0f},
        {"limiter", Limiter::oversamplingIndex, 1.0f},   {"limiter", Limiter::oversamplingIndex, 3.0f},
    };
    for (int factor : {1, 4})
        for (const char* core : {"dynamics", "limiter"})
        {
            auto processor = makeCore({core, factor});
            ASSERT_TRUE(processor->setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
            processor->setEstimatedBlockSize(512);
            std::vector<Signal32> inputs{cosine(2, 512, 0.9f, 997.0, 48000.0)};
            std::vector<Signal32> outputs;
            for (int block = 0; block < 4; ++block)
                processor->process(inputs, outputs, false);
            auto* dynamics = dynamic_cast<Dynamics*>(processor.get());
            for (const auto& change : changes)
            {
                if (std::string(change.core) != core)
                    continue;
                processor->setParameterValue(change.parameter, change.value, nullptr, false);
                long count = 0;
                {
                    const AllocationCount allocations;
                    processor->process(inputs, outputs, false);
                    if (dynamics != nullptr)
                        dynamics->waitForRebuilds();
                    for (int block = 0; block < 3; ++block)
                        processor->process(inputs, outputs, false);
                    count = allocations.get();
                }
                EXPECT_EQ(count, 0) << core << " at factor " << factor << ", parameter " << change.parameter << " at "
                                    << change.value;
            }
            if (dynamics != nullptr)
            {
                EXPECT_TRUE(dynamics->hasSideChainFilter());
            }
        }
}
// The paths of every factor have their storage written when the format is set: the first block
// after a change of oversampling faults no page in (each fault costs the block a page's zeroing,
// two megabytes for the large blocks).
TEST(DynamicsAllocation, AChangeOfOversamplingFaultsNoPageIn)
{
    const auto faults = []
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    std::vector<Signal32> inputs{cosine(2, 512, 0.9f, 997.0, 48000.0)};
    std::vector<Signal32> outputs;
    // A first one runs every factor, so that the code itself is in place; it stays, so that the
    // second gets storage of its own.
    Dynamics warm;
    Dynamics dynamics;
    for (Dynamics* d : {&warm, &dynamics})
    {
        ASSERT_TRUE(d->setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        d->setEstimatedBlockSize(512);
        d->setParameterValue(Dynamics::thresholdIndex, -20.0f, nullptr, false);
        for (int factor : {1, 2, 3, 4, 1})
        {
            if (d == &dynamics && factor > 1)
                break;
            d->setParameterValue(Dynamics::oversamplingIndex, static_cast<float>(factor), nullptr, false);
            for (int block = 0; block < 3; ++block)
                d->process(inputs, outputs, false);
        }
    }
    for (int factor : {2, 3, 4})
    {
        dynamics.setParameterValue(Dynamics::oversamplingIndex, static_cast<float>(factor), nullptr, false);
        const long before = faults();
        dynamics.process(inputs, outputs, false);
        EXPECT_EQ(faults() - before, 0) << "factor " << factor;
        dynamics.waitForRebuilds();
    }
}
} // namespace
} // namespace zelvane::test
