// The prediction of steady and beating partials from the previous outputs (with the refined gains).

#include "dsp/restoration/denoise/Zuvazero.h"

#include "dsp/restoration/denoise/ZuvazeroKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace velmor::audio
{
using namespace zuvazero;

namespace
{
// Off only where tests compare the prediction eight bins at a time with one at a time.
std::atomic<bool> predictionLanes{true};
/** Whether none of the eight gains from gain on exceeds the bound (not-a-number does not). */
inline bool noneAbove(const float* gain, float bound)
{
#if VELMOR_DENOISE_LANES
    Lanes<32>::Floats g;
    std::memcpy(&g, gain, sizeof(g));
    return !anyLane<32>(g > bound);
#else
    bool above = false;
    for (int k = 0; k < 8; ++k)
        above = above || gain[k] > bound;
    return !above;
#endif
}

/** Whether eight e is set in a mask of eights, 64 to a word. */
inline bool eightSet(const uint64_t* mask, int e)
{
    return ((mask[e >> 6] >> (e & 63)) & 1) != 0;
}

/** The first eight from e on that is set in the mask, or eights where none is. */
inline int nextSetEight(const uint64_t* mask, int e, int eights)
{
    int w = e >> 6;
    uint64_t bits = mask[w] & (~uint64_t{0} << (e & 63));
    while (bits == 0)
    {
        if (++w * 64 >= eights)
            return eights;
        bits = mask[w];
    }
    return std::min(w * 64 + __builtin_ctzll(bits), eights);
}

/** The bits of word w of a mask of eights for eights from to until - 1. */
inline uint64_t eightRange(int w, int from, int until)
{
    const int low = std::max(from - 64 * w, 0);
    const int high = std::min(until - 64 * w, 64);
    if (low >= high)
        return 0;
    const uint64_t below = high == 64 ? ~uint64_t{0} : (uint64_t{1} << high) - 1;
    return below & (~uint64_t{0} << low);
}

/** One whole eight from j on that the prediction leaves alone (see closedRun), of whose input
    the first kept floats are kept in last. */
template <bool Solo, bool Levels>
__attribute__((always_inline)) inline void closedEight(float* bin, const float* gain, const float* size, float* levels,
                                                       float* last, float* out, float* sizes, int j, int kept)
{
    float* in = bin + 2 * j;
#if VELMOR_DENOISE_LANES
    using Floats = Lanes<32>::Floats;
    using Ints = Lanes<32>::Ints;
    Floats g;
    Floats low;
    Floats high;
    std::memcpy(&g, gain + j, sizeof(g));
    std::memcpy(&low, in, sizeof(low));
    std::memcpy(&high, in + 8, sizeof(high));
    Floats yLow = low * __builtin_shuffle(g, Ints{0, 0, 1, 1, 2, 2, 3, 3});
    Floats yHigh = high * __builtin_shuffle(g, Ints{4, 4, 5, 5, 6, 6, 7, 7});
    std::memcpy(out + 2 * j, &yLow, sizeof(yLow));
    std::memcpy(out + 2 * j + 8, &yHigh, sizeof(yHigh));
    Floats s;
    std::memcpy(&s, size + j, sizeof(s));
    std::memcpy(sizes + j, &s, sizeof(s));
    if (Levels)
    {
        s *= g;
        std::memcpy(levels + j, &s, sizeof(s));
    }
    if (Solo)
    {
        yLow = low - yLow;
        yHigh = high - yHigh;
    }
    std::memcpy(in, &yLow, sizeof(yLow));
    std::memcpy(in + 8, &yHigh, sizeof(yHigh));
    std::memcpy(last + 2 * j, &low, sizeof(low));
    if (kept == 16)
        std::memcpy(last + 2 * j + 8, &high, sizeof(high));
    else
        std::memcpy(last + 2 * j + 8, &high, 6 * sizeof(float));
#else
    float inputs[16];
    std::copy(in, in + 16, inputs);
    for (int k = 0; k < 16; ++k)
    {
        const float y = inputs[k] * gain[j + k / 2];
        out[2 * j + k] = y;
        in[k] = Solo ? inputs[k] - y : y;
    }
    std::copy(size + j, size + j + 8, sizes + j);
    if (Levels)
        for (int k = 0; k < 8; ++k)
            levels[j + k] = size[j + k] * gain[j + k];
    std::copy(inputs, inputs + kept, last + 2 * j);
#endif
}

/** The whole eights from j on up to lastEight's, as closedEight does them; the last one keeps all
    but its last bin's input (see closedRun). */
template <bool Solo, bool Levels>
__attribute__((always_inline)) inline void closedEights(float* bin, const float* gain, const float* size, float* levels,
                                                        float* last, float* out, float* sizes, int j, int lastEight)
{
    for (; j < lastEight; j += 8)
        closedEight<Solo, Levels>(bin, gain, size, levels, last, out, sizes, j, 16);
    closedEight<Solo, Levels>(bin, gain, size, levels, last, out, sizes, lastEight, 14);
}

#if VELMOR_DENOISE_LANES
/** The eights from j on, before end, as closedEight does them with all of the input kept, a whole
    eight to a vector. */
__attribute__((target("avx512f,avx512vl"))) void closedEightsAvx512(float* bin, const float* gain, const float* size,
                                                                    float* levels, float* last, float* out,
                                                                    float* sizes, int j, int end, bool solo)
{
    const __m512i pairs = _mm512_set_epi32(7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    for (; j < end; j += 8)
    {
        float* in = bin + 2 * j;
        const __m256 g = _mm256_loadu_ps(gain + j);
        const __m512 x = _mm512_loadu_ps(in);
        const __m512 y = _mm512_mul_ps(x, _mm512_permutexvar_ps(pairs, _mm512_castps256_ps512(g)));
        _mm512_storeu_ps(out + 2 * j, y);
        const __m256 s = _mm256_loadu_ps(size + j);
        _mm256_storeu_ps(sizes + j, s);
        if (levels != nullptr)
            _mm256_storeu_ps(levels + j, _mm256_mul_ps(s, g));
        _mm512_storeu_ps(in, solo ? _mm512_sub_ps(x, y) : y);
        _mm512_storeu_ps(last + 2 * j, x);
    }
}
#endif

/** The whole eights of bins from j to end that the prediction leaves alone, as predictPartials
    does each: scaled by their gains, the previous input kept one bin behind, and with levels the
    magnitudes times the gains, and the magnitudes into sizes. Inside the run no bin needs its
    neighbour's previous input, so only the run's last bin is kept back. With lanes, a whole eight to a vector where the
   processor allows. */
__attribute__((always_inline)) inline void closedRun(float* bin, const float* gain, const float* size, float* levels,
                                                     float* last, float* out, float* sizes, int j, int end, bool solo,
                                                     bool lanes, float& previousRe, float& previousIm)
{
    if (j > 0)
    {
        last[2 * j - 2] = previousRe;
        last[2 * j - 1] = previousIm;
    }
    const int lastEight = end - 8;
    previousRe = bin[2 * end - 2];
    previousIm = bin[2 * end - 1];
#if VELMOR_DENOISE_LANES
    if (lanes && haveAvx512)
    {
        closedEightsAvx512(bin, gain, size, levels, last, out, sizes, j, lastEight, solo);
        j = lastEight;
    }
#endif
    if (solo)
    {
        if (levels != nullptr)
            closedEights<true, true>(bin, gain, size, levels, last, out, sizes, j, lastEight);
        else
            closedEights<true, false>(bin, gain, size, levels, last, out, sizes, j, lastEight);
    }
    else if (levels != nullptr)
        closedEights<false, true>(bin, gain, size, levels, last, out, sizes, j, lastEight);
    else
        closedEights<false, false>(bin, gain, size, levels, last, out, sizes, j, lastEight);
}

#if VELMOR_DENOISE_LANES
__attribute__((always_inline)) inline Lanes<32>::Floats loadLanes(const float* p)
{
    Lanes<32>::Floats v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

__attribute__((always_inline)) inline void storeLanes(float* p, const Lanes<32>::Floats& v)
{
    std::memcpy(p, &v, sizeof(v));
}

/** The real (or the imaginary) parts of eight complex values from p on. */
template <bool Imaginary> __attribute__((always_inline)) inline Lanes<32>::Floats partsOf(const float* p)
{
    using Ints = Lanes<32>::Ints;
    const Ints odd = Ints{} + (Imaginary ? 1 : 0);
    return __builtin_shuffle(loadLanes(p), loadLanes(p + 8), Ints{0, 2, 4, 6, 8, 10, 12, 14} + odd);
}

/** Eight complex values from their real and imaginary parts, to p on. */
__attribute__((always_inline)) inline void storePairs(float* p, const Lanes<32>::Floats& re,
                                                      const Lanes<32>::Floats& im)
{
    using Ints = Lanes<32>::Ints;
    storeLanes(p, __builtin_shuffle(re, im, Ints{0, 8, 1, 9, 2, 10, 3, 11}));
    storeLanes(p + 8, __builtin_shuffle(re, im, Ints{4, 12, 5, 13, 6, 14, 7, 15}));
}

__attribute__((target("avx2"), always_inline)) inline Lanes<32>::Floats rootLanes(Lanes<32>::Floats v)
{
    return _mm256_sqrt_ps(v);
}

/** Sets in open (64 eights to a word, the others cleared) each eight of the n bins that the
    prediction opens after a last frame, as predictPartials does: those with a gain above its
    bound, with a bin below steadyBins that agrees steadily, or not whole. */
__attribute__((target("avx2"))) void openEightsAvx2(const float* gain, const float* steadyOpen, int steadyBins,
                                                    uint64_t* open, int n)
{
    const __m256 bound = _mm256_set1_ps(predictionGainBound);
    const __m256 half = _mm256_set1_ps(0.5f);
    const int whole = n / 8 * 8;
    std::fill(open, open + (n + 511) / 512, uint64_t{0});
    int j = 0;
    for (; j + 64 <= whole; j += 64)
    {
        // Eight eights at once: each one's lanes above (-1 each, not-a-number not above either)
        // are summed across by three rounds of pairwise sums, and the eights with any are set.
        __m256i above[8];
        for (int k = 0; k < 8; ++k)
            above[k] = _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(gain + j + 8 * k), bound, _CMP_GT_OQ));
        const __m256i low =
            _mm256_hadd_epi32(_mm256_hadd_epi32(above[0], above[1]), _mm256_hadd_epi32(above[2], above[3]));
        const __m256i high =
            _mm256_hadd_epi32(_mm256_hadd_epi32(above[4], above[5]), _mm256_hadd_epi32(above[6], above[7]));
        const __m256i sums =
            _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31));
        const auto bits = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(sums, _mm256_setzero_si256()))));
        open[j >> 9] |= uint64_t{~bits & 0xFFu} << ((j >> 3) & 63);
    }
    for (; j < whole; j += 8)
    {
        const int above = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(gain + j), bound, _CMP_GT_OQ));
        open[j >> 9] |= uint64_t{above != 0} << ((j >> 3) & 63);
    }
    // The few lowest eights, apart: the loops above need not ask where each lies.
    for (j = 0; j < std::min(steadyBins, whole); j += 8)
    {
        const int steady = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(steadyOpen + j), half, _CMP_GT_OQ));
        open[j >> 9] |= uint64_t{steady != 0} << ((j >> 3) & 63);
    }
    if (whole < n)
        open[whole >> 9] |= uint64_t{1} << ((whole >> 3) & 63);
}

