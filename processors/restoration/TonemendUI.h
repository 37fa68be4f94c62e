#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace velmor::audio
{
class Signal32;
class TonemendProcessor;

/** The filter removal panel: the correction the processor applies, the input and output
    spectra and the emphasis curve over a logarithmic frequency axis; below it the estimation
    ("Learn", threshold, filter length, loading and saving a source filter), the target model
    with loading a custom target filter, the master gain and the emphasis and analyzer switches.

    Emphasis points are handles 0 to 11 of the view, one per active point slot: a double-click
    on the background adds one, a double-click on a handle removes it, dragging moves the
    selected ones together, each edit one undo step. Panel properties: "GainRange" (0, the
    correction's span in dB either side of 0) and "AnalyzerRange" (1, the spectra's depth). */
class TonemendUI : public ProcessorUI, public juce::Timer, public CurveEditor::Listener, public juce::Button::Listener
{
public:
    enum PropertyIds
    {
        gainRangePropertyId = 0,
        analyzerRangePropertyId = 1
    };
    enum CurveIds
    {
        correctionCurveId = 1,
        emphasisCurveId = 2,
        inputSpectrumCurveId = 16,
        outputSpectrumCurveId = 17
    };
    static constexpr int defaultWidth = 760;
    static constexpr int defaultHeight = 480;
    static constexpr int refreshMilliseconds = 50;
    static constexpr float lowestFrequency = 20.0f;
    static constexpr float defaultGainRange = 24.0f;
    static constexpr float defaultAnalyzerRange = 90.0f;
    static constexpr std::array<int, 6> gainRanges{6, 12, 18, 24, 30, 36};
    static constexpr std::array<int, 3> analyzerRanges{60, 90, 120};
    static constexpr juce::uint32 correctionColour = palette::highlight;
    static constexpr juce::uint32 pointColour = 0xff69a62a;
    static constexpr juce::uint32 inputFillColour = 0x40ffaacc;
    static constexpr juce::uint32 outputFillColour = 0x40aaffcc;
    static constexpr juce::uint32 spectrumLineColour = 0x4cffffff;

    explicit TonemendUI(TonemendProcessor* processor);
    ~TonemendUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& list) override;
    void timerCallback() override;
    void buttonClicked(juce::Button* button) override;

    /** Picks the file of a load (false) or a save (true) and calls back with it, not at all on
        cancel. A native dialog unless replaced (tests pick their own files). */
    std::function<void(bool saving, std::function<void(const juce::File&)>)> chooseFilterFile;
    /** Asks for a filter file and loads it into the source (true) or target filter; a cancelled
        dialog or a refused file changes nothing. */
    void loadFilter(bool source);
    /** Asks for a file name and saves the source filter there. */
    void saveFilter();
    /** The file operations without the dialog: a load is one undo step; failures are shown. */
    bool loadFilterFrom(const juce::File& file, bool source);
    bool saveFilterTo(const juce::File& file);

    float getGainRange() const;
    float getAnalyzerRange() const;
    /** The view's frequency scale: 20 Hz at x 0, half the sample rate at x 1. */
    float frequencyToX(float frequency) const;
    float xToFrequency(float x) const;
    /** A magnitude signal as a curve of at most points points on the view's frequency scale,
        levels from minDb (y 0) to maxDb (y 1), each point the largest of the bins it covers. */
    Curve createCurve(const Signal32& magnitudes, juce::Colour lineColour, juce::Colour fillColour, int points,
                      float minDb, float maxDb) const;

    /** Handles 0 to 11 from the point parameters, then the curve. */
    void updateEmphasisHandles();
    /** The curve through the active points, or none while emphasis is off. */
    void updateEmphasisCurve();
    /** The active points into the first slots in ascending frequency, inactive ones after. */
    void sortHandles();

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void backGroundDoubleClick(CurveEditor*, const juce::Point<float>& position) override;
    void getCursorInfoFromPoint(CurveEditor*, const juce::Point<float>& position, juce::String& text) override;

    CurveEditor& getCurveView() { return m_view; }
    Axis& getGainAxis() { return m_gainAxis; }
    Axis& getSpectrumAxis() { return m_spectrumAxis; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }
    juce::TextButton& getLearnButton() { return m_learn; }
    juce::TextButton& getLoadSourceButton() { return m_loadSource; }
    juce::TextButton& getSaveButton() { return m_save; }
    juce::TextButton& getLoadTargetButton() { return m_loadTarget; }
    juce::TextButton& getGainRangeButton() { return m_gainRangeButton; }
    juce::TextButton& getAnalyzerRangeButton() { return m_analyzerRangeButton; }
    juce::ToggleButton& getEmphasisButton() { return m_emphasis; }
    juce::ToggleButton& getAnalyzerButton() { return m_analyzers; }
    juce::ComboBox& getTargetBox() { return m_target; }
    ui::ProcessorParameterSlider& getMasterGainKnob() { return *m_masterGain; }

protected:
    void onPropertyChanged(int id, const Variant& value) override;

private:
    /** The curve editor, which also shows the dragged point's frequency and level beside it. */
    class FilterCurveView : public CurveEditor
    {
    public:
        void setDragText(const juce::String& text) { setCursorText(text); }
    };

    static juce::String tr(const char* text);
    void updateGainRange();
    void updateAnalyzerRange();
    void updateEmphasisGrid();
    void showNumberMenu(const int* values, int count, juce::Button& button, int propertyId);
    /** The frequency scale's decades: log10 of half the sample rate over 20 Hz. */
    double decades() const;
    bool isPointActive(int slot) const;

    TonemendProcessor* const m_tonemend;
    juce::GroupComponent m_targetGroup;
    juce::GroupComponent m_estimationGroup;
    FilterCurveView m_view;
    Axis m_gainAxis;
    Axis m_frequencyAxis;
    Axis m_spectrumAxis;
    ui::ProcessorParameterSlider* m_masterGain = nullptr;
    ui::ProcessorParameterSlider* m_filterLength = nullptr;
    ui::ProcessorParameterSlider* m_threshold = nullptr;
    juce::TextButton m_save;
    juce::TextButton m_loadTarget;
    juce::ToggleButton m_emphasis;
    juce::ToggleButton m_analyzers;
    juce::TextButton m_learn;
    juce::TextButton m_gainRangeButton;
    juce::TextButton m_analyzerRangeButton;
    juce::ComboBox m_target;
    juce::TextButton m_loadSource;
    std::unique_ptr<juce::FileChooser> m_chooser;
    /** A drag stores its undo step at its first move, so that a press or a double-click on a
        handle stores none. */
    bool m_dragStepPending = false;
};
} // namespace velmor::audio
