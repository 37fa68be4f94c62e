#include "dsp/restoration/Zuvazero.h"

#include "core/localization/Translator.h"
#include "core/streams/InputStream.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/blocks/Butterworth.h"
#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

// The per-bin loops of a frame run eight at a time where the processor has AVX2: the same
// operations in either width, so the output does not depend on the processor.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define VELMOR_DENOISE_CLONES __attribute__((target_clones("avx2", "default")))
// Loops of plain lanes take AVX-512's sixteen where the processor has it; its fused multiply-adds
// would round once where the other widths round twice, so products and sums are kept apart.
#define VELMOR_WIDE_CLONES __attribute__((target_clones("avx512f", "avx2", "default"), optimize("fp-contract=off")))
#else
#define VELMOR_DENOISE_CLONES
#define VELMOR_WIDE_CLONES
#endif

namespace velmor::audio
{
namespace
{
constexpr float thresholdFloor = 2.5118843e-10f; // -192 dB
// The adaptive floor is the lowest level a bin settles at, a few decibels below where a profile
// learned from the same noise puts it, so noise got through. 3 dB, chosen on white and pink
// noise under speech, held chords and piano, lifts it there without cutting held notes.
constexpr float adaptiveFloorLift = 1.4125376f; // +3 dB
// Bins below this multiple of the threshold take this share of the previous frame's output power
// into their level (adaptive mode). Chosen on the same material: white noise gains 0.1-0.2 dB
// SI-SDR, pink stays within 0.01 dB; more share or a higher bound costs speech in pink noise.
constexpr float nearFloor = 1.75f;
constexpr float previousOutputShare = 0.6f;
// Final gains below this bound are lowered further (adaptive mode). Chosen on the same material:
// white noise gains 0.2-0.35 dB SI-SDR at 0 to 20 dB SNR, pink stays within 0.05 dB, and white
// noise alone is taken down by almost 3 dB more.
constexpr float lowGain = 0.15f;
// A bin that a held note or a voice keeps busy seldom settles at the noise, and its adaptive floor
// stays above it. Noise whose level is a power of frequency (white, pink) has at every frequency f
// the floor whose logarithm is the mean over f / 3 to 3 f, each octave weighted alike, and no
// bin's floor is taken above that mean. Held chords in white noise at 0 to 20 dB SNR gain 0.2-0.4
// dB SI-SDR, speech 0.05-0.15 dB; pink noise stays within 0.15 dB.
constexpr float floorSpan = 3.0f;
// The DC bin is real, so its noise magnitude spreads wider than in the complex bins (a folded
// normal rather than a Rayleigh distribution), and it lies below the first Bark band, whose gain
// it would take from the partials near 40 Hz. It gets its own gain, from twice the threshold: pink
// noise, which is strongest there, gains 0.3-0.9 dB SI-SDR under speech, held chords and piano.
constexpr float dcThresholdScale = 2.0f;
// A steady partial moves from frame to frame by a phase step that its bins and their neighbours
// agree on, so the previous output turned by that step predicts the bin, and the noise it carries
// is partly averaged away. The bin moves towards the prediction by up to this share, less where the
// prediction misses by more than the noise could (an onset) and, by the fourth power of how well
// the recent phase steps agree, where the frequency glides (a voice). Only bins whose gain exceeds
// the bound take part. Chosen on white and pink noise under speech, a multitone, held chords and
// piano: at 10 dB SNR white noise gains 0.4-0.8 dB SI-SDR on the tonal material, pink noise
// 0.2-0.5 dB, speech stays within 0.05 dB. From regionLowest up the eighth power is taken, which
// keeps noise whose steps agree by chance out of the prediction and its opening: the mean over the
// four materials in white noise at 10 and 20 dB SNR gains 0.03-0.06 dB more, at 0 dB loses up to
// 0.045 dB, pink noise stays within 0.015 dB. Below, where pink noise is strongest, a bass line's
// partials agree less, and the eighth power would cost held chords in pink noise at 0 dB 0.1 dB.
constexpr float predictionShare = 0.9f;
constexpr float predictionMiss = 4.0f;  // the squared miss, in squared thresholds, taken in full
constexpr int predictionNeighbours = 3; // the bins either side whose lowest threshold is taken
// Weak upper partials of held chords and piano notes sit near the noise, where the mask leaves
// them gains of 0.1-0.2; taking them in too, rather than only bins above 0.2, keeps their phase
// steps' memory and gains held chords 0.1-0.2 dB SI-SDR in white noise at 10 to 20 dB SNR.
constexpr float predictionGainBound = 0.1f;
constexpr float phaseStepMemory = 0.8f;
// A decaying partial is predicted at the level it falls to: the previous output is also scaled by
// the ratio of the energies of the bin and its neighbours now and a frame before (over the same
// memory), never raised and never below the bound. The bins of a steady partial are opened towards
// a gain of 1 by this share times the same power of the phase steps' agreement: the prediction, not
// the mask, takes the noise out of them, and the mask no longer cuts the partial's skirts. Together
// white noise at 10 dB SNR gains 0.2-0.3 dB SI-SDR over the four materials, at 0 dB 0.3-0.4 dB,
// pink noise 0.1-0.35 dB; speech loses up to 0.2 dB in pink noise.
constexpr float predictionLowestDecay = 0.5f;
constexpr float partialOpening = 0.7f;
// Partials a few bins apart beat in the bins they share, where no one phase step predicts the
// bin. The sum of up to three partials follows y = a y1 + b y2 + c y3 from the three previous
// outputs (a, b and c made of the partials' steps), the same in each bin they all reach: a, b and c
// are fitted by least squares of the input on those outputs, over the bin and its neighbours with
// this memory, and the fit predicts the bin, and opens it, where it is trusted more than the phase
// step. The trust is the square root of the scaled noise power over the fit's recent misses (out of
// the fit), once a bin has been open for several frames. Only below the bound: above it voices
// glide, and speech lost by it; held chords' and piano's partials up to 2.5 kHz still beat. White
// noise at 10 dB SNR gains 0.3-0.35 dB SI-SDR under held chords and 0.2 dB under piano from a fit
// over two outputs, and from three another 0.3 dB under held chords and 0.35 dB under piano. The
// trust's scale of 1.7 rather than 1.3 gains piano 0.1-0.15 dB in pink noise at 10 dB SNR.
constexpr float beatMemory = 0.95f;
constexpr float beatMissMemory = 0.9f;  // also counts the frames a bin has been open
constexpr float beatRidge = 1.0e-2f;    // of the fit's diagonal, against ill-posed sums
constexpr float beatLeastFrames = 7.0f; // the open frames' count before the fit is used
constexpr float beatTrustScale = 1.7f;
constexpr float beatHighest = 2500.0f; // Hz
// Per bin, rows of the fit's fifteen sums, the misses, the frames fitted and the frames open.
constexpr int beatSumCount = 18;
// A weak partial near the noise gets gains from the mask too low for the prediction to take it,
// and the noise in its bins hides its phase steps over a few frames; over a second they still
// agree. Below the bound, a bin whose phase steps (and its neighbours') agree by at least the least
// share over this memory is predicted whatever its gain. Held chords in white noise gain 0.15-0.45
// dB SI-SDR, in pink 0.05-0.5 dB, piano up to 0.35 dB; a multitone of quarter-second notes loses up
// to 0.2 dB, speech in pink noise at 0 dB SNR 0.1 dB. Up to 3.5 kHz rather than 2.5 kHz, piano in
// white noise at 10 dB SNR gains up to 0.06 dB more.
constexpr float steadyMemory = 0.95f;
constexpr float steadyLeast = 0.5f;
constexpr float steadyHighest = 3500.0f; // Hz
// Frames overlap by three quarters, so noise's phase steps have a mean (a quarter turn per bin
// index, times the window's overlap correlation), which the three bins' opposite rotations cancel
// where the noise is as strong in the bin below as in the one above. In the lowest bins of noise
// that falls steeply (pink) it is not: bins 1 and 2 agree beyond the least share in most frames.
// Left out, pink noise at 0 dB SNR gains 0.1-0.35 dB SI-SDR over the four materials; white, none.
constexpr int steadyLowestBin = 3;
// Unvoiced speech is noise-like: its bins stand above the noise only on average, and each bin's
// gain, taken from its own unsteady level, is far too low. Where a stretch of the spectrum is as
// flat as noise, its power stands above the noise's and its bins' mean gain shows that something
// is there, its bins get at least the stretch's Wiener gain. The stretch's flatness comes from
// rough logarithms (the exponent's bits), which keeps this to about a percent of the time.
constexpr float regionLowest = 300.0f;    // Hz
constexpr float regionHighest = 12000.0f; // Hz
constexpr float regionReach = 3.0f;       // bins either side, and
constexpr float regionReachShare = 0.03f; // of the bin's index
constexpr float regionFlatness = 0.45f;   // the stretch's geometric over arithmetic mean power
constexpr float regionLeastGain = 0.1f;
constexpr float regionLeastMean = 0.175f;
constexpr float regionNoisePower = 1.2732395f; // 4 / pi: the power of noise whose mean magnitude is 1
constexpr int regionReachBlocks = 2;           // the widest reach, in blocks of eight bins
// The knee of the adaptive mode sits this much higher: the prediction, not the mask, keeps the
// partials, the stretches' Wiener gains keep unvoiced speech, and the noise between goes further.
constexpr float adaptiveKnee = 1.1f;
// The history of the gains lags at an onset (a syllable, a note), whose first frames it takes
// down with the quiet frames before. The reaction time shortens only where the whole frame's sum
// changes, which in broadband noise the noise holds still; how far the magnitudes stand above
// their thresholds changes by much more. Where that sum changes by more than this share of the
// sums of it and of the thresholds, the bins from regionLowest up keep at least their newest
// smoothed gain (adaptive mode). Lower bins, where pink noise is strong, keep the history. The mean
// over speech, a multitone, held chords and piano in white noise at 0 to 20 dB SNR gains 0.03-0.09
// dB SI-SDR (speech 0.2-0.3 dB at 10 dB), in pink noise 0.01-0.07 dB.
constexpr float onsetChange = 0.05f;

float fromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

// e^y as 2^n e^r with n = round(y log2 e) and the remainder's polynomial (ln 2 in two parts).
constexpr float expLog2e = 1.44269504088896341f;
constexpr float expLn2High = 0.693359375f;
constexpr float expLn2Low = -2.12194440e-4f;
constexpr float expPoly[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                              4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};

/** e^y for y clamped to [-80, 88] (not NaN), to a few units in the last place: a power of two
    times a polynomial of the remainder, as the vector lanes below do it. */
inline float clampedExp(float y)
{
    y = std::min(std::max(y, -80.0f), 88.0f);
    const float n = std::floor(y * expLog2e + 0.5f);
    float r = y - n * expLn2High;
    r = r - n * expLn2Low;
    float p = expPoly[0];
    for (int i = 1; i < 6; ++i)
        p = p * r + expPoly[i];
    p = p * (r * r) + r + 1.0f;
    const auto bits = static_cast<uint32_t>(static_cast<int>(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof(scale));
    return p * scale;
}

constexpr float logPoly[9] = {7.0376836292e-2f,  -1.1514610310e-1f, 1.1676998740e-1f,
                              -1.2420140846e-1f, 1.4249322787e-1f,  -1.6668057665e-1f,
                              2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};

/** ln x for a positive normal x, to about an ulp: the exponent, and a polynomial of the mantissa
    taken about 1 (with ln 2 in the two parts above). */
inline float naturalLog(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    auto e = static_cast<float>(static_cast<int>(bits >> 23) - 126);
    bits = (bits & 0x007fffffu) | 0x3f000000u; // the mantissa in [0.5, 1)
    float m;
    std::memcpy(&m, &bits, sizeof(m));
    // Both forms made, one kept: a select, which the loops calling this can vectorise.
    const bool low = m < 0.707106781186547524f;
    const float doubled = m + m - 1.0f;
    const float single = m - 1.0f;
    e = e - (low ? 1.0f : 0.0f);
    m = low ? doubled : single;
    const float z = m * m;
    float y = logPoly[0];
    for (int i = 1; i < 9; ++i)
        y = y * m + logPoly[i];
    y = y * m * z;
    y += expLn2Low * e;
    y += -0.5f * z;
    return (m + y) + expLn2High * e;
}

/** The gains of the soft knee (see softKneeGains) for a multiple of the lanes of a vector of
    the given bytes from the start; returns how many were done. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELMOR_KNEE_LANES 1
template <int Bytes> struct Lanes
{
    typedef float Floats __attribute__((vector_size(Bytes)));
    typedef int32_t Ints __attribute__((vector_size(Bytes)));
};

/** clampedExp in every lane, by the same operations. */
template <int Bytes>
__attribute__((always_inline)) inline typename Lanes<Bytes>::Floats expLanes(typename Lanes<Bytes>::Floats y)
{
    using Floats = typename Lanes<Bytes>::Floats;
    using Ints = typename Lanes<Bytes>::Ints;
    Floats c = y < -80.0f ? Floats{} - 80.0f : y;
    c = c > 88.0f ? Floats{} + 88.0f : c;
    // Floor by truncation, one down where truncation rounded up.
    const Floats scaled = c * expLog2e + 0.5f;
    Floats whole = __builtin_convertvector(__builtin_convertvector(scaled, Ints), Floats);
    whole = whole > scaled ? whole - 1.0f : whole;
    Floats r = c - whole * expLn2High;
    r = r - whole * expLn2Low;
    Floats p = Floats{} + expPoly[0];
    for (int i = 1; i < 6; ++i)
        p = p * r + expPoly[i];
    p = p * (r * r) + r + 1.0f;
    const Ints bits = (__builtin_convertvector(whole, Ints) + 127) << 23;
    Floats scale;
    std::memcpy(&scale, &bits, sizeof(scale));
    return p * scale;
}

/** clampedExp in every lane of Count vectors, step by step across them: each exponential is a long
    chain of dependent operations, and the processor overlaps Count chains written side by side
    better than chains written one after the other. */
template <int Bytes, int Count> __attribute__((always_inline)) inline void expVectors(typename Lanes<Bytes>::Floats* y)
{
    using Floats = typename Lanes<Bytes>::Floats;
    using Ints = typename Lanes<Bytes>::Ints;
    Floats whole[Count];
    Floats r[Count];
    Floats p[Count];
    for (int v = 0; v < Count; ++v)
    {
        Floats c = y[v] < -80.0f ? Floats{} - 80.0f : y[v];
        c = c > 88.0f ? Floats{} + 88.0f : c;
        const Floats scaled = c * expLog2e + 0.5f;
        whole[v] = __builtin_convertvector(__builtin_convertvector(scaled, Ints), Floats);
        whole[v] = whole[v] > scaled ? whole[v] - 1.0f : whole[v];
        r[v] = c - whole[v] * expLn2High;
    }
    for (int v = 0; v < Count; ++v)
    {
        r[v] = r[v] - whole[v] * expLn2Low;
        p[v] = Floats{} + expPoly[0];
    }
    for (int i = 1; i < 6; ++i)
        for (int v = 0; v < Count; ++v)
            p[v] = p[v] * r[v] + expPoly[i];
    for (int v = 0; v < Count; ++v)
    {
        p[v] = p[v] * (r[v] * r[v]) + r[v] + 1.0f;
        const Ints bits = (__builtin_convertvector(whole[v], Ints) + 127) << 23;
        Floats scale;
        std::memcpy(&scale, &bits, sizeof(scale));
        y[v] = p[v] * scale;
    }
}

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

/** Whether any lane of a comparison's mask is set. */
template <int Bytes> __attribute__((always_inline)) inline bool anyLane(const typename Lanes<Bytes>::Ints& mask)
{
    uint64_t parts[Bytes / 8];
    std::memcpy(parts, &mask, sizeof(parts));
    uint64_t any = 0;
    for (const uint64_t part : parts)
        any |= part;
    return any != 0;
}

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

// Read during static initialisation, before the feature bits are known unless asked for.
const bool haveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
const bool haveAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#endif
// Off only where tests compare the prediction eight bins at a time with one at a time.
std::atomic<bool> predictionLanes{true};

/** Near the floor a bin's level takes part of the power the previous frame let through (before):
    noise flickering about the threshold stays down instead of opening for single frames, while
    bins well above it (a partial, a syllable's onset) follow their own magnitude. */
inline float kneeLevel(float x, float t, float before)
{
    const float power = x * x;
    const float a = x < nearFloor * t ? previousOutputShare : 0.0f;
    return std::sqrt(power + a * (before * before - power));
}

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
#if VELMOR_KNEE_LANES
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

bool sameShape(const Signal32& a, const Signal32& b)
{
    return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples();
}

/** to becomes a copy of from in storage of its own (kept when large enough). */
/** s with storage for channels x samples and no samples. */
template <typename S> void emptyWithStorage(S& s, int channels, int samples)
{
    s.ensureDimensions(channels, samples);
    s.ensureDimensions(channels, 0);
}

template <typename S> void copyInto(const S& from, S& to)
{
    to.ensureDimensions(from.getNumChannels(), from.getNumSamples());
    for (int c = 0; c < from.getNumChannels(); ++c)
        vo::copy(from.getReadPointer(c), to.getWritePointer(c), from.getNumSamples());
}
} // namespace

void Zuvazero::FlatMap::build(const MapScale& map)
{
    const auto& entries = map.getEntries();
    const size_t bins = entries.size();
    first.assign(bins, 0);
    second.assign(bins, 0);
    firstWeights.assign(bins, 0.0f);
    secondWeights.assign(bins, 0.0f);
    wide.clear();
    for (size_t k = 0; k < bins; ++k)
    {
        const auto& entry = entries[k];
        const int n = entry.end - entry.first;
        if (n > 2)
        {
            wide.push_back(static_cast<int>(k));
            continue;
        }
        // A missing second bin is the first with no weight, as is a missing first.
        first[k] = second[k] = std::clamp(entry.first, 0, std::max(map.getInputSize() - 1, 0));
        if (n >= 1)
            firstWeights[k] = entry.weights[0];
        if (n == 2)
        {
            second[k] = entry.first + 1;
            secondWeights[k] = entry.weights[1];
        }
    }
    runs.clear();
    for (size_t k = 0; k < bins; ++k)
        if (k == 0 || first[k] != first[k - 1] || second[k] != second[k - 1])
            runs.push_back(static_cast<int>(k));
    runs.push_back(static_cast<int>(bins));

    const int inputs = map.getInputSize();
    const size_t blocks = bins / 8;
    blockBase.assign(blocks, -1);
    firstLane.assign(bins, 0);
    secondLane.assign(bins, 0);
    for (size_t b = 0; b < blocks; ++b)
    {
        int low = std::numeric_limits<int>::max();
        int high = -1;
        for (size_t k = 8 * b; k < 8 * b + 8; ++k)
            if (!std::binary_search(wide.begin(), wide.end(), static_cast<int>(k)))
            {
                low = std::min(low, first[k]);
                high = std::max(high, second[k]);
            }
        if (high < 0)
            low = high = 0;
        const int base = std::min(low, inputs - 8);
        if (base < 0 || high - base > 7)
            continue;
        blockBase[b] = base;
        for (size_t k = 8 * b; k < 8 * b + 8; ++k)
            if (!std::binary_search(wide.begin(), wide.end(), static_cast<int>(k)))
            {
                firstLane[k] = first[k] - base;
                secondLane[k] = second[k] - base;
            }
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

#if VELMOR_KNEE_LANES
__attribute__((target("avx512f,avx512vl"), optimize("fp-contract=off"))) int
magnitudeLanesAvx512(const float* bin, float* magnitude, int n, float* sums)
{
    return magnitudeLanes(bin, magnitude, n, sums);
}
#endif

/** The magnitudes of n complex bins, here rather than by vo::calcMagnitudes: this file is built
    so that the roots vectorise. Returns their sum as vo::calcSum adds them (sixteen lanes, then
    the rest), which the gain stage takes, made here rather than in a pass of its own. */
VELMOR_DENOISE_CLONES float magnitudesOf(const float* bin, float* magnitude, int n)
{
    float sums[sumLanes] = {};
    int j = 0;
#if VELMOR_KNEE_LANES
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
VELMOR_WIDE_CLONES void followEnvelope(const float* x, float* env, int n, float share)
{
    for (int j = 0; j < n; ++j)
    {
        const float d = x[j] - env[j];
        const float fall = (0.0f < d ? 0.0f : d) * share;
        const float rise = 0.0f > d ? 0.0f : d;
        env[j] = env[j] + (fall + rise);
    }
}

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

#if VELMOR_KNEE_LANES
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

/** MapScale::apply into a kept signal, for inputs with finite values (0 x a bin is then 0). */
VELMOR_DENOISE_CLONES void applyMap(const MapScale& map, const Zuvazero::FlatMap& flat, const Signal32& input,
                                    Signal32& output)
{
    const auto& entries = map.getEntries();
    const int bins = static_cast<int>(entries.size());
    const int channels = input.getNumChannels();
    output.ensureDimensions(channels, bins);
    const float* w0 = flat.firstWeights.data();
    const float* w1 = flat.secondWeights.data();
    // Bins taken from up to two others interpolate between them: not worth a call each.
#if VELMOR_KNEE_LANES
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

#if VELMOR_KNEE_LANES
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

/** gain = newest plus the history's rows times their weights, added oldest first, 64 bins at a time. */
VELMOR_DENOISE_CLONES void addHistoryGains(const float* newest, const float* const* rows, const float* weights,
                                           int count, float* gain, int bins)
{
    int j = 0;
#if VELMOR_KNEE_LANES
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
VELMOR_DENOISE_CLONES void historyGains(const float* newest, const float* const* rows, const float* weights, int count,
                                        const float* raw, float scale, bool sixteenth, bool lower, float* gain,
                                        int bins)
{
    int j = 0;
#if VELMOR_KNEE_LANES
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
VELMOR_DENOISE_CLONES void aboveThresholdSums(const float* x, const float* t, int n, float& above, float& floors)
{
    float a[8] = {};
    float f[8] = {};
    int j = 1;
#if VELMOR_KNEE_LANES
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
VELMOR_DENOISE_CLONES void raiseToNewest(const float* newest, float* gain, int n)
{
    int j = 0;
#if VELMOR_KNEE_LANES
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
} // namespace

void Zuvazero::applyFlatMap(const MapScale& map, const FlatMap& flat, const Signal32& input, Signal32& output)
{
    applyMap(map, flat, input, output);
}

float Zuvazero::historyWeight(int i, int keep)
{
    return static_cast<float>(
        0.5 - 0.5 * std::cos(static_cast<double>(i + 1) * 3.141592653589793 / (static_cast<double>(keep) + 1.0)));
}

void Zuvazero::addHistory(const float* newest, const float* const* rows, const float* weights, int count, float* gain,
                          int bins)
{
    addHistoryGains(newest, rows, weights, count, gain, bins);
}

namespace
{
template <typename T>
T* makeFloat(std::vector<std::unique_ptr<ProcessorParameter>>& owned, const std::string& name, const std::string& unit,
             float minimum, float maximum, float defaultValue, int decimals, int scale = 0)
{
    auto parameter = std::make_unique<T>();
    parameter->initialize(name, unit, minimum, maximum, defaultValue, decimals, scale);
    owned.push_back(std::move(parameter));
    return static_cast<T*>(owned.back().get());
}
} // namespace

Zuvazero::Zuvazero()
{
    // Stereo frames cost half the transforms; what each channel picks up of the other's rounding
    // lies far below any threshold.
    m_pairChannels = true;
    m_readsFrame = false;
    using Float = TypedProcessorParameter<float>;
    auto addFloat = [this](const std::string& name, const std::string& unit, float minimum, float maximum,
                           float defaultValue, int decimals, int scale = 0)
    { addParameter(makeFloat<Float>(m_ownedParameters, name, unit, minimum, maximum, defaultValue, decimals, scale)); };
    auto addBool = [this](const std::string& name)
    {
        auto parameter = std::make_unique<BoolProcessorParameter>();
        parameter->initialize(name, "", false);
        addParameter(parameter.get());
        m_ownedParameters.push_back(std::move(parameter));
    };

    addFloat("Reduction", "dB", -15.0f, 15.0f, 0.0f, 1);
    addFloat("Soft-Knee", "%", 1.0f, 100.0f, 30.0f, 1);
    addFloat("Maximum Attenuation", "dB", -48.0f, 0.0f, -48.0f, 1);
    addFloat("Reaction Time", "ms", 0.0f, 500.0f, 100.0f, 0);
    {
        auto mode = std::make_unique<TypedProcessorParameter<NoiseProfileMode>>();
        mode->initialize("Noise Profile Mode", "", {"Adaptive", "Static", "Learn", "Dynamic"},
                         NoiseProfileMode::Adaptive);
        addParameter(mode.get());
        m_ownedParameters.push_back(std::move(mode));
        auto estimation = std::make_unique<TypedProcessorParameter<EstimationMode>>();
        estimation->initialize("Estimation Mode", "", {"Broadband", "Combined"}, EstimationMode::Broadband);
        addParameter(estimation.get());
        m_ownedParameters.push_back(std::move(estimation));
    }
    addFloat("Adaptation Time", "s", 0.01f, 5.0f, 1.0f, 2);
    addBool("MS Mode");
    addBool("Solo Noise");
    addBool("Emphasis");
    addFloat("Low Shelf Frequency", "Hz", 20.0f, 20000.0f, 100.0f, 0, 1);
    addFloat("Low Shelf Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    addFloat("Low Shelf Slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    addFloat("Low Mid Frequency", "Hz", 20.0f, 20000.0f, 500.0f, 0, 1);
    addFloat("Low Mid Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    // One decimal: whole octaves would swallow every half-octave step of a 0.1 - 3 range.
    addFloat("Low Mid Bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 1);
    addFloat("High Mid Frequency", "Hz", 20.0f, 20000.0f, 2000.0f, 0, 1);
    addFloat("High Mid Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    addFloat("High Mid Bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 1);
    addFloat("High Shelf Frequency", "Hz", 20.0f, 20000.0f, 8000.0f, 0, 1);
    addFloat("High Shelf Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    addFloat("High Shelf Slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);

    m_noiseEstimator.analysisMode = NoiseEstimator::AdaptiveBroadband;
    m_noiseEstimator.adaptationTime = 1.0f;
    // The adaptive floor is a statistic of a second of smoothed frames, whose smoothing spans about
    // ten frames: every fourth frame tells it as much, at a quarter of the cost of counting and of
    // capping the floor.
    m_noiseEstimator.countStride = 4;
}

Zuvazero::~Zuvazero() = default;

Zuvazero::NoiseProfileMode Zuvazero::profileMode() const
{
    return static_cast<NoiseProfileMode>(static_cast<int>(std::nearbyint(value(noiseProfileMode))));
}

bool Zuvazero::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const double rate = input.getSampleRate();
    if (input.getNumChannels() < 1 || input.getNumChannels() != output.getNumChannels() ||
        rate != output.getSampleRate() || !(rate > 0.0))
        return false;
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 25.0));
    if (frameSize < 4)
        return false;
    const bool changed = !(input == m_inputFormat) || !(output == m_outputFormat) || m_frameSize != frameSize;
    BaseAudioProcessor::setFormat(input, output);
    if (!changed)
    {
        reset();
        return true;
    }
    configureFrames(frameSize, frameSize / 4);
    m_noiseEstimator.speakers = input.getSpeakers();
    m_noiseEstimator.sampleRate = rate;
    m_noiseEstimator.frameSize = m_frameSize;
    m_noiseEstimator.hopSize = m_hopSize;
    m_noiseEstimator.checkHistrogramFormat();
    prepareGainStage();
    reset();
    // Made for the format and left empty, so that a change of profile mode while processing
    // finds the storage of every mode ready.
    const int channels = input.getNumChannels();
    const int bins = m_frameSize / 2 + 1;
    for (Signal32* s : {&m_currentNoiseThresholds, &m_previousMagnitudes, &m_previousThresholds, &m_olderThresholds,
                        &m_thresholds, &m_previousOutput})
        emptyWithStorage(*s, channels, bins);
    emptyWithStorage(m_previousSpectrum, channels, bins);
    emptyWithStorage(m_heldSpectrum, channels, bins);
    m_noiseEstimator.reserveWindow(getParameterDescription(adaptationTime).maximum);
    m_scaledCurrent = false;
    m_dryLength = 0;
    return true;
}

void Zuvazero::prepareGainStage()
{
    const double rate = m_inputFormat.getSampleRate();
    const int bins = m_frameSize / 2 + 1;
    m_binFrequencies.resize(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k)
        m_binFrequencies[static_cast<size_t>(k)] = static_cast<float>(k * rate / m_frameSize);
    const HertzToBarkValueMapping bark;
    const double nyquist = rate / 2.0;
    const double zMax = bark.forward(nyquist);
    m_binsToBark.createInterpolationMap(bins, 128, [&](double x) { return bark.inverse(x * zMax) / nyquist; });
    m_barkToBins.createInterpolationMap(128, bins, [&](double x) { return bark.forward(x * nyquist) / zMax; });
    m_binsToBarkFlat.build(m_binsToBark);
    m_barkToBinsFlat.build(m_barkToBins);
    // Narrow: a wide kernel spreads the open gain of a partial or a formant over the noise
    // beside it, and under white and pink noise the residual of the narrow one is no spikier.
    m_barkSmoothingKernel = normalisedHann(3);
    m_emphasisGains = getEmphasisGains(m_binFrequencies).createMultichannelSignal(m_inputFormat.getNumChannels());
    m_pendingEmphasisGains = Signal32();
    m_emphasisGainsPending = false;
    m_envelopeFall = std::pow(10.0f, static_cast<float>(-m_hopSize * 96.0 / rate) / 20.0f);

    // Room for the history of the longest reaction time, and one more for the newest frame.
    float longest = 0.0f;
    float ignored = 0.0f;
    getParameterRange(reactionTime, ignored, longest);
    const double frames = static_cast<double>(longest) * rate / (static_cast<double>(m_hopSize) * 1000.0);
    const int channels = m_inputFormat.getNumChannels();
    m_gainHistory.assign(static_cast<size_t>(std::ceil(frames)) + 2, Signal32());
    for (auto& gains : m_gainHistory)
        gains = Signal32(channels, bins, 0.0f);
    const size_t capacity = m_gainHistory.size();
    m_historyWeights.clear();
    for (int keep = 0; keep < static_cast<int>(capacity); ++keep)
        for (int i = 0; i < keep; ++i)
            m_historyWeights.push_back(historyWeight(i, keep));
    m_historyRows.resize(m_gainHistory.size());
    m_gainHistoryStart = 0;
    m_gainHistoryCount = 0;
    for (Signal32* work : {&m_magnitudes, &m_thresholds, &m_scaledThresholds, &m_rawGains, &m_tonalMask,
                           &m_tonalReference, &m_smoothedGains, &m_gains})
        work->ensureDimensions(channels, bins);
    m_bands.ensureDimensions(channels, static_cast<int>(m_binsToBark.getEntries().size()));
    m_magnitudeSums.resize(static_cast<size_t>(channels));
    prepareFloorCap(bins);
    prepareRegions(bins);
    preparePrediction(bins);
    m_smoothingRow.resize(m_binsToBark.getEntries().size());
}

ProcessingInfo Zuvazero::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto info = BaseSpectralProcessor::getProcessingInfo();
    info.latency = profileMode() == NoiseProfileMode::Dynamic ? m_hopSize : 0;
    return info;
}

void Zuvazero::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    if (index == noiseProfileMode && std::nearbyint(newValue) == 1.0f && profileMode() == NoiseProfileMode::Adaptive)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_currentNoiseThresholds.isEmpty())
            m_noiseEstimator.setFromNoiseMagnitudes(m_currentNoiseThresholds, m_inputFormat.getSampleRate());
    }
    BaseSpectralProcessor::setParameterValue(index, newValue, sender, notify);
    if (index >= lowShelfFrequency && index <= highShelfSlope)
    {
        // Designed here, so that the processing thread only swaps the new gains in; the gains it
        // gives back are released here at the next change.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_binFrequencies.empty() && m_inputFormat.getNumChannels() > 0)
        {
            m_pendingEmphasisGains =
                getEmphasisGains(m_binFrequencies).createMultichannelSignal(m_inputFormat.getNumChannels());
            m_emphasisGainsPending = true;
        }
    }
}

void Zuvazero::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseSpectralProcessor::flush();
    m_dryLength = 0;
}

void Zuvazero::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
    m_gainHistoryStart = 0;
    m_gainHistoryCount = 0;
    // Emptied, its storage kept: a reset on a change of mode allocates nothing when processing resumes.
    if (m_inputEnvelope.hasStorage())
        m_inputEnvelope.ensureDimensions(m_inputEnvelope.getNumChannels(), 0);
    m_frameCounter = 0;
    m_previousFrameSum = 0.0f;
    m_previousAboveSum = 0.0f;
    m_havePreviousOutput = false;
    m_haveLastFrame = false;
    m_scaledCurrent = false;
    std::fill(m_phaseStep.begin(), m_phaseStep.end(), 0.0f);
    std::fill(m_phaseStepSize.begin(), m_phaseStepSize.end(), 0.0f);
    std::fill(m_partialEnergy.begin(), m_partialEnergy.end(), 0.0f);
    std::fill(m_partialEnergyBefore.begin(), m_partialEnergyBefore.end(), 0.0f);
    // The beat fit reads the previous outputs from the first frame on.
    std::fill(m_outputRing.begin(), m_outputRing.end(), 0.0f);
    std::fill(m_beatSums.begin(), m_beatSums.end(), 0.0f);
    std::fill(m_beatHalves.begin(), m_beatHalves.end(), 0);
    std::fill(m_steadyStep.begin(), m_steadyStep.end(), 0.0f);
    std::fill(m_steadySize.begin(), m_steadySize.end(), 0.0f);
    std::fill(m_steadyOpen.begin(), m_steadyOpen.end(), 0.0f);
    const auto mode = profileMode();
    if (mode == NoiseProfileMode::Adaptive || mode == NoiseProfileMode::Learn)
        m_noiseEstimator.reset();
}

Signal32 Zuvazero::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    keepDry(input);
    const bool midSideMode =
        value(msMode) >= 0.5f && m_inputFormat.getNumChannels() == 2 && input.getNumChannels() == 2;
    if (midSideMode)
        midSide(input, m_midSideInput);
    else if (input.getNumChannels() == 2)
        prepareMidSide(input.getNumSamples(), m_midSideInput, m_midSideOutput);
    Signal32 output = BaseSpectralProcessor::process(midSideMode ? m_midSideInput : input, bypass);
    const int length = output.getNumSamples();
    if (bypass)
    {
        takeDry(length, true);
        return m_bypassed;
    }
    takeDry(length, false);
    if (!midSideMode || output.getNumChannels() != 2)
        return output;
    midSide(output, m_midSideOutput);
    return m_midSideOutput;
}

void Zuvazero::keepDry(const Signal32& input)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    if (channels < 1 || n < 1)
        return;
    // A block of another channel count starts the queue afresh.
    if (channels != m_dry.getNumChannels())
        m_dryLength = 0;
    if (m_dryLength == 0)
        m_dryStart = 0;
    if (!m_dry.hasStorage() || m_dry.getNumChannels() != channels || m_dry.getNumSamples() < m_dryLength + n)
    {
        Signal32 grown(channels, std::max(2 * (m_dryLength + n), 4 * m_frameSize));
        for (int c = 0; c < channels && m_dryLength > 0; ++c)
            vo::copy(m_dry.getReadPointer(c) + m_dryStart, grown.getWritePointer(c), m_dryLength);
        m_dry = grown;
        m_dryStart = 0;
    }
    else if (m_dryStart + m_dryLength + n > m_dry.getNumSamples())
    {
        // What is queued moves to the front only when the end is reached, not with every block.
        for (int c = 0; c < channels; ++c)
        {
            float* row = m_dry.getWritePointer(c);
            std::copy(row + m_dryStart, row + m_dryStart + m_dryLength, row);
        }
        m_dryStart = 0;
    }
    for (int c = 0; c < channels; ++c)
        vo::copy(input.getReadPointer(c), m_dry.getWritePointer(c) + m_dryStart + m_dryLength, n);
    m_dryLength += n;
}

void Zuvazero::takeDry(int n, bool into)
{
    const int channels = std::max(m_dry.getNumChannels(), 1);
    const int taken = std::min(n, m_dryLength);
    if (into)
    {
        m_bypassed.ensureDimensions(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            float* out = m_bypassed.getWritePointer(c);
            if (taken > 0)
                vo::copy(m_dry.getReadPointer(c) + m_dryStart, out, taken);
            vo::setToZero(out + taken, n - taken);
        }
    }
    if (taken <= 0)
        return;
    m_dryStart += taken;
    m_dryLength -= taken;
}

void Zuvazero::applyParameterChanges()
{
    const auto& parameters = getParameters();
    constexpr size_t count = highShelfSlope + 1;
    bool changed[count] = {};
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const bool flag = parameters[i] != nullptr && parameters[i]->fetchChanged();
        if (i < count)
            changed[i] = flag;
    }
    if (changed[adaptationTime])
        m_noiseEstimator.adaptationTime = value(adaptationTime);
    if (changed[noiseProfileMode] || changed[estimationMode])
    {
        switch (profileMode())
        {
        case NoiseProfileMode::Dynamic:
            m_noiseEstimator.analysisMode = NoiseEstimator::Dynamic;
            break;
        case NoiseProfileMode::Learn:
            m_noiseEstimator.reset();
            m_noiseEstimator.analysisMode = NoiseEstimator::Learning;
            break;
        case NoiseProfileMode::Adaptive:
            m_noiseEstimator.reset();
            m_noiseEstimator.analysisMode =
                value(estimationMode) >= 0.5f ? NoiseEstimator::AdaptiveCombined : NoiseEstimator::AdaptiveBroadband;
            break;
        case NoiseProfileMode::Static:
            break;
        }
    }
    if (std::any_of(changed + lowShelfFrequency, changed + count, [](bool b) { return b; }))
    {
        if (m_emphasisGainsPending && sameShape(m_pendingEmphasisGains, m_emphasisGains))
            std::swap(m_emphasisGains, m_pendingEmphasisGains);
        else
            m_emphasisGains =
                getEmphasisGains(m_binFrequencies).createMultichannelSignal(m_inputFormat.getNumChannels());
        m_emphasisGainsPending = false;
    }
}

