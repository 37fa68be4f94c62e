#include "dsp/restoration/denoise/NoiseEstimator.h"

#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/blocks/MapScale.h"
#include "dsp/restoration/BinSmoothing.h"
#include "dsp/signal/VectorDispatch.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The per-bin loops of a frame are cloned wide (VELMOR_CLONES_WIDE): sixteen at a time where the
// processor has AVX-512, eight where it has AVX2, the same operations in every width, so the
// estimate does not depend on the processor.

namespace velmor::audio
{
namespace
{
// In the adaptive modes the lowest level of a bin is its noise floor only when this share of the
// window's frames lies within a few decibels above it: smoothed noise hovers near its floor,
// whereas a clean signal only passes through its quietest level, and taking that for noise
// would cut the signal's own quieter bins.
constexpr double settledShare = 0.7;

// Noise moves a bin's magnitude from frame to frame at random: between frames that share no
// samples two Rayleigh-distributed magnitudes differ by at least fluctuationStep times their sum
// in 80 % of the frames, the skirts of a held note in few. A bin whose magnitude moved so in less
// than fluctuatingShare of the recent frames is taken for music, however still its level stands,
// and does not settle (requireFluctuation). Through the adaptive defaults, clean music that starts
// at once with no pause (seeds 0-3): a bass under 60 Hz with drums kept 29.3-30.8 dB SI-SDR, now
// 31.6-33.1; held chords 38.4-43.2, now 39.5-45.0; under white and pink noise at 0 and 10 dB SNR
// speech, held chords, piano, bass and dense music stay within 0.1 dB, a bass at 0 dB gains 0.6.
constexpr float fluctuationStep = 0.1f;
constexpr float fluctuatingShare = 0.6f;
constexpr double fluctuationPrior = 0.25;

/** Whether at least settled of a bin's counts lie from its lowest slot to spread slots above it
    (below levels); always true for a settled count of 0. */
inline bool settlesAt(const int* counts, int lowest, int levels, int spread, int settled)
{
    if (settled <= 0)
        return true;
    int near = 0;
    for (int k = lowest, last = std::min(lowest + spread, levels - 1); k <= last; ++k)
        near += counts[k];
    return near >= settled;
}

/** The held floor (see NoiseEstimator::getHeldNoiseMagnitudes) of n bins from their lowest slots
    and their counts, levels apart, for a spread known when compiled; a settled floor rises by at
    most rise. */
/** How a bin's held floor moves: from its lowest level, which it has settled at; keeping the
    floor it had, no higher than that level; or, empty, no floor. */
constexpr int32_t holdEmpty = -1;
constexpr int32_t holdKeep = 0;
constexpr int32_t holdSettled = 1;

/** The held floor's steps (see NoiseEstimator::getHeldNoiseMagnitudes) of n bins from their lowest
    slots and their counts, levels apart, for a spread known when compiled, and the bins' lowest
    levels. */
template <int Spread>
void holdSteps(const int* counts, int levels, const int16_t* lowest, int n, int settled, const float* magnitudes,
               const float* moving, int32_t* steps, float* lowestLevels)
{
#pragma GCC unroll 4
    for (int j = 0; j < n; ++j, counts += levels)
    {
        const int low = lowest[j];
        bool settles;
        if (low + Spread < levels)
        {
            int near = counts[low];
            for (int k = 1; k <= Spread; ++k)
                near += counts[low + k];
            settles = near >= settled;
        }
        else
            settles = low < levels && settlesAt(counts, low, levels, Spread, settled);
        settles = settles && (moving == nullptr || moving[j] >= fluctuatingShare);
        // An empty bin's slot (levels) reads the top level, which it does not use.
        lowestLevels[j] = magnitudes[low];
        steps[j] = settles ? holdSettled : low < levels ? holdKeep : holdEmpty;
    }
}

/** The held floor and the output of n bins by their steps; a settled floor rises by at most
    rise. Apart from the counts' steps, so that it runs eight at a time, in the operations of
    one at a time (std::min(a, b) is b < a ? b : a). */
VELMOR_CLONES_WIDE void holdRun(const int32_t* steps, const float* lowestLevels, int n, float rise, float* heldFloor,
                                float* out)
{
    int j = 0;
#if defined(__GNUC__) && !defined(__clang__)
    typedef float Floats __attribute__((vector_size(32)));
    typedef int32_t Ints __attribute__((vector_size(32)));
    for (; j + 8 <= n; j += 8)
    {
        Floats level;
        Floats before;
        Ints step;
        std::memcpy(&level, lowestLevels + j, sizeof(level));
        std::memcpy(&before, heldFloor + j, sizeof(before));
        std::memcpy(&step, steps + j, sizeof(step));
        const Floats limit = before * rise;
        const Floats lower = limit < level ? limit : level;
        const Floats risen = before > 0.0f ? lower : level;
        const Floats kept = level < before ? level : before;
        const Ints settles = step == holdSettled;
        Floats result = step == holdKeep ? kept : Floats{};
        result = settles ? risen : result;
        const Floats floor = settles ? risen : before;
        std::memcpy(heldFloor + j, &floor, sizeof(floor));
        std::memcpy(out + j, &result, sizeof(result));
    }
#endif
    for (; j < n; ++j)
    {
        const float level = lowestLevels[j];
        const float before = heldFloor[j];
        const float limit = before * rise;
        const float risen = before > 0.0f ? std::min(level, limit) : level;
        const bool settles = steps[j] == holdSettled;
        heldFloor[j] = settles ? risen : before;
        out[j] = settles ? risen : steps[j] == holdKeep ? std::min(before, level) : 0.0f;
    }
}

/** countIn of n bins from their slots in entry, and with Leaving countOutOldest from oldest; both
    move on by n. The bins' lowest slots are kept. */
template <bool Leaving>
void countRun(int* counts, int levels, int n, uint8_t*& entry, const uint8_t*& oldest, int16_t* lowest)
{
#pragma GCC unroll 4
    for (int j = 0; j < n; ++j, counts += levels)
    {
        const int slot = *entry++;
        int low = std::min<int>(lowest[j], slot);
        const int old = Leaving ? *oldest++ : levels;
        if (!Leaving || old >= levels)
            counts[slot] = std::max(0, counts[slot] + 1);
        else
        {
            // Both counts are loaded before either is stored: a load that the processor runs
            // ahead of a store to the same count (the frame leaving from the slot that the new
            // one enters, as in steady noise) would have to be run again.
            const int entering = counts[slot];
            const int leaving = counts[old];
            const int raised = std::max(0, entering + 1);
            const int count = std::max(0, (old == slot ? raised : leaving) - 1);
            counts[slot] = raised;
            counts[old] = count;
            if (count <= 0 && low == old)
            {
                int k = old + 1;
                while (k < levels && counts[k] <= 0)
                    ++k;
                low = k;
            }
        }
        lowest[j] = static_cast<int16_t>(low);
    }
}

// A bin's level counts as noise only up to tonalCap times the lowest smoothed level within
// tonalReach bins of it: a held partial and its skirts stand above the valleys beside them and
// are not taken for noise. Smoothed noise varies a little from bin to bin, so the cap lowers
// its estimate somewhat; the de-noiser's lift of the adaptive floor makes that up.
constexpr int tonalReach = 16;
constexpr float tonalCap = 1.1f;

/** out[j] = min(x[j], cap x the least of x over j - reach .. j + reach), edges clipped. Inside,
    the least of each window comes from the minima of spans of a power of two bins (about
    log2(window) passes of one comparison a bin); at the edges from running minima from the ends.
    spans has bins values of room. Each result goes out through finish(j, value). */
template <typename Finish>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
capAtNeighbourhoodMinimum(const float* x, float* out, int bins, int reach, float cap, float* spans, Finish finish)
{
    const int width = 2 * reach + 1;
    if (bins < width)
    {
        for (int j = 0; j < bins; ++j)
        {
            float least = x[j];
            for (int i = std::max(0, j - reach), last = std::min(bins - 1, j + reach); i <= last; ++i)
                least = std::min(least, x[i]);
            out[j] = finish(j, std::min(x[j], cap * least));
        }
        return;
    }
    // Minima over spans of a power of two bins, doubled pass by pass (each pass vectorises); two
    // spans of the longest that fits the window cover it.
    float* span = spans;
    std::copy(x, x + bins, span);
    int length = 1;
    for (; 2 * length <= width; length *= 2)
        for (int i = 0; i + 2 * length <= bins; ++i)
            span[i] = std::min(span[i], span[i + length]);
    // Starting from the bin itself and from +inf skips not-a-number neighbours as a scan would.
    float running = std::numeric_limits<float>::infinity();
    for (int i = 0; i < reach; ++i)
        running = std::min(running, x[i]);
    for (int j = 0; j < reach; ++j)
    {
        running = std::min(running, x[j + reach]);
        out[j] = finish(j, std::min(x[j], cap * std::min(x[j], running)));
    }
    for (int j = reach; j + reach < bins; ++j)
        out[j] = finish(j, std::min(x[j], cap * std::min(span[j - reach], span[j + reach - length + 1])));
    running = std::numeric_limits<float>::infinity();
    for (int i = bins - 1; i >= bins - reach; --i)
        running = std::min(running, x[i]);
    for (int j = bins - 1; j >= bins - reach; --j)
    {
        running = std::min(running, x[j - reach]);
        out[j] = finish(j, std::min(x[j], cap * std::min(x[j], running)));
    }
}

// The cap follows a floor that falls towards high frequencies (pink noise falls by 3 dB an
// octave): its slope is measured on the held floor between the octave from tiltOctave Hz and the
// one two octaves up, where a neighbourhood spans little of an octave and the cap hardly lowers
// the floor. Slopes down to tiltLimit (magnitude ~ f^-1) are followed; a floor rising with
// frequency is taken as level.
constexpr double tiltOctave = 400.0;
constexpr float tiltLimit = 1.0f;
constexpr float tiltStep = 0.05f;

// A settled floor rises by at most this factor (3 dB) per adaptation time, and falls at once.
// Speech and held chords keep bins busy for longer than the window and settle them at their own
// level, several decibels above the noise; noise seldom grows that fast. Under speech, held chords
// and piano in white and pink noise this gains up to 0.5 dB SI-SDR (0.1-0.16 on average), and
// clean tonal material is cut far less.
constexpr float floorRise = 1.4125376f;
// Noise that grows raises most bins at once; a voice raises the floors of the bins it keeps busy,
// and late in a sentence they stood 1-2 dB above the noise. Unless more than three quarters of the
// bins with a floor stand above it by more than this factor, floors rise by at most it (1.5 dB).
constexpr float busyFloorRise = 1.1885022f;

/** 0.5 (x[j - d] + x[j + d]) with the edge values repeated beyond the ends. */
float pairMean(const float* x, int bins, int j, int d)
{
    return 0.5f * (x[std::max(0, j - d)] + x[std::min(bins - 1, j + d)]);
}

/** One step of the smoothed frame's memory towards the newest value. */
inline float smoothedStep(float smoothed, float value)
{
    return smoothed * 0.9f + value * 0.1f;
}

/** Each bin of in at most 3 dB above the lesser of the means of its neighbours 6 and 9 bins
    away (edge values repeated beyond the ends), through put(j, value). */
template <typename Put>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
broadbandOf(const float* in, int bins, Put put)
{
    const auto at = [&](int j)
    { return 1.4125376f * std::min(in[j], std::min(pairMean(in, bins, j, 6), pairMean(in, bins, j, 9))); };
    // The edges repeat the end bins; inside, the neighbours are read directly, in the same
    // operations as at the edges.
    const int inner = std::min(9, bins);
    const int n = bins - 18;
    for (int j = 9; j < 9 + n; ++j)
    {
        const float near = (in[j - 6] + in[j + 6]) * 0.5f;
        const float far = (in[j - 9] + in[j + 9]) * 0.5f;
        const float least = far < near ? far : near;
        put(j, (least < in[j] ? least : in[j]) * 1.4125376f);
    }
    for (int j = 0; j < inner; ++j)
        put(j, at(j));
    for (int j = std::max(inner, bins - 9); j < bins; ++j)
        put(j, at(j));
}

} // namespace

void NoiseEstimator::reset()
{
    frameCount = 0;
    // Emptied with their storage kept: a reset while processing (a new profile mode) allocates nothing.
    for (Signal32* s : {&meanMagnitudes, &smoothedMagnitudes})
        if (s->hasStorage())
            s->ensureDimensions(s->getNumChannels(), 0);
    // A histogram of the format is emptied rather than made anew: the counts are large, and new
    // memory costs a page fault for every page written.
    if (hasFormat() && histogram && histogram->channels == getNumChannels() && histogram->bins == getNumBins() &&
        histogram->levels == levelCount && histogram->sampleRate == sampleRate &&
        histogram->counts.size() ==
            static_cast<size_t>(getNumChannels()) * static_cast<size_t>(getNumBins()) * static_cast<size_t>(levelCount))
        std::fill(histogram->counts.begin(), histogram->counts.end(), 0);
    else if (hasFormat())
        histogram = std::make_unique<NoiseHistogram>(getNumChannels(), getNumBins(), levelCount, sampleRate);
    forgetWindow();
    m_framesToSkip = 0;
    m_lowestOf = nullptr;
    m_laggedTurn = 0;
    m_laggedFrames = 0;
    std::fill(m_moving.begin(), m_moving.end(), 0.0f);
    std::fill(m_dcMoving.begin(), m_dcMoving.end(), 0.0f);
    forgetHeldFloor();
    // A fresh estimator starts from a level floor: a slope kept from before would leave its old
    // tilt table in use wherever the new slope lies within a step of it.
    std::fill(m_tiltSlopes.begin(), m_tiltSlopes.end(), 0.0f);
}

void NoiseEstimator::forgetHeldFloor()
{
    m_floorRise = floorRise;
    for (int c = 0; c < m_heldFloor.getNumChannels(); ++c)
        std::fill(m_heldFloor.getWritePointer(c), m_heldFloor.getWritePointer(c) + m_heldFloor.getNumSamples(), 0.0f);
}

void NoiseEstimator::forgetWindow()
{
    m_recentStart = 0;
    m_recentCount = 0;
}

int NoiseEstimator::fluctuationLag() const
{
    // Frames a whole frame apart share no samples.
    return hopSize > 0 ? std::max(1, frameSize / hopSize) : 1;
}

void NoiseEstimator::prepareFluctuation(int channels, int bins)
{
    const size_t frame = static_cast<size_t>(channels) * static_cast<size_t>(bins);
    const size_t lag = static_cast<size_t>(fluctuationLag());
    if (m_moving.size() == frame && m_lagged.size() == lag * frame &&
        m_dcMoving.size() == static_cast<size_t>(channels))
        return;
    m_moving.assign(frame, 0.0f);
    m_dcMoving.assign(static_cast<size_t>(channels), 0.0f);
    m_lagged.assign(lag * frame, 0.0f);
    m_laggedTurn = 0;
    m_laggedFrames = 0;
}

void NoiseEstimator::followFluctuation(const Signal32& x)
{
    const int channels = x.getNumChannels();
    const int bins = x.getNumSamples();
    const int lag = fluctuationLag();
    prepareFluctuation(channels, bins);
    if (m_laggedTurn >= lag)
        m_laggedTurn = 0;
    const size_t frame = static_cast<size_t>(channels) * static_cast<size_t>(bins);
    // The mean of the frames compared so far and of a quarter of the adaptation time's frames in
    // which no bin moved, until they make up the adaptation time's frames; then a memory of that
    // many. A noise floor is taken after about 0.75 of the adaptation time, and the first moments
    // of music do not pass for noise.
    const double frames = hopSize > 0 ? std::max(1.0, static_cast<double>(adaptationTime) * sampleRate / hopSize) : 1.0;
    const bool compare = m_laggedFrames >= lag;
    const double compared = static_cast<double>(m_laggedFrames - lag) + 1.0;
    const float step = static_cast<float>(1.0 / std::min(frames, compared + fluctuationPrior * frames));
    float* before = m_lagged.data() + static_cast<size_t>(m_laggedTurn) * frame;
    for (int c = 0; c < channels; ++c)
    {
        const float* in = x.getReadPointer(c);
        float* was = before + static_cast<size_t>(c) * static_cast<size_t>(bins);
        float* moving = m_moving.data() + static_cast<size_t>(c) * static_cast<size_t>(bins);
        float& dc = m_dcMoving[static_cast<size_t>(c)];
        if (bins > 1)
            moving[0] = dc;
        for (int j = 0; j < bins; ++j)
        {
            if (compare)
            {
                // Silence counts as moving: its floor of nothing may settle, as noise's does.
                const float moved = std::abs(in[j] - was[j]) >= fluctuationStep * (in[j] + was[j]) ? 1.0f : 0.0f;
                moving[j] += step * (moved - moving[j]);
            }
            was[j] = in[j];
        }
        // The DC bin is real: the skirts of the lowest partial and the sweep of a kick move it
        // at random while the partial holds still, and it would settle on a bass. It moves as
        // noise no more than bin 1 beside it does, whose noise it shares.
        if (bins > 1)
        {
            dc = moving[0];
            moving[0] = std::min(dc, moving[1]);
        }
    }
    m_laggedTurn = (m_laggedTurn + 1) % lag;
    // Counted no further than the memory needs.
    if (static_cast<double>(m_laggedFrames - lag) < frames)
        ++m_laggedFrames;
}

const float* NoiseEstimator::fluctuation(int channel, int bins) const
{
    const bool adaptive = analysisMode == AdaptiveBroadband || analysisMode == AdaptiveCombined;
    if (!requireFluctuation || !adaptive || channel < 0 ||
        m_moving.size() < static_cast<size_t>(channel + 1) * static_cast<size_t>(bins))
        return nullptr;
    return m_moving.data() + static_cast<size_t>(channel) * static_cast<size_t>(bins);
}

int NoiseEstimator::windowFrames() const
{
    const double length = hopSize > 0 ? static_cast<double>(adaptationTime) * sampleRate / hopSize : 0.0;
    const int frames = length >= 1.0 ? static_cast<int>(std::min(length, 1.0e6)) : 1;
    const bool adaptive = analysisMode == AdaptiveBroadband || analysisMode == AdaptiveCombined;
    if (!adaptive || countStride <= 1)
        return frames;
    // Rounded up: the counted frames stand for at least the adaptation time's frames.
    return (frames + countStride - 1) / countStride;
}

bool NoiseEstimator::skipsFrame()
{
    if (m_framesToSkip > 0)
    {
        --m_framesToSkip;
        return true;
    }
    m_framesToSkip = std::max(countStride, 1) - 1;
    return false;
}

const LevelSlots& NoiseEstimator::slots()
{
    const int levels = histogram ? std::min(levelCount, histogram->levels) : levelCount;
    if (!m_slots || m_slots->getNumLevels() != levels)
        m_slots = std::make_unique<LevelSlots>(levels);
    return *m_slots;
}

std::unique_ptr<NoiseHistogram> NoiseEstimator::remapped(const NoiseHistogram& h, bool clampChannels) const
{
    const int channels = getNumChannels();
    const int bins = getNumBins();
    auto result = std::make_unique<NoiseHistogram>(channels, bins, levelCount, sampleRate);
    if (h.channels < 1 || h.bins < 1 || h.levels < 1)
        return result;
    const int levels = std::min(h.levels, levelCount);
    // Without a known rate the bins can only be taken as they are.
    const double scale = h.sampleRate > 0.0 ? static_cast<double>(2 * h.bins - 2) * sampleRate /
                                                  (static_cast<double>(frameSize) * h.sampleRate)
                                            : 1.0;
    // A rate the readers refuse could still come in some other way: never cast a non-finite index.
    if (!std::isfinite(scale))
        return result;
    for (int i = 0; i < channels; ++i)
    {
        const int source = clampChannels ? std::min(i, h.channels - 1) : i % h.channels;
        for (int j = 0; j < bins; ++j)
        {
            const double nearest = std::nearbyint(static_cast<double>(j) * scale);
            const int from = static_cast<int>(std::clamp(nearest, 0.0, static_cast<double>(h.bins - 1)));
            for (int k = 0; k < levels; ++k)
                result->countAt(i, j, k) = h.countAt(source, from, k);
        }
    }
    return result;
}

void NoiseEstimator::checkHistrogramFormat()
{
    if (!hasFormat())
        return;
    if (!histogram)
    {
        reset();
        return;
    }
    if (histogram->channels == getNumChannels() && histogram->sampleRate == sampleRate &&
        histogram->bins == getNumBins() && histogram->levels == levelCount)
        return;
    histogram = remapped(*histogram, true);
    m_lowestOf = nullptr;
    meanMagnitudes = histogram->getMeanMagnitudes();
}

void NoiseEstimator::countIn(const Signal32& frame, bool window)
{
    if (!histogram || frame.getNumChannels() < 1 || frame.getNumSamples() < 1)
        return;
    const int channels = std::min(frame.getNumChannels(), histogram->channels);
    const int bins = std::min(frame.getNumSamples(), histogram->bins);
    const LevelSlots::Tables rule = slots().tables();
    const bool tracking = m_lowestOf == histogram.get();
    uint8_t* entry = window ? newWindowEntry(channels, bins) : nullptr;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        int16_t* lowest =
            tracking ? m_lowest.data() + static_cast<size_t>(c) * static_cast<size_t>(histogram->bins) : nullptr;
        for (int j = 0; j < bins; ++j)
        {
            const int slot = rule.slotOf(x[j]);
            int& n = histogram->countAt(c, j, slot);
            n = std::max(0, n + 1);
            if (lowest != nullptr && slot < lowest[j])
                lowest[j] = static_cast<int16_t>(slot);
            if (entry != nullptr)
                *entry++ = static_cast<uint8_t>(slot);
        }
    }
    if (window)
        while (m_recentCount > windowFrames())
            countOutOldest();
}

