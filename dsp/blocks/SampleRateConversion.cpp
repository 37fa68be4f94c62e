/*
 * Resamples a stream with a table of windowed sinc filters, one row for each fractional position
 * between two input samples. Each block joins a queue; process works out how many outputs the
 * queue can feed, convert computes them in double precision, and the whole samples passed over
 * leave the queue while the fraction is carried to the next block. Tables come in pairs, one for
 * the pitch change and one for bypass. A parameter change builds its pair outside the lock and
 * leaves it pending until the next block. A format has to be set before anything is converted.
 */
#include "dsp/blocks/SampleRateConversion.h"

#include "dsp/signal/VectorOperations.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMOR_SRC_HAVE_AVX 1
#endif

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;
// Below this the step would approach 0 and one input block would expand without limit.
constexpr double minimumPitch = 1.0;
// The table is kept below 32 MB: long filters get fewer phases.
constexpr long long maximumTableEntries = 1 << 22;

// High quality: kernel taps per period of the lower of the two rates. The Gaussian window's
// transition then spans the band between 18 kHz and the Nyquist frequency of 44.1 kHz with the
// error below -130 dB.
constexpr double highQualityTaps = 88.0;
// Exact phases only for steps whose denominator stays below this.
constexpr long long maximumExactPhases = 4096;
// High quality without exact phases.
constexpr int highQualityPhases = 4096;
// Storage is made for input blocks of at least this many samples.
constexpr int preparedBlock = 4096;

// Compares with value / 2 so that doubling p cannot overflow. 100 gives 64, and a value below 1
// gives 1.
int largestPowerOfTwoUpTo(int value)
{
    int p = 1;
    while (p <= value / 2)
        p *= 2;
    return p;
}
/** The step as down / up in lowest terms, with up at most maximumExactPhases; false when it is
    no such ratio. */
bool exactRatio(double step, long long& up, long long& down)
{
    // The first denominator that fits is taken: 44100 Hz to 48000 Hz is a step of 0.91875, which
    // first comes out whole at u = 160 with d = 147.
    for (long long u = 1; u <= maximumExactPhases; ++u)
    {
        const double d = std::nearbyint(step * static_cast<double>(u));
        // The relative tolerance absorbs the rounding of the step's own division. Without the test
        // for 1, a tiny step could be matched by a numerator of 0.
        if (d >= 1.0 && std::abs(d - step * static_cast<double>(u)) <= 1e-9 * d)
        {
            const auto dd = static_cast<long long>(d);
            const long long g = std::gcd(u, dd);
            up = u / g;
            down = dd / g;
            return true;
        }
    }
    return false;
}

// The four separate sums let a compiler use vector registers without having to reorder
// floating-point additions.
double dotPlain(const double* x, const double* h, int n)
{
    double lanes[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j)
            lanes[j] += x[i + j] * h[i + j];
    double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i)
        sum += x[i] * h[i];
    return sum;
}

#if VELMOR_SRC_HAVE_AVX
// The target attribute allows these instructions in this one function, so it may run only after
// pickDotProduct has found both features. Fused operations and another grouping of the sums mean
// that its last bits can differ from dotPlain's.
__attribute__((target("avx2,fma"))) double dotAvx(const double* x, const double* h, int n)
{
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    int i = 0;
    // Two accumulators keep one multiply-add from waiting for the one before it. 95 taps go as 11
    // rounds of 8, one of 4 and 3 single ones.
    for (; i + 8 <= n; i += 8)
    {
        a0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + i), _mm256_loadu_pd(h + i), a0);
        a1 = _mm256_fmadd_pd(_mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(h + i + 4), a1);
    }
    if (i + 4 <= n)
    {
        a0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + i), _mm256_loadu_pd(h + i), a0);
        i += 4;
    }
    a0 = _mm256_add_pd(a0, a1);
    const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(a0), _mm256_extractf128_pd(a0, 1));
    double sum = _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
    for (; i < n; ++i)
        sum += x[i] * h[i];
    return sum;
}

using DotProduct = double (*)(const double*, const double*, int);
DotProduct pickDotProduct()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? dotAvx : dotPlain;
}
#else
using DotProduct = double (*)(const double*, const double*, int);
DotProduct pickDotProduct()
{
    return dotPlain;
}
#endif
} // namespace

