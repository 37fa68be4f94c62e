// How a rebuilt early-reflection filter reaches the audio thread inside Reverberation.
#include "dsp/reverb/Reverberation.h"

#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using velmor::audio::EarlyReflections;
using velmor::audio::Reverberation;
using velmor::audio::Signal32;

namespace zelvane::test::earlyReflectionsHandOverTest
{
namespace
{
constexpr int rate = 48000;
constexpr int blockSize = 512;

// Gives the updater room between blocks, as a device's period does.
void pause()
{
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}

Signal32 sine(std::int64_t from, int n, double frequency, float amplitude)
{
    Signal32 s(2, n);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < n; ++t)
            s.getWritePointer(c)[t] =
                amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(from + t) / rate));
    return s;
}
} // namespace

// The filter swapped in must continue the stream as if it had run all along: the updater primes
// it with the recent input, and the audio thread gives it only the block of the swap. A probe
// through it and through a filter of the same settings that saw the whole input agree. More
// input than any response is long goes in before the change, so the priming always starts
// inside the held input, however fast the updater is.
TEST(EarlyReflectionsHandOver, SwappedInFilterContinuesTheStream)
{
    for (const int algorithm : {0, 1})
    {
        Reverberation reverb;
        reverb.setParameterValue(Reverberation::algorithm, static_cast<float>(algorithm), nullptr, false);
        ASSERT_TRUE(reverb.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        std::vector<Signal32> seen;
        for (int i = 0; i < 64; ++i)
        {
            seen.push_back(noise(2, blockSize, static_cast<unsigned>(50000 + i), 0.3f));
            reverb.process(seen.back(), false);
            pause();
        }
        const auto before = reverb.getEarlyReflections();
        reverb.setParameterValue(Reverberation::earlyReflectionsType, 0.0f, nullptr, false);
        reverb.setParameterValue(Reverberation::roomSize, 80.0f, nullptr, false);

        EarlyReflections reference;
        reference.m_lateReverb = reverb.getLateReverb();
        for (int id = 0; id < Reverberation::numParameters; ++id)
            if (reference.hasParameter(id))
                reference.setParameterValue(id, reverb.getParameterValue(id), nullptr, false);
        ASSERT_TRUE(reference.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        ASSERT_NE(before->getResponseLength(), reference.getResponseLength());

        // A rebuild started before the change may still swap in first: wait for the filter built
        // with the new settings, known by its length.
        const auto isNew = [&](const std::shared_ptr<EarlyReflections>& filter) {
            return filter != nullptr && filter != before &&
                   filter->getResponseLength() == reference.getResponseLength();
        };
        for (int i = 0; i < 20000 && !isNew(reverb.getEarlyReflections()); ++i)
        {
            seen.push_back(noise(2, blockSize, static_cast<unsigned>(i), 0.3f));
            reverb.process(seen.back(), false);
            pause();
        }
        const auto swapped = reverb.getEarlyReflections();
        ASSERT_TRUE(isNew(swapped)) << algorithm;
        ASSERT_GT(swapped->getResponseLength(), 4 * blockSize);
        ASSERT_LT(swapped->getResponseLength(), 64 * blockSize);
        for (const auto& block : seen)
            reference.process(block, false);

        const auto probe = noise(2, blockSize, 99999, 0.3f);
        const auto expected = reference.process(probe, false);
        const auto got = swapped->process(probe, false);
        float peak = 0.0f;
        float error = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < blockSize; ++t)
            {
                peak = std::max(peak, std::fabs(expected.getReadPointer(c)[t]));
                error = std::max(error, std::fabs(expected.getReadPointer(c)[t] - got.getReadPointer(c)[t]));
            }
        ASSERT_GT(peak, 0.0f);
        EXPECT_LT(error, 1e-4f * peak) << algorithm;
    }
}

// Types changing at every block on a steady sine: the swaps crossfade, so no step between
// neighbouring samples (across block edges too) goes beyond what the sine's own slope gives.
TEST(EarlyReflectionsHandOver, TypeChangesEveryBlockStayClickFree)
{
    constexpr double frequency = 200.0;
    for (const int algorithm : {0, 1})
    {
        Reverberation reverb;
        reverb.setParameterValue(Reverberation::algorithm, static_cast<float>(algorithm), nullptr, false);
        ASSERT_TRUE(reverb.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        std::shared_ptr<EarlyReflections> current = reverb.getEarlyReflections();
        int swaps = 0;
        float previous[2] = {0.0f, 0.0f};
        float largestStep = 0.0f;
        float peak = 0.0f;
        std::int64_t position = 0;
        for (int i = 0; i < 20000 && swaps < 6; ++i, position += blockSize)
        {
            reverb.setParameterValue(Reverberation::earlyReflectionsType, static_cast<float>(i % 15), nullptr, false);
            const auto out = reverb.process(sine(position, blockSize, frequency, 0.5f), false);
            // The first second lets the reverb build up from the sine's onset.
            const bool measured = position >= rate;
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < blockSize; ++t)
                {
                    const float y = out.getReadPointer(c)[t];
                    if (measured)
                    {
                        largestStep = std::max(largestStep, std::fabs(y - previous[c]));
                        peak = std::max(peak, std::fabs(y));
                    }
                    previous[c] = y;
                }
            if (auto now = reverb.getEarlyReflections(); now != current)
            {
                current = now;
                swaps += measured ? 1 : 0;
            }
            pause();
        }
        ASSERT_EQ(swaps, 6) << algorithm;
        ASSERT_GT(peak, 0.0f);
        // A sine of peak p moves at most p * 2 pi f / rate per sample; the sum of the paths
        // gets a margin for their different phases.
        const float slope = peak * static_cast<float>(2.0 * M_PI * frequency / rate);
        std::printf("algorithm %d: largest step %.5f, sine slope %.5f (peak %.4f)\n", algorithm, largestStep, slope,
                    peak);
        EXPECT_LT(largestStep, 2.0f * slope) << algorithm;
    }
}

// Catching a new filter up with the stream is the updater's work: the block that swaps it in
// allocates hardly more than any other block (priming it here would copy and filter the input
// history and build crossfade ramps).
TEST(EarlyReflectionsHandOver, SwapBlockDoesNoPriming)
{
    Reverberation reverb;
    reverb.setParameterValue(Reverberation::roomSize, 100.0f, nullptr, false);
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    std::shared_ptr<EarlyReflections> current = reverb.getEarlyReflections();
    long ordinary = 0;
    long atSwap = 0;
    int swaps = 0;
    for (int i = 0; i < 20000 && swaps < 4; ++i)
    {
        reverb.setParameterValue(Reverberation::earlyReflectionsType, static_cast<float>(i % 15), nullptr, false);
        const auto block = noise(2, blockSize, static_cast<unsigned>(i), 0.3f);
        long count = 0;
        {
            Signal32 out;
            const AllocationCount allocations;
            out = reverb.process(block, false);
            count = allocations.get();
        }
        if (auto now = reverb.getEarlyReflections(); now != current)
        {
            current = now;
            ++swaps;
            atSwap = std::max(atSwap, count);
        }
        else if (i > 0)
        {
            ordinary = std::max(ordinary, count);
        }
        pause();
    }
    ASSERT_EQ(swaps, 4);
    std::printf("allocations per block: at most %ld, at a swap at most %ld\n", ordinary, atSwap);
    EXPECT_LE(atSwap, ordinary + 2);
}
} // namespace zelvane::test::earlyReflectionsHandOverTest
