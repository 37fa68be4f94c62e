#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace velmor::audio
{
class DynamicsProcessor;
class ProcessorUI;

/** The dynamics panel's side-chain equaliser: five bands (low cut, low shelf, peak, high shelf,
    high cut) that shape what the detector hears, each switched by a button and dragged on a
    curve editor that also shows the side-chain spectrum. A handle press with its drag, a wheel
    step, a double click and a button click are one undo step each. */
class SideChainComponent : public juce::Component, public EqualizerCurveEditor::Listener, public CurveEditor::Listener
{
public:
    static constexpr int numBands = 5;
    static constexpr int defaultWidth = 616;
    static constexpr int defaultHeight = 240;

    /** The panel takes the undo steps; both outlive the section. */
    SideChainComponent(DynamicsProcessor* processor, ProcessorUI& panel);
    ~SideChainComponent() override;

    /** Buttons, frequency range and bands from the processor; writes nothing. */
    void updateParameterControls();
    /** The input rate, or 48000 before the processor has one. */
    double getCurrentSampleRate() const;
    /** The band's definition from the processor's parameters. */
    EqualizerCurveEditor::BandDefinition readBand(int band) const;
    /** Shows the detector's spectrum (or removes it when the processor has none). */
    void updateSpectrum();

    void paint(juce::Graphics& g) override;
    void resized() override;

    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;
    void resetBand(EqualizerCurveEditor*, int band) override;
    void bandGestureChange(bool starting, EqualizerCurveEditor*, int band) override;
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;

    EqualizerCurveEditor& getCurveEditor() { return m_curveEditor; }
    juce::TextButton& getBandButton(int band) { return m_buttons[static_cast<size_t>(band)]; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }

    static constexpr int spectrumCurveId = 0x800;

private:
    void switchBand(int band);
    /** The first write of an edit records the settings from before it. */
    void beginEdit();
    void writeParameter(int index, float value);

    DynamicsProcessor& m_processor;
    ProcessorUI& m_panel;
    EqualizerCurveEditor m_curveEditor;
    Axis m_gainAxis;
    Axis m_frequencyAxis;
    Axis m_spectrumAxis;
    juce::Label m_title;
    std::array<juce::TextButton, numBands> m_buttons;
    bool m_refreshing = false;
    bool m_pressActive = false;
    bool m_stepRecorded = false;
};
} // namespace velmor::audio
