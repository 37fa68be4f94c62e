#pragma once

#include "dsp/blocks/SampleRateConversion.h"
#include "model/visualizers/BaseAudioVisualizer.h"

#include <mutex>

namespace velmor::audio
{
/** Draws the waveform in white on a transparent bitmap: zoomed in (fewer samples than pixels) an
    interpolated line, with a square at every sample beyond six pixels per sample; zoomed out a
    filled minimum/maximum outline per pixel column, taken from the envelope levels when there
    are at least as many of them as columns. */
class WaveformVisualizer : public BaseAudioVisualizer
{
public:
    enum PropertyId
    {
        selectionGridProperty = 0,
        showZeroLineProperty = 1,
        showIllegalRangeProperty = 2
    };

    WaveformVisualizer();
    ~WaveformVisualizer() override;

    types::Range<float> getVerticalViewLimits() const override;
    types::Range<float> getVerticalViewDefaultRange() const override;
    void updateVisualization(graphics::BitmapImage* bitmap, const types::Range<long long>& range,
                             const std::vector<int>& laneHeights) override;

private:
    struct Lanes;
    void drawSamples(graphics::BitmapImage& bitmap, const std::shared_ptr<editing::BaseMediaSource>& source,
                     const types::Range<long long>& range, const Lanes& lanes);
    void drawEnvelope(graphics::BitmapImage& bitmap, const std::shared_ptr<editing::BaseMediaSource>& source,
                      const types::Range<long long>& range, const Lanes& lanes);

    std::recursive_mutex m_resamplerMutex;
    SampleRateConversion m_resampler;
};
} // namespace velmor::audio
