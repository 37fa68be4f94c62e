#pragma once

#include "core/types/Range.h"

#include <cstdint>

namespace velmor
{
/** The mapping between sample positions and pixels of a time axis: a sample range drawn across
    a pixel span. Integer arithmetic (64 bits), dividing last and truncating toward zero, so that
    every view, ruler and bar that draws the same range puts a sample on the same pixel. An empty
    range or span never divides: every sample maps to the span's start, every pixel to the
    range's start. */
struct TimeAxis
{
    types::Range<int64_t> range;
    /** Left pixel and width of the span. */
    int64_t pixelStart = 0;
    int64_t pixelWidth = 0;

    /** The pixel on which a sample is drawn. */
    constexpr int64_t pixelOf(int64_t sample) const
    {
        const int64_t length = range.end - range.start;
        if (length == 0)
            return pixelStart;
        return pixelStart + pixelWidth * (sample - range.start) / length;
    }

    /** The sample drawn at a pixel. */
    constexpr int64_t sampleAt(int64_t pixel) const
    {
        if (pixelWidth == 0)
            return range.start;
        return range.start + (range.end - range.start) * (pixel - pixelStart) / pixelWidth;
    }

    /** How many samples one pixel spans, as a fraction (0 for an empty span). */
    constexpr double samplesPerPixel() const
    {
        return pixelWidth == 0 ? 0.0 : double(range.end - range.start) / double(pixelWidth);
    }
};
} // namespace velmor
