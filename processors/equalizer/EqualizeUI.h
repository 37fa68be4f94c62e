#pragma once

#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "processors/equalizer/BandGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class ProcessorParameterSlider;

namespace velmor::audio
{
class EqualizeProcessor;
class FirEqualizer;

/** The curve editor of the equalizer panels: it draws each band with the shape the equalizer's
    design gives it, so that the curves show the response that is heard. */
class EqualizeCurveEditor : public EqualizerCurveEditor
{
protected:
    Signal32 evaluateResponse(BandDefinition const& band, std::vector<double> const& frequencies) const override;
};

/** The full equalizer's panel: the bands as handles on a response curve, a strip of band
    markers and the selected band's controls. It writes the processor only when the user edits,
    and each edit (a handle press with its drag, a wheel step, a button) is one undo step. */
class EqualizeUI : public ProcessorUI,
                   public EqualizerCurveEditor::Listener,
                   public CurveEditor::Listener,
                   public juce::Button::Listener
{
public:
    static constexpr int defaultWidth = 980;
    static constexpr int defaultHeight = 540;
    static constexpr int numBands = 12;

    explicit EqualizeUI(EqualizeProcessor* processor);
    ~EqualizeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** Copies every band from the processor into the curve editor without writing anything. */
    void updateBands();
    /** Occupies the first disabled band; nothing, not even an undo step, when none is free. */
    void addBand(float frequency, float gain);
    /** Makes the band the curve editor's active band and the one the controls edit. */
    void selectBand(int band);
    int getSelectedBand() const { return m_selectedBand; }

    // Curve editor notifications.
    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;
    void resetBand(EqualizerCurveEditor*, int band) override;
    void activeBandChanged(EqualizerCurveEditor*, int band) override;
    void newBandRequest(EqualizerCurveEditor*, float frequency, float gain) override;
    void bandModeChanged(EqualizerCurveEditor*, bool solo, bool bypass) override;
    void bandGestureChange(bool starting, EqualizerCurveEditor*, int band) override;
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;
    void backGroundClick(CurveEditor*, juce::Point<float> const&, juce::ModifierKeys const&) override;
    void buttonClicked(juce::Button* button) override;

    /** The band's definition as the processor holds it. */
    EqualizerCurveEditor::BandDefinition readBand(int band) const;
    static juce::Colour bandColour(int band);

    EqualizeCurveEditor& getCurveEditor() { return m_curveEditor; }
    BandGroup& getBandGroup() { return m_bandGroup; }
    ProcessorParameterSlider& getFrequencySlider() { return *m_frequency; }
    ProcessorParameterSlider& getGainSlider() { return *m_gain; }
    ProcessorParameterSlider& getBandWidthSlider() { return *m_bandWidth; }
    ProcessorParameterSlider& getSlopeSlider() { return *m_slope; }
    juce::TextButton& getTypeButton(int type) { return m_typeButtons[static_cast<size_t>(type)]; }
    juce::TextButton& getChannelButton(int mode) { return m_channelButtons[static_cast<size_t>(mode)]; }
    juce::ToggleButton& getAutoGainButton() { return m_autoGainButton; }
    juce::ComboBox& getPhaseModeBox() { return m_phaseMode; }
    ProcessorParameterSlider* getLatencySlider() const { return m_latency; }
    juce::TextButton& getAddButton() { return m_addButton; }
    juce::TextButton& getDeleteButton() { return m_deleteButton; }
    juce::Label& getBandNumberLabel() { return m_bandNumber; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }

protected:
    /** The light panel passes true: no band-pass or tilt buttons, and band-pass bands are
        shown but not edited as such. */
    EqualizeUI(BaseAudioProcessor* processor, FirEqualizer* equalizer, bool light);

private:
    bool hasFixedGain(int type) const;
    bool usesBandWidth(int type) const;
    bool usesResonance(int type) const;
    /** The first write of an edit records the settings from before it. */
    void beginEdit();
    /** Shows 20 Hz up to half the processor's sample rate. */
    void updateFrequencyRange();
    void writeParameter(int index, float value);
    void updateLinkedBands(int band);

    FirEqualizer& m_equalizer;
    const bool m_light;
    EqualizeCurveEditor m_curveEditor;
    Axis m_gainAxis;
    Axis m_frequencyAxis;
    BandGroup m_bandGroup;
    ProcessorParameterSlider* m_frequency = nullptr;
    ProcessorParameterSlider* m_gain = nullptr;
    ProcessorParameterSlider* m_bandWidth = nullptr;
    ProcessorParameterSlider* m_slope = nullptr;
    ProcessorParameterSlider* m_masterGain = nullptr;
    // The full equalizer's phase mode and latency; the light one has neither.
    ProcessorParameterSlider* m_latency = nullptr;
    juce::ComboBox m_phaseMode;
    std::array<juce::TextButton, 8> m_typeButtons;
    std::array<juce::TextButton, 5> m_channelButtons;
    juce::ToggleButton m_autoGainButton;
    juce::ToggleButton m_linkButton;
    juce::TextButton m_soloButton;
    juce::TextButton m_bypassButton;
    juce::TextButton m_previousButton;
    juce::TextButton m_nextButton;
    juce::TextButton m_addButton;
    juce::TextButton m_deleteButton;
    juce::Label m_bandNumber;

    int m_selectedBand = 0;
    std::array<EqualizerCurveEditor::BandDefinition, numBands> m_bandSnapshot{};
    // Between a handle press and its release, or around a wheel step.
    bool m_pressActive = false;
    // Whether the edit in progress has recorded its undo step yet.
    bool m_stepRecorded = false;
    // While the curve editor is brought to the processor's values, its reports are echoes.
    bool m_copyingBands = false;
};
} // namespace velmor::audio
