/*
 * Produces the late tail with a feedback delay network: delay lines are read, attenuated, mixed by
 * a Walsh-Hadamard transform and written back together with the new input. A block is mapped onto
 * one, two or four network channels, cut into frames no longer than the shortest line, then mapped
 * to the output speakers and run through a post filter carrying the phase randomisation and
 * equaliser. setFormat fixes the channels and reserves storage, and has to succeed before anything
 * but silence comes out. Parameter changes are picked up at the start of a block. The post filter
 * can instead be designed in rebuild on another thread, which holds the processing lock only for
 * the hand-over.
 */
#include "dsp/reverb/FdnReverb.h"

#include "dsp/signal/SpeakerDescription.h"
#include "dsp/signal/VectorDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::audio
{
namespace
{
// Four or eight samples at a time in GCC vector types: the baseline build leaves these loops
// scalar. Each lane does the scalar arithmetic in the same order, so the results are the same at
// every width; no fused multiply-adds, which would round differently.
using Vector4 = float __attribute__((vector_size(16)));
using Vector8 = float __attribute__((vector_size(32)));

// Copying through memcpy lets p have any alignment, which matters because runs start at arbitrary
// positions in the lines. Forced inlining puts the code into its caller, so that the eight-lane
// form is compiled for AVX2 there.
template <typename V> inline __attribute__((always_inline)) V load(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

template <typename V> inline __attribute__((always_inline)) void store(float* p, V v)
{
    std::memcpy(p, &v, sizeof(v));
}

/** dst = gain * src, count samples. */
template <typename V>
inline __attribute__((always_inline)) void scaleIntoWith(const float* src, float gain, float* dst, int count)
{
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(float));
    int t = 0;
    for (; t + lanes <= count; t += lanes)
        store(dst + t, gain * load<V>(src + t));
    // The remainder that does not fill a vector: of 10 samples with four lanes, 8 go through the
    // loop above and 2 through this one.
    for (; t < count; ++t)
        dst[t] = gain * src[t];
}

/** dst = z + share * (0.35 v + 0.65 u), count samples. */
template <typename V>
inline __attribute__((always_inline)) void feedIntoWith(const float* z, const float* v, const float* u, float share,
                                                        float* dst, int count)
{
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(float));
    int t = 0;
    // With a share of 0 the input drops out and dst receives z alone, which is how a frozen tail
    // circulates.
    for (; t + lanes <= count; t += lanes)
        store(dst + t, load<V>(z + t) + share * (0.35f * load<V>(v + t) + 0.65f * load<V>(u + t)));
    for (; t < count; ++t)
        dst[t] = z[t] + share * (0.35f * v[t] + 0.65f * u[t]);
}

/** Every stage of the Walsh-Hadamard butterflies on one value per line, a sample or a vector of them. */
template <typename T> inline __attribute__((always_inline)) void butterflies(T (&v)[FdnReverb::numLines])
{
    constexpr int n = FdnReverb::numLines;
    // e is the distance between partners and doubles per stage. After the last stage the final
    // value is the sum of all inputs, with a minus for those whose index has an odd number of set
    // bits; this is the one used as the network's output.
    for (int e = 1; e < n; e *= 2)
        for (int h = 0; h < n; h += 2 * e)
            for (int l = h; l < h + e; ++l)
            {
                const T a = v[l];
                const T b = v[l + e];
                v[l] = a + b;
                v[l + e] = a - b;
            }
}

/** The Walsh-Hadamard butterflies of the lines on count samples from t, all stages while a few
    samples are in registers, in the order of a pass per stage, so the sums are the same. */
template <typename V>
inline __attribute__((always_inline)) void walshHadamardWith(const std::array<float*, FdnReverb::numLines>& lines,
                                                             int from, int count)
{
    constexpr int n = FdnReverb::numLines;
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(float));
    // from is the start of a channel's section in the line signals, so t indexes the whole buffer
    // and not the frame.
    int t = from;
    for (; t + lanes <= from + count; t += lanes)
    {
        V v[n];
        for (int i = 0; i < n; ++i)
            v[i] = load<V>(lines[static_cast<size_t>(i)] + t);
        butterflies(v);
        for (int i = 0; i < n; ++i)
            store(lines[static_cast<size_t>(i)] + t, v[i]);
    }
    for (; t < from + count; ++t)
    {
        float v[n];
        for (int i = 0; i < n; ++i)
            v[i] = lines[static_cast<size_t>(i)][t];
        butterflies(v);
        for (int i = 0; i < n; ++i)
            lines[static_cast<size_t>(i)][t] = v[i];
    }
}

// Compiled with AVX2 instructions, so it may run only after cpu::hasAvx2() has said yes; scaleInto
// makes that choice. The other pairs below follow the same pattern.
__attribute__((target("avx2"))) void scaleIntoAvx(const float* src, float gain, float* dst, int count)
{
    scaleIntoWith<Vector8>(src, gain, dst, count);
}

