#pragma once

#include "dsp/blocks/CircularBuffer.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace velmor::audio
{
/** Zero-latency convolution of multichannel streams with one or more long impulse responses.

    The first 128 taps are convolved directly; the rest by frequency-domain partitions. Partitions
    of one size form a stage that transforms each input frame once and keeps the spectra of its
    recent frames, so one FFT pair per frame serves all of the stage's partitions; stage sizes
    grow with the offset, so a long response costs a few FFT pairs and spectrum products per
    sample. A power-of-two block of at least 128 samples, up to the maximum block size, gets a head
    stage of its own size that takes over the first taps when the response is longer than the
    direct taps. Every call returns as many samples as it was given. Block sizes may vary between
    calls.

    Everything is planned and sized when a response or the maximum block size is set: processing
    never makes an FFT plan, and blocks up to the maximum size allocate nothing.
*/
class FirFilter
{
public:
    /** How the frequency-domain stages transform their real signals: one real FFT each, or two
        at a time as the real and imaginary parts of one complex FFT (channels c and c + 1 of a
        response, or responses r and r + 1 in the summed form). Pairs cost about half as much,
        but each signal of a pair carries rounding errors of the other: a silent channel
        paired with a loud one is no longer exactly silent. */
    enum class Transforms
    {
        real,
        paired
    };

    /** Plans for blocks of up to maximumBlockSize samples (see setMaximumBlockSize). */
    explicit FirFilter(const Signal32& impulseResponse, int maximumBlockSize = 4096);
    /** Several responses at once (see setMultipleIRs), planned once. */
    explicit FirFilter(const std::vector<Signal32>& impulseResponses, int maximumBlockSize = 4096,
                       Transforms transforms = Transforms::real);

    void setImpulseResponse(const Signal32& impulseResponse);
    /** Responses of unequal length are zero-padded to the longest and those with fewer channels
        than the first get silent channels. A change of count or channel count restarts the
        filter from silence; a change of taps alone does not interrupt the stream. */
    void setMultipleIRs(const std::vector<Signal32>& impulseResponses);

    /** Output r, channel c: block channel c convolved with response r channel c. */
    std::vector<Signal32> processMultiple(const Signal32& block);
    /** The same into outputs, whose storage is reused when it is large enough and not shared. */
    void processMultiple(const Signal32& block, std::vector<Signal32>& outputs);
    /** Output channel r: the sum over c of block channel c convolved with response r channel c. */
    Signal32 processSummed(const Signal32& block);
    /** The same into output, whose storage is reused when it is large enough and not shared. */
    void processSummed(const Signal32& block, Signal32& output);
    /** x filtered by the first response with the filter's delay of (L - 1) / 2 removed; the edges
        are padded with copies of the end samples when extendEdges, else with zeros. Resets the
        filter first. */
    Signal32 applyDirectly(const Signal32& x, bool extendEdges, int unused = 0);
    /** x convolved with a short kernel by direct sums, centred and padded as applyDirectly does,
        into out, which keeps its storage when large enough: for real-time callers. */
    static void applyKernelDirectly(const std::vector<float>& kernel, const Signal32& x, Signal32& out,
                                    bool extendEdges);

    /** Silences the history and drops all queued output; the partitions stay. The stream then
        goes on as a new filter's does, sample for sample. */
    void reset();
    /** Follows a change of block length: a power-of-two block of at least 128, up to the maximum
        block size, switches to the head partition of its size, made beforehand. */
    void updateBlockSize(int blockSize);
    /** Plans the head partitions and sizes the buffers for blocks of up to this many samples
        (4096 unless set). Longer blocks are still filtered, without a head partition. */
    void setMaximumBlockSize(int maximumBlockSize);
    int getMaximumBlockSize() const noexcept { return m_maximumBlockSize; }

    int getNumResponses() const noexcept { return m_numResponses; }
    int getNumChannels() const noexcept { return m_numChannels; }
    /** False while a stage in use runs on quickly made FFT plans waiting for its patient ones. */
    bool hasFinalPlans() const noexcept;

    /** Consecutive frequency-domain sections of the responses, count sections of size taps from
        offset on, computed by overlap-save with FFTs of twice the size. Each input frame is
        transformed once; the spectra of the last count frames are kept, and one inverse FFT per
        output gives the sum of all sections. */
    class Partition
    {
    public:
        /** Zeroed floats for the buffers of partitions made together, in one block: a long
            response's partitions then lie on a few huge pages instead of hundreds of small
            ones, each of which faults on its first touch. */
        class Storage
        {
        public:
            explicit Storage(size_t floats);
            /** The next floats of the block; null when too few are left. */
            float* take(size_t floats) noexcept;

        private:
            struct Free
            {
                void operator()(float* p) const noexcept;
            };
            std::unique_ptr<float[], Free> m_block;
            size_t m_capacity;
            size_t m_used = 0;
        };

        /** Floats a partition of this shape takes from a Storage. */
        static size_t storageFloats(int channels, int responses, int size, int count, bool paired);

        /** Paired transforms are used when asked for and there are two signals to pair. The buffers
            come from storage when it has room for them. */
        Partition(int channels, int responses, int offset, int size, int count = 1, bool paired = false,
                  const std::shared_ptr<Storage>& storage = nullptr);
        ~Partition();
        Partition(const Partition&) = delete;
        Partition& operator=(const Partition&) = delete;

        void setImpulseResponses(const std::vector<Signal32>& responses);
        /** Adds (or, without accumulate, writes) this stage's share of the current block into
            the R outputs of C channels each. */
        void process(const CircularBuffer<Signal32>& history, std::vector<Signal32>& outputs, bool accumulate);
        /** The same for the summed form: one output of R channels. */
        void processSummed(const CircularBuffer<Signal32>& history, Signal32& output, bool accumulate);

        int getOffset() const noexcept { return m_offset; }
        int getSize() const noexcept { return m_size; }
        int getCount() const noexcept { return m_count; }
        /** One past the last tap covered. */
        int getEnd() const noexcept { return m_offset + m_count * m_size; }
        bool isActive() const noexcept { return m_firstActive < m_count; }
        /** All sections or none; a change empties the queued output. */
        void setActive(bool active);
        /** Sections before index are covered elsewhere and left out; a change empties the queued
            output. */
        void setFirstActive(int index);
        /** Queued output and kept spectra become 0; lengths and positions stay. */
        void silence();
        /** Silent, nothing queued and the frames placed as in a new stage; the sections in use
            stay. */
        void rewind();
        /** All sections active, nothing queued: the next block recomputes from the history. */
        void restart();
        /** Sizes the output queues of process for blocks of up to blockSize samples. */
        void reserve(int responses, int channels, int blockSize);
        /** False while the stage runs on quickly made plans waiting for patient ones (see
            FourierTransform); it takes them over at the start of a processing block. */
        bool hasFinalPlans() const noexcept { return m_upgrade == nullptr || m_upgraded; }

    private:
        /** Output computed ahead of the stream, one ring per queue. */
        struct OutputQueue
        {
            Signal32 ring;
            int start = 0;
            int count = 0;
        };

        struct AlignedFree
        {
            AlignedFree() noexcept : owned(true) {}
            explicit AlignedFree(bool owns) noexcept : owned(owns) {}
            bool owned; // false: taken from m_storage
            void operator()(float* p) const noexcept;
        };
        using AlignedFloats = std::unique_ptr<float[], AlignedFree>;

        /** Floats of each buffer the constructor makes, in the order of its list. */
        static std::array<size_t, 9> bufferFloats(int channels, int responses, int size, int count, bool paired);
        void prepareQueues(int queues, int channels, int blockSize);
        void appendTail(OutputQueue& queue, int channel, const float* frame);
        void takeInto(OutputQueue& queue, Signal32& output, bool accumulate);
        /** Frames whose input is already in the history, given queued samples and the block. */
        int framesAvailable(int blockSize, int queued) const;
        /** Transforms the 2S samples at history offset into the kept spectra of the given age
            (0: the newest), every channel. */
        void transformFrame(const CircularBuffer<Signal32>& history, int offset, int age);
        /** Brings the stage up to date: queued output, accumulate and write are as in process.
            Given direct, a single frame that is exactly the block is written (or, with accumulate,
            added) there instead of being queued, and true returned. */
        bool computeFrames(const CircularBuffer<Signal32>& history, int blockSize, bool summed,
                           std::vector<Signal32>* direct = nullptr, bool accumulate = false);
        /** Queues the products of the active sections: kept input spectra of the channel times
            the spectra of that response and channel. */
        void addProductTerms(int response, int channel);
        /** accumulator = the sum of the queued products; empties the queue. */
        void sumProductTerms(float* accumulator);
        /** Real path: the spectrum of the 2S samples of frame (aligned like m_input) into spectrum. */
        void transformReal(const float* frame, float* spectrum);
        /** Real path: inverse of m_accumulator into m_inverse. */
        void inverseAccumulator();
        /** Paired: the second halves of the inverses of m_accumulator and, when both,
            m_secondAccumulator into a and b (S samples each), by default the second halves of
            m_inverse and m_secondInverse. */
        void inversePair(bool both, float* a = nullptr, float* b = nullptr);
        /** Paired: the spectra of a and b (null: silence) of 2S samples each into a and b's
            spectrum slots (b's may be null). */
        void transformPair(const float* a, const float* b, float* spectrumA, float* spectrumB);
        float* spectrumOf(int response, int channel, int section) const;
        float* keptSpectrum(int channel, int age) const;

        int m_channels;
        int m_responses;
        int m_offset;
        int m_size;
        int m_count;
        int m_stride; // floats per spectrum: bins padded to whole chunks of the product loop
        int m_firstActive = 0;
        int m_newest = 0;
        bool m_needsPriming = true;
        bool m_paired = false;
        std::shared_ptr<Storage> m_storage; // the buffers' block when they were taken from one
        AlignedFloats m_tables;             // m_spectra and m_kept in one block
        float* m_spectra = nullptr;         // responses x channels x sections spectra, scaled by 1 / 2S, in chunks
        float* m_kept = nullptr;            // channels x sections input spectra, a ring
        AlignedFloats m_accumulator;
        AlignedFloats m_input;
        AlignedFloats m_inverse;
        // Complex input and output of the transforms: of 2S points paired, else of S points (the
        // samples' pairs, see transformReal) with the twiddles that unpack them. Paired, a second
        // accumulator and inverse.
        AlignedFloats m_pairIn;
        AlignedFloats m_pairOut;
        AlignedFloats m_twiddles;
        AlignedFloats m_secondAccumulator;
        AlignedFloats m_secondInverse;
        void adoptUpgrade() noexcept;

        void* m_forwardPlan = nullptr;
        void* m_inversePlan = nullptr;
        std::shared_ptr<FftPlanUpgrade> m_upgrade;
        bool m_upgraded = false;
        unsigned long m_lastBlock = 0;
        std::vector<const float*> m_termInputs;
        std::vector<const float*> m_termResponses;
        std::vector<OutputQueue> m_queues;
        Signal32 m_frame;
    };

private:
    void planPartitions();
    /** Sections of the head stage: up to a tail section boundary, so no section is counted twice. */
    int headCount(int headSize) const;
    /** Makes (or keeps) a head partition per power-of-two block size up to the maximum. */
    void planHeadPartitions();
    /** Picks the head for the current block size and sizes history and queues. */
    void prepareForBlocks();
    void updateActivePartitions();
    void ensureHistoryFor(int blockSize);
    /** Grows the history to at least samples per channel. */
    void resizeHistory(int samples);
    void convolveHeadDirectly(int blockSize, std::vector<Signal32>& outputs);
    void convolveHeadDirectlySummed(int blockSize, Signal32& output);
    Signal32 adaptChannels(const Signal32& block) const;

    CircularBuffer<Signal32> m_history;
    Transforms m_transforms = Transforms::real;
    std::vector<Signal32> m_responses;
    int m_numResponses = 0;
    int m_numChannels = 0;
    int m_responseLength = 0;
    int m_blockSize = -1;
    int m_headSize = -1;
    int m_coveredLength = 0;
    int m_maximumBlockSize = 4096;
    std::shared_ptr<Partition> m_headPartition;
    std::vector<std::shared_ptr<Partition>> m_headPartitions;
    std::vector<std::unique_ptr<Partition>> m_tailPartitions;
    std::vector<int> m_partitionSizes;
    std::vector<int> m_partitionCounts;
    std::vector<Signal32> m_directHeads;
    Signal32 m_directInput;
};
} // namespace velmor::audio
