// The phono filter and phase rotation panels in the gallery: each at its default size as it opens
// on a new processor, the phono panel with the emphasis curve, and the phase rotation panel paging
// through eight channels in fixed mode, written as PNG files beside the widget gallery. Also
// prints the slowest of a few repaints, as a measurement.

#include "processors/filters/PhonoFilterProcessor.h"
#include "processors/filters/PhonoFilterUI.h"
#include "processors/filters/RotatePhaseProcessor.h"
#include "processors/filters/RotatePhaseUI.h"

#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
} // namespace

TEST(FiltersGallery, PhonoFilterPanelPlaybackAndRecordingCurves)
{
    for (int mode : {PhonoFilter::deemphasis, PhonoFilter::emphasis})
    {
        PhonoFilterProcessor processor;
        processor.initializePresetHandling(&processor);
        processor.setParameterValue(PhonoFilterProcessor::filterModeIndex, static_cast<float>(mode), nullptr, false);
        ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        PhonoFilterUI panel(&processor);
        ASSERT_EQ(panel.getWidth(), PhonoFilterUI::defaultWidth);
        const auto image =
            writeShot(panel, mode == PhonoFilter::deemphasis ? "phono-filter-panel" : "phono-filter-panel-emphasis");
        // The curve is drawn in its colour inside the editor.
        const auto area = panel.getCurveEditor().getBounds();
        EXPECT_GT(countPixels(image, area, juce::Colour(PhonoFilterUI::curveColour), 40), area.getWidth() / 2);
        if (mode == PhonoFilter::deemphasis)
            std::cout << "worst repaint of the phono filter panel at " << panel.getWidth() << " x " << panel.getHeight()
                      << ": " << worstFrame(panel) << " ms\n";
    }
}

TEST(FiltersGallery, RotatePhasePanelStereoAndEightChannels)
{
    {
        RotatePhaseProcessor processor;
        processor.initializePresetHandling(&processor);
        ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        RotatePhaseUI panel(&processor);
        ASSERT_EQ(panel.getWidth(), RotatePhaseUI::defaultWidth);
        writeShot(panel, "rotate-phase-panel");
    }
    RotatePhaseProcessor processor;
    processor.initializePresetHandling(&processor);
    processor.setParameterValue(RotatePhaseProcessor::rotationModeIndex, PhaseRotation::fixed, nullptr, false);
    processor.setParameterValue(RotatePhaseProcessor::linkIndex, 0.0f, nullptr, false);
    for (int c = 0; c < 8; ++c)
        processor.setParameterValue(RotatePhaseProcessor::firstRotationIndex + c, -150.0f + 40.0f * c, nullptr, false);
    ASSERT_TRUE(processor.setFormat(defaultFormat(8, 48000.0), defaultFormat(8, 48000.0)));
    RotatePhaseUI panel(&processor);
    panel.getNextButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(panel.getFirstVisibleChannel(), 1);
    EXPECT_TRUE(panel.getPreviousButton().isVisible());
    EXPECT_TRUE(panel.getNextButton().isVisible());
    writeShot(panel, "rotate-phase-panel-eight-channels");
    std::cout << "worst repaint of the phase rotation panel at " << panel.getWidth() << " x " << panel.getHeight()
              << ": " << worstFrame(panel) << " ms\n";
}
