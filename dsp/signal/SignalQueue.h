#pragma once

#include <cstdint>

namespace velmor::audio
{
/** First-in, first-out queue of samples that regroups signal blocks of any size.

    Blocks are copied into a ring that keeps its storage, so that once the queue has held a number
    of samples, holding that many again allocates nothing; a producer may go on writing its
    signal. All queued blocks have one channel count: a block with another count discards what
    was queued before it. Not synchronised.
*/
template <typename SignalType> class SignalQueue
{
public:
    SignalQueue() = default;

    /** Ignores empty blocks. */
    void add(const SignalType& block);
    /** Removes as many samples as destination has, copying them into its channels. */
    void get(SignalType& destination);
    /** Removes n samples into a new signal; the empty signal while no channel count is set. */
    SignalType get(int n);
    /** Copies up to destination's sample count without removing; samples beyond the queued ones
        keep their values. */
    void peek(SignalType& destination) const;
    /** A new signal of n samples; those beyond the queued ones are undefined. */
    SignalType peek(int n) const;
    /** Drops n samples; dropping everything keeps the channel count. */
    void skip(int n);

    std::int64_t getNumSamples() const noexcept { return m_numSamples; }
    /** -1 while no block has set it. */
    int getNumChannels() const noexcept { return m_channels; }

    /** Room for n samples of the given channel count without growing, its pages written; discards
        the queue when the count differs from the queued one. */
    void reserve(int channels, int n);

    /** Back to the state of a new queue, channel count unset. */
    void clear()
    {
        dropAll();
        m_channels = -1;
    }

private:
    void dropAll();
    /** Copies n samples of the ring from offset (from the read position) into destination at done. */
    void copyOut(SignalType& destination, int channels, int offset, int done, int n) const;

    std::int64_t m_numSamples = 0;
    // The queued samples start at m_readOffset of the ring and wrap around its end.
    SignalType m_ring;
    int m_readOffset = 0;
    int m_channels = -1;
};
} // namespace velmor::audio
