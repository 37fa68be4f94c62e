// The gain stage's per-bin loops: the soft knee, magnitudes, the Bark maps and the gains' history.

#include "dsp/restoration/denoise/ZuvazeroKernels.h"

#include <cstring>

namespace velmor::audio::zuvazero
{
namespace
{
#if VELMOR_DENOISE_LANES
/** The gains of the soft knee (see softKneeGains) for a multiple of the lanes of a vector of
    the given bytes from the start; returns how many were done. */
/** A bin's level for the knee, for the lanes from j on: its magnitude, or with before (the
    previous frame's output) its kneeLevel (below), by the same operations. */
template <int Bytes>
__attribute__((always_inline)) inline void levelLanes(const float* x, const float* t, const float* before, int j,
                                                      typename Lanes<Bytes>::Floats& level)
{
    using Floats = typename Lanes<Bytes>::Floats;
    Floats xs;
    std::memcpy(&xs, x + j, sizeof(xs));
    if (before == nullptr)
    {
        level = xs;
        return;
    }
    Floats ts;
    Floats bs;
    std::memcpy(&ts, t + j, sizeof(ts));
    std::memcpy(&bs, before + j, sizeof(bs));
    const Floats power = xs * xs;
    const Floats a = xs < nearFloor * ts ? Floats{} + previousOutputShare : Floats{};
    level = power + a * (bs * bs - power);
    // Lane by lane, which the compiler takes as one root of the vector in its caller's width.
    for (int i = 0; i < Bytes / 4; ++i)
        level[i] = __builtin_sqrtf(level[i]);
}

/** Count vectors side by side: more overlap their exponentials better where registers allow.
    Levels says whether before is given (see levelLanes). */
template <int Bytes, int Count, bool Levels>
__attribute__((always_inline)) inline int kneeLanes(const float* x, const float* t, const float* before, float* g,
                                                    int n, float k, float kappa, float floor)
{
    using Floats = typename Lanes<Bytes>::Floats;
    using Ints = typename Lanes<Bytes>::Ints;
    constexpr int lanes = Bytes / 4;
    const float* previous = Levels ? before : nullptr;
    int j = 0;
    for (; j + Count * lanes <= n; j += Count * lanes)
    {
        Floats y[Count];
        Ints undefined[Count];
        for (int v = 0; v < Count; ++v)
        {
            Floats xs;
            levelLanes<Bytes>(x, t, previous, j + v * lanes, xs);
            Floats ts;
            std::memcpy(&ts, t + j + v * lanes, sizeof(ts));
            y[v] = ((xs / (ts * kappa)) + -1.0f) * k * -2.0f;
            undefined[v] = y[v] != y[v];
        }
        expVectors<Bytes, Count>(y);
        for (int v = 0; v < Count; ++v)
        {
            const Floats a = 1.0f / (1.0f + y[v]);
            Floats gain = (1.0f - a) * floor + a;
            gain = undefined[v] ? Floats{} + floor : gain;
            std::memcpy(g + j + v * lanes, &gain, sizeof(gain));
        }
    }
    for (; j + lanes <= n; j += lanes)
    {
        Floats xs;
        levelLanes<Bytes>(x, t, previous, j, xs);
        Floats ts;
        std::memcpy(&ts, t + j, sizeof(ts));
        const Floats y = ((xs / (ts * kappa)) + -1.0f) * k * -2.0f;
        const Ints undefined = y != y;
        const Floats a = 1.0f / (1.0f + expLanes<Bytes>(y));
        Floats gain = (1.0f - a) * floor + a;
        gain = undefined ? Floats{} + floor : gain;
        std::memcpy(g + j, &gain, sizeof(gain));
    }
    return j;
}

__attribute__((target("avx2"))) int kneeLanesAvx2(const float* x, const float* t, const float* before, float* g, int n,
                                                  float k, float kappa, float floor)
{
    return before != nullptr ? kneeLanes<32, 4, true>(x, t, before, g, n, k, kappa, floor)
                             : kneeLanes<32, 4, false>(x, t, before, g, n, k, kappa, floor);
}

int kneeLanesSse(const float* x, const float* t, const float* before, float* g, int n, float k, float kappa,
                 float floor)
{
    return before != nullptr ? kneeLanes<16, 4, true>(x, t, before, g, n, k, kappa, floor)
                             : kneeLanes<16, 4, false>(x, t, before, g, n, k, kappa, floor);
}

// Sixteen lanes, eight vectors side by side: AVX-512's 32 registers hold their exponentials, and
// each instruction does twice the bins. Its fused multiply-adds round once where the other widths
// round twice, so products and sums are kept apart.
__attribute__((target("avx512f,avx512vl"), optimize("fp-contract=off"))) int
kneeLanesAvx512(const float* x, const float* t, const float* before, float* g, int n, float k, float kappa, float floor)
{
    return before != nullptr ? kneeLanes<64, 8, true>(x, t, before, g, n, k, kappa, floor)
                             : kneeLanes<64, 8, false>(x, t, before, g, n, k, kappa, floor);
}
#endif

/** Near the floor a bin's level takes part of the power the previous frame let through (before):
    noise flickering about the threshold stays down instead of opening for single frames, while
    bins well above it (a partial, a syllable's onset) follow their own magnitude. */
inline float kneeLevel(float x, float t, float before)
{
    const float power = x * x;
    const float a = x < nearFloor * t ? previousOutputShare : 0.0f;
    return std::sqrt(power + a * (before * before - power));
}
} // namespace

/** g = floor + (1 - floor) (1 + tanh y) / 2 with y = k (x / (kappa t) - 1), the (1 + tanh y) / 2
    as 1 / (1 + e^-2y): one exponential instead of tanh's two; x is the bin's kneeLevel where
    before is given. Beyond the clamp of the exponent the gain is the floor or 1 in single
    precision anyway. A non-finite magnitude gets the floor rather than spreading through the
    smoothing. Every path does the same operations, so the gains do not depend on the processor's
    vector width. */
void softKneeGains(const float* x, const float* t, const float* before, float* g, int n, float k, float kappa,
                   float floor)
{
    int j = 0;
#if VELMOR_DENOISE_LANES
    j = haveAvx512 ? kneeLanesAvx512(x, t, before, g, n, k, kappa, floor)
        : haveAvx2 ? kneeLanesAvx2(x, t, before, g, n, k, kappa, floor)
                   : kneeLanesSse(x, t, before, g, n, k, kappa, floor);
#endif
    for (; j < n; ++j)
    {
        const float level = before != nullptr ? kneeLevel(x[j], t[j], before[j]) : x[j];
        const float y = (level / (t[j] * kappa) + -1.0f) * k * -2.0f;
        if (std::isnan(y))
        {
            g[j] = floor;
            continue;
        }
        const float a = 1.0f / (1.0f + clampedExp(y));
        g[j] = (1.0f - a) * floor + a;
    }
}

namespace
{
constexpr int sumLanes = 16;

/** The magnitudes of the first multiple of sumLanes of n complex bins, each added to its lane of
    sums; returns how many were done. */
__attribute__((always_inline)) inline int magnitudeLanes(const float* bin, float* magnitude, int n, float* sums)
{
    int j = 0;
    for (; j + sumLanes <= n; j += sumLanes)
        for (int k = 0; k < sumLanes; ++k)
        {
            const float* b = bin + 2 * (j + k);
            const float m = std::sqrt(b[0] * b[0] + b[1] * b[1]);
            magnitude[j + k] = m;
            sums[k] += m;
        }
    return j;
}

#if VELMOR_DENOISE_LANES
__attribute__((target("avx512f,avx512vl"), optimize("fp-contract=off"))) int
magnitudeLanesAvx512(const float* bin, float* magnitude, int n, float* sums)
{
    return magnitudeLanes(bin, magnitude, n, sums);
}
#endif
} // namespace

/** The magnitudes of n complex bins, here rather than by vo::calcMagnitudes: this file is built
    so that the roots vectorise. Returns their sum as vo::calcSum adds them (sixteen lanes, then
    the rest), which the gain stage takes, made here rather than in a pass of its own. */
VELMOR_CLONES_AVX2 float magnitudesOf(const float* bin, float* magnitude, int n)
{
    float sums[sumLanes] = {};
    int j = 0;
#if VELMOR_DENOISE_LANES
    if (haveAvx512)
        j = magnitudeLanesAvx512(bin, magnitude, n, sums);
    else
#endif
        j = magnitudeLanes(bin, magnitude, n, sums);
    float sum = 0.0f;
    for (const float lane : sums)
        sum += lane;
    for (; j < n; ++j)
    {
        magnitude[j] = std::sqrt(bin[2 * j] * bin[2 * j] + bin[2 * j + 1] * bin[2 * j + 1]);
        sum += magnitude[j];
    }
    return sum;
}

/** env += share min(d, 0) + max(d, 0) with d = x - env. */
VELMOR_CLONES_WIDE void followEnvelope(const float* x, float* env, int n, float share)
{
    for (int j = 0; j < n; ++j)
    {
        const float d = x[j] - env[j];
        const float fall = (0.0f < d ? 0.0f : d) * share;
        const float rise = 0.0f > d ? 0.0f : d;
        env[j] = env[j] + (fall + rise);
    }
}
namespace
{
/** vo::dotProduct's sums exactly (sixteen lanes, then the rest), inline so that they take the
    vector width of their caller. */
inline float laneDot(const float* a, const float* b, int n)
{
    constexpr int lanes = 16;
    if (n < lanes)
    {
        // No whole lanes: theirs would be zeros, adding up to the zero the sum starts from.
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum += a[i] * b[i];
        return sum;
    }
    float sums[lanes] = {};
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        for (int j = 0; j < lanes; ++j)
            sums[j] += a[i + j] * b[i + j];
    float sum = 0.0f;
    for (int j = 0; j < lanes; ++j)
        sum += sums[j];
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

#if VELMOR_DENOISE_LANES
/** The output bins of the map taken from two input bins, eight at a time from the eight input
    bins that hold their pairs, in the same operations as one at a time; for one channel, or for
    two (in1 and out1 not null) side by side, which share the map's lanes and weights. */
__attribute__((target("avx2"))) void pairLanesAvx2(const Zuvazero::FlatMap& flat, const float* in0, float* out0,
                                                   const float* in1, float* out1, int bins)
{
    const float* w0 = flat.firstWeights.data();
    const float* w1 = flat.secondWeights.data();
    const float* ins[2] = {in0, in1};
    float* outs[2] = {out0, out1};
    const int channels = in1 != nullptr ? 2 : 1;
    int k = 0;
    for (size_t b = 0; k + 8 <= bins; ++b, k += 8)
    {
        const int base = flat.blockBase[b];
        if (base < 0)
        {
            for (int i = k; i < k + 8; ++i)
                for (int c = 0; c < channels; ++c)
                    outs[c][i] = w0[i] * ins[c][flat.first[static_cast<size_t>(i)]] +
                                 w1[i] * ins[c][flat.second[static_cast<size_t>(i)]];
            continue;
        }
        const __m256i firstLanes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&flat.firstLane[static_cast<size_t>(k)]));
        const __m256i secondLanes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&flat.secondLane[static_cast<size_t>(k)]));
        const __m256 firstWeights = _mm256_loadu_ps(w0 + k);
        const __m256 secondWeights = _mm256_loadu_ps(w1 + k);
        for (int c = 0; c < channels; ++c)
        {
            const __m256 window = _mm256_loadu_ps(ins[c] + base);
            const __m256 a = _mm256_permutevar8x32_ps(window, firstLanes);
            const __m256 d = _mm256_permutevar8x32_ps(window, secondLanes);
            _mm256_storeu_ps(outs[c] + k,
                             _mm256_add_ps(_mm256_mul_ps(firstWeights, a), _mm256_mul_ps(secondWeights, d)));
        }
    }
    for (; k < bins; ++k)
        for (int c = 0; c < channels; ++c)
            outs[c][k] = w0[k] * ins[c][flat.first[static_cast<size_t>(k)]] +
                         w1[k] * ins[c][flat.second[static_cast<size_t>(k)]];
}
#endif
} // namespace

