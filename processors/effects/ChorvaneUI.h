#pragma once

#include "dsp/processor/BaseAudioWriter.h"
#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/widgets/GaugeComponent.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class ChorvaneProcessor;

/** The ensemble's panel: dry and effect levels with their switches and a lock that moves both
    together, the five-band equalizer of the voices as draggable handles with a row of band
    switches, and along the bottom the frequency and amplitude modulation, the voice count, the
    stereo spread and the pre-delay.

    Opening it changes nothing; every edit is one undo step, a band drag or a band reset
    included. The lock and its offset are the panel's own. */
class ChorvaneUI : public ProcessorUI,
                   public CurveEditor::Listener,
                   public EqualizerCurveEditor::Listener,
                   private juce::Timer
{
public:
    /** Keeps the highest sample magnitude of the blocks it is given until the panel takes it:
        written on the processing thread without lock or allocation. */
    class PeakCollector : public BaseAudioWriter
    {
    public:
        int write(const Signal32& block) override;
        /** The highest magnitude since the last call, and a fresh start. */
        float take() { return m_peak.exchange(0.0f); }

    private:
        std::atomic<float> m_peak{0.0f};
    };

    /** The output meter's scale in dB and how long its peak marker holds. */
    static constexpr float meterFloor = -60.0f;
    static constexpr double peakHoldSeconds = 5.0;
    /** How fast the bar falls, in dB per second. */
    static constexpr float meterFall = 24.0f;

    static constexpr int defaultWidth = 720;
    static constexpr int defaultHeight = 440;
    static constexpr int numBands = 5;
    static constexpr juce::uint32 disabledBandColour = 0xff808080;

    /** The parameters of one equalizer band; -1 where the band has none. */
    struct BandParameters
    {
        int kind;
        int enable;
        int frequency;
        int gain;
        int bandwidth;
        int slope;
        juce::uint32 colour;
    };
    /** Low cut, low shelf, peak, high shelf, high cut: the editor's band ids 0 .. 4. */
    static const std::array<BandParameters, numBands> bandParameters;

    explicit ChorvaneUI(ChorvaneProcessor* processor);
    ~ChorvaneUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void handleDragStarted(CurveEditor*, int, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int, CurveEditor::Handle&) override;
    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;
    void resetBand(EqualizerCurveEditor*, int band) override;
    void bandGestureChange(bool starting, EqualizerCurveEditor*, int) override;

    EqualizerCurveEditor& getEqualizerEditor() { return m_editor; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }
    ui::ProcessorParameterSlider& getDryLevelSlider() { return *m_dryLevel; }
    ui::ProcessorParameterSlider& getEffectLevelSlider() { return *m_effectLevel; }
    ui::ProcessorParameterSlider& getVoiceCountSlider() { return *m_voiceCount; }
    juce::ToggleButton& getDrySwitch() { return m_drySwitch; }
    juce::ToggleButton& getEffectSwitch() { return m_effectSwitch; }
    juce::Button& getLockButton() { return m_lock; }
    juce::Button& getEqualizerSwitch() { return m_equalizerSwitch; }
    /** The band switch of editor band 0 .. 4 (LC, LS, P, HS, HC). */
    juce::Button& getBandButton(int band) { return m_bandButtons[static_cast<size_t>(band)]; }
    float getLockOffset() const { return m_lockOffset; }
    ui::GaugeComponent& getLevelMeter() { return m_meter; }
    Axis& getLevelAxis() { return m_levelAxis; }
    /** Takes the peak the processor's blocks left and moves the bar and its marker; the panel's
        timer calls it. */
    void refreshMeter();

private:
    void timerCallback() override { refreshMeter(); }
    void updateBands();
    void levelMoved(bool dryMoved);

    ui::ProcessorParameterSlider* m_dryLevel = nullptr;
    ui::ProcessorParameterSlider* m_effectLevel = nullptr;
    ui::ProcessorParameterSlider* m_voiceCount = nullptr;
    ui::ProcessorParameterSlider* m_fmRate = nullptr;
    ui::ProcessorParameterSlider* m_fmDepth = nullptr;
    ui::ProcessorParameterSlider* m_amRate = nullptr;
    ui::ProcessorParameterSlider* m_amDepth = nullptr;
    ui::ProcessorParameterSlider* m_stereoSpread = nullptr;
    ui::ProcessorParameterSlider* m_preDelay = nullptr;
    juce::ToggleButton m_drySwitch;
    juce::ToggleButton m_effectSwitch;
    ui::IconButton m_lock;
    ui::IconButton m_equalizerSwitch;
    juce::Label m_equalizerLabel;
    std::array<juce::TextButton, numBands> m_bandButtons;
    EqualizerCurveEditor m_editor;
    Axis m_frequencyAxis;
    Axis m_gainAxis;
    juce::GroupComponent m_fmGroup;
    juce::GroupComponent m_amGroup;
    ui::GaugeComponent m_meter;
    Axis m_levelAxis;
    PeakCollector m_peaks;
    float m_meterLevel = meterFloor;
    float m_heldPeak = meterFloor;
    double m_heldSince = 0.0;
    double m_lastRefresh = 0.0;

    float m_lockOffset = 0.0f;
    bool m_pressActive = false;
    bool m_stepTaken = false;
    bool m_copyingBands = false;
};
} // namespace velmor::audio
