#pragma once

#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "processors/equalizer/BandGroup.h"
#include "processors/equalizer/EqualizerAnalyzer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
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

/** What the full and the light equalizer panels share: the bands as handles on a response curve,
    a strip of band markers, the selected band's knobs and buttons, the master gain and the two
    analyzers. It writes the processor only when the user edits, and each edit (a handle press with
    its drag, a wheel step, a button) is one undo step. A panel builds its own buttons, hands them
    over with setBandButtons, adds the shared components in its own stacking order, lays them out
    and then calls finishConstruction. */
class EqualizerPanel : public ProcessorUI,
                       public EqualizerCurveEditor::Listener,
                       public CurveEditor::Listener,
                       public juce::Button::Listener,
                       private juce::Timer
{
public:
    static constexpr int numBands = 12;

    /** The panels' display properties; the keyboard and the tuning are the full panel's. */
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

    ~EqualizerPanel() override;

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
    ui::ProcessorParameterSlider& getFrequencySlider() { return *m_frequency; }
    ui::ProcessorParameterSlider& getGainSlider() { return *m_gain; }
    ui::ProcessorParameterSlider& getBandWidthSlider() { return *m_bandWidth; }
    ui::ProcessorParameterSlider& getSlopeSlider() { return *m_slope; }
    ui::ProcessorParameterSlider& getMasterGainSlider() { return *m_masterGain; }
    Axis& getGainAxis() { return m_gainAxis; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }
    Axis& getSpectrumAxis() { return m_spectrumAxis; }
    juce::TextButton& getGainRangeButton() { return m_gainRangeButton; }
    juce::TextButton& getAnalyzerRangeButton() { return m_analyzerRangeButton; }
    juce::ComboBox& getAnalyzerModeBox(int slot) { return m_analyzerModes[static_cast<size_t>(slot & 1)]; }
    juce::Label& getAnalyzerLabel(int slot) { return m_analyzerLabels[static_cast<size_t>(slot & 1)]; }
    EqualizerAnalyzer& getAnalyzer() { return m_analyzer; }

protected:
    /** The buttons a panel makes for the band section; a filter type without a button is not
        offered by the panel (a band of that type is shown, but not edited as one). */
    struct BandButtons
    {
        std::array<juce::Button*, 8> types{};    ///< by filter type
        std::array<juce::Button*, 5> channels{}; ///< by channel mode
        juce::Button* solo = nullptr;
        juce::Button* bypass = nullptr;
        juce::Button* previous = nullptr;
        juce::Button* next = nullptr;
        juce::Button* add = nullptr;
        juce::Button* remove = nullptr;
        juce::Button* autoGain = nullptr;
        juce::Button* link = nullptr;
    };

    /** Makes the shared components and adds the band strip, the curve editor and the knobs (in
        the order bandwidth, slope, gain, frequency, master gain) as its first children. */
    EqualizerPanel(BaseAudioProcessor* processor, FirEqualizer* equalizer, EqualizerAnalyzer* analyzer);
    /** The panel listens to the buttons from here on, until it goes. */
    void setBandButtons(const BandButtons& buttons);
    /** The common end of construction: the strip follows the editor, the panel shows the
        processor's bands with band 0 selected, counts itself as an open analyzer view, gives
        its display properties their defaults and starts the analyzer timer. */
    void finishConstruction();
    void onPropertyChanged(int id, const Variant& value) override;
    /** Brings a float property into [lowest, highest] (the fallback for no finite number) and
        writes it back when that changed it; whether it did. */
    bool keepPropertyWithin(int property, int id, const Variant& value, float lowest, float highest, float fallback);
    /** Gives the curve editor and the axis a frequency range, when it is a range at all. */
    bool setFrequencyRange(double lowest, double highest);
    bool offers(int type) const;
    const BandButtons& getBandButtons() const { return m_buttons; }

    FirEqualizer& m_equalizer;
    EqualizerAnalyzer& m_analyzer;
    EqualizeCurveEditor m_curveEditor;
    BandGroup m_bandGroup;
    Axis m_gainAxis;
    Axis m_frequencyAxis;
    Axis m_spectrumAxis;
    juce::TextButton m_gainRangeButton;
    juce::TextButton m_analyzerRangeButton;
    std::array<juce::ComboBox, 2> m_analyzerModes;
    std::array<juce::Label, 2> m_analyzerLabels;
    ui::ProcessorParameterSlider* m_frequency = nullptr;
    ui::ProcessorParameterSlider* m_gain = nullptr;
    ui::ProcessorParameterSlider* m_bandWidth = nullptr;
    ui::ProcessorParameterSlider* m_slope = nullptr;
    ui::ProcessorParameterSlider* m_masterGain = nullptr;

private:
    void timerCallback() override { updateAnalyzerDisplay(); }
    void showRangeMenu(bool analyzer);
    bool hasFixedGain(int type) const;
    bool usesBandWidth(int type) const;
    bool usesResonance(int type) const;
    /** The first write of an edit records the settings from before it. */
    void beginEdit();
    /** Shows 20 Hz up to half the processor's sample rate. */
    void updateFrequencyRange();
    void writeParameter(int index, float value);
    void updateLinkedBands(int band);
    std::vector<juce::Button*> allBandButtons() const;

    BandButtons m_buttons;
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