// Compares exactly, since any difference calls for new tables. Linear interpolation is left out
// because it changes how the rows are read, not what they hold.
bool SampleRateConversion::Settings::operator==(const Settings& other) const
{
    return inputRate == other.inputRate && outputRate == other.outputRate && pitch == other.pitch &&
           filterLengthMs == other.filterLengthMs && cutOffScaling == other.cutOffScaling &&
           upSamplingFactor == other.upSamplingFactor && quality == other.quality;
}

SampleRateConversion::SampleRateConversion()
{
    m_pitchScale.initialize("PitchScale", "%", 0.0f, 1000.0f, 100.0f, 2);
    m_filterLengthMs.initialize("FilterLength", "ms", 0.1f, 100.0f, 1.5f, 2);
    m_cutOffScaling.initialize("CutOffScaling", "%", 50.0f, 100.0f, 100.0f, 2);
    m_upSamplingFactor.initialize("UpSamplingFactor", "", 1, 4096, 64, 0);
    m_linearInterpolation.initialize("LinearInterpolation", "", false);
    addParameter(&m_pitchScale);
    addParameter(&m_filterLengthMs);
    addParameter(&m_cutOffScaling);
    addParameter(&m_upSamplingFactor);
    addParameter(&m_linearInterpolation);
}

SampleRateConversion::~SampleRateConversion() = default;

std::string SampleRateConversion::getName() const
{
    return "ReSample";
}

bool SampleRateConversion::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // Written as !(rate > 0) so that a rate of NaN is refused as well. A refused format leaves the
    // previous one and its tables in use.
    if (input.getNumChannels() != output.getNumChannels() || !(input.getSampleRate() > 0.0) ||
        !(output.getSampleRate() > 0.0))
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    // The tables come before the reset, because the reset primes the queue with half of the new
    // filter length.
    updateSincTables();
    reset();
    return true;
}

void SampleRateConversion::setParameterValue(int index, float value, void* sender, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    // Other parameters need no new tables; linear interpolation is read by convert itself.
    if (index < pitchScaleIndex || index > upSamplingFactorIndex)
        return;
    Settings settings;
    Room inUse;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        settings = currentSettings();
        inUse = m_room;
    }
    if (!(settings.inputRate > 0.0) || !(settings.outputRate > 0.0))
        return;
    // Built without the lock, so that a block being processed does not wait for it, and so is
    // the storage a new step needs: under the lock only the queued samples are copied over.
    KernelPair kernels = buildKernels(settings);
    Room room = roomFor(kernels);
    Storage storage;
    // Storage is made ahead only for the channel count in use. With another count the queued
    // samples could not be carried over, and reserveFor does the sizing under the lock.
    if (room.channels == inUse.channels && (room.queued > inUse.queued || room.outputs > inUse.outputs))
    {
        // Neither size may come out smaller than what is in use, even when only the other one has
        // to grow.
        room.queued = std::max(room.queued, inUse.queued);
        room.outputs = std::max(room.outputs, inUse.outputs);
        storage = makeStorage(room);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A channel count above 0 tells that storage was made above.
        if (storage.room.channels > 0)
            takeOver(storage);
        // A format or block size set meanwhile may need more than was made above.
        reserveFor(kernels);
        // The running block keeps its old tables; process installs these at the start of a later
        // one, if the settings still match.
        m_pending = std::move(kernels);
    }
    // What the new storage replaced is released here, not on the processing thread.
}

void SampleRateConversion::setEstimatedBlockSize(int samples)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    // Room is made for the pending pair too, since the next block may switch to it.
    reserveFor(m_kernels);
    reserveFor(m_pending);
}

void SampleRateConversion::setMaximumOutputs(int samples)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // 0 stands for no given maximum, and roomFor then estimates the outputs itself.
    m_maximumOutputs = std::max(samples, 0);
    reserveFor(m_kernels);
    reserveFor(m_pending);
}

void SampleRateConversion::setQuality(Quality quality)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_quality == quality)
        return;
    m_quality = quality;
    const bool primed = m_kernels.converting != nullptr;
    const int oldLength = m_filterLength;
    updateSincTables();
    // The queue was primed with half of the old length. With another length the centre tap would
    // no longer meet the first input sample, so the stream starts afresh.
    if (primed && m_filterLength != oldLength)
        reset();
}

SampleRateConversion::Quality SampleRateConversion::getQuality() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_quality;
}

