#pragma once

// The conformance checks of a processor's stream: the same samples whatever the size of the
// calls, and no call into the allocator on a parameter change. Include this header after
// ProcessorConformance.h in the one test file that instantiates the suite; the program links
// tests/support/MallocCount.cpp.

#include "tests/dsp/processor/ProcessorConformance.h"
#include "tests/support/MallocCount.h"

#include <iostream>
#include <set>

namespace zelvane::test
{
/** "block size" notes. A processor that takes over what its updater thread built whenever it is
    ready gives a stream that depends on that thread's timing, so two runs differ whatever their
    calls. Dither draws its noise from a new seed at every format. */
inline const std::string takesOverWhatItsUpdaterBuilt =
    "takes over what its updater thread built when it is ready: the stream depends on that thread's timing";
inline const std::string ditherSeededAtEachFormat =
    "0.001 the dither noise is drawn from a new seed at each format: two runs differ by the shaped dither";

/** Noise, mains hum with harmonics and a click every 100 ms: something for every processor to
    work on. */
inline velmor::audio::Signal32 blockSizeMaterial(int channels, int length)
{
    velmor::audio::Signal32 signal(channels, length);
    std::mt19937 random(23);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    constexpr double twoPi = 6.283185307179586476925286766559;
    for (int c = 0; c < channels; ++c)
    {
        float* x = signal.getWritePointer(c);
        for (int n = 0; n < length; ++n)
        {
            const double t = n / 48000.0;
            double v = noise(random) + 0.3 * std::sin(twoPi * 330.0 * t + c);
            for (int k = 1; k <= 5; ++k)
                v += 0.04 / k * std::sin(twoPi * 50.0 * k * t);
            if (n % 4800 == 2400)
                v += 0.6;
            x[n] = static_cast<float>(v);
        }
    }
    return signal;
}

/** The material through the single-block form in calls of blockSize, every channel's output
    joined. */
inline std::vector<std::vector<float>> streamInBlocks(velmor::audio::BaseAudioProcessor& processor,
                                                      const velmor::audio::Signal32& input, int blockSize)
{
    const int channels = input.getNumChannels();
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    velmor::audio::Signal32 block;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, input.getNumSamples() - start);
        block = velmor::audio::Signal32(channels, n);
        for (int c = 0; c < channels; ++c)
            std::copy_n(input.getReadPointer(c) + start, n, block.getWritePointer(c));
        const auto result = processor.process(block, false);
        for (int c = 0; c < std::min(channels, result.getNumChannels()); ++c)
            out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(), result.getReadPointer(c),
                                               result.getReadPointer(c) + result.getNumSamples());
    }
    return out;
}

/** The "block size" note of a processor whose levels glide over one call from where a reset
    leaves them: the first call's length shapes the start, and from the end of the longer first
    call on the output is the same. */
inline const std::string glidesOverTheFirstCall = "after the first call";

/** Preview plays in small calls, export renders in large ones: both give the same samples, from
    one sample a call to far more than a block of the device. The estimate stays at 512, so that
    only the size of the calls differs. */
