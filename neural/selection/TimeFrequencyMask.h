#pragma once

#include "dsp/blocks/MapScale.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "neural/selection/FrequencyScale.h"
#include "neural/selection/TimeFrequencyGeometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor
{
class BaseValueMapping;
}

namespace velmor::graphics
{
class BitmapImage;
class Geometry;
class Graphics;
} // namespace velmor::graphics

namespace velmor::audio
{
/** Per-bin weights of a time-frequency selection for the frames of a short-time spectral
    processor.

    The selection's outline is rasterised, anti-aliased, into a one-pixel column of 1024 rows
    positioned at the frame, with the frequency axis on the chosen scale; the column is then
    resampled onto the linear bins. A weight is the fraction of the frame's hop and of the bin's
    span that the selection covers. One mask serves one thread at a time.
*/
class TimeFrequencyMask
{
public:
    TimeFrequencyMask(const TimeFrequencyGeometry& geometry, const AudioFormat& format, FrequencyScale frequencyScale,
                      std::int32_t bins, std::int32_t hop);
    virtual ~TimeFrequencyMask();

    TimeFrequencyMask(const TimeFrequencyMask&) = delete;
    TimeFrequencyMask& operator=(const TimeFrequencyMask&) = delete;

    /** Channels x bins weights in [0, 1] for the frame centred on position (samples); the same
        weights in every channel. */
    Signal32 getBinMask(std::int64_t position);

    static constexpr std::int32_t rows = 1024;

private:
    AudioFormat m_format;
    TimeFrequencyGeometry m_geometry;
    std::shared_ptr<BaseValueMapping> m_mapping;
    [[maybe_unused]] FrequencyScale m_frequencyScale;
    std::int32_t m_bins;
    std::int32_t m_hop;
    MapScale m_interpolationMap;
    double m_scaleTop = 0.0;
    // The bitmap outlives the context that draws into it.
    std::unique_ptr<graphics::BitmapImage> m_bitmap;
    std::unique_ptr<graphics::Graphics> m_graphics;
    std::shared_ptr<graphics::Geometry> m_path;
    std::vector<std::uint8_t> m_pixels;
    Signal32 m_column;
};
} // namespace velmor::audio
