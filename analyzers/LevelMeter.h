#pragma once

#include "analyzers/BaseAnalyzer.h"
#include "dsp/analysis/LevelMeasurement.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
class Axis;
} // namespace velmor::audio

namespace velmor::analyzers
{

/** The peak, true-peak and RMS meter: docked in the main window, embedded in the recorder and,
    compact, in processor editors (one of them showing gain factors). The measurement is
    LevelMeasurement's; this class maps it onto a scale with an axis and draws bars, peak-hold and
    RMS lines, clip boxes and value texts, vertical or horizontal by the meter's proportions.

    Embedding editors write the public scale fields, then call updateAxis and reset. */
class LevelMeter : public BaseAnalyzer
{
public:
    // Fixed underlying types: a damaged settings file can store any number, which must convert
    // without undefined behaviour before it is checked.
    enum LevelMeterMode : int
    {
        DigitalFullScale = 0,
        K20 = 1,
        K14 = 2,
        K12 = 3,
        GainChange = 4
    };
    enum MeasurementMode : int
    {
        SamplePeak = 0,
        TruePeak = 1
    };
    /** Ids of the settings, in the order of the dialog rows. */
    enum SettingId
    {
        meterScaleId = 0,
        measurementModeId = 1,
        peakHoldTimeId = 2,
        dropRateId = 3,
        midLevelId = 4,
        lowLevelScaleId = 5
    };

    LevelMeter();
    ~LevelMeter() override;

    void setFormat(const velmor::audio::AudioFormat& format) override;
    void reset() override;
    void playbackStateChanged(audio::PlaybackState oldState, audio::PlaybackState newState) override;
    bool analyze(const velmor::audio::Signal32& block, int64_t position) override;
    bool hasSettings() const override { return !m_compact; }
    velmor::PropertyRepresentationList getSettingsRepresentations() override;
    void settingsChanged() override;
    void resized() override;
    void colourChanged() override;
    /** A theme installed after construction brings its colours. */
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;

    void setOversamplingFactor(int factor);
    /** Recent block peaks, one sample per analysis block, newest last. */
    velmor::audio::Signal32 getPeakHistory();
    void updateAxis();
    void updateLayout();

    /** The scale of the public fields. */
    audio::LevelScale getScale() const { return {m_scaleMaximum, m_scaleMinimum, m_midLevel, m_lowLevelFactor}; }
    const audio::LevelMeasurement& getMeasurement() const { return m_measurement; }
    audio::Axis& getAxis() { return *m_axis; }
    const std::vector<juce::Rectangle<int>>& getBarRectangles() const { return m_bars; }
    const std::vector<juce::Rectangle<int>>& getClipBoxRectangles() const { return m_clipBoxes; }
    const std::vector<juce::Rectangle<int>>& getValueTextRectangles() const { return m_valueTexts; }
    juce::Rectangle<int> getSummaryRectangle() const { return m_summary; }
    /** The texts paint writes: a channel's hold value, and the maximum peak. */
    juce::String getValueText(int channel) const;
    juce::String getSummaryText() const;
    bool isValueTextAlarm(int channel) const;
    bool isSummaryAlarm() const;

    LevelMeterMode m_meterMode = DigitalFullScale;
    float m_scaleMaximum = 0.0f;
    float m_midLevel = -100.0f;
    float m_scaleMinimum = -100.0f;
    float m_lowerThreshold = -14.0f;
    float m_upperThreshold = -10.0f;
    float m_lowLevelFactor = 0.25f;
    float m_dropRate = 48.0f;
    float m_peakHoldTime = 3.0f;
    int m_oversamplingFactor = 4;
    bool m_compact = false;

private:
    void syncMeasurement();
    void paintBar(juce::Graphics& g, int channel, const juce::Rectangle<int>& bar, bool vertical);

    audio::LevelMeasurement m_measurement;
    std::unique_ptr<audio::Axis> m_axis;
    std::vector<juce::Rectangle<int>> m_bars, m_clipBoxes, m_valueTexts;
    juce::Rectangle<int> m_summary;
    int m_axisThickness = 0;
    int m_gap = 0;
    bool m_vertical = true;
    juce::Colour m_background, m_barBackground, m_normal, m_warning, m_alarm;
};

} // namespace velmor::analyzers
