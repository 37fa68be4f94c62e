// Noise-like stretches of the spectrum (unvoiced speech) opened to their Wiener gain (with the refined
// gains).

#include "dsp/restoration/denoise/Zuvazero.h"

#include "dsp/restoration/denoise/ZuvazeroKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::audio
{
using namespace zuvazero;

namespace
{
constexpr int regionBlock = 8;

/** log2 of a positive v within 0.01: the exponent's bits and a parabola through the mantissa. */
inline float roughLog2(float v)
{
    int32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    const float e = static_cast<float>((bits >> 23) - 127);
    const int32_t mantissaBits = (bits & 0x007FFFFF) | 0x3F800000;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof(m));
    m = m - 1.0f;
    return e + m + m * (1.0f - m) * 0.346607f;
}

#if VELMOR_DENOISE_LANES
using RegionLanes = Lanes<32>;

/** roughLog2 in every lane, by the same operations. */
inline RegionLanes::Floats roughLog2(RegionLanes::Floats v)
{
    using Ints = RegionLanes::Ints;
    Ints bits;
    std::memcpy(&bits, &v, sizeof(bits));
    const RegionLanes::Floats e = __builtin_convertvector((bits >> 23) - 127, RegionLanes::Floats);
    const Ints mantissaBits = (bits & 0x007FFFFF) | 0x3F800000;
    RegionLanes::Floats m;
    std::memcpy(&m, &mantissaBits, sizeof(m));
    m = m - 1.0f;
    return e + m + m * (1.0f - m) * 0.346607f;
}

/** The sums of the eight lanes of p, l, q and g, each as ((0 + 4) + (2 + 6)) + ((1 + 5) + (3 + 7)),
    in lanes 0, 4, 2 and 6: the four reduced side by side. */
inline RegionLanes::Floats laneSums(RegionLanes::Floats p, RegionLanes::Floats l, RegionLanes::Floats q,
                                    RegionLanes::Floats g)
{
    using Ints = RegionLanes::Ints;
    const RegionLanes::Floats pl = __builtin_shuffle(p, l, Ints{0, 1, 2, 3, 8, 9, 10, 11}) +
                                   __builtin_shuffle(p, l, Ints{4, 5, 6, 7, 12, 13, 14, 15});
    const RegionLanes::Floats qg = __builtin_shuffle(q, g, Ints{0, 1, 2, 3, 8, 9, 10, 11}) +
                                   __builtin_shuffle(q, g, Ints{4, 5, 6, 7, 12, 13, 14, 15});
    const RegionLanes::Floats a = __builtin_shuffle(pl, qg, Ints{0, 1, 8, 9, 4, 5, 12, 13}) +
                                  __builtin_shuffle(pl, qg, Ints{2, 3, 10, 11, 6, 7, 14, 15});
    return a + __builtin_shuffle(a, Ints{1, 0, 3, 2, 5, 4, 7, 6});
}
#endif

/** Per block of eight bins from x, t and gain on, the sums of the powers, their rough log2, the
    noise powers and the gains, into four rows of blocks values. Every path adds in the same order. */
#if VELMOR_DENOISE_LANES
/** The first four bins of blocks k and k + 4 from v on, then their last four: lanes i and i + 4 of
    the two blocks, which the sums add first, side by side. */
__attribute__((always_inline)) inline void blockHalves(const float* v, int k, RegionLanes::Floats& low,
                                                       RegionLanes::Floats& high)
{
    using Half = Lanes<16>::Floats;
    const float* a = v + regionBlock * k;
    const float* b = v + regionBlock * (k + 4);
    Half a0;
    Half a1;
    Half b0;
    Half b1;
    std::memcpy(&a0, a, sizeof(a0));
    std::memcpy(&a1, a + 4, sizeof(a1));
    std::memcpy(&b0, b, sizeof(b0));
    std::memcpy(&b1, b + 4, sizeof(b1));
    low = __builtin_shufflevector(a0, b0, 0, 1, 2, 3, 4, 5, 6, 7);
    high = __builtin_shufflevector(a1, b1, 0, 1, 2, 3, 4, 5, 6, 7);
}

/** The sums of eight blocks from their halves' sums h (blocks k and k + 4 in h[k]), in laneSums'
    order: ((0 + 4) + (2 + 6)) + ((1 + 5) + (3 + 7)), block by block in the lanes. */
__attribute__((always_inline)) inline RegionLanes::Floats eightSums(const RegionLanes::Floats (&h)[4])
{
    using Ints = RegionLanes::Ints;
    const RegionLanes::Floats e = __builtin_shuffle(h[0], h[1], Ints{0, 1, 8, 9, 4, 5, 12, 13}) +
                                  __builtin_shuffle(h[0], h[1], Ints{2, 3, 10, 11, 6, 7, 14, 15});
    const RegionLanes::Floats f = __builtin_shuffle(h[2], h[3], Ints{0, 1, 8, 9, 4, 5, 12, 13}) +
                                  __builtin_shuffle(h[2], h[3], Ints{2, 3, 10, 11, 6, 7, 14, 15});
    return __builtin_shuffle(e, f, Ints{0, 2, 8, 10, 4, 6, 12, 14}) +
           __builtin_shuffle(e, f, Ints{1, 3, 9, 11, 5, 7, 13, 15});
}
#endif

VELMOR_CLONES_AVX2 void regionBlockSums(const float* x, const float* t, const float* gain, int blocks, float* power,
                                        float* logs, float* noise, float* gains)
{
    int b = 0;
#if VELMOR_DENOISE_LANES
    // Eight blocks at a time, each sum a lane: the shuffles are shared and the sums stored whole.
    for (; b + 8 <= blocks; b += 8, x += 8 * regionBlock, t += 8 * regionBlock, gain += 8 * regionBlock)
    {
        using Floats = RegionLanes::Floats;
        Floats p[4];
        Floats l[4];
        Floats q[4];
        Floats g[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
        {
            Floats low;
            Floats high;
            blockHalves(x, k, low, high);
            low = low * low;
            low = low > 1.0e-30f ? low : Floats{} + 1.0e-30f;
            high = high * high;
            high = high > 1.0e-30f ? high : Floats{} + 1.0e-30f;
            p[k] = low + high;
            l[k] = roughLog2(low) + roughLog2(high);
            blockHalves(t, k, low, high);
            q[k] = low * low + high * high;
            blockHalves(gain, k, low, high);
            g[k] = low + high;
        }
        const Floats sums[4] = {eightSums(p), eightSums(l), eightSums(q), eightSums(g)};
        std::memcpy(power + b, &sums[0], sizeof(sums[0]));
        std::memcpy(logs + b, &sums[1], sizeof(sums[1]));
        std::memcpy(noise + b, &sums[2], sizeof(sums[2]));
        std::memcpy(gains + b, &sums[3], sizeof(sums[3]));
    }
#endif
    for (; b < blocks; ++b, x += regionBlock, t += regionBlock, gain += regionBlock)
    {
#if VELMOR_DENOISE_LANES
        using Floats = RegionLanes::Floats;
        Floats xs;
        Floats ts;
        Floats gs;
        std::memcpy(&xs, x, sizeof(xs));
        std::memcpy(&ts, t, sizeof(ts));
        std::memcpy(&gs, gain, sizeof(gs));
        Floats p = xs * xs;
        p = p > 1.0e-30f ? p : Floats{} + 1.0e-30f;
        const Floats sums = laneSums(p, roughLog2(p), ts * ts, gs);
        power[b] = sums[0];
        logs[b] = sums[4];
        noise[b] = sums[2];
        gains[b] = sums[6];
#else
        float p[regionBlock];
        float l[regionBlock];
        float q[regionBlock];
        float g[regionBlock];
        for (int k = 0; k < regionBlock; ++k)
        {
            p[k] = x[k] * x[k];
            p[k] = p[k] > 1.0e-30f ? p[k] : 1.0e-30f;
            l[k] = roughLog2(p[k]);
            q[k] = t[k] * t[k];
            g[k] = gain[k];
        }
        const auto sum = [](const float* v)
        { return ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7])); };
        power[b] = sum(p);
        logs[b] = sum(l);
        noise[b] = sum(q);
        gains[b] = sum(g);
#endif
    }
}

