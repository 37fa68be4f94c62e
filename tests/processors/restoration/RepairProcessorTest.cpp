/*
 * Puts five restoration processors through the same checks: identity and panel, the two forms of
 * process, block size, reported delay and allocations. A table gives each type's expected name,
 * identifier and panel test, and every test loops over it, making fresh processors from one shared
 * registry. Before any audio goes through, a processor is given its format, in two tests also an
 * estimated block size, and is then reset. The input is generated noise, a deliberately damaged
 * signal or silence.
 */
#include "processors/restoration/DeRoomcastProcessor.h"
#include "processors/restoration/DeRoomcastUI.h"
#include "processors/restoration/DuRureProcessor.h"
#include "processors/restoration/DuRureUI.h"
#include "processors/restoration/ViZivodDialogueProcessor.h"
#include "processors/restoration/ViZivodDialogueUI.h"
#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/ViZivodUI.h"
#include "processors/restoration/VuZidProcessor.h"
#include "processors/restoration/VuZidUI.h"

#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/processors/restoration/DenoiseTestSupport.h"
#include "tests/processors/restoration/RestorationRegistry.h"

#include "tests/processors/StreamSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace repairProcessorTest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
struct RepairType
{
    const char* name;
    velmor::UUID id;
    // Holds the panel class behind a plain call, so rows with different UI types fit in one
    // vector.
    std::function<bool(ProcessorUI*)> isItsPanel;
};

// The cast gives null both for another class and for a null pointer, so a processor that returns
// no panel fails the check as well.
template <typename Panel> std::function<bool(ProcessorUI*)> panelIs()
{
    return [](ProcessorUI* ui) { return dynamic_cast<Panel*>(ui) != nullptr; };
}

// The name is more than a trace label: the identity test compares it with getName(), so it must
// match character for character. The table is built on the first call and lives until exit, so the
// reference stays valid.
const std::vector<RepairType>& repairTypes()
{
    static const std::vector<RepairType> types{
        {"ViZivod 2", ViZivodProcessor::m_uuid, panelIs<ViZivodUI>()},
        {"DuRure 2", DuRureProcessor::m_uuid, panelIs<DuRureUI>()},
        {"VuZid 2", VuZidProcessor::m_uuid, panelIs<VuZidUI>()},
        {"ViZivod:Dialogue", ViZivodDialogueProcessor::m_uuid, panelIs<ViZivodDialogueUI>()},
        {"DeRoomcast 3", DeRoomcastProcessor::m_uuid, panelIs<DeRoomcastUI>()},
    };
    return types;
}

std::shared_ptr<BaseAudioProcessor> create(const velmor::UUID& id)
{
    // One registry serves all the tests in this file, built the first time a processor is asked
    // for.
    static const auto registry = restorationRegistry();
    return registry->createProcessor(id);
}

/** Noise with what each repair removes: clicks, flattened peaks and 50 Hz hum with harmonics. */
Signal32 damaged(int channels, int length, int offset)
{
    // The seed follows the offset, so blocks at different offsets get different noise while a
    // repeated call gets the same. Two calls at offset 0 share a seed, which the block size test
    // needs for its shorter stream.
    auto block = whiteNoise(channels, length, 0.05f, 11u + static_cast<unsigned>(offset));
    for (int c = 0; c < channels; ++c)
    {
        float* x = block.getWritePointer(c);
        for (int n = 0; n < length; ++n)
        {
            // Time counts from the start of the stream, not of the block, so the tones run on
            // without a jump from one block to the next.
            const double t = (offset + n) / 48000.0;
            double v = x[n] + 0.6 * std::sin(2.0 * M_PI * 220.0 * t);
            for (int k = 1; k <= 5; ++k)
                v += 0.05 / k * std::sin(2.0 * M_PI * 50.0 * k * t);
            // One click every 2400 samples, the first at 1200. The 220 Hz sine has done 5.5 cycles
            // by then and does 11 more between clicks, so each click falls on its zero crossing
            // and stands out, instead of vanishing in a flattened peak.
            if ((offset + n) % 2400 == 1200)
                v += 0.8;
            // The sine alone reaches 0.6, so its peaks are cut flat at 0.5. A click is cut too: at
            // sample 1200 the tones add up to about 0.04, and 0.84 becomes 0.5.
            x[n] = static_cast<float>(std::clamp(v, -0.5, 0.5));
        }
    }
    return block;
}

} // namespace