void scaleInto(const float* src, float gain, float* dst, int count)
{
    if (cpu::hasAvx2())
        scaleIntoAvx(src, gain, dst, count);
    else
        scaleIntoWith<Vector4>(src, gain, dst, count);
}

__attribute__((target("avx2"))) void feedIntoAvx(const float* z, const float* v, const float* u, float share,
                                                 float* dst, int count)
{
    feedIntoWith<Vector8>(z, v, u, share, dst, count);
}

void feedInto(const float* z, const float* v, const float* u, float share, float* dst, int count)
{
    if (cpu::hasAvx2())
        feedIntoAvx(z, v, u, share, dst, count);
    else
        feedIntoWith<Vector4>(z, v, u, share, dst, count);
}

__attribute__((target("avx2"))) void walshHadamardAvx(const std::array<float*, FdnReverb::numLines>& lines, int from,
                                                      int count)
{
    walshHadamardWith<Vector8>(lines, from, count);
}

void walshHadamard(const std::array<float*, FdnReverb::numLines>& lines, int from, int count)
{
    if (cpu::hasAvx2())
        walshHadamardAvx(lines, from, count);
    else
        walshHadamardWith<Vector4>(lines, from, count);
}

/** A stretch of the network without decay shelves in which no line wraps: pointers to its
    first sample. */
struct NetworkRun
{
    // Network channels in use; entries of the arrays beyond it are not read.
    int channels = 0;
    // Weight of the new input: 1 normally, 0 while frozen.
    float share = 0.0f;
    // One attenuation per line, shared by its channels.
    const float* gains = nullptr;
    /** The channel whose mixed line feeds line i of channel j; it follows the parity of i. */
    int sources[FdnReverb::numLines][FdnReverb::maxNetworkChannels] = {};
    /** Null where the line reads as silence. */
    const float* reads[FdnReverb::maxNetworkChannels][FdnReverb::numLines] = {};
    // Points at the same samples as reads where those are not null: the oldest sample is replaced
    // by the newest.
    float* writes[FdnReverb::maxNetworkChannels][FdnReverb::numLines] = {};
    float* outs[FdnReverb::maxNetworkChannels] = {};
    const float* inputs[FdnReverb::maxNetworkChannels] = {};
};

/** Sample t of the run, or lanes of them from t: each line scaled by its gain, the butterflies
    across the lines of each channel, the last line out and every line fed back from the mixed
    line of its source channel, with the operations of the pass-by-pass form in its order. */
template <typename T> inline __attribute__((always_inline)) void networkStep(const NetworkRun& run, int t)
{
    constexpr int n = FdnReverb::numLines;
    constexpr bool scalar = sizeof(T) == sizeof(float);
    // All channels are read and mixed before any line is written. A line is fed from another
    // channel's mix, and its write lands on the sample just read, so merging the two loops would
    // overwrite input that a later channel still needs.
    T mixed[FdnReverb::maxNetworkChannels][n];
    for (int j = 0; j < run.channels; ++j)
    {
        // Mixed in a local array of fixed indices, so that the butterflies run in registers.
        T v[n];
#pragma GCC unroll 16
        for (int i = 0; i < n; ++i)
        {
            const float* read = run.reads[j][i];
            if constexpr (scalar)
                v[i] = read != nullptr ? run.gains[i] * read[t] : 0.0f;
            else
                v[i] = read != nullptr ? run.gains[i] * load<T>(read + t) : T{};
        }
        butterflies(v);
        if constexpr (scalar)
            run.outs[j][t] = v[n - 1];
        else
            store(run.outs[j] + t, v[n - 1]);
#pragma GCC unroll 16
        for (int i = 0; i < n; ++i)
            mixed[j][i] = v[i];
    }
    for (int j = 0; j < run.channels; ++j)
    {
        // The input's share, once per source (which follows the line's parity).
        T fed[2];
        for (int parity = 0; parity < 2; ++parity)
        {
            const int source = run.sources[parity][j];
            if constexpr (scalar)
                fed[parity] = run.share * (0.35f * run.inputs[source][t] + 0.65f * run.inputs[j][t]);
            else
                fed[parity] =
                    run.share * (0.35f * load<T>(run.inputs[source] + t) + 0.65f * load<T>(run.inputs[j] + t));
        }
#pragma GCC unroll 16
        for (int i = 0; i < n; ++i)
        {
            const T value = mixed[run.sources[i][j]][i] + fed[i % 2];
            if constexpr (scalar)
                run.writes[j][i][t] = value;
            else
                store(run.writes[j][i] + t, value);
        }
    }
}

