#pragma once

#include "gui/graphs/EqualizerCurveEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

namespace velmor::audio
{
/** A row of twelve band markers ordered by frequency, above the shaded area that holds the
    selected band's controls. It follows one equalizer curve editor: a click or a wheel step over
    the markers makes another band the editor's active band. */
class BandGroup : public juce::Component, public EqualizerCurveEditor::Listener
{
public:
    static constexpr int numSlots = 12;
    static constexpr float stripHeight = 21.0f;

    BandGroup() = default;
    ~BandGroup() override;

    /** The editor to follow; the strip registers itself as its listener and leaves it again
        when it is destroyed or another editor is set. */
    void setEditor(EqualizerCurveEditor* editor);
    EqualizerCurveEditor* getEditor() const { return m_editor; }

    /** Told after the strip made a band active (the editor's own listeners are not reachable
        from here, so the owning panel hears it this way). */
    std::function<void(int band)> onBandSelected;

    /** The band a wheel step from band lands on, skipping disabled bands; -1 when none. */
    int findBand(int band, bool next);
    /** Makes the band the editor's active band, as a click on its marker does. */
    void selectBand(int band);
    /** The band shown in a slot, in the order of the last paint or refresh. */
    int getBandInSlot(int slot) const { return m_order[static_cast<size_t>(slot)].first; }
    juce::Rectangle<float> getSlotBounds(int slot) const { return m_rectangles[static_cast<size_t>(slot)]; }
    /** Sorts the slots by the bands' frequencies, disabled bands last. */
    void refreshOrder();

    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    void bandDefinitionChanged(EqualizerCurveEditor*, int, EqualizerCurveEditor::BandDefinition&) override;
    void resetBand(EqualizerCurveEditor*, int) override;
    void activeBandChanged(EqualizerCurveEditor*, int) override;
    void newBandRequest(EqualizerCurveEditor*, float, float) override;
    void bandModeChanged(EqualizerCurveEditor*, bool, bool) override;

private:
    int hitSlot(juce::Point<int> position) const;
    void repaintMarkers();

    int m_hoveredSlot = -1;
    int64_t m_lastWheelTime = 0;
    std::array<std::pair<int, float>, numSlots> m_order{};
    std::array<juce::Rectangle<float>, numSlots> m_rectangles{};
    EqualizerCurveEditor* m_editor = nullptr;
    /** The shaded area under the slots, drawn once per size: a gradient costs a blend a pixel. */
    juce::Image m_shade;
};
} // namespace velmor::audio