void NoiseEstimator::prepareFrameStorage(int channels, int bins)
{
    m_capped.ensureDimensions(channels, bins);
    if (m_spanMinima.size() < static_cast<size_t>(bins))
    {
        m_spanMinima.resize(static_cast<size_t>(bins));
        m_levelledFrame.resize(static_cast<size_t>(bins));
    }
    if (m_tilts.size() != 2 * static_cast<size_t>(channels) * static_cast<size_t>(bins))
    {
        m_tilts.assign(2 * static_cast<size_t>(channels) * static_cast<size_t>(bins), 1.0f);
        m_tiltSlopes.assign(static_cast<size_t>(channels), 0.0f);
    }
}

void NoiseEstimator::reserveWindow(float longestAdaptationTime)
{
    if (!hasFormat())
        return;
    // The window is the adaptive modes' own.
    const float time = adaptationTime;
    const int mode = analysisMode;
    adaptationTime = longestAdaptationTime;
    analysisMode = AdaptiveBroadband;
    const int frames = windowFrames();
    adaptationTime = time;
    analysisMode = mode;
    const int channels = getNumChannels();
    const int bins = getNumBins();
    growWindowRing(channels, bins, frames);
    // Everything a frame of the adaptive modes writes into.
    prepareFrameStorage(channels, bins);
    if (requireFluctuation)
        prepareFluctuation(channels, bins);
    if (m_heldFloor.getNumChannels() != channels || m_heldFloor.getNumSamples() != bins)
        m_heldFloor = Signal32(channels, bins, 0.0f);
    m_lowest.reserve(static_cast<size_t>(channels) * static_cast<size_t>(bins));
    for (Signal32* s : {&meanMagnitudes, &smoothedMagnitudes})
        if (s->isEmpty())
        {
            s->ensureDimensions(channels, bins);
            s->ensureDimensions(channels, 0);
        }
    slots();
}

