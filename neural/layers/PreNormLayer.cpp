/*
 * Keeps the RMS of recent frames in a ring and scales each frame by the ring length over their
 * sum, the inverse of the mean.
 */
#include "neural/layers/PreNormLayer.h"

#include "dsp/signal/VectorOperations.h"

namespace velmor::neural
{
PreNormLayer::PreNormLayer(int historyLength)
    : BaseLayer(LayerType::preNorm), m_history({historyLength}), m_historyLength(historyLength)
{
    m_history.setToZero();
}

void PreNormLayer::prepare(int width, int channels, BaseLayer*)
{
    prepareFrame(m_output, width, channels);
    prepareSuccessors(width, channels);
}

bool PreNormLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    m_output.ensureShape(frames.getShape());
    m_output.ensureUnique();
    const int m = frames.getExtent(1) * frames.getExtent(2);
    for (int f = 0; f < frames.getExtent(0); ++f)
    {
        const float* x = frames.getData() + static_cast<long>(f) * m;
        const float rms = m > 0 ? vo::calcRms(x, m) : 0.0f;
        // Written before the sum, so a frame counts toward its own mean. With L = 4 and a first
        // RMS of 0.5 the factor is 4 / 0.5 = 8.
        m_history.getData()[m_position % m_historyLength] = rms;
        const float sum = vo::calcSum(m_history.getData(), m_historyLength);
        // The small term keeps the divisor above zero during silence.
        vo::constantMultiply(x, static_cast<float>(m_historyLength) / (sum + 1e-12f),
                             m_output.getData() + static_cast<long>(f) * m, m);
        // Kept below the wrap; only the position modulo L matters.
        m_position = (m_position + 1) % m_historyLength;
    }
    return pushToSuccessors(m_output);
}
} // namespace velmor::neural
