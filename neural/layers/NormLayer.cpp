/*
 * Applies the two channel vectors to one row of channels at a time, with frames and positions
 * treated alike as rows.
 */
#include "neural/layers/NormLayer.h"

#include "dsp/signal/VectorOperations.h"

namespace velmor::neural
{
NormLayer::NormLayer(Tensor<float> offset, Tensor<float> scale)
    : BaseLayer(LayerType::norm), m_offset(std::move(offset)), m_scale(std::move(scale))
{
}

void NormLayer::prepare(int width, int channels, BaseLayer*)
{
    prepareFrame(m_output, width, channels);
    prepareSuccessors(width, channels);
}

bool NormLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    m_output.ensureShape(frames.getShape());
    m_output.ensureUnique();
    const int channels = frames.getExtent(2);
    // The test avoids dividing by zero channels. Two frames of width 3 with 4 channels hold 24
    // values, hence 6 rows.
    const int rows = channels > 0 ? frames.getNumElements() / channels : 0;
    for (int r = 0; r < rows; ++r)
    {
        float* y = m_output.getData() + static_cast<long>(r) * channels;
        vo::multiply(frames.getData() + static_cast<long>(r) * channels, m_scale.getData(), y, channels);
        vo::add(y, m_offset.getData(), y, channels);
    }
    return pushToSuccessors(m_output);
}
} // namespace velmor::neural