void NoiseEstimator::growWindowRing(int channels, int bins, int frames)
{
    const int frameSlots = channels * bins;
    if (channels != m_recentChannels || bins != m_recentBins)
    {
        forgetWindow();
        m_recentChannels = channels;
        m_recentBins = bins;
        m_recentCapacity = 0;
    }
    // One more than the window, as the newest frame is added before the oldest leaves.
    if (m_recentCapacity < frames + 1)
    {
        std::vector<uint8_t> grown(static_cast<size_t>(frames + 1) * static_cast<size_t>(frameSlots));
        for (int i = 0; i < m_recentCount; ++i)
            std::copy_n(m_recentSlots.begin() +
                            static_cast<std::ptrdiff_t>((m_recentStart + i) % m_recentCapacity) * frameSlots,
                        frameSlots, grown.begin() + static_cast<std::ptrdiff_t>(i) * frameSlots);
        // The ring only ever grows: a window shortened and lengthened again allocates nothing.
        m_recentSlots.swap(grown);
        m_recentCapacity = frames + 1;
        m_recentStart = 0;
    }
}

uint8_t* NoiseEstimator::newWindowEntry(int channels, int bins)
{
    const int frameSlots = channels * bins;
    const int frames = windowFrames();
    growWindowRing(channels, bins, frames);
    uint8_t* entry = m_recentSlots.data() + static_cast<size_t>((m_recentStart + m_recentCount) % m_recentCapacity) *
                                                static_cast<size_t>(frameSlots);
    ++m_recentCount;
    return entry;
}

