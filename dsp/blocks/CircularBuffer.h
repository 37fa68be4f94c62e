#pragma once

namespace velmor::audio
{
/** A ring of the most recent samples of a multichannel stream.

    Blocks are written at the write position; reads are relative to the read base, the start of
    the block being processed, so negative offsets reach back into the history. The ring grows
    with the largest block it is given.
*/
template <typename SignalType> class CircularBuffer
{
public:
    CircularBuffer() = default;

    /** Takes the channel count from the first block; later blocks must have the same count. */
    void add(const SignalType& block);
    /** Copies out's length of samples from offset (relative to the read base), wrapping; channels
        the ring does not have are left as they are. */
    void peek(int offset, SignalType& out) const;
    /** Channel's length samples from offset in place when they lie unbroken in the ring, else
        null (also for a channel the ring does not have): a reader may then skip peek's copy. */
    const float* view(int offset, int length, int channel) const;
    /** Grows the ring to n samples (never shrinks), keeping the ring order; the samples gained
        are the oldest history and are 0. Called while the read base equals the write position. */
    void resize(int n);
    /** Moves the read base on by n samples. */
    void advanceReadBase(int n);
    /** Sets every sample to 0 without moving a position. */
    void silence();
    /** Drops the samples, the positions and the channel count; capacity and largest block stay. */
    void clear();
    /** Sets the channel count and makes the storage for the capacity now, silent, so that the
        first block allocates nothing. Keeps what is held when the count is already set. */
    void prepare(int channels);

    int getCapacity() const noexcept { return m_capacity; }
    int getLargestBlock() const noexcept { return m_largestBlock; }
    int getNumChannels() const noexcept { return m_channels; }

private:
    SignalType m_data;
    int m_largestBlock = 4096;
    int m_capacity = 4096;
    int m_writePosition = 0;
    int m_readBase = 0;
    int m_channels = -1;
};
} // namespace velmor::audio
