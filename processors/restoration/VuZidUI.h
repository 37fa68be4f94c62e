#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/themes/Palette.h"
#include "processors/restoration/RepairPanel.h"

#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class Signal32;
class VuZidProcessor;

/** The de-hum panel: the input spectrum from 40 Hz to 2 kHz with a handle for the hum's
    fundamental and a line at each harmonic removed (green where the hum stands out at it, red
    where it does not), four knobs and the fine-tune, odd-harmonics, notch, M/S and solo
    switches. A handle drag is one undo step. */
class VuZidUI : public RepairPanel, public CurveEditor::Listener
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 424;
    static constexpr int refreshMilliseconds = 40;
    static constexpr float lowestFrequency = 40.0f;
    static constexpr float highestFrequency = 2000.0f;
    static constexpr int fundamentalHandle = 0;
    static constexpr juce::uint32 fundamentalColour = palette::highlight;
    /** How far a harmonic's peak must stand above its surroundings to count as hum there. */
    static constexpr float detectionDecibels = 6.0f;

    struct Harmonic
    {
        float frequency;
        bool detected;
    };

    explicit VuZidUI(VuZidProcessor* processor);
    ~VuZidUI() override;

    void resized() override;
    void updateParameterControls() override;
    /** Hands on a fine-tune the processing made, then redraws the spectrum and the lines. */
    void refreshDisplay() override;
    /** Rebuilds the fundamental handle and the harmonic lines. */
    void updateHandles();

    /** Normalised horizontal position of a frequency in the view. */
    static float frequencyToX(float frequency);
    static float xToFrequency(float x);
    /** The harmonics removed now, at the tracked fundamental, and whether the spectrum shows
        hum at each (always in notch mode, which cuts regardless). */
    std::vector<Harmonic> getHarmonics() const;

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle) override;

    CurveEditor& getSpectrumView() { return m_view; }
    ui::ProcessorParameterSlider& getFrequencyKnob() { return *m_frequency; }
    ui::ProcessorParameterSlider& getSensitivityKnob() { return *m_sensitivity; }
    ui::ProcessorParameterSlider& getHarmonicsKnob() { return *m_harmonics; }
    ui::IconButton& getNotchButton() { return m_notch; }
    ui::IconButton& getOddButton() { return m_odd; }
    ui::IconButton& getMidSideButton() { return m_midSide; }
    ui::IconButton& getScanButton() { return m_scan; }

private:
    void otherButtonClicked(juce::Button* button) override;

    VuZidProcessor* const m_dehummer;
    ui::ProcessorParameterSlider* m_frequency = nullptr;
    ui::ProcessorParameterSlider* m_sensitivity = nullptr;
    ui::ProcessorParameterSlider* m_adaptivity = nullptr;
    ui::ProcessorParameterSlider* m_harmonics = nullptr;
    ui::IconButton m_solo;
    ui::IconButton m_odd;
    ui::IconButton m_notch;
    ui::IconButton m_scan;
    ui::IconButton m_midSide;
    CurveEditor m_view;
    Axis m_levelAxis;
    Axis m_frequencyAxis;
    /** The latest spectrum, for the harmonics' detection. */
    std::vector<float> m_spectrum;
    double m_spectrumRate = 0.0;
};
} // namespace velmor::audio