/** Per block the Wiener gain of its stretch (blocks b - reach[b] to b + reach[b], counted by
    inverse[b]) where the stretch is noise-like and open, else 0; the rows have regionReachBlocks
    zeros before and after. Eight blocks at a time, in the operations of one at a time. */
VELMOR_CLONES_AVX2 void regionWiener(const float* power, const float* logs, const float* noise, const float* gains,
                                     const int32_t* reach, const float* inverse, float* wiener, int blocks)
{
    const float flatness = roughLog2(regionFlatness);
    int b = 0;
#if VELMOR_DENOISE_LANES
    using Floats = RegionLanes::Floats;
    using Ints = RegionLanes::Ints;
    const auto load = [](const float* from)
    {
        Floats v;
        std::memcpy(&v, from, sizeof(v));
        return v;
    };
    for (; b + 8 <= blocks; b += 8)
    {
        Floats p = load(power + b);
        Floats l = load(logs + b);
        Floats q = load(noise + b);
        Floats g = load(gains + b);
        Ints r;
        std::memcpy(&r, reach + b, sizeof(r));
        for (int d = 1; d <= regionReachBlocks; ++d)
        {
            const Ints in = r >= d;
            p += in ? load(power + b - d) + load(power + b + d) : Floats{};
            l += in ? load(logs + b - d) + load(logs + b + d) : Floats{};
            q += in ? load(noise + b - d) + load(noise + b + d) : Floats{};
            g += in ? load(gains + b - d) + load(gains + b + d) : Floats{};
        }
        const Floats perBin = load(inverse + b);
        const Floats w = 1.0f - q * regionNoisePower / p;
        const Ints flat = l * perBin - roughLog2(p * perBin) >= flatness;
        const Ints open = g * perBin >= regionLeastMean;
        const Floats result = (flat & open & (w >= regionLeastGain)) ? w : Floats{};
        std::memcpy(wiener + b, &result, sizeof(result));
    }
#endif
    for (; b < blocks; ++b)
    {
        float p = power[b];
        float l = logs[b];
        float q = noise[b];
        float g = gains[b];
        for (int d = 1; d <= regionReachBlocks; ++d)
        {
            const bool in = reach[b] >= d;
            p += in ? power[b - d] + power[b + d] : 0.0f;
            l += in ? logs[b - d] + logs[b + d] : 0.0f;
            q += in ? noise[b - d] + noise[b + d] : 0.0f;
            g += in ? gains[b - d] + gains[b + d] : 0.0f;
        }
        const float perBin = inverse[b];
        const float w = 1.0f - q * regionNoisePower / p;
        const bool flat = l * perBin - roughLog2(p * perBin) >= flatness;
        const bool open = g * perBin >= regionLeastMean;
        wiener[b] = flat && open && w >= regionLeastGain ? w : 0.0f;
    }
}
} // namespace