/** A channel's beat fit as made ahead of the bins (see beatFits): its predictions (a row of real
    and one of imaginary parts) and this frame's sums (rows stride apart), and the bins predicted. */
struct BeatRows
{
    const float* predictions;
    float* sums;
    int bins;
    int stride;
};

/** A channel's rows and settings as predictPartials hands them to predictedEightAvx2, once for
    all its eights. */
struct PredictionRows
{
    float* bin;
    const float* gain;
    const float* t;
    const float* size;
    const float* lastSize;
    float* last;
    const float* lastOut;
    float* out;
    float* sizes;
    float* levels;
    float* step;
    float* stepSize;
    float* energyNow;
    float* energyBefore;
    const float* steadyOpen;
    int steadyBins;
    BeatRows beats;
    bool solo;
    float reach;
    int eighthFrom;
};

/** Eight bins from j on, each as predictPartials does it (in the same operations, lane by lane):
    the open ones predicted by their phase steps and, with Beat, by the beat fit, the others
    scaled by their gains and their state forgotten; the previous input kept one bin behind, the
    output into out, the magnitudes into sizes and with levels the output's magnitudes. Bins j - 3 to j + 11 must
    exist; with Beat the eight lies within the bins the fit keeps, else above them. Bins from eighthFrom on
    trust the eighth power of the phase steps' agreement, those below the fourth. */