// Reads the formats, parameters and quality together; its callers hold m_mutex, so that the set
// belongs to one moment.
SampleRateConversion::Settings SampleRateConversion::currentSettings() const
{
    Settings settings;
    settings.inputRate = m_inputFormat.getSampleRate();
    settings.outputRate = m_outputFormat.getSampleRate();
    settings.pitch = m_pitchScale.getValue();
    settings.filterLengthMs = m_filterLengthMs.getValue();
    settings.cutOffScaling = m_cutOffScaling.getValue();
    settings.upSamplingFactor = m_upSamplingFactor.getValue();
    settings.quality = m_quality;
    return settings;
}

// The same lower limit as in buildKernels, so that the reported length ratio agrees with the step
// in use.
double SampleRateConversion::effectivePitch() const
{
    return std::max(static_cast<double>(m_pitchScale.getValue()), minimumPitch);
}

ProcessingInfo SampleRateConversion::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::streaming;
    // With an even length this much silence at the end makes `available` in process equal to the
    // input's length. For 66 taps the delay is 34: 33 zeros of priming + L + 34 - 66 - 1 = L.
    info.processingDelay = m_filterLength / 2 + 1;
    info.latency = 0;
    info.lengthRatio = m_inputFormat.getSampleRate() > 0.0
                           ? 100.0 * m_outputFormat.getSampleRate() / (effectivePitch() * m_inputFormat.getSampleRate())
                           : 1.0;
    info.length = 0;
    return info;
}

int SampleRateConversion::getFilterLength() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_filterLength;
}

int SampleRateConversion::getNumPhases() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The mask holds the number of rows less 1 for exact phases too, where the number need not be
    // a power of two and nothing is masked.
    return m_kernels.converting != nullptr ? m_kernels.converting->phaseMask + 1 : 1;
}

int SampleRateConversion::getNumOfTableBuildsInProcess() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_buildsInProcess;
}

void SampleRateConversion::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_readPosition = 0.0;
    m_phaseCount = 0;
    // 0 matches no exact table, so the next block derives its phase count anew from the read
    // position.
    m_phaseUp = 0;
    m_inputQueue.clear();
    const int channels = m_inputFormat.getNumChannels();
    // Half a filter of zeros puts the first input sample under the centre tap: with 66 taps, 33
    // zeros come first and position 0 is centred on queue sample 33.
    const int priming = m_filterLength / 2;
    if (channels > 0 && priming > 0)
    {
        // The zeros come from the kept block, which the tables' set-up sized.
        m_queueBlock.ensureDimensions(channels, priming);
        for (int c = 0; c < channels; ++c)
            vo::setToZero(m_queueBlock.getWritePointer(c), priming);
        m_inputQueue.add(m_queueBlock);
    }
}

// Drops what is queued without giving it out. A caller that wants the tail has to process the
// reported delay of silence first.
void SampleRateConversion::flush()
{
    reset();
}

void SampleRateConversion::updateSincTables()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Settings settings = currentSettings();
    if (!(settings.inputRate > 0.0) || !(settings.outputRate > 0.0))
        return;
    KernelPair kernels = buildKernels(settings);
    // Room is made before the tables go into use, so that process finds its blocks sized for them.
    reserveFor(kernels);
    install(std::move(kernels));
}

SampleRateConversion::Room SampleRateConversion::roomFor(const KernelPair& kernels) const
{
    Room room;
    room.channels = m_inputFormat.getNumChannels();
    if (room.channels < 1)
        return room;
    const long long block = std::max(getEstimatedBlockSize(), preparedBlock);
    for (const auto& kernel : {kernels.converting, kernels.bypassed})
    {
        if (kernel == nullptr)
            continue;
        // Between blocks the queue keeps the kernel's span, a step and the priming; a block adds
        // its samples, and every step over them gives an output.
        const long long step = static_cast<long long>(std::ceil(kernel->step));
        // For a block of 4096, 66 taps and a step of 0.91875 this gives 4096 + 66 + 1 + 16 = 4179
        // queued samples and 4549 + 2 = 4551 outputs.
        const auto queued = static_cast<int>(block + kernel->length + step + 16);
        const auto outputs = static_cast<int>(std::ceil(static_cast<double>(queued) / kernel->step)) + 2;
        room.queued = std::max(room.queued, queued);
        room.outputs = std::max(room.outputs, outputs);
    }
    // The caller's maximum replaces the estimate, whether it is larger or smaller.
    if (m_maximumOutputs > 0)
        room.outputs = m_maximumOutputs;
    return room;
}

