/*
 * Appends the values of each push to one growing buffer and notes the shape of the first and the
 * frame count; joinResults then lays that shape over the buffer. The true that push returns is
 * what tells the layers upstream that the output was reached. Clearing resets only the counters,
 * so old values stay in the buffer until overwritten.
 */
#include "neural/layers/OutputLayer.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>

namespace velmor::neural
{
namespace
{
/** Room for count values, keeping the first used ones. */
void reserveKeeping(Tensor<float>& tensor, long used, long count)
{
    if (tensor.getStorageSize() >= count)
        return;
    // At least doubling keeps the copies rare: a buffer of 100 asked for 101 grows to 200.
    Tensor<float> larger({static_cast<int>(std::max(count, 2L * tensor.getStorageSize()))});
    if (used > 0)
        vo::copy(tensor.getData(), larger.getData(), static_cast<int>(used));
    tensor = std::move(larger);
}
} // namespace

void OutputLayer::prepare(int width, int channels, BaseLayer*)
{
    const long frame = static_cast<long>(std::max(0, width)) * std::max(0, channels);
    reserveKeeping(m_collected, m_used, m_used + 4 * frame);
}

bool OutputLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    if (!m_any)
    {
        m_any = true;
        m_width = frames.getExtent(1);
        m_channels = frames.getExtent(2);
    }
    const int count = frames.getNumElements();
    reserveKeeping(m_collected, m_used, m_used + count);
    if (count > 0)
        vo::copy(frames.getData(), m_collected.getData() + m_used, count);
    m_used += count;
    m_frames += frames.getExtent(0);
    return true;
}

const Tensor<float>& OutputLayer::joinResults()
{
    if (!m_any)
        return m_none;
    const int frames = m_frames;
    const int shape[] = {frames, m_width, m_channels};
    // With a first frame of 4 x 2 and a second of 3 x 2, 14 values are used and 16 needed, so two
    // zeros follow.
    const long capacity = static_cast<long>(Tensor<float>::countElements(shape, 3));
    // Frames narrower than the first leave the end short: it reads as zeros.
    reserveKeeping(m_collected, std::min(m_used, capacity), capacity);
    if (m_used < capacity)
        vo::setToZero(m_collected.getData() + m_used, static_cast<int>(capacity - m_used));
    // Counts the padding as used, so a later push appends behind it.
    m_used = std::max(m_used, capacity);
    m_collected.ensureShape({frames, m_width, m_channels});
    return m_collected;
}

Tensor<float> OutputLayer::getResults()
{
    const Tensor<float>& joined = joinResults();
    if (joined.getRank() == 0)
        return {};
    Tensor<float> result(joined.getShape());
    if (result.getNumElements() > 0)
        vo::copy(joined.getData(), result.getData(), result.getNumElements());
    // Comes after the copy, since the next push may write over the joined storage.
    clearResults();
    return result;
}

void OutputLayer::clearResults() noexcept
{
    m_any = false;
    m_used = 0;
    m_frames = 0;
    m_width = 0;
    m_channels = 0;
}
} // namespace velmor::neural