template <typename V> inline __attribute__((always_inline)) void networkRunWith(const NetworkRun& run, int count)
{
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(float));
    int t = 0;
    // Whole vectors give the same result as single samples because a line is read and written at
    // the same index, so a value written in this run is not read again within it.
    for (; t + lanes <= count; t += lanes)
        networkStep<V>(run, t);
    for (; t < count; ++t)
        networkStep<float>(run, t);
}

__attribute__((target("avx2"))) void networkRunAvx(const NetworkRun& run, int count)
{
    networkRunWith<Vector8>(run, count);
}

void networkRun(const NetworkRun& run, int count)
{
    if (cpu::hasAvx2())
        networkRunAvx(run, count);
    else
        networkRunWith<Vector4>(run, count);
}
} // namespace

FdnReverb::FdnReverb()
{
    // Three coefficients each, the size that updateGains assigns later, so that storage exists
    // from the start.
    m_low.b.assign(3, 0.0);
    m_low.a.assign(3, 1.0);
    m_high = m_low;
    for (int i = 0; i < numLines; ++i)
        m_lineDelayTimes[static_cast<size_t>(i)] = 1.0f / (30.0f - 1.046875f * static_cast<float>(i));
    updateGains();
}

FdnReverb::~FdnReverb() = default;

bool FdnReverb::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate() || !isUsableSampleRate(input.getSampleRate()) ||
        input.getNumChannels() == 0 || output.getNumChannels() == 0)
        return false;

    // Mono or stereo with equal speakers on both sides goes straight through the network. Any
    // other pairing is mapped by speaker position, onto as many network channels as outputs up to
    // two and onto four beyond that, so there are never three.
    if (input.getSpeakers() == output.getSpeakers() && input.getNumChannels() <= 2)
    {
        m_mapChannels = false;
        m_numChannels = input.getNumChannels();
    }
    else
    {
        m_mapChannels = true;
        m_numChannels = output.getNumChannels() <= 2 ? output.getNumChannels() : 4;
    }
    m_phaseRandomization.initPhaseDistribution(output, 0.1f, 0.6f, 1);
    {
        // rebuild designs from these copies under m_designMutex alone, so processing need not wait
        // for it. It releases that mutex before taking m_mutex, so the nesting used here cannot
        // lock against it.
        std::lock_guard<std::mutex> designLock(m_designMutex);
        m_designPhases.copyDistributionFrom(m_phaseRandomization);
        m_designFormat = input;
        m_designChannels = m_numChannels;
    }
    // Room for the largest room, so that a new size allocates nothing.
    {
        // The longest line at full size (5 times), stretched by at most one line step.
        const float longest = *std::max_element(m_lineDelayTimes.begin(), m_lineDelayTimes.end());
        const double stretch = std::max(1.0f, m_lineDelayTimes[1] / m_lineDelayTimes[0]);
        // At 48 kHz this is 17396 samples: 69.9 ms times 5, times the step of 1.036, rounded up,
        // plus 2 for rounding differences from the lengths computed in updateRoomSize.
        const size_t most = static_cast<size_t>(std::ceil(5.0 * longest * stretch * input.getSampleRate())) + 2;
        for (auto& lines : m_delayLines)
            for (auto& line : lines)
                if (line.capacity < static_cast<int>(most))
                {
                    // Written once here: the line's first pass would otherwise fault its pages in
                    // one by one while processing.
                    line.buffer.reset(new float[most]());
                    line.capacity = static_cast<int>(most);
                }
        // Frames are at most the shortest line long.
        const size_t frame = static_cast<size_t>(std::ceil(5.0 * m_lineDelayTimes[0] * input.getSampleRate())) + 2;
        for (auto& signal : m_lineSignals)
            signal.resize(std::max(signal.size(), frame * maxNetworkChannels));
    }
    // The lengths come first, since they set the frame size. The post filter must have its new
    // response before reset runs silence through it.
    updateRoomSize();
    updatePostProcessor();
    reset();
    return true;
}

int FdnReverb::getLineLength(int line, int channel) const
{
    // Throws std::out_of_range for a bad index; a channel that is not in use reports 0.
    return m_delayLines.at(static_cast<size_t>(line)).at(static_cast<size_t>(channel)).length;
}

