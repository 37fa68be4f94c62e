// Preview and export of the same settings must sound the same: the room reverb's output may not
// depend on when its updater threads happen to run. Two renders of one input, one as fast as the
// calls come and one that gives the other threads time between blocks (or keeps every core busy),
// must agree sample for sample, and so must two instances made while the C library's generator
// was in different states.
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using velmor::audio::Reverberation;
using velmor::audio::ReverbProcessor;
using velmor::audio::RoomcastProcessor;
using velmor::audio::Signal32;

namespace zelvane::test::roomcastRepeatabilityTest
{
namespace
{
enum class Pace
{
    asFastAsPossible,
    pausedBetweenBlocks,
    everyCoreBusy
};

struct Setting
{
    const char* label;
    std::function<std::unique_ptr<RoomcastProcessor>()> create;
    /** Values set before the format, as a restored chain or an export sets them. */
    std::vector<std::pair<int, float>> before;
};

std::vector<Setting> settings()
{
    return {
        {"defaults", [] { return std::make_unique<RoomcastProcessor>(); }, {}},
        {"reverb defaults", [] { return std::make_unique<ReverbProcessor>(); }, {}},
        {"set before the format",
         [] { return std::make_unique<RoomcastProcessor>(); },
         {{Reverberation::reverbTime, 3.0f}, {Reverberation::dispersion, 60.0f}, {Reverberation::roomSize, 70.0f}}},
        {"legacy hall set before the format",
         [] { return std::make_unique<ReverbProcessor>(); },
         {{Reverberation::dispersion, 35.0f}, {Reverberation::modulationDepth, 40.0f}, {Reverberation::bloom, 150.0f}}},
    };
}

/** Renders two seconds from a new instance made after seeding the C library's generator with cSeed;
    with usedFirst, the instance first plays a second of other noise and is then reset. */
std::vector<float> render(const Setting& setting, Pace pace, unsigned cSeed = 7, bool usedFirst = false)
{
    constexpr int rate = 48000;
    constexpr int blockSize = 512;
    constexpr int blocks = 2 * rate / blockSize;
    auto processor = setting.create();
    for (const auto& [index, value] : setting.before)
        processor->setParameterValue(index, value, nullptr, false);
    std::srand(cSeed);
    EXPECT_TRUE(processor->setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    processor->setEstimatedBlockSize(blockSize);
    processor->reset();
    if (usedFirst)
    {
        const Signal32 earlier = noise(2, rate, 23, 0.5f);
        for (int b = 0; b + blockSize <= earlier.getNumSamples(); b += blockSize)
            processor->process(earlier.extractSection(b, blockSize), false);
        processor->reset();
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    if (pace == Pace::everyCoreBusy)
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            busy.emplace_back(
                [&stop]
                {
                    volatile double sink = 0.0;
                    while (!stop.load())
                        for (int k = 0; k < 10000; ++k)
                            sink = sink + k;
                });

    const Signal32 input = noise(2, blocks * blockSize, 11, 0.3f);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        const Signal32 block = input.extractSection(b * blockSize, blockSize);
        const Signal32 result = processor->process(block, false);
        for (int c = 0; c < result.getNumChannels(); ++c)
            out.insert(out.end(), result.getReadPointer(c), result.getReadPointer(c) + result.getNumSamples());
        if (pace == Pace::pausedBetweenBlocks)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    stop.store(true);
    for (auto& thread : busy)
        thread.join();
    return out;
}
} // namespace

TEST(RoomcastRepeatability, TheSameInputAndSettingsGiveTheSameSamplesWhateverTheThreadTiming)
{
    for (const auto& setting : settings())
    {
        SCOPED_TRACE(setting.label);
        const auto reference = render(setting, Pace::asFastAsPossible);
        for (Pace pace : {Pace::pausedBetweenBlocks, Pace::everyCoreBusy, Pace::asFastAsPossible})
        {
            SCOPED_TRACE("pace " + std::to_string(static_cast<int>(pace)));
            const auto again = render(setting, pace);
            ASSERT_EQ(again.size(), reference.size());
            size_t first = again.size();
            for (size_t i = 0; i < again.size() && first == again.size(); ++i)
                if (again[i] != reference[i])
                    first = i;
            EXPECT_EQ(first, again.size()) << "first difference at sample " << first << " of " << again.size();
        }
    }
}

TEST(RoomcastRepeatability, InstancesMadeWhileTheCLibraryGeneratorDiffersGiveTheSameSamples)
{
    // Preview and export are two instances: their late reverb's noise must not come from the
    // shared generator's state at the time each was formatted.
    for (const auto& setting : settings())
    {
        SCOPED_TRACE(setting.label);
        const auto reference = render(setting, Pace::asFastAsPossible);
        for (unsigned cSeed : {12345u, 99u})
        {
            SCOPED_TRACE(cSeed);
            const auto again = render(setting, Pace::asFastAsPossible, cSeed);
            ASSERT_EQ(again.size(), reference.size());
            size_t first = again.size();
            for (size_t i = 0; i < again.size() && first == again.size(); ++i)
                if (again[i] != reference[i])
                    first = i;
            EXPECT_EQ(first, again.size()) << "first difference at sample " << first << " of " << again.size();
        }
    }
}

TEST(RoomcastRepeatability, AnInstanceUsedThenResetGivesTheSamplesOfANewOne)
{
    // Preview plays on an instance that has played before; export renders on a new one.
    auto cases = settings();
    const auto legacyWith = [](const char* label, int index, float value) {
        return Setting{label, [] { return std::make_unique<ReverbProcessor>(); }, {{index, value}}};
    };
    cases.push_back(legacyWith("legacy hall with dispersion", Reverberation::dispersion, 35.0f));
    cases.push_back(legacyWith("legacy hall with modulation", Reverberation::modulationDepth, 40.0f));
    cases.push_back(legacyWith("legacy hall with bloom", Reverberation::bloom, 150.0f));
    for (const auto& setting : cases)
    {
        SCOPED_TRACE(setting.label);
        const auto fresh = render(setting, Pace::asFastAsPossible);
        const auto reset = render(setting, Pace::asFastAsPossible, 7, true);
        ASSERT_EQ(reset.size(), fresh.size());
        size_t first = reset.size();
        for (size_t i = 0; i < reset.size() && first == reset.size(); ++i)
            if (reset[i] != fresh[i])
                first = i;
        EXPECT_EQ(first, reset.size()) << "first difference at sample " << first << " of " << reset.size();
    }
}
} // namespace zelvane::test::roomcastRepeatabilityTest
