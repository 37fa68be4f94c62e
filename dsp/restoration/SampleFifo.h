#pragma once

#include "dsp/signal/Signal32.h"

namespace velmor::audio
{
/** A first-in, first-out ring of multichannel samples for the processing thread. Its storage is
    kept: once it has held the most it is asked to, adding and taking allocate nothing. A block
    with another channel count drops what was queued before it. */
class SampleFifo
{
public:
    /** Makes room for samples of channels channels, dropping what is queued. With written, the
        room is written here, so that no page of it first comes in while processing. */
    void reserve(int channels, int samples, bool written = false);
    /** Makes room for samples in all, keeping what is queued. */
    void makeRoomFor(int samples)
    {
        if (samples > m_capacity)
            grow(samples);
    }
    /** Drops the samples; the storage stays. */
    void clear() noexcept;
    void add(const Signal32& block);
    /** Adds samples start .. start + n - 1 of the block. */
    void add(const Signal32& block, int start, int n);
    /** Copies the n oldest samples (n at most getNumSamples()) into out, which is given n samples
        and the ring's channel count, and removes them. */
    void get(int n, Signal32& out);
    /** The same without removing them. */
    void peek(int n, Signal32& out) const;
    /** Copies up to n of the oldest samples of one channel into out without removing them; returns
        how many were copied. */
    int peekChannel(int channel, float* out, int n) const;
    void skip(int n) noexcept;
    /** The n oldest samples of one channel (n clamped to getNumSamples()), in place: the first
        firstCount of them from first, the rest from second. Returns n. */
    int oldest(int channel, int n, const float*& first, int& firstCount, const float*& second) const noexcept;

    int getNumSamples() const noexcept { return m_count; }
    int getNumChannels() const noexcept { return m_channels; }

private:
    void grow(int samples);

    Signal32 m_ring;
    int m_channels = 0;
    int m_capacity = 0;
    int m_read = 0;
    int m_count = 0;
};
} // namespace velmor::audio