template <bool Beat>
__attribute__((target("avx2"))) void predictedEightAvx2(const PredictionRows& rows, int j, float& previousRe,
                                                        float& previousIm)
{
    float* bin = rows.bin;
    const float* gain = rows.gain;
    const float* t = rows.t;
    const float* size = rows.size;
    const float* lastSize = rows.lastSize;
    float* last = rows.last;
    const float* lastOut = rows.lastOut;
    float* out = rows.out;
    float* levels = rows.levels;
    float* step = rows.step;
    float* stepSize = rows.stepSize;
    float* energyNow = rows.energyNow;
    float* energyBefore = rows.energyBefore;
    const int steadyBins = rows.steadyBins;
    const float* steadyOpen = j < steadyBins ? rows.steadyOpen : nullptr;
    const BeatRows& beats = rows.beats;
    const bool solo = rows.solo;
    const float reach = rows.reach;
    using Floats = Lanes<32>::Floats;
    using Ints = Lanes<32>::Ints;
    const Floats zero{};
    const Floats one = zero + 1.0f;

    float* in = bin + 2 * j;
    const Floats inRe = partsOf<false>(in);
    const Floats inIm = partsOf<true>(in);
    // The bin below the eight has been output already; its input is the one kept.
    const Floats belowRe = __builtin_shuffle(inRe, zero + previousRe, Ints{8, 0, 1, 2, 3, 4, 5, 6});
    const Floats belowIm = __builtin_shuffle(inIm, zero + previousIm, Ints{8, 0, 1, 2, 3, 4, 5, 6});
    const Floats aboveRe = partsOf<false>(in + 2);
    const Floats aboveIm = partsOf<true>(in + 2);
    const float* l = last + 2 * j;
    const Floats lastBelowRe = partsOf<false>(l - 2);
    const Floats lastBelowIm = partsOf<true>(l - 2);
    const Floats lastRe = partsOf<false>(l);
    const Floats lastIm = partsOf<true>(l);
    const Floats lastAboveRe = partsOf<false>(l + 2);
    const Floats lastAboveIm = partsOf<true>(l + 2);

    const Floats g = loadLanes(gain + j);
    Ints open = g > predictionGainBound;
    if (steadyOpen != nullptr)
        open = open | ((Ints{0, 1, 2, 3, 4, 5, 6, 7} + j < steadyBins) & (loadLanes(steadyOpen + j) > 0.5f));

    const Floats aRe = belowRe * lastBelowRe + belowIm * lastBelowIm;
    const Floats aIm = belowIm * lastBelowRe - belowRe * lastBelowIm;
    const Floats bRe = inRe * lastRe + inIm * lastIm;
    const Floats bIm = inIm * lastRe - inRe * lastIm;
    const Floats dRe = aboveRe * lastAboveRe + aboveIm * lastAboveIm;
    const Floats dIm = aboveIm * lastAboveRe - aboveRe * lastAboveIm;
    float* steps = step + 2 * j;
    const Floats stepRe = partsOf<false>(steps) * phaseStepMemory + ((aRe + bRe) + dRe);
    const Floats stepIm = partsOf<true>(steps) * phaseStepMemory + ((aIm + bIm) + dIm);
    const Floats sizeBelow = loadLanes(size + j - 1);
    const Floats sizeHere = loadLanes(size + j);
    const Floats sizeAbove = loadLanes(size + j + 1);
    const Floats lastSizeBelow = loadLanes(lastSize + j - 1);
    const Floats lastSizeHere = loadLanes(lastSize + j);
    const Floats lastSizeAbove = loadLanes(lastSize + j + 1);
    const Floats sizes = loadLanes(stepSize + j) * phaseStepMemory +
                         ((sizeBelow * lastSizeBelow + sizeHere * lastSizeHere) + sizeAbove * lastSizeAbove);
    const Floats now = loadLanes(energyNow + j) * phaseStepMemory +
                       ((sizeBelow * sizeBelow + sizeHere * sizeHere) + sizeAbove * sizeAbove);
    const Floats before =
        loadLanes(energyBefore + j) * phaseStepMemory +
        ((lastSizeBelow * lastSizeBelow + lastSizeHere * lastSizeHere) + lastSizeAbove * lastSizeAbove);
    Floats ratio = rootLanes(now / before);
    ratio = ratio < predictionLowestDecay ? zero + predictionLowestDecay : ratio;
    ratio = 1.0f < ratio ? one : ratio;
    const Floats decay = before > 0.0f ? ratio : one;
    const Floats stepLength = rootLanes(stepRe * stepRe + stepIm * stepIm);
    Floats beside = loadLanes(t + j);
    for (int i = -predictionNeighbours; i <= predictionNeighbours; ++i)
    {
        const Floats other = loadLanes(t + j + i);
        beside = other < beside ? other : beside;
    }
    const Ints stepped = (stepLength > 0.0f) & (sizes > 0.0f);
    Floats trust = stepLength / sizes;
    trust = 1.0f < trust ? one : trust;
    trust *= trust;
    trust *= trust;
    trust = Ints{0, 1, 2, 3, 4, 5, 6, 7} + j >= rows.eighthFrom ? trust * trust : trust;
    const Floats turnRe = decay * stepRe / stepLength;
    const Floats turnIm = decay * stepIm / stepLength;
    const Floats outRe = partsOf<false>(lastOut + 2 * j);
    const Floats outIm = partsOf<true>(lastOut + 2 * j);
    const Floats predictedRe = outRe * turnRe - outIm * turnIm;
    const Floats predictedIm = outRe * turnIm + outIm * turnRe;
    Floats useTrust = stepped ? trust : zero;
    Floats useRe = predictedRe;
    Floats useIm = predictedIm;
    Ints apply = open & stepped;
    if constexpr (Beat)
    {
        // The fit has predicted the bins already; its misses and frames fitted are this frame's.
        const Ints lane = Ints{0, 1, 2, 3, 4, 5, 6, 7} + j;
        float* sums = beats.sums + j;
        const Floats fitted = lane < beats.bins ? loadLanes(sums + 16 * beats.stride) : zero;
        const Floats misses = loadLanes(sums + 15 * beats.stride);
        const Floats qRe = loadLanes(beats.predictions + j);
        const Floats qIm = loadLanes(beats.predictions + beats.stride + j);
        Floats heard = beatTrustScale * beside * beside * fitted / (misses < 1e-30f ? zero + 1e-30f : misses);
        heard = 1.0f < heard ? one : heard;
        const Floats beatTrust = rootLanes(heard);
        const Ints useBeat = open & (fitted > 0.0f) & ((qRe != 0.0f) | (qIm != 0.0f)) & (beatTrust > useTrust);
        useTrust = useBeat ? beatTrust : useTrust;
        useRe = useBeat ? qRe : useRe;
        useIm = useBeat ? qIm : useIm;
        apply = open & (stepped | useBeat);
        // Closed bins forget their sums.
        const Ints shut = ~open;
        bool anyShut = false;
        for (int i = 0; i < 8; ++i)
            anyShut = anyShut || shut[i] != 0;
        if (anyShut)
            for (int f = 0; f < beatSumCount; ++f)
                storeLanes(sums + f * beats.stride, open ? loadLanes(sums + f * beats.stride) : zero);
    }
    const Floats opened = g + (1.0f - g) * partialOpening * useTrust;
    Floats yRe = inRe * opened;
    Floats yIm = inIm * opened;
    const Floats missRe = yRe - useRe;
    const Floats missIm = yIm - useIm;
    const Floats missPower = missRe * missRe + missIm * missIm;
    const Floats allowed = predictionMiss * beside * beside;
    const Floats share = reach * useTrust * (missPower > allowed ? allowed / missPower : one);
    yRe -= share * missRe;
    yIm -= share * missIm;
    yRe = apply ? yRe : inRe * g;
    yIm = apply ? yIm : inIm * g;

    storePairs(steps, open ? stepRe : zero, open ? stepIm : zero);
    storeLanes(stepSize + j, open ? sizes : zero);
    storeLanes(energyNow + j, open ? now : zero);
    storeLanes(energyBefore + j, open ? before : zero);
    storePairs(out + 2 * j, yRe, yIm);
    storeLanes(rows.sizes + j, sizeHere);
    if (levels != nullptr)
        storeLanes(levels + j, sizeHere * g);
    if (solo)
    {
        yRe = inRe - yRe;
        yIm = inIm - yIm;
    }
    last[2 * j - 2] = previousRe;
    last[2 * j - 1] = previousIm;
    storeLanes(last + 2 * j, loadLanes(in));
    std::memcpy(last + 2 * j + 8, in + 8, 6 * sizeof(float));
    previousRe = in[14];
    previousIm = in[15];
    storePairs(in, yRe, yIm);
}
#endif

