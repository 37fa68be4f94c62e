/*
 * Filters a stream first over time, then over frequency, with the same two kernels for all
 * channels. push stores a frame in a ring of nt slots, sums the weighted slots into m_filtered,
 * filters that along the width into m_output and passes it on once enough frames have come. The
 * ring and the frame count carry over between pushes until reset clears both.
 */
#include "neural/convolution/SeparableChannelConvLayer.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <limits>

namespace velmor::neural
{
SeparableChannelConvLayer::SeparableChannelConvLayer(Tensor<float> timeKernel, Tensor<float> frequencyKernel)
    : BaseLayer(LayerType::separableChannelConv), m_timeKernel(std::move(timeKernel)),
      m_frequencyKernel(std::move(frequencyKernel)), m_timeTaps(m_timeKernel.getExtent(0)),
      m_frequencyTaps(m_frequencyKernel.getExtent(0))
{
}

void SeparableChannelConvLayer::reset()
{
    m_history.ensureUnique();
    m_history.setToZero();
    m_frameCount = 0;
}

void SeparableChannelConvLayer::ensureHistory(int width, int channels)
{
    if (m_history.getExtent(0) == m_timeTaps && m_history.getExtent(1) == width && m_history.getExtent(2) == channels)
        return;
    m_history.ensureShape({m_timeTaps, width, channels});
    m_history.ensureUnique();
    m_history.setToZero();
}

void SeparableChannelConvLayer::prepare(int width, int channels, BaseLayer*)
{
    ensureHistory(width, channels);
    // Two separate frames are needed: the frequency pass reads neighbouring positions of
    // m_filtered while it writes m_output.
    prepareFrame(m_filtered, width, channels);
    prepareFrame(m_output, width, channels);
    prepareSuccessors(width, channels);
}

bool SeparableChannelConvLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    const int width = frames.getExtent(1);
    const int channels = frames.getExtent(2);
    const int size = width * channels;
    const int nt = m_timeTaps;
    ensureHistory(width, channels);
    m_filtered.ensureShape({1, width, channels});
    m_filtered.ensureUnique();
    const float* timeKernel = m_timeKernel.getData();
    const float* frequencyKernel = m_frequencyKernel.getData();
    const int centre = (m_frequencyTaps - 1) / 2;
    bool reached = false;
    for (int f = 0; f < frames.getExtent(0); ++f)
    {
        float* history = m_history.getData();
        vo::copy(frames.getData() + static_cast<long>(f) * size, history + static_cast<long>(m_frameCount % nt) * size,
                 size);
        float* y = m_filtered.getData();
        for (int i = 0; i < nt; ++i)
        {
            const float* slot = history + static_cast<long>((m_frameCount + nt - 1 - i) % nt) * size;
            // The first tap overwrites y, which still holds the previous frame's result; the
            // others add to it.
            if (i == 0)
                vo::constantMultiply(slot, timeKernel[i], y, size);
            else
                vo::constantMultiplyAndAdd(slot, timeKernel[i], y, size);
        }

        m_output.ensureShape({1, width, channels});
        m_output.ensureUnique();
        float* out = m_output.getData();
        // The centre tap has no shift, covers the full width and overwrites out, so it must come
        // before the others.
        vo::constantMultiply(y, frequencyKernel[centre], out, size);
        for (int j = 0; j < m_frequencyTaps; ++j)
        {
            if (j == centre)
                continue;
            // Output position o takes y at o + d, and positions whose source lies outside the
            // frame are left out. With three taps and a width of 4, j = 0 gives d = 1 and fills 0
            // to 2 from 1 to 3; j = 2 gives d = -1 and fills 1 to 3 from 0 to 2.
            const int d = centre - j;
            const int first = std::max(0, -d);
            const int last = std::min(width, width - d);
            // A shift of the full width or more leaves no positions, and the length would
            // otherwise be zero or negative.
            if (last > first)
                vo::constantMultiplyAndAdd(y + static_cast<long>(first + d) * channels, frequencyKernel[j],
                                           out + static_cast<long>(first) * channels, (last - first) * channels);
        }
        // With nt = 5 the frames at counts 0 and 1 enter the history only, and count 2 gives the
        // first output.
        if (m_frameCount >= (nt + 1) / 2 - 1)
            reached = pushToSuccessors(m_output) || reached;
        // Saturates instead of wrapping; the slot index only needs the count modulo nt.
        m_frameCount = m_frameCount >= std::numeric_limits<int>::max() - nt ? m_frameCount - nt : m_frameCount + 1;
    }
    return reached;
}
} // namespace velmor::neural