/** MapScale::apply into a kept signal, for inputs with finite values (0 x a bin is then 0). */
VELMOR_CLONES_AVX2 void applyMap(const MapScale& map, const Zuvazero::FlatMap& flat, const Signal32& input,
                                 Signal32& output)
{
    const auto& entries = map.getEntries();
    const int bins = static_cast<int>(entries.size());
    const int channels = input.getNumChannels();
    output.ensureDimensions(channels, bins);
    const float* w0 = flat.firstWeights.data();
    const float* w1 = flat.secondWeights.data();
    // Bins taken from up to two others interpolate between them: not worth a call each.
#if VELMOR_DENOISE_LANES
    if (haveAvx2 && flat.blockBase.size() == static_cast<size_t>(bins / 8))
        for (int c = 0; c < channels; c += 2)
        {
            const bool pair = c + 1 < channels;
            pairLanesAvx2(flat, input.getReadPointer(c), output.getWritePointer(c),
                          pair ? input.getReadPointer(c + 1) : nullptr, pair ? output.getWritePointer(c + 1) : nullptr,
                          bins);
        }
    else
#endif
        for (int c = 0; c < channels; ++c)
        {
            const float* in = input.getReadPointer(c);
            float* out = output.getWritePointer(c);
            // Runs of bins from the same two take them once.
            for (size_t r = 0; r + 1 < flat.runs.size(); ++r)
            {
                const int from = flat.runs[r];
                const int to = flat.runs[r + 1];
                const float a = in[flat.first[static_cast<size_t>(from)]];
                const float b = in[flat.second[static_cast<size_t>(from)]];
                for (int k = from; k < to; ++k)
                    out[k] = w0[k] * a + w1[k] * b;
            }
        }
    for (int c = 0; c < channels; ++c)
    {
        const float* in = input.getReadPointer(c);
        float* out = output.getWritePointer(c);
        for (const int k : flat.wide)
        {
            const auto& entry = entries[static_cast<size_t>(k)];
            out[k] = laneDot(entry.weights.data(), in + entry.first, entry.end - entry.first);
        }
    }
}
namespace
{
#if VELMOR_DENOISE_LANES
constexpr int historyBins = 64;

/** The sums of newest plus the history's rows times their weights for the 64 bins from j, added
    oldest first; kept in registers through all rows instead of stored and loaded for each. */
template <int Bytes>
__attribute__((always_inline)) inline void historySums(const float* newest, const float* const* rows,
                                                       const float* weights, int count, int j,
                                                       typename Lanes<Bytes>::Floats (&sums)[historyBins * 4 / Bytes])
{
    using Floats = typename Lanes<Bytes>::Floats;
    constexpr int lanes = Bytes / 4;
    constexpr int vectors = historyBins / lanes;
    std::memcpy(&sums, newest + j, sizeof(sums));
    for (int i = 0; i < count; ++i)
    {
        const float* row = rows[i] + j;
        const Floats weight = Floats{} + weights[i];
        for (int v = 0; v < vectors; ++v)
        {
            Floats part;
            std::memcpy(&part, row + v * lanes, sizeof(part));
            sums[v] = sums[v] + part * weight;
        }
    }
}

/** historyGains (below) for a multiple of 64 bins from the start; returns how many were done. */
template <int Bytes>
__attribute__((always_inline)) inline int
historyGainLanes(const float* newest, const float* const* rows, const float* weights, int count, const float* raw,
                 float scale, bool sixteenth, bool lower, float* gain, int bins)
{
    using Floats = typename Lanes<Bytes>::Floats;
    constexpr int lanes = Bytes / 4;
    constexpr int vectors = historyBins / lanes;
    int j = 0;
    for (; j + historyBins <= bins; j += historyBins)
    {
        Floats sums[vectors];
        historySums<Bytes>(newest, rows, weights, count, j, sums);
        for (int v = 0; v < vectors; ++v)
        {
            Floats open;
            std::memcpy(&open, raw + j + v * lanes, sizeof(open));
            open = open * open;
            open = open * open;
            open = open * open;
            if (sixteenth)
                open = open * open;
            Floats g = sums[v] * scale;
            g = g < open ? open : g;
            if (lower)
            {
                const Floats scaled = g * (1.0f / lowGain);
                const Floats share = lowGain > g ? scaled : Floats{} + 1.0f;
                g = g * (share * share);
            }
            sums[v] = g;
        }
        std::memcpy(gain + j, &sums, sizeof(sums));
    }
    return j;
}

// Sixteen lanes: the sums take half the instructions of eight, with products and sums kept apart
// as in the other widths.
__attribute__((target("avx512f,avx512vl"), optimize("fp-contract=off"))) int
historyGainsAvx512(const float* newest, const float* const* rows, const float* weights, int count, const float* raw,
                   float scale, bool sixteenth, bool lower, float* gain, int bins)
{
    return historyGainLanes<64>(newest, rows, weights, count, raw, scale, sixteenth, lower, gain, bins);
}
#endif

/** historySums of one bin, the same additions in the same order. */
inline float historySum(const float* newest, const float* const* rows, const float* weights, int count, int j)
{
    float sum = newest[j];
    for (int i = 0; i < count; ++i)
        sum = sum + rows[i][j] * weights[i];
    return sum;
}
} // namespace

