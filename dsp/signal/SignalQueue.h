#pragma once

#include <cstdint>
#include <list>

namespace velmor::audio
{
/** First-in, first-out queue of samples that regroups signal blocks of any size.

    Blocks are queued by sharing their storage, so add copies no samples; a producer may go on
    writing its signal, which separates it from the queued block first. All queued blocks have
    one channel count: a block with another count discards what was queued before it.
    Not synchronised.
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

    /** Back to the state of a new queue, channel count unset. */
    void clear()
    {
        dropAll();
        m_channels = -1;
    }

private:
    void dropAll();

    std::int64_t m_numSamples = 0;
    std::list<SignalType> m_blocks;
    int m_readOffset = 0;
    int m_channels = -1;
};
} // namespace velmor::audio