bool NoiseEstimator::countInAndHold(const Signal32& frame, Signal32& held)
{
    if (!histogram || m_lowestOf != histogram.get() || histogram->levels != levelCount ||
        frame.getNumChannels() != histogram->channels || frame.getNumSamples() != histogram->bins ||
        frame.getNumChannels() < 1 || frame.getNumSamples() < 1)
        return false;
    const int channels = histogram->channels;
    const int bins = histogram->bins;
    const int frames = windowFrames();
    const bool sameWindow = channels == m_recentChannels && bins == m_recentBins;
    // After the newest frame comes in, the window must be over by at most one.
    if (sameWindow ? m_recentCount > frames : 0 > frames)
        return false;
    const int settled = settledCount();
    const int spread = floorSpread();
    if ((spread != 3 && spread != 4) || settled < 1)
        return false;
    const LevelSlots::Tables rule = slots().tables();
    uint8_t* entry = newWindowEntry(channels, bins);
    const bool leaving = m_recentCount > frames;
    const uint8_t* oldest =
        leaving ? m_recentSlots.data() + static_cast<size_t>(m_recentStart) * static_cast<size_t>(channels * bins)
                : nullptr;
    if (leaving)
    {
        m_recentStart = (m_recentStart + 1) % m_recentCapacity;
        --m_recentCount;
    }
    if (m_heldFloor.getNumChannels() != channels || m_heldFloor.getNumSamples() != bins)
        m_heldFloor = Signal32(channels, bins, 0.0f);
    held.ensureDimensions(channels, bins);
    const int levels = levelCount;
    const float rise = std::pow(m_floorRise, 1.0f / static_cast<float>(frames));
    // The floor of a run of bins is read once the run is counted: by then the counts' stores have
    // left the pipeline (a wide load of a just-stored count would wait for it), and the run's
    // counts are still in the cache.
    constexpr int run = 64;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        int16_t* lowest = m_lowest.data() + static_cast<size_t>(c) * static_cast<size_t>(bins);
        int* rows = &histogram->countAt(c, 0, 0);
        float* heldFloor = m_heldFloor.getWritePointer(c);
        float* out = held.getWritePointer(c);
        const float* moving = fluctuation(c, bins);
        for (int first = 0; first < bins; first += run)
        {
            const int end = std::min(first + run, bins);
            // The slots first, with the counts they raise fetched ahead: the bins' counts lie far
            // apart, and the steps below would otherwise wait for each in turn.
            int* counts = rows + static_cast<size_t>(first) * static_cast<size_t>(levels);
#pragma GCC unroll 4
            for (int j = first; j < end; ++j, counts += levels)
            {
                const int slot = rule.slotOf(x[j]);
                entry[j - first] = static_cast<uint8_t>(slot);
                __builtin_prefetch(counts + slot, 1);
            }
            counts = rows + static_cast<size_t>(first) * static_cast<size_t>(levels);
            // Once the window is full a frame leaves with every frame that comes in.
            if (oldest != nullptr)
                countRun<true>(counts, levels, end - first, entry, oldest, lowest + first);
            else
                countRun<false>(counts, levels, end - first, entry, oldest, lowest + first);
            // getAdaptiveNoiseMagnitudes, then getHeldNoiseMagnitudes
            counts = rows + static_cast<size_t>(first) * static_cast<size_t>(levels);
            int32_t steps[run];
            float lowestLevels[run];
            if (spread == 3)
                holdSteps<3>(counts, levels, lowest + first, end - first, settled, rule.magnitudes,
                             moving != nullptr ? moving + first : nullptr, steps, lowestLevels);
            else
                holdSteps<4>(counts, levels, lowest + first, end - first, settled, rule.magnitudes,
                             moving != nullptr ? moving + first : nullptr, steps, lowestLevels);
            holdRun(steps, lowestLevels, end - first, rise, heldFloor + first, out + first);
        }
    }
    return true;
}