/** gain = newest plus the history's rows times their weights, added oldest first, 64 bins at a time. */
VELMOR_CLONES_AVX2 void addHistoryGains(const float* newest, const float* const* rows, const float* weights, int count,
                                        float* gain, int bins)
{
    int j = 0;
#if VELMOR_DENOISE_LANES
    for (; j + historyBins <= bins; j += historyBins)
    {
        Lanes<32>::Floats sums[historyBins / 8];
        historySums<32>(newest, rows, weights, count, j, sums);
        std::memcpy(gain + j, &sums, sizeof(sums));
    }
#endif
    for (; j < bins; ++j)
        gain[j] = historySum(newest, rows, weights, count, j);
}

/** addHistoryGains, then each sum times scale, raised to its bin's open gain (raw^8, or raw^16
    with sixteenth) where that is higher, and with lower those below lowGain falling with the square
    of their share of it: one pass over the gains instead of three. */
VELMOR_CLONES_AVX2 void historyGains(const float* newest, const float* const* rows, const float* weights, int count,
                                     const float* raw, float scale, bool sixteenth, bool lower, float* gain, int bins)
{
    int j = 0;
#if VELMOR_DENOISE_LANES
    j = haveAvx512 ? historyGainsAvx512(newest, rows, weights, count, raw, scale, sixteenth, lower, gain, bins)
                   : historyGainLanes<32>(newest, rows, weights, count, raw, scale, sixteenth, lower, gain, bins);
#endif
    for (; j < bins; ++j)
    {
        const float sum = historySum(newest, rows, weights, count, j);
        float open = raw[j] * raw[j];
        open *= open;
        open *= open;
        if (sixteenth)
            open *= open;
        float g = std::max(sum * scale, open);
        if (lower)
        {
            const float share = lowGain > g ? g * (1.0f / lowGain) : 1.0f;
            g = g * (share * share);
        }
        gain[j] = g;
    }
}

