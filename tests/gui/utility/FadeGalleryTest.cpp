// The fade panel in the gallery: at its default size as it opens on a new fade over a processing
// range, and with a logarithmic fade in, written as PNG files beside the widget gallery. Also
// prints the slowest of a few repaints, as a measurement.

#include "processors/utility/FadeProcessor.h"
#include "processors/utility/FadeUI.h"

#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

using namespace zelvane::test;
using namespace velmor::audio;

TEST(FadeGallery, NewFadeAndLogarithmicFadeIn)
{
    for (bool edited : {false, true})
    {
        FadeProcessor processor;
        processor.initializePresetHandling(&processor);
        processor.setProperty(FadeProcessor::processingRangeProperty, velmor::types::Range<long long>(48000, 528000),
                              false);
        if (edited)
        {
            processor.setParameterValue(FadeProcessor::functionIndex, FadeProcessor::logarithmic, nullptr, false);
            processor.setParameterValue(FadeProcessor::directionIndex, FadeProcessor::fadeIn, nullptr, false);
            processor.setParameterValue(FadeProcessor::rangeIndex, -60.0f, nullptr, false);
        }
        FadeUI panel(&processor);
        ASSERT_EQ(panel.getWidth(), FadeUI::defaultWidth);
        const auto image = snapshot(panel);
        const juce::File folder(ZELVANE_GALLERY_DIR);
        folder.createDirectory();
        const auto file = folder.getChildFile(edited ? "fade-panel-logarithmic-in.png" : "fade-panel.png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out));
        const auto area = panel.getCurveEditor().getBounds();
        EXPECT_GT(countPixels(image, area, juce::Colour(FadeUI::curveColour), 40), area.getWidth() / 2);
        if (!edited)
        {
            double worst = 0.0;
            for (int i = 0; i < 10; ++i)
            {
                const auto start = std::chrono::steady_clock::now();
                snapshot(panel);
                worst = std::max(
                    worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::cout << "worst repaint of the fade panel at " << panel.getWidth() << " x " << panel.getHeight() << ": "
                      << worst << " ms\n";
        }
    }
}
