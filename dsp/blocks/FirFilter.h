#pragma once

#include "dsp/blocks/CircularBuffer.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
/** Zero-latency convolution of multichannel streams with one or more long impulse responses.

    The first 128 taps are convolved directly (or, for power-of-two blocks of at least 128
    samples, by one FFT pair per block over the block's length); the rest by frequency-domain
    partitions whose sizes double from 128 on, so a long response costs O(log L) per sample.
    Every call returns as many samples as it was given. Block sizes may vary between calls.
*/
class FirFilter
{
public:
    explicit FirFilter(const Signal32& impulseResponse);

    void setImpulseResponse(const Signal32& impulseResponse);
    /** Responses of unequal length are zero-padded to the longest and those with fewer channels
        than the first get silent channels. A change of count or channel count restarts the
        filter from silence; a change of taps alone does not interrupt the stream. */
    void setMultipleIRs(const std::vector<Signal32>& impulseResponses);

    /** Output r, channel c: block channel c convolved with response r channel c. */
    std::vector<Signal32> processMultiple(const Signal32& block);
    /** Output channel r: the sum over c of block channel c convolved with response r channel c. */
    Signal32 processSummed(const Signal32& block);
    /** x filtered by the first response with the filter's delay of (L - 1) / 2 removed; the edges
        are padded with copies of the end samples when extendEdges, else with zeros. Resets the
        filter first. */
    Signal32 applyDirectly(const Signal32& x, bool extendEdges, int unused = 0);

    /** Silences the history and all queued output; positions and partitions stay. */
    void reset();
    /** Follows a change of block length: a power-of-two block of at least 128 gets a head
        partition of its own size. */
    void updateBlockSize(int blockSize);

    int getNumResponses() const noexcept { return m_numResponses; }
    int getNumChannels() const noexcept { return m_numChannels; }

    /** One frequency-domain section of the responses: taps offset to offset + size - 1, computed
        by overlap-save with FFTs of twice its size. */
    class Partition
    {
    public:
        Partition(int channels, int responses, int offset, int size);

        void setImpulseResponses(const std::vector<Signal32>& responses);
        /** Adds (or, without accumulate, writes) this section's share of the current block into
            the R outputs of C channels each. */
        void process(const CircularBuffer<Signal32>& history, std::vector<Signal32>& outputs, bool accumulate);
        /** The same for the summed form: one output of R channels. */
        void processSummed(const CircularBuffer<Signal32>& history, Signal32& output, bool accumulate);

        int getOffset() const noexcept { return m_offset; }
        int getSize() const noexcept { return m_size; }
        bool isActive() const noexcept { return m_active; }
        /** A change empties the queued output. */
        void setActive(bool active);
        /** Queued output becomes 0; its length stays. */
        void silence();

    private:
        /** Output computed ahead of the stream, one ring per queue. */
        struct OutputQueue
        {
            Signal32 ring;
            int start = 0;
            int count = 0;
        };

        void prepareQueues(int queues, int channels, int blockSize);
        void appendTail(OutputQueue& queue, const Signal32& frame);
        void takeInto(OutputQueue& queue, Signal32& output, bool accumulate);

        int m_channels;
        int m_responses;
        int m_offset;
        int m_size;
        bool m_active = true;
        std::vector<ComplexSignal32> m_spectra;
        std::vector<OutputQueue> m_queues;
        Signal32 m_frame;
        ComplexSignal32 m_frameSpectrum;
        ComplexSignal32 m_product;
        Signal32 m_inverse;
        FourierTransform m_fft;
    };

private:
    void planPartitions();
    void updateActivePartitions();
    void ensureHistoryFor(int blockSize);
    void convolveHeadDirectly(int blockSize, std::vector<Signal32>& outputs);
    void convolveHeadDirectlySummed(int blockSize, Signal32& output);
    Signal32 adaptChannels(const Signal32& block) const;

    CircularBuffer<Signal32> m_history;
    std::vector<Signal32> m_responses;
    int m_numResponses = 0;
    int m_numChannels = 0;
    int m_responseLength = 0;
    int m_blockSize = -1;
    int m_headSize = -1;
    int m_coveredLength = 0;
    std::shared_ptr<Partition> m_headPartition;
    std::vector<std::unique_ptr<Partition>> m_tailPartitions;
    std::vector<int> m_partitionSizes;
    std::vector<Signal32> m_directHeads;
    Signal32 m_directInput;
};
} // namespace velmor::audio
