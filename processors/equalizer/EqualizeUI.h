#pragma once

#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "processors/equalizer/BandGroup.h"
#include "processors/equalizer/EqualizerAnalyzer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class ProcessorParameterSlider;

namespace velmor::audio
{
class EqualizeProcessor;
class FirEqualizer;

/** The value tables of both equalizer panels' range menus, in dB. */
struct EqualizeEditorConstants
{
    static constexpr std::array<float, 7> gainRanges{-3.0f, -6.0f, -12.0f, -18.0f, -24.0f, -30.0f, -36.0f};
    static constexpr std::array<float, 3> analyzerRanges{-60.0f, -90.0f, -120.0f};
};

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
                   public juce::Button::Listener,
                   public Axis::Listener,
                   private juce::Timer
{
public:
    static constexpr int defaultWidth = 980;
    static constexpr int defaultHeight = 580;
    static constexpr int numBands = 12;
    /** The light panel's default and smallest size. */
    static constexpr int lightWidth = 640;
    static constexpr int lightHeight = 516;

    /** The panel's display properties. */
    enum DisplayPropertyIds
    {
        gainRangePropertyId = 0,
        analyzerRangePropertyId = 1,
        analyzerBlockSizePropertyId = 2,
        analyzerTiltPropertyId = 3,
        analyzerDropRatePropertyId = 4,
        showPianoKeyboardPropertyId = 5,
        tuningFrequencyPropertyId = 6
    };
    /** What the tilt and tuning fields accept; other values are brought to the nearest end. */
    static constexpr float maximumTilt = 12.0f;
    static constexpr float lowestTuning = 220.0f;
    static constexpr float highestTuning = 880.0f;
    /** Fill colours of the two spectra and the line colour of both. */
    static constexpr juce::uint32 analyzerFillColours[2] = {0x40ffaacc, 0x40aaffcc};
    static constexpr juce::uint32 analyzerLineColour = 0x4cffffff;
    static constexpr int analyzerCurveIds[2] = {1, 2};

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

    void getPreferencesProperties(PropertyRepresentationList& list) override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& list) override;
    /** The full panel follows its frequency axis; a range that is empty or not finite is refused. */
    void axisRangeChanged(velmor::types::Range<double> const& range) override;
    void resetAxisRange() override;
    void updateGainRange();
    void updateAnalyzerRange();
    /** What a choice of the range menus does: the property becomes the negated value. */
    void chooseGainRange(float decibels);
    void chooseAnalyzerRange(float decibels);
    /** The analyzer timer's work: draws the spectra that arrived, removes those switched off. */
    void updateAnalyzerDisplay();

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
    Axis& getSpectrumAxis() { return m_spectrumAxis; }
    juce::TextButton& getGainRangeButton() { return m_gainRangeButton; }
    juce::TextButton& getAnalyzerRangeButton() { return m_analyzerRangeButton; }
    juce::ComboBox& getAnalyzerModeBox(int slot) { return m_analyzerModes[static_cast<size_t>(slot & 1)]; }
    EqualizerAnalyzer& getAnalyzer() { return m_analyzer; }

protected:
    /** The light panel passes true: no band-pass or tilt buttons, and band-pass bands are
        shown but not edited as such. */
    EqualizeUI(BaseAudioProcessor* processor, FirEqualizer* equalizer, EqualizerAnalyzer* analyzer, bool light);
    void onPropertyChanged(int id, const Variant& value) override;

private:
    void timerCallback() override { updateAnalyzerDisplay(); }
    void showRangeMenu(bool analyzer);
    /** Gives the curve editor and the axis a frequency range, when it is a range at all. */
    bool setFrequencyRange(double lowest, double highest);
    void layoutLight();
    void nameLightControls();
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
    EqualizerAnalyzer& m_analyzer;
    const bool m_light;
    EqualizeCurveEditor m_curveEditor;
    Axis m_gainAxis;
    Axis m_frequencyAxis;
    Axis m_spectrumAxis;
    juce::TextButton m_gainRangeButton;
    juce::TextButton m_analyzerRangeButton;
    std::array<juce::ComboBox, 2> m_analyzerModes;
    std::array<juce::Label, 2> m_analyzerLabels;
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
    // A background click cleared the spectra: the next tick draws them empty.
    bool m_analyzerCleared = false;
};
} // namespace velmor::audio
