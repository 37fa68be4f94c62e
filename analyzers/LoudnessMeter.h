#pragma once

#include "analyzers/BaseAnalyzer.h"
#include "core/tasks/AsyncNotifications.h"
#include "dsp/analysis/LoudnessMeasurement.h"

#include <array>
#include <atomic>
#include <memory>

namespace velmor::audio
{
class Axis;
class CurveEditor;
} // namespace velmor::audio
namespace velmor::ui
{
class GaugeComponent;
class IconButton;
} // namespace velmor::ui

namespace velmor::analyzers
{

/** The docked loudness meter: momentary and short-term loudness with their maxima as gauges and
    numbers, integrated loudness and loudness range, and a graph of the last 30 seconds against a
    target level. The measurement is LoudnessMeasurement's. It starts held; playback releases it,
    and a start after a stop begins a new measurement. */
class LoudnessMeter : public BaseAnalyzer, public velmor::AsyncNotifications
{
public:
    enum SettingId
    {
        targetLevelId = 0,
        minimumLevelId = 1,
        maximumLevelId = 2
    };
    enum CurveId
    {
        targetCurve = 0,
        momentaryCurve = 1,
        shortTermCurve = 2
    };

    LoudnessMeter();
    ~LoudnessMeter() override;

    void setFormat(const velmor::audio::AudioFormat& format) override;
    bool analyze(const velmor::audio::Signal32& block, int64_t position) override;
    void playbackStateChanged(audio::PlaybackState oldState, audio::PlaybackState newState) override;
    bool hasSettings() const override { return true; }
    velmor::PropertyRepresentationList getSettingsRepresentations() override;
    void settingsChanged() override;
    void buttonClicked(juce::Button* button) override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    /** A theme installed after construction brings its graph background. */
    void lookAndFeelChanged() override;

    /** One decimal, or minus infinity below -192. */
    static juce::String getDecibelValueText(float value);

    bool isHeld() const { return m_held.load(); }
    const audio::LoudnessMeasurement& getMeasurement() const { return m_measurement; }
    juce::String getValueText(int row) const;
    audio::CurveEditor& getCurveEditor() { return *m_curves; }
    juce::Button& getResetButton();
    juce::Button& getPauseButton();

private:
    void updateMeters(bool slow);
    void updateCurves();
    void startNewMeasurement();

    audio::LoudnessMeasurement m_measurement;
    float m_targetLevel = -23.0f;
    double m_displayMinimum = -59.0;
    double m_displayMaximum = -5.0;
    double m_lastSlowUpdate = 0.0;
    double m_graphSpan = 30.0;
    std::atomic<bool> m_held{true};
    std::array<std::unique_ptr<juce::Label>, 4> m_headers, m_values;
    std::unique_ptr<ui::GaugeComponent> m_momentaryGauge, m_shortTermGauge;
    std::unique_ptr<audio::CurveEditor> m_curves;
    std::unique_ptr<audio::Axis> m_loudnessAxis, m_timeAxis;
    std::unique_ptr<ui::IconButton> m_resetButton, m_pauseButton;
    static constexpr juce::uint32 momentaryColour = 0xffffde6f;
};

} // namespace velmor::analyzers
