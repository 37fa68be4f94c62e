#pragma once

#include "dsp/blocks/SampleRateConversion.h"
#include "model/visualizers/BaseAudioVisualizer.h"

#include <memory>
#include <mutex>
#include <vector>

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
    struct Buffers;
    void drawSamples(graphics::BitmapImage& bitmap, const std::shared_ptr<editing::BaseMediaSource>& source,
                     const types::Range<long long>& range, const Lanes& lanes);
    void drawEnvelope(graphics::BitmapImage& bitmap, const std::shared_ptr<editing::BaseMediaSource>& source,
                      const types::Range<long long>& range, const Lanes& lanes, Buffers& buffers);

    /** The resampler for a pitch and format, reset: one kept from a drawing before, or a new one
        (null when the format is refused). Designing the kernels of a pitch costs more than
        drawing the line, and zooming back and scrolling draw at pitches drawn before. */
    SampleRateConversion* resamplerFor(float pitch, const AudioFormat& format);

    struct KeptResampler
    {
        float pitch;
        AudioFormat format;
        std::unique_ptr<SampleRateConversion> resampler;
    };
    static constexpr size_t keptResamplers = 8;
    std::recursive_mutex m_resamplerMutex;
    // The most recently used first.
    std::vector<KeptResampler> m_resamplers;
    // Blocks of a frame's size kept from one drawing to the next, for a visualizer that draws
    // every frame: freed and asked for again, their pages are faulted in anew each time.
    std::mutex m_buffersMutex;
    std::unique_ptr<Buffers> m_buffers;
};
} // namespace velmor::audio
