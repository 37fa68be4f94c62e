/*
 * Multiplies each frame by a width x width matrix per channel, adding up the products in a zeroed
 * output; one frame costs width x width x channels multiplications.
 */
#include "neural/layers/DenseLayer.h"

#include "dsp/signal/VectorOperations.h"

namespace velmor::neural
{
DenseLayer::DenseLayer(int firstStoredByte, int secondStoredByte, Tensor<float> weights)
    : BaseLayer(LayerType::dense), m_firstStoredByte(firstStoredByte), m_secondStoredByte(secondStoredByte),
      m_weights(std::move(weights))
{
}

void DenseLayer::prepare(int width, int channels, BaseLayer*)
{
    prepareFrame(m_output, width, channels);
    prepareSuccessors(width, channels);
}

bool DenseLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    m_output.ensureShape(frames.getShape());
    m_output.ensureUnique();
    // The inner loop only adds to row, so values from the previous push must be cleared first.
    m_output.setToZero();
    const int width = frames.getExtent(1);
    const int channels = frames.getExtent(2);
    const long frameSize = static_cast<long>(width) * channels;
    const float* w = m_weights.getData();
    for (int f = 0; f < frames.getExtent(0); ++f)
    {
        const float* x = frames.getData() + f * frameSize;
        float* y = m_output.getData() + f * frameSize;
        for (int h = 0; h < width; ++h)
        {
            float* row = y + static_cast<long>(h) * channels;
            // Weights lie as [h][k][c], so one h spans a frame's worth: with width 3 and 2
            // channels, frameSize is 6 and h = 1, k = 2 starts at 6 + 4 = 10.
            const float* weightRow = w + static_cast<long>(h) * frameSize;
            for (int k = 0; k < width; ++k)
            {
                const float* xk = x + static_cast<long>(k) * channels;
                const float* wk = weightRow + static_cast<long>(k) * channels;
                for (int c = 0; c < channels; ++c)
                    row[c] += xk[c] * wk[c];
            }
        }
    }
    return pushToSuccessors(m_output);
}
} // namespace velmor::neural
