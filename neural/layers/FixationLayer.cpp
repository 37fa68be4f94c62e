/*
 * Scales each frame by one table of width x channels values and adds a second, starting both
 * tables afresh for each frame.
 */
#include "neural/layers/FixationLayer.h"

#include "dsp/signal/VectorOperations.h"

namespace velmor::neural
{
FixationLayer::FixationLayer(Tensor<float> scale, Tensor<float> offset)
    : BaseLayer(LayerType::fixation), m_scale(std::move(scale)), m_offset(std::move(offset))
{
}

void FixationLayer::prepare(int width, int channels, BaseLayer*)
{
    prepareFrame(m_output, width, channels);
    prepareSuccessors(width, channels);
}

bool FixationLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    m_output.ensureShape(frames.getShape());
    m_output.ensureUnique();
    const int m = frames.getExtent(1) * frames.getExtent(2);
    for (int f = 0; f < frames.getExtent(0); ++f)
    {
        float* y = m_output.getData() + static_cast<long>(f) * m;
        // Goes first, so that the offset is not scaled; the add then works in place. With x 3,
        // scale 2 and offset 1 the result is 7.
        vo::multiply(frames.getData() + static_cast<long>(f) * m, m_scale.getData(), y, m);
        vo::add(y, m_offset.getData(), y, m);
    }
    return pushToSuccessors(m_output);
}
} // namespace velmor::neural
