#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class DurivoruProcessor;

/** The high-frequency synthesis panel: the low cut, the two shelves and the high cut that shape
    the synthesised part as four handles on an equalizer curve, the input and output spectra
    behind them, and the dry and effect levels. */
class DurivoruUI : public ProcessorUI,
                   public EqualizerCurveEditor::Listener,
                   public CurveEditor::Listener,
                   private juce::Timer
{
public:
    static constexpr int defaultWidth = 720;
    static constexpr int defaultHeight = 344;
    static constexpr float lowestFrequency = 4000.0f;
    static constexpr int numBands = 4;
    static constexpr int inputSpectrumId = 0x100;
    static constexpr int outputSpectrumId = 0x101;

    explicit DurivoruUI(DurivoruProcessor* processor);
    ~DurivoruUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** Puts the four bands from the parameters into the editor. */
    void updateFilterBands();
    /** Draws the latest input and output spectra the processor published. */
    void refreshSpectra();

    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;
    void resetBand(EqualizerCurveEditor*, int band) override;
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle& handle) override;

    EqualizerCurveEditor& getCurveEditor() { return m_editor; }
    ui::ProcessorParameterSlider& getDryLevelSlider() { return *m_dry; }
    ui::ProcessorParameterSlider& getEffectLevelSlider() { return *m_effect; }

private:
    void timerCallback() override;
    void tellGestures(int band, bool starting);

    DurivoruProcessor& m_durivoru;
    ui::ProcessorParameterSlider* m_dry = nullptr;
    ui::ProcessorParameterSlider* m_effect = nullptr;
    EqualizerCurveEditor m_editor;
    Axis m_frequencyAxis;
    Axis m_gainAxis;
    Axis m_levelAxis;
    bool m_settingBands = false;
    bool m_dragging = false;
};
} // namespace velmor::audio