/** The sums over bins 1 to n - 1 of how far the magnitudes x stand above the thresholds t (0
    where below), and of the thresholds; eight lanes side by side, the same additions in every
    width. */
VELMOR_CLONES_AVX2 void aboveThresholdSums(const float* x, const float* t, int n, float& above, float& floors)
{
    float a[8] = {};
    float f[8] = {};
    int j = 1;
#if VELMOR_DENOISE_LANES
    using Floats = Lanes<32>::Floats;
    Floats as{};
    Floats fs{};
    for (; j + 8 <= n; j += 8)
    {
        Floats xs;
        Floats ts;
        std::memcpy(&xs, x + j, sizeof(xs));
        std::memcpy(&ts, t + j, sizeof(ts));
        const Floats d = xs - ts;
        as += d > 0.0f ? d : Floats{};
        fs += ts;
    }
    std::memcpy(a, &as, sizeof(a));
    std::memcpy(f, &fs, sizeof(f));
#else
    for (; j + 8 <= n; j += 8)
        for (int k = 0; k < 8; ++k)
        {
            const float d = x[j + k] - t[j + k];
            a[k] += d > 0.0f ? d : 0.0f;
            f[k] += t[j + k];
        }
#endif
    for (int k = 0; j < n; ++j, ++k)
    {
        const float d = x[j] - t[j];
        a[k] += d > 0.0f ? d : 0.0f;
        f[k] += t[j];
    }
    above = ((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]));
    floors = ((f[0] + f[4]) + (f[2] + f[6])) + ((f[1] + f[5]) + (f[3] + f[7]));
}

/** Each gain raised to its newest smoothed gain where that is higher, the newest lowered as
    historyGains lowers the low gains. */
VELMOR_CLONES_AVX2 void raiseToNewest(const float* newest, float* gain, int n)
{
    int j = 0;
#if VELMOR_DENOISE_LANES
    using Floats = Lanes<32>::Floats;
    for (; j + 8 <= n; j += 8)
    {
        Floats g;
        Floats before;
        std::memcpy(&g, newest + j, sizeof(g));
        std::memcpy(&before, gain + j, sizeof(before));
        const Floats share = lowGain > g ? g * (1.0f / lowGain) : Floats{} + 1.0f;
        const Floats lowered = g * (share * share);
        const Floats raised = lowered > before ? lowered : before;
        std::memcpy(gain + j, &raised, sizeof(raised));
    }
#endif
    for (; j < n; ++j)
    {
        const float g = newest[j];
        const float share = lowGain > g ? g * (1.0f / lowGain) : 1.0f;
        const float lowered = g * (share * share);
        gain[j] = lowered > gain[j] ? lowered : gain[j];
    }
}
} // namespace velmor::audio::zuvazero
