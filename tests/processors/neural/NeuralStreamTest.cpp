// The six neural restoration processors as streams, with and without a model: block sizes,
// silence, the reported delay and allocations in steady processing; the neural engine under
// every test model.

#include "neural/processing/NeuralProcessor.h"
#include "processors/neural/BaseRNAProcessor.h"
#include "processors/neural/RiDodaProcessor.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/processors/neural/NeuralRegistry.h"
#include "tests/processors/neural/NeuralTestSupport.h"
#include "tests/processors/restoration/DenoiseTestSupport.h"

#include "tests/processors/StreamSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace neuralStreamTest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
// The name is more than a trace label: ReportedDelayIsTheMeasuredOne compares it with "without
// model" to choose its expectations, so the text there must change along with it.
struct Kind
{
    const char* name;
    std::shared_ptr<ProcessorRegistry> registry;
};

std::vector<Kind> kinds()
{
    return {{"without model", neuralRegistry()}, {"with model", neuralModelRegistry()}};
}

AudioFormat format(int channels)
{
    AudioFormat f;
    f.setSampleRate(48000.0);
    f.createDefaultChannelMapping(channels);
    return f;
}

} // namespace

// Any block size from 1 to 65536 gives the same output, and silence stays silence.
TEST(NeuralProcessors, BlockSizesFromOneTo65536GiveTheSameStream)
{
    // 131072 samples, so even the largest block size of 65536 takes two calls.
    const auto signal = whiteNoise(1, 2 * 65536, 0.05f, 7);
    for (const auto& kind : kinds())
        for (const auto& type : kind.registry->getTypes())
        {
            // Created just to supply the name for the trace; each block size below gets a
            // processor of its own, so no state carries over from one run to the next.
            auto probe = kind.registry->createProcessor(type);
            SCOPED_TRACE(probe->getName() + ", " + kind.name);
            std::vector<float> reference;
            // 1024 comes first and its output becomes the reference for the other sizes.
            for (int blockSize : {1024, 1, 7, 480, 4096, 65536})
            {
                SCOPED_TRACE("block size " + std::to_string(blockSize));
                auto p = kind.registry->createProcessor(type);
                ASSERT_TRUE(p->setFormat(format(1), format(1)));
                p->reset();
                // Blocks of one sample need a call per sample, so that run is cut to 24000
                // samples. The comparison relies on whiteNoise with the same seed starting with
                // the same samples whatever its length.
                const auto out = streamThrough(*p, blockSize == 1 ? whiteNoise(1, 24000, 0.05f, 7) : signal, blockSize);
                if (reference.empty())
                {
                    reference = out;
                    continue;
                }
                // Runs may differ in length, by the shorter input and by what is held back, so
                // only the common start is compared. The floor of 20000 keeps the comparison from
                // passing on next to nothing: of 24000 samples, fewer than 4000 may be missing.
                const size_t common = std::min(out.size(), reference.size());
                ASSERT_GT(common, 20000u);
                double worst = 0.0;
                for (size_t n = 0; n < common; ++n)
                    worst = std::max(worst, static_cast<double>(std::abs(out[n] - reference[n])));
                EXPECT_LT(worst, 1e-5);
            }
            auto quiet = kind.registry->createProcessor(type);
            ASSERT_TRUE(quiet->setFormat(format(2), format(2)));
            quiet->reset();
            // Silence has to come out as exact zeros, not merely as very small values.
            for (float v : streamThrough(*quiet, Signal32(Signal<float>(2, 48000, 0.0f)), 512))
                ASSERT_EQ(v, 0.0f);
        }
}

