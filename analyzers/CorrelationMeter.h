#pragma once

#include "analyzers/BaseAnalyzer.h"
#include "dsp/analysis/CorrelationMeasurement.h"

#include <memory>

namespace velmor::audio
{
class Axis;
} // namespace velmor::audio

namespace velmor::analyzers
{

/** The docked correlation meter: a Lissajous scope of mid against side with a fading trace, and
    a phase-correlation bar from -1 through 0 to +1 over a scale. The measurement is
    CorrelationMeasurement's and does not depend on the scope being laid out. */
class CorrelationMeter : public BaseAnalyzer
{
public:
    CorrelationMeter();
    ~CorrelationMeter() override;

    void reset() override;
    bool analyze(const velmor::audio::Signal32& block, int64_t position) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    float getCorrelation() const { return m_measurement.getCorrelation(); }
    juce::Rectangle<float> getScopeArea() const { return m_scopeArea; }
    juce::Rectangle<float> getBarArea() const { return m_barArea; }
    const juce::Image& getDisplayImage() const { return m_displayImage; }

private:
    void drawAxisLines(juce::Colour fill);

    audio::CorrelationMeasurement m_measurement;
    juce::Rectangle<float> m_scopeArea, m_barArea;
    std::unique_ptr<audio::Axis> m_scale;
    juce::Image m_displayImage, m_pointImage;
    juce::Colour m_background, m_lines, m_trace, m_negative, m_positive;
};

} // namespace velmor::analyzers
