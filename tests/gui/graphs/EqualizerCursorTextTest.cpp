// The text beside the dragged handle of the equalizer editor, driven by synthesised mouse drags:
// what it says for each kind of handle, that it follows the drag, and that it goes on release.
#include "gui/graphs/EqualizerCurveEditor.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using velmor::audio::EqualizerCurveEditor;

namespace equalizerCursorTextTest
{
using Band = EqualizerCurveEditor::BandDefinition;
using zelvane::test::mouseEvent;

namespace
{
Band band(int type, float frequency, float gain)
{
    Band b;
    b.type = type;
    b.frequency = frequency;
    b.gain = gain;
    b.colour = juce::Colours::orange;
    return b;
}

juce::Image paintedImage(EqualizerCurveEditor& e)
{
    juce::Image image(juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    juce::Graphics g(image);
    e.paintEntireComponent(g, true);
    return image;
}

struct Case
{
    const char* name;
    Band band;
    int handle;
    // The unit point the handle is dragged to, worked out on the editor.
    std::function<juce::Point<float>(EqualizerCurveEditor const&)> target;
    const char* pressText;
    const char* dragText;
};

std::vector<Case> cases()
{
    const auto peakBand = band(EqualizerCurveEditor::peak, 1000.0f, 2.0f);
    return {
        {"peak band", peakBand, 1,
         [](auto const& e) { return juce::Point<float>(e.frequencyToX(2000.0f), e.gainToY(-3.0f)); },
         "1000.0 Hz (B5), 2.0 dB", "2000.0 Hz (B6), -3.0 dB"},
        {"low cut band", band(EqualizerCurveEditor::lowCut, 100.0f, 0.0f), 1,
         [](auto const& e) { return juce::Point<float>(e.frequencyToX(200.0f), 0.3f); }, "100.0 Hz (G2)",
         "200.0 Hz (G3)"},
        {"upper bandwidth", peakBand, EqualizerCurveEditor::upperBandwidthHandle,
         [](auto const& e) { return juce::Point<float>(e.frequencyToX(4000.0f) + e.handleSpread, 0.5f); }, "1.00 oct.",
         "4.00 oct."},
        {"lower slope", peakBand, EqualizerCurveEditor::lowerSlopeHandle,
         [](auto const& e)
         {
             // Edge at 1000 / sqrt 2; a ratio of 1.5 beyond it is 24 dB per octave.
             return juce::Point<float>(e.frequencyToX(1000.0f / std::sqrt(2.0f) / 1.5f) - e.handleSpread, 0.5f);
         },
         "12.0 dB / oct.", "24.0 dB / oct."},
        {"resonance", band(EqualizerCurveEditor::lowShelf, 300.0f, 2.0f), EqualizerCurveEditor::resonanceHandle,
         [](auto const& e) { return juce::Point<float>(0.2f, e.gainToY(5.0f + 4.0f * e.handleSpread)); }, "0.0 dB",
         "3.0 dB"},
    };
}
} // namespace

TEST(EqualizerCursorText, DraggedHandleShowsItsValueUntilRelease)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE(c.name);
        EqualizerCurveEditor e;
        e.setSize(601, 301);
        e.gainRange = {-12.0f, 12.0f};
        e.showResonanceHandle = true;
        e.setBand(1, c.band);
        ASSERT_EQ(e.handles.count(c.handle), 1u);
        const auto handle = e.handles[c.handle];
        const auto down = e.toPixels({handle.x, handle.y});

        e.mouseDown(mouseEvent(e, down, down));
        ASSERT_EQ(e.getActiveHandleId(), c.handle);
        EXPECT_FALSE(e.isCursorTextVisible());
        paintedImage(e);
        EXPECT_TRUE(e.isCursorTextVisible());
        EXPECT_EQ(e.getCursorText(), c.pressText);

        // Within three pixels the handle stays, and so does its text.
        e.mouseDrag(mouseEvent(e, down + juce::Point<float>(3.0f, 0.0f), down));
        e.mouseDrag(mouseEvent(e, down + juce::Point<float>(3.0f, 0.0f), down));
        EXPECT_EQ(e.getCursorText(), c.pressText);

        const auto target = e.toPixels(c.target(e));
        e.mouseDrag(mouseEvent(e, down + juce::Point<float>(5.0f, 0.0f), down));
        e.mouseDrag(mouseEvent(e, target, down));
        const auto dragging = paintedImage(e);
        EXPECT_TRUE(e.isCursorTextVisible());
        EXPECT_EQ(e.getCursorText(), c.dragText);

        e.mouseUp(mouseEvent(e, target, down, juce::ModifierKeys()));
        EXPECT_FALSE(e.isCursorTextVisible());
        const auto released = paintedImage(e);
        EXPECT_FALSE(e.isCursorTextVisible());

        // The text box is all that goes with the release: 13 rows beside the handle, below it
        // in the upper half of the graph and above it in the lower half.
        const auto moved = e.handles[c.handle];
        const auto centre = e.toPixels({moved.x, moved.y});
        const float textY = moved.y > 0.5f ? centre.y + 2.0f * moved.size + 8.0f : centre.y - 2.0f * moved.size;
        const int top = int(textY - 6.5f);
        int changed = 0, outside = 0;
        for (int y = 0; y < e.getHeight(); ++y)
            for (int x = 0; x < e.getWidth(); ++x)
                if (dragging.getPixelAt(x, y) != released.getPixelAt(x, y))
                {
                    ++changed;
                    outside += (y < top || y >= top + 13) ? 1 : 0;
                }
        EXPECT_GT(changed, 50);
        EXPECT_EQ(outside, 0);
    }
}

TEST(EqualizerCursorText, FollowsTheActiveBandAndClearsWithoutOne)
{
    EqualizerCurveEditor e;
    e.setSize(601, 301);
    e.setBand(1, band(EqualizerCurveEditor::peak, 440.0f, 1.5f));
    e.setBand(2, band(EqualizerCurveEditor::highCut, 5000.0f, 0.0f));
    const auto at = [&e](int id) { return e.toPixels({e.handles[id].x, e.handles[id].y}); };

    e.mouseDown(mouseEvent(e, at(2), at(2)));
    e.mouseUp(mouseEvent(e, at(2), at(2), juce::ModifierKeys()));
    EXPECT_EQ(e.getCursorText(), "5000.0 Hz (D#8)");

    // The owner's own change of the active band shows at once.
    auto changed = e.bands[2];
    changed.frequency = 8000.0f;
    e.setBand(2, changed);
    EXPECT_EQ(e.getCursorText(), "8000.0 Hz (B8)");

    e.mouseDown(mouseEvent(e, at(1), at(1)));
    EXPECT_EQ(e.getCursorText(), "440.0 Hz (A4), 1.5 dB");
    e.mouseUp(mouseEvent(e, at(1), at(1), juce::ModifierKeys()));

    // A disabled band says nothing.
    auto off = e.bands[1];
    off.type = EqualizerCurveEditor::disabled;
    e.setBand(1, off);
    EXPECT_EQ(e.getCursorText(), "");

    e.bands.clear();
    e.activeBand = -1;
    e.updateCursorText();
    EXPECT_EQ(e.getCursorText(), "");
}
} // namespace equalizerCursorTextTest