// The output is the input's timing, shortened at the start by what is held back, never more
// than the delay the processor reports; without a model nothing is held back.
TEST(NeuralProcessors, ReportedDelayIsTheMeasuredOne)
{
    const auto signal = whiteNoise(1, 96000, 0.02f, 5);
    for (const auto& kind : kinds())
        for (const auto& type : kind.registry->getTypes())
        {
            auto p = kind.registry->createProcessor(type);
            SCOPED_TRACE(p->getName() + ", " + kind.name);
            ASSERT_TRUE(p->setFormat(format(1), format(1)));
            p->setEstimatedBlockSize(512);
            p->reset();
            const auto info = p->getProcessingInfo();
            const auto out = streamThrough(*p, signal, 512);
            const int reported = info.processingDelay + info.latency;
            // A best lag of 0 means that output sample n belongs to input sample n. The delay
            // therefore shows up as missing length, not as a shift, and is measured by the length
            // below.
            const int best = zelvane::test::bestLag(signal, out, 2048);
            const int heldBack = signal.getNumSamples() - static_cast<int>(out.size());
            EXPECT_EQ(best, 0);
            EXPECT_GE(heldBack, 0);
            EXPECT_LE(heldBack, reported);
            // Together with the line above, this places the held-back count within one block of
            // the report: with 2048 reported, 1537 to 2048 samples may be missing.
            EXPECT_GT(heldBack, reported - 512);
            const float* in = signal.getReadPointer(0);
            double inputEnergy = 0.0;
            double outputEnergy = 0.0;
            // The window opens one second in, past the start of the stream, and closes 16000
            // samples before the end of the input, so the indices into the shorter output stay
            // valid as long as no more than that is held back.
            for (int n = 48000; n < 80000; ++n)
            {
                inputEnergy += static_cast<double>(in[n]) * in[n];
                outputEnergy += static_cast<double>(out[static_cast<size_t>(n)]) * out[static_cast<size_t>(n)];
            }
            if (std::string(kind.name) == "without model")
            {
                EXPECT_EQ(reported, 0);
                EXPECT_EQ(heldBack, 0);
                // Exact equality is intended: a pass-through must not alter the samples, so both
                // sums add the same numbers in the same order.
                EXPECT_EQ(outputEnergy, inputEnergy);
            }
            else
            {
                // The test model's inverted control gives a mask of 0: -60 dB, the floor.
                EXPECT_GT(reported, 0);
                // -60 dB is an energy ratio of one millionth, or an amplitude of 0.001; one
                // decibel of deviation is allowed either way.
                EXPECT_NEAR(10.0 * std::log10(outputEnergy / inputEnergy), -60.0, 1.0);
            }
        }
}

// Steady processing allocates nothing, with or without a model, also while the panel takes
// the envelopes between blocks.
TEST(NeuralProcessors, SteadyProcessingAllocatesNothing)
{
    for (const auto& kind : kinds())
        for (const auto& type : kind.registry->getTypes())
        {
            auto p = kind.registry->createProcessor(type);
            // takeEnvelopes is called through BaseRNAProcessor, while the registry hands out the
            // general processor type.
            auto* rna = dynamic_cast<BaseRNAProcessor*>(p.get());
            ASSERT_NE(rna, nullptr);
            SCOPED_TRACE(p->getName() + ", " + kind.name);
            ASSERT_TRUE(p->setFormat(format(2), format(2)));
            p->setEstimatedBlockSize(512);
            p->reset();
            std::vector<Signal32> inputs{whiteNoise(2, 512, 0.1f, 3)};
            std::vector<Signal32> outputs;
            Signal32 input;
            Signal32 removed;
            // Four uncounted blocks let the processor and the reused output and envelope signals
            // reach their working size, so allocations of first use stay out of the count.
            for (int block = 0; block < 4; ++block)
            {
                p->process(inputs, outputs, false);
                rna->takeEnvelopes(input, removed);
            }
            long count = 0;
            {
                const AllocationCount allocations;
                for (int block = 0; block < 32; ++block)
                {
                    p->process(inputs, outputs, false);
                    rna->takeEnvelopes(input, removed);
                }
                // Read while the counter is still alive and before the expectation, whose own
                // allocations must not be counted.
                count = allocations.get();
            }
            EXPECT_EQ(count, 0);
        }
}

