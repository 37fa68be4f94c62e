// The ensemble panel (ChorvaneUI) in the gallery: as it opens on a new processor, and with the
// equalizer on, all five bands shaped and the output meter fed a known tone, written as PNG
// files beside the widget gallery. Also prints the slowest of a few repaints, as a measurement.

#include "processors/effects/ChorvaneProcessor.h"
#include "processors/effects/ChorvaneUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
juce::Rectangle<int> aroundHandle(ChorvaneUI& panel, int band, int radius)
{
    auto& editor = panel.getEqualizerEditor();
    const auto& h = editor.handles.at(band);
    const auto centre = editor.toPixels({h.x, h.y}).roundToInt() + editor.getPosition();
    return {centre.x - radius, centre.y - radius, 2 * radius + 1, 2 * radius + 1};
}
} // namespace

TEST(ChorvaneGallery, NewProcessorAndShapedEqualizer)
{
    {
        ChorvaneProcessor processor;
        processor.initializePresetHandling(&processor);
        ChorvaneUI panel(&processor);
        writeShot(panel, "chorvane-panel");
    }

    ChorvaneProcessor processor;
    processor.initializePresetHandling(&processor);
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    const std::pair<int, float> settings[] = {{Chorus::equalizerEnabledIndex, 1.0f},
                                              {Chorus::enablePeakIndex, 1.0f},
                                              {Chorus::postHighPassCutOffIndex, 80.0f},
                                              {Chorus::postLowShelfGainIndex, 4.0f},
                                              {Chorus::postPeakFrequencyIndex, 1500.0f},
                                              {Chorus::postPeakGainIndex, -6.0f},
                                              {Chorus::postHighShelfGainIndex, -4.0f},
                                              {Chorus::postLowPassCutOffIndex, 9000.0f},
                                              {Chorus::voiceCountIndex, 6.0f}};
    for (const auto& [index, value] : settings)
        processor.setParameterValue(index, value, nullptr, false);
    ASSERT_TRUE(processor.setFormat(format, format));
    ChorvaneUI panel(&processor);
    // The live meter fed a known signal: a sine of peak 0.5 passed through, -6 dB.
    Signal32 tone(2, 4800, 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 4800; ++n)
            tone.getWritePointer(c)[n] =
                0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 1000.0 * n / 48000.0));
    processor.process(tone, true);
    panel.refreshMeter();
    EXPECT_NEAR(panel.getLevelMeter().getValue(), -6.02, 0.05);
    ASSERT_EQ(panel.getWidth(), ChorvaneUI::defaultWidth);
    ASSERT_EQ(panel.getHeight(), ChorvaneUI::defaultHeight);
    const auto image = writeShot(panel, "chorvane-panel-shaped-equalizer");
    // Each band's handle in its own colour while the equalizer is on.
    for (int b = 0; b < ChorvaneUI::numBands; ++b)
        EXPECT_GT(countPixels(image, aroundHandle(panel, b, 6),
                              juce::Colour(ChorvaneUI::bandParameters[size_t(b)].colour), 40),
                  10)
            << "band " << b;
    std::cout << "worst repaint of the chorvane panel at " << panel.getWidth() << " x " << panel.getHeight() << ": "
              << worstFrame(panel) << " ms\n";
}
