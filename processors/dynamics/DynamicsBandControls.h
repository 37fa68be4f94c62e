#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/widgets/CompactLevelMeter.h"
#include "gui/widgets/IconButton.h"
#include "processors/dynamics/LevelHistoryPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class MultibandDynamicsProcessor;
class MultibandDynamicsUI;

/** One band of the multiband panel: a strip with the band's name, colour, enable and solo
    buttons; the band's transfer curve with its threshold and ratio handles over its level and
    gain history, with two bar meters; the six knobs of the band and its auto-release button.
    With Shift held a knob or the auto-release button sets all four bands. The level displays
    share the panel's depth ("GainRange"), which every band's range button picks. */
class DynamicsBandControls : public juce::Component, public CurveEditor::Listener
{
public:
    static constexpr int defaultWidth = 240;
    static constexpr int defaultHeight = 448;
    static constexpr int stripHeight = 24;

    DynamicsBandControls(MultibandDynamicsUI& panel, MultibandDynamicsProcessor& processor, int band);
    ~DynamicsBandControls() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Knob values come through the panel's own refresh; this does the rest. */
    void updateParameterControls();
    /** The axes, grid, curve and handles follow the panel's depth. */
    void updateGainRange();

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;

    /** The band's colour: hue band / 4. */
    static juce::Colour colourOf(int band);

    int getBand() const { return m_band; }
    CurveEditor& getCurveEditor() { return m_plane; }
    ui::CompactLevelMeter& getLevelMeter() { return m_levelMeter; }
    ui::CompactLevelMeter& getChangeMeter() { return m_changeMeter; }
    juce::TextButton& getRangeButton() { return m_rangeButton; }
    juce::Button& getEnableButton() { return m_enable; }
    juce::Button& getSoloButton() { return m_solo; }
    juce::TextButton& getAutoReleaseButton() { return m_autoRelease; }
    Axis& getInputAxis() { return m_inputAxis; }
    Axis& getOutputAxis() { return m_outputAxis; }
    juce::Label& getTitle() { return m_title; }
    TransferCurveControl& getTransferCurve() { return m_transferCurve; }
    /** The knob of a family's first index (MultibandDynamics::thresholdIndex, ...). */
    ui::ProcessorParameterSlider& getKnob(int familyIndex) const;

private:
    /** Shift held: the value of this band's knob to every band. */
    void linkKnob(int familyIndex, double value);
    void updateGrid();

    MultibandDynamicsUI& m_panel;
    MultibandDynamicsProcessor& m_processor;
    const int m_band;
    const juce::Colour m_colour;
    CurveEditor m_plane;
    ui::CompactLevelMeter m_levelMeter;
    ui::CompactLevelMeter m_changeMeter;
    Axis m_outputAxis;
    Axis m_inputAxis;
    juce::Label m_title;
    ui::IconButton m_enable;
    ui::IconButton m_solo;
    juce::TextButton m_rangeButton;
    juce::TextButton m_autoRelease;
    std::vector<ui::ProcessorParameterSlider*> m_knobs;
    TransferCurveControl m_transferCurve;
};
} // namespace velmor::audio
