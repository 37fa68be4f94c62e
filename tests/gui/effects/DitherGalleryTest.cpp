// The dither panel (DitherUI) in the gallery: as it opens on a new processor (the shaping
// filter's gain for 16 bits at 48 kHz) and with shaping off (flat), written as PNG files beside
// the widget gallery. Also prints the slowest of a few repaints, as a measurement.

#include "processors/effects/DitherProcessor.h"
#include "processors/effects/DitherUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace zelvane::test;
using namespace velmor::audio;

namespace ditherGalleryTest
{
TEST(DitherGallery, ShapedAndFlat)
{
    DitherProcessor processor;
    processor.initializePresetHandling(&processor);
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    ASSERT_TRUE(processor.setFormat(format, format));
    {
        DitherUI panel(&processor);
        ASSERT_EQ(panel.getWidth(), DitherUI::defaultWidth);
        const auto image = writeShot(panel, "dither-panel");
        EXPECT_GT(countPixels(image, panel.getCurveEditor().getBounds(), juce::Colour(DitherUI::curveColour), 40), 200);
        std::cout << "worst repaint of the dither panel at " << panel.getWidth() << " x " << panel.getHeight() << ": "
                  << worstFrame(panel) << " ms\n";
    }
    processor.setParameterValue(Dithering::noiseShapingIndex, 0.0f, nullptr, false);
    DitherUI panel(&processor);
    writeShot(panel, "dither-panel-no-shaping");
}
} // namespace ditherGalleryTest
