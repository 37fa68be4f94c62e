// The volume curve panel in the gallery: at its default size as it opens on a new processor,
// and with a drawn curve of four points over a five-second range, written as PNG files beside
// the widget gallery.

#include "processors/utility/VolumeCurveProcessor.h"
#include "processors/utility/VolumeCurveUI.h"

#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using namespace velmor::audio;

TEST(VolumeCurveGallery, NewAndFourPoints)
{
    for (bool drawn : {false, true})
    {
        VolumeCurveProcessor processor;
        processor.initializePresetHandling(&processor);
        ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        processor.setProperty(VolumeCurveProcessor::processingRangeProperty, velmor::types::Range<long long>(0, 240000),
                              true);
        if (drawn)
            processor.setPoints(
                {{0.5, 0.0f, 0.0f, 0.0f}, {1.5, 1.0f, 0.0f, 0.5f}, {3.0, 1.6f, 0.0f, 0.0f}, {4.5, 0.4f, 0.8f, 0.0f}});
        VolumeCurveUI panel(&processor);
        ASSERT_EQ(panel.getWidth(), VolumeCurveUI::defaultWidth);
        const auto image = snapshot(panel);
        const juce::File folder(ZELVANE_GALLERY_DIR);
        folder.createDirectory();
        const auto file = folder.getChildFile(drawn ? "volume-curve-panel-four-points.png" : "volume-curve-panel.png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out));
        const auto area = panel.getCurveEditor().getBounds();
        EXPECT_GT(countPixels(image, area, juce::Colour(VolumeCurveUI::curveColour), 40), area.getWidth() / 2);
    }
}
