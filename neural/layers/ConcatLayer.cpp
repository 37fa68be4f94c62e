/*
 * Queues copies of each input's frames, matched to the input by the sender pointer, and emits
 * joined frames once no queue is empty. Surplus frames stay queued between pushes, so inputs may
 * arrive in any order or in bursts. The first input sets the output width in both prepare and
 * push. reset empties the queues but keeps the shapes learnt in prepare.
 */
#include "neural/layers/ConcatLayer.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>

namespace velmor::neural
{
void ConcatLayer::addInput(BaseLayer* source)
{
    InputQueue queue;
    queue.source = source;
    m_inputs.push_back(std::move(queue));
}

void ConcatLayer::prepare(int width, int channels, BaseLayer* sender)
{
    auto queue =
        std::find_if(m_inputs.begin(), m_inputs.end(), [sender](const InputQueue& q) { return q.source == sender; });
    if (queue == m_inputs.end())
        return;
    queue->width = width;
    queue->channels = channels;
    // A few frames wait while another input lags by its stride.
    queue->frames.reserve(4);
    for (auto& slot : queue->frames.slots())
        prepareFrame(slot, width, channels);
    int outChannels = 0;
    for (const auto& input : m_inputs)
    {
        // An input still at width -1 ends the call here, so successors are prepared only with the
        // full channel sum.
        if (input.width < 0)
            return;
        outChannels += input.channels;
    }
    const int outWidth = m_inputs.front().width;
    prepareFrame(m_output, outWidth, outChannels);
    prepareSuccessors(outWidth, outChannels);
}

void ConcatLayer::reset()
{
    for (auto& input : m_inputs)
        input.frames.clear();
}

bool ConcatLayer::push(const Tensor<float>& frames, BaseLayer* sender)
{
    auto queue =
        std::find_if(m_inputs.begin(), m_inputs.end(), [sender](const InputQueue& q) { return q.source == sender; });
    if (queue == m_inputs.end())
        return false;
    const int width = frames.getExtent(1);
    const int channels = frames.getExtent(2);
    const int size = width * channels;
    for (int f = 0; f < frames.getExtent(0); ++f)
    {
        // The copy lets the sender overwrite its output on its next push while this frame waits.
        Tensor<float>& slot = queue->frames.pushBack();
        slot.ensureShape({1, width, channels});
        slot.ensureUnique();
        if (size > 0)
            vo::copy(frames.getData() + static_cast<long>(f) * size, slot.getData(), size);
    }

    size_t ready = 0;
    bool first = true;
    for (const auto& input : m_inputs)
    {
        if (input.frames.empty())
            return false;
        // Queues of 3 and 1 frames give 1; the other two frames wait.
        ready = first ? input.frames.size() : std::min(ready, input.frames.size());
        first = false;
    }
    if (m_inputs.empty())
        return false;

    const int outWidth = m_inputs.front().frames.front().getExtent(1);
    int outChannels = 0;
    for (const auto& input : m_inputs)
        outChannels += input.frames.front().getExtent(2);
    const int count = static_cast<int>(ready);
    m_output.ensureShape({count, outWidth, outChannels});
    m_output.ensureUnique();
    int offset = 0;
    for (auto& input : m_inputs)
    {
        // With inputs of 4 and 8 channels, outChannels is 12 and the second input's 8 values go in
        // at offset 4 of each row.
        const int u = input.frames.front().getExtent(2);
        for (int i = 0; i < count; ++i)
        {
            // Taken anew each round, because popFront below makes the next frame the oldest.
            const Tensor<float>& front = input.frames.front();
            const int w = std::min(outWidth, front.getExtent(1));
            for (int k = 0; k < w; ++k)
                vo::copy(front.getData() + static_cast<long>(k) * u,
                         m_output.getData() + (static_cast<long>(i) * outWidth + k) * outChannels + offset, u);
            input.frames.popFront();
        }
        offset += u;
    }
    return pushToSuccessors(m_output);
}
} // namespace velmor::neural