// Recomputes all line lengths and restarts the lines, so the sounding tail is lost. It also
// refreshes the gains, as these depend on the delays.
void FdnReverb::updateRoomSize()
{
    const int n = std::max(m_numChannels, 1);
    const double rate = m_inputFormat.getSampleRate();
    const float scale = 1.0f + 4.0f * value(roomSize) / 100.0f;
    const float stretch = std::pow(m_lineDelayTimes[1] / m_lineDelayTimes[0], 1.0f / static_cast<float>(n));
    for (int i = 0; i < numLines; ++i)
    {
        const float delay = scale * m_lineDelayTimes[static_cast<size_t>(i)];
        for (int j = 0; j < maxNetworkChannels; ++j)
        {
            auto& line = m_delayLines[static_cast<size_t>(i)][static_cast<size_t>(j)];
            // Restarts the line from silence without clearing it (see Line).
            line.position = 0;
            line.primed = false;
            if (j >= m_numChannels || !isUsableSampleRate(rate))
            {
                line.length = 0;
                continue;
            }
            const int k = n == 2 ? j : j / 2 + 2 * (j % 2);
            line.length =
                static_cast<int>(std::pow(static_cast<double>(stretch), k) * (static_cast<double>(delay) * rate));
            // After setFormat the capacity normally suffices. The contents need no clearing, as an
            // unprimed line is not read before it has been written.
            if (line.capacity < line.length)
            {
                line.buffer.reset(new float[static_cast<size_t>(line.length)]);
                line.capacity = line.length;
            }
        }
    }
    m_maxFrame = m_delayLines[0][0].length;
    for (auto& signal : m_lineSignals)
        if (signal.size() < static_cast<size_t>(m_maxFrame) * maxNetworkChannels)
            signal.resize(static_cast<size_t>(m_maxFrame) * maxNetworkChannels);
    updateGains();
}

void FdnReverb::updateGains()
{
    const double rate = m_inputFormat.getSampleRate();
    if (!isUsableSampleRate(rate))
        return;
    const float time = value(reverbTime);
    const bool frozen = isOn(freeze);
    const float scale = 1.0f + 4.0f * value(roomSize) / 100.0f;
    // Corners stay at or below 0.45 of the rate, short of half the rate, where the shelf formulas
    // degenerate.
    const float ceiling = static_cast<float>(rate) * 0.5f * 0.9f;
    // The shelf gain parameters are percentages of the reverb time: 50 means the lows decay in
    // half the time.
    const float lowTime = value(decayEq + lowShelfGain) / 100.0f;
    const float highTime = value(decayEq + highShelfGain) / 100.0f;
    const float lowCorner = std::min(ceiling, value(decayEq + lowShelfFrequency) * 1.4142135f);
    const float highCorner = std::min(ceiling, value(decayEq + highShelfFrequency) * 0.70710677f);
    for (int i = 0; i < numLines; ++i)
    {
        const float a = scale * m_lineDelayTimes[static_cast<size_t>(i)];
        // Loses 60 dB per reverb time over repeated passes. With a = 86.7 ms and 2 s the decay is
        // 1000^-0.0433 = 0.741, giving 0.185. The factor 0.25 normalises the transform for sixteen
        // lines, so frozen lines keep their energy.
        const float gain = frozen ? 0.25f : 0.25f * std::pow(1000.0f, -a / time);
        m_lineGains[static_cast<size_t>(i)] = gain;

        const double gL = 0.25 * std::pow(1000.0, -static_cast<double>(a) / (time * lowTime));
        // The shelf only has to make up the ratio between the gain for the low decay time and the
        // line's own gain; A is its square root, as the shelf formulas expect. At 100 % the two
        // are equal, A is 1 and the numerator equals the denominator, so the filter passes the
        // signal unchanged.
        const double A = std::sqrt(gL / gain);
        const double w0 = 2.0 * M_PI * std::min(0.45, static_cast<double>(lowCorner) / rate);
        // Corresponds to a Q of 1 / sqrt(2), the same slope as the high shelf below.
        const double alpha = std::sin(w0) * std::sqrt(2.0) / 2.0;
        const double c = std::cos(w0);
        const double r = 2.0 * std::sqrt(A) * alpha;
        // In place into kept coefficients: a new decay allocates nothing.
        IirCoefficients& low = m_low;
        low.b.assign(
            {A * ((A + 1) - (A - 1) * c + r), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - r)});
        low.a.assign({(A + 1) + (A - 1) * c + r, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - r});

        const double gH = 0.25 * std::pow(1000.0, -static_cast<double>(a) / (time * highTime));
        // The high shelf as IirCoefficients::createHighShelf designs it.
        IirCoefficients& high = m_high;
        {
            const double wH = 2.0 * M_PI * std::min(static_cast<double>(highCorner) / rate, 0.45);
            const double cosW = std::cos(wH);
            const double AH = std::sqrt(gH / gain);
            const double twoSqrtAAlpha = 2.0 * std::sqrt(AH) * std::sin(wH) * (std::sqrt(2.0) / 2.0);
            high.b.assign({AH * ((AH + 1.0) + (AH - 1.0) * cosW + twoSqrtAAlpha),
                           -2.0 * AH * ((AH - 1.0) + (AH + 1.0) * cosW),
                           AH * ((AH + 1.0) + (AH - 1.0) * cosW - twoSqrtAAlpha)});
            high.a.assign({(AH + 1.0) - (AH - 1.0) * cosW + twoSqrtAAlpha, 2.0 * ((AH - 1.0) - (AH + 1.0) * cosW),
                           (AH + 1.0) - (AH - 1.0) * cosW - twoSqrtAAlpha});
        }
        // Set for all channels, used or not. The slightly longer delays of the higher channels
        // share the gain and shelves of their line.
        for (int j = 0; j < maxNetworkChannels; ++j)
        {
            m_lowShelves[static_cast<size_t>(i)][static_cast<size_t>(j)].setCoefficients(low);
            m_highShelves[static_cast<size_t>(i)][static_cast<size_t>(j)].setCoefficients(high);
        }
    }
}