SampleRateConversion::Storage SampleRateConversion::makeStorage(const Room& room)
{
    Storage storage;
    storage.room = room;
    size(room, storage.inputQueue, storage.queueBlock, storage.queueCopy, storage.output, storage.result);
    return storage;
}

namespace
{
/** Grown blocks are written where they are made: the processing thread would otherwise fault
    their pages in one by one. */
template <typename SignalType> void ensureWritten(SignalType& signal, int channels, int samples)
{
    if (signal.ensureDimensions(channels, samples))
        writeZeros(signal);
}
} // namespace

void SampleRateConversion::size(const Room& room, SignalQueue<Signal32>& inputQueue, Signal32& queueBlock,
                                Signal64& queueCopy, Signal64& output, Signal32& result)
{
    inputQueue.reserve(room.channels, room.queued);
    ensureWritten(queueBlock, room.channels, room.queued);
    ensureWritten(queueCopy, room.channels, room.queued);
    ensureWritten(output, room.channels, room.outputs);
    ensureWritten(result, room.channels, room.outputs);
}

// Swaps the larger blocks in, so that the old ones end up in storage and are released by the
// caller after the lock. The queue side and the output side are taken separately, each only if it
// grows. The caller holds m_mutex.
void SampleRateConversion::takeOver(Storage& storage)
{
    const Room& room = storage.room;
    // The format may have changed while the storage was being made; it then no longer fits and is
    // left unused.
    if (room.channels != m_room.channels)
        return;
    if (room.queued > m_room.queued)
    {
        // The queued samples go over through the new block, which has room for them all.
        const auto queued = static_cast<int>(m_inputQueue.getNumSamples());
        if (queued > 0)
        {
            storage.queueBlock.ensureDimensions(room.channels, queued);
            // Peeking leaves the old queue as it was, and the samples keep their order in the new
            // one. The read position therefore stays valid across the swap.
            m_inputQueue.peek(storage.queueBlock);
            storage.inputQueue.add(storage.queueBlock);
        }
        // Back to the full reserved size after its use for the copy, before it becomes the working
        // block.
        storage.queueBlock.ensureDimensions(room.channels, room.queued);
        std::swap(m_inputQueue, storage.inputQueue);
        std::swap(m_queueBlock, storage.queueBlock);
        std::swap(m_queueCopy, storage.queueCopy);
        m_room.queued = room.queued;
    }
    if (room.outputs > m_room.outputs)
    {
        std::swap(m_output, storage.output);
        std::swap(m_result, storage.result);
        m_room.outputs = room.outputs;
    }
}

void SampleRateConversion::reserveFor(const KernelPair& kernels)
{
    const Room room = roomFor(kernels);
    if (room.channels < 1 ||
        (room.channels == m_room.channels && room.queued <= m_room.queued && room.outputs <= m_room.outputs))
        return;
    // Sizes reached with another channel count say nothing about this one, so they start again
    // from 0. Otherwise the room only grows.
    if (room.channels != m_room.channels)
        m_room = Room{room.channels, 0, 0};
    m_room.queued = std::max(m_room.queued, room.queued);
    m_room.outputs = std::max(m_room.outputs, room.outputs);
    size(m_room, m_inputQueue, m_queueBlock, m_queueCopy, m_output, m_result);
}

// Needs a pair whose converting table exists. Its length stands for both tables, and a pair still
// pending is dropped as out of date.
void SampleRateConversion::install(KernelPair kernels)
{
    m_kernels = std::move(kernels);
    m_pending = KernelPair();
    m_filterLength = m_kernels.converting->length;
}

SampleRateConversion::KernelPair SampleRateConversion::buildKernels(const Settings& settings)
{
    const double ratio = settings.inputRate / settings.outputRate;
    const double pitch = std::max(static_cast<double>(settings.pitch), minimumPitch);
    KernelPair kernels;
    // The step is the distance in input samples between two outputs: a pitch of 200 at equal rates
    // gives 2, and so half as many outputs.
    kernels.converting = buildKernel(settings, ratio * pitch / 100.0);
    // Bypassing a pitch change at different rates still converts the rate, with its own cut-off.
    kernels.bypassed = kernels.converting->step == ratio ? kernels.converting : buildKernel(settings, ratio);
    return kernels;
}