TEST(RepairProcessors, AreMadeByTheirIdentifiersWithTheirAlgorithmsNamesAndPanels)
{
    for (const auto& type : repairTypes())
    {
        SCOPED_TRACE(type.name);
        auto p = create(type.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getName(), type.name);
        EXPECT_EQ(p->getUniqueIdentifier(), type.id);
        EXPECT_TRUE(p->hasUserInterface());
        EXPECT_NE(dynamic_cast<velmor::ProcessorSettingsManager*>(p.get()), nullptr);
        auto ui = p->createUserInterface();
        EXPECT_TRUE(type.isItsPanel(ui.get()));
    }
}

// Chains call the many-input form: it must repair exactly as the single-block form does, not
// hand the input back.
TEST(RepairProcessors, TheManyInputFormRepairsAsTheSingleBlockFormDoes)
{
    for (const auto& type : repairTypes())
    {
        SCOPED_TRACE(type.name);
        // Two instances, because each carries its own state through the 40 blocks; sharing one
        // would feed it every block twice.
        auto single = create(type.id);
        auto many = create(type.id);
        for (auto* p : {single.get(), many.get()})
        {
            ASSERT_TRUE(p->setFormat(denoiseFormat(1), denoiseFormat(1)));
            p->reset();
        }
        // Equality alone would also hold if both forms returned the input, so at least one sample
        // must differ from it.
        bool differsFromInput = false;
        std::vector<Signal32> outputs;
        for (int block = 0; block < 40; ++block)
        {
            const auto in = damaged(1, 1024, block * 1024);
            const Signal32 expected = single->process(in, false);
            many->process(std::vector<Signal32>{in}, outputs, false);
            ASSERT_EQ(outputs.size(), 1u);
            ASSERT_EQ(outputs[0].getNumSamples(), expected.getNumSamples());
            for (int n = 0; n < expected.getNumSamples(); ++n)
            {
                ASSERT_EQ(outputs[0].getReadPointer(0)[n], expected.getReadPointer(0)[n]) << "block " << block;
                differsFromInput = differsFromInput || expected.getReadPointer(0)[n] != in.getReadPointer(0)[n];
            }
        }
        EXPECT_TRUE(differsFromInput) << "the damaged signal came back untouched";
    }
}

// Any block size from 1 to 65536 gives the same output, and silence stays silence.
TEST(RepairProcessors, BlockSizesFromOneTo65536GiveTheSameStream)
{
    // Three whole calls of the largest size, 196608 samples.
    const int length = 3 * 65536;
    const auto signal = damaged(1, length, 0);
    for (const auto& type : repairTypes())
    {
        SCOPED_TRACE(type.name);
        std::vector<float> reference;
        for (int blockSize : {1024, 1, 7, 480, 4096, 65536})
        {
            SCOPED_TRACE("block size " + std::to_string(blockSize));
            auto p = create(type.id);
            // The size of the calls only: the estimate may shape the processing (the dehummer's
            // removal blocks), so it stays the same.
            ASSERT_TRUE(p->setFormat(denoiseFormat(1), denoiseFormat(1)));
            p->reset();
            // Blocks of one sample are slow: a shorter stream shows them well enough.
            const auto out = streamThrough(*p, blockSize == 1 ? damaged(1, 24000, 0) : signal, blockSize);
            // Checked before the comparison because that would miss a NaN: std::max(worst, NaN)
            // keeps worst.
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
            if (reference.empty())
            {
                reference = out;
                continue;
            }
            // Lengths differ, as the one-sample run gets only 24000 samples and a processor may
            // hold some back. The lower bound keeps the comparison from passing on next to
            // nothing.
            const size_t common = std::min(out.size(), reference.size());
            ASSERT_GT(common, 20000u);
            double worst = 0.0;
            for (size_t n = 0; n < common; ++n)
                worst = std::max(worst, static_cast<double>(std::abs(out[n] - reference[n])));
            // Only for the failure message: the first sample that is off by 1e-4 or more.
            size_t first = 0;
            while (first < common && std::abs(out[first] - reference[first]) < 1e-4f)
                ++first;
            EXPECT_LT(worst, 1e-4) << "first at " << first << " of " << common;
        }
        auto quiet = create(type.id);
        ASSERT_TRUE(quiet->setFormat(denoiseFormat(2), denoiseFormat(2)));
        quiet->reset();
        const auto out = streamThrough(*quiet, Signal32(Signal<float>(2, 48000, 0.0f)), 512);
        for (float v : out)
            ASSERT_EQ(v, 0.0f);
    }
}

