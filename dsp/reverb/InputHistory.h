#pragma once

#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace velmor::audio
{
/** The recent input of a filter, written by the audio thread and read by a worker that brings a
    new filter up to the same state.

    Positions count samples from the first write and never go back. The writer never waits: when
    the reader holds the lock, blocks go to a staging area that the next write flushes. A clear
    (or staging that overflows) skips a position, so that a filter primed before it can never
    match a position after it and gets primed afresh from what follows. */
class InputHistory
{
public:
    /** Allocates room for capacity samples of the given channels and for stagingCapacity
        samples written while the reader holds the lock; forgets everything held. Not while
        write may run. */
    void setFormat(int channels, int capacity, int stagingCapacity);

    /** Writer only: appends a block; never waits, never allocates. */
    void write(const Signal32& block);
    /** Writer only: what was written so far no longer counts. */
    void clear();
    /** Writer only: the position after everything written. */
    std::int64_t getWritePosition() const { return m_writePosition; }

    /** The positions [first, end) that read can give now. */
    std::pair<std::int64_t, std::int64_t> getHeldRange();
    /** Copies positions [from, to) into out (reshaped when needed); false when any of them is
        not held. */
    bool read(std::int64_t from, std::int64_t to, Signal32& out);
    int getNumChannels() const { return m_channels; }

private:
    void flushLocked();
    void storeLocked(const Signal32& block, int offset, int count, std::int64_t position);

    std::mutex m_lock;
    int m_channels = 0;

    // Under m_lock.
    Signal32 m_ring;
    std::int64_t m_first = 0;
    std::int64_t m_end = 0;

    // Writer only.
    Signal32 m_staged;
    int m_numStaged = 0;
    std::int64_t m_stagedFrom = 0;
    bool m_restartPending = false;
    std::int64_t m_restartAt = 0;
    std::int64_t m_writePosition = 0;
};
} // namespace velmor::audio
