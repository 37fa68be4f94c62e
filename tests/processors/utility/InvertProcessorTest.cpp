/*
 * Checks a processor that flips the sign of each sample, mainly by adding its output back to the
 * input and expecting exact zero. Noise from a seeded generator goes through process in several
 * channel counts and lengths. The remaining tests cover bypass, an empty signal, and a processor
 * that has neither parameters nor a panel but can still save its state.
 */
#include "processors/utility/InvertProcessor.h"
#include "core/streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace invertProcessorTest
{
using velmor::audio::InvertProcessor;
using velmor::audio::Signal;
using velmor::audio::Signal32;

namespace
{
// Same arguments, same samples, so a failing case can be run again.
Signal32 noise(int channels, int length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Signal32 s(Signal<float>(channels, length, 0.0f));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = uniform(random);
    return s;
}
} // namespace

// The output added to the input nulls exactly, in every channel, for block after block.
TEST(InvertProcessor, OutputAddedToTheInputNullsExactly)
{
    // One processor serves all the sizes, with no setFormat between them, so a result must not
    // depend on the blocks before it.
    InvertProcessor processor;
    for (const int channels : {1, 2, 6})
        for (const int length : {1, 17, 4096})
        {
            // The lengths stay below 100000, so each combination gets its own seed: 2 channels of
            // 17 samples use 200017.
            const auto input = noise(channels, length, unsigned(channels * 100000 + length));
            const auto output = processor.process(input, false);
            ASSERT_EQ(output.getNumChannels(), channels);
            ASSERT_EQ(output.getNumSamples(), length);
            double residue = 0.0, energy = 0.0;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                {
                    // Absolute values are summed so that errors of opposite sign cannot cancel
                    // each other out.
                    residue += std::abs(double(input.getReadPointer(c)[i]) + output.getReadPointer(c)[i]);
                    energy += std::abs(double(input.getReadPointer(c)[i]));
                }
            EXPECT_EQ(residue, 0.0) << channels << " x " << length;
            // Guards against an empty proof: silent input would null as well.
            EXPECT_GT(energy, 0.0);
        }
}

TEST(InvertProcessor, BypassReturnsTheInputItselfAndAnEmptySignalStaysEmpty)
{
    InvertProcessor processor;
    const auto input = noise(2, 64, 7);
    // Equal pointers mean that bypass hands back the input's storage and makes no copy.
    EXPECT_EQ(processor.process(input, true).getReadPointer(0), input.getReadPointer(0));
    const auto empty = processor.process(Signal32(), false);
    EXPECT_EQ(empty.getNumSamples(), 0);
}

TEST(InvertProcessor, HasNoParametersNoPanelAndAStateOfNoParameters)
{
    InvertProcessor processor;
    EXPECT_EQ(processor.getNumOfParameters(), 0);
    EXPECT_FALSE(processor.hasUserInterface());
    EXPECT_EQ(processor.createUserInterface(), nullptr);
    EXPECT_EQ(processor.getName(), "Invert");
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    ASSERT_TRUE(processor.saveState(stream));
    // Even without parameters the saved state is not empty: it takes 4 bytes.
    EXPECT_EQ(stream->getLength(), 4);
}
} // namespace invertProcessorTest
