// The band marker strip over a curve editor of its own: markers sorted by frequency, selection by
// click and by wheel, disabled bands skipped, the shading under the markers drawn for the size.
#include "processors/equalizer/BandGroup.h"

#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <vector>

using velmor::audio::EqualizerCurveEditor;

namespace bandGroupTest
{
using namespace zelvane::test;
using velmor::audio::BandGroup;

namespace
{
using Band = EqualizerCurveEditor::BandDefinition;

/** Records which bands the editor's listeners were told became active. */
struct ActiveLog : EqualizerCurveEditor::Listener
{
    void activeBandChanged(EqualizerCurveEditor*, int band) override { bands.push_back(band); }
    std::vector<int> bands;
};

struct Strip
{
    EqualizerCurveEditor editor;
    BandGroup group;
    std::vector<int> selected;

    /** Bands given as frequencies; 0 leaves the band disabled. */
    explicit Strip(std::vector<float> frequencies)
    {
        editor.setBounds(0, 0, 600, 200);
        for (int b = 0; b < 12; ++b)
        {
            Band d;
            const float f = b < static_cast<int>(frequencies.size()) ? frequencies[static_cast<size_t>(b)] : 0.0f;
            d.type = f > 0.0f ? EqualizerCurveEditor::peak : EqualizerCurveEditor::disabled;
            d.frequency = f > 0.0f ? f : 1000.0f;
            editor.bands[b] = d;
        }
        editor.activeBand = -1;
        group.setBounds(0, 0, 624, 120);
        group.setEditor(&editor);
        group.onBandSelected = [this](int band) { selected.push_back(band); };
    }

    void wheel(float dy, bool smooth = false, bool inertial = false)
    {
        const juce::MouseWheelDetails details{0.0f, dy, false, smooth, inertial};
        group.mouseWheelMove(mouseEvent(group, {10.0f, 10.0f}, {10.0f, 10.0f}), details);
    }
};
} // namespace

TEST(BandGroup, MarkersStandInFrequencyOrderDisabledLast)
{
    Strip s({1000.0f, 0.0f, 100.0f, 5000.0f});
    const int expected[] = {2, 0, 3};
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(s.group.getBandInSlot(slot), expected[slot]) << "slot " << slot;
    for (int slot = 3; slot < 12; ++slot)
        EXPECT_EQ(s.editor.bands.at(s.group.getBandInSlot(slot)).type, EqualizerCurveEditor::disabled);
    EXPECT_EQ(s.group.getSlotBounds(1), juce::Rectangle<float>(50.0f, 0.0f, 49.0f, 24.0f));
}

TEST(BandGroup, ClickSelectsTheBandOfTheSlotAndTellsTheOwner)
{
    Strip s({1000.0f, 0.0f, 100.0f});
    ActiveLog log;
    s.editor.addListener(&log);
    s.group.mouseUp(mouseEvent(s.group, {60.0f, 10.0f}, {60.0f, 10.0f}));
    EXPECT_EQ(s.editor.activeBand, 0);
    EXPECT_EQ(s.selected, std::vector<int>{0});
    // The active band again: nothing.
    s.group.mouseUp(mouseEvent(s.group, {60.0f, 10.0f}, {60.0f, 10.0f}));
    EXPECT_EQ(s.selected, std::vector<int>{0});
    // Below the markers: nothing.
    s.group.mouseUp(mouseEvent(s.group, {10.0f, 60.0f}, {10.0f, 60.0f}));
    EXPECT_EQ(s.selected, std::vector<int>{0});
    s.editor.removeListener(&log);
}

struct WheelCase
{
    std::vector<float> frequencies;
    int active;
    float dy;
    int expected;
};

TEST(BandGroup, WheelWalksEnabledBandsByFrequencyWithWrapAround)
{
    const WheelCase cases[] = {
        {{1000.0f, 0.0f, 100.0f, 5000.0f}, 2, 1.0f, 0},  // 100 Hz -> 1 kHz
        {{1000.0f, 0.0f, 100.0f, 5000.0f}, 3, 1.0f, 2},  // highest wraps to lowest
        {{1000.0f, 0.0f, 100.0f, 5000.0f}, 2, -1.0f, 3}, // lowest back to highest
        {{1000.0f}, 0, 1.0f, 0},                         // the only band stays
        {{}, 2, 1.0f, -1},                               // every band disabled: none
    };
    for (const auto& c : cases)
    {
        Strip s(c.frequencies);
        s.editor.activeBand = c.active;
        s.wheel(c.dy);
        EXPECT_EQ(s.editor.activeBand, c.expected) << "from band " << c.active << ", dy " << c.dy;
    }
}

TEST(BandGroup, TrackpadStepsAreThrottledAndInertiaIgnored)
{
    Strip s({100.0f, 200.0f, 300.0f});
    s.editor.activeBand = 0;
    s.wheel(0.5f, true);
    EXPECT_EQ(s.editor.activeBand, 1);
    s.wheel(0.5f, true); // within 0.3 s of the last
    EXPECT_EQ(s.editor.activeBand, 1);
    s.wheel(0.5f); // a mouse wheel is never throttled
    EXPECT_EQ(s.editor.activeBand, 2);
    juce::Thread::sleep(350);
    s.wheel(0.5f, true, true);
    EXPECT_EQ(s.editor.activeBand, 2);
}

TEST(BandGroup, LeavesTheEditorWhenDestroyed)
{
    EqualizerCurveEditor editor;
    ActiveLog log;
    editor.addListener(&log);
    {
        BandGroup group;
        group.setEditor(&editor);
    }
    // With the strip still registered this would call into a destroyed object.
    Band d;
    d.frequency = 300.0f;
    editor.setBand(0, d);
    EXPECT_EQ(log.bands, std::vector<int>{0});
    editor.removeListener(&log);
}
TEST(BandGroup, ShadingIsDrawnAnewForEachSize)
{
    const auto picture = [](BandGroup& group)
    {
        return zelvane::test::render(group.getWidth(), group.getHeight(),
                                     [&](juce::Graphics& g) { group.paintEntireComponent(g, true); });
    };
    Strip resized({100.0f, 1000.0f});
    picture(resized.group);
    // Taller, then only wider: each changes where the shading ends or how far it reaches.
    for (const auto size : {juce::Point<int>(624, 190), {700, 190}})
    {
        resized.group.setSize(size.x, size.y);
        Strip fresh({100.0f, 1000.0f});
        fresh.group.setSize(size.x, size.y);
        const auto a = picture(resized.group), b = picture(fresh.group);
        int differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << size.x << " x " << size.y;
    }
}

} // namespace bandGroupTest
