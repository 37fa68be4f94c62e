#pragma once

#include "core/graphics/GraphicsTypes.h"
#include "dsp/signal/Signal32.h"

#include <memory>
#include <vector>

namespace velmor::graphics
{
class Graphics;
}

namespace velmor::audio
{
class BaseAudioReader;

/** channels x length samples of the reader from start on; positions before 0 or at or past
    sourceLength are zeros, and so is whatever the reader does not deliver. */
Signal32 readSourceBlock(BaseAudioReader& reader, long long sourceLength, long long start, int length, int channels);

/** Strokes the polyline one pixel wide in the current brush colour, by filling one quadrilateral
    per segment: the software back end strokes only with its own black pen. */
void strokePolyline(graphics::Graphics& g, const std::vector<graphics::Point>& points, bool closed);
} // namespace velmor::audio
