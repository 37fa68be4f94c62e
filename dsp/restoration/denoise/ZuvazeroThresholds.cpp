// The noise thresholds: the adaptive floor's lift and cap, the dynamic thresholds, the emphasis.

#include "dsp/restoration/denoise/Zuvazero.h"

#include "dsp/blocks/Butterworth.h"
#include "dsp/restoration/denoise/ZuvazeroKernels.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmor::audio
{
using namespace zuvazero;

namespace
{
#if VELMOR_DENOISE_LANES
/** ln of max(t, floor) (see naturalLog) for a multiple of the lanes from the start, where t
    differs from previous, which takes it: the floors seldom move from frame to frame, and the
    logarithms of those that did not are kept. */
template <int Bytes>
__attribute__((always_inline)) inline int floorLogLanes(const float* t, float* previous, float* logs, int n,
                                                        float floor)
{
    using Floats = typename Lanes<Bytes>::Floats;
    using Ints = typename Lanes<Bytes>::Ints;
    constexpr int lanes = Bytes / 4;
    int j = 0;
    for (; j + lanes <= n; j += lanes)
    {
        Floats x;
        Floats before;
        std::memcpy(&x, t + j, sizeof(x));
        std::memcpy(&before, previous + j, sizeof(before));
        if (!anyLane<Bytes>(x != before))
            continue;
        std::memcpy(previous + j, &x, sizeof(x));
        x = x > floor ? x : Floats{} + floor;
        Ints bits;
        std::memcpy(&bits, &x, sizeof(bits));
        Floats e = __builtin_convertvector((bits >> 23) - 126, Floats);
        const Ints mantissa = (bits & 0x007fffff) | 0x3f000000;
        Floats m;
        std::memcpy(&m, &mantissa, sizeof(m));
        const Ints low = m < 0.707106781186547524f;
        const Floats doubled = m + m - 1.0f;
        const Floats single = m - 1.0f;
        e = e - (low ? Floats{} + 1.0f : Floats{});
        m = low ? doubled : single;
        const Floats z = m * m;
        Floats y = Floats{} + logPoly[0];
        for (int i = 1; i < 9; ++i)
            y = y * m + logPoly[i];
        y = y * m * z;
        y += expLn2Low * e;
        y += -0.5f * z;
        const Floats result = (m + y) + expLn2High * e;
        std::memcpy(logs + j, &result, sizeof(result));
    }
    return j;
}

__attribute__((target("avx2"))) int floorLogLanesAvx2(const float* t, float* previous, float* logs, int n, float floor)
{
    return floorLogLanes<32>(t, previous, logs, n, floor);
}

int floorLogLanesSse(const float* t, float* previous, float* logs, int n, float floor)
{
    return floorLogLanes<16>(t, previous, logs, n, floor);
}

/** t lowered to e^means (see clampedExp) where its logarithm lies above the mean and t is above
    the floor, for a multiple of the lanes from the start. */
template <int Bytes>
__attribute__((always_inline)) inline int capLanes(float* t, const float* logs, const float* means, int n, float floor)
{
    using Floats = typename Lanes<Bytes>::Floats;
    using Ints = typename Lanes<Bytes>::Ints;
    constexpr int lanes = Bytes / 4;
    int j = 0;
    for (; j + lanes <= n; j += lanes)
    {
        Floats ts;
        Floats ls;
        Floats c;
        std::memcpy(&ts, t + j, sizeof(ts));
        std::memcpy(&ls, logs + j, sizeof(ls));
        std::memcpy(&c, means + j, sizeof(c));
        const Ints above = ls > c;
        // Most groups hold no bin above its mean: no exponential for them.
        if (!anyLane<Bytes>(above))
            continue;
        const Floats capped = expLanes<Bytes>(c);
        const Ints lower = above & (ts > floor) & (capped < ts);
        ts = lower ? capped : ts;
        std::memcpy(t + j, &ts, sizeof(ts));
    }
    return j;
}

__attribute__((target("avx2"))) int capLanesAvx2(float* t, const float* logs, const float* means, int n, float floor)
{
    return capLanes<32>(t, logs, means, n, floor);
}

int capLanesSse(float* t, const float* logs, const float* means, int n, float floor)
{
    return capLanes<16>(t, logs, means, n, floor);
}
#endif

/** ln of each floor of bins 1 to n - 1, those not above the floor taken at it, where the floor
    differs from previous (which then takes it); logs keeps the others. Every path does the same
    operations, so the result does not depend on the vector width. */
void floorLogs(const float* t, float* previous, float* logs, int n)
{
    int i = 1;
#if VELMOR_DENOISE_LANES
    i += haveAvx2 ? floorLogLanesAvx2(t + 1, previous + 1, logs + 1, n - 1, thresholdFloor)
                  : floorLogLanesSse(t + 1, previous + 1, logs + 1, n - 1, thresholdFloor);
#endif
    for (; i < n; ++i)
    {
        previous[i] = t[i];
        logs[i] = naturalLog(std::max(t[i], thresholdFloor));
    }
}

/** Each bin's floor lowered to exp(means[j]) where its logarithm lies above it. */
void capFloors(float* t, const float* logs, const float* means, int n)
{
    int j = 1;
#if VELMOR_DENOISE_LANES
    j += haveAvx2 ? capLanesAvx2(t + 1, logs + 1, means + 1, n - 1, thresholdFloor)
                  : capLanesSse(t + 1, logs + 1, means + 1, n - 1, thresholdFloor);
#endif
    for (; j < n; ++j)
    {
        const float capped = clampedExp(means[j]);
        if (logs[j] > means[j] && t[j] > thresholdFloor && capped < t[j])
            t[j] = capped;
    }
}

/** The terms of capBusyFloor's running sums from bin 1 on, each at the place of its sum (bin i's
    at i + 1): the weighted logarithms and the weights, 1 / bin for a bin above the floor and 0
    for one without a floor yet. Apart from the sums, so that they are made eight at a time.
    Returns the bins above the floor. */
VELMOR_CLONES_AVX2 int floorTerms(const float* t, const float* logs, const double* inverse, double* sums,
                                  double* weights, int n)
{
    int settled = 0;
    for (int i = 1; i < n; ++i)
    {
        const bool above = t[i] > thresholdFloor;
        const double w = above ? inverse[i] : 0.0;
        settled += above ? 1 : 0;
        sums[i + 1] = w * static_cast<double>(logs[i]);
        weights[i + 1] = w;
    }
    sums[1] = 0.0;
    weights[1] = 0.0;
    return settled;
}

/** The terms of floorTerms added up in place, in order from bin 1 on, for one or two channels:
    each channel's sums are a chain of additions, which two channels' chains overlap. */
void runningSums(double* first, double* second, int n)
{
    if (second == nullptr)
    {
        double a = 0.0;
        for (int i = 1; i < n; ++i)
            first[i + 1] = a += first[i + 1];
        return;
    }
    double a = 0.0;
    double b = 0.0;
    for (int i = 1; i < n; ++i)
    {
        first[i + 1] = a += first[i + 1];
        second[i + 1] = b += second[i + 1];
    }
}
} // namespace

void Zuvazero::getThresholdMagnitudes(const Signal32& x, Signal32& result)
{
    switch (profileMode())
    {
    case NoiseProfileMode::Adaptive:
        m_noiseEstimator.getHeldNoiseMagnitudes(result);
        liftAdaptiveFloor(result);
        capBusyFloor(result);
        capFloorUnderTop(result);
        return;
    case NoiseProfileMode::Static:
        // Into the thresholds' own storage: shared with the estimator's, the next write to
        // either would copy it.
        copyInto(m_noiseEstimator.getNoiseMagnitudes(), result);
        return;
    case NoiseProfileMode::Learn:
        result.ensureDimensions(x.getNumChannels(), x.getNumSamples());
        for (int c = 0; c < x.getNumChannels(); ++c)
            vo::setToZero(result.getWritePointer(c), x.getNumSamples());
        return;
    case NoiseProfileMode::Dynamic:
        dynamicThresholds(x, result);
        return;
    }
}

void Zuvazero::liftAdaptiveFloor(Signal32& thresholds)
{
    for (int c = 0; c < thresholds.getNumChannels(); ++c)
        vo::constantMultiply(thresholds.getReadPointer(c), adaptiveFloorLift, thresholds.getWritePointer(c),
                             thresholds.getNumSamples());
}
void Zuvazero::capBusyFloor(Signal32& thresholds)
{
    const int n = thresholds.getNumSamples();
    if (n < 2)
        return;
    if (m_floorLow.size() != static_cast<size_t>(n))
        prepareFloorCap(n);
    float* means = m_floorMeans.data();
    const int* low = m_floorLow.data();
    const int* high = m_floorHigh.data();
    const double* inverse = m_floorInverseBins.data();
    const double* spanInverse = m_floorSpanInverse.data();
    const auto size = static_cast<size_t>(n);
    const int channels = thresholds.getNumChannels();
    if (m_floorLogs.size() < static_cast<size_t>(channels) * size)
    {
        m_floorLogs.assign(static_cast<size_t>(channels) * size, 0.0f);
        m_floorInputs.assign(m_floorLogs.size(), std::numeric_limits<float>::quiet_NaN());
    }
    for (int c = 0; c < channels; c += 2)
    {
        // Running sums from bin 1 on (the DC bin has no octave), each bin weighted by 1 / its
        // frequency; bins without a floor yet do not count.
        const int pair = std::min(2, channels - c);
        float* t[2] = {thresholds.getWritePointer(c), thresholds.getWritePointer(c + pair - 1)};
        const size_t second = static_cast<size_t>(c + pair - 1) * size;
        float* logs[2] = {m_floorLogs.data() + static_cast<size_t>(c) * size, m_floorLogs.data() + second};
        float* previous[2] = {m_floorInputs.data() + static_cast<size_t>(c) * size, m_floorInputs.data() + second};
        double* sums[2] = {m_floorSums.data(), m_floorSums.data() + size + 1};
        double* weights[2] = {m_floorWeights.data(), m_floorWeights.data() + size + 1};
        for (int k = 0; k < pair; ++k)
            floorLogs(t[k], previous[k], logs[k], n);
        int settled[2] = {};
        for (int k = 0; k < pair; ++k)
            settled[k] = floorTerms(t[k], logs[k], inverse, sums[k], weights[k], n);
        runningSums(sums[0], pair == 2 ? sums[1] : nullptr, n);
        // Every bin counts (the usual case): the spans' weights are known beforehand.
        if (settled[0] != n - 1 || (pair == 2 && settled[1] != n - 1))
            runningSums(weights[0], pair == 2 ? weights[1] : nullptr, n);
        for (int k = 0; k < pair; ++k)
        {
            const double* sum = sums[k];
            const double* weight = weights[k];
            if (settled[k] == n - 1)
                for (int j = 1; j < n; ++j)
                    means[j] = static_cast<float>((sum[high[j] + 1] - sum[low[j]]) * spanInverse[j]);
            else
                for (int j = 1; j < n; ++j)
                {
                    const double w = weight[high[j] + 1] - weight[low[j]];
                    // Without a settled bin in its span a bin keeps its floor.
                    means[j] = w > 0.0 ? static_cast<float>((sum[high[j] + 1] - sum[low[j]]) / w) : 88.0f;
                }
            capFloors(t[k], logs[k], means, n);
            // A bin whose floor has not settled (music stood in it all along) takes half the
            // trend of the floors around it: noise under music that starts at once is not left
            // in it, and clean music, around whose bins little settles, keeps it.
            if (settled[k] != n - 1)
                for (int j = 1; j < n; ++j)
                    if (!(t[k][j] > thresholdFloor) && means[j] < 80.0f)
                        t[k][j] = clampedExp(means[j]) * unsettledFloorShare;
        }
    }
}

void Zuvazero::capFloorUnderTop(Signal32& thresholds) const
{
    const int n = thresholds.getNumSamples();
    const double rate = m_inputFormat.getSampleRate();
    if (n < 2 || rate <= 0.0 || m_floorBinLogs.size() != static_cast<size_t>(n))
        return;
    const double binHz = rate / (2.0 * (n - 1));
    const double highest = std::min(static_cast<double>(tiltHighest), 0.45 * rate);
    const int topFrom = static_cast<int>(std::ceil(layerTopFrom / binHz));
    const int topTo = std::min(n, static_cast<int>(std::floor(highest / binHz)) + 1);
    const int capFrom = std::max(1, static_cast<int>(std::ceil(layerCapLowest / binHz)));
    const int capTo = std::min(topFrom, n);
    if (topTo - topFrom < 2 || capTo <= capFrom)
        return;
    const float* lnBin = m_floorBinLogs.data();
    const double* inverse = m_floorInverseBins.data();
    const float margin = layerMargin * 0.11512925f; // ln 10 / 20
    for (int c = 0; c < thresholds.getNumChannels(); ++c)
    {
        float* t = thresholds.getWritePointer(c);
        // A line through the logarithms of the top octave's floors over those of the bins, each
        // octave weighted alike.
        WeightedLineFit line;
        int floored = 0;
        for (int j = topFrom; j < topTo; ++j)
        {
            if (!(t[j] > thresholdFloor))
                continue;
            ++floored;
            line.add(inverse[j], lnBin[j], naturalLog(t[j]));
        }
        // Without a floor over most of the top no hiss is seen there.
        if (2 * floored < topTo - topFrom || !(line.spread() > 0.0))
            continue;
        const auto slope = static_cast<float>(std::min(0.0, line.slope()));
        const auto at = static_cast<float>((line.wy - slope * line.wx) / line.w) + margin;
        for (int j = capFrom; j < capTo; ++j)
        {
            const float cap = clampedExp(at + slope * lnBin[j]);
            if (t[j] > cap)
                t[j] = cap;
        }
    }
}

void Zuvazero::measureHeldFloor()
{
    m_floorPower = 0.0;
    for (int c = 0; c < m_currentNoiseThresholds.getNumChannels(); ++c)
        m_floorPower +=
            sumOfSquares(m_currentNoiseThresholds.getReadPointer(c), m_currentNoiseThresholds.getNumSamples());
    m_floorTilt = floorTilt(m_currentNoiseThresholds);
}

void Zuvazero::followFloorDepth(const Signal32& x)
{
    double power = 0.0;
    for (int c = 0; c < x.getNumChannels(); ++c)
        power += sumOfSquares(x.getReadPointer(c), x.getNumSamples());
    const double memory = std::max(1.0, quietFloorMemory * m_inputFormat.getSampleRate() / m_hopSize);
    m_signalFrames = std::min(m_signalFrames + 1, static_cast<int>(memory));
    m_signalPower += (power - m_signalPower) / m_signalFrames;
    float drop = 0.0f;
    if (m_floorPower > 0.0 && m_signalPower > 0.0)
    {
        const auto above = static_cast<float>(10.0 * std::log10(m_signalPower / m_floorPower));
        drop = std::clamp((above - quietFloorFrom) / quietFloorRamp, 0.0f, 1.0f) *
               std::clamp((hissTilt - m_floorTilt) / tiltRamp, 0.0f, 1.0f) * quietFloorDrop;
    }
    // Until the level's memory is full the floor is young and its verdicts are not held.
    const float release = quietFloorRelease * static_cast<float>(m_hopSize / m_inputFormat.getSampleRate());
    m_floorDrop = m_signalFrames < static_cast<int>(memory) ? drop : std::max(drop, m_floorDrop - release);
    m_floorDepth = m_floorDrop > 0.0f ? fromDecibels(-m_floorDrop) : 1.0f;
}

float Zuvazero::floorTilt(const Signal32& thresholds) const
{
    // A line through the floor's power in decibels over octaves, each octave weighted alike.
    const int channels = thresholds.getNumChannels();
    const int to = std::min(m_tiltTo, thresholds.getNumSamples());
    // Too low a rate for the span: nothing is known, and the floor is taken for hiss.
    if (to - m_tiltFrom < 2)
        return 0.0f;
    WeightedLineFit line;
    int floored = 0;
    for (int j = m_tiltFrom; j < to; ++j)
    {
        float power = 0.0f;
        for (int c = 0; c < channels; ++c)
            power += thresholds.getReadPointer(c)[j] * thresholds.getReadPointer(c)[j];
        if (!(power > thresholdFloor * thresholdFloor))
            continue;
        ++floored;
        line.add(m_floorInverseBins[static_cast<size_t>(j)], m_tiltOctaves[static_cast<size_t>(j - m_tiltFrom)],
                 10.0 * std::log10(static_cast<double>(power)));
    }
    // Where most of the top has no floor, no hiss stands there.
    if (2 * floored < to - m_tiltFrom || !(line.spread() > 0.0))
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(line.slope());
}

void Zuvazero::prepareFloorCap(int n)
{
    // Room for two channels, whose sums are made side by side.
    m_floorSums.assign(2 * (static_cast<size_t>(n) + 1), 0.0);
    m_floorWeights.assign(2 * (static_cast<size_t>(n) + 1), 0.0);
    // The logarithms of every channel's floors, and the floors they were taken of.
    m_floorLogs.assign(static_cast<size_t>(std::max(m_inputFormat.getNumChannels(), 1)) * static_cast<size_t>(n), 0.0f);
    m_floorInputs.assign(m_floorLogs.size(), std::numeric_limits<float>::quiet_NaN());
    m_floorMeans.assign(static_cast<size_t>(n), 0.0f);
    m_floorLow.assign(static_cast<size_t>(n), 1);
    m_floorHigh.assign(static_cast<size_t>(n), 1);
    m_floorInverseBins.assign(static_cast<size_t>(n), 0.0);
    m_floorBinLogs.assign(static_cast<size_t>(n), 0.0f);
    for (int j = 1; j < n; ++j)
    {
        m_floorLow[static_cast<size_t>(j)] =
            std::max(1, static_cast<int>(std::ceil(static_cast<float>(j) / floorSpan)));
        m_floorHigh[static_cast<size_t>(j)] =
            std::min(n - 1, static_cast<int>(std::floor(static_cast<float>(j) * floorSpan)));
        m_floorInverseBins[static_cast<size_t>(j)] = 1.0 / j;
        m_floorBinLogs[static_cast<size_t>(j)] = static_cast<float>(std::log(static_cast<double>(j)));
    }
    const double binHz = m_inputFormat.getSampleRate() / (2.0 * std::max(n - 1, 1));
    const double highest = std::min(static_cast<double>(tiltHighest), 0.45 * m_inputFormat.getSampleRate());
    m_tiltFrom = std::clamp(static_cast<int>(std::ceil(tiltLowest / binHz)), 1, n);
    m_tiltTo = std::clamp(static_cast<int>(std::floor(highest / binHz)) + 1, m_tiltFrom, n);
    m_tiltOctaves.assign(static_cast<size_t>(m_tiltTo - m_tiltFrom), 0.0);
    for (int j = m_tiltFrom; j < m_tiltTo; ++j)
        m_tiltOctaves[static_cast<size_t>(j - m_tiltFrom)] = std::log2(static_cast<double>(j) / m_tiltFrom);
    m_floorSpanInverse.assign(static_cast<size_t>(n), 0.0);
    double weight = 0.0;
    m_floorWeights[1] = 0.0;
    for (int i = 1; i < n; ++i)
        m_floorWeights[static_cast<size_t>(i) + 1] = weight += m_floorInverseBins[static_cast<size_t>(i)];
    for (int j = 1; j < n; ++j)
        m_floorSpanInverse[static_cast<size_t>(j)] =
            1.0 / (m_floorWeights[static_cast<size_t>(m_floorHigh[static_cast<size_t>(j)]) + 1] -
                   m_floorWeights[static_cast<size_t>(m_floorLow[static_cast<size_t>(j)])]);
}

void Zuvazero::dynamicThresholds(const Signal32& x, Signal32& result)
{
    m_noiseEstimator.checkHistrogramFormat();
    result.ensureDimensions(x.getNumChannels(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
        vo::setToZero(result.getWritePointer(c), x.getNumSamples());
    const auto& h = m_noiseEstimator.histogram;
    const Signal32& m = m_noiseEstimator.meanMagnitudes;
    if (m.isEmpty() || !h || !sameShape(m, x) || h->channels != x.getNumChannels() || h->bins != x.getNumSamples())
        return;
    const int levels = m_noiseEstimator.levelCount;
    const int slots = std::min(levels, h->levels);
    for (int c = 0; c < x.getNumChannels(); ++c)
    {
        const float* in = x.getReadPointer(c);
        const float* mean = m.getReadPointer(c);
        double weighted = 0.0;
        double weights = 0.0;
        for (int j = 0; j < x.getNumSamples(); ++j)
        {
            const float decibels = 20.0f * std::log10(in[j]);
            double s = std::isnan(decibels) ? 0.0 : std::nearbyint(static_cast<double>(decibels) + levels);
            const int slot = static_cast<int>(std::clamp(s, 0.0, static_cast<double>(slots)));
            double below = 0.0;
            for (int k = 0; k < slot; ++k)
                below += h->countAt(c, j, k);
            const double w = static_cast<double>(mean[j]) * mean[j];
            weighted += below * w;
            weights += w;
        }
        const double q = weights > 0.0 ? std::max(weighted / weights, 1.0) : 0.0;
        float* out = result.getWritePointer(c);
        float belowLevel = 0.0f;
        for (int j = 0; j < x.getNumSamples(); ++j)
        {
            int last = 0;
            if (q > 0.0)
            {
                double sum = 0.0;
                for (int k = 0; k < slots && sum < q; ++k)
                {
                    const int n = h->countAt(c, j, k);
                    sum += n;
                    if (n > 0)
                        last = k;
                }
            }
            const float level = std::pow(10.0f, static_cast<float>(last - levels) / 20.0f);
            out[j] = std::max(level, belowLevel);
            belowLevel = level;
        }
    }
}
Signal32 Zuvazero::getEmphasisGains(const std::vector<float>& f) const
{
    return Butterworth::evaluateLowShelfFilter(f, value(lowShelfGain), value(lowShelfFrequency),
                                               value(lowShelfSlope) / 6.0f, 0.0f) *
           Butterworth::evaluatePeakFilter(f, value(lowMidGain), value(lowMidFrequency), value(lowMidBandwidth), 2.0f) *
           Butterworth::evaluatePeakFilter(f, value(highMidGain), value(highMidFrequency), value(highMidBandwidth),
                                           2.0f) *
           Butterworth::evaluateHighShelfFilter(f, value(highShelfGain), value(highShelfFrequency),
                                                value(highShelfSlope) / 6.0f, 0.0f);
}

Signal32 Zuvazero::getCurrentNoiseThresholds() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_currentNoiseThresholds.isEmpty())
        return m_currentNoiseThresholds;
    Signal32 result = m_currentNoiseThresholds * (fromDecibels(value(reduction)) * adaptiveDepth());
    if (value(emphasis) >= 0.5f && sameShape(result, m_emphasisGains))
        result = result * m_emphasisGains;
    return result;
}
} // namespace velmor::audio
