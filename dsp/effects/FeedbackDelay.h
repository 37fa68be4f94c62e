#pragma once

#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** A whole-sample delay line whose output is fed back into it, scaled, bounded and optionally
    channel-swapped and low-passed on the way in. The ring is allocated once for the longest
    delay, so changing the delay or processing a block allocates nothing.

    The fed-back part passes a soft limiter (linear up to 1, never above 2), so that a loop gain
    of one (0 dB feedback) holds a repeating sound instead of letting it grow without bound. */
class FeedbackDelay
{
public:
    /** Sizes the line for channels and delays up to maximumDelay samples; it starts silent. */
    void allocate(int channels, int maximumDelay);
    /** Silence in every channel; allocates nothing. */
    void clear();

    int getNumChannels() const noexcept { return m_channels; }
    int getMaximumDelay() const noexcept { return m_capacity - 1; }
    int getDelay() const noexcept { return m_delay; }
    /** Clamped to 1 … getMaximumDelay(). A longer delay puts silence behind what the line holds,
        a shorter one drops its oldest part. */
    void setDelay(int samples);

    /** Butterworth low-pass in the loop (Q 1/sqrt 2), or none. */
    void setHighCut(bool enabled, double frequency, double sampleRate);

    /** Adds gain times the line's output for x to out (same size as x); what enters the line is
        x plus the bounded, scaled output. A block with another channel count than the line holds
        restarts the line from silence (allocating only when it has more channels than allocated). */
    void process(const Signal32& x, Signal32& out, float gain);

    float m_feedbackGain = 0.0f;
    bool m_swapChannels = false;

private:
    std::vector<std::vector<float>> m_rings;
    std::vector<float> m_sums;
    std::vector<const float*> m_inRows;
    std::vector<float*> m_outRows;
    std::vector<double> m_z1;
    std::vector<double> m_z2;
    int m_channels = 0;
    int m_capacity = 1;
    int m_write = 0;
    int m_delay = 1;
    bool m_highCut = false;
    double m_b0 = 1.0, m_b1 = 0.0, m_b2 = 0.0, m_a1 = 0.0, m_a2 = 0.0;
};
} // namespace velmor::audio