// Sensitivity and emphasis moved between blocks, as a panel moves them: the processing itself
// still allocates nothing.
TEST(NeuralProcessors, ParameterChangesBetweenBlocksLeaveTheProcessingAllocationFree)
{
    auto p = neuralModelRegistry()->createProcessor(RiDodaProcessor::m_uuid);
    ASSERT_TRUE(p->setFormat(format(2), format(2)));
    p->setEstimatedBlockSize(512);
    p->reset();
    const std::vector<Signal32> inputs{whiteNoise(2, 512, 0.1f, 3)};
    std::vector<Signal32> outputs;
    // Switched on before the warm-up, so that the peak frequency moved in the loop below belongs
    // to an active band.
    p->setParameterValue(BaseRNAProcessor::peakEnableIndex, 1.0f, nullptr, true);
    for (int block = 0; block < 4; ++block)
        p->process(inputs, outputs, false);
    long count = 0;
    for (int block = 0; block < 32; ++block)
    {
        // Cycles through 0 to 7, which moves the sensitivity from -30 to 40, the low shelf
        // emphasis from -60 to 80 and the peak frequency from 300 to 1000.
        const float step = static_cast<float>(block % 8);
        p->setParameterValue(BaseRNAProcessor::sensitivityIndex, 10.0f * step - 30.0f, nullptr, true);
        p->setParameterValue(BaseRNAProcessor::lowShelfEmphasisIndex, 20.0f * step - 60.0f, nullptr, true);
        p->setParameterValue(BaseRNAProcessor::peakFrequencyIndex, 300.0f + 100.0f * step, nullptr, true);
        p->setParameterValue(BaseRNAProcessor::highShelfEnableIndex, static_cast<float>(block % 2), nullptr, true);
        // Created after the parameter changes, so that only the process call is counted; the
        // setters may allocate.
        const AllocationCount allocations;
        p->process(inputs, outputs, false);
        count += allocations.get();
    }
    EXPECT_EQ(count, 0);
    auto* rna = dynamic_cast<BaseRNAProcessor*>(p.get());
    ASSERT_NE(rna, nullptr);
    // The last block is 31, so step is 31 % 8 = 7 and the sensitivity ends at 10 * 7 - 30 = 40,
    // giving a control value of -2.
    EXPECT_FLOAT_EQ(rna->getControlValue(), -0.05f * 40.0f);
}

// The neural engine itself, for every test model: after a few blocks, frames through the model,
// the silence gate opening and closing and bypass switching allocate nothing.
TEST(NeuralProcessors, EveryTestModelRunsWithoutAllocating)
{
    Signal32 signal = whiteNoise(2, 64 * 512, 0.1f, 5);
    // Blocks 20 to 29 are silent in both channels. They lie inside the counted range, with signal
    // before and after them, so the gate meets both changes while allocations are counted.
    for (int c = 0; c < 2; ++c)
        for (int i = 20 * 512; i < 30 * 512; ++i)
            signal.getWritePointer(c)[i] = 0.0f;
    for (const auto& [name, bytes] : everyTestModel())
    {
        SCOPED_TRACE(name);
        NeuralProcessor p;
        ASSERT_TRUE(p.loadModel(ModelFileWriter::toStream(bytes))) << p.getLoadError();
        p.setSilenceFrameLimit(4);
        ASSERT_TRUE(p.setFormat(format(2), format(2)));
        p.setEstimatedBlockSize(512);
        p.reset();
        // The blocks are cut out beforehand, because making a new signal inside the counted loop
        // would add allocations that are not the engine's.
        std::vector<Signal32> blocks;
        for (int b = 0; b < 64; ++b)
            blocks.push_back(signal.extractSection(b * 512, 512));
        for (int b = 0; b < 8; ++b)
            p.process(blocks[static_cast<size_t>(b)], false);
        long count = 0;
        long length = 0;
        {
            const AllocationCount allocations;
            // Bypass is on for blocks 40 to 43, after the silence has ended, so switching it on
            // and off is counted too.
            for (int b = 8; b < 64; ++b)
                length += p.process(blocks[static_cast<size_t>(b)], b >= 40 && b < 44).getNumSamples();
            count = allocations.get();
        }
        EXPECT_EQ(count, 0);
        // Frames came out all along: the whole stream but for what is held back.
        EXPECT_GE(length, 56 * 512 - 4096);
    }
}
} // namespace neuralStreamTest