std::shared_ptr<const SampleRateConversion::Kernel> SampleRateConversion::buildKernel(const Settings& settings,
                                                                                      double step)
{
    auto kernel = std::make_shared<Kernel>();
    kernel->settings = settings;
    kernel->step = step;
    const bool high = settings.quality == Quality::high;

    // 1.5 ms at 44100 Hz are 66.15 samples and give 66 taps. The length follows the input rate,
    // not the step.
    const double taps = std::nearbyint(static_cast<double>(settings.filterLengthMs) * settings.inputRate / 1000.0);
    int length = std::max(1, static_cast<int>(taps));
    if (high)
    {
        // Both tables of a pair share one length, so that the queue's priming fits either.
        const double ratio = settings.inputRate / settings.outputRate;
        const double widest = std::max({1.0, step, ratio});
        // Lowering the rate narrows the pass band, so the filter has to grow with the step: from
        // 48000 Hz to 44100 Hz the ratio is about 1.088 and the length 96.
        length = std::max(length, static_cast<int>(std::nearbyint(highQualityTaps * widest)));
    }

    // The phase is taken with a mask, so the factor must be a power of two.
    int phases = largestPowerOfTwoUpTo(std::max(1, settings.upSamplingFactor));
    if (high)
    {
        long long up = 0, down = 0;
        // One row per numerator of 1 / up: 160 rows for 44100 Hz to 48000 Hz. This number is
        // exempt from the power of two because convert counts these phases with a division and not
        // with the mask.
        if (exactRatio(step, up, down) && up * length <= maximumTableEntries)
        {
            kernel->up = up;
            kernel->down = down;
            phases = static_cast<int>(up);
        }
        else
        {
            // Positions can now fall between rows, so convert blends the two nearest ones whatever
            // the parameter says.
            phases = std::max(phases, highQualityPhases);
            kernel->interpolate = true;
        }
    }
    // Exact phases are left alone, as they were checked against the limit and dropping rows would
    // break the count. Otherwise 4096 phases of 2048 taps are halved once, to 2048.
    while (kernel->up == 0 && phases > 1 && static_cast<long long>(phases) * length > maximumTableEntries)
        phases /= 2;

    kernel->length = length;
    kernel->phaseMask = phases - 1;
    kernel->phaseShift = 0;
    while ((1 << kernel->phaseShift) < phases)
        ++kernel->phaseShift;

    // The cut-off relative to the input's Nyquist frequency. A step of 2 gives 0.5 against
    // aliasing, and 80 % scaling makes it 0.4; a step below 1 keeps the whole input band.
    const float fc = static_cast<float>(std::min(1.0 / step, 1.0)) * (settings.cutOffScaling / 100.0f);
    // The ends of the filter lie 5 sigma from its centre, where the Gaussian has fallen to about
    // 4e-6.
    const double sigma = static_cast<float>(length) * 0.1f;
    const int centre = length / 2;
    kernel->table = Signal64(phases, length);
    for (int i = 0; i < phases; ++i)
    {
        double* row = kernel->table.getWritePointer(i);
        for (int j = 0; j < length; ++j)
        {
            // Row i serves an output i / phases of a sample after the centre tap, so the sinc is
            // shifted by that fraction.
            const double x = static_cast<double>(j - centre) - static_cast<double>(i) / phases;
            const double argument = pi * fc * x;
            const double sinc = argument == 0.0 ? 1.0 : std::sin(argument) / argument;
            // The factor fc keeps the gain at low frequencies near 1 when a lower cut-off widens
            // the sinc.
            row[j] = fc * std::exp(-0.5 * (x / sigma) * (x / sigma)) * sinc;
        }
        // Only row 0 lies on whole samples, and only at full bandwidth do its other taps fall on
        // the zeros of the sinc. Such a row passes the centre sample through, so convert can copy
        // it.
        if (std::fmod(static_cast<double>(i) / phases - centre, 1.0) == 0.0 && fc == 1.0f)
            kernel->identityPhase = i;
    }
    return kernel;
}

