/*
 * Convolves a multichannel stream with one or several impulse responses, block by block, by
 * cutting each response into sections that grow longer towards its end. A processing call appends
 * the block to a shared input history, computes the start of the responses by dot products or by
 * an FFT stage of the block's size, then lets the later stages add their share. The stages are
 * overlap-save convolvers that read the history relative to the block's start and queue output
 * that is not due yet. Setting the responses or the maximum block size does the planning and most
 * allocation beforehand.
 */
#include "dsp/blocks/FirFilter.h"

#include "dsp/blocks/FftPlanner.h"
#include "dsp/blocks/FirKernels.h"

#include "dsp/signal/VectorDispatch.h"
#include "dsp/signal/VectorOperations.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <new>
#include <utility>

#include <immintrin.h>

namespace velmor::audio
{
using namespace firkernels;

namespace
{
// Taps computed by dot products when no head stage fits the block; a response no longer than this
// uses no FFT at all. It must be at least the first tail size, or that stage's output would be due
// before its input frame is complete.
constexpr int directTaps = 128;

// Tail stages: partition size and how many partitions of it before the next size takes over.
// Each stage starts at an offset of at least its size, so its output is due no earlier than its
// input is complete. The last size repeats as far as the response goes.
struct StageShape
{
    int size;
    int count;
};
// With full counts the stages start at taps 128, 512, 8192 and 131072: 128 + 3 * 128 = 512, 512 +
// 15 * 512 = 8192, 8192 + 15 * 8192 = 131072. Changing a size or count moves the later offsets,
// which must stay at least as large as their own stage's size. The final 0 is not read, since the
// last stage is counted from the response length.
constexpr StageShape tailStages[] = {{128, 3}, {512, 15}, {8192, 15}, {65536, 0}};

// A stage extends rather than hand over when this many more of its partitions finish the response:
// products are cheaper than another FFT pair.
constexpr int extensionLimit = 4;

// The head stage takes the first sections up to about this many blocks.
constexpr int headBlocks = 16;

// Larger blocks run without a head partition.
constexpr int maximumHeadSize = 1 << 20;

// Each 4 KiB page's first touch costs a fault, and a long response's tables span hundreds of
// them: a table of at least a quarter of a huge page is rounded up to whole huge pages, which the
// vector allocator backs with huge pages, so that it faults a few times instead.
constexpr size_t hugeTableBytes = vo::largeBlockBytes / 4;

/** Floats to allocate for a table of floats values: whole huge pages from hugeTableBytes on. */
size_t tableFloats(size_t floats)
{
    // If huge pages are 2 MiB, the threshold is 512 KiB: a table of 400 KiB keeps its size, one of
    // 600 KiB becomes 2 MiB, one of 2.5 MiB becomes 4 MiB.
    const size_t bytes = sizeof(float) * floats;
    if (bytes < hugeTableBytes)
        return floats;
    return (bytes + vo::largeBlockBytes - 1) / vo::largeBlockBytes * vo::largeBlockBytes / sizeof(float);
}

int nextPowerOfTwo(int x)
{
    // Gives 1 for x of 1 or less, and x itself when it is already a power of two. x must not
    // exceed 2^30, the largest power of two an int holds.
    int p = 1;
    while (p < x)
        p *= 2;
    return p;
}

bool isPowerOfTwo(int x)
{
    // x & (x - 1) clears the lowest set bit, which leaves 0 when there was just one: 256 & 255 is
    // 0, 300 & 299 is 296. The first test excludes 0, which would pass the second.
    return x > 0 && (x & (x - 1)) == 0;
}

int divideRoundingUp(int a, int b)
{
    // For a of at least 0 and b above 0: 9872 taps in partitions of 128 need 78, the last one
    // partly filled.
    return (a + b - 1) / b;
}

fftwf_plan asPlan(void* plan)
{
    return static_cast<fftwf_plan>(plan);
}

bool alignedLikePlan(const float* p)
{
    // An FFTW plan may be executed on other arrays only if they are aligned like those it was made
    // for. The plans here are made on aligned buffers, for which this function gives 0. The cast
    // is needed because the FFTW function takes a non-const pointer.
    return fftwf_alignment_of(const_cast<float*>(p)) == 0;
}

void zero(Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        vo::setToZero(s.getWritePointer(c), s.getNumSamples());
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Partition

void FirFilter::Partition::AlignedFree::operator()(float* p) const noexcept
{
    // A buffer cut from shared storage points into a larger block, which Storage frees as a whole,
    // so it must not be freed by itself.
    if (owned)
        vo::freeAligned(p);
}

void FirFilter::Partition::Storage::Free::operator()(float* p) const noexcept
{
    vo::freeAligned(p);
}

// The allocation may be larger than requested, but m_capacity keeps the requested number and just
// that part is cleared. A request for 0 floats still allocates one.
FirFilter::Partition::Storage::Storage(size_t floats)
    : m_block(static_cast<float*>(vo::allocateAligned(sizeof(float) * tableFloats(std::max<size_t>(floats, 1))))),
      m_capacity(floats)
{
    std::memset(m_block.get(), 0, sizeof(float) * floats);
}

float* FirFilter::Partition::Storage::take(size_t floats) noexcept
{
    // Pieces are handed out front to back and cannot be returned singly. A request that does not
    // fit takes nothing, and the caller allocates for itself. The subtraction cannot wrap, because
    // m_used stays at or below m_capacity.
    if (floats > m_capacity - m_used)
        return nullptr;
    float* p = m_block.get() + m_used;
    m_used += floats;
    return p;
}

namespace
{
// Buffers taken from shared storage start on whole cache lines, as allocated ones do.
size_t storageStep(size_t floats)
{
    // Rounds up to 16 floats, which are 64 bytes: 258 floats occupy 272.
    return (floats + 15) / 16 * 16;
}
} // namespace

// Both storageFloats and the constructor take their sizes from here, so the amount reserved in
// shared storage matches the amount cut from it. A size of 0 marks a buffer that the chosen kind
// of transform does not use.
std::array<size_t, 9> FirFilter::Partition::bufferFloats(int channels, int responses, int size, int count, bool paired)
{
    // A real transform of 2S points has S + 1 complex bins, so 2 * (S + 1) floats, rounded up so
    // that the product kernels work on whole vectors. With 8 floats to a vector, size 128 needs
    // 258 floats and gets 264.
    const size_t stride = static_cast<size_t>(divideRoundingUp(2 * (size + 1), vectorFloats) * vectorFloats);
    const size_t sections = static_cast<size_t>(std::max(1, count));
    const size_t s = static_cast<size_t>(size);
    // The + 1 is the input: besides one set of spectra per response there is one set of the same
    // shape for the transformed input frames. One response, two channels and three sections make
    // (1 + 1) * 2 * 3 = 12 spectra.
    const size_t tables = (static_cast<size_t>(responses) + 1) * static_cast<size_t>(channels) * sections * stride;
    // With one channel and one response there is nothing to pair, so real transforms are used even
    // when pairing was requested. The constructor sets m_paired by the same test, and the two must
    // agree.
    paired = paired && (channels > 1 || responses > 1);
    // In the order of the members they size (see the constructor).
    if (paired)
        return {tables, stride, 2 * s, 2 * s, 4 * s + 2, 4 * s + 2, 0, stride, 2 * s};
    // Unpaired transforms are complex ones of S points, so half-length work buffers suffice, and
    // the second accumulator and inverse are left out. The twiddles take S cosines and S sines.
    return {tables, stride, 2 * s, 2 * s, 2 * s, 2 * s + 2, 2 * s, 0, 0};
}

size_t FirFilter::Partition::storageFloats(int channels, int responses, int size, int count, bool paired)
{
    // Each buffer is rounded up separately, in the same steps by which the constructor moves
    // through its piece of the storage.
    size_t total = 0;
    for (const size_t floats : bufferFloats(channels, responses, size, count, paired))
        total += storageStep(floats);
    return total;
}

FirFilter::Partition::Partition(int channels, int responses, int offset, int size, int count, bool paired,
                                const std::shared_ptr<Storage>& storage)
    : m_channels(channels), m_responses(responses), m_offset(offset), m_size(size), m_count(std::max(1, count)),
      m_stride(divideRoundingUp(2 * (size + 1), vectorFloats) * vectorFloats),
      m_paired(paired && (channels > 1 || responses > 1)), m_frame(channels, 2 * size, 0.0f)
{
    // From the storage when it has room for all, else each buffer apart (long responses make
    // tables of megabytes: the vector allocator puts them on huge pages).
    const auto floats = bufferFloats(channels, responses, size, m_count, m_paired);
    // Buffers and sizes are matched by position, so a new buffer needs its size at the same place
    // in both lists that bufferFloats returns.
    AlignedFloats* const buffers[] = {&m_tables,       &m_accumulator, &m_input,    &m_inverse,
                                      &m_pairIn,       &m_pairOut,     &m_twiddles, &m_secondAccumulator,
                                      &m_secondInverse};
    static_assert(std::size(buffers) == std::tuple_size<decltype(floats)>::value);
    // One request covers the whole partition, so its buffers come either all from the storage or
    // all from their own allocations.
    float* shared =
        storage != nullptr ? storage->take(storageFloats(channels, responses, size, m_count, paired)) : nullptr;
    // Holding the storage keeps the block alive while this partition points into it, even after
    // the partitions that shared it have been replaced.
    if (shared != nullptr)
        m_storage = storage;
    for (size_t i = 0; i < floats.size(); ++i)
    {
        if (floats[i] == 0)
            continue;
        if (shared != nullptr)
        {
            *buffers[i] = AlignedFloats(shared, AlignedFree{false});
            shared += storageStep(floats[i]);
            continue;
        }
        // Index 0 is the spectrum tables, whose size grows with channels, responses and sections;
        // the work buffers depend on the partition size alone. Only the floats in use are cleared,
        // not what the rounding adds.
        const size_t allocated = i == 0 ? tableFloats(floats[i]) : floats[i];
        *buffers[i] = AlignedFloats(static_cast<float*>(vo::allocateAligned(sizeof(float) * allocated)));
        std::memset(buffers[i]->get(), 0, sizeof(float) * floats[i]);
    }
    const size_t sections = static_cast<size_t>(m_count);
    m_spectra = m_tables.get();
    m_kept = m_spectra +
             static_cast<size_t>(responses) * static_cast<size_t>(channels) * sections * static_cast<size_t>(m_stride);
    // Sized and written here: the first frame that needs them may come many blocks into the
    // stream, where a first touch would fault on the processing thread (as would m_frame's,
    // written above for a frame that wraps round the history).
    m_termInputs.assign(static_cast<size_t>(channels) * sections, nullptr);
    m_termResponses.assign(static_cast<size_t>(channels) * sections, nullptr);
    // clear() keeps the capacity, so the lists later take one term per channel and section, the
    // most a single sum uses, without allocating.
    m_termInputs.clear();
    m_termResponses.clear();

    // Every execution names its arrays, all aligned alike: the plans need not be made on them.
    if (m_paired)
    {
        m_upgrade = FftPlanner::planQuicklyComplex(2 * size, reinterpret_cast<std::complex<float>*>(m_pairIn.get()),
                                                   reinterpret_cast<std::complex<float>*>(m_pairOut.get()),
                                                   m_forwardPlan, m_inversePlan);
    }
    else
    {
        // The real transforms of 2S points go through complex ones of S points (see unpackReal):
        // these run much faster than FFTW's own real ones of this machine's pick.
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < size; ++k)
        {
            // The angle is -2 * pi * k / 2S, the step of the 2S-point transform that the S-point
            // one stands in for. For S = 128 and k = 64 it is -pi / 2: cosine 0, sine -1. Cosines
            // fill the first S floats and sines the next S, as transformReal and
            // inverseAccumulator expect.
            const double angle = -pi * k / size;
            m_twiddles[static_cast<size_t>(k)] = static_cast<float>(std::cos(angle));
            m_twiddles[static_cast<size_t>(size + k)] = static_cast<float>(std::sin(angle));
        }
        m_upgrade = FftPlanner::planQuicklyComplex(size, reinterpret_cast<std::complex<float>*>(m_pairIn.get()),
                                                   reinterpret_cast<std::complex<float>*>(m_pairOut.get()),
                                                   m_forwardPlan, m_inversePlan);
    }
    // The destructor does not run for an object whose constructor throws, so the upgrade and any
    // plan already made must be released here.
    if (m_forwardPlan == nullptr || m_inversePlan == nullptr)
    {
        if (m_upgrade != nullptr)
            m_upgrade->abandon();
        FftPlanner::destroy(m_forwardPlan);
        FftPlanner::destroy(m_inversePlan);
        throw std::bad_alloc();
    }
}

FirFilter::Partition::~Partition()
{
    // The upgrade is told to stop before the plans are destroyed, in the same order as when
    // construction fails.
    if (m_upgrade != nullptr)
        m_upgrade->abandon();
    FftPlanner::destroy(m_forwardPlan);
    FftPlanner::destroy(m_inversePlan);
}

void FirFilter::Partition::adoptUpgrade() noexcept
{
    // Called at the start of a processing call, before any transform, so that one call does not
    // mix plans. After a successful takeover m_upgraded makes it return at once; until then each
    // call tries again.
    if (m_upgrade == nullptr || m_upgraded)
        return;
    m_upgraded = m_upgrade->takeOver(m_forwardPlan, m_inversePlan, m_lastBlock);
}

float* FirFilter::Partition::spectrumOf(int response, int channel, int section) const
{
    // Sections lie next to each other, then channels, then responses. With 2 channels and 3
    // sections, response 1, channel 0, section 2 is spectrum (1 * 2 + 0) * 3 + 2 = 8.
    const size_t index =
        (static_cast<size_t>(response) * static_cast<size_t>(m_channels) + static_cast<size_t>(channel)) *
            static_cast<size_t>(m_count) +
        static_cast<size_t>(section);
    return m_spectra + index * static_cast<size_t>(m_stride);
}

float* FirFilter::Partition::keptSpectrum(int channel, int age) const
{
    // Each channel's input spectra form a ring of m_count slots, and age 0 is the newest. Adding
    // m_count keeps the remainder non-negative for ages below m_count: with 4 slots and the newest
    // in slot 1, age 3 is slot (1 - 3 + 4) % 4 = 2.
    const int slot = (m_newest - age + m_count) % m_count;
    const size_t index = static_cast<size_t>(channel) * static_cast<size_t>(m_count) + static_cast<size_t>(slot);
    return m_kept + index * static_cast<size_t>(m_stride);
}

// Replaces the response spectra but leaves the queues and the input spectra alone, so a reused
// partition applies the new response from its next frame on. It works in the same buffers as
// processing and must not run at the same time.
void FirFilter::Partition::setImpulseResponses(const std::vector<Signal32>& responses)
{
    // The overlap-save scale 1 / 2S is folded into the stored spectra.
    const float scale = 1.0f / static_cast<float>(2 * m_size);
    const auto section = [&](const Signal32& response, int c, int k, float* segment)
    {
        // Section k takes up to S taps and leaves the upper half of the segment zero, which makes
        // the second half of a frame's circular convolution equal to the linear one. In a response
        // of 10000 taps with offset 512 and size 512, section 18 starts at 9728 and holds 272
        // taps. Sections past the end and absent channels become zeros.
        const int start = m_offset + k * m_size;
        const int taps = std::max(0, std::min(response.getNumSamples() - start, m_size));
        vo::setToZero(segment, 2 * m_size);
        if (c < response.getNumChannels() && taps > 0)
            vo::copy(response.getReadPointer(c) + start, segment, taps);
    };
    const auto rescale = [&](float* spectrum)
    {
        if (spectrum != nullptr)
            for (int i = 0; i < m_stride; ++i)
                spectrum[i] *= scale;
    };

    for (int r = 0; r < m_responses; ++r)
    {
        const Signal32& response = responses[static_cast<size_t>(r)];
        for (int k = 0; k < m_count; ++k)
        {
            if (m_paired)
            {
                // m_inverse serves as the second segment: it is scratch outside processing too.
                for (int c = 0; c < m_channels; c += 2)
                {
                    // With an odd number of channels the last one is transformed alone: its
                    // partner segment and spectrum are null, which transformPair and rescale have
                    // to accept.
                    const bool both = c + 1 < m_channels;
                    section(response, c, k, m_input.get());
                    if (both)
                        section(response, c + 1, k, m_inverse.get());
                    float* second = both ? spectrumOf(r, c + 1, k) : nullptr;
                    transformPair(m_input.get(), both ? m_inverse.get() : nullptr, spectrumOf(r, c, k), second);
                    rescale(spectrumOf(r, c, k));
                    rescale(second);
                }
                continue;
            }
            for (int c = 0; c < m_channels; ++c)
            {
                section(response, c, k, m_input.get());
                float* spectrum = spectrumOf(r, c, k);
                transformReal(m_input.get(), spectrum);
                rescale(spectrum);
            }
        }
    }
}

void FirFilter::Partition::transformPair(const float* a, const float* b, float* spectrumA, float* spectrumB)
{
    // One signal becomes the real part and the other the imaginary part of a single complex
    // transform. The symmetry of real signals' spectra lets splitSpectra separate them again, so
    // two channels cost one transform of 2S points.
    const int n = 2 * m_size;
    interleave(a, b, m_pairIn.get(), n);
    fftwf_execute_dft(asPlan(m_forwardPlan), reinterpret_cast<fftwf_complex*>(m_pairIn.get()),
                      reinterpret_cast<fftwf_complex*>(m_pairOut.get()));
    splitSpectra(m_pairOut.get(), n, spectrumA, spectrumB);
}

void FirFilter::Partition::inversePair(bool both, float* a, float* b)
{
    // Both accumulators must be complete before this call when both is true. Given targets receive
    // their S samples directly; otherwise the samples land in the upper halves of m_inverse and
    // m_secondInverse, where appendTail looks for a frame's output.
    const int n = 2 * m_size;
    joinSpectra(m_accumulator.get(), both ? m_secondAccumulator.get() : nullptr, n, m_pairIn.get());
    fftwf_execute_dft(asPlan(m_inversePlan), reinterpret_cast<fftwf_complex*>(m_pairIn.get()),
                      reinterpret_cast<fftwf_complex*>(m_pairOut.get()));
    // Only the second half is output.
    if (a == nullptr)
        a = m_inverse.get() + m_size;
    if (b == nullptr)
        b = m_secondInverse.get() + m_size;
    deinterleave(m_pairOut.get() + n, a, both ? b : nullptr, m_size);
}

void FirFilter::Partition::setActive(bool active)
{
    setFirstActive(active ? 0 : m_count);
}

void FirFilter::Partition::setFirstActive(int index)
{
    // Sections below index are computed by the head stage, and index m_count leaves no section to
    // this partition. The clamp lets updateActivePartitions pass values outside the range. An
    // unchanged index returns early, so steady processing keeps its queued output.
    index = std::clamp(index, 0, m_count);
    if (index == m_firstActive)
        return;
    m_firstActive = index;
    // Recomputed from the history on a new frame grid, so the kept spectra are taken afresh too.
    for (auto& queue : m_queues)
    {
        queue.start = 0;
        queue.count = 0;
    }
    m_needsPriming = true;
}

void FirFilter::Partition::silence()
{
    // Clears the remembered signal but keeps the queue positions, so frames continue on the same
    // grid.
    for (auto& queue : m_queues)
        zero(queue.ring);
    std::memset(m_kept, 0,
                sizeof(float) * static_cast<size_t>(m_channels) * static_cast<size_t>(m_count) *
                    static_cast<size_t>(m_stride));
}

void FirFilter::Partition::rewind()
{
    silence();
    // Frames then fall where a new filter's do: the same samples after a reset as from a new
    // filter, not the same up to rounding.
    for (auto& queue : m_queues)
    {
        queue.start = 0;
        queue.count = 0;
    }
    m_newest = 0;
    m_needsPriming = true;
}

// Unlike rewind, this leaves the old input spectra in place: priming and the first frame overwrite
// all the slots from the history before they are used, so the output joins the running stream.
void FirFilter::Partition::restart()
{
    m_firstActive = 0;
    for (auto& queue : m_queues)
    {
        queue.start = 0;
        queue.count = 0;
    }
    m_needsPriming = true;
}

void FirFilter::Partition::reserve(int responses, int channels, int blockSize)
{
    // A form in use (the summed one has one queue of R channels) keeps its queued output.
    if (!m_queues.empty())
        prepareQueues(static_cast<int>(m_queues.size()), m_queues.front().ring.getNumChannels(), blockSize);
    else
        prepareQueues(responses, channels, blockSize);
}

void FirFilter::Partition::prepareQueues(int queues, int channels, int blockSize)
{
    // process uses one queue per response, processSummed a single queue with one channel per
    // response. Changing between them discards the queued output, and priming then rebuilds it
    // from the history.
    if (static_cast<int>(m_queues.size()) != queues ||
        (!m_queues.empty() && m_queues.front().ring.getNumChannels() != channels))
    {
        m_queues.assign(static_cast<size_t>(queues), OutputQueue());
        m_needsPriming = true;
    }
    // Between calls at most offset samples stay queued, and one call adds at most the block.
    const int needed = blockSize + m_offset + m_size;
    for (auto& queue : m_queues)
    {
        // A ring is replaced only by a larger one, so varying block sizes stop allocating once the
        // largest has been seen.
        const int capacity = queue.ring.getNumSamples();
        if (capacity >= needed)
            continue;
        Signal32 larger(channels, needed);
        for (int c = 0; c < channels; ++c)
        {
            float* destination = larger.getWritePointer(c);
            vo::setToZero(destination, needed);
            if (capacity > 0)
            {
                const float* ring = queue.ring.getReadPointer(c);
                // The queued samples may wrap round the old ring and are laid out from 0 in the
                // new one. With capacity 10, start 8 and count 5, 2 samples come from the end and
                // 3 from the beginning.
                const int first = std::min(queue.count, capacity - queue.start);
                vo::copy(ring + queue.start, destination, first);
                vo::copy(ring, destination + first, queue.count - first);
            }
        }
        queue.ring = larger;
        queue.start = 0;
    }
}

void FirFilter::Partition::appendTail(OutputQueue& queue, int channel, const float* frame)
{
    // Writes the second half of a frame behind the queued samples, in two pieces if the ring
    // wraps. The queue's count is left to the caller, because all channels must be written at the
    // same position first. prepareQueues has made the capacity non-zero and large enough.
    const int capacity = queue.ring.getNumSamples();
    const int position = (queue.start + queue.count) % capacity;
    const int first = std::min(m_size, capacity - position);
    const float* source = frame + m_size;
    float* ring = queue.ring.getWritePointer(channel);
    vo::copy(source, ring + position, first);
    vo::copy(source + first, ring, m_size - first);
}

void FirFilter::Partition::takeInto(OutputQueue& queue, Signal32& output, bool accumulate)
{
    // Removes up to one block from the queue for all channels together. Without accumulate, output
    // beyond the queued samples is set to zero; with it, those samples stay as they are.
    const int capacity = queue.ring.getNumSamples();
    const int length = std::min(output.getNumSamples(), queue.count);
    const int first = std::min(length, capacity - queue.start);
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        const float* ring = queue.ring.getReadPointer(c);
        float* destination = output.getWritePointer(c);
        if (accumulate)
        {
            vo::add(ring + queue.start, destination, destination, first);
            vo::add(ring, destination + first, destination + first, length - first);
        }
        else
        {
            vo::copy(ring + queue.start, destination, first);
            vo::copy(ring, destination + first, length - first);
            vo::setToZero(destination + length, output.getNumSamples() - length);
        }
    }
    queue.start = capacity > 0 ? (queue.start + length) % capacity : 0;
    queue.count -= length;
}

int FirFilter::Partition::framesAvailable(int blockSize, int queued) const
{
    // Counts the frames that end within the current block. With size and offset 128 and blocks of
    // 64, an empty queue gives (64 + 128 + 128) / 128 - 1 = 1 frame. 64 samples then stay queued,
    // the next call computes one more and leaves 128, and the call after that gets (320 - 128) /
    // 128 - 1 = 0 and lives off the queue.
    return (blockSize + m_size + m_offset - queued) / m_size - 1;
}

void FirFilter::Partition::transformFrame(const CircularBuffer<Signal32>& history, int offset, int age)
{
    if (!m_paired)
    {
        // Frames that lie unbroken in the history are transformed in place, without a copy.
        bool peeked = false;
        for (int c = 0; c < m_channels; ++c)
        {
            // offset counts from the start of the current block, so negative values reach into
            // earlier input. A frame in two pieces, or one not aligned like the plan, comes from
            // m_frame instead, which is filled once for all channels.
            const float* frame = history.view(offset, 2 * m_size, c);
            if (frame == nullptr || !alignedLikePlan(frame))
            {
                if (!peeked)
                    history.peek(offset, m_frame);
                peeked = true;
                frame = m_frame.getReadPointer(c);
            }
            // A row of m_frame can itself be misaligned, in which case m_input serves as an
            // aligned copy.
            if (!alignedLikePlan(frame))
            {
                vo::copy(frame, m_input.get(), 2 * m_size);
                frame = m_input.get();
            }
            transformReal(frame, keptSpectrum(c, age));
        }
        return;
    }
    // Pairs have to be interleaved anyway, so in-place reading would save nothing here.
    history.peek(offset, m_frame);
    for (int c = 0; c < m_channels; c += 2)
    {
        const bool both = c + 1 < m_channels;
        transformPair(m_frame.getReadPointer(c), both ? m_frame.getReadPointer(c + 1) : nullptr, keptSpectrum(c, age),
                      both ? keptSpectrum(c + 1, age) : nullptr);
    }
}

void FirFilter::Partition::addProductTerms(int response, int channel)
{
    // Section k needs the input frame of k frames ago, so each section is matched with the
    // spectrum of the same age. Frames are transformed even when the first sections are inactive,
    // because they grow old enough for the later ones.
    for (int k = m_firstActive; k < m_count; ++k)
    {
        m_termInputs.push_back(keptSpectrum(channel, k));
        m_termResponses.push_back(spectrumOf(response, channel, k));
    }
}

void FirFilter::Partition::sumProductTerms(float* accumulator)
{
    // The accumulator is not cleared between frames, so the kernel must overwrite it rather than
    // add to it. Emptying the lists afterwards is what separates one output's terms from the next
    // one's.
    sumOfProducts(m_termInputs.data(), m_termResponses.data(), static_cast<int>(m_termInputs.size()), accumulator,
                  m_stride);
    m_termInputs.clear();
    m_termResponses.clear();
}

void FirFilter::Partition::transformReal(const float* frame, float* spectrum)
{
    // The 2S real samples are read as S complex ones, even samples as real and odd ones as
    // imaginary parts, and unpackReal turns the result into S + 1 bins. The frame may lie in the
    // history and the next frame overlaps it by half, so the plan must not destroy its input.
    fftwf_execute_dft(asPlan(m_forwardPlan), reinterpret_cast<fftwf_complex*>(const_cast<float*>(frame)),
                      reinterpret_cast<fftwf_complex*>(m_pairOut.get()));
    unpackReal(m_pairOut.get(), m_twiddles.get(), m_twiddles.get() + m_size, m_size, spectrum);
}

void FirFilter::Partition::inverseAccumulator()
{
    // The reverse of transformReal: the S complex results written to m_inverse are 2S real samples
    // in order, of which the callers use the second half.
    packReal(m_accumulator.get(), m_twiddles.get(), m_twiddles.get() + m_size, m_size, m_pairIn.get());
    fftwf_execute_dft(asPlan(m_inversePlan), reinterpret_cast<fftwf_complex*>(m_pairIn.get()),
                      reinterpret_cast<fftwf_complex*>(m_inverse.get()));
}

bool FirFilter::Partition::computeFrames(const CircularBuffer<Signal32>& history, int blockSize, bool summed,
                                         std::vector<Signal32>* direct, bool accumulate)
{
    // The queues are filled and drained together, so the first one's count holds for all of them.
    const int queued = m_queues.front().count;
    const int frames = framesAvailable(blockSize, queued);
    if (frames <= 0)
        return false;
    // One frame of exactly the block with nothing queued (a head stage of the block's size): its
    // output goes straight to the caller's blocks instead of through the queues.
    if (direct != nullptr && (summed || queued != 0 || frames != 1 || m_size != blockSize))
        direct = nullptr;
    // A frame's second half is delayed by the offset, so the next frame must start where its
    // output follows the queued samples. With size 512, offset 512 and 100 samples queued it
    // starts at -924; its second half starts at -412 and is due at -412 + 512 = 100.
    const int first = -(m_size + m_offset - queued);
    // After a restart the ring lacks the spectra that the older sections need. They are stored one
    // age too young because m_newest has not advanced yet: with 4 sections ages 2, 1 and 0 are
    // filled, and the first new frame turns them into 3, 2 and 1. The queues are empty here, so
    // the frames line up with the first one.
    if (m_needsPriming)
    {
        // The frames before the first one feed the later sections.
        for (int age = m_count - 1; age >= 1; --age)
            transformFrame(history, first - age * m_size, age - 1);
        m_needsPriming = false;
    }
    // A frame's output for queue (or direct block) r, channel c.
    const auto deliver = [&](int r, int c, const float* frame)
    {
        // In the summed form the responses are the channels of the single queue.
        OutputQueue& queue = m_queues[summed ? 0 : static_cast<size_t>(r)];
        if (direct == nullptr)
        {
            appendTail(queue, summed ? r : c, frame);
            return;
        }
        float* destination = (*direct)[static_cast<size_t>(r)].getWritePointer(c);
        if (accumulate)
            vo::add(frame + m_size, destination, destination, m_size);
        else
            vo::copy(frame + m_size, destination, m_size);
    };
    for (int f = 0; f < frames; ++f)
    {
        // Moving to the next slot makes each kept spectrum one frame older and lets the new frame
        // overwrite the oldest.
        m_newest = (m_newest + 1) % m_count;
        transformFrame(history, first + f * m_size, 0);
        if (summed && m_paired)
        {
            // Summing leaves one output per response, so it is responses that are paired here.
            // Products of all channels are added as spectra before the inverse: 2 channels and 4
            // responses need 2 inverse transforms per frame.
            for (int r = 0; r < m_responses; r += 2)
            {
                const bool both = r + 1 < m_responses;
                for (int c = 0; c < m_channels; ++c)
                    addProductTerms(r, c);
                sumProductTerms(m_accumulator.get());
                if (both)
                {
                    for (int c = 0; c < m_channels; ++c)
                        addProductTerms(r + 1, c);
                    sumProductTerms(m_secondAccumulator.get());
                }
                inversePair(both);
                deliver(r, 0, m_inverse.get());
                if (both)
                    deliver(r + 1, 0, m_secondInverse.get());
            }
            // Raised once per frame, after all responses have been appended, since they share the
            // queue's write position.
            m_queues.front().count += m_size;
            continue;
        }
        for (int r = 0; r < m_responses; ++r)
        {
            // Adding the channels' spectra first means one inverse transform per response instead
            // of one per channel.
            if (summed)
            {
                for (int c = 0; c < m_channels; ++c)
                    addProductTerms(r, c);
                sumProductTerms(m_accumulator.get());
                inverseAccumulator();
                deliver(r, 0, m_inverse.get());
                continue;
            }
            // Unsummed outputs stay apart by channel, so the pairs are channels of the same
            // response and each response gets its own inverse transforms.
            if (m_paired)
            {
                for (int c = 0; c < m_channels; c += 2)
                {
                    const bool both = c + 1 < m_channels;
                    addProductTerms(r, c);
                    sumProductTerms(m_accumulator.get());
                    if (both)
                    {
                        addProductTerms(r, c + 1);
                        sumProductTerms(m_secondAccumulator.get());
                    }
                    if (direct != nullptr && !accumulate)
                    {
                        // Straight into the caller's blocks.
                        Signal32& output = (*direct)[static_cast<size_t>(r)];
                        inversePair(both, output.getWritePointer(c), both ? output.getWritePointer(c + 1) : nullptr);
                        continue;
                    }
                    inversePair(both);
                    deliver(r, c, m_inverse.get());
                    if (both)
                        deliver(r, c + 1, m_secondInverse.get());
                }
            }
            else
            {
                for (int c = 0; c < m_channels; ++c)
                {
                    addProductTerms(r, c);
                    sumProductTerms(m_accumulator.get());
                    inverseAccumulator();
                    deliver(r, c, m_inverse.get());
                }
            }
            // Direct output has bypassed the queue, so its count must not grow.
            if (direct == nullptr)
                m_queues[static_cast<size_t>(r)].count += m_size;
        }
        if (summed)
            m_queues.front().count += m_size;
    }
    // True tells process that the outputs are already written and nothing is to be taken from the
    // queues.
    return direct != nullptr;
}

void FirFilter::Partition::process(const CircularBuffer<Signal32>& history, std::vector<Signal32>& outputs,
                                   bool accumulate)
{
    adoptUpgrade();
    const int blockSize = outputs.empty() ? 0 : outputs.front().getNumSamples();
    // The queues must exist in the right form before computeFrames, which reads the first one's
    // count.
    prepareQueues(m_responses, m_channels, blockSize);
    if (computeFrames(history, blockSize, false, &outputs, accumulate))
        return;
    for (int r = 0; r < m_responses; ++r)
        takeInto(m_queues[static_cast<size_t>(r)], outputs[static_cast<size_t>(r)], accumulate);
}

void FirFilter::Partition::processSummed(const CircularBuffer<Signal32>& history, Signal32& output, bool accumulate)
{
    adoptUpgrade();
    const int blockSize = output.getNumSamples();
    // No direct blocks are passed in this form, so the output goes through the queue even when the
    // partition is as long as the block.
    prepareQueues(1, m_responses, blockSize);
    computeFrames(history, blockSize, true);
    takeInto(m_queues.front(), output, accumulate);
}

// ---------------------------------------------------------------------------------------------
// FirFilter

FirFilter::FirFilter(const Signal32& impulseResponse, int maximumBlockSize)
    : m_maximumBlockSize(std::clamp(maximumBlockSize, 0, maximumHeadSize))
{
    setImpulseResponse(impulseResponse);
}

FirFilter::FirFilter(const std::vector<Signal32>& impulseResponses, int maximumBlockSize, Transforms transforms)
    : m_transforms(transforms), m_maximumBlockSize(std::clamp(maximumBlockSize, 0, maximumHeadSize))
{
    setMultipleIRs(impulseResponses);
}

void FirFilter::setImpulseResponse(const Signal32& impulseResponse)
{
    setMultipleIRs({impulseResponse});
}

void FirFilter::setMultipleIRs(const std::vector<Signal32>& impulseResponses)
{
    const int count = static_cast<int>(impulseResponses.size());
    const int channels = count > 0 ? impulseResponses.front().getNumChannels() : 0;
    // At least 1, so that empty responses become a single zero tap and the tap counts derived from
    // the length stay positive.
    int length = 1;
    for (const auto& response : impulseResponses)
        length = std::max(length, response.getNumSamples());

    // Every response gets the same length and channel count, so no tap is read past an end.
    std::vector<Signal32> responses;
    responses.reserve(static_cast<size_t>(count));
    for (const auto& response : impulseResponses)
    {
        // The first response sets the channel count and the longest one sets the length. Others
        // are filled up with zeros, and surplus channels are dropped: responses of 100 and 300
        // samples both end up with 300.
        if (response.getNumSamples() == length && response.getNumChannels() == channels && response.hasStorage())
        {
            responses.push_back(response);
            continue;
        }
        Signal32 padded(channels, length, 0.0f);
        for (int c = 0; c < std::min(channels, response.getNumChannels()); ++c)
            vo::copy(response.getReadPointer(c), padded.getWritePointer(c), response.getNumSamples());
        responses.push_back(padded);
    }

    // Partitions and history are laid out for these two counts and cannot be reused when either
    // changes. Otherwise they are kept, so a new response continues on the input already received.
    if (count != m_numResponses || channels != m_numChannels)
    {
        m_history.clear();
        m_headPartition.reset();
        m_headPartitions.clear();
        m_tailPartitions.clear();
        m_partitionSizes.clear();
    }
    m_responses = std::move(responses);
    m_numResponses = count;
    m_numChannels = channels;
    m_responseLength = length;

    const int headLength = std::min(length, directTaps);
    m_directHeads.clear();
    for (const auto& response : m_responses)
    {
        // The taps are stored reversed so that a convolution sample becomes a plain dot product
        // with input in forward order.
        Signal32 head(channels, headLength);
        for (int c = 0; c < channels; ++c)
            vo::reverse(response.getReadPointer(c), head.getWritePointer(c), headLength);
        m_directHeads.push_back(head);
    }

    // The order matters: headCount looks for boundaries in the new tail stages, and the last step
    // sizes history and queues for the stages just planned.
    planPartitions();
    planHeadPartitions();
    prepareForBlocks();
}

void FirFilter::setMaximumBlockSize(int maximumBlockSize)
{
    m_maximumBlockSize = std::clamp(maximumBlockSize, 0, maximumHeadSize);
    planHeadPartitions();
    prepareForBlocks();
}

void FirFilter::prepareForBlocks()
{
    const int previous = m_blockSize;
    // An impossible block size makes updateBlockSize choose again for the previous one, although
    // the number itself has not changed.
    m_blockSize = -1;
    updateBlockSize(previous);
    // Growing the history, direct input and queues here means that blocks up to the maximum do not
    // have to wait for it while processing.
    if (m_maximumBlockSize > 0)
        ensureHistoryFor(m_maximumBlockSize);
    resizeHistory(std::max(directTaps, m_headSize) + m_coveredLength + m_history.getLargestBlock());
    m_history.prepare(m_numChannels);
    if (!m_directHeads.empty() && m_maximumBlockSize > 0)
        m_directInput.ensureDimensions(m_numChannels, m_maximumBlockSize + m_directHeads.front().getNumSamples() - 1);
    for (const auto& head : m_headPartitions)
        head->reserve(m_numResponses, m_numChannels, m_maximumBlockSize);
    for (const auto& partition : m_tailPartitions)
        partition->reserve(m_numResponses, m_numChannels, m_maximumBlockSize);
}

void FirFilter::planPartitions()
{
    std::vector<int> sizes, counts;
    int offset = directTaps;
    const int stages = static_cast<int>(std::size(tailStages));
    for (int s = 0; s < stages && offset < m_responseLength; ++s)
    {
        const int size = tailStages[s].size;
        const bool last = s + 1 == stages;
        // A response of 10000 taps needs 78 partitions of 128, more than 3 + 4, so that stage
        // takes 3 and ends at tap 512. The remaining 9488 taps need 19 partitions of 512, which is
        // not above 15 + 4, so this stage finishes the response at 10240 and no larger one is
        // added.
        int count = divideRoundingUp(m_responseLength - offset, size);
        if (!last && count > tailStages[s].count + extensionLimit)
            count = tailStages[s].count;
        sizes.push_back(size);
        counts.push_back(count);
        offset += count * size;
    }

    const bool paired = m_transforms == Transforms::paired;
    std::vector<bool> reusable(sizes.size());
    size_t needed = 0;
    offset = directTaps;
    for (size_t k = 0; k < sizes.size(); ++k)
    {
        // A stage with the same size, offset and count keeps its queued output and input spectra
        // across a change of response. Channel and response counts need no test, as setMultipleIRs
        // drops all stages when those change.
        reusable[k] = k < m_tailPartitions.size() && m_tailPartitions[k]->getSize() == sizes[k] &&
                      m_tailPartitions[k]->getOffset() == offset && m_tailPartitions[k]->getCount() == counts[k];
        if (!reusable[k])
            needed += Partition::storageFloats(m_numChannels, m_numResponses, sizes[k], counts[k], paired);
        offset += sizes[k] * counts[k];
    }
    // One block is shared by the stages that must be built anew, and none is made when all are
    // reused.
    const auto storage = needed > 0 ? std::make_shared<Partition::Storage>(needed) : nullptr;

    offset = directTaps;
    for (size_t k = 0; k < sizes.size(); ++k)
    {
        if (!reusable[k])
        {
            auto partition = std::make_unique<Partition>(m_numChannels, m_numResponses, offset, sizes[k], counts[k],
                                                         paired, storage);
            if (k < m_tailPartitions.size())
                m_tailPartitions[k] = std::move(partition);
            else
                m_tailPartitions.push_back(std::move(partition));
        }
        m_tailPartitions[k]->setImpulseResponses(m_responses);
        offset += sizes[k] * counts[k];
    }
    // The list is at least this long by now, so this just drops stages left from a longer
    // response.
    m_tailPartitions.resize(sizes.size());
    m_partitionSizes = sizes;
    m_partitionCounts = counts;
    m_coveredLength = std::max(m_responseLength, directTaps);
}

int FirFilter::headCount(int headSize) const
{
    // The first tail section boundary that is whole blocks from 0 and reaches far enough.
    const int wanted = std::min(m_responseLength, headBlocks * headSize);
    // For 10000 taps and blocks of 128, wanted is 2048, and the boundary 512 + 3 * 512 = 2048
    // gives 16 sections. The tail then continues exactly there, with no tap missed or counted
    // twice.
    int boundary = directTaps;
    if (boundary >= wanted && boundary % headSize == 0)
        return boundary / headSize;
    for (const auto& partition : m_tailPartitions)
    {
        for (int k = 1; k <= partition->getCount(); ++k)
        {
            boundary = partition->getOffset() + k * partition->getSize();
            // A boundary at or past the end means the head takes the whole response, and the last
            // line counts its sections.
            if (boundary >= m_responseLength)
                break;
            if (boundary >= wanted && boundary % headSize == 0)
                return boundary / headSize;
        }
    }
    // No common boundary was found, so the head covers everything: 10000 taps in blocks of 1024
    // give 10 sections, ending at 10240, and the tail stages are switched off.
    return divideRoundingUp(m_responseLength, headSize);
}

void FirFilter::planHeadPartitions()
{
    // One head per power-of-two block size up to the largest expected, made here so that a block
    // size change while processing only switches heads. Responses the direct taps cover need none.
    std::vector<std::shared_ptr<Partition>> heads;
    if (m_responseLength > directTaps && m_numChannels > 0 && m_numResponses > 0)
    {
        const bool paired = m_transforms == Transforms::paired;
        const auto existingHead = [&](int size, int count)
        {
            // Size and count identify a head, since its offset is 0 and heads are dropped when the
            // channel or response count changes. A reused head keeps its queues and input spectra.
            std::shared_ptr<Partition> head;
            for (const auto& existing : m_headPartitions)
                if (existing->getSize() == size && existing->getCount() == count)
                    head = existing;
            return head;
        };
        size_t needed = 0;
        // This loop and the one below must visit the same sizes, so that the storage fits the
        // heads then built. A maximum of 512 gives heads of 128, 256 and 512; a maximum below 128
        // gives none.
        for (int size = directTaps; size <= m_maximumBlockSize; size *= 2)
            if (existingHead(size, headCount(size)) == nullptr)
                needed += Partition::storageFloats(m_numChannels, m_numResponses, size, headCount(size), paired);
        const auto storage = needed > 0 ? std::make_shared<Partition::Storage>(needed) : nullptr;
        for (int size = directTaps; size <= m_maximumBlockSize; size *= 2)
        {
            const int count = headCount(size);
            std::shared_ptr<Partition> head = existingHead(size, count);
            if (head == nullptr)
                head = std::make_shared<Partition>(m_numChannels, m_numResponses, 0, size, count, paired, storage);
            head->setImpulseResponses(m_responses);
            heads.push_back(std::move(head));
        }
    }
    m_headPartitions = std::move(heads);
    std::shared_ptr<Partition> current;
    for (const auto& head : m_headPartitions)
        if (m_headPartition != nullptr && head->getSize() == m_headPartition->getSize())
            current = head;
    // A rebuilt head takes over from the one in use by starting from the history. If no head of
    // that size remains, current stays null and the direct taps serve instead.
    if (current != m_headPartition && current != nullptr)
        current->restart();
    m_headPartition = current;
    m_headSize = current != nullptr ? current->getSize() : -1;
    updateActivePartitions();
}

void FirFilter::updateActivePartitions()
{
    // Sections the head stage covers are left out of the tail. The head ends on a tail section
    // boundary or past the whole response.
    const int headEnd = m_headPartition != nullptr ? m_headPartition->getEnd() : 0;
    for (auto& partition : m_tailPartitions)
    {
        // The index may fall outside a stage, and setFirstActive clamps it. With a head ending at
        // 2048, the stage of 128 at offset 128 gets 15 and is left out, the one of 512 at offset
        // 512 starts at section 3, and one at offset 8192 keeps all its sections.
        if (headEnd >= m_responseLength)
            partition->setActive(false);
        else
            partition->setFirstActive((headEnd - partition->getOffset()) / partition->getSize());
    }
}

void FirFilter::updateBlockSize(int blockSize)
{
    // Repeated blocks of one size stop here, so heads and tail stages are not restarted on each
    // call.
    if (blockSize == m_blockSize)
        return;
    m_blockSize = blockSize;
    std::shared_ptr<Partition> head;
    if (isPowerOfTwo(blockSize))
        for (const auto& candidate : m_headPartitions)
            if (candidate->getSize() == blockSize)
                head = candidate;
    // A block of 256 selects the head of that size if there is one. Blocks of 300 or 64 have none
    // and use the direct taps, with the tail stages active from their first section.
    if (head != m_headPartition)
    {
        // A head taken up again starts from the history, like a new one.
        if (head != nullptr)
            head->restart();
        m_headPartition = head;
        m_headSize = head != nullptr ? head->getSize() : -1;
    }
    updateActivePartitions();
}

void FirFilter::ensureHistoryFor(int blockSize)
{
    // Rounding to powers of two keeps small changes of block size from resizing the history. A
    // block of 300 and 10000 covered taps need max(128, 512) + max(512, 16384) = 16896 samples.
    const int block = nextPowerOfTwo(blockSize);
    const int needed = std::max(directTaps, block) + std::max(block, nextPowerOfTwo(m_coveredLength));
    if (m_history.getCapacity() < needed)
        resizeHistory(needed + m_history.getLargestBlock());
}

void FirFilter::resizeHistory(int samples)
{
    // A long history is rounded up to whole huge pages, as the partitions' tables are.
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(std::max(m_numChannels, 1));
    // The rounding is done on the total for all channels and then divided among them. With 2
    // channels, 100000 samples take 800000 bytes; if huge pages are 2 MiB, that becomes 262144
    // samples per channel.
    const size_t floats = tableFloats(frameBytes / sizeof(float) * static_cast<size_t>(std::max(samples, 0)));
    // Whole storage steps of 16 samples, so that the channels' rows fill the rounded size exactly.
    const size_t rounded = sizeof(float) * floats / frameBytes / 16 * 16;
    // For a short history the step of 16 can round below the request, so the larger value is used.
    // The limit keeps the conversion to int in range.
    m_history.resize(std::max(samples, static_cast<int>(std::min<size_t>(rounded, static_cast<size_t>(INT_MAX)))));
}

Signal32 FirFilter::adaptChannels(const Signal32& block) const
{
    // A block with fewer channels than the responses is filled up with silent ones, and surplus
    // channels are ignored, so the history has a fixed channel count.
    if (block.getNumChannels() == m_numChannels)
        return block;
    Signal32 adapted(m_numChannels, block.getNumSamples(), 0.0f);
    for (int c = 0; c < std::min(m_numChannels, block.getNumChannels()); ++c)
        vo::copy(block.getReadPointer(c), adapted.getWritePointer(c), block.getNumSamples());
    return adapted;
}

void FirFilter::convolveHeadDirectly(int blockSize, std::vector<Signal32>& outputs)
{
    const int taps = m_directHeads.front().getNumSamples();
    m_directInput.ensureDimensions(m_numChannels, blockSize + taps - 1);
    // The first output sample needs the taps - 1 samples before the block: with 128 taps and a
    // block of 64, 191 samples are read from -127 on. x + n then ends at input sample n, which
    // meets tap 0 at the end of the reversed head.
    m_history.peek(1 - taps, m_directInput);
    for (int r = 0; r < m_numResponses; ++r)
    {
        const Signal32& head = m_directHeads[static_cast<size_t>(r)];
        Signal32& output = outputs[static_cast<size_t>(r)];
        for (int c = 0; c < m_numChannels; ++c)
        {
            const float* h = head.getReadPointer(c);
            const float* x = m_directInput.getReadPointer(c);
            float* y = output.getWritePointer(c);
            for (int n = 0; n < blockSize; ++n)
                y[n] = vo::dotProduct(h, x + n, taps);
        }
    }
}

void FirFilter::convolveHeadDirectlySummed(int blockSize, Signal32& output)
{
    const int taps = m_directHeads.front().getNumSamples();
    m_directInput.ensureDimensions(m_numChannels, blockSize + taps - 1);
    m_history.peek(1 - taps, m_directInput);
    for (int r = 0; r < m_numResponses; ++r)
    {
        const Signal32& head = m_directHeads[static_cast<size_t>(r)];
        float* y = output.getWritePointer(r);
        for (int n = 0; n < blockSize; ++n)
        {
            // Each response has its own output channel, which sums the input channels after each
            // was filtered with its own taps.
            float sum = 0.0f;
            for (int c = 0; c < m_numChannels; ++c)
                sum += vo::dotProduct(head.getReadPointer(c), m_directInput.getReadPointer(c) + n, taps);
            y[n] = sum;
        }
    }
}

std::vector<Signal32> FirFilter::processMultiple(const Signal32& block)
{
    std::vector<Signal32> outputs;
    processMultiple(block, outputs);
    return outputs;
}

void FirFilter::processMultiple(const Signal32& block, std::vector<Signal32>& outputs)
{
    const FftPlanner::ProcessingScope processing;
    const int blockSize = block.getNumSamples();
    if (m_numResponses == 0 || m_numChannels == 0)
    {
        outputs.clear();
        return;
    }
    outputs.resize(static_cast<size_t>(m_numResponses));
    for (auto& output : outputs)
        output.ensureDimensions(m_numChannels, blockSize);
    if (blockSize == 0)
        return;

    // Capacity must be ensured before the block is added. The head and tail choice follows, so
    // that a restarted partition finds the block in the history when it primes.
    ensureHistoryFor(blockSize);
    m_history.add(adaptChannels(block));
    updateBlockSize(blockSize);

    // The head, by either route, overwrites the outputs and so must run before the tail stages,
    // which add to them.
    if (m_headPartition != nullptr)
        m_headPartition->process(m_history, outputs, false);
    else
        convolveHeadDirectly(blockSize, outputs);
    for (auto& partition : m_tailPartitions)
        if (partition->isActive())
            partition->process(m_history, outputs, true);

    // Moves the reference point for the next call to its own block. Partitions address the history
    // from the start of the current block, so this has to wait until they have all run.
    m_history.advanceReadBase(blockSize);
}

Signal32 FirFilter::processSummed(const Signal32& block)
{
    Signal32 output;
    processSummed(block, output);
    return output;
}

void FirFilter::processSummed(const Signal32& block, Signal32& output)
{
    const FftPlanner::ProcessingScope processing;
    const int blockSize = block.getNumSamples();
    if (m_numResponses == 0 || m_numChannels == 0)
    {
        output = Signal32();
        return;
    }
    // One output channel per response, unlike processMultiple, which gives one signal per response
    // with all channels.
    output.ensureDimensions(m_numResponses, blockSize);
    if (blockSize == 0)
        return;

    ensureHistoryFor(blockSize);
    m_history.add(adaptChannels(block));
    updateBlockSize(blockSize);

    // As in processMultiple, this stage writes the output and the following ones add to it.
    if (m_headPartition != nullptr)
        m_headPartition->processSummed(m_history, output, false);
    else
        convolveHeadDirectlySummed(blockSize, output);
    for (auto& partition : m_tailPartitions)
        if (partition->isActive())
            partition->processSummed(m_history, output, true);

    m_history.advanceReadBase(blockSize);
}

void FirFilter::applyKernelDirectly(const std::vector<float>& kernel, const Signal32& x, Signal32& out,
                                    bool extendEdges)
{
    const int length = x.getNumSamples();
    const int channels = x.getNumChannels();
    const int taps = static_cast<int>(kernel.size());
    // The number of later input samples the centred kernel reaches: 2 for 5 taps, and also 2 for 4
    // taps, which leaves 1 earlier sample.
    const int back = taps - 1 - (taps - 1) / 2;
    out.ensureDimensions(channels, length);
    for (int c = 0; c < channels; ++c)
    {
        const float* source = x.getReadPointer(c);
        float* destination = out.getWritePointer(c);
        for (int k = 0; k < length; ++k)
        {
            float sum = 0.0f;
            for (int j = 0; j < taps; ++j)
            {
                const int at = k + back - j;
                const bool inside = at >= 0 && at < length;
                // Input beyond either end counts as zero, or as the nearest edge sample when
                // extendEdges is set; the clamp supplies that sample.
                if (inside || extendEdges)
                    sum += kernel[static_cast<size_t>(j)] * source[std::clamp(at, 0, length - 1)];
            }
            destination[k] = sum;
        }
    }
}

Signal32 FirFilter::applyDirectly(const Signal32& x, bool extendEdges, int)
{
    // Earlier input must not leak into the result, so the stream state is discarded. The padded
    // signal stays in the history afterwards, so an unrelated stream needs its own reset.
    reset();
    const int length = x.getNumSamples();
    const int channels = x.getNumChannels();
    // Leaving here for an empty signal also protects the reads of the first and last sample below.
    if (m_numResponses == 0 || length == 0)
        return Signal32(channels, 0);
    const int taps = m_responseLength;
    // The same centring as in applyKernelDirectly. For 5 taps both sides get 2 samples, for 4 taps
    // the front gets 1 and the back 2.
    const int front = (taps - 1) / 2;
    const int back = taps - 1 - front;
    Signal32 padded(channels, length + taps - 1);
    for (int c = 0; c < channels; ++c)
    {
        const float* source = x.getReadPointer(c);
        float* destination = padded.getWritePointer(c);
        vo::setToValue(extendEdges ? source[0] : 0.0f, destination, front);
        vo::copy(source, destination + front, length);
        vo::setToValue(extendEdges ? source[length - 1] : 0.0f, destination + front + length, back);
    }
    // The padded signal is processed as a single block, so its length need not respect the maximum
    // block size; the history grows as needed.
    const std::vector<Signal32> outputs = processMultiple(padded);
    // The first taps - 1 outputs lack full input and are skipped. Output taps - 1 + k combines
    // inputs k - front to k + back, so the result lines up with x. The result comes from the first
    // response alone.
    return outputs.front().extractSection(taps - 1, length);
}

void FirFilter::reset()
{
    // The heads not in use are rewound too, and the spectra derived from the history are cleared
    // along with it, as otherwise old input would still sound through the later sections.
    m_history.silence();
    for (auto& head : m_headPartitions)
        head->rewind();
    for (auto& partition : m_tailPartitions)
        partition->rewind();
}
// The head in use and all tail stages must agree; with no head the tail alone decides, and with no
// stages at all the answer is true.
bool FirFilter::hasFinalPlans() const noexcept
{
    // Heads of other block sizes take their plans over when they come into use.
    if (m_headPartition != nullptr && !m_headPartition->hasFinalPlans())
        return false;
    for (const auto& tail : m_tailPartitions)
        if (!tail->hasFinalPlans())
            return false;
    return true;
}
} // namespace velmor::audio
