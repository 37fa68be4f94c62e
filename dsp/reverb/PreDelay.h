#pragma once

#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** A whole-sample delay of a multichannel block in place, up to a maximum fixed by the format.
    A new length takes effect at the next block, crossfaded from the old timeline to the new one
    over that block. Allocates only in setFormat. */
class PreDelay
{
public:
    /** Silences the history; blocks of any length are taken, in pieces of at most piece samples. */
    void setFormat(int channels, int maximumDelay, int piece);
    /** Samples, clamped to the maximum; heard from the next block. */
    void setDelay(int samples);
    int getDelay() const { return m_target; }
    /** Silences the history and takes the set length at once. */
    void reset();
    /** The block delayed, in place; channels beyond the format's pass unchanged. */
    void process(Signal32& signal);

private:
    void processPiece(Signal32& signal, int offset, int length, int total);

    std::vector<float> m_ring;
    int m_channels = 0;
    int m_size = 0;
    int m_mask = 0;
    int m_piece = 0;
    int m_maximum = 0;
    int m_write = 0;
    int m_current = 0;
    int m_target = 0;
};
} // namespace velmor::audio
