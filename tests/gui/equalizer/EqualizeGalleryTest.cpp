// The equalizer panels (full and light) in the gallery: at its default size as it opens on a new equalizer, and
// with five bands (low shelf, two peaks, a notch, high shelf), written as PNG files beside the
// widget gallery. Also prints the slowest of a few repaints, as a measurement.

#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeLightUI.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "processors/equalizer/EqualizeUI.h"

#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace equalizeGalleryTest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
using Eq = FirEqualizer;

} // namespace

TEST(EqualizeGallery, NewEqualizerAndFiveBands)
{
    {
        EqualizeProcessor processor;
        processor.initializePresetHandling(&processor);
        EqualizeUI panel(&processor);
        writeShot(panel, "equalizer-panel");
    }

    EqualizeProcessor processor;
    processor.initializePresetHandling(&processor);
    struct Setting
    {
        int band;
        Eq::FilterType type;
        float frequency;
        float gain;
    };
    // Given out of frequency order: the strip sorts them.
    const Setting bands[] = {{0, Eq::peak, 600.0f, -5.0f},
                             {1, Eq::lowShelf, 120.0f, 4.0f},
                             {2, Eq::highShelf, 9000.0f, -4.0f},
                             {3, Eq::notch, 2000.0f, 0.0f},
                             {4, Eq::peak, 5000.0f, 6.0f}};
    for (const auto& s : bands)
    {
        processor.setParameterValue(Eq::filterTypeId + s.band, static_cast<float>(s.type), nullptr, false);
        processor.setParameterValue(Eq::frequencyId + s.band, s.frequency, nullptr, false);
        processor.setParameterValue(Eq::gainId + s.band, s.gain, nullptr, false);
    }
    EqualizeUI panel(&processor);
    ASSERT_EQ(panel.getWidth(), EqualizeUI::defaultWidth);
    ASSERT_EQ(panel.getHeight(), EqualizeUI::defaultHeight);
    const auto image = writeShot(panel, "equalizer-panel-five-bands");

    // Each marker of the strip stands in the slot of its band's frequency rank, in its colour.
    auto& strip = panel.getBandGroup();
    const int order[] = {1, 0, 3, 4, 2};
    for (int slot = 0; slot < 5; ++slot)
    {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(strip.getBandInSlot(slot), order[slot]);
        const auto area = strip.getSlotBounds(slot).toNearestInt() + strip.getPosition();
        EXPECT_GT(countPixels(image, area, EqualizeUI::bandColour(order[slot]), 24), 10);
    }
    for (int slot = 5; slot < 12; ++slot)
        EXPECT_EQ(countPixels(image, strip.getSlotBounds(slot).toNearestInt() + strip.getPosition(),
                              EqualizeUI::bandColour(strip.getBandInSlot(slot)), 24),
                  0);
    std::cout << "worst repaint of the equalizer panel at " << panel.getWidth() << " x " << panel.getHeight() << ": "
              << worstFrame(panel) << " ms\n";
}

// The light panel as it opens, and with three bands: no band-pass or tilt button, the same
// strip and curve.
TEST(EqualizeGallery, LightEqualizerWithThreeBands)
{
    {
        EqualizeLightProcessor fresh;
        fresh.initializePresetHandling(&fresh);
        EqualizeLightUI panel(&fresh);
        writeShot(panel, "equalizer-light-panel");
    }
    EqualizeLightProcessor processor;
    processor.initializePresetHandling(&processor);
    const std::pair<float, float> bands[] = {{150.0f, 5.0f}, {1200.0f, -6.0f}, {7000.0f, 3.0f}};
    for (int b = 0; b < 3; ++b)
    {
        processor.setParameterValue(Eq::filterTypeId + b, Eq::peak, nullptr, false);
        processor.setParameterValue(Eq::frequencyId + b, bands[b].first, nullptr, false);
        processor.setParameterValue(Eq::gainId + b, bands[b].second, nullptr, false);
    }
    EqualizeLightUI panel(&processor);
    const auto image = writeShot(panel, "equalizer-light-panel-three-bands");
    EXPECT_EQ(panel.getTypeButton(Eq::bandPass), nullptr);
    for (int slot = 0; slot < 3; ++slot)
    {
        auto& strip = panel.getBandGroup();
        EXPECT_GT(countPixels(image, strip.getSlotBounds(slot).toNearestInt() + strip.getPosition(),
                              EqualizeUI::bandColour(slot), 24),
                  10);
    }
    std::cout << "worst repaint of the light equalizer panel at " << panel.getWidth() << " x " << panel.getHeight()
              << ": " << worstFrame(panel) << " ms\n";
}
} // namespace equalizeGalleryTest
