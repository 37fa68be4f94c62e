/*
 * Calls the panel's curve editor callbacks directly, as a drag or a reset would, and checks the
 * processor's parameters behind them. Each panel works on a processor that has been through
 * initializePresetHandling first. The undo count is checked as well: one gesture makes one step
 * however many parameters it moves, and an ignored one makes none.
 */
#include "processors/neural/ReferenceCancellerUI.h"
#include "processors/neural/ReferenceCancellerProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

using velmor::audio::EqualizerCurveEditor;

namespace referenceCancellerUITest
{
namespace
{
using velmor::audio::ReferenceCancellerProcessor;
using velmor::audio::ReferenceCancellerUI;
using Band = EqualizerCurveEditor::BandDefinition;

// Fields of the band that are not named here keep their defaults.
Band band(float frequency, float gain, float bandwidth, float slope)
{
    Band d;
    d.frequency = frequency;
    d.gain = gain;
    d.bandwidth = bandwidth;
    d.slope = slope;
    return d;
}
} // namespace

// A dragged band is limited in place to the parameters' ranges and moves only its own three
// parameters; the peaks keep a slope of 12.
TEST(ReferenceCancellerUI, BandDragsKeepToTheRangesAndTheirOwnParameters)
{
    // indices and values run in parallel: values[i] is what parameter indices[i] must hold after
    // the drag. limited is the band as the callback must leave it.
    struct Case
    {
        const char* name;
        int band;
        Band dragged;
        Band limited;
        std::array<int, 3> indices;
        std::array<float, 3> values;
    };
    using P = ReferenceCancellerProcessor;
    // The third parameter is the slope for the shelves and the bandwidth for the peaks. The limits
    // reached are 20 and 20000 for frequency, -24 and 24 for gain, 0.1 and 3 for bandwidth, and 3
    // and 96 for a shelf's slope.
    const Case cases[] = {
        {"low shelf below 20 Hz",
         0,
         band(10.0f, 40.0f, 1.0f, 200.0f),
         band(20.0f, 24.0f, 1.0f, 96.0f),
         {P::lowShelfFrequencyIndex, P::lowShelfGainIndex, P::lowShelfSlopeIndex},
         {20.0f, 24.0f, 96.0f}},
        {"low-mid peak",
         1,
         band(700.0f, -6.0f, 5.0f, 40.0f),
         band(700.0f, -6.0f, 3.0f, 12.0f),
         {P::lowMidFrequencyIndex, P::lowMidGainIndex, P::lowMidBandWidthIndex},
         {700.0f, -6.0f, 3.0f}},
        {"high-mid peak",
         2,
         band(3000.0f, 5.0f, 0.05f, 3.0f),
         band(3000.0f, 5.0f, 0.1f, 12.0f),
         {P::highMidFrequencyIndex, P::highMidGainIndex, P::highMidBandWidthIndex},
         {3000.0f, 5.0f, 0.1f}},
        {"high shelf above 20 kHz",
         3,
         band(30000.0f, -30.0f, 1.0f, 1.0f),
         band(20000.0f, -24.0f, 1.0f, 3.0f),
         {P::highShelfFrequencyIndex, P::highShelfGainIndex, P::highShelfSlopeIndex},
         {20000.0f, -24.0f, 3.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReferenceCancellerProcessor processor;
        processor.initializePresetHandling(&processor);
        ReferenceCancellerUI panel(&processor);
        // A copy, because the callback writes the limited values back into its argument.
        Band d = c.dragged;
        panel.bandDefinitionChanged(&panel.getCurveEditor(), c.band, d);
        EXPECT_EQ(d.frequency, c.limited.frequency);
        EXPECT_EQ(d.gain, c.limited.gain);
        EXPECT_EQ(d.bandwidth, c.limited.bandwidth);
        EXPECT_EQ(d.slope, c.limited.slope);
        // Goes through the parameters of all four bands, so one moved by mistake shows up as a
        // departure from its default.
        for (int i = P::lowShelfFrequencyIndex; i <= P::highShelfSlopeIndex; ++i)
        {
            const auto own = std::find(c.indices.begin(), c.indices.end(), i);
            const float expected = own != c.indices.end() ? c.values[static_cast<size_t>(own - c.indices.begin())]
                                                          : processor.getParameterDescription(i).defaultValue;
            EXPECT_EQ(processor.getParameterValue(i), expected) << "parameter " << i;
        }
        EXPECT_EQ(processor.getNumUndoSteps(), 1);
    }
}

TEST(ReferenceCancellerUI, ResettingAllBandsRestoresTheTwelveDefaultsAndOtherBandsChangeNothing)
{
    ReferenceCancellerProcessor processor;
    processor.initializePresetHandling(&processor);
    ReferenceCancellerUI panel(&processor);
    // Everything starts at its maximum, so that the reset has something to undo; these direct
    // changes add no undo step, as the count of 0 below shows.
    for (int i = ReferenceCancellerProcessor::lowShelfFrequencyIndex;
         i <= ReferenceCancellerProcessor::highShelfSlopeIndex; ++i)
        processor.setParameterValue(i, processor.getParameterDescription(i).maximum, nullptr, false);
    Band d = band(1000.0f, 3.0f, 1.0f, 12.0f);
    // The bands are numbered 0 to 3, so 4 is the first index without a band.
    panel.bandDefinitionChanged(&panel.getCurveEditor(), 4, d);
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    // -1 stands for all bands at once, and the twelve changes together make a single undo step.
    panel.resetBand(&panel.getCurveEditor(), -1);
    for (int i = ReferenceCancellerProcessor::lowShelfFrequencyIndex;
         i <= ReferenceCancellerProcessor::highShelfSlopeIndex; ++i)
        EXPECT_EQ(processor.getParameterValue(i), processor.getParameterDescription(i).defaultValue) << i;
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
}
} // namespace referenceCancellerUITest
