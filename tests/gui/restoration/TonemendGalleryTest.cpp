// The filter removal panel in the PNG gallery: at its defaults, and with its live display fed a
// known colouring (white noise through two resonances, at 1.6 and 4.8 kHz of a 16 kHz rate, learnt
// and held) and three emphasis points. Also prints the slowest of a few repaints, as a measurement.
#include "processors/restoration/TonemendProcessor.h"
#include "processors/restoration/TonemendUI.h"

#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/processors/restoration/TonemendTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace tonemendGalleryTest
{
using namespace zelvane::test;
using namespace zelvane::test::tonemend;
using velmor::audio::TonemendUI;
using D = velmor::audio::Deconvolution;

namespace
{
void set(TonemendProcessor& p, int index, float value)
{
    p.setParameterValue(index, value, nullptr, false);
}

/** Learns the colouring from four seconds of it, holds it and plays two more seconds. */
void feedColouring(TonemendProcessor& p)
{
    const double rate = 16000.0;
    ASSERT_TRUE(p.setFormat(denoiseFormat(1, rate), denoiseFormat(1, rate)));
    set(p, D::estimationThreshold, -60.0f);
    const auto play = [&p](const Signal32& s)
    {
        for (int start = 0; start + 512 <= s.getNumSamples(); start += 512)
            p.process(Signal32(s.extractSection(start, 512)), false);
    };
    play(allPoleNoise(knownColouring(), static_cast<int>(4 * rate), 3));
    set(p, D::estimationMode, 2.0f);
    set(p, D::enableEmphasis, 1.0f);
    const float frequencies[3] = {100.0f, 2000.0f, 6000.0f};
    const float levels[3] = {100.0f, 40.0f, 80.0f};
    for (int k = 0; k < 3; ++k)
    {
        set(p, D::pointActive1 + k, 1.0f);
        set(p, D::pointFrequency1 + k, frequencies[k]);
        set(p, D::pointLevel1 + k, levels[k]);
    }
    play(allPoleNoise(knownColouring(), static_cast<int>(2 * rate), 4));
}
} // namespace

TEST(TonemendGallery, AtItsDefaultsAndFedAKnownColouring)
{
    {
        TonemendProcessor p;
        p.initializePresetHandling(&p);
        TonemendUI panel(&p);
        writeFramedShot(panel, "tonemend-panel");
    }
    TonemendProcessor p;
    p.initializePresetHandling(&p);
    feedColouring(p);
    TonemendUI panel(&p);
    panel.timerCallback();
    auto& view = panel.getCurveView();
    ASSERT_TRUE(view.hasCurve(TonemendUI::correctionCurveId));
    ASSERT_TRUE(view.hasCurve(TonemendUI::inputSpectrumCurveId));
    EXPECT_EQ(view.handles.size(), 3u);
    const auto image = writeFramedShot(panel, "tonemend-panel-coloured-noise");
    // The correction is drawn in orange across the view, the points as green squares.
    const auto area = view.getBoundsInParent().translated(8, 8);
    EXPECT_GT(countPixels(image, area, juce::Colour(TonemendUI::correctionColour), 40), 30);
    EXPECT_GT(countPixels(image, area, juce::Colour(TonemendUI::pointColour), 40), 150);
    std::cout << "worst repaint of the Tonemend panel at " << panel.getWidth() << " x " << panel.getHeight() << ": "
              << worstFrame(panel) << " ms\n";
}
} // namespace tonemendGalleryTest