// The output is the input's timing, shortened at the start by what is held back, never more
// than the delay the processor reports.
TEST(RepairProcessors, ReportedDelayIsTheMeasuredOne)
{
    const auto signal = whiteNoise(1, 96000, 0.02f, 5);
    for (const auto& type : repairTypes())
    {
        SCOPED_TRACE(type.name);
        auto p = create(type.id);
        ASSERT_TRUE(p->setFormat(denoiseFormat(1), denoiseFormat(1)));
        p->setEstimatedBlockSize(512);
        p->reset();
        const auto info = p->getProcessingInfo();
        const auto out = streamThrough(*p, signal, 512);
        const int reported = info.processingDelay + info.latency;
        // Held-back samples are missing from the output rather than replaced by leading zeros, so
        // the best match is at lag 0 and the delay shows in the length instead.
        const int best = zelvane::test::bestLag(signal, out, 8192);
        const int heldBack = signal.getNumSamples() - static_cast<int>(out.size());
        EXPECT_EQ(best, 0);
        EXPECT_GE(heldBack, 0);
        EXPECT_LE(heldBack, reported);
        // Allows less than one call of slack: with 2048 reported, between 1537 and 2048 samples
        // may be held back.
        EXPECT_GT(heldBack, reported - 512) << "reports far more delay than it has";
    }
}

// Warms each processor up first, then counts allocations over 32 further calls, once with noise at
// default settings and once with damaged input and moved parameters.
TEST(RepairProcessors, SteadyProcessingAllocatesNothing)
{
    for (const auto& type : repairTypes())
        for (bool repairing : {false, true})
        {
            SCOPED_TRACE(std::string(type.name) + (repairing ? ", damaged input" : ", noise"));
            auto p = create(type.id);
            ASSERT_TRUE(p->setFormat(denoiseFormat(2), denoiseFormat(2)));
            p->setEstimatedBlockSize(512);
            p->reset();
            // The damaged input with every parameter moved (M/S, solo, notches ...).
            if (repairing)
                for (int i = 0; i < p->getNumOfParameters(); ++i)
                    if (p->hasParameter(i))
                    {
                        const auto d = p->getParameterDescription(i);
                        // Moves the parameter off its default: to the maximum, or to the minimum
                        // where the default is already the maximum.
                        p->setParameterValue(i, d.maximum != d.defaultValue ? d.maximum : d.minimum, nullptr, false);
                    }
            std::vector<Signal32> inputs{repairing ? damaged(2, 512, 0) : whiteNoise(2, 512, 0.1f, 3)};
            // Reused by all calls, so storage it gains during the 200 warm-up calls is there when
            // counting starts.
            std::vector<Signal32> outputs;
            for (int block = 0; block < 200; ++block)
                p->process(inputs, outputs, false);
            long count = 0;
            {
                // The counter lives only in this scope and is read before it closes, so the trace
                // text, the set-up and the EXPECT below stay out of the count.
                const AllocationCount allocations;
                for (int block = 0; block < 32; ++block)
                    p->process(inputs, outputs, false);
                count = allocations.get();
            }
            EXPECT_EQ(count, 0);
        }
}
} // namespace repairProcessorTest