void NoiseEstimator::countOutOldest()
{
    if (m_recentCount < 1)
        return;
    const int channels = m_recentChannels;
    const int bins = m_recentBins;
    const uint8_t* entry =
        m_recentSlots.data() + static_cast<size_t>(m_recentStart) * static_cast<size_t>(channels * bins);
    m_recentStart = (m_recentStart + 1) % m_recentCapacity;
    --m_recentCount;
    if (!histogram)
        return;
    const bool tracking = m_lowestOf == histogram.get();
    const int levels = std::min(levelCount, histogram->levels);
    // A histogram rebuilt for another format since the frame was counted only has the part both share.
    for (int c = 0; c < channels; ++c)
        for (int j = 0; j < bins; ++j)
        {
            const int slot = *entry++;
            if (c >= histogram->channels || j >= histogram->bins || slot >= levels)
                continue;
            int& n = histogram->countAt(c, j, slot);
            n = std::max(0, n - 1);
            if (!tracking || n > 0)
                continue;
            int16_t& lowest =
                m_lowest[static_cast<size_t>(c) * static_cast<size_t>(histogram->bins) + static_cast<size_t>(j)];
            if (lowest != slot)
                continue;
            int k = slot + 1;
            while (k < levels && histogram->countAt(c, j, k) <= 0)
                ++k;
            lowest = static_cast<int16_t>(k);
        }
}

