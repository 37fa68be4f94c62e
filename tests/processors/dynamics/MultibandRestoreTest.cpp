// Restoring a whole set of multiband settings sets every value first and puts the crossovers in
// order once at the end, so no crossover is limited by a neighbour that is not restored yet.
#include "processors/dynamics/MultibandDynamicsProcessor.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using velmor::audio::MultibandDynamics;
using velmor::audio::MultibandDynamicsProcessor;

namespace
{
using Crossovers = std::array<float, 3>;

Crossovers crossoversOf(const MultibandDynamicsProcessor& p)
{
    Crossovers c{};
    for (int k = 0; k < 3; ++k)
        c[static_cast<size_t>(k)] = p.getParameterValue(MultibandDynamics::crossoverFrequencyIndex + k);
    return c;
}

/** Sets the crossovers from the top down or from the bottom up, whichever the neighbours allow. */
void setCrossovers(MultibandDynamicsProcessor& p, const Crossovers& c)
{
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 3; ++k)
        {
            const int index = pass == 0 ? 2 - k : k;
            p.setParameterValue(MultibandDynamics::crossoverFrequencyIndex + index, c[static_cast<size_t>(index)],
                                nullptr, true);
        }
    ASSERT_EQ(crossoversOf(p), c);
}

constexpr Crossovers defaults{200.0f, 632.5f, 2000.0f};
constexpr Crossovers low{30.0f, 40.0f, 50.0f};
constexpr Crossovers high{8000.0f, 12000.0f, 16000.0f};

/** A preset of the processor's settings with the given crossovers; entries of the others. */
std::unique_ptr<juce::XmlElement> presetWith(const Crossovers& c, const std::function<bool(int)>& keep)
{
    MultibandDynamicsProcessor source;
    source.initializePresetHandling(&source, {});
    setCrossovers(source, c);
    auto preset = source.createPresetXml("preset");
    auto* settings = preset->getChildByName("ParameterSettings");
    for (auto* parameter = settings->getFirstChildElement(); parameter != nullptr;)
    {
        auto* next = parameter->getNextElement();
        if (!keep(parameter->getIntAttribute("id")))
            settings->removeChildElement(parameter, true);
        parameter = next;
    }
    return preset;
}

bool all(int)
{
    return true;
}
} // namespace

TEST(MultibandRestore, EveryWholeSetRestoreEndsWithTheStoredCrossovers)
{
    struct Case
    {
        const char* name;
        Crossovers from;
        Crossovers to;
        std::function<void(MultibandDynamicsProcessor&)> restore;
    };
    const Case cases[] = {
        {"reset as a step from low", low, defaults, [](auto& p) { p.resetAsStep(); }},
        {"reset as a step from high", high, defaults, [](auto& p) { p.resetAsStep(); }},
        {"reset entry from low", low, defaults, [](auto& p) { ASSERT_TRUE(p.setCurrentPresetIndex(0)); }},
        {"preset of high from low", low, high,
         [](auto& p) { ASSERT_TRUE(p.loadPresetXml(presetWith(high, all).get())); }},
        {"preset of low from high", high, low,
         [](auto& p) { ASSERT_TRUE(p.loadPresetXml(presetWith(low, all).get())); }},
        {"preset text of low from high", high, low,
         [](auto& p)
         {
             ASSERT_TRUE(p.loadPresetText(
                 p.createPresetText("x").replace("8000", "30").replace("12000", "40").replace("16000", "50")));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MultibandDynamicsProcessor p;
        p.initializePresetHandling(&p, {});
        setCrossovers(p, c.from);
        p.storeUndoState();
        c.restore(p);
        EXPECT_EQ(crossoversOf(p), c.to);
        // And back through the settings history.
        p.undo();
        EXPECT_EQ(crossoversOf(p), c.from);
        p.redo();
        EXPECT_EQ(crossoversOf(p), c.to);
    }
}

TEST(MultibandRestore, ABSwitchRestoresBothSlotsWhole)
{
    MultibandDynamicsProcessor p;
    p.initializePresetHandling(&p, {});
    setCrossovers(p, low);
    p.copyToAlternateSettings();
    setCrossovers(p, high);
    p.switchToAlternateSettings();
    EXPECT_EQ(crossoversOf(p), low);
    p.switchToAlternateSettings();
    EXPECT_EQ(crossoversOf(p), high);
}

// A preset that leaves a crossover out restores the others onto the defaults and then puts the
// three in order once: no value stays below a lower one.
TEST(MultibandRestore, APresetWithoutSomeCrossoversEndsInOrder)
{
    const int top = MultibandDynamics::crossoverFrequencyIndex + 2;
    MultibandDynamicsProcessor p;
    p.initializePresetHandling(&p, {});
    setCrossovers(p, high);
    ASSERT_TRUE(p.loadPresetXml(presetWith(low, [top](int id) { return id == top; }).get()));
    const auto c = crossoversOf(p);
    EXPECT_EQ(c[0], defaults[0]);
    EXPECT_EQ(c[1], defaults[1]);
    EXPECT_GE(c[2], c[1]);
}