/** The long-term phase-step agreement of bins steadyLowestBin to n - 1 with their neighbours (see
    predictPartials), in runs: each bin's step and size products are taken once into a run of
    their own, where the three-bin sums read them side by side and vectorise. */
VELMOR_CLONES_AVX2 void steadyAgreement(const float* bin, const float* last, const float* size, const float* lastSize,
                                        float* __restrict steadyStep, float* __restrict steadySize,
                                        float* __restrict open, int n)
{
    constexpr int run = 64;
    for (int first = steadyLowestBin; first < n; first += run)
    {
        const int count = std::min(run, n - first);
        float productRe[run + 2];
        float productIm[run + 2];
        float productSize[run + 2];
        const float* b = bin + 2 * (first - 1);
        const float* l = last + 2 * (first - 1);
        const float* s = size + first - 1;
        const float* ls = lastSize + first - 1;
        for (int i = 0; i < count + 2; ++i)
        {
            productRe[i] = b[2 * i] * l[2 * i] + b[2 * i + 1] * l[2 * i + 1];
            productIm[i] = b[2 * i + 1] * l[2 * i] - b[2 * i] * l[2 * i + 1];
            productSize[i] = s[i] * ls[i];
        }
        float* stepPairs = steadyStep + 2 * first;
        float* sizes = steadySize + first;
        float* opens = open + first;
        for (int i = 0; i < count; ++i)
        {
            // Summed from zero, as a running sum of the three would be.
            const float stepRe = ((0.0f + productRe[i]) + productRe[i + 1]) + productRe[i + 2];
            const float stepIm = ((0.0f + productIm[i]) + productIm[i + 1]) + productIm[i + 2];
            const float re = stepPairs[2 * i] * steadyMemory + stepRe;
            const float im = stepPairs[2 * i + 1] * steadyMemory + stepIm;
            stepPairs[2 * i] = re;
            stepPairs[2 * i + 1] = im;
            const float sum = sizes[i] * steadyMemory + ((productSize[i] + productSize[i + 1]) + productSize[i + 2]);
            sizes[i] = sum;
            const float agreed = steadyLeast * sum;
            opens[i] = re * re + im * im > agreed * agreed ? 1.0f : 0.0f;
        }
    }
}

/** One step of the fit of beating partials (see predictPartials) for a bin or a vector of bins:
    from the previous frame's sums pooled over the bin and its neighbours (p), predicts the bin
    from the previous outputs y (y1, y2, y3 as real and imaginary parts) into q, 0 where the fit
    is not used, and from the bin's own sums (o) makes the next ones (f) with the input x. */
