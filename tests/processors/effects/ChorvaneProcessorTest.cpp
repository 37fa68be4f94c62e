/*
 * Checks three things about the effect processors: how set or loaded parameter values are limited,
 * which audio reaches attached writers, and whether steady processing allocates memory. The limit
 * tests set a value directly or edit preset text, then read back what the processor stored. The
 * writer test passes one block through bypassed and once processed, and compares what was
 * collected with both. The allocation test takes its processors from a registry, so a newly
 * registered effect is covered without a change here.
 */
#include "processors/effects/ChorvaneProcessor.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/processors/effects/EffectsRegistry.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

namespace zelvane::test
{
namespace
{
using velmor::audio::Chorus;
using velmor::audio::ChorvaneProcessor;
using velmor::audio::Signal32;

// Rounding comes with limiting to the range: 2.5 goes to 2 and 5.5 to 6, both the even neighbour,
// while 7.6 would round to 8 and is held at 6, and 0 is raised to 1.
TEST(ChorvaneProcessor, TheVoiceCountRoundsHalvesToEvenAndKeepsToOneToSix)
{
    struct Case
    {
        float set;
        float stored;
    };
    // From the default 4 each time; 4.4 is no change.
    for (const Case c :
         {Case{0.0f, 1.0f}, Case{7.6f, 6.0f}, Case{2.4f, 2.0f}, Case{4.4f, 4.0f}, Case{2.5f, 2.0f}, Case{5.5f, 6.0f}})
    {
        ChorvaneProcessor p;
        p.setParameterValue(Chorus::voiceCountIndex, c.set, nullptr, false);
        EXPECT_EQ(p.getParameterValue(Chorus::voiceCountIndex), c.stored) << c.set;
    }
}

// The five equalizer slopes are Butterworth orders 2 to 8: 12 to 48 dB/oct. A preset that holds
// a slope outside them (written by hand or elsewhere) still loads, its slope brought to the
// nearer end; one inside loads as it stands.
TEST(ChorvaneProcessor, SlopesKeepToTwelveToFortyEightAndPresetsOutsideStillLoad)
{
    const int slopes[] = {11, 14, 17, 19, 30};
    ChorvaneProcessor source;
    source.initializePresetHandling(&source);
    auto preset = source.createPresetText("slopes");
    const std::pair<int, juce::String> written[] = {{11, "6"}, {14, "60"}, {17, "24"}, {19, "3"}, {30, "47.5"}};
    for (const auto& [index, value] : written)
    {
        // The closing quote is part of the search text, so looking for id 11 cannot stop at a
        // longer id such as 110.
        const juce::String before = "id=\"" + juce::String(index) + "\"";
        const int at = preset.indexOf(before);
        ASSERT_GE(at, 0) << index;
        // The 7 skips the characters of value=" so that valueAt is the first character of the
        // number. This relies on the value attribute following the id.
        const int valueAt = preset.indexOf(at, "value=\"") + 7;
        // The new text may differ in length from the old, which moves everything after it, so each
        // pass searches the preset again.
        preset = preset.replaceSection(valueAt, preset.indexOf(valueAt, "\"") - valueAt, value);
    }
    ChorvaneProcessor p;
    p.initializePresetHandling(&p);
    for (const int index : slopes)
    {
        float low = 0.0f, high = 0.0f;
        p.getParameterRange(index, low, high);
        EXPECT_EQ(low, 12.0f) << index;
        EXPECT_EQ(high, 48.0f) << index;
    }
    ASSERT_TRUE(p.loadPresetText(preset));
    // 6 and 3 rise to 12, 60 drops to 48, and 47.5 shows that a slope inside the range is not
    // rounded.
    const std::pair<int, float> loaded[] = {{11, 12.0f}, {14, 48.0f}, {17, 24.0f}, {19, 12.0f}, {30, 47.5f}};
    for (const auto& [index, value] : loaded)
        EXPECT_FLOAT_EQ(p.getParameterValue(index), value) << index;
}

TEST(ChorvaneProcessor, WritersGetEveryReturnedBlockBypassedOrNot)
{
    ChorvaneProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    CollectingWriter writer;
    {
        std::lock_guard<std::recursive_mutex> lock(p.m_mutex);
        p.m_writers.push_back(&writer);
    }
    const Signal32 in = noise(2, 256, 4u, 0.5f);
    const Signal32 bypassed = p.process(in, true);
    const Signal32 processed = p.process(in, false);
    {
        // The list holds a plain pointer to a local object, so it is taken out before the
        // assertions, which can leave the test early.
        std::lock_guard<std::recursive_mutex> lock(p.m_mutex);
        p.m_writers.remove(&writer);
    }
    ASSERT_EQ(writer.channels.size(), 2u);
    ASSERT_EQ(writer.channels[0].size(), 512u);
    for (int k = 0; k < 256; ++k)
    {
        // The bypassed block was processed first, so samples 0 to 255 must equal the input and 256
        // to 511 the processed result.
        ASSERT_EQ(writer.channels[0][static_cast<size_t>(k)], in.getReadPointer(0)[k]);
        ASSERT_EQ(writer.channels[1][static_cast<size_t>(256 + k)], processed.getReadPointer(1)[k]);
    }
}

// Steady processing allocates nothing for any effect, at the defaults and with every parameter
// moved to its maximum, through the many-input form that chains use.
TEST(EffectsProcessors, SteadyProcessingAllocatesNothing)
{
    const auto registry = effectsRegistry();
    for (const auto& type : registry->getTypes())
    {
        auto processor = registry->createProcessor(type);
        SCOPED_TRACE(processor->getName());
        ASSERT_TRUE(processor->setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        std::vector<Signal32> inputs{noise(2, 512, 5u, 0.25f)};
        std::vector<Signal32> outputs;
        for (bool moved : {false, true})
        {
            if (moved)
                for (int i = 0; i < processor->getNumOfParameters(); ++i)
                    processor->setParameterValue(i, processor->getParameterDescription(i).maximum, nullptr, false);
            // These uncounted blocks let buffers, including the outputs vector, reach their
            // lasting size before counting starts.
            for (int block = 0; block < 8; ++block)
                processor->process(inputs, outputs, false);
            if (auto* chorus = dynamic_cast<Chorus*>(processor.get()))
            {
                chorus->waitForRebuilds();
                // One more uncounted block follows the wait, so work left over from a rebuild is
                // not counted as steady processing.
                processor->process(inputs, outputs, false);
            }
            const AllocationCount allocations;
            for (int block = 0; block < 16; ++block)
                processor->process(inputs, outputs, false);
            EXPECT_EQ(allocations.get(), 0) << (moved ? "every parameter moved" : "defaults");
        }
    }
}
} // namespace
} // namespace zelvane::test
