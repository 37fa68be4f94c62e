#pragma once

#include "core/graphics/GraphicsTypes.h"
#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velmor::graphics
{
class BitmapImage;
class Graphics;
} // namespace velmor::graphics

namespace velmor::audio
{
class BaseAudioReader;

/** channels x length samples of the reader from start on; positions before 0 or at or past
    sourceLength are zeros, and so is whatever the reader does not deliver. */
Signal32 readSourceBlock(BaseAudioReader& reader, long long sourceLength, long long start, int length, int channels);

/** Strokes the polyline one pixel wide in the current brush colour, by filling one quadrilateral
    per segment: the software back end strokes only with its own black pen. */
void strokePolyline(graphics::Graphics& g, const std::vector<graphics::Point>& points, bool closed);

/** Fills in white, over what the bitmap holds, the outline of a minimum/maximum envelope of pixel
    columns: tops[c] <= bottoms[c] are column c's edges in rows of the lane (y down from its top
    row laneTop, rows [0, laneHeight) drawn). Column c is level over [c - 1/4, c + 1/4] and slopes
    straight to the next column in between; the outline begins at x = 0, sloping from there to the
    second column, and ends a quarter past the last column. Every pixel gets the area of it that the outline covers, one
   column at a time: a path through such an outline crosses every row twice a column, which costs a path filler most of
   a frame. */
void fillColumnOutline(graphics::BitmapImage& bitmap, int laneTop, int laneHeight, const std::vector<float>& tops,
                       const std::vector<float>& bottoms);

/** What fillColumnOutline works in: a caller that draws every frame keeps them, so that the
    megabyte of coverage levels is not handed back to the system and faulted in again each time. */
struct ColumnOutlineBuffers
{
    std::vector<std::uint8_t> levels;
    std::vector<std::pair<int, int>> spans;
};
void fillColumnOutline(graphics::BitmapImage& bitmap, int laneTop, int laneHeight, const std::vector<float>& tops,
                       const std::vector<float>& bottoms, ColumnOutlineBuffers& buffers);
} // namespace velmor::audio