template <typename T>
__attribute__((always_inline)) inline void beatStep(const T* p, const T* o, T* f, const T* y, T xr, T xi, T& qr, T& qi)
{
    const T one = T{} + 1.0f;
    const T tiny = T{} + 1e-30f;
    const T a1 = y[0], b1 = y[1], a2 = y[2], b2 = y[3], a3 = y[4], b3 = y[5];
    // The normal equations R (a, b, c) = Q, R_ik = sum conj(yi) yk and Q_i = sum conj(yi) x, by
    // R = L D L^H with a unit lower L: L w = Q, then L^H (a, b, c) = w / D; no roots.
    const T d1 = p[0] * (1.0f + beatRidge);
    const T r22 = p[1] * (1.0f + beatRidge);
    const T r33 = p[2] * (1.0f + beatRidge);
    const T i1 = one / (d1 > tiny ? d1 : tiny);
    const T l21Re = p[3] * i1;
    const T l21Im = -p[4] * i1;
    const T l31Re = p[5] * i1;
    const T l31Im = -p[6] * i1;
    const T d2 = r22 - d1 * (l21Re * l21Re + l21Im * l21Im);
    const T i2 = one / (d2 > tiny ? d2 : tiny);
    // L32 = (R32 - L31 D1 conj(L21)) / D2, R32 = conj(R23).
    const T l32Re = (p[7] - d1 * (l31Re * l21Re + l31Im * l21Im)) * i2;
    const T l32Im = (-p[8] - d1 * (l31Im * l21Re - l31Re * l21Im)) * i2;
    const T d3 = r33 - d1 * (l31Re * l31Re + l31Im * l31Im) - d2 * (l32Re * l32Re + l32Im * l32Im);
    const T i3 = one / (d3 > tiny ? d3 : tiny);
    const T w1Re = p[9];
    const T w1Im = p[10];
    const T w2Re = p[11] - (l21Re * w1Re - l21Im * w1Im);
    const T w2Im = p[12] - (l21Re * w1Im + l21Im * w1Re);
    const T w3Re = p[13] - (l31Re * w1Re - l31Im * w1Im) - (l32Re * w2Re - l32Im * w2Im);
    const T w3Im = p[14] - (l31Re * w1Im + l31Im * w1Re) - (l32Re * w2Im + l32Im * w2Re);
    const T cRe = w3Re * i3;
    const T cIm = w3Im * i3;
    const T bRe = w2Re * i2 - (l32Re * cRe + l32Im * cIm);
    const T bIm = w2Im * i2 - (l32Re * cIm - l32Im * cRe);
    const T aRe = w1Re * i1 - (l21Re * bRe + l21Im * bIm) - (l31Re * cRe + l31Im * cIm);
    const T aIm = w1Im * i1 - (l21Re * bIm - l21Im * bRe) - (l31Re * cIm - l31Im * cRe);
    const T pr = aRe * a1 - aIm * b1 + bRe * a2 - bIm * b2 + cRe * a3 - cIm * b3;
    const T pi = aRe * b1 + aIm * a1 + bRe * b2 + bIm * a2 + cRe * b3 + cIm * a3;
    const auto used = (d1 > tiny) & (d2 > tiny) & (d3 > tiny) & (o[17] > beatLeastFrames);
    const T mr = xr - pr;
    const T mi = xi - pi;
    qr = used ? pr : T{};
    qi = used ? pi : T{};
    f[15] = used ? o[15] * beatMissMemory + (mr * mr + mi * mi) : o[15];
    f[16] = used ? o[16] * beatMissMemory + one : o[16];
    f[17] = o[17] * beatMissMemory + one;
    const float m = beatMemory;
    f[0] = o[0] * m + (a1 * a1 + b1 * b1);
    f[1] = o[1] * m + (a2 * a2 + b2 * b2);
    f[2] = o[2] * m + (a3 * a3 + b3 * b3);
    f[3] = o[3] * m + (a1 * a2 + b1 * b2);
    f[4] = o[4] * m + (a1 * b2 - b1 * a2);
    f[5] = o[5] * m + (a1 * a3 + b1 * b3);
    f[6] = o[6] * m + (a1 * b3 - b1 * a3);
    f[7] = o[7] * m + (a2 * a3 + b2 * b3);
    f[8] = o[8] * m + (a2 * b3 - b2 * a3);
    f[9] = o[9] * m + (a1 * xr + b1 * xi);
    f[10] = o[10] * m + (a1 * xi - b1 * xr);
    f[11] = o[11] * m + (a2 * xr + b2 * xi);
    f[12] = o[12] * m + (a2 * xi - b2 * xr);
    f[13] = o[13] * m + (a3 * xr + b3 * xi);
    f[14] = o[14] * m + (a3 * xi - b3 * xr);
}

/** The bins the beat fit keeps for beatBins predicted ones, of bins. */
inline int beatBinsKept(int beatBins, int bins)
{
    return std::min((std::min(beatBins, bins) + 8) / 8 * 8, bins);
}

/** The fit of beating partials for the lowest bins: the previous frame's sums (old, beatSumCount
    rows of stride floats, each with a zero either side) give each bin's prediction (q: a row of
    real and one of imaginary parts), and fresh takes the sums with this frame's input x
    (interleaved, as the outputs y1, y2, y3 are). None of it depends on this frame's outputs, so it
    is done ahead of them, eight bins at a time where the processor allows, by the same
    operations; only in the eights that open (see eightSet), the sums of the others are cleared. */
