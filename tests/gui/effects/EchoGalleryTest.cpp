// The echo panel (EchoUI) in the gallery: as it opens on a new echo, and with four taps in beats
// (two bouncing, one low-passed) over a range of four beats, written as PNG files beside the
// widget gallery. Also prints the slowest of a few repaints, as a measurement.

#include "processors/effects/EchoProcessor.h"
#include "processors/effects/EchoUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace echoGalleryTest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
/** The pixel area of the tap editor around a unit point. */
juce::Rectangle<int> around(EchoUI& panel, juce::Point<float> unit, int radius)
{
    const auto centre = panel.getTapEditor().toPixels(unit).roundToInt() + panel.getTapEditor().getPosition();
    return juce::Rectangle<int>(centre.x - radius, centre.y - radius, 2 * radius + 1, 2 * radius + 1);
}
} // namespace

TEST(EchoGallery, NewEchoAndFourTapsInBeats)
{
    {
        EchoProcessor processor;
        processor.initializePresetHandling(&processor);
        EchoUI panel(&processor);
        const auto image = writeShot(panel, "echo-panel");
        // The one handle, orange, at 0.1 s and -6 dB.
        EXPECT_GT(countPixels(image, around(panel, {0.1f, 0.9f}, 6), juce::Colour(EchoUI::currentTapColour), 24), 20);
    }

    EchoProcessor processor;
    processor.initializePresetHandling(&processor);
    processor.switchTimeUnit(Echo::beats);
    struct Tap
    {
        float delay;
        float gain;
        float feedback;
        bool bounce;
        bool highCut;
    };
    const Tap taps[] = {{0.75f, -3.0f, -6.0f, true, false},
                        {1.0f, -9.0f, -12.0f, false, true},
                        {1.5f, -15.0f, -3.0f, true, false},
                        {3.0f, -20.0f, -60.0f, false, false}};
    for (int k = 0; k < 4; ++k)
    {
        processor.setParameterValue(Echo::enableTapIndex + k, 1.0f, nullptr, false);
        processor.setParameterValue(Echo::tapDelayIndex + k, taps[k].delay, nullptr, false);
        processor.setParameterValue(Echo::tapGainIndex + k, taps[k].gain, nullptr, false);
        processor.setParameterValue(Echo::tapFeedbackIndex + k, taps[k].feedback, nullptr, false);
        processor.setParameterValue(Echo::tapChannelBounceIndex + k, taps[k].bounce ? 1.0f : 0.0f, nullptr, false);
        processor.setParameterValue(Echo::tapHighCutEnabledIndex + k, taps[k].highCut ? 1.0f : 0.0f, nullptr, false);
    }
    EchoUI panel(&processor);
    panel.chooseRangeItem(EchoUI::firstRangeItemId + 4);
    ASSERT_FLOAT_EQ(panel.getDisplayRange(), 4.0f);
    const auto image = writeShot(panel, "echo-panel-four-taps-in-beats");
    // Tap 1 orange, the others grey, each at its delay and gain.
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE("tap " + std::to_string(k + 1));
        const juce::Colour colour(k == 0 ? EchoUI::currentTapColour : EchoUI::otherTapColour);
        EXPECT_GT(countPixels(image, around(panel, {taps[k].delay / 4.0f, taps[k].gain / 60.0f + 1.0f}, 6), colour, 24),
                  20);
    }
    // The bouncing taps put repeats in the second channel's steel blue.
    EXPECT_GT(countPixels(image, panel.getTapEditor().getBounds(), juce::Colour(EchoUI::secondChannelColour), 40), 10);
    std::cout << "worst repaint of the echo panel at " << panel.getWidth() << " x " << panel.getHeight() << ": "
              << worstFrame(panel) << " ms\n";
}
} // namespace echoGalleryTest