TEST_P(ProcessorConformanceTest, TheOutputDoesNotDependOnTheSizeOfTheCalls)
{
    const auto* note = notApplicable("block size");
    // Beyond float rounding of the vectorised and the sample-by-sample paths.
    double bound = 2.0e-5;
    const bool afterTheFirstCall = note != nullptr && note->rfind(glidesOverTheFirstCall, 0) == 0;
    if (note != nullptr && !afterTheFirstCall)
    {
        std::istringstream text(*note);
        if (!(text >> bound))
            GTEST_SKIP() << *note;
    }
    constexpr int length = 96000;
    constexpr int reference = 512;
    std::vector<std::vector<float>> expected;
    int channels = 0;
    for (int blockSize : {reference, 1, 7, 4096, 72000})
    {
        SCOPED_TRACE("calls of " + std::to_string(blockSize));
        auto processor = create();
        ASSERT_TRUE(processor);
        if (!prepare(*processor, reference))
            GTEST_SKIP() << "takes neither stereo nor mono at 48 kHz";
        channels = processor->getInputFormat().getNumChannels();
        const auto out = streamInBlocks(*processor, blockSizeMaterial(channels, length), blockSize);
        if (blockSize == reference)
        {
            expected = out;
            continue;
        }
        ASSERT_EQ(out.size(), expected.size());
        for (size_t c = 0; c < out.size(); ++c)
        {
            SCOPED_TRACE("channel " + std::to_string(c));
            // What a processor holds back may differ by a call, no more.
            EXPECT_LE(std::abs(static_cast<long>(out[c].size()) - static_cast<long>(expected[c].size())),
                      std::max(blockSize, reference));
            const size_t common = std::min(out[c].size(), expected[c].size());
            double largest = 0.0;
            size_t at = 0;
            const size_t from = afterTheFirstCall ? static_cast<size_t>(std::max(blockSize, reference)) : 0;
            ASSERT_LT(from, common);
            for (size_t n = from; n < common; ++n)
            {
                const double difference = std::abs(static_cast<double>(out[c][n]) - expected[c][n]);
                if (difference > largest || std::isnan(difference))
                {
                    largest = std::isnan(difference) ? INFINITY : difference;
                    at = n;
                }
            }
            EXPECT_LE(largest, bound) << "largest difference at " << at << " of " << common << " (" << at / 48000.0
                                      << " s)";
        }
        if (HasFailure())
            return;
    }
}

/** The values a parameter is moved through: each value of a discrete one with few, otherwise its
    ends, its middle, and back to its default. */
inline std::vector<float> valuesToVisit(const velmor::audio::ParameterDescription& description)
{
    std::vector<float> values;
    const float span = description.maximum - description.minimum;
    if (description.discrete && span <= 16.0f)
        for (float v = description.minimum; v <= description.maximum; v += 1.0f)
            values.push_back(v);
    else
        values = {description.maximum, description.minimum, description.minimum + 0.5f * span};
    values.push_back(description.defaultValue);
    return values;
}

/** A parameter change, set off the processing thread as a panel sets it, allocates nothing while
    processing, in the blocks that see it nor in those that take over what it rebuilt: everything
    a block needs is made when the parameter is set (or the format is), or built beside the
    processing and handed over. Counted at the C allocator, which everything reaches. */
TEST_P(ProcessorConformanceTest, NoParameterChangeCallsTheAllocatorWhileProcessing)
{
    if (const auto* why = notApplicable("allocation"))
        GTEST_SKIP() << *why;
    // "change allocation" names the parameters whose changes still allocate ("parameters 4 7: why")
    // or, without that, the whole type; every other parameter is checked.
    std::set<int> allocating;
    std::string allocatingWhy;
    if (const auto* why = notApplicable("change allocation"))
    {
        std::istringstream text(*why);
        std::string word;
        if (!(text >> word) || word != "parameters")
            GTEST_SKIP() << *why;
        for (int index = 0; text >> index;)
            allocating.insert(index);
        allocatingWhy = *why;
    }
    auto processor = create();
    ASSERT_TRUE(processor);
    ASSERT_TRUE(prepare(*processor, 512));
    // The many-input form, as a chain calls it: the single-block form of the base wraps the block
    // in vectors.
    RealTimeDriver driver(*processor, 512, false);
    driver.run(16);
    settle(driver);
    for (int i = 0; i < processor->getNumOfParameters(); ++i)
    {
        if (!processor->hasParameter(i))
            continue;
        const auto description = processor->getParameterDescription(i);
        if (allocating.count(i) != 0)
        {
            // Its allocations are let through, and its rebuilds taken over before the next one.
            for (float value : valuesToVisit(description))
            {
                processor->setParameterValue(i, value, nullptr, false);
                driver.run(8);
                settle(driver);
            }
            std::cout << "parameter " << i << " (" << description.name << ") not counted: " << allocatingWhy << "\n";
            continue;
        }
        for (float value : valuesToVisit(description))
        {
            processor->setParameterValue(i, value, nullptr, false);
            long allocations = 0;
            {
                const MallocCount count;
                driver.run(8);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                driver.run(4);
                allocations = count.getAllocations();
            }
            EXPECT_EQ(allocations, 0) << "parameter " << i << " (" << description.name << ") at " << value;
        }
    }
}

} // namespace zelvane::test