std::vector<ComplexSignal32> Zuvazero::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    ComplexSignal32 output;
    copyInto(spectrum, output);
    processInPlace(output, frame, bypass);
    return {output};
}

bool Zuvazero::processInPlace(ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    applyParameterChanges();
    m_magnitudes.ensureDimensions(spectrum.getNumChannels(), spectrum.getNumSamples());
    if (m_magnitudeSums.size() != static_cast<size_t>(spectrum.getNumChannels()))
        m_magnitudeSums.resize(static_cast<size_t>(spectrum.getNumChannels()));
    for (int c = 0; c < spectrum.getNumChannels(); ++c)
        m_magnitudeSums[static_cast<size_t>(c)] =
            magnitudesOf(reinterpret_cast<const float*>(spectrum.getReadPointer(c)), m_magnitudes.getWritePointer(c),
                         spectrum.getNumSamples());
    const Signal32& x = m_magnitudes;
    const auto mode = profileMode();
    const bool analyse = (mode == NoiseProfileMode::Learn || mode == NoiseProfileMode::Adaptive) &&
                         m_frameCounter >= m_frameSize / m_hopSize;
    // The adaptive floor comes out of the same pass over the histogram that counts the frame in.
    const bool held = analyse && mode == NoiseProfileMode::Adaptive;
    // Between counted frames the floor stands, and with it its lift and cap.
    bool floorMoved = true;
    if (held)
        floorMoved = m_noiseEstimator.analyzeAndHold(x, m_currentNoiseThresholds);
    else if (analyse)
        m_noiseEstimator.analyze(x);

    if (mode != NoiseProfileMode::Dynamic)
    {
        if (held)
        {
            if (floorMoved)
            {
                liftAdaptiveFloor(m_currentNoiseThresholds);
                capBusyFloor(m_currentNoiseThresholds);
            }
        }
        else
            getThresholdMagnitudes(x, m_currentNoiseThresholds);
        m_floorStill = held && !floorMoved;
        m_scaledCurrent = m_scaledCurrent && m_floorStill;
        if (mode != NoiseProfileMode::Learn && !bypass && !m_currentNoiseThresholds.isEmpty())
            duvirurBlock(spectrum, x, m_currentNoiseThresholds);
    }
    else
    {
        if (m_previousMagnitudes.isEmpty())
        {
            copyInto(x, m_previousMagnitudes);
            copyInto(spectrum, m_previousSpectrum);
        }
        getThresholdMagnitudes(x, m_thresholds);
        const Signal32& t = m_thresholds;
        if (m_previousThresholds.isEmpty())
            copyInto(t, m_previousThresholds);
        if (m_olderThresholds.isEmpty())
            copyInto(m_previousThresholds, m_olderThresholds);
        m_floorStill = false;
        m_scaledCurrent = false;
        if (sameShape(t, m_previousThresholds) && sameShape(t, m_olderThresholds))
        {
            m_currentNoiseThresholds.ensureDimensions(t.getNumChannels(), t.getNumSamples());
            for (int c = 0; c < t.getNumChannels(); ++c)
            {
                float* current = m_currentNoiseThresholds.getWritePointer(c);
                vo::max(m_previousThresholds.getReadPointer(c), t.getReadPointer(c), current, t.getNumSamples());
                vo::max(current, m_olderThresholds.getReadPointer(c), current, t.getNumSamples());
            }
        }
        std::swap(m_olderThresholds, m_previousThresholds);
        copyInto(t, m_previousThresholds);
        // The held-back frame goes out; this one is held back in its place.
        copyInto(spectrum, m_heldSpectrum);
        copyInto(m_previousSpectrum, spectrum);
        if (!bypass)
            duvirurBlock(spectrum, m_previousMagnitudes, m_currentNoiseThresholds);
        std::swap(m_previousSpectrum, m_heldSpectrum);
        copyInto(x, m_previousMagnitudes);
    }

    if (!sameShape(m_inputEnvelope, x))
        copyInto(x, m_inputEnvelope);
    else
        for (int ch = 0; ch < x.getNumChannels(); ++ch)
            followEnvelope(x.getReadPointer(ch), m_inputEnvelope.getWritePointer(ch), x.getNumSamples(),
                           1.0f - m_envelopeFall);
    ++m_frameCounter;
    return true;
}