Signal32 SampleRateConversion::process(const Signal32& input, bool bypass)
{
    if (input.getNumSamples() == 0)
        return input;

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bool changed = false;
    // With |= each parameter is asked, even after an earlier one has reported a change.
    changed |= m_pitchScale.fetchChanged();
    changed |= m_filterLengthMs.fetchChanged();
    changed |= m_cutOffScaling.fetchChanged();
    changed |= m_upSamplingFactor.fetchChanged();
    m_linearInterpolation.fetchChanged();
    if (changed || m_pending.converting != nullptr)
    {
        const Settings settings = currentSettings();
        // The pending pair counts only if it was built from the settings that hold now; a further
        // change may have come since.
        if (m_pending.converting != nullptr && m_pending.converting->settings == settings)
        {
            install(std::move(m_pending));
        }
        else if (m_kernels.converting != nullptr && !(m_kernels.converting->settings == settings) &&
                 settings.inputRate > 0.0 && settings.outputRate > 0.0)
        {
            // No matching pair was ready, so the tables are built here while the block waits. The
            // counter makes such builds visible.
            ++m_buildsInProcess;
            install(buildKernels(settings));
        }
        // A pair that did not match is dropped, so that it is not looked at again with each block.
        m_pending = KernelPair();
    }

    const int channels = m_inputFormat.getNumChannels();
    if (channels < 1 || m_kernels.converting == nullptr)
        return input;

    const Kernel& kernel = bypass ? *m_kernels.bypassed : *m_kernels.converting;
    // m_phaseCount has a meaning only together with the `up` it was counted in.
    if (kernel.up > 0 && kernel.up != m_phaseUp)
    {
        // Another table was in use: take over its position, on the nearest exact phase below.
        const double scaled = m_readPosition * static_cast<double>(kernel.up);
        const double nearest = std::nearbyint(scaled);
        // A read position of 0.5 becomes 80 of 160. The tolerance keeps a value such as 79.9999999
        // from dropping to 79, and the clamp below keeps one that rounds up to 160 within the
        // rows.
        const auto count = static_cast<long long>(std::abs(scaled - nearest) < 1e-6 ? nearest : std::floor(scaled));
        m_phaseCount = std::clamp(count, 0LL, kernel.up - 1);
        m_phaseUp = kernel.up;
    }

    if (input.getNumChannels() == channels)
    {
        m_inputQueue.add(input);
    }
    else
    {
        Signal32 matched(channels, input.getNumSamples(), 0.0f);
        // Channels the input lacks stay silent, and surplus ones are left out.
        for (int c = 0; c < std::min(channels, input.getNumChannels()); ++c)
            vo::copy(input.getReadPointer(c), matched.getWritePointer(c), input.getNumSamples());
        m_inputQueue.add(matched);
    }

    const int length = kernel.length;
    const auto queued = m_inputQueue.getNumSamples();
    // A row reads `length` samples from the whole part of its position; the one held back covers
    // interpolation reaching into the next sample. Negative while the queue is short, which gives
    // no outputs.
    const long long available = static_cast<long long>(queued) - length - 1;
    long long count = 0;
    if (kernel.up > 0)
    {
        // Every position before `available`: at the end of a stream, the reported delay of
        // silence then brings out each output whose time lies inside the input.
        const long long span = available * kernel.up - m_phaseCount;
        // Rounds up, since a position just below the end still counts: 100 samples with up = 160
        // and down = 147 give a span of 16000 and 109 outputs, the last at 108 * 147 = 15876.
        count = span > 0 ? (span + kernel.down - 1) / kernel.down : 0;
    }
    else if (kernel.settings.quality == Quality::high)
    {
        const double span = static_cast<double>(available) - m_readPosition;
        count = span > 0.0 ? static_cast<long long>(std::ceil(span / kernel.step)) : 0;
        // Division and multiplication round differently, so the last position is checked against
        // the end by the formula itself.
        while (count > 0 &&
               m_readPosition + static_cast<double>(count - 1) * kernel.step >= static_cast<double>(available))
            --count;
    }
    else
    {
        // Counts whole steps only, without the read position: 100 samples at a step of 3 give 33
        // outputs.
        const double steps = static_cast<double>(available) / kernel.step;
        count = steps >= 1.0 ? static_cast<long long>(steps) : 0;
    }
    if (count < 1)
    {
        // The input stays queued, and an empty result tells the caller that more is needed.
        m_result.ensureDimensions(channels, 0);
        return m_result;
    }
    const int n = static_cast<int>(count);

    const int q = static_cast<int>(queued);
    m_queueBlock.ensureDimensions(channels, q);
    // Only looks at the queue; the samples that later outputs need again stay in it.
    m_inputQueue.peek(m_queueBlock);
    m_queueCopy.ensureDimensions(channels, q);
    for (int c = 0; c < channels; ++c)
        vo::convert(m_queueBlock.getReadPointer(c), m_queueCopy.getWritePointer(c), q);
    m_output.ensureDimensions(channels, n);

    double position = m_readPosition;
    convert(kernel, channels, n, position);

    const double consumed = std::floor(position);
    // The position may pass `available` in the last step but not the end of the queue, because the
    // high-quality filter is far longer than a step and the other count stops at whole steps.
    m_inputQueue.skip(static_cast<int>(consumed));
    // Stays at or above 0 and below 1: after a position of 91.8, 91 samples leave the queue and
    // 0.8 is kept.
    m_readPosition = position - consumed;

    m_result.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
        vo::convert(m_output.getReadPointer(c), m_result.getWritePointer(c), n);
    return m_result;
}