bool NoiseEstimator::analyze(const Signal32& x)
{
    return analyzeFrame(x, nullptr);
}

bool NoiseEstimator::analyzeAndHold(const Signal32& x, Signal32& held)
{
    return analyzeFrame(x, &held);
}

VELMOR_CLONES_WIDE bool NoiseEstimator::analyzeFrame(const Signal32& x, Signal32* held)
{
    const int channels = x.getNumChannels();
    const int bins = x.getNumSamples();
    // Every frame is written into storage of our own, so that nothing is shared that a later
    // frame would have to separate.
    const auto copyInto = [channels, bins](const Signal32& from, Signal32& to)
    {
        to.ensureDimensions(channels, bins);
        for (int c = 0; c < channels; ++c)
            std::copy_n(from.getReadPointer(c), bins, to.getWritePointer(c));
    };
    const bool averaging =
        frameCount > 0 && meanMagnitudes.getNumChannels() == channels && meanMagnitudes.getNumSamples() == bins;
    const auto n = static_cast<float>(frameCount);
    const float older = n / (n + 1.0f);
    const float newest = 1.0f / (n + 1.0f);
    const auto average = [&](int c)
    {
        float* mean = meanMagnitudes.getWritePointer(c);
        const float* in = x.getReadPointer(c);
        for (int j = 0; j < bins; ++j)
            mean[j] = mean[j] * older + in[j] * newest;
    };
    if (!averaging)
        copyInto(x, meanMagnitudes);
    ++frameCount;

    const bool smoothing = !smoothedMagnitudes.isEmpty() && smoothedMagnitudes.getNumChannels() == channels &&
                           smoothedMagnitudes.getNumSamples() == bins;
    if (analysisMode == AdaptiveBroadband || analysisMode == NoiseFloor)
    {
        // The broadband frame goes straight into the smoothed one, never stored, and the running
        // mean is taken in the same pass.
        if (!smoothing)
            smoothedMagnitudes.ensureDimensions(channels, bins);
        for (int c = 0; c < channels; ++c)
        {
            float* smoothed = smoothedMagnitudes.getWritePointer(c);
            const float* in = x.getReadPointer(c);
            if (smoothing && averaging)
            {
                float* mean = meanMagnitudes.getWritePointer(c);
                broadbandOf(in, bins,
                            [smoothed, mean, in, older, newest](int j, float v)
                            {
                                mean[j] = mean[j] * older + in[j] * newest;
                                smoothed[j] = smoothedStep(smoothed[j], v);
                            });
                continue;
            }
            if (averaging)
                average(c);
            if (smoothing)
                broadbandOf(in, bins, [smoothed](int j, float v) { smoothed[j] = smoothedStep(smoothed[j], v); });
            else
                broadbandOf(in, bins, [smoothed](int j, float v) { smoothed[j] = v; });
        }
    }
    else
    {
        if (averaging)
            for (int c = 0; c < channels; ++c)
                average(c);
        if (smoothing)
            for (int c = 0; c < channels; ++c)
            {
                float* smoothed = smoothedMagnitudes.getWritePointer(c);
                const float* in = x.getReadPointer(c);
                for (int j = 0; j < bins; ++j)
                    smoothed[j] = smoothedStep(smoothed[j], in[j]);
            }
        else
            copyInto(x, smoothedMagnitudes);
    }

    if (analysisMode == AdaptiveBroadband || analysisMode == AdaptiveCombined)
    {
        // A held floor of another shape than the frame is no floor to keep: that frame is counted.
        if (held != nullptr && (held->getNumChannels() != channels || held->getNumSamples() != bins))
            m_framesToSkip = 0;
        if (requireFluctuation)
            followFluctuation(x);
        if (skipsFrame())
            return false;
        prepareFrameStorage(channels, bins);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = smoothedMagnitudes.getReadPointer(c);
            float* out = m_capped.getWritePointer(c);
            const float* tilt = floorTilt(c, bins);
            if (tilt == nullptr)
                capAtNeighbourhoodMinimum(in, out, bins, tonalReach, tonalCap, m_spanMinima.data(),
                                          [](int, float v) { return v; });
            else
            {
                // On a sloping floor the least of a neighbourhood lies on its low side, often several
                // decibels below the bin: the cap compares the frame made level and tilts the result back.
                float* level = m_levelledFrame.data();
                for (int j = 0; j < bins; ++j)
                    level[j] = in[j] * tilt[j];
                const float* untilt = tilt + bins;
                capAtNeighbourhoodMinimum(level, out, bins, tonalReach, tonalCap, m_spanMinima.data(),
                                          [in, untilt](int j, float v)
                                          {
                                              const float back = v * untilt[j];
                                              return in[j] < back ? in[j] : back;
                                          });
            }
        }
        m_floorRise = risesBroadly(m_capped) ? floorRise : busyFloorRise;
        if (held != nullptr && countInAndHold(m_capped, *held))
            return true;
        countIn(m_capped, true);
    }
    else
        countIn(smoothedMagnitudes, false);
    if (held != nullptr)
        getHeldNoiseMagnitudes(*held);
    return true;
}

