// The remix processor and the reference canceller as streams through the form chains call,
// with and without models: any block size gives the same stream, silence stays silence, and
// what is held back at the start is the delay they report.

#include "tests/processors/StreamSupport.h"
#include "tests/processors/neural/NeuralRegistry.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace separationStreamTest
{
namespace
{
using velmor::audio::ProcessorRegistry;
using velmor::audio::Signal32;

// A set of processors to test together with the label that names it in failure messages.
struct Kind
{
    const char* name;
    std::shared_ptr<ProcessorRegistry> registry;
};

// Each processor is tested in both states, because with models it separates and holds audio back,
// while without them it may take another path.
std::vector<Kind> kinds()
{
    return {{"without models", zelvane::test::separationRegistry()},
            {"with models", zelvane::test::separationModelRegistry()}};
}

// Returns a bool so that the test's own ASSERT_TRUE stops the test. The format comes first, then
// the expected block size, then the reset, so streaming begins from a cleared state with both in
// place.
bool prepare(velmor::audio::BaseAudioProcessor& p)
{
    const auto format = zelvane::test::defaultFormat(2, 48000.0);
    if (!p.setFormat(format, format))
        return false;
    p.setEstimatedBlockSize(512);
    p.reset();
    return true;
}
} // namespace

TEST(SeparationProcessors, BlockSizesFromOneTo65536GiveTheSameStream)
{
    // Two blocks of the largest size, 131072 samples.
    const Signal32 signal = zelvane::test::noise(2, 2 * 65536, 7, 0.05f);
    for (const auto& kind : kinds())
        for (const auto& type : kind.registry->getTypes())
        {
            SCOPED_TRACE(kind.registry->createProcessor(type)->getName() + ", " + kind.name);
            std::vector<float> reference;
            // 1024 comes first because its output becomes the reference for the other sizes.
            for (int blockSize : {1024, 1, 7, 480, 4096, 65536})
            {
                SCOPED_TRACE("block size " + std::to_string(blockSize));
                // A new processor for each size, so that nothing is carried over from the run
                // before.
                auto p = kind.registry->createProcessor(type);
                ASSERT_TRUE(prepare(*p));
                // Sample by sample the signal is cut to 24000, which means 24000 calls instead of
                // 131072.
                const auto out = zelvane::test::streamThrough(
                    *p, blockSize == 1 ? Signal32(signal.extractSection(0, 24000)) : signal, blockSize);
                if (reference.empty())
                {
                    reference = out;
                    continue;
                }
                // Runs may differ in length, so only the shared beginning is compared. The check
                // on its length keeps a nearly empty output from passing.
                const size_t common = std::min(out.size(), reference.size());
                ASSERT_GT(common, 10000u);
                double worst = 0.0;
                for (size_t n = 0; n < common; ++n)
                    worst = std::max(worst, static_cast<double>(std::abs(out[n] - reference[n])));
                EXPECT_LT(worst, 1e-5);
            }
            auto quiet = kind.registry->createProcessor(type);
            ASSERT_TRUE(prepare(*quiet));
            // Silence must come out as exact zeros, without even rounding noise; the first other
            // value ends the test.
            for (float v : zelvane::test::streamThrough(*quiet, Signal32(2, 48000, 0.0f), 512))
                ASSERT_EQ(v, 0.0f);
        }
}

TEST(SeparationProcessors, ReportedDelayIsTheMeasuredOne)
{
    // The reference (right) is silent: the canceller's output is its combined channel.
    Signal32 signal = zelvane::test::noise(2, 96000, 5, 0.05f);
    std::fill_n(signal.getWritePointer(1), signal.getNumSamples(), 0.0f);
    for (const auto& kind : kinds())
        for (const auto& type : kind.registry->getTypes())
        {
            auto p = kind.registry->createProcessor(type);
            SCOPED_TRACE(p->getName() + ", " + kind.name);
            ASSERT_TRUE(prepare(*p));
            const auto info = p->getProcessingInfo();
            // Both parts count: the processor may report its delay as processing delay, as latency
            // or as a mixture of them.
            const int reported = info.processingDelay + info.latency;
            const auto out = zelvane::test::streamThrough(*p, signal, 512);
            const int heldBack = signal.getNumSamples() - static_cast<int>(out.size());
            // A best lag of 0 shows that the output begins with the input's first sample and is
            // not padded with silence at the start.
            EXPECT_EQ(zelvane::test::bestLag(signal, out, 2048), 0);
            EXPECT_GE(heldBack, 0);
            EXPECT_LE(heldBack, reported);
            // The streamed amount may fall short of the reported delay by less than one block.
            // With 4096 reported, 3585 to 4096 samples held back would pass.
            EXPECT_GT(heldBack, reported - 512);
        }
}
} // namespace separationStreamTest