Signal32 FdnReverb::designPostResponse(PhaseRandomization& distribution, const AudioFormat& input) const
{
    // A real transform of length N has N / 2 + 1 bins, and 2 * bins - 2 is N again, so bin b lies
    // at b * rate / N. The caller must hold the lock that belongs to the distribution it passes.
    const int bins = distribution.getTransformLength() / 2 + 1;
    const double rate = input.getSampleRate();
    std::vector<float> frequencies(static_cast<size_t>(bins));
    for (int b = 0; b < bins; ++b)
        frequencies[static_cast<size_t>(b)] = static_cast<float>(b * rate / (2.0 * bins - 2.0));
    return distribution.getCoefficients(getEqFrequencyResponse(frequencies));
}

void FdnReverb::updatePostProcessor()
{
    if (m_numChannels == 0)
        return;
    // Replaces the response at once, without the crossfade that an offered stage gets.
    m_postProcessor.getFilter().setImpulseResponse(designPostResponse(m_phaseRandomization, m_inputFormat));
}

void FdnReverb::rebuild()
{
    std::unique_ptr<FilterTakeOver::Stage> stage;
    {
        std::lock_guard<std::mutex> designLock(m_designMutex);
        if (m_designChannels == 0)
            return;
        // Prepared for the size of the last processed block, so that the next one of that size
        // needs no allocation; 1 stands in before the first block.
        stage = FilterTakeOver::prepare(designPostResponse(m_designPhases, m_designFormat),
                                        std::max(m_lastBlock.load(), 1));
    }
    std::unique_ptr<FilterTakeOver::Stage> retired;
    {
        // At a block boundary: run holds the lock for a whole block.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // setFormat may have changed the channel count after the design lock was released. The
        // stage then no longer fits and is dropped.
        if (stage->filter.getNumChannels() != m_postProcessor.getFilter().getNumChannels())
            return;
        m_postProcessor.offer(stage);
        retired = m_postProcessor.takeRetired();
    }
    // What was replaced is released here, off the processing thread.
}

// Runs one silent block so that all work buffers reach the size of blockSize before the reverb is
// heard, then resets. The early return makes repeated calls with the same size cheap. process
// locks again, which the recursive mutex allows.
void FdnReverb::prepareIdle(int blockSize)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (blockSize <= 0 || blockSize == m_idlePreparedFor || m_numChannels == 0)
        return;
    m_idlePreparedFor = blockSize;
    silence(m_silentInput, m_inputFormat.getNumChannels(), blockSize);
    process(m_silentInput, m_idleOutput);
    reset();
}

// Only sizes the two signals that prepareIdle uses; the network is not run and its state stays.
void FdnReverb::reserveIdle(int blockSize)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (blockSize <= 0 || m_numChannels == 0)
        return;
    silence(m_silentInput, m_inputFormat.getNumChannels(), blockSize);
    m_idleOutput.ensureDimensions(m_outputFormat.getNumChannels(), blockSize);
}

void FdnReverb::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& line : m_lowShelves)
        for (auto& state : line)
            state.reset();
    for (auto& line : m_highShelves)
        for (auto& state : line)
            state.reset();
    // Restarts the lines without clearing their memory and takes over the current room size.
    updateRoomSize();
    m_postProcessor.reset();
    if (m_numChannels > 0 && getEstimatedBlockSize() > 0)
    {
        // Kept blocks: a reset on switching to this reverb while processing allocates nothing.
        silence(m_silentOutput, m_outputFormat.getNumChannels(), getEstimatedBlockSize());
        m_postProcessor.getFilter().processMultiple(m_silentOutput, m_resetOutputs);
    }
}

// Gives the same split as run: with a maximum of 1600, a block of 4000 becomes 1600, 1600 and 800,
// and a shorter block stays whole.
std::vector<int> FdnReverb::getFrameLengths(int n) const
{
    std::vector<int> frames;
    if (n < m_maxFrame || m_maxFrame <= 0)
    {
        frames.push_back(n);
        return frames;
    }
    for (int offset = 0; offset < n; offset += m_maxFrame)
        frames.push_back(std::min(m_maxFrame, n - offset));
    return frames;
}