void Zuvazero::prepareRegions(int n)
{
    const double rate = m_inputFormat.getSampleRate();
    const double perBin = m_frameSize > 0 ? rate / m_frameSize : 0.0;
    m_regionFrom = 0;
    m_regionBlocks = 0;
    m_upperFrom = perBin > 0.0 ? std::max(1, static_cast<int>(std::ceil(regionLowest / perBin))) : n;
    if (!(perBin > 0.0) || n < 2 * regionBlock)
        return;
    m_regionFrom = std::max(1, static_cast<int>(std::ceil(regionLowest / perBin)));
    const int to = std::min(n - 1, static_cast<int>(std::floor(regionHighest / perBin)));
    m_regionBlocks = std::max(0, std::min((to - m_regionFrom) / regionBlock + 1, (n - m_regionFrom) / regionBlock));
    const int blocks = m_regionBlocks;
    m_regionReach.assign(static_cast<size_t>(blocks), 0);
    m_regionInverse.assign(static_cast<size_t>(blocks), 0.0f);
    for (int b = 0; b < blocks; ++b)
    {
        const float centre = static_cast<float>(m_regionFrom + regionBlock * b) + 0.5f * (regionBlock - 1);
        const float bins = regionReach + regionReachShare * centre;
        const int reach = std::min(regionReachBlocks, static_cast<int>((bins + 0.5f * regionBlock) / regionBlock));
        const int low = std::max(0, b - reach);
        const int high = std::min(blocks - 1, b + reach);
        m_regionReach[static_cast<size_t>(b)] = reach;
        // Blocks beyond the ends count as zeros and are not counted.
        m_regionInverse[static_cast<size_t>(b)] = 1.0f / static_cast<float>(regionBlock * (high - low + 1));
    }
    m_regionTerms.assign(5 * (static_cast<size_t>(blocks) + 2 * regionReachBlocks), 0.0f);
}

void Zuvazero::openNoiseLikeRegions(const float* x, const float* t, float* gain)
{
    const int blocks = m_regionBlocks;
    if (blocks < 1)
        return;
    const size_t row = static_cast<size_t>(blocks) + 2 * regionReachBlocks;
    float* power = m_regionTerms.data() + regionReachBlocks;
    float* logs = power + row;
    float* noise = logs + row;
    float* gains = noise + row;
    float* wiener = gains + row;
    const int from = m_regionFrom;
    regionBlockSums(x + from, t + from, gain + from, blocks, power, logs, noise, gains);
    regionWiener(power, logs, noise, gains, m_regionReach.data(), m_regionInverse.data(), wiener, blocks);
    for (int b = 0; b < blocks; ++b)
    {
        const float w = wiener[b];
        if (w > 0.0f)
            for (int j = from + regionBlock * b, end = j + regionBlock; j < end; ++j)
                gain[j] = w > gain[j] ? w : gain[j];
    }
}
} // namespace velmor::audio