VELMOR_CLONES_AVX2 void beatFits(const float* x, const float* y1, const float* y2, const float* y3, const float* old,
                                 float* fresh, float* q, const uint64_t* open, int stride, int bins)
{
    int j = 0;
#if VELMOR_DENOISE_LANES
    using Floats = Lanes<32>::Floats;
    const auto pair = [](const float* at, Floats& re, Floats& im)
    {
        re = partsOf<false>(at);
        im = partsOf<true>(at);
    };
    for (; j + 8 <= bins; j += 8)
    {
        if (!eightSet(open, j / 8))
            continue;
        Floats p[15];
        Floats o[beatSumCount];
        Floats f[beatSumCount];
        // Unrolled, so that the rows stay in registers rather than pass through the stack.
#pragma GCC unroll 18
        for (int k = 0; k < beatSumCount; ++k)
        {
            const float* row = old + k * stride + j;
            std::memcpy(&o[k], row, sizeof(Floats));
            if (k < 15)
            {
                Floats below;
                Floats above;
                std::memcpy(&below, row - 1, sizeof(Floats));
                std::memcpy(&above, row + 1, sizeof(Floats));
                p[k] = (below + o[k]) + above;
            }
        }
        Floats y[6];
        Floats xr;
        Floats xi;
        pair(y1 + 2 * j, y[0], y[1]);
        pair(y2 + 2 * j, y[2], y[3]);
        pair(y3 + 2 * j, y[4], y[5]);
        pair(x + 2 * j, xr, xi);
        Floats qr;
        Floats qi;
        beatStep<Floats>(p, o, f, y, xr, xi, qr, qi);
        // Unrolled, so that the rows stay in registers rather than pass through the stack.
#pragma GCC unroll 18
        for (int k = 0; k < beatSumCount; ++k)
            std::memcpy(fresh + k * stride + j, &f[k], sizeof(Floats));
        std::memcpy(q + j, &qr, sizeof(Floats));
        std::memcpy(q + stride + j, &qi, sizeof(Floats));
    }
#endif
    for (; j < bins; ++j)
    {
        if (!eightSet(open, j / 8))
            continue;
        float p[15];
        float o[beatSumCount];
        float f[beatSumCount];
        // Unrolled, so that the rows stay in registers rather than pass through the stack.
#pragma GCC unroll 18
        for (int k = 0; k < beatSumCount; ++k)
        {
            const float* row = old + k * stride + j;
            o[k] = row[0];
            if (k < 15)
                p[k] = (row[-1] + row[0]) + row[1];
        }
        const float y[6] = {y1[2 * j], y1[2 * j + 1], y2[2 * j], y2[2 * j + 1], y3[2 * j], y3[2 * j + 1]};
        beatStep<float>(p, o, f, y, x[2 * j], x[2 * j + 1], q[j], q[stride + j]);
        // Unrolled, so that the rows stay in registers rather than pass through the stack.
#pragma GCC unroll 18
        for (int k = 0; k < beatSumCount; ++k)
            fresh[k * stride + j] = f[k];
    }
}
} // namespace
VELMOR_CLONES_AVX2 void Zuvazero::predictPartials(float* bin, const float* gain, const float* t, const float* size,
                                                  float* levels, int c, int bins, bool solo)
{
    // What a gain of 1 cannot remove, the prediction leaves alone too.
    const float reach = predictionShare * (1.0f - fromDecibels(value(maximumAttenuation)));
    const size_t total = static_cast<size_t>(m_inputFormat.getNumChannels()) * static_cast<size_t>(bins);
    if (m_lastInput.size() != 2 * total)
        preparePrediction(bins);
    const size_t offset = static_cast<size_t>(c) * static_cast<size_t>(bins);
    // Complex values as pairs of floats, the arithmetic written out: no checks for infinities.
    float* last = m_lastInput.data() + 2 * offset;
    // The outputs of the last three frames take turns in three rows: this frame's goes into the
    // oldest's row once the beat fit has read it.
    uint8_t& turn = m_outputTurns[static_cast<size_t>(c)];
    const auto outputRow = [&](int age)
    { return m_outputRing.data() + 2 * (3 * offset + static_cast<size_t>((turn + age) % 3) * bins); };
    const float* lastOut = outputRow(0);
    const float* older = outputRow(1);
    float* out = outputRow(2);
    float* step = m_phaseStep.data() + 2 * offset;
    float* stepSize = m_phaseStepSize.data() + offset;
    // The magnitudes of the same frames take the same turns.
    const auto sizeRow = [&](int age)
    { return m_lastMagnitudes.data() + 3 * offset + static_cast<size_t>((turn + age) % 3) * bins; };
    const float* lastSize = sizeRow(0);
    float* sizes = sizeRow(2);
    float* energyNow = m_partialEnergy.data() + offset;
    float* energyBefore = m_partialEnergyBefore.data() + offset;
    // Per eight, whether closed passes have cleared its state since anything was added, once and
    // twice in a row.
    const size_t words = static_cast<size_t>((bins + 511) / 512);
    uint64_t* clearedOnce = m_clearedEights.data() + 2 * static_cast<size_t>(c) * words;
    uint64_t* clearedTwice = clearedOnce + words;
    // The beat fit keeps one bin above the predicted ones, their neighbour, and as many more as
    // make whole eights, which the fit takes together.
    const int beatBins = std::min(m_beatBins, bins);
    const int beatKept = beatBinsKept(beatBins, bins);
    const int beatStride = m_beatStride;
    // Each channel's sums take turns between two halves: the fresh ones are made in the other.
    const size_t beatRows = static_cast<size_t>(beatStride) * beatSumCount;
    uint8_t& beatHalf = m_beatHalves[static_cast<size_t>(c)];
    // Each row has a zero before its first bin and after its last, the neighbours of its ends.
    float* beats = m_beatSums.data() + (2 * static_cast<size_t>(c) + beatHalf) * beatRows + 1;
    float* freshBeats = m_beatSums.data() + (2 * static_cast<size_t>(c) + (1 - beatHalf)) * beatRows + 1;
    float* beatFitted = m_beatPredictions.data();
    // The previous frame's input is kept from before this frame overwrites the bins.
    float previousRe = 0.0f;
    float previousIm = 0.0f;
    // The long-term agreement of the lowest bins' phase steps, taken before the bins are overwritten.
    const int steadyBins = std::min(m_steadyBins, bins - 1);
    float* steadyStep = m_steadyStep.data() + 2 * static_cast<size_t>(c) * static_cast<size_t>(m_steadyBins);
    float* steadySize = m_steadySize.data() + static_cast<size_t>(c) * static_cast<size_t>(m_steadyBins);
#if VELMOR_DENOISE_LANES
    const bool lanes = haveAvx2 && predictionLanes.load(std::memory_order_relaxed);
#else
    const bool lanes = false;
#endif
    if (m_haveLastFrame)
        steadyAgreement(bin, last, size, lastSize, steadyStep, steadySize, m_steadyOpen.data(), steadyBins);
    // Most bins of most frames stay closed (noise alone, the highs): eight at a time.
    uint64_t* open = m_openEights.data();
    const int eights = (bins + 7) / 8;
#if VELMOR_DENOISE_LANES
    if (lanes && m_haveLastFrame)
        openEightsAvx2(gain, m_steadyOpen.data(), steadyBins, open, bins);
    else
#endif
    {
        std::fill(m_openEights.begin(), m_openEights.end(), uint64_t{0});
        for (int j = 0; j < bins; j += 8)
        {
            const bool closed = j + 8 <= bins && (j >= steadyBins || noneAbove(m_steadyOpen.data() + j, 0.5f)) &&
                                (!m_haveLastFrame || noneAbove(gain + j, predictionGainBound));
            open[j >> 9] |= uint64_t{!closed} << ((j >> 3) & 63);
        }
    }
    if (beatKept > 1)
        beatFits(bin, lastOut, older, out, beats, freshBeats, beatFitted, open, beatStride, beatKept);
#if VELMOR_DENOISE_LANES
    const PredictionRows rows{bin,
                              gain,
                              t,
                              size,
                              lastSize,
                              last,
                              lastOut,
                              out,
                              sizes,
                              levels,
                              step,
                              stepSize,
                              energyNow,
                              energyBefore,
                              m_steadyOpen.data(),
                              steadyBins,
                              BeatRows{beatFitted, freshBeats, beatBins, beatStride},
                              solo,
                              reach,
                              m_upperFrom};
#endif
    for (int e = 0; e < eights;)
    {
        const int from = 8 * e;
        if (!eightSet(open, e))
        {
            // Most runs of closed eights reach from one open eight to the next.
            const int until = nextSetEight(open, e, eights);
            const int end = std::min(8 * until, bins);
            for (int k = from; k < std::min(end, beatKept); k += 8)
            {
                const int beatEnd = std::min(k + 8, beatKept);
                // Both halves of the sums were cleared by the two closed passes before.
                if (!eightSet(clearedTwice, k / 8))
                    for (int f = 0; f < beatSumCount; ++f)
                        std::fill(freshBeats + f * beatStride + k, freshBeats + f * beatStride + beatEnd, 0.0f);
            }
            for (int w = e >> 6; w * 64 < until; ++w)
            {
                const uint64_t run = eightRange(w, e, until);
                // The phase steps of closed bins are forgotten.
                for (uint64_t fresh = run & ~clearedOnce[w]; fresh != 0; fresh &= fresh - 1)
                {
                    const int k = 8 * (64 * w + __builtin_ctzll(fresh));
                    std::fill(step + 2 * k, step + 2 * k + 16, 0.0f);
                    std::fill(stepSize + k, stepSize + k + 8, 0.0f);
                    std::fill(energyNow + k, energyNow + k + 8, 0.0f);
                    std::fill(energyBefore + k, energyBefore + k + 8, 0.0f);
                }
                clearedTwice[w] |= clearedOnce[w] & run;
                clearedOnce[w] |= run;
            }
            closedRun(bin, gain, size, levels, last, out, sizes, from, end, solo, lanes, previousRe, previousIm);
            e = until;
            continue;
        }
        {
            // Something is added to the state of an open eight.
            const uint64_t kept = ~(uint64_t{1} << (e & 63));
            clearedOnce[e >> 6] &= kept;
            clearedTwice[e >> 6] &= kept;
        }
        ++e;
#if VELMOR_DENOISE_LANES
        // No bin's phase-step prediction waits for the one below it, nor does the beat fit, made
        // ahead of them: eight at a time.
        if (lanes && m_haveLastFrame && from >= 8 && from + 12 <= bins)
        {
            if (from < beatKept)
                predictedEightAvx2<true>(rows, from, previousRe, previousIm);
            else
                predictedEightAvx2<false>(rows, from, previousRe, previousIm);
            continue;
        }
#endif
        for (int j = from; j < std::min(from + 8, bins); ++j)
        {
            const float inRe = bin[2 * j];
            const float inIm = bin[2 * j + 1];
            float yRe = inRe * gain[j];
            float yIm = inIm * gain[j];
            const bool steady = j < steadyBins && m_steadyOpen[static_cast<size_t>(j)] > 0.5f;
            if (m_haveLastFrame && (gain[j] > predictionGainBound || steady) && j > 0 && j + 1 < bins)
            {
                // The phase steps of the bin and its neighbours: each input times the conjugate of
                // the previous frame's, whose size is the product of the two magnitudes.
                const float aRe = previousRe * last[2 * j - 2] + previousIm * last[2 * j - 1];
                const float aIm = previousIm * last[2 * j - 2] - previousRe * last[2 * j - 1];
                const float bRe = inRe * last[2 * j] + inIm * last[2 * j + 1];
                const float bIm = inIm * last[2 * j] - inRe * last[2 * j + 1];
                const float nextRe = bin[2 * j + 2];
                const float nextIm = bin[2 * j + 3];
                const float dRe = nextRe * last[2 * j + 2] + nextIm * last[2 * j + 3];
                const float dIm = nextIm * last[2 * j + 2] - nextRe * last[2 * j + 3];
                step[2 * j] = step[2 * j] * phaseStepMemory + ((aRe + bRe) + dRe);
                step[2 * j + 1] = step[2 * j + 1] * phaseStepMemory + ((aIm + bIm) + dIm);
                stepSize[j] = stepSize[j] * phaseStepMemory +
                              ((size[j - 1] * lastSize[j - 1] + size[j] * lastSize[j]) + size[j + 1] * lastSize[j + 1]);
                energyNow[j] = energyNow[j] * phaseStepMemory +
                               ((size[j - 1] * size[j - 1] + size[j] * size[j]) + size[j + 1] * size[j + 1]);
                energyBefore[j] = energyBefore[j] * phaseStepMemory +
                                  ((lastSize[j - 1] * lastSize[j - 1] + lastSize[j] * lastSize[j]) +
                                   lastSize[j + 1] * lastSize[j + 1]);
                const float decay =
                    energyBefore[j] > 0.0f
                        ? std::min(std::max(std::sqrt(energyNow[j] / energyBefore[j]), predictionLowestDecay), 1.0f)
                        : 1.0f;
                const float stepLength = std::sqrt(step[2 * j] * step[2 * j] + step[2 * j + 1] * step[2 * j + 1]);
                // The noise under a partial is judged beside it: in a partial's own bins the
                // threshold of a recording without noise follows the partial.
                float beside = t[j];
                for (int i = std::max(j - predictionNeighbours, 0); i <= std::min(j + predictionNeighbours, bins - 1);
                     ++i)
                    beside = std::min(beside, t[i]);
                float trust = 0.0f;
                float predictedRe = 0.0f;
                float predictedIm = 0.0f;
                const bool stepped = stepLength > 0.0f && stepSize[j] > 0.0f;
                if (stepped)
                {
                    // The fourth or eighth power of how well the phase steps agree.
                    trust = std::min(stepLength / stepSize[j], 1.0f);
                    trust *= trust;
                    trust *= trust;
                    if (j >= m_upperFrom)
                        trust *= trust;
                    const float turnRe = decay * step[2 * j] / stepLength;
                    const float turnIm = decay * step[2 * j + 1] / stepLength;
                    predictedRe = lastOut[2 * j] * turnRe - lastOut[2 * j + 1] * turnIm;
                    predictedIm = lastOut[2 * j] * turnIm + lastOut[2 * j + 1] * turnRe;
                }
                bool beat = false;
                const float fitted = j < beatBins ? freshBeats[16 * beatStride + j] : 0.0f;
                const float fitRe = beatFitted[j];
                const float fitIm = beatFitted[beatStride + j];
                if (fitted > 0.0f && (fitRe != 0.0f || fitIm != 0.0f))
                {
                    const float misses = freshBeats[15 * beatStride + j];
                    const float beatTrust =
                        std::sqrt(std::min(beatTrustScale * beside * beside * fitted / std::max(misses, 1e-30f), 1.0f));
                    if (beatTrust > trust)
                    {
                        trust = beatTrust;
                        predictedRe = fitRe;
                        predictedIm = fitIm;
                        beat = true;
                    }
                }
                if (stepped || beat)
                {
                    // The bins open by the trust in whichever predicts them.
                    const float open = gain[j] + (1.0f - gain[j]) * partialOpening * trust;
                    yRe = inRe * open;
                    yIm = inIm * open;
                    const float missRe = yRe - predictedRe;
                    const float missIm = yIm - predictedIm;
                    const float missPower = missRe * missRe + missIm * missIm;
                    const float allowed = predictionMiss * beside * beside;
                    const float share = reach * trust * (missPower > allowed ? allowed / missPower : 1.0f);
                    yRe -= share * missRe;
                    yIm -= share * missIm;
                }
            }
            else
            {
                step[2 * j] = 0.0f;
                step[2 * j + 1] = 0.0f;
                stepSize[j] = 0.0f;
                energyNow[j] = 0.0f;
                energyBefore[j] = 0.0f;
                if (j < beatKept)
                    for (int k = 0; k < beatSumCount; ++k)
                        freshBeats[k * beatStride + j] = 0.0f;
            }
            out[2 * j] = yRe;
            out[2 * j + 1] = yIm;
            sizes[j] = size[j];
            if (levels != nullptr)
                levels[j] = size[j] * gain[j];
            // Solo gives what the normal output leaves out.
            if (solo)
            {
                yRe = inRe - yRe;
                yIm = inIm - yIm;
            }
            // Bin j - 1 is the neighbour of this one; only now is the previous frame's bin j - 1
            // no longer needed.
            if (j > 0)
            {
                last[2 * j - 2] = previousRe;
                last[2 * j - 1] = previousIm;
            }
            previousRe = inRe;
            previousIm = inIm;
            bin[2 * j] = yRe;
            bin[2 * j + 1] = yIm;
        }
    }
    if (bins > 0)
    {
        last[2 * bins - 2] = previousRe;
        last[2 * bins - 1] = previousIm;
    }
    if (beatKept > 1)
        beatHalf = static_cast<uint8_t>(1 - beatHalf);
    turn = static_cast<uint8_t>((turn + 2) % 3);
}