std::array<float, FdnReverb::maxNetworkChannels> FdnReverb::mappingWeights(const SpeakerDescription& speaker) const
{
    // Speaker coordinates of -1 to 1 become 0 to 1; values outside would put a negative number
    // under a root below. With four channels the squared weights add up to 1, so power does not
    // depend on position. A speaker at x = 0, y = 1 feeds channels 0 and 1 with 0.707 each.
    const float X = (speaker.x + 1.0f) * 0.5f;
    const float Y = (speaker.y + 1.0f) * 0.5f;
    std::array<float, maxNetworkChannels> w{};
    w[0] = std::sqrt(1.0f - X) * std::sqrt(Y);
    if (m_numChannels >= 2)
        w[1] = std::sqrt(X) * std::sqrt(Y);
    if (m_numChannels == 4)
    {
        w[2] = std::sqrt(1.0f - X) * std::sqrt(1.0f - Y);
        w[3] = std::sqrt(X) * std::sqrt(1.0f - Y);
    }
    return w;
}

Signal32 FdnReverb::process(const Signal32& input, bool bypass)
{
    Signal32 silent;
    // The kept output is handed out shared; the next block separates from it only if the
    // caller still holds it.
    return run(input, bypass, silent) ? *m_result : silent;
}

void FdnReverb::process(const Signal32& input, Signal32& output)
{
    // On false, run has already written the silence into output.
    if (!run(input, false, output))
        return;
    const Signal32& result = *m_result;
    output.ensureDimensions(result.getNumChannels(), result.getNumSamples());
    for (int c = 0; c < result.getNumChannels(); ++c)
        std::memcpy(output.getWritePointer(c), result.getReadPointer(c),
                    static_cast<size_t>(result.getNumSamples()) * sizeof(float));
}

// Returns true with m_result pointing at the post filter's kept output, which holds until the next
// block, or false after filling silent instead.
bool FdnReverb::run(const Signal32& input, bool bypass, Signal32& silent)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int n = input.getNumSamples();
    if (m_numChannels == 0)
    {
        silence(silent, input.getNumChannels(), n);
        return false;
    }

    // Every mark is read (and so cleared) before deciding.
    bool changed[numBaseParameters] = {};
    for (int i = 0; i < getNumOfParameters(); ++i)
        if (auto* p = parameterAt(i))
        {
            const bool c = p->fetchChanged();
            // Derived classes may have parameters beyond the base ones; their marks are cleared
            // too but must not be written past the array.
            if (i < numBaseParameters)
                changed[i] = c;
        }
    // Both ends are included.
    const auto anyOf = [&](int from, int to)
    { return std::any_of(changed + from, changed + to + 1, [](bool c) { return c; }); };
    // New gains and shelves act on the running tail, whereas a new room size restarts the lines.
    if (changed[reverbTime] || changed[freeze] || anyOf(decayEq, decayEq + eqSize - 1))
        updateGains();
    if (changed[roomSize])
        updateRoomSize();
    // An owner that rebuilds hands the new filter over through rebuild.
    if (anyOf(outputEq, inputEq + eqSize - 1) && !isRebuiltElsewhere())
        updatePostProcessor();

    const int outputs = m_outputFormat.getNumChannels();
    // Comes after the parameter checks, so changes made during bypass are taken in. The network
    // itself stands still.
    if (bypass || n == 0)
    {
        silence(silent, outputs, n);
        return false;
    }

    // Work buffers keep their storage from block to block; only a longer block grows them.
    const bool direct = !m_mapChannels && input.getNumChannels() == m_numChannels;
    if (direct)
    {
        m_networkInput = input;
    }
    else
    {
        m_networkInput.ensureDimensions(m_numChannels, n);
        for (int k = 0; k < m_numChannels; ++k)
            std::fill(m_networkInput.getWritePointer(k), m_networkInput.getWritePointer(k) + n, 0.0f);
    }
    // The block has a different channel count from the format: shared channels are copied, and
    // network channels without an input stay at zero.
    if (!direct && !m_mapChannels)
    {
        for (int c = 0; c < std::min(input.getNumChannels(), m_numChannels); ++c)
            std::memcpy(m_networkInput.getWritePointer(c), input.getReadPointer(c),
                        static_cast<size_t>(n) * sizeof(float));
    }
    else if (m_mapChannels)
    {
        // Speaker positions exist only for the channels of the format, so extra channels in the
        // block are ignored. Low-frequency channels do not feed the network.
        for (int c = 0; c < std::min(input.getNumChannels(), m_inputFormat.getNumChannels()); ++c)
        {
            const SpeakerDescription& speaker = m_inputFormat.getSpeakerDescription(c);
            if (speaker.isLowFrequencyOnly())
                continue;
            const auto w = mappingWeights(speaker);
            const float* in = input.getReadPointer(c);
            for (int k = 0; k < m_numChannels; ++k)
            {
                if (w[static_cast<size_t>(k)] <= 0.0f)
                    continue;
                float* out = m_networkInput.getWritePointer(k);
                for (int t = 0; t < n; ++t)
                    out[t] += w[static_cast<size_t>(k)] * in[t];
            }
        }
    }
    m_networkOutput.ensureDimensions(m_numChannels, n);

    // A block shorter than the shortest line is one frame; otherwise frames follow in order,
    // because each reads what earlier ones wrote.
    const int frame = m_maxFrame > 0 && n >= m_maxFrame ? m_maxFrame : n;
    for (int offset = 0; offset < n; offset += frame)
        processTailFrame(offset, std::min(frame, n - offset));
    // The caller's copy of the network input must not outlive the block.
    if (direct)
        m_networkInput = Signal32();

    if (m_mapChannels)
    {
        m_mapped.ensureDimensions(outputs, n);
        for (int c = 0; c < outputs; ++c)
        {
            float* out = m_mapped.getWritePointer(c);
            // Cleared because the network channels are added up below; low-frequency outputs stay
            // silent.
            std::fill(out, out + n, 0.0f);
            const SpeakerDescription& speaker = m_outputFormat.getSpeakerDescription(c);
            if (speaker.isLowFrequencyOnly())
                continue;
            const auto w = mappingWeights(speaker);
            for (int k = 0; k < m_numChannels; ++k)
            {
                if (w[static_cast<size_t>(k)] <= 0.0f)
                    continue;
                const float* net = m_networkOutput.getReadPointer(k);
                for (int t = 0; t < n; ++t)
                    out[t] += w[static_cast<size_t>(k)] * net[t];
            }
        }
    }
    // Atomic, since rebuild reads it without holding m_mutex.
    m_lastBlock.store(n);
    m_result = &m_postProcessor.process(m_mapChannels ? m_mapped : m_networkOutput).front();
    return true;
}

