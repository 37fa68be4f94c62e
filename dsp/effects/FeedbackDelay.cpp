/*
 * Runs a ring buffer per channel in which each sample read is added to the output and also
 * returned, scaled and bounded, into what is written next. Only the write position is stored; the
 * read position follows from it and m_delay, so setDelay has to move the write position to
 * lengthen the delay without losing sound. allocate must come before the other calls, and process
 * may call it again when a block brings more channels than there are rings.
 */
#include "dsp/effects/FeedbackDelay.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
/** Linear up to 1 in magnitude, then bending smoothly towards 2. */
inline float softBound(float v)
{
    const float a = std::fabs(v);
    if (a <= 1.0f)
        return v;
    // tanh starts at 0 with slope 1, so the curve leaves the linear part without a kink: 1.5
    // becomes 1 + tanh(0.5), about 1.46.
    return std::copysign(1.0f + std::tanh(a - 1.0f), v);
}
} // namespace

void FeedbackDelay::allocate(int channels, int maximumDelay)
{
    m_channels = std::max(channels, 0);
    m_capacity = std::max(maximumDelay, 1) + 1;
    m_rings.assign(static_cast<size_t>(m_channels), std::vector<float>(static_cast<size_t>(m_capacity), 0.0f));
    m_sums.assign(static_cast<size_t>(m_channels), 0.0f);
    m_inRows.assign(static_cast<size_t>(m_channels), nullptr);
    m_outRows.assign(static_cast<size_t>(m_channels), nullptr);
    m_z1.assign(static_cast<size_t>(m_channels), 0.0);
    m_z2.assign(static_cast<size_t>(m_channels), 0.0);
    m_write = 0;
    m_delay = std::clamp(m_delay, 1, m_capacity - 1);
}

void FeedbackDelay::clear()
{
    for (auto& ring : m_rings)
        std::fill(ring.begin(), ring.end(), 0.0f);
    std::fill(m_z1.begin(), m_z1.end(), 0.0);
    std::fill(m_z2.begin(), m_z2.end(), 0.0);
    m_write = 0;
}

void FeedbackDelay::setDelay(int samples)
{
    const int delay = std::clamp(samples, 1, m_capacity - 1);
    // From 3 to 5 samples, two zeros are written and the write position moves on by two, so the
    // read position is unchanged. The gap cannot overwrite unplayed samples, as both together stay
    // below m_capacity.
    if (delay > m_delay)
    {
        // The read position stays: silence enters behind what the line holds.
        const int gap = delay - m_delay;
        for (auto& ring : m_rings)
            for (int k = 0, p = m_write; k < gap; ++k, p = p + 1 == m_capacity ? 0 : p + 1)
                ring[static_cast<size_t>(p)] = 0.0f;
        m_write = (m_write + gap) % m_capacity;
    }
    m_delay = delay;
}

void FeedbackDelay::setHighCut(bool enabled, double frequency, double sampleRate)
{
    m_highCut = enabled && sampleRate > 0.0;
    if (!m_highCut)
        return;
    // The limit keeps the cutoff below half the sample rate: 20000 Hz at 44100 Hz is a ratio of
    // 0.4535 and is lowered to 0.45.
    const double w = 2.0 * 3.14159265358979323846 * std::min(frequency / sampleRate, 0.45);
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * 0.7071067811865);
    const double a0 = 1.0 + alpha;
    m_b0 = (1.0 - cosW) / 2.0 / a0;
    m_b1 = (1.0 - cosW) / a0;
    m_b2 = m_b0;
    m_a1 = -2.0 * cosW / a0;
    m_a2 = (1.0 - alpha) / a0;
}

void FeedbackDelay::process(const Signal32& x, Signal32& out, float gain)
{
    const int channels = x.getNumChannels();
    const int n = x.getNumSamples();
    if (channels < 1 || n < 1)
        return;
    if (channels != m_channels)
    {
        // Compared with the rings, not m_channels, which may be smaller after a block with fewer
        // channels.
        if (channels > static_cast<int>(m_rings.size()))
            allocate(channels, m_capacity - 1);
        else
            clear();
        m_channels = channels;
    }
    const bool swap = m_swapChannels && channels == 2;
    for (int c = 0; c < channels; ++c)
    {
        m_inRows[static_cast<size_t>(c)] = x.getReadPointer(c);
        m_outRows[static_cast<size_t>(c)] = out.getWritePointer(c);
    }
    int write = m_write;
    int read = write - m_delay;
    if (read < 0)
        read += m_capacity;
    for (int j = 0; j < n; ++j)
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto i = static_cast<size_t>(c);
            const float back = m_rings[i][static_cast<size_t>(read)];
            // out must not share samples with x, since the echo is added here before x is read on
            // the next line.
            m_outRows[i][j] += back * gain;
            m_sums[i] = m_inRows[i][j] + softBound(back * m_feedbackGain);
        }
        // The swap waits until both sums exist and includes the new input, so a left sound is
        // first echoed on the right, then on the left.
        if (swap)
            std::swap(m_sums[0], m_sums[1]);
        for (int c = 0; c < channels; ++c)
        {
            const auto i = static_cast<size_t>(c);
            float s = m_sums[i];
            // The filter also sees the new input, so even the first echo is low-passed, and each
            // further pass dulls it more.
            if (m_highCut)
            {
                // Transposed direct form II.
                const double v = s;
                const double y = m_b0 * v + m_z1[i];
                m_z1[i] = m_b1 * v - m_a1 * y + m_z2[i];
                m_z2[i] = m_b2 * v - m_a2 * y;
                s = static_cast<float>(y);
            }
            m_rings[i][static_cast<size_t>(write)] = s;
        }
        if (++write == m_capacity)
            write = 0;
        if (++read == m_capacity)
            read = 0;
    }
    m_write = write;
}
} // namespace velmor::audio
