#pragma once

#include "dsp/blocks/SampleRateConversion.h"
#include "model/visualizers/BaseAudioVisualizer.h"

#include <atomic>
#include <cstdint>
#include <memory>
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

    /** Keeps a summary of the source's envelope levels (their extremes over blocks of several
        sizes) from one drawing to the next, made at the first drawing that needs it, so that a
        view of many levels per column reads a few entries per column instead of every level. The
        outline then differs from the one drawn from the levels by a fraction of a column. For a
        visualizer that draws one source many times, whose owner calls contentChanged. */
    void setKeepsSummary(bool keep) { m_keepsSummary = keep; }
    /** The source's content has changed: the summary is made again when next needed. Any thread. */
    void contentChanged() { m_contentGeneration.fetch_add(1); }
    /** Makes the resampler's blocks for a zoomed-in line of a source of this format at this
        width in pixels, bounded and written, for any zoom, so that drawing a line grows none. For
        the thread that draws, whenever the width, the format or the channel choice changes. */
    void prepareToDraw(const AudioFormat& sourceFormat, int width);

private:
    struct Lanes;
    struct Buffers;
    struct Summary;
    void drawSamples(graphics::BitmapImage& bitmap, const std::shared_ptr<editing::BaseMediaSource>& source,
                     const types::Range<long long>& range, const Lanes& lanes);
    void drawEnvelope(graphics::BitmapImage& bitmap, const std::shared_ptr<editing::BaseMediaSource>& source,
                      const types::Range<long long>& range, const Lanes& lanes, Buffers& buffers);
    /** The summary of the source's current content for these lanes, made if need be; null when
        the envelope cannot be read. */
    const Summary* summaryOf(const std::shared_ptr<editing::BaseMediaSource>& source, const Lanes& lanes, int perLevel,
                             Buffers& buffers);

    /** The resampler set to a pitch and format and reset, or null when the format is refused.
        Scrolling draws at the pitch of the drawing before, whose kernels it keeps: designing
        them again costs as much as a good part of the line's drawing. */
    SampleRateConversion* resamplerFor(float pitch, const AudioFormat& format);

    std::recursive_mutex m_resamplerMutex;
    SampleRateConversion m_resampler;
    bool m_resamplerReady = false;
    float m_resamplerPitch = 0.0f;
    // Blocks of a frame's size kept from one drawing to the next, for a visualizer that draws
    // every frame: freed and asked for again, their pages are faulted in anew each time.
    std::mutex m_buffersMutex;
    std::unique_ptr<Buffers> m_buffers;
    std::atomic<bool> m_keepsSummary{false};
    std::atomic<std::uint64_t> m_contentGeneration{0};
};
} // namespace velmor::audio