VELMOR_CLONES_WIDE bool NoiseEstimator::risesBroadly(const Signal32& frame) const
{
    if (m_heldFloor.getNumChannels() != frame.getNumChannels() || m_heldFloor.getNumSamples() != frame.getNumSamples())
        return true;
    int withFloor = 0;
    int above = 0;
    for (int c = 0; c < frame.getNumChannels(); ++c)
    {
        const float* x = frame.getReadPointer(c);
        const float* held = m_heldFloor.getReadPointer(c);
        for (int j = 0; j < frame.getNumSamples(); ++j)
        {
            withFloor += held[j] > 0.0f ? 1 : 0;
            above += x[j] > held[j] * busyFloorRise && held[j] > 0.0f ? 1 : 0;
        }
    }
    return 4 * above > 3 * withFloor;
}

const float* NoiseEstimator::floorTilt(int channel, int bins)
{
    if (m_heldFloor.getNumChannels() <= channel || m_heldFloor.getNumSamples() != bins || !(sampleRate > 0.0))
        return nullptr;
    const double perHertz = static_cast<double>(frameSize) / sampleRate;
    const int low = static_cast<int>(tiltOctave * perHertz);
    const int high = 4 * low;
    if (low < 1 || 2 * high > bins)
        return nullptr;
    // The mean held floor of the octave from low and of the one two octaves up, over the bins that
    // have settled; unsettled bins (0) would fake a slope.
    const float* held = m_heldFloor.getReadPointer(channel);
    const auto settledMean = [held](int from, int to)
    {
        float sum = 0.0f;
        int n = 0;
        for (int j = from; j < to; ++j)
            if (held[j] > 0.0f)
            {
                sum += held[j];
                ++n;
            }
        return 2 * n >= to - from ? sum / static_cast<float>(n) : 0.0f;
    };
    float lower = settledMean(low, 2 * low);
    float upper = settledMean(high, 2 * high);
    // Until both octaves have settled, the smoothed frame gives the slope: without it the first
    // floors of a sloping noise, capped on the frame as it is, settle up to 13 dB low in the lowest
    // bins and take a second or more to rise.
    if (!(lower > 0.0f && upper > 0.0f) && smoothedMagnitudes.getNumChannels() > channel &&
        smoothedMagnitudes.getNumSamples() == bins)
    {
        const float* frame = smoothedMagnitudes.getReadPointer(channel);
        lower = vo::calcSum(frame + low, low) / static_cast<float>(low);
        upper = vo::calcSum(frame + high, high) / static_cast<float>(high);
    }
    if (!(lower > 0.0f) || !(upper > 0.0f))
        return nullptr;
    const float slope = std::clamp(std::log(upper / lower) / std::log(4.0f), -tiltLimit, 0.0f);

    const auto size = 2 * static_cast<size_t>(bins);
    if (m_tiltSlopes.size() <= static_cast<size_t>(channel) || m_tilts.size() < static_cast<size_t>(channel + 1) * size)
        return nullptr;
    float& current = m_tiltSlopes[static_cast<size_t>(channel)];
    float* tilt = m_tilts.data() + static_cast<size_t>(channel) * size;
    // The floor moves slowly: the table is made anew only when its slope has moved noticeably.
    if (std::abs(slope - current) > tiltStep)
    {
        current = slope;
        for (int j = 0; j < bins; ++j)
        {
            const float t = std::pow(static_cast<float>(std::max(j, 1)) / static_cast<float>(bins), -slope);
            tilt[j] = t;
            tilt[bins + j] = 1.0f / t;
        }
    }
    return current < -tiltStep ? tilt : nullptr;
}

Signal32 NoiseEstimator::getNoiseMagnitudes() const
{
    return analysisMode == NoiseFloor ? estimateNoiseFloor() : meanMagnitudes;
}

Signal32 NoiseEstimator::getAdaptiveNoiseMagnitudes() const
{
    if (!histogram || histogram->channels < 1 || histogram->bins < 1)
        return Signal32();
    Signal32 result(histogram->channels, histogram->bins, 0.0f);
    const int levels = std::min(levelCount, histogram->levels);
    const int settled = settledCount();
    for (int c = 0; c < histogram->channels; ++c)
    {
        float* out = result.getWritePointer(c);
        const float* moving = fluctuation(c, histogram->bins);
        for (int j = 0; j < histogram->bins; ++j)
            for (int k = 0; k < levels; ++k)
                if (histogram->countAt(c, j, k) > 0)
                {
                    if (settlesAt(&histogram->countAt(c, j, 0), k, levels, floorSpread(), settled) &&
                        (moving == nullptr || moving[j] >= fluctuatingShare))
                        out[j] = std::pow(10.0f, static_cast<float>(k - levelCount) / 20.0f);
                    break;
                }
    }
    return result;
}

int NoiseEstimator::settledCount() const
{
    if (analysisMode != AdaptiveBroadband && analysisMode != AdaptiveCombined)
        return 0;
    return static_cast<int>(std::ceil(settledShare * windowFrames()));
}

int NoiseEstimator::floorSpread() const
{
    // The frames of the combined mode are not smoothed across bins, so noise spreads wider there.
    // Narrow enough that speech over the noise seldom passes for settled: the held floor of
    // getHeldNoiseMagnitudes bridges the time until the bin settles again.
    return analysisMode == AdaptiveCombined ? 4 : 3;
}

void NoiseEstimator::findLowestSlots()
{
    m_lowestOf = nullptr;
    if (!histogram || histogram->channels < 1 || histogram->bins < 1)
        return;
    const int levels = std::min(levelCount, histogram->levels);
    m_lowest.resize(static_cast<size_t>(histogram->channels) * static_cast<size_t>(histogram->bins));
    for (int c = 0; c < histogram->channels; ++c)
        for (int j = 0; j < histogram->bins; ++j)
        {
            int k = 0;
            while (k < levels && histogram->countAt(c, j, k) <= 0)
                ++k;
            m_lowest[static_cast<size_t>(c) * static_cast<size_t>(histogram->bins) + static_cast<size_t>(j)] =
                static_cast<int16_t>(k);
        }
    m_lowestOf = histogram.get();
}

