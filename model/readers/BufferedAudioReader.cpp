/*
 * Keeps two blocks: m_current, which read copies from, and m_next, which a pool task fills. When
 * the position leaves the window that m_current covers, read waits for the pending task, swaps the
 * blocks and queues a task for the block after. This relies on the pending task being meant for
 * the position read needs next, so a seek that leaves the window has to replace it. m_lock covers
 * the source and the swap, while position and window belong to the calling thread.
 */
#include "model/readers/BufferedAudioReader.h"

#include "core/tasks/ThreadPool.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmor::audio
{
BufferedAudioReader::BufferedAudioReader(std::shared_ptr<BaseAudioReader> source, int blockSize,
                                         std::shared_ptr<ThreadPool> pool)
    : m_blockSize(blockSize), m_pool(std::move(pool)), m_source(std::move(source))
{
    if (!m_source || !m_pool || blockSize <= 0)
        throw std::invalid_argument("BufferedAudioReader needs a source, a pool and a block size");
    m_format = m_source->getFormat();
    m_length = m_source->getNumOfSourceSamples();
    const int channels = m_format.getNumChannels();
    m_current = Signal32(channels, blockSize);
    m_next = Signal32(channels, blockSize);
    queueReadAhead(0);
}

BufferedAudioReader::~BufferedAudioReader()
{
    // wait, not get: a source failure nobody asked for must not escape a destructor.
    if (m_pending.valid())
        m_pending.wait();
    // The tasks hold a raw pointer to this reader, so even those a seek made obsolete must finish
    // before the members go.
    for (auto& read : m_abandoned)
        read.wait();
}

bool BufferedAudioReader::canSeek() const
{
    return m_source->canSeek();
}

void BufferedAudioReader::queueReadAhead(int64_t position)
{
    // A task already past its generation check holds m_lock, so its block lands in m_next first
    // and the newer task then overwrites it.
    const auto generation = ++m_generation;
    m_pending = m_pool->add(
        [this, position, generation]
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // A read for a position left behind by a seek would overwrite the newer one's block
            // when a pool of several threads runs them out of order.
            if (generation != m_generation.load())
                return;
            m_source->setPosition(position);
            m_source->read(m_next);
        });
}

bool BufferedAudioReader::setPosition(int64_t position)
{
    // Just after a full block the position equals m_windowEnd, outside the window. Without this
    // exit, a seek to the same place would discard the read already under way for it.
    if (position == m_position)
        return true;
    if (position < m_windowStart || position >= m_windowEnd)
    {
        // Seeking from window 0 to 1024 to 5000 and then back to 100 must not count as buffered:
        // at 1024, read would take the block queued for 5000.
        m_windowStart = m_windowEnd = 0;
        // Finished reads no longer touch the members and can be forgotten; the zero timeout only
        // polls.
        m_abandoned.erase(std::remove_if(m_abandoned.begin(), m_abandoned.end(),
                                         [](std::future<void>& f)
                                         { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }),
                          m_abandoned.end());
        if (m_pending.valid())
            m_abandoned.push_back(std::move(m_pending));
        queueReadAhead(position);
    }
    m_position = position;
    return true;
}

int BufferedAudioReader::read(Signal32& out)
{
    const int n = out.getNumSamples();
    const int channels = std::min(out.getNumChannels(), m_current.getNumChannels());
    if (m_paused.load())
    {
        for (int c = 0; c < out.getNumChannels(); ++c)
            std::fill_n(out.getWritePointer(c), n, 0.0f);
        return n;
    }

    int copied = 0;
    while (copied < n)
    {
        if (m_position < m_windowStart || m_position >= m_windowEnd)
        {
            if (m_pending.valid())
            {
                // get rethrows a failure of the task and leaves m_pending invalid, so a repeated
                // call takes the branch below and reads the source directly.
                m_pending.get();
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    std::swap(m_current, m_next);
                }
                queueReadAhead(m_position + m_blockSize);
            }
            else
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_source->setPosition(m_position);
                m_source->read(m_current);
            }
            m_windowStart = m_position;
            m_windowEnd = m_position + m_blockSize;
        }
        // With a window of 0 to 1024, a position of 1000 and 100 samples wanted, this pass copies
        // 24 from offset 1000 and the next takes 76 from the following block.
        const int count = static_cast<int>(std::min<int64_t>(m_windowEnd - m_position, n - copied));
        const int offset = static_cast<int>(m_position - m_windowStart);
        for (int c = 0; c < channels; ++c)
            std::memcpy(out.getWritePointer(c) + copied, m_current.getReadPointer(c) + offset,
                        static_cast<size_t>(count) * sizeof(float));
        for (int c = channels; c < out.getNumChannels(); ++c)
            std::fill_n(out.getWritePointer(c) + copied, count, 0.0f);
        m_position += count;
        copied += count;
    }
    return n;
}
} // namespace velmor::audio
