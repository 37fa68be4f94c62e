/*
 * Walks a clip's time range block by block and hands each block to a subclass. The run calls
 * beginAnalysis once, analyze per block and endAnalysis after the last one; a cancel skips
 * endAnalysis. The public block and hop settings steer the placement and must be final when
 * beginAnalysis returns, since the buffer is sized right after it.
 */
#include "model/tasks/BaseAnalysisTask.h"

#include "model/clip/AudioClip.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmor::editing
{
namespace
{
// A value of 44100 gives 65536; anything up to 1, or NaN, gives 1. The cap also ends the loop for
// huge values.
int smallestPowerOfTwoNotBelow(double value)
{
    int size = 1;
    while (size < value && size < (1 << 24))
        size *= 2;
    return size;
}
} // namespace

BaseAnalysisTask::BaseAnalysisTask(const std::string& name, std::shared_ptr<audio::AudioClip> clip,
                                   const Selection& selection, BaseTask::Listener*)
    : m_name(name), m_selection(selection), m_clip(std::move(clip))
{
    if (!m_clip)
        throw std::invalid_argument("An analysis needs a clip");
    const double rate = m_clip->getAudioFormat().getSampleRate();
    m_blockSize = smallestPowerOfTwoNotBelow(std::isfinite(rate) ? std::trunc(rate) : 1.0);
    m_hopSize = m_blockSize;
}

BaseAnalysisTask::~BaseAnalysisTask() = default;

std::shared_ptr<AnalysisResult> BaseAnalysisTask::getResult()
{
    return {};
}

std::vector<uint32_t> BaseAnalysisTask::createColorTable()
{
    return {};
}

void BaseAnalysisTask::run()
{
    notifyTaskStarted(m_name);
    const int channels = m_clip->getAudioFormat().getNumChannels();
    const auto reader = m_clip->createAudioReader(0);
    // The subclass may still change the block and hop sizes here, so they are checked and used
    // only afterwards.
    beginAnalysis(reader->getFormat());
    if (m_blockSize < 1 || m_blockSize > maximumBlockSize || m_hopSize < 1)
        throw std::logic_error("An analysis block or hop size is out of range");

    int64_t start = m_selection.m_timeRange.start;
    int64_t end = m_selection.m_timeRange.end;
    if (m_centred)
    {
        // With blocks of 1024 the range grows by 512 samples in front and 513 behind.
        start -= m_blockSize / 2;
        end += m_blockSize / 2 + 1;
    }
    m_analysisStart = start;
    audio::Signal32 block(channels, m_blockSize);
    reader->setPosition(start);

    const int64_t length = end - start;
    int64_t position = start;
    int64_t index = 0;
    for (;;)
    {
        if (m_blockCount > 0 ? index >= m_blockCount : position >= end)
            break;
        reader->setPosition(m_blockCount == 0 ? position : position - m_blockSize / 2);
        reader->read(block);
        // Samples past the range end are silenced: with 300 left in a block of 1024, everything
        // from index 300 on becomes zero.
        if (m_blockCount == 0 && end - position < m_blockSize)
            for (int c = 0; c < channels; ++c)
                std::fill(block.getWritePointer(c) + (end - position), block.getWritePointer(c) + m_blockSize, 0.0f);
        analyze(block);
        notifyTaskStatusUpdate(length > 0 ? static_cast<float>(position - start) * 100.0f / static_cast<float>(length)
                                          : 0.0f);
        if (m_blockCount <= 0)
            position += m_hopSize;
        else
        {
            ++index;
            // One block sits at the start; more spread evenly up to the end.
            position = m_blockCount > 1 ? start + (index * length) / (m_blockCount - 1) : start;
        }
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
    }
    endAnalysis();
    notifyTaskCompleted();
}
} // namespace velmor::editing