void NoiseEstimator::getAdaptiveNoiseMagnitudes(Signal32& result)
{
    if (!histogram || histogram->channels < 1 || histogram->bins < 1 || histogram->levels != levelCount)
    {
        result = getAdaptiveNoiseMagnitudes();
        return;
    }
    if (m_lowestOf != histogram.get())
        findLowestSlots();
    const LevelSlots& rule = slots();
    const int bins = histogram->bins;
    const int settled = settledCount();
    result.ensureDimensions(histogram->channels, bins);
    const int spread = floorSpread();
    for (int c = 0; c < histogram->channels; ++c)
    {
        const int16_t* lowest = m_lowest.data() + static_cast<size_t>(c) * static_cast<size_t>(bins);
        const int* counts = &histogram->countAt(c, 0, 0);
        float* out = result.getWritePointer(c);
        const float* moving = fluctuation(c, bins);
        for (int j = 0; j < bins; ++j, counts += levelCount)
            out[j] = lowest[j] < levelCount && settlesAt(counts, lowest[j], levelCount, spread, settled) &&
                             (moving == nullptr || moving[j] >= fluctuatingShare)
                         ? rule.magnitudeOf(lowest[j])
                         : 0.0f;
    }
}

void NoiseEstimator::getHeldNoiseMagnitudes(Signal32& result)
{
    getAdaptiveNoiseMagnitudes(result);
    if (m_lowestOf == nullptr || m_lowestOf != histogram.get() || result.getNumChannels() != histogram->channels ||
        result.getNumSamples() != histogram->bins)
        return;
    const int channels = histogram->channels;
    const int bins = histogram->bins;
    if (m_heldFloor.getNumChannels() != channels || m_heldFloor.getNumSamples() != bins)
        m_heldFloor = Signal32(channels, bins, 0.0f);
    const LevelSlots& rule = slots();
    const float rise = std::pow(m_floorRise, 1.0f / static_cast<float>(windowFrames()));
    for (int c = 0; c < channels; ++c)
    {
        const int16_t* lowest = m_lowest.data() + static_cast<size_t>(c) * static_cast<size_t>(bins);
        float* held = m_heldFloor.getWritePointer(c);
        float* out = result.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
        {
            if (out[j] > 0.0f)
            {
                if (held[j] > 0.0f)
                    out[j] = std::min(out[j], held[j] * rise);
                held[j] = out[j];
            }
            else if (lowest[j] < levelCount)
                out[j] = std::min(held[j], rule.magnitudeOf(lowest[j]));
        }
    }
}

void NoiseEstimator::setNoiseHistogram(std::unique_ptr<NoiseHistogram> newHistogram)
{
    forgetHeldFloor();
    m_lowestOf = nullptr;
    histogram = std::move(newHistogram);
    if (hasFormat() && histogram &&
        (histogram->channels != getNumChannels() || histogram->bins != getNumBins() ||
         histogram->sampleRate != sampleRate || histogram->levels != levelCount))
        histogram = remapped(*histogram, false);
    meanMagnitudes = histogram ? histogram->getMeanMagnitudes() : Signal32();
}

void NoiseEstimator::setFromNoiseMagnitudes(const Signal32& magnitudes, double rate)
{
    // A copy of its own: shared, the caller's thresholds and this mean would each copy the block
    // on their next write while processing.
    meanMagnitudes = Signal32(magnitudes.getNumChannels(), magnitudes.getNumSamples());
    for (int c = 0; c < magnitudes.getNumChannels(); ++c)
        std::copy_n(magnitudes.getReadPointer(c), magnitudes.getNumSamples(), meanMagnitudes.getWritePointer(c));
    m_lowestOf = nullptr;
    histogram = std::make_unique<NoiseHistogram>(magnitudes, rate);
}

Signal32 NoiseEstimator::estimateNoiseFloor() const
{
    if (!histogram || histogram->channels < 1 || histogram->bins < 1)
        return Signal32();
    const int channels = histogram->channels;
    const int bins = histogram->bins;
    const int levels = std::min(levelCount, histogram->levels);
    Signal32 floor(channels, bins, 0.0f);
    std::vector<float> smoothed(static_cast<size_t>(levels));
    for (int c = 0; c < channels; ++c)
    {
        float* out = floor.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
        {
            auto at = [&](int k)
            { return k >= 1 && k < levels ? static_cast<float>(histogram->countAt(c, j, k)) : 0.0f; };
            float largest = 0.0f;
            for (int k = 0; k < levels; ++k)
            {
                smoothed[static_cast<size_t>(k)] = 0.25f * at(k - 1) + at(k) + 0.25f * at(k + 1);
                largest = std::max(largest, smoothed[static_cast<size_t>(k)]);
            }
            const float least = 0.025f * largest;
            for (int k = 1; k < levels - 1; ++k)
            {
                const float v = smoothed[static_cast<size_t>(k)];
                if (v > smoothed[static_cast<size_t>(k - 1)] && v > smoothed[static_cast<size_t>(k + 1)] && v >= least)
                {
                    out[j] = std::pow(10.0f, static_cast<float>(k - levelCount) / 20.0f);
                    break;
                }
            }
        }
    }
    if (sampleRate <= 0.0 || bins < 2)
        return floor;

    const HertzToBarkValueMapping bark;
    const double nyquist = sampleRate / 2.0;
    const double zMax = bark.forward(nyquist);
    const int bands = static_cast<int>(std::nearbyint(4.0 * zMax));
    if (bands < 2)
        return floor;
    MapScale toBands;
    MapScale toBins;
    toBands.createInterpolationMap(bins, bands, [&](double x) { return bark.inverse(x * zMax) / nyquist; });
    toBins.createInterpolationMap(bands, bins, [&](double x) { return bark.forward(x * nyquist) / zMax; });
    Signal32 banded = toBands.apply(floor);
    smoothAcrossBins(banded, normalisedHann(7), true);
    return toBins.apply(banded);
}
} // namespace velmor::audio
