#pragma once

#include "dsp/blocks/BaseValueMapping.h"
#include "model/visualizers/BaseAudioVisualizer.h"
#include "model/visualizers/ColorGradient.h"
#include "neural/selection/FrequencyScale.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmor
{
class ThreadPool;
}

namespace velmor::audio
{
class TimeFrequencyGeometry;

/** Draws one short-time spectrum per pixel column, mapped onto each channel's lane through the
    frequency scale, in decibels between the minimum and maximum level, through a palette. When
    columns lie closer than half the FFT size a shorter window sharpens the picture in time. The
    audio of the next column is read on the visualizer's own thread while the current one is
    transformed. */
class SpectrogramVisualizer : public BaseAudioVisualizer
{
public:
    enum PropertyId
    {
        frequencyScaleProperty = 0,
        blockSizeProperty = 1,
        paletteProperty = 2,
        maximumLevelProperty = 3,
        minimumLevelProperty = 4,
        timeResolutionFactorProperty = 5
    };

    static constexpr int colourTableSize = 1024;
    /** FFT sizes outside this range are brought into it. */
    static constexpr int minimumBlockSize = 32;
    static constexpr int maximumBlockSize = 65536;
    static constexpr int magicWandRows = 512;
    /** Spectra the magic wand keeps at once; others are computed again when the growth returns
        to them, so that an hour-long region costs no more memory than a short one. */
    static constexpr int maxCachedWandFrames = 1024;

    SpectrogramVisualizer();
    ~SpectrogramVisualizer() override;

    /** Rebuilds the frequency mapping, keeping the shown range in Hz. */
    void onPropertyChanged(int id, const Variant& value) override;
    /** A new source resets the view to its default range. */
    void setSourceContent(std::shared_ptr<editing::BaseMediaSource> source) override;
    types::Range<float> getVerticalViewLimits() const override;
    types::Range<float> getVerticalViewDefaultRange() const override;
    /** Throws "Variant::get: Invalid type exception." when the FFT size is missing or not an int;
        nothing is drawn then. */
    void updateVisualization(graphics::BitmapImage* bitmap, const types::Range<long long>& range,
                             const std::vector<int>& laneHeights) override;

    /** Grows a region of levels within tolerance dB of the clicked point's level and adds its
        outline (time in samples, frequency in Hz) to geometry as one closed polygon. */
    void getMagicWandGeometry(int channel, long long position, float frequency, const types::Range<long long>& range,
                              float tolerance, TimeFrequencyGeometry& geometry);

    std::shared_ptr<const BaseValueMapping> getFrequencyMapping() const;
    /** The table of the last drawing. */
    std::vector<std::uint32_t> getColourTable() const;
    /** The most spectra the last magic-wand growth held at once. */
    int getPeakNumOfCachedWandFrames() const { return m_peakCachedWandFrames.load(); }

    /** The FFT size used for a stored one: the nearest power of two (the smaller on a tie) within
        the allowed range. */
    static int checkedBlockSize(int requested);
    /** The short window length for N, the time resolution factor, the range length and the
        bitmap width: twice the column spacing, within [N / factor, N]. */
    static int shortWindowLength(int blockSize, int factor, long long rangeLength, int width);

private:
    /** What the message thread may change during a drawing, taken together. */
    struct ViewState
    {
        std::shared_ptr<editing::BaseMediaSource> source;
        std::shared_ptr<const BaseValueMapping> mapping;
        types::Range<float> view;
    };
    ViewState takeViewState() const;

    std::shared_ptr<BaseValueMapping> m_frequencyMapping;
    mutable std::mutex m_colourTableMutex;
    std::vector<std::uint32_t> m_colourTable;
    std::unique_ptr<ThreadPool> m_columnReaderPool;
    std::atomic<int> m_peakCachedWandFrames{0};
};
} // namespace velmor::audio
