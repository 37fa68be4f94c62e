#include "model/visualizers/VisualizerDrawing.h"

#include "core/graphics/Graphics.h"
#include "dsp/processor/BaseAudioReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::audio
{
Signal32 readSourceBlock(BaseAudioReader& reader, long long sourceLength, long long start, int length, int channels)
{
    Signal32 block(channels, std::max(length, 0), 0.0f);
    const long long first = std::max(start, 0LL);
    const long long last = std::min(start + length, sourceLength);
    if (last <= first || channels <= 0)
        return block;
    Signal32 part(channels, static_cast<int>(last - first));
    if (!reader.setPosition(first))
        return block;
    const int got = std::clamp(reader.read(part), 0, part.getNumSamples());
    const auto offset = static_cast<size_t>(first - start);
    for (int c = 0; c < channels; ++c)
        std::memcpy(block.getWritePointer(c) + offset, part.getReadPointer(c),
                    static_cast<size_t>(got) * sizeof(float));
    return block;
}

void strokePolyline(graphics::Graphics& g, const std::vector<graphics::Point>& points, bool closed)
{
    if (points.size() < 2)
        return;
    auto geometry = g.createGeometry();
    bool any = false;
    const size_t segments = closed ? points.size() : points.size() - 1;
    for (size_t i = 0; i < segments; ++i)
    {
        const graphics::Point a = points[i];
        const graphics::Point b = points[(i + 1) % points.size()];
        const float dx = b.x - a.x;
        const float dy = b.y - a.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0.0f))
            continue;
        // Half a pixel to each side, and half a pixel past both ends so that corners close.
        const float nx = -dy / length * 0.5f;
        const float ny = dx / length * 0.5f;
        const float ex = dx / length * 0.5f;
        const float ey = dy / length * 0.5f;
        geometry->beginFigure({a.x - ex + nx, a.y - ey + ny}, graphics::Geometry::FillMode::Winding, true);
        geometry->addLineTo({b.x + ex + nx, b.y + ey + ny});
        geometry->addLineTo({b.x + ex - nx, b.y + ey - ny});
        geometry->addLineTo({a.x - ex - nx, a.y - ey - ny});
        geometry->endFigure(true);
        any = true;
    }
    if (any)
        g.fillGeometry(geometry);
}
} // namespace velmor::audio
