// The modulate and signal generator panels in the gallery: each as it opens on a new processor,
// and in a second state (the phaser with a triangular sweep; a sweep with both frequencies in
// use), written as PNG files beside the widget gallery. Also prints the slowest of a few
// repaints, as a measurement.

#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/ModulateProcessor.h"
#include "processors/effects/ModulateUI.h"
#include "processors/effects/SignalGeneratorProcessor.h"
#include "processors/effects/SignalGeneratorUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

using namespace zelvane::test;
using namespace velmor::audio;

namespace modulateGeneratorGalleryTest
{
namespace
{
} // namespace

// Both states are drawn from parameters alone: no format is set and no audio is processed. Each
// state gets its own processor and panel, so nothing set for the second picture can show in the
// first.
TEST(ModulateGallery, NewProcessorAndPhaser)
{
    {
        // The processor is declared before the panel that takes its address, so it is destroyed
        // after it. Keep this order here and in the blocks below.
        ModulateProcessor processor;
        processor.initializePresetHandling(&processor);
        ModulateUI panel(&processor);
        writeShot(panel, "modulate-panel");
    }
    ModulateProcessor processor;
    processor.initializePresetHandling(&processor);
    // Set before the panel is built, so the panel has to pick the values up as it opens. Choices
    // are passed as float indices: 1 must read "Phaser" and 3 "Triangular" in the boxes checked
    // below.
    processor.setParameterValue(Modulation::effectModeIndex, 1.0f, nullptr, false);
    processor.setParameterValue(Modulation::modulationShapeIndex, 3.0f, nullptr, false);
    processor.setParameterValue(Modulation::modulationDepthIndex, 75.0f, nullptr, false);
    processor.setParameterValue(Modulation::delayTimeIndex, 12.5f, nullptr, false);
    processor.setParameterValue(Modulation::dryLevelIndex, -6.0f, nullptr, false);
    ModulateUI panel(&processor);
    // A wrong size ends the test here, before the second picture is written; a wrong box text
    // below is reported but the picture still comes out.
    ASSERT_EQ(panel.getWidth(), ModulateUI::defaultWidth);
    ASSERT_EQ(panel.getHeight(), ModulateUI::defaultHeight);
    EXPECT_EQ(panel.getEffectTypeBox().getText(), "Phaser");
    EXPECT_EQ(panel.getShapeBox().getText(), "Triangular");
    writeShot(panel, "modulate-panel-phaser");
    std::cout << "worst repaint of the modulate panel at " << panel.getWidth() << " x " << panel.getHeight() << ": "
              << worstFrame(panel) << " ms\n";
}

// Built like the modulate test, but the second state is checked through a control's enablement
// instead of its text.
TEST(SignalGeneratorGallery, NewProcessorAndSweep)
{
    {
        SignalGeneratorProcessor processor;
        processor.initializePresetHandling(&processor);
        SignalGeneratorUI panel(&processor);
        writeShot(panel, "signal-generator-panel");
    }
    SignalGeneratorProcessor processor;
    processor.initializePresetHandling(&processor);
    processor.setParameterValue(SignalGeneratorProcessor::typeIndex, SignalGeneratorProcessor::exponentialSweep,
                                nullptr, false);
    // The two ends lie a factor of 1000 apart, 20 to 20000, so the sliders show clearly different
    // values.
    processor.setParameterValue(SignalGeneratorProcessor::startFrequencyIndex, 20.0f, nullptr, false);
    processor.setParameterValue(SignalGeneratorProcessor::endFrequencyIndex, 20000.0f, nullptr, false);
    processor.setParameterValue(SignalGeneratorProcessor::durationIndex, 30.0f, nullptr, false);
    SignalGeneratorUI panel(&processor);
    ASSERT_EQ(panel.getWidth(), SignalGeneratorUI::defaultWidth);
    ASSERT_EQ(panel.getHeight(), SignalGeneratorUI::defaultHeight);
    // The end frequency must be editable once the type is a sweep, with no event dispatched after
    // the panel is built.
    EXPECT_TRUE(panel.getEndFrequencySlider().isEnabled());
    writeShot(panel, "signal-generator-panel-sweep");
    std::cout << "worst repaint of the signal generator panel at " << panel.getWidth() << " x " << panel.getHeight()
              << ": " << worstFrame(panel) << " ms\n";
}
} // namespace modulateGeneratorGalleryTest
