/*
 * Puts a fade, a normalize and a volume curve into a state where each has real work to do, then
 * drives them all through the same process call with input and output vectors. Four uncounted
 * blocks come first, so buffers set up on first use do not enter the count; the forty blocks after
 * them must add nothing to it.
 */
#include "processors/utility/FadeProcessor.h"
#include "processors/utility/NormalizeProcessor.h"
#include "processors/utility/VolumeCurveProcessor.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace velmor::audio;
using zelvane::test::defaultFormat;

// The level processors at work, not only at their defaults: a fade inside its range, a
// normalize after its analysis, a volume curve with points. Steady processing allocates nothing.
TEST(LevelProcessors, SteadyProcessingAtWorkAllocatesNothing)
{
    auto fade = std::make_shared<FadeProcessor>();
    fade->setProperty(FadeProcessor::processingRangeProperty, velmor::types::Range<long long>(0, 48000), false);
    fade->setParameterValue(FadeProcessor::functionIndex, FadeProcessor::powerSinusoidal, nullptr, false);

    auto normalize = std::make_shared<NormalizeProcessor>();
    auto curve = std::make_shared<VolumeCurveProcessor>();
    const std::vector<std::shared_ptr<BaseAudioProcessor>> processors{fade, normalize, curve};
    for (const auto& p : processors)
        ASSERT_TRUE(p->setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // The true marks this single block as the last of the pass, so the gain is ready straight
    // after. The check below rules out a gain of 1, which would leave nothing to apply.
    normalize->analyze(zelvane::test::noise(2, 48000, 3, 0.2f), true);
    ASSERT_NE(normalize->getGain(), 1.0f);
    // Set after setFormat, since the curve needs a rate to turn samples into seconds: 48000
    // samples become 1 s, which holds both points.
    curve->setProperty(VolumeCurveProcessor::processingRangeProperty, velmor::types::Range<long long>(0, 48000), true);
    curve->setPoints({{0.1, 0.2f, 0.5f, 0.0f}, {0.6, 1.4f, 0.0f, 0.3f}});

    for (const auto& p : processors)
    {
        SCOPED_TRACE(p->getName());
        std::vector<Signal32> inputs{zelvane::test::noise(2, 512, 5)};
        std::vector<Signal32> outputs;
        // With the counted blocks this makes 44 * 512 = 22528 samples, fewer than the 48000 in the
        // ranges.
        for (int block = 0; block < 4; ++block)
            p->process(inputs, outputs, false);
        long count = 0;
        {
            // The inner scope keeps the test macros' own allocations out, so the count is copied
            // out before it closes.
            const zelvane::test::AllocationCount allocations;
            for (int block = 0; block < 40; ++block)
                p->process(inputs, outputs, false);
            count = allocations.get();
        }
        EXPECT_EQ(count, 0);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0].getNumSamples(), 512);
    }
}