void SampleRateConversion::convert(const Kernel& kernel, int channels, int n, double& position)
{
    const int length = kernel.length;
    const int centre = length / 2;
    const double start = position;
    // At step 1 each output is the sample under the centre tap, so the timing agrees with that of
    // the filtered paths.
    if (kernel.step == 1.0)
    {
        for (int c = 0; c < channels; ++c)
            vo::copy(m_queueCopy.getReadPointer(c) + centre, m_output.getWritePointer(c), n);
        position += n;
        // This path does not keep the phase count up to date, so the next exact table has to take
        // the position over.
        m_phaseUp = 0;
        return;
    }

    if (kernel.up > 0)
    {
        // Exact phases: the position is counted in 1 / up, so no row is ever rounded.
        static const DotProduct dot = pickDotProduct();
        const long long up = kernel.up;
        const long long down = kernel.down;
        long long base = 0;
        long long phase = m_phaseCount;
        for (int k = 0; k < n; ++k)
        {
            const double* row = kernel.table.getReadPointer(static_cast<int>(phase));
            for (int c = 0; c < channels; ++c)
            {
                const double* x = m_queueCopy.getReadPointer(c) + base;
                m_output.getWritePointer(c)[k] =
                    static_cast<int>(phase) == kernel.identityPhase ? x[centre] : dot(x, row, length);
            }
            // With up = 160 and down = 147, phase 100 goes to 247, which moves the base on by 1
            // and leaves phase 87.
            phase += down;
            base += phase / up;
            phase %= up;
        }
        m_phaseCount = phase;
        // The phase is below `up`, so the caller's floor returns the base, and the fraction it
        // keeps describes the same place as m_phaseCount.
        position = static_cast<double>(base) + static_cast<double>(phase) / static_cast<double>(up);
        return;
    }

    m_phaseUp = 0;
    const int phases = kernel.phaseMask + 1;
    const bool linear = kernel.interpolate || m_linearInterpolation.getValue();
    for (int c = 0; c < channels; ++c)
    {
        const double* x = m_queueCopy.getReadPointer(c);
        double* y = m_output.getWritePointer(c);
        auto at = [&](long long t)
        {
            // t counts in rows from the front of the queue. With 64 phases, position 2.75 is t =
            // 176: the shift gives sample 2 and the mask row 48.
            const long long base = t >> kernel.phaseShift;
            const int phase = static_cast<int>(t & kernel.phaseMask);
            if (phase == kernel.identityPhase)
                return x[base + centre];
            return vo::dotProduct(x + base, kernel.table.getReadPointer(phase), length);
        };
        // Every channel starts from the same position, so all get the same sequence of rows; the
        // end reached by the last one goes back to the caller.
        position = start;
        for (int k = 0; k < n; ++k)
        {
            const double scaled = position * phases;
            const auto t = static_cast<long long>(scaled);
            const double value = at(t);
            if (linear)
            {
                const float f = static_cast<float>(scaled - static_cast<double>(t));
                // After the last row, t + 1 carries into the next sample by itself: with 64
                // phases, 191 is row 63 of sample 2 and 192 is row 0 of sample 3.
                y[k] = value + (at(t + 1) - value) * f;
            }
            else
            {
                y[k] = value;
            }
            position += kernel.step;
        }
    }
}
} // namespace velmor::audio