// Advances the network by one frame of at most m_maxFrame samples. Without shelves, everything
// happens sample by sample in networkRun; with shelves, each line's frame is first laid out in
// m_lineSignals, because the filters need a stretch of consecutive samples.
void FdnReverb::processTailFrame(int offset, int frameLength)
{
    const int n = m_numChannels;
    const int stride = m_maxFrame;
    const bool frozen = isOn(freeze);
    const bool lowShelf = isOn(decayEq + lowShelfEnable) && !frozen;
    const bool highShelf = isOn(decayEq + highShelfEnable) && !frozen;
    // Which channel's mix feeds line i of channel j. With four channels, even lines swap front and
    // back (0 with 2, 1 with 3) and odd lines swap left and right (0 with 1, 2 with 3); two
    // channels swap with each other, and one feeds itself. As each case is a permutation, no
    // energy is gained or lost.
    const auto sourceOf = [n](size_t i, int j)
    {
        if (n == 4 && i % 2 == 0)
            return (j + 2) % 4;
        return n >= 2 ? j ^ 1 : j;
    };

    if (!lowShelf && !highShelf)
    {
        // Every step on a few samples while they are in registers, cut where a line wraps.
        NetworkRun run;
        run.channels = n;
        run.share = frozen ? 0.0f : 1.0f;
        run.gains = m_lineGains.data();
        // Room for one wrap per line and channel plus the two ends of the frame.
        std::array<int, numLines * maxNetworkChannels + 2> cuts{};
        int count = 0;
        cuts[static_cast<size_t>(count++)] = 0;
        cuts[static_cast<size_t>(count++)] = frameLength;
        for (size_t i = 0; i < numLines; ++i)
            for (int j = 0; j < n; ++j)
            {
                run.sources[i][j] = sourceOf(i, j);
                const auto& line = m_delayLines[i][static_cast<size_t>(j)];
                // A line of 1600 samples at position 1400 wraps 200 samples into a frame of 512,
                // which adds a cut at 200. A wrap exactly at the frame's end needs none.
                if (line.length - line.position < frameLength)
                    cuts[static_cast<size_t>(count++)] = line.length - line.position;
            }
        std::sort(cuts.begin(), cuts.begin() + count);
        for (int c = 0; c + 1 < count; ++c)
        {
            const int from = cuts[static_cast<size_t>(c)];
            const int to = cuts[static_cast<size_t>(c + 1)];
            // Lines wrapping at the same sample leave equal cuts behind, hence empty stretches.
            if (from == to)
                continue;
            for (int j = 0; j < n; ++j)
            {
                run.outs[j] = m_networkOutput.getWritePointer(j) + offset + from;
                run.inputs[j] = m_networkInput.getReadPointer(j) + offset + from;
                for (size_t i = 0; i < numLines; ++i)
                {
                    const auto& line = m_delayLines[i][static_cast<size_t>(j)];
                    // No wrap lies inside a stretch, so testing its first sample settles the whole
                    // of it.
                    const bool wrapped = line.position + from >= line.length;
                    float* at = line.buffer.get() + line.position + from - (wrapped ? line.length : 0);
                    // Before its first wrap a line reads as silence (see Line).
                    run.reads[j][i] = line.primed || wrapped ? at : nullptr;
                    run.writes[j][i] = at;
                }
            }
            networkRun(run, to - from);
        }
        for (auto& lines : m_delayLines)
            for (int j = 0; j < n; ++j)
            {
                auto& line = lines[static_cast<size_t>(j)];
                // Moved only after all stretches, as their pointers are computed from the position
                // at the start of the frame.
                line.position += frameLength;
                if (line.position >= line.length)
                {
                    line.position -= line.length;
                    line.primed = true;
                }
            }
        return;
    }

    for (size_t i = 0; i < numLines; ++i)
    {
        float* signal = m_lineSignals[i].data();
        for (int j = 0; j < n; ++j)
        {
            const auto& line = m_delayLines[i][static_cast<size_t>(j)];
            // Channel j occupies its own section of the line's signal, stride samples apart.
            float* dst = signal + j * stride;
            // The frame never exceeds the shortest line: it wraps at most once, into samples
            // written since the line (re)started.
            const int first = std::min(frameLength, line.length - line.position);
            const float gain = m_lineGains[i];
            const float* ahead = line.buffer.get() + line.position;
            if (line.primed)
                scaleInto(ahead, gain, dst, first);
            else
                std::fill(dst, dst + first, 0.0f);
            scaleInto(line.buffer.get(), gain, dst + first, frameLength - first);
            // Applied in place after the line gain, so the loop loses the extra amount per pass at
            // low or high frequencies. The filters keep their state per line and channel across
            // frames.
            if (lowShelf)
                m_lowShelves[i][static_cast<size_t>(j)].process(dst, dst, frameLength);
            if (highShelf)
                m_highShelves[i][static_cast<size_t>(j)].process(dst, dst, frameLength);
        }
    }

    // Unnormalised Walsh-Hadamard transform across the lines; 0.25 in the gains makes it orthogonal.
    // All stages on a few samples at a time while they are in registers, not a pass per stage.
    std::array<float*, numLines> lines{};
    for (size_t i = 0; i < numLines; ++i)
        lines[i] = m_lineSignals[i].data();
    for (int j = 0; j < n; ++j)
        walshHadamard(lines, j * stride, frameLength);

    // The last line of the mix is the output, as in networkStep.
    for (int j = 0; j < n; ++j)
        std::memcpy(m_networkOutput.getWritePointer(j) + offset, m_lineSignals[numLines - 1].data() + j * stride,
                    static_cast<size_t>(frameLength) * sizeof(float));

    const float inputShare = frozen ? 0.0f : 1.0f;
    // Starts only when all lines have been read and mixed, since the writes below replace the
    // samples read above. When the frame does not wrap, the second run has length 0.
    for (size_t i = 0; i < numLines; ++i)
    {
        const float* signal = m_lineSignals[i].data();
        for (int j = 0; j < n; ++j)
        {
            const int source = sourceOf(i, j);
            const float* z = signal + source * stride;
            const float* vIn = m_networkInput.getReadPointer(source) + offset;
            const float* uIn = m_networkInput.getReadPointer(j) + offset;
            auto& line = m_delayLines[i][static_cast<size_t>(j)];
            // In two straight runs, before and after the wrap.
            const int first = std::min(frameLength, line.length - line.position);
            float* ahead = line.buffer.get() + line.position;
            feedInto(z, vIn, uIn, inputShare, ahead, first);
            feedInto(z + first, vIn + first, uIn + first, inputShare, line.buffer.get(), frameLength - first);
            line.position += frameLength;
            if (line.position >= line.length)
            {
                // Subtracting keeps the overshoot, so the next frame continues right after the
                // last written sample.
                line.position -= line.length;
                line.primed = true;
            }
        }
    }
}

// This network adds no early part of its own: the result is silence, one signal per output with a
// channel per input, as long as the first signal passed in. The caller can add its reflections on
// top.
std::vector<Signal32> FdnReverb::getEarlyReflectionsIRs(const std::vector<Signal32>& irs)
{
    if (irs.empty())
        return {};
    return std::vector<Signal32>(static_cast<size_t>(m_outputFormat.getNumChannels()),
                                 Signal32(m_inputFormat.getNumChannels(), irs.front().getNumSamples(), 0.0f));
}
} // namespace velmor::audio
