/*
 * Delays audio through one ring per channel, kept end to end in m_ring with a shared write
 * position. process cuts the block into pieces, and processPiece stores each piece and then reads
 * m_target samples behind it. While m_current still holds the former length both taps are mixed,
 * and process levels the two once the block is done. setFormat must come first, as it sizes the
 * rings.
 */
#include "dsp/reverb/PreDelay.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
void PreDelay::setFormat(int channels, int maximumDelay, int piece)
{
    m_channels = std::max(channels, 0);
    m_maximum = std::max(maximumDelay, 0);
    m_piece = std::max(piece, 1);
    m_size = 1;
    // A power of two lets m_mask do the wrapping, and the extra piece keeps the oldest needed
    // sample from being overwritten: 1000 + 256 gives 2048.
    while (m_size < m_maximum + m_piece)
        m_size *= 2;
    m_mask = m_size - 1;
    m_ring.assign(static_cast<size_t>(m_channels) * static_cast<size_t>(m_size), 0.0f);
    m_target = std::min(m_target, m_maximum);
    reset();
}

void PreDelay::setDelay(int samples)
{
    m_target = std::clamp(samples, 0, m_maximum);
}

void PreDelay::reset()
{
    std::fill(m_ring.begin(), m_ring.end(), 0.0f);
    m_write = 0;
    m_current = m_target;
}

void PreDelay::process(Signal32& signal)
{
    const int n = signal.getNumSamples();
    if (m_channels == 0 || n == 0)
        return;
    for (int offset = 0; offset < n; offset += m_piece)
        processPiece(signal, offset, std::min(m_piece, n - offset), n);
    m_current = m_target;
}

void PreDelay::processPiece(Signal32& signal, int offset, int length, int total)
{
    const bool gliding = m_current != m_target;
    for (int c = 0; c < std::min(m_channels, signal.getNumChannels()); ++c)
    {
        float* ring = m_ring.data() + static_cast<size_t>(c) * static_cast<size_t>(m_size);
        float* y = signal.getWritePointer(c) + offset;
        // The piece goes into the history first, so that a delay shorter than it reads it back.
        // Steady delays copy in straight runs on either side of the ring's end.
        const int firstIn = std::min(length, m_size - m_write);
        std::copy(y, y + firstIn, ring + m_write);
        std::copy(y + firstIn, y + length, ring);
        if (!gliding)
        {
            // The mask also wraps negative positions: 10 - 100 is -90, which becomes 1958 in a
            // ring of 2048.
            const int read = (m_write - m_target) & m_mask;
            const int firstOut = std::min(length, m_size - read);
            std::copy(ring + read, ring + read + firstOut, y);
            std::copy(ring, ring + (length - firstOut), y + firstOut);
            continue;
        }
        for (int t = 0; t < length; ++t)
        {
            const int at = m_write + t;
            const float now = ring[(at - m_target) & m_mask];
            const float before = ring[(at - m_current) & m_mask];
            // The fade runs over total, not length, so it carries on smoothly from piece to piece.
            const float up = 0.5f - 0.5f * std::cos(static_cast<float>(M_PI) * static_cast<float>(offset + t) / total);
            y[t] = up * now + (1.0f - up) * before;
        }
    }
    m_write = (m_write + length) & m_mask;
}
} // namespace velmor::audio