void Zuvazero::setPredictionLanes(bool on)
{
    predictionLanes.store(on, std::memory_order_relaxed);
}

void Zuvazero::preparePrediction(int bins)
{
    const size_t total = static_cast<size_t>(m_inputFormat.getNumChannels()) * static_cast<size_t>(bins);
    m_lastInput.assign(2 * total, 0.0f);
    m_outputRing.assign(3 * 2 * total, 0.0f);
    m_outputTurns.assign(static_cast<size_t>(m_inputFormat.getNumChannels()), 0);
    m_phaseStep.assign(2 * total, 0.0f);
    m_phaseStepSize.assign(total, 0.0f);
    m_partialEnergy.assign(total, 0.0f);
    m_partialEnergyBefore.assign(total, 0.0f);
    m_lastMagnitudes.assign(3 * total, 0.0f);
    const auto words = static_cast<size_t>((bins + 511) / 512);
    m_clearedEights.assign(2 * static_cast<size_t>(m_inputFormat.getNumChannels()) * words, 0);
    m_openEights.assign(words, 0);
    const double rate = m_inputFormat.getSampleRate();
    m_beatBins = rate > 0.0 ? static_cast<int>(std::ceil(beatHighest * m_frameSize / rate)) : 0;
    m_beatStride = beatBinsKept(m_beatBins, bins) + 2;
    const auto stride = static_cast<size_t>(m_beatStride);
    m_beatSums.assign(2 * beatSumCount * stride * static_cast<size_t>(m_inputFormat.getNumChannels()), 0.0f);
    m_beatHalves.assign(static_cast<size_t>(m_inputFormat.getNumChannels()), 0);
    m_beatPredictions.assign(2 * stride, 0.0f);
    m_steadyBins = rate > 0.0 ? std::min(static_cast<int>(std::ceil(steadyHighest * m_frameSize / rate)), bins) : 0;
    const auto steadyKept = static_cast<size_t>(m_steadyBins) * static_cast<size_t>(m_inputFormat.getNumChannels());
    m_steadyStep.assign(2 * steadyKept, 0.0f);
    m_steadySize.assign(steadyKept, 0.0f);
    // Eight more, for the closed blocks that start below the bound.
    m_steadyOpen.assign(static_cast<size_t>(m_steadyBins) + 8, 0.0f);
    m_binPower.assign(total, 0.0f);
    m_haveLastFrame = false;
}
} // namespace velmor::audio
