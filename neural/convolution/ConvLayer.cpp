/*
 * Convolves a stream over time and frequency, one frame at a time. push copies a frame into a ring
 * of the last kt frames and, on counts that give output, sums the weighted history, adds the bias
 * and hands the result to the successors. The frame count picks both the ring slot and the output
 * frames, so it must advance once per input frame on either path.
 */
#include "neural/convolution/ConvLayer.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>

namespace velmor::neural
{
namespace
{
/** y += v w over n values, in blocks of eight that the compiler turns into vector code. */
inline void accumulate(const float* __restrict w, float v, float* __restrict y, int n)
{
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int j = 0; j < 8; ++j)
            y[k + j] += v * w[k + j];
    for (; k < n; ++k)
        y[k] += v * w[k];
}
} // namespace

ConvLayer::ConvLayer(Tensor<float> weights, Tensor<float> bias, const ConvolutionSettings& settings)
    : BaseLayer(LayerType::conv), m_settings(settings), m_weights(std::move(weights)), m_bias(std::move(bias)),
      m_kt(m_weights.getExtent(0)), m_kf(m_weights.getExtent(1)), m_cin(m_weights.getExtent(2)),
      m_cout(m_weights.getExtent(3))
{
}

void ConvLayer::reset()
{
    m_history.ensureUnique();
    m_history.setToZero();
    m_frameCount = 0;
}

void ConvLayer::ensureHistory(int width, int channels)
{
    // A new shape drops the past frames but leaves the frame count, so the time stride keeps its
    // phase.
    if (m_history.getExtent(0) == m_kt && m_history.getExtent(1) == width && m_history.getExtent(2) == channels)
        return;
    m_history.ensureShape({m_kt, width, channels});
    m_history.ensureUnique();
    m_history.setToZero();
}

void ConvLayer::prepare(int width, int channels, BaseLayer*)
{
    ensureHistory(width, channels);
    const int outWidth = width / m_settings.frequencyStride;
    prepareFrame(m_output, outWidth, m_cout);
    prepareSuccessors(outWidth, m_cout);
}

bool ConvLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    const int width = frames.getExtent(1);
    const int cin = frames.getExtent(2);
    const long frameSize = static_cast<long>(width) * cin;
    ensureHistory(width, cin);
    bool reached = false;
    const int stride = m_settings.frequencyStride;
    const int hl = m_kf / 2;
    const int hh = (m_kf + 1) / 2;
    for (int f = 0; f < frames.getExtent(0); ++f)
    {
        const int slot = static_cast<int>(m_frameCount % m_kt);
        vo::copy(frames.getData() + f * frameSize, m_history.getData() + slot * frameSize, static_cast<int>(frameSize));
        // With a time offset of 1 and a time stride of 2, counts 1, 3 and 5 give output; 0, 2 and
        // 4 only fill the history.
        const int64_t sinceOffset = m_frameCount - m_settings.timeOffset;
        if (sinceOffset < 0 || sinceOffset % m_settings.timeStride != 0)
        {
            triggerForward();
            ++m_frameCount;
            continue;
        }
        const int outWidth = width / stride;
        m_output.ensureShape({1, outWidth, m_cout});
        m_output.ensureUnique();
        m_output.setToZero();
        float* out = m_output.getData();
        const float* w = m_weights.getData();
        // Surplus input channels are ignored and absent ones add nothing; x still steps by cin,
        // the weights by m_cin.
        const int channels = std::min(cin, m_cin);
        for (int t = 0; t < m_kt; ++t)
        {
            // The slot after the newest holds the oldest frame: with kt = 3 and a count of 7, t =
            // 0, 1, 2 read slots 2, 0, 1, and slot 1 was just written.
            const float* history = m_history.getData() + ((m_frameCount + 1 + t) % m_kt) * frameSize;
            const float* tapWeights = w + static_cast<long>(t) * m_kf * m_cin * m_cout;
            for (int o = 0; o < outWidth; ++o)
            {
                const int p = o * stride + stride - 1;
                float* y = out + static_cast<long>(o) * m_cout;
                // Keeps p - hl + j within 0 to width - 1: with kf = 3 and a width of 4, p = 0 uses
                // taps 1 and 2, p = 3 taps 0 and 1.
                const int end = hl + std::min(hh, width - p);
                for (int j = std::max(0, hl - p); j < end; ++j)
                {
                    const float* x = history + static_cast<long>(p - hl + j) * cin;
                    const float* row = tapWeights + static_cast<long>(j) * m_cin * m_cout;
                    for (int c = 0; c < channels; ++c)
                        accumulate(row + static_cast<long>(c) * m_cout, x[c], y, m_cout);
                }
            }
        }
        if (m_bias.getNumElements() > 0)
            for (int o = 0; o < outWidth; ++o)
                vo::add(out + static_cast<long>(o) * m_cout, m_bias.getData(), out + static_cast<long>(o) * m_cout,
                        m_cout);
        // The push stands before the || so that it runs even when an earlier frame has reached the
        // output.
        reached = pushToSuccessors(m_output) || reached;
        ++m_frameCount;
    }
    return reached;
}
} // namespace velmor::neural
