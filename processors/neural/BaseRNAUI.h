#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/BandEditListener.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/Palette.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class BaseRNAProcessor;

/** The panel of every neural restoration processor: sensitivity and maximum attenuation, the
    live spectra of the input and the removed part, and the sensitivity curve as three bands
    (low shelf, peak, high shelf), each switched on its own. Without its model the panel says
    so and where the model file belongs. */
class BaseRNAUI : public ProcessorUI, public juce::Timer, public BandEditListener
{
public:
    static constexpr int defaultWidth = 784;
    static constexpr int defaultHeight = 368;
    static constexpr int refreshMilliseconds = 40;
    static constexpr float lowestFrequency = 20.0f;
    static constexpr juce::uint32 inputColour = 0x40ffffff;
    static constexpr juce::uint32 removedColour = palette::highlight;

    /** Shows the band text of the sensitivity curve in percent. */
    class EmphasisEditor : public EqualizerCurveEditor
    {
    public:
        void updateCursorText() override;
    };

    explicit BaseRNAUI(BaseRNAProcessor* processor);
    ~BaseRNAUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void timerCallback() override;

    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;

    /** Gives the editor the bands whose switches are on. */
    void updateBands();

    EmphasisEditor& getCurveEditor() { return m_editor; }
    ui::ProcessorParameterSlider& getSensitivitySlider() { return *m_sensitivity; }
    ui::ProcessorParameterSlider& getAttenuationSlider() { return *m_attenuation; }
    ui::IconButton& getSoloButton() { return m_solo; }
    juce::TextButton& getBandSwitch(int band) { return *m_switches[static_cast<size_t>(band)]; }
    /** "Model not installed" and where to put it; hidden while a model is loaded. */
    juce::Label& getModelNotice() { return m_modelNotice; }

private:
    void bandsReset() override { updateBands(); }
    BaseRNAProcessor* const m_rna;
    EmphasisEditor m_editor;
    Axis m_levelAxis;
    Axis m_frequencyAxis;
    Axis m_emphasisAxis;
    ui::ProcessorParameterSlider* m_sensitivity = nullptr;
    ui::ProcessorParameterSlider* m_attenuation = nullptr;
    juce::Label m_spectrumLabel;
    juce::Label m_modelNotice;
    ui::IconButton m_solo;
    // Short texts, not icons: the switches are narrower than an icon with its text.
    juce::TextButton m_lowShelf;
    juce::TextButton m_peak;
    juce::TextButton m_highShelf;
    std::array<juce::TextButton*, 3> m_switches{&m_lowShelf, &m_peak, &m_highShelf};
    bool m_settingBands = false;
};
} // namespace velmor::audio
