/*
 * Spreads each input frame over several output frames by overlap-add. push adds the weighted frame
 * into a ring of output rows, copies the rows that no later input can touch into a queue, clears
 * them for reuse and advances the frame count by the time stride. forwardFromQueue, run by push
 * and triggerForward alike, then hands on queued frames until one reaches the output.
 */
#include "neural/convolution/TransposedConvLayer.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>

namespace velmor::neural
{
// The channel extents stand in the opposite order to ConvLayer's: outputs third, inputs last.
TransposedConvLayer::TransposedConvLayer(Tensor<float> weights, Tensor<float> bias, const ConvolutionSettings& settings)
    : BaseLayer(LayerType::transposedConv), m_settings(settings), m_weights(std::move(weights)),
      m_bias(std::move(bias)), m_kt(m_weights.getExtent(0)), m_kf(m_weights.getExtent(1)),
      m_cin(m_weights.getExtent(3)), m_cout(m_weights.getExtent(2))
{
}

void TransposedConvLayer::reset()
{
    m_accumulator.ensureUnique();
    m_accumulator.setToZero();
    // Frames still waiting belong to the old stream and are dropped with the partial sums.
    m_queue.clear();
    m_frameCount = 0;
}

void TransposedConvLayer::triggerForward()
{
    // Waiting frames go first, so that they reach the successors ahead of the trigger itself.
    forwardFromQueue();
    BaseLayer::triggerForward();
}

bool TransposedConvLayer::forwardFromQueue()
{
    while (!m_queue.empty())
    {
        // No successor keeps the frame, and none pushes back here, so the slot stays valid.
        const bool reached = pushToSuccessors(m_queue.front());
        m_queue.popFront();
        if (reached)
            return true;
    }
    return false;
}

void TransposedConvLayer::ensureAccumulator(int outWidth)
{
    // A kernel shorter than the time stride still needs a row for each output frame: with kt = 2
    // and a stride of 3 the third row stays zero and carries only the bias.
    const int rows = std::max(m_kt, m_settings.timeStride);
    if (m_accumulator.getExtent(0) == rows && m_accumulator.getExtent(1) == outWidth &&
        m_accumulator.getExtent(2) == m_cout)
        return;
    m_accumulator.ensureShape({rows, outWidth, m_cout});
    m_accumulator.ensureUnique();
    m_accumulator.setToZero();
}

void TransposedConvLayer::prepare(int width, int channels, BaseLayer*)
{
    const int outWidth = width * m_settings.frequencyStride;
    prepareFrame(m_inputFrame, width, channels);
    ensureAccumulator(outWidth);
    // A push queues time stride frames; one more waits while the next push arrives.
    m_queue.reserve(static_cast<size_t>(m_settings.timeStride) + 1);
    for (auto& slot : m_queue.slots())
        prepareFrame(slot, outWidth, m_cout);
    prepareSuccessors(outWidth, m_cout);
}

bool TransposedConvLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    const int inWidth = frames.getExtent(1);
    const int cin = std::min(frames.getExtent(2), m_cin);
    const long inFrameSize = static_cast<long>(inWidth) * frames.getExtent(2);
    const int a = m_settings.timeStride;
    const int b = m_settings.frequencyStride;
    const int outWidth = inWidth * b;
    const int rows = std::max(m_kt, a);
    const long outFrameSize = static_cast<long>(outWidth) * m_cout;
    const int hl = m_kf / 2;
    const int hh = (m_kf + 1) / 2;
    bool reached = false;
    for (int f = 0; f < frames.getExtent(0); ++f)
    {
        m_inputFrame.ensureShape({1, inWidth, frames.getExtent(2)});
        m_inputFrame.ensureUnique();
        vo::copy(frames.getData() + f * inFrameSize, m_inputFrame.getData(), static_cast<int>(inFrameSize));
        ensureAccumulator(outWidth);
        const float* x = m_inputFrame.getData();
        float* accumulator = m_accumulator.getData();
        for (int t = 0; t < m_kt; ++t)
        {
            float* row = accumulator + ((m_frameCount + t) % rows) * outFrameSize;
            const float* tapWeights = m_weights.getData() + static_cast<long>(t) * m_kf * m_cout * m_cin;
            for (int i = 0; i < inWidth; ++i)
            {
                // With kf = 3 and b = 2, p is 2i + 1 and the taps cover p - 1 to p + 1: input 0
                // writes positions 0 to 2, input 1 positions 2 to 4, overlapping at 2. The bounds
                // on j cut off what falls outside outWidth.
                const int p = i * b + std::min(m_kf, b) - 1;
                const float* xi = x + static_cast<long>(i) * frames.getExtent(2);
                const int end = hl + std::min(hh, outWidth - p);
                for (int j = std::max(0, hl - p); j < end; ++j)
                {
                    float* y = row + static_cast<long>(p - hl + j) * m_cout;
                    const float* w = tapWeights + static_cast<long>(j) * m_cout * m_cin;
                    for (int o = 0; o < m_cout; ++o)
                        y[o] += vo::dotProduct(w + static_cast<long>(o) * m_cin, xi, cin);
                }
            }
        }

        // Holds back the first timeOffset output frames, even when the offset ends inside a push.
        // With a = 2 and an offset of 3, the pushes at counts 0, 2 and 4 emit 0, 1 and 2 frames;
        // the second takes the later of its two rows, output frame 3.
        const int64_t pending = m_frameCount + a - m_settings.timeOffset;
        const int emit = static_cast<int>(std::clamp<int64_t>(pending, 0, a));
        for (int u = 0; u < emit; ++u)
        {
            Tensor<float>& frame = m_queue.pushBack();
            frame.ensureShape({1, outWidth, m_cout});
            frame.ensureUnique();
            vo::copy(accumulator + ((m_frameCount + a - emit + u) % rows) * outFrameSize, frame.getData(),
                     static_cast<int>(outFrameSize));
            // The bias goes on the finished copy, so it counts once however many input frames
            // overlapped there.
            if (m_bias.getNumElements() > 0)
                for (int q = 0; q < outWidth; ++q)
                    vo::add(frame.getData() + static_cast<long>(q) * m_cout, m_bias.getData(),
                            frame.getData() + static_cast<long>(q) * m_cout, m_cout);
        }

        // Only the a finished rows are cleared, emitted or not, since the rest hold sums that
        // later frames add to. With kt = 4, a = 2 and a count of 2, rows 2 and 3 are cleared while
        // 0 and 1 keep the start of output frames 4 and 5.
        if (m_kt > a)
        {
            for (int k = 1; k <= a; ++k)
                vo::setToZero(accumulator + ((m_frameCount + m_kt + k - 1) % rows) * outFrameSize,
                              static_cast<int>(outFrameSize));
        }
        else
        {
            m_accumulator.setToZero();
        }
        // Counts output frames, not input frames.
        m_frameCount += a;
        reached = forwardFromQueue() || reached;
    }
    return reached;
}
} // namespace velmor::neural