void Zuvazero::getThresholdMagnitudes(const Signal32& x, Signal32& result)
{
    switch (profileMode())
    {
    case NoiseProfileMode::Adaptive:
        m_noiseEstimator.getHeldNoiseMagnitudes(result);
        liftAdaptiveFloor(result);
        capBusyFloor(result);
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

namespace
{
/** ln of each floor of bins 1 to n - 1, those not above the floor taken at it, where the floor
    differs from previous (which then takes it); logs keeps the others. Every path does the same
    operations, so the result does not depend on the vector width. */
void floorLogs(const float* t, float* previous, float* logs, int n)
{
    int i = 1;
#if VELMOR_KNEE_LANES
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
#if VELMOR_KNEE_LANES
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
} // namespace

namespace
{
/** The terms of capBusyFloor's running sums from bin 1 on, each at the place of its sum (bin i's
    at i + 1): the weighted logarithms and the weights, 1 / bin for a bin above the floor and 0
    for one without a floor yet. Apart from the sums, so that they are made eight at a time.
    Returns the bins above the floor. */
VELMOR_DENOISE_CLONES int floorTerms(const float* t, const float* logs, const double* inverse, double* sums,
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
        }
    }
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
    for (int j = 1; j < n; ++j)
    {
        m_floorLow[static_cast<size_t>(j)] =
            std::max(1, static_cast<int>(std::ceil(static_cast<float>(j) / floorSpan)));
        m_floorHigh[static_cast<size_t>(j)] =
            std::min(n - 1, static_cast<int>(std::floor(static_cast<float>(j) * floorSpan)));
        m_floorInverseBins[static_cast<size_t>(j)] = 1.0 / j;
    }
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

Signal32 Zuvazero::createGainFactors(const Signal32& x, const Signal32& thresholds, const Signal32* before) const
{
    Signal32 gains;
    gainFactors(x, thresholds, gains, before);
    return gains;
}

void Zuvazero::gainFactors(const Signal32& x, const Signal32& thresholds, Signal32& gains, const Signal32* before) const
{
    const float k = 100.0f / value(softKnee);
    const float kappa =
        1.4142135f * (2.0f / k + 1.0f) * (profileMode() == NoiseProfileMode::Adaptive ? adaptiveKnee : 1.0f);
    const float floor = fromDecibels(value(maximumAttenuation));
    gains.ensureDimensions(x.getNumChannels(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
        softKneeGains(x.getReadPointer(c), thresholds.getReadPointer(c),
                      before != nullptr ? before->getReadPointer(c) : nullptr, gains.getWritePointer(c),
                      x.getNumSamples(), k, kappa, floor);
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
    Signal32 result = m_currentNoiseThresholds * fromDecibels(value(reduction));
    if (value(emphasis) >= 0.5f && sameShape(result, m_emphasisGains))
        result = result * m_emphasisGains;
    return result;
}

VELMOR_DENOISE_CLONES void Zuvazero::duvirurBlock(ComplexSignal32& spectrum, const Signal32& x, const Signal32& t)
{
    if (!sameShape(x, t))
        return;
    const int channels = x.getNumChannels();
    const int bins = x.getNumSamples();
    const float reductionGain = fromDecibels(value(reduction));
    const bool emphasised = value(emphasis) >= 0.5f && sameShape(t, m_emphasisGains);
    // While the held floor stands, so do its scaled thresholds, unless the reduction moved.
    const bool current = &t == &m_currentNoiseThresholds;
    const bool kept = current && m_floorStill && m_scaledCurrent && !emphasised && m_scaledReduction == reductionGain &&
                      sameShape(m_scaledThresholds, t);
    m_scaledThresholds.ensureDimensions(channels, bins);
    m_scaledCurrent = current && !emphasised;
    m_scaledReduction = reductionGain;
    for (int c = 0; c < channels && !kept; ++c)
    {
        const float* in = t.getReadPointer(c);
        float* out = m_scaledThresholds.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
            out[j] = (thresholdFloor > in[j] ? thresholdFloor : in[j]) * reductionGain;
        if (emphasised)
        {
            const float* emphasis = m_emphasisGains.getReadPointer(c);
            for (int j = 0; j < bins; ++j)
                out[j] = out[j] * emphasis[j];
        }
        out[0] *= dcThresholdScale;
    }
    // Adaptive mode's levels near the floor take part of the previous frame's output (see kneeLevel).
    const bool smoothLevels = profileMode() == NoiseProfileMode::Adaptive;
    const bool withBefore = smoothLevels && m_havePreviousOutput && sameShape(m_previousOutput, x);
    gainFactors(x, m_scaledThresholds, m_rawGains, withBefore ? &m_previousOutput : nullptr);

    bool tonal = false;
    if (!m_noiseEstimator.meanMagnitudes.isEmpty() &&
        m_noiseEstimator.analysisMode != NoiseEstimator::AdaptiveBroadband)
    {
        const Signal32* r = &m_noiseEstimator.meanMagnitudes;
        if (m_noiseEstimator.analysisMode == NoiseEstimator::AdaptiveCombined)
        {
            m_noiseEstimator.getAdaptiveNoiseMagnitudes(m_tonalReference);
            r = &m_tonalReference;
        }
        m_tonalMask.ensureDimensions(channels, bins);
        if (sameShape(*r, x) && m_frameSize >= 4)
            for (int c = 0; c < channels; ++c)
            {
                const float* ref = r->getReadPointer(c);
                float* mk = m_tonalMask.getWritePointer(c);
                vo::setToZero(mk, bins);
                for (int j = 0; j + 2 < bins; ++j)
                    if (ref[j + 1] > std::max(ref[j], ref[j + 2]) && ref[j + 1] > 0.6f * (ref[j] + ref[j + 2]))
                    {
                        mk[j] = mk[j + 1] = mk[j + 2] = 1.0f;
                        tonal = true;
                    }
            }
    }

    applyMap(m_binsToBark, m_binsToBarkFlat, m_rawGains, m_bands);
    smoothAcrossBins(m_bands, m_barkSmoothingKernel, true, m_smoothingRow);
    applyMap(m_barkToBins, m_barkToBinsFlat, m_bands, m_smoothedGains);
    for (int c = 0; c < channels; ++c)
        m_smoothedGains.getWritePointer(c)[0] = m_rawGains.getReadPointer(c)[0];
    if (tonal)
        for (int c = 0; c < channels; ++c)
        {
            const float* g0 = m_rawGains.getReadPointer(c);
            const float* mk = m_tonalMask.getReadPointer(c);
            float* g1 = m_smoothedGains.getWritePointer(c);
            for (int j = 0; j < bins; ++j)
                g1[j] = g1[j] + (g0[j] - g1[j]) * mk[j];
        }

    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        sum += &x == &m_magnitudes ? m_magnitudeSums[static_cast<size_t>(c)] : vo::calcSum(x.getReadPointer(c), bins);
    const float r = 2.0f * std::abs(sum - m_previousFrameSum) / std::max(m_previousFrameSum + sum, thresholdFloor);
    m_previousFrameSum = sum;
    bool onset = false;
    if (smoothLevels)
    {
        float above = 0.0f;
        float floors = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            float channelAbove = 0.0f;
            float channelFloors = 0.0f;
            aboveThresholdSums(x.getReadPointer(c), m_scaledThresholds.getReadPointer(c), bins, channelAbove,
                               channelFloors);
            above += channelAbove;
            floors += channelFloors;
        }
        const float change =
            2.0f * std::abs(above - m_previousAboveSum) / std::max(m_previousAboveSum + above + floors, thresholdFloor);
        onset = change > onsetChange;
        m_previousAboveSum = above;
    }
    const float frames = static_cast<float>(static_cast<double>(value(reactionTime)) * m_inputFormat.getSampleRate() /
                                            (static_cast<float>(m_hopSize) * 1000.0f));
    const float n = std::nearbyint(frames / (r * frames + 1.0f));
    const int capacity = static_cast<int>(m_gainHistory.size());
    const int keep = std::isfinite(n) && n > 0.0f ? static_cast<int>(std::min(n, static_cast<float>(capacity - 1))) : 0;
    if (m_gainHistoryCount > keep)
    {
        // The oldest gains move behind the kept ones, whose order stays, rather than the start
        // moving on: the ring then keeps using the same few signals, not every one of its
        // capacity in turn, and they stay in the cache.
        const auto begin = m_gainHistory.begin() + m_gainHistoryStart;
        std::rotate(begin, begin + (m_gainHistoryCount - keep), begin + m_gainHistoryCount);
        m_gainHistoryCount = keep;
    }
    const float* weights = m_historyWeights.data() + static_cast<size_t>(keep) * static_cast<size_t>(keep - 1) / 2;
    float weightSum = 1.0f;
    for (int i = 0; i < m_gainHistoryCount; ++i)
        weightSum += weights[i];
    const float scale = 1.0f / weightSum;
    const bool solo = value(soloNoise) >= 0.5f;
    if (smoothLevels)
        m_previousOutput.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        // The gains of the recent frames are added oldest first.
        float* gain = m_gains.getWritePointer(c);
        for (int i = 0; i < m_gainHistoryCount; ++i)
            m_historyRows[static_cast<size_t>(i)] =
                m_gainHistory[static_cast<size_t>((m_gainHistoryStart + i) % capacity)].getReadPointer(c);
        // Scaling the complex bins by the gain keeps their phases without taking them apart; as
        // the gain never exceeds 1, the removed part is the spectrum times 1 - gain.
        // The smoothings average a bin's gain with those of quiet neighbours and of earlier
        // frames, which pulls down bins that stand clearly above the noise (a partial, the onset
        // of a syllable). A bin whose own gain is near 1 keeps at least its eighth power, which
        // leaves bins near the knee to the smoothings; in adaptive mode its sixteenth, which
        // leaves them more (white noise gains 0.05-0.15 dB SI-SDR, pink stays).
        // Noise alone leaves low gains that flicker where single frames rose above the knee; the
        // smoothings spread them rather than remove them. Gains below the bound fall with the
        // square of their share of it (adaptive mode).
        historyGains(m_smoothedGains.getReadPointer(c), m_historyRows.data(), weights, m_gainHistoryCount,
                     m_rawGains.getReadPointer(c), scale, smoothLevels, smoothLevels, gain, bins);
        if (onset && m_upperFrom < bins)
            raiseToNewest(m_smoothedGains.getReadPointer(c) + m_upperFrom, gain + m_upperFrom, bins - m_upperFrom);
        if (smoothLevels)
            openNoiseLikeRegions(x.getReadPointer(c), m_scaledThresholds.getReadPointer(c), gain);
        auto* bin = reinterpret_cast<float*>(spectrum.getWritePointer(c));
        // Without solo the prediction also takes the output's magnitudes for the next frame's
        // levels, as it passes each bin.
        if (smoothLevels)
            predictPartials(bin, gain, m_scaledThresholds.getReadPointer(c), x.getReadPointer(c),
                            solo ? nullptr : m_previousOutput.getWritePointer(c), c, bins, solo);
        if (solo)
            for (int j = 0; j < bins; ++j)
            {
                const float g = gain[j] * -1.0f + 1.0f;
                gain[j] = 0.0f > g ? 0.0f : g;
            }
        if (!smoothLevels)
            for (int j = 0; j < bins; ++j)
            {
                bin[2 * j] *= gain[j];
                bin[2 * j + 1] *= gain[j];
            }
        else if (solo)
        {
            const float* in = x.getReadPointer(c);
            float* before = m_previousOutput.getWritePointer(c);
            for (int j = 0; j < bins; ++j)
                before[j] = in[j] * gain[j];
        }
    }
    m_havePreviousOutput = smoothLevels;
    m_haveLastFrame = smoothLevels;
    // The newest gains take the place of the ring's free entry, whose storage serves the next frame.
    std::swap(m_gainHistory[static_cast<size_t>((m_gainHistoryStart + m_gainHistoryCount) % capacity)],
              m_smoothedGains);
    ++m_gainHistoryCount;
}

namespace
{
/** Whether none of the eight gains from gain on exceeds the bound (not-a-number does not). */
inline bool noneAbove(const float* gain, float bound)
{
#if VELMOR_KNEE_LANES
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
#if VELMOR_KNEE_LANES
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

#if VELMOR_KNEE_LANES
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
#if VELMOR_KNEE_LANES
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

#if VELMOR_KNEE_LANES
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
VELMOR_DENOISE_CLONES void steadyAgreement(const float* bin, const float* last, const float* size,
                                           const float* lastSize, float* __restrict steadyStep,
                                           float* __restrict steadySize, float* __restrict open, int n)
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
VELMOR_DENOISE_CLONES void beatFits(const float* x, const float* y1, const float* y2, const float* y3, const float* old,
                                    float* fresh, float* q, const uint64_t* open, int stride, int bins)
{
    int j = 0;
#if VELMOR_KNEE_LANES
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

VELMOR_DENOISE_CLONES void Zuvazero::predictPartials(float* bin, const float* gain, const float* t, const float* size,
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
#if VELMOR_KNEE_LANES
    const bool lanes = haveAvx2 && predictionLanes.load(std::memory_order_relaxed);
#else
    const bool lanes = false;
#endif
    if (m_haveLastFrame)
        steadyAgreement(bin, last, size, lastSize, steadyStep, steadySize, m_steadyOpen.data(), steadyBins);
    // Most bins of most frames stay closed (noise alone, the highs): eight at a time.
    uint64_t* open = m_openEights.data();
    const int eights = (bins + 7) / 8;
#if VELMOR_KNEE_LANES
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
#if VELMOR_KNEE_LANES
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
#if VELMOR_KNEE_LANES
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
    m_haveLastFrame = false;
}

Signal32 Zuvazero::getInputEnvelope() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_inputEnvelope;
}

void Zuvazero::setNoiseHistogram(std::unique_ptr<NoiseHistogram> histogram)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_noiseEstimator.setNoiseHistogram(std::move(histogram));
    m_currentNoiseThresholds = m_noiseEstimator.getNoiseMagnitudes();
    m_scaledCurrent = false;
}

bool Zuvazero::loadHistogramFromStream(files::InputStream* stream)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (stream == nullptr)
    {
        m_profileError = localization::translate("The file is not a noise profile");
        return false;
    }
    try
    {
        auto profile = NoiseProfile::read(*stream);
        if (profile.histogram)
            m_noiseEstimator.setNoiseHistogram(std::move(profile.histogram));
        else
        {
            // A frame of magnitudes carries no rate or frame size to map it by.
            if (profile.magnitudes.getNumChannels() != m_inputFormat.getNumChannels() ||
                profile.magnitudes.getNumSamples() != m_frameSize / 2 + 1 || m_frameSize < 1)
                throw NoiseProfileError(localization::translate("The noise profile does not fit this audio format"));
            m_noiseEstimator.setFromNoiseMagnitudes(profile.magnitudes, m_inputFormat.getSampleRate());
        }
    }
    catch (const NoiseProfileError& error)
    {
        m_profileError = error.what();
        return false;
    }
    m_profileError.clear();
    m_currentNoiseThresholds = m_noiseEstimator.getNoiseMagnitudes();
    m_scaledCurrent = false;
    return true;
}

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

#if VELMOR_KNEE_LANES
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
#if VELMOR_KNEE_LANES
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

VELMOR_DENOISE_CLONES void regionBlockSums(const float* x, const float* t, const float* gain, int blocks, float* power,
                                           float* logs, float* noise, float* gains)
{
    int b = 0;
#if VELMOR_KNEE_LANES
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
#if VELMOR_KNEE_LANES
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
VELMOR_DENOISE_CLONES void regionWiener(const float* power, const float* logs, const float* noise, const float* gains,
                                        const int32_t* reach, const float* inverse, float* wiener, int blocks)
{
    const float flatness = roughLog2(regionFlatness);
    int b = 0;
#if VELMOR_KNEE_LANES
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
