#pragma once

#include "analyzers/BaseAnalyzer.h"
#include "dsp/analysis/SpectrumMeasurement.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
class Axis;
} // namespace velmor::audio

namespace velmor::analyzers
{

/** The docked spectrum analyzer: the magnitude spectrum of the channel sum, or of left and right
    side by side, as a filled area over a logarithmic frequency axis and a decibel axis, rising at
    once and falling at the drop rate. The measurement is SpectrumMeasurement's. */
class SpectrumAnalyzer : public BaseAnalyzer
{
public:
    /** The channel-mode setting; stored as its integer value. */
    enum SpectrumChannelMode
    {
        Stereo = 0,
        SumChannels = 1
    };
    enum SettingId
    {
        channelModeId = 0,
        minimumFrequencyId = 1,
        minimumAmplitudeId = 2,
        maximumAmplitudeId = 3,
        dropRateId = 4,
        tiltId = 5
    };

    SpectrumAnalyzer();
    ~SpectrumAnalyzer() override;

    void setFormat(const velmor::audio::AudioFormat& format) override;
    void reset() override;
    bool analyze(const velmor::audio::Signal32& block, int64_t position) override;
    bool hasSettings() const override { return true; }
    velmor::PropertyRepresentationList getSettingsRepresentations() override;
    void settingsChanged() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateLayout();

    const audio::SpectrumMeasurement& getMeasurement() const { return m_measurement; }
    const std::vector<juce::Rectangle<int>>& getPlotRectangles() const { return m_plots; }
    const std::vector<juce::Path>& getDisplayPaths() const { return m_paths; }

private:
    void rebuildPaths();

    audio::SpectrumMeasurement m_measurement;
    std::vector<juce::Rectangle<int>> m_plots;
    std::vector<std::unique_ptr<audio::Axis>> m_frequencyAxes, m_amplitudeAxes;
    std::vector<juce::Path> m_paths;
};

} // namespace velmor::analyzers
