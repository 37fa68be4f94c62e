#include "dsp/restoration/Dehummer.h"

#include "dsp/blocks/FftPlanner.h"
#include "dsp/blocks/IirCoefficients.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal64.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// ThreadSanitizer's instrumented clone resolvers would run before its runtime is up (GCC names it
// __SANITIZE_THREAD__, clang only through __has_feature).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMOR_DEHUM_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELMOR_DEHUM_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && defined(__ELF__) && !defined(VELMOR_DEHUM_THREAD_SANITIZER)
#define VELMOR_DEHUM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELMOR_DEHUM_CLONES
#endif

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float lowestFundamental = 40.0f;
constexpr float highestFundamental = 500.0f;
// Narrow enough that a harmonic's measurement averages the noise over about 0.6 s.
constexpr double analysisBandwidth = 0.5;
// The re-synthesis measures each harmonic, mixed down to 0 Hz by the tracked phase, through a
// one-pole low-pass of half that bandwidth.
constexpr double narrowCutoff = 0.5 * analysisBandwidth;
// The phase loop: each removal block the tracked phase takes this share of the harmonics'
// phase error, and the frequency this share per block, both scaled by how steadily the error
// leans one way (its mean squared over its power, over about errorBlocks blocks, times
// leaningScale, at least leastLeaning): noise alone leans nowhere and barely moves it.
constexpr double phaseGain = 1.0;
constexpr double frequencyGain = 0.25;
constexpr double errorBlocks = 33.0;
constexpr double leaningScale = 3.0;
constexpr double leastLeaning = 0.05;
// The loop's view of each harmonic: mixed down and low-passed at a few hertz, it lags little.
// A harmonic whose phase or amplitude jumps (a note on it) does not steer it.
constexpr double trackingCutoff = 3.0;
constexpr double largestJump = 0.5;
// The share of the frequency offset that the harmonics' block-by-block turning shows, taken per
// block: averages its scatter over about five blocks.
constexpr float followingGain = 0.2f;
// The frequency's moves (the loop's step and the turning's offset) are scaled by how far they
// would have walked it lately: their sum's standard deviation over about steadyBlocks blocks,
// over steadySpread hertz, at least leastWander. On a steady hum they are the measurements'
// noise, which walks it about. Taken from the moves as asked for, not as made, so that a hum
// that starts drifting frees it again.
// Both averages start over warmingBlocks blocks, one more each block up to steadyBlocks, so that
// a steady hum is taken for one within a second instead of several.
constexpr double steadyBlocks = 20.0;
constexpr double warmingBlocks = 4.0;
constexpr double steadySpread = 0.03;
constexpr double leastWander = 0.01;
// A harmonic is a peak when its power, averaged over about ten frames, stands this far (5 dB)
// above the spectrum between it and its neighbours (its median there, which a partial of the
// programme beside the harmonic barely moves), and a top (by a parabola through a local maximum
// and its neighbours) lies within peakTolerance hertz of it; its presence follows that over
// about five analysis frames. The spectrum is taken over four analysis frames, fine enough to
// part a harmonic from a partial of the programme a few hertz beside it.
constexpr float peakRatio = 3.0f;
constexpr float powerGain = 0.1f;
constexpr double peakTolerance = 1.5;
constexpr float presenceGain = 0.2f;
// Hum is a family: the notches cut, all of them, only while this many harmonics are present,
// however few are asked for: a bass note on the fundamental is no hum.
constexpr int familySize = 3;
// With many harmonics asked for, the partials of sustained music fall close enough to a few of
// them by chance: a family also needs two of the lowest familyReach beginning to stand out, or
// this share of them all standing out (where the programme masks the lowest).
constexpr int familyReach = 6;
constexpr int familyShare = 5;
// Hum lasts: once found it is taken for there for this long after the family last stood out,
// so that a programme masking some harmonics for a moment does not switch the removal off.
constexpr double familyHoldSeconds = 2.0;
// Looked for off the tracker, a harmonic must lie this close to its place: the programme's
// partials seldom fall that close to several of one fundamental's.
constexpr double searchTolerance = 0.3;

// The presence spectrum is needed only up to the highest harmonic asked for, and the display's
// top: while those fit in it, the span is low-passed and decimated by the largest power of two
// whose band keeps the display, and a transform of a fraction of the span's length gives them.
// The lower keptShare of the decimated band is used; the filter (a Kaiser-windowed sinc) folds
// what lies above 2 - keptShare of it onto that part decimationStopband dB down.
constexpr double displayTop = 2000.0;
constexpr double keptShare = 0.7;
constexpr double decimationStopband = 70.0;
constexpr int largestDecimation = 16;
// The harmonics' neighbourhoods are taken with the fundamental this much higher than tracked,
// so that the band changes seldom as it drifts.
constexpr double fundamentalMargin = 1.25;

/** The low-pass before decimating by factor, its gain the factor (which the decimation takes
    back), reversed and zero-padded in front to whole vectors. */
std::vector<float> decimationTaps(int factor)
{
    constexpr double pi = 0.5 * twoPi;
    const double cutoff = pi / factor;
    const double transition = 2.0 * (1.0 - keptShare) * cutoff;
    const int length = static_cast<int>(std::ceil((decimationStopband - 8.0) / (2.285 * transition))) + 1;
    const double beta = 0.1102 * (decimationStopband - 8.7);
    std::vector<double> h(static_cast<size_t>(length));
    double sum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double t = n - 0.5 * (length - 1);
        const double ideal = t == 0.0 ? cutoff / pi : std::sin(cutoff * t) / (pi * t);
        const double r = 2.0 * n / (length - 1) - 1.0;
        const double w =
            std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / std::cyl_bessel_i(0.0, beta);
        h[static_cast<size_t>(n)] = ideal * w;
        sum += ideal * w;
    }
    constexpr int vector = 16;
    const int padded = (length + vector - 1) / vector * vector;
    std::vector<float> taps(static_cast<size_t>(padded), 0.0f);
    for (int n = 0; n < length; ++n)
        taps[static_cast<size_t>(padded - 1 - n)] = static_cast<float>(h[static_cast<size_t>(n)] * factor / sum);
    return taps;
}

/** out[m] = sum over j of taps[j] x[m factor + j], for m < count (a multiple of 8); taps' length
    a multiple of 16. */
void decimatePlain(const float* x, int count, int factor, const float* taps, int length, float* out)
{
    constexpr int lanes = 16;
    for (int m = 0; m < count; ++m)
    {
        const float* from = x + static_cast<ptrdiff_t>(m) * factor;
        float sums[lanes] = {};
        for (int j = 0; j < length; j += lanes)
            for (int l = 0; l < lanes; ++l)
                sums[l] += taps[j + l] * from[j + l];
        float sum = 0.0f;
        for (int l = 0; l < lanes; ++l)
            sum += sums[l];
        out[m] = sum;
    }
}

#if defined(__x86_64__)
/** The sum of v's lanes, by intrinsics whose headers leave nothing undefined. */
__attribute__((target("avx512f,avx512dq"))) inline float sumOfLanes(__m512 v)
{
    const __m256 half =
        _mm256_add_ps(_mm512_maskz_extractf32x8_ps(0xff, v, 0), _mm512_maskz_extractf32x8_ps(0xff, v, 1));
    __m128 quarter = _mm_add_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1));
    quarter = _mm_add_ps(quarter, _mm_movehl_ps(quarter, quarter));
    quarter = _mm_add_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1));
    return _mm_cvtss_f32(quarter);
}

/** As decimatePlain, eight outputs at once, so that their sums do not wait on one another. */
__attribute__((target("avx512f,avx512dq"))) void decimateEightsAvx512(const float* x, int count, int factor,
                                                                      const float* taps, int length, float* out)
{
    constexpr int outputs = 8;
    for (int m = 0; m < count; m += outputs)
    {
        __m512 sums[outputs];
        for (int o = 0; o < outputs; ++o)
            sums[o] = _mm512_setzero_ps();
        const float* from = x + static_cast<ptrdiff_t>(m) * factor;
        for (int j = 0; j < length; j += 16)
        {
            const __m512 t = _mm512_loadu_ps(taps + j);
            for (int o = 0; o < outputs; ++o)
                sums[o] = _mm512_fmadd_ps(t, _mm512_loadu_ps(from + o * factor + j), sums[o]);
        }
        for (int o = 0; o < outputs; ++o)
            out[m + o] = sumOfLanes(sums[o]);
    }
}

/** The sums of sixteen outputs' lanes, each output's in sumOfLanes's order (halves, quarters,
    then pairs), so the same sums, on a third of the shuffles. */
__attribute__((target("avx512f,avx512dq"))) inline __m512 sumsOfLanes(const __m512* sums)
{
    constexpr __mmask16 all = 0xffff;
    // Two outputs' halves' sums a vector, a quarter of them each 128-bit block.
    __m512 halves[8];
    for (int p = 0; p < 8; ++p)
        halves[p] =
            _mm512_add_ps(_mm512_maskz_shuffle_f32x4(all, sums[2 * p], sums[2 * p + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                          _mm512_maskz_shuffle_f32x4(all, sums[2 * p], sums[2 * p + 1], _MM_SHUFFLE(3, 2, 3, 2)));
    // Block b: output 4 q + b's quarters' sums.
    __m512 quarters[4];
    for (int q = 0; q < 4; ++q)
        quarters[q] =
            _mm512_add_ps(_mm512_maskz_shuffle_f32x4(all, halves[2 * q], halves[2 * q + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm512_maskz_shuffle_f32x4(all, halves[2 * q], halves[2 * q + 1], _MM_SHUFFLE(3, 1, 3, 1)));
    // Block b: the pairs' sums of output 8 r + b, then of output 8 r + 4 + b.
    __m512 pairs[2];
    for (int r = 0; r < 2; ++r)
        pairs[r] =
            _mm512_add_ps(_mm512_maskz_shuffle_ps(all, quarters[2 * r], quarters[2 * r + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                          _mm512_maskz_shuffle_ps(all, quarters[2 * r], quarters[2 * r + 1], _MM_SHUFFLE(3, 2, 3, 2)));
    const __m512 sum = _mm512_add_ps(_mm512_maskz_shuffle_ps(all, pairs[0], pairs[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm512_maskz_shuffle_ps(all, pairs[0], pairs[1], _MM_SHUFFLE(3, 1, 3, 1)));
    // Output 4 i + b came out in lane 4 b + i.
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm512_maskz_permutexvar_ps(all, order, sum);
}

/** As decimateEightsAvx512 for taps 16 x factor long, sixteen outputs at once: output o's
    products in the j-th sixteen taps read x from (o + j 16 / factor) factor on, so each vector of
    x loaded serves up to factor outputs. Each output's lanes take their products in the same
    order, so the same sums. */
template <int factor>
__attribute__((target("avx512f,avx512dq"))) void decimateSharedAvx512(const float* x, int count, const float* taps,
                                                                      float* out)
{
    constexpr int outputs = 16;
    constexpr int stride = 16 / factor;
    constexpr int loads = outputs + stride * (factor - 1);
    __m512 t[factor];
    for (int c = 0; c < factor; ++c)
        t[c] = _mm512_loadu_ps(taps + 16 * c);
    const int whole = count / outputs * outputs;
    for (int m = 0; m < whole; m += outputs)
    {
        __m512 sums[outputs];
        for (int o = 0; o < outputs; ++o)
            sums[o] = _mm512_setzero_ps();
        const float* from = x + static_cast<ptrdiff_t>(m) * factor;
#pragma GCC unroll 64
        for (int u = 0; u < loads; ++u)
        {
            const __m512 v = _mm512_loadu_ps(from + u * factor);
#pragma GCC unroll 16
            for (int c = 0; c < factor; ++c)
            {
                const int o = u - stride * c;
                if (o >= 0 && o < outputs)
                    sums[o] = _mm512_fmadd_ps(t[c], v, sums[o]);
            }
        }
        _mm512_storeu_ps(out + m, sumsOfLanes(sums));
    }
    if (whole < count)
        decimateEightsAvx512(x + static_cast<ptrdiff_t>(whole) * factor, count - whole, factor, taps, 16 * factor,
                             out + whole);
}

__attribute__((target("avx512f,avx512dq"))) void decimateAvx512(const float* x, int count, int factor,
                                                                const float* taps, int length, float* out)
{
    if (length == 16 * factor && factor == 2)
        decimateSharedAvx512<2>(x, count, taps, out);
    else if (length == 16 * factor && factor == 4)
        decimateSharedAvx512<4>(x, count, taps, out);
    else if (length == 16 * factor && factor == 8)
        decimateSharedAvx512<8>(x, count, taps, out);
    else
        decimateEightsAvx512(x, count, factor, taps, length, out);
}
#endif

using Decimate = void (*)(const float*, int, int, const float*, int, float*);

Decimate pickDecimate()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        return decimateAvx512;
#endif
    return decimatePlain;
}

const Decimate decimate = pickDecimate();

int blockSizeFor(double rate, double divisor)
{
    return nearestPowerOfTwo(static_cast<int>(rate / divisor));
}

/** e^(i h x) for the harmonics h of the slots in turn: one product a slot instead of a sine
    and a cosine. */
class HarmonicPhasor
{
public:
    HarmonicPhasor(double x, int spacing) : m_value(std::polar(1.0, x)), m_step(std::polar(1.0, spacing * x)) {}
    std::complex<double> operator*() const { return m_value; }
    void next() { m_value *= m_step; }

private:
    std::complex<double> m_value;
    std::complex<double> m_step;
};

constexpr int rotorLanes = Dehummer::Rotors::lanes;

/** Subtracts from out the real parts of each of count sets of rotors (one per lane, stepping
    by the lanes' count of samples), scaled by a depth gliding from depth by stepDepth a sample;
    the harmonics in turn, as their order is. */
void subtractRotorsPlain(float* out, int n, Dehummer::Rotors* rotors, int count, float depth, float stepDepth)
{
    for (int r = 0; r < count; ++r)
    {
        double* zRe = rotors[r].re;
        double* zIm = rotors[r].im;
        const double stepRe = rotors[r].stepRe;
        const double stepIm = rotors[r].stepIm;
        for (int j = 0; j < n; j += rotorLanes)
        {
            for (int l = 0; l < rotorLanes && j + l < n; ++l)
                out[j + l] -= (depth + stepDepth * static_cast<float>(j + l + 1)) * static_cast<float>(zRe[l]);
            for (int l = 0; l < rotorLanes; ++l)
            {
                const double re = zRe[l] * stepRe - zIm[l] * stepIm;
                zIm[l] = zRe[l] * stepIm + zIm[l] * stepRe;
                zRe[l] = re;
            }
        }
    }
}

#if defined(__x86_64__)
/** As subtractRotorsPlain over the whole vectors of out, for `group` harmonics at once (their
    rotations do not wait on one another), the rotors in single precision: over a block their
    rounding stays some 90 dB below the harmonic they make. Leaves the rotors where they
    stopped. */
template <int group>
__attribute__((target("avx2,fma"))) void subtractGroupAvx(float* out, int n, Dehummer::Rotors* rotors, float depth,
                                                          float stepDepth)
{
    static_assert(rotorLanes == 8, "one vector of rotors");
    __m256 re[group];
    __m256 im[group];
    __m256 sRe[group];
    __m256 sIm[group];
    for (int r = 0; r < group; ++r)
    {
        const double* zRe = rotors[r].re;
        const double* zIm = rotors[r].im;
        re[r] = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(zRe + 4)), _mm256_cvtpd_ps(_mm256_loadu_pd(zRe)));
        im[r] = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(zIm + 4)), _mm256_cvtpd_ps(_mm256_loadu_pd(zIm)));
        sRe[r] = _mm256_set1_ps(static_cast<float>(rotors[r].stepRe));
        sIm[r] = _mm256_set1_ps(static_cast<float>(rotors[r].stepIm));
    }
    const __m256 steps = _mm256_set1_ps(stepDepth);
    __m256 gain = _mm256_add_ps(_mm256_set1_ps(depth),
                                _mm256_mul_ps(steps, _mm256_set_ps(8.0f, 7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f)));
    const __m256 gainStep = _mm256_mul_ps(steps, _mm256_set1_ps(8.0f));
    if (stepDepth == 0.0f)
    {
        // The depth held: it scales the rotors once.
        for (int r = 0; r < group; ++r)
        {
            re[r] = _mm256_mul_ps(re[r], gain);
            im[r] = _mm256_mul_ps(im[r], gain);
        }
        for (int j = 0; j + rotorLanes <= n; j += rotorLanes)
        {
            __m256 o = _mm256_loadu_ps(out + j);
            for (int r = 0; r < group; ++r)
            {
                o = _mm256_sub_ps(o, re[r]);
                const __m256 turnedRe = _mm256_fmsub_ps(re[r], sRe[r], _mm256_mul_ps(im[r], sIm[r]));
                im[r] = _mm256_fmadd_ps(re[r], sIm[r], _mm256_mul_ps(im[r], sRe[r]));
                re[r] = turnedRe;
            }
            _mm256_storeu_ps(out + j, o);
        }
        const __m256 unscale = _mm256_set1_ps(depth != 0.0f ? 1.0f / depth : 0.0f);
        for (int r = 0; r < group; ++r)
        {
            re[r] = _mm256_mul_ps(re[r], unscale);
            im[r] = _mm256_mul_ps(im[r], unscale);
        }
    }
    else
        for (int j = 0; j + rotorLanes <= n; j += rotorLanes)
        {
            __m256 o = _mm256_loadu_ps(out + j);
            for (int r = 0; r < group; ++r)
            {
                o = _mm256_fnmadd_ps(gain, re[r], o);
                const __m256 turnedRe = _mm256_fmsub_ps(re[r], sRe[r], _mm256_mul_ps(im[r], sIm[r]));
                im[r] = _mm256_fmadd_ps(re[r], sIm[r], _mm256_mul_ps(im[r], sRe[r]));
                re[r] = turnedRe;
            }
            _mm256_storeu_ps(out + j, o);
            gain = _mm256_add_ps(gain, gainStep);
        }
    for (int r = 0; r < group; ++r)
    {
        double* zRe = rotors[r].re;
        double* zIm = rotors[r].im;
        _mm256_storeu_pd(zRe, _mm256_cvtps_pd(_mm256_castps256_ps128(re[r])));
        _mm256_storeu_pd(zRe + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(re[r], 1)));
        _mm256_storeu_pd(zIm, _mm256_cvtps_pd(_mm256_castps256_ps128(im[r])));
        _mm256_storeu_pd(zIm + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(im[r], 1)));
    }
}

__attribute__((target("avx2,fma"))) void subtractRotorsAvx(float* out, int n, Dehummer::Rotors* rotors, int count,
                                                           float depth, float stepDepth)
{
    for (int r = 0; r < count;)
    {
        const int take = std::min(3, count - r);
        if (take == 3)
            subtractGroupAvx<3>(out, n, rotors + r, depth, stepDepth);
        else if (take == 2)
            subtractGroupAvx<2>(out, n, rotors + r, depth, stepDepth);
        else
            subtractGroupAvx<1>(out, n, rotors + r, depth, stepDepth);
        r += take;
    }
    const int j = n / rotorLanes * rotorLanes;
    if (j < n)
    {
        // The rest, with the depth carried on from where the whole steps left it.
        subtractRotorsPlain(out + j, n - j, rotors, count, depth + stepDepth * static_cast<float>(j), stepDepth);
    }
}

/** Halves of 512-bit vectors, by intrinsics whose headers leave nothing undefined. */
__attribute__((target("avx512f,avx512dq"))) inline __m256 lowerHalf(__m512 v)
{
    return _mm512_maskz_extractf32x8_ps(0xff, v, 0);
}

__attribute__((target("avx512f,avx512dq"))) inline __m256 upperHalf(__m512 v)
{
    return _mm512_maskz_extractf32x8_ps(0xff, v, 1);
}

__attribute__((target("avx512f,avx512dq"))) inline __m512 joined(__m256 lower, __m256 upper)
{
    return _mm512_maskz_insertf32x8(0xffff, _mm512_maskz_insertf32x8(0xffff, _mm512_setzero_ps(), lower, 0), upper, 1);
}

/** The rotor of one harmonic in the lower half of a 512-bit vector, of the next in the upper. */
__attribute__((target("avx512f,avx512dq"))) inline __m512 rotorPair(const double* low, const double* high)
{
    return joined(_mm512_maskz_cvtpd_ps(0xff, _mm512_loadu_pd(low)),
                  _mm512_maskz_cvtpd_ps(0xff, _mm512_loadu_pd(high)));
}

__attribute__((target("avx512f,avx512dq"))) inline void storeRotor(double* z, __m256 v)
{
    _mm512_storeu_pd(z, _mm512_maskz_cvtps_pd(0xff, v));
}

/** As subtractGroupAvx for 2 x `pairs` harmonics, two to a 512-bit vector: each lane turns as
    there and the harmonics are taken off one after another as there, so the output is the
    same, with half the rotations' instructions and more of them in flight. */
template <int pairs>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) void
subtractPairsAvx512(float* out, int n, Dehummer::Rotors* rotors, float depth, float stepDepth)
{
    static_assert(rotorLanes == 8, "one half vector of rotors");
    __m512 re[pairs];
    __m512 im[pairs];
    __m512 sRe[pairs];
    __m512 sIm[pairs];
    for (int p = 0; p < pairs; ++p)
    {
        const Dehummer::Rotors& low = rotors[2 * p];
        const Dehummer::Rotors& high = rotors[2 * p + 1];
        re[p] = rotorPair(low.re, high.re);
        im[p] = rotorPair(low.im, high.im);
        sRe[p] =
            joined(_mm256_set1_ps(static_cast<float>(low.stepRe)), _mm256_set1_ps(static_cast<float>(high.stepRe)));
        sIm[p] =
            joined(_mm256_set1_ps(static_cast<float>(low.stepIm)), _mm256_set1_ps(static_cast<float>(high.stepIm)));
    }
    const __m256 steps = _mm256_set1_ps(stepDepth);
    __m256 gain = _mm256_add_ps(_mm256_set1_ps(depth),
                                _mm256_mul_ps(steps, _mm256_set_ps(8.0f, 7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f)));
    const __m256 gainStep = _mm256_mul_ps(steps, _mm256_set1_ps(8.0f));
    if (stepDepth == 0.0f)
    {
        const __m512 gains = joined(gain, gain);
        for (int p = 0; p < pairs; ++p)
        {
            re[p] = _mm512_mul_ps(re[p], gains);
            im[p] = _mm512_mul_ps(im[p], gains);
        }
        for (int j = 0; j + rotorLanes <= n; j += rotorLanes)
        {
            __m256 o = _mm256_loadu_ps(out + j);
            for (int p = 0; p < pairs; ++p)
            {
                o = _mm256_sub_ps(o, lowerHalf(re[p]));
                o = _mm256_sub_ps(o, upperHalf(re[p]));
                const __m512 turnedRe = _mm512_fmsub_ps(re[p], sRe[p], _mm512_mul_ps(im[p], sIm[p]));
                im[p] = _mm512_fmadd_ps(re[p], sIm[p], _mm512_mul_ps(im[p], sRe[p]));
                re[p] = turnedRe;
            }
            _mm256_storeu_ps(out + j, o);
        }
        const __m512 unscale = _mm512_set1_ps(depth != 0.0f ? 1.0f / depth : 0.0f);
        for (int p = 0; p < pairs; ++p)
        {
            re[p] = _mm512_mul_ps(re[p], unscale);
            im[p] = _mm512_mul_ps(im[p], unscale);
        }
    }
    else
        for (int j = 0; j + rotorLanes <= n; j += rotorLanes)
        {
            __m256 o = _mm256_loadu_ps(out + j);
            for (int p = 0; p < pairs; ++p)
            {
                o = _mm256_fnmadd_ps(gain, lowerHalf(re[p]), o);
                o = _mm256_fnmadd_ps(gain, upperHalf(re[p]), o);
                const __m512 turnedRe = _mm512_fmsub_ps(re[p], sRe[p], _mm512_mul_ps(im[p], sIm[p]));
                im[p] = _mm512_fmadd_ps(re[p], sIm[p], _mm512_mul_ps(im[p], sRe[p]));
                re[p] = turnedRe;
            }
            _mm256_storeu_ps(out + j, o);
            gain = _mm256_add_ps(gain, gainStep);
        }
    for (int p = 0; p < pairs; ++p)
    {
        storeRotor(rotors[2 * p].re, lowerHalf(re[p]));
        storeRotor(rotors[2 * p].im, lowerHalf(im[p]));
        storeRotor(rotors[2 * p + 1].re, upperHalf(re[p]));
        storeRotor(rotors[2 * p + 1].im, upperHalf(im[p]));
    }
}

__attribute__((target("avx512f,avx512dq,avx2,fma"))) void
subtractRotorsAvx512(float* out, int n, Dehummer::Rotors* rotors, int count, float depth, float stepDepth)
{
    // Up to six pairs a pass: enough rotations in flight to cover their latency, all in registers.
    int r = 0;
    while (count - r >= 2)
    {
        const int take = std::min(6, (count - r) / 2);
        switch (take)
        {
        case 1:
            subtractPairsAvx512<1>(out, n, rotors + r, depth, stepDepth);
            break;
        case 2:
            subtractPairsAvx512<2>(out, n, rotors + r, depth, stepDepth);
            break;
        case 3:
            subtractPairsAvx512<3>(out, n, rotors + r, depth, stepDepth);
            break;
        case 4:
            subtractPairsAvx512<4>(out, n, rotors + r, depth, stepDepth);
            break;
        case 5:
            subtractPairsAvx512<5>(out, n, rotors + r, depth, stepDepth);
            break;
        default:
            subtractPairsAvx512<6>(out, n, rotors + r, depth, stepDepth);
            break;
        }
        r += 2 * take;
    }
    if (r < count)
        subtractGroupAvx<1>(out, n, rotors + r, depth, stepDepth);
    const int j = n / rotorLanes * rotorLanes;
    if (j < n)
        subtractRotorsPlain(out + j, n - j, rotors, count, depth + stepDepth * static_cast<float>(j), stepDepth);
}
#endif

using SubtractRotors = void (*)(float*, int, Dehummer::Rotors*, int, float, float);

SubtractRotors pickSubtractRotors()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2") &&
        __builtin_cpu_supports("fma"))
        return subtractRotorsAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return subtractRotorsAvx;
#endif
    return subtractRotorsPlain;
}

const SubtractRotors subtractRotors = pickSubtractRotors();

/** Goertzel recursions for many frequencies at once, one per lane: s_k = x_k + c s_(k-1) - d s_(k-2)
    per lane, c and d given per lane; the last two states of each are left in s1 and s2. */
void resonatePlain(const float* x, int n, const double* c, const double* d, double* s1, double* s2, int lanes)
{
    for (int l = 0; l < lanes; ++l)
    {
        double a = 0.0;
        double b = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double next = x[k] + c[l] * a - d[l] * b;
            b = a;
            a = next;
        }
        s1[l] = a;
        s2[l] = b;
    }
}

#if defined(__x86_64__)
/** As resonatePlain, groups of four lanes, several groups per pass over x so that the
    recursions' latencies overlap. lanes is a multiple of four. */
template <int groups>
__attribute__((target("avx2,fma"))) void resonateGroupsAvx(const float* x, int n, const double* c, const double* d,
                                                           double* s1, double* s2)
{
    __m256d cs[groups];
    __m256d ds[groups];
    __m256d a[groups];
    __m256d b[groups];
    for (int g = 0; g < groups; ++g)
    {
        cs[g] = _mm256_loadu_pd(c + 4 * g);
        ds[g] = _mm256_loadu_pd(d + 4 * g);
        a[g] = _mm256_setzero_pd();
        b[g] = _mm256_setzero_pd();
    }
    for (int k = 0; k < n; ++k)
    {
        const __m256d xs = _mm256_set1_pd(static_cast<double>(x[k]));
        for (int g = 0; g < groups; ++g)
        {
            const __m256d next = _mm256_fmadd_pd(cs[g], a[g], _mm256_fnmadd_pd(ds[g], b[g], xs));
            b[g] = a[g];
            a[g] = next;
        }
    }
    for (int g = 0; g < groups; ++g)
    {
        _mm256_storeu_pd(s1 + 4 * g, a[g]);
        _mm256_storeu_pd(s2 + 4 * g, b[g]);
    }
}

__attribute__((target("avx2,fma"))) void resonateAvx(const float* x, int n, const double* c, const double* d,
                                                     double* s1, double* s2, int lanes)
{
    // Four to six groups a pass keep both multiply-add units busy past their latency without
    // running out of registers.
    int left = lanes / 4;
    int l = 0;
    while (left > 0)
    {
        const int take = left <= 6 ? left : (left >= 10 ? 5 : left / 2);
        switch (take)
        {
        case 1:
            resonateGroupsAvx<1>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        case 2:
            resonateGroupsAvx<2>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        case 3:
            resonateGroupsAvx<3>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        case 4:
            resonateGroupsAvx<4>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        case 5:
            resonateGroupsAvx<5>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        default:
            resonateGroupsAvx<6>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        }
        l += 4 * take;
        left -= take;
    }
    resonatePlain(x, n, c + l, d + l, s1 + l, s2 + l, lanes - l);
}

/** As resonateGroupsAvx, eight lanes a group: the same operations per lane, so the same sums,
    on half as many instructions where the vectors are 512 bits wide. */
template <int groups>
__attribute__((target("avx512f"))) void resonateGroupsAvx512(const float* x, int n, const double* c, const double* d,
                                                             double* s1, double* s2)
{
    __m512d cs[groups];
    __m512d ds[groups];
    __m512d a[groups];
    __m512d b[groups];
    for (int g = 0; g < groups; ++g)
    {
        cs[g] = _mm512_loadu_pd(c + 8 * g);
        ds[g] = _mm512_loadu_pd(d + 8 * g);
        a[g] = _mm512_setzero_pd();
        b[g] = _mm512_setzero_pd();
    }
    for (int k = 0; k < n; ++k)
    {
        const __m512d xs = _mm512_set1_pd(static_cast<double>(x[k]));
        for (int g = 0; g < groups; ++g)
        {
            const __m512d next = _mm512_fmadd_pd(cs[g], a[g], _mm512_fnmadd_pd(ds[g], b[g], xs));
            b[g] = a[g];
            a[g] = next;
        }
    }
    for (int g = 0; g < groups; ++g)
    {
        _mm512_storeu_pd(s1 + 8 * g, a[g]);
        _mm512_storeu_pd(s2 + 8 * g, b[g]);
    }
}

__attribute__((target("avx512f,avx2,fma"))) void resonateAvx512(const float* x, int n, const double* c, const double* d,
                                                                double* s1, double* s2, int lanes)
{
    int left = lanes / 8;
    int l = 0;
    while (left > 0)
    {
        const int take = left <= 6 ? left : (left >= 10 ? 5 : left / 2);
        switch (take)
        {
        case 1:
            resonateGroupsAvx512<1>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        case 2:
            resonateGroupsAvx512<2>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        case 3:
            resonateGroupsAvx512<3>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        case 4:
            resonateGroupsAvx512<4>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        case 5:
            resonateGroupsAvx512<5>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        default:
            resonateGroupsAvx512<6>(x, n, c + l, d + l, s1 + l, s2 + l);
            break;
        }
        l += 8 * take;
        left -= take;
    }
    resonateAvx(x, n, c + l, d + l, s1 + l, s2 + l, lanes - l);
}
#endif

using Resonate = void (*)(const float*, int, const double*, const double*, double*, double*, int);

Resonate pickResonate()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return resonateAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return resonateAvx;
#endif
    return resonatePlain;
}

const Resonate resonate = pickResonate();

/** The value that sorting x (n values, none a NaN) would put at n / 2; by counting, which beats a
    partition on the few values it is given. */
float middleOf(const float* x, int n)
{
    const int k = n / 2;
    for (int i = 0; i < n; ++i)
    {
        int below = 0;
        int same = 0;
        for (int j = 0; j < n; ++j)
        {
            below += x[j] < x[i] ? 1 : 0;
            same += x[j] == x[i] ? 1 : 0;
        }
        if (below <= k && k < below + same)
            return x[i];
    }
    return x[k];
}

/** The sum over k < n of (g0 + g1 (k + 1)) q^k for q = (qRe, qIm), given q^n = (nRe, nIm); q stays
    clear of 1. In plain doubles, so that the caller's loop runs several at once; divided by hand,
    as the library's division guards against overflow at many times the cost. */
template <bool ramped>
inline void rampedGeometricParts(double qRe, double qIm, double nRe, double nIm, int n, double g0, double g1,
                                 double& outRe, double& outIm)
{
    const double lessRe = 1.0 - qRe;
    const double lessIm = -qIm;
    const double norm = lessRe * lessRe + lessIm * lessIm;
    const double invRe = lessRe / norm;
    const double invIm = -lessIm / norm;
    const double topRe = 1.0 - nRe;
    const double topIm = -nIm;
    const double plainRe = topRe * invRe - topIm * invIm;
    const double plainIm = topRe * invIm + topIm * invRe;
    if (!ramped)
    {
        outRe = g0 * plainRe;
        outIm = g0 * plainIm;
        return;
    }
    const double count = static_cast<double>(n);
    const double countLess = static_cast<double>(n - 1);
    const double aRe = qRe - count * nRe;
    const double aIm = qIm - count * nIm;
    const double bRe = countLess * nRe;
    const double bIm = countLess * nIm;
    const double sumRe = aRe + (bRe * qRe - bIm * qIm);
    const double sumIm = aIm + (bRe * qIm + bIm * qRe);
    const double onceRe = sumRe * invRe - sumIm * invIm;
    const double onceIm = sumRe * invIm + sumIm * invRe;
    const double countedRe = onceRe * invRe - onceIm * invIm;
    const double countedIm = onceRe * invIm + onceIm * invRe;
    const double both = g0 + g1;
    outRe = both * plainRe + g1 * countedRe;
    outIm = both * plainIm + g1 * countedIm;
}

/** For each of count sinusoids start x step^k taken off over a block of n (as real parts, scaled
    by a depth gliding as g0 + g1 (k + 1)), its sum mixed down by turn (turnAll = turn^n), plain
    and weighted by a^(n - 1 - k) (given 1 / a^n as decayBack); left per sinusoid in the four
    outputs, for the caller to add up in order. */
template <bool ramped>
inline void takenTermsOf(const Dehummer::TakenSinusoids& taken, int count, double turnRe, double turnIm, double allRe,
                         double allIm, double a, double decayBack, int n, double g0, double g1, double* plainRe,
                         double* plainIm, double* dampedRe, double* dampedIm)
{
    for (int b = 0; b < count; ++b)
    {
        const double sRe = taken.stepRe[b];
        const double sIm = taken.stepIm[b];
        const double tRe = taken.allRe[b];
        const double tIm = taken.allIm[b];
        const double upRe = sRe * turnRe - sIm * turnIm;
        const double upIm = sRe * turnIm + sIm * turnRe;
        const double downRe = sRe * turnRe - -sIm * turnIm;
        const double downIm = sRe * turnIm + -sIm * turnRe;
        const double upAllRe = tRe * allRe - tIm * allIm;
        const double upAllIm = tRe * allIm + tIm * allRe;
        const double downAllRe = tRe * allRe - -tIm * allIm;
        const double downAllIm = tRe * allIm + -tIm * allRe;
        double uRe, uIm, dRe, dIm, udRe, udIm, ddRe, ddIm;
        rampedGeometricParts<ramped>(upRe, upIm, upAllRe, upAllIm, n, g0, g1, uRe, uIm);
        rampedGeometricParts<ramped>(downRe, downIm, downAllRe, downAllIm, n, g0, g1, dRe, dIm);
        rampedGeometricParts<ramped>(upRe / a, upIm / a, upAllRe * decayBack, upAllIm * decayBack, n, g0, g1, udRe,
                                     udIm);
        rampedGeometricParts<ramped>(downRe / a, downIm / a, downAllRe * decayBack, downAllIm * decayBack, n, g0, g1,
                                     ddRe, ddIm);
        const double fRe = taken.startRe[b];
        const double fIm = taken.startIm[b];
        // start x the upward sum + conj(start) x the downward one.
        plainRe[b] = (fRe * uRe - fIm * uIm) + (fRe * dRe - -fIm * dIm);
        plainIm[b] = (fRe * uIm + fIm * uRe) + (fRe * dIm + -fIm * dRe);
        dampedRe[b] = (fRe * udRe - fIm * udIm) + (fRe * ddRe - -fIm * ddIm);
        dampedIm[b] = (fRe * udIm + fIm * udRe) + (fRe * ddIm + -fIm * ddRe);
    }
}

VELMOR_DEHUM_CLONES void takenTerms(const Dehummer::TakenSinusoids& taken, int count, double turnRe, double turnIm,
                                    double allRe, double allIm, double a, double decayBack, int n, double g0, double g1,
                                    double* plainRe, double* plainIm, double* dampedRe, double* dampedIm)
{
    // Apart, so that each loop runs several sinusoids at once.
    if (g1 == 0.0)
        takenTermsOf<false>(taken, count, turnRe, turnIm, allRe, allIm, a, decayBack, n, g0, g1, plainRe, plainIm,
                            dampedRe, dampedIm);
    else
        takenTermsOf<true>(taken, count, turnRe, turnIm, allRe, allIm, a, decayBack, n, g0, g1, plainRe, plainIm,
                           dampedRe, dampedIm);
}

/** out = a b, sample by sample, in the widest vectors the processor has: the presence span is
    windowed so every block. */
VELMOR_DEHUM_CLONES void multiplied(const float* __restrict a, const float* __restrict b, float* __restrict out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
}

/** One pass over the presence spectrum x of n bins: power averaged by gain (taken as it is when
    averaged is false), and the display's magnitudes, which rise at once and else fall alpha of the
    way (taken as they are when held is false). */
VELMOR_DEHUM_CLONES void levelsOf(const std::complex<float>* x, int n, float* power, bool averaged, float gain,
                                  float* running, bool held, float alpha)
{
    if (averaged && held)
    {
        const float take = 1.0f - alpha;
        for (int i = 0; i < n; ++i)
        {
            const float p = std::norm(x[i]);
            power[i] = power[i] + gain * (p - power[i]);
            const float m = std::sqrt(p);
            const float fallen = alpha * running[i] + take * m;
            running[i] = m > fallen ? m : fallen;
        }
    }
    else
        for (int i = 0; i < n; ++i)
        {
            const float p = std::norm(x[i]);
            power[i] = averaged ? power[i] + gain * (p - power[i]) : p;
            const float m = std::sqrt(p);
            running[i] = held ? std::max(m, alpha * running[i] + (1.0f - alpha) * m) : m;
        }
}

} // namespace

void Dehummer::OnePoleBlock::design(double g, int n)
{
    const double logA = std::log1p(-g);
    gain = g;
    sumGain = (1.0 - g) * -std::expm1(n * logA) / g;
    lastGain = std::exp(n * logA);
}

Dehummer::Dehummer() : m_parameters([this](ProcessorParameter* parameter) { addParameter(parameter); })
{
    m_parameters.addFloat("Frequency", "Hz", lowestFundamental, highestFundamental, 50.0f, 2, 1);
    m_parameters.addBool("Auto Fine-tune", false);
    m_parameters.addFloat("Sensitivity", "%", 0.0f, 100.0f, 10.0f, 1);
    m_parameters.addFloat("Adaptivity", "Hz/s", 0.0f, 80.0f, 15.0f, 1);
    m_parameters.addInt("Harmonics", "", 1, maximumHarmonics, 1);
    m_parameters.addBool("Odd Harmonics", false);
    m_parameters.addBool("Notch-filter", false);
    m_parameters.addBool("MS Mode", false);
    m_parameters.addBool("Solo Hum", false);
    for (auto& analyser : m_analysers)
        analyser.threshold = 10.0f;
}

Dehummer::~Dehummer() = default;

bool Dehummer::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    const int channels = input.getNumChannels();
    const int analysisSize = blockSizeFor(rate, 10.0);
    const int blockSize = blockSizeFor(rate, 25.0);
    if (analysisSize < 4 || blockSize < 1)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    m_channelCount = channels;
    m_sampleRate = rate;
    m_analysisSize = analysisSize;
    m_blockSize = blockSize;
    for (auto& analyser : m_analysers)
    {
        analyser.channels = channels;
        analyser.sampleRate = rate;
        analyser.threshold = value(sensitivity);
    }
    designBandPass(rate / 4.0, 1.0);
    for (size_t slot = 0; slot < maximumHarmonics; ++slot)
    {
        m_notches[slot].assign(static_cast<size_t>(channels), IirChannelState{});
        m_basebands[slot].assign(static_cast<size_t>(channels), Baseband{});
        for (auto& state : m_notches[slot])
            state.setCoefficients(m_design);
    }
    // Planned only for the notches and a fine-tune, which alone take a frame's own spectrum.
    if (!needsFrameSpectrum())
        m_analysisTransform = FourierTransform();
    else if (m_analysisTransform.getLength() != analysisSize)
        m_analysisTransform.allocateForward(analysisSize);
    m_analysisWindow.resize(static_cast<size_t>(analysisSize));
    for (int i = 0; i < analysisSize; ++i)
        m_analysisWindow[static_cast<size_t>(i)] =
            static_cast<float>((0.54 - 0.46 * std::cos(twoPi * (i + 0.5) / analysisSize)) * 4.0 /
                               (static_cast<double>(analysisSize) * channels));
    // Four-term Blackman-Harris: its side lobes lie below anything a partial of the programme
    // could leave beside a harmonic. Scaled to the short window's gain for a sinusoid.
    // Symmetric, and the higher terms' cosines follow from the first's: one cosine per pair.
    const int presenceSize = 4 * analysisSize;
    m_presenceWindow.resize(static_cast<size_t>(presenceSize));
    double presenceSum = 0.0;
    for (int i = 0; i < presenceSize / 2; ++i)
    {
        const double c1 = std::cos(twoPi * (i + 0.5) / presenceSize);
        const double c2 = 2.0 * c1 * c1 - 1.0;
        const double c3 = c1 * (2.0 * c2 - 1.0);
        const double w = 0.35875 - 0.48829 * c1 + 0.14128 * c2 - 0.01168 * c3;
        m_presenceWindow[static_cast<size_t>(i)] = static_cast<float>(w);
        m_presenceWindow[static_cast<size_t>(presenceSize - 1 - i)] = static_cast<float>(w);
        presenceSum += 2.0 * w;
    }
    for (auto& w : m_presenceWindow)
        w = static_cast<float>(w * 0.54 * 4.0 / (presenceSum * channels));
    m_history.assign(static_cast<size_t>(4 * analysisSize), 0.0f);
    // The levels between two harmonics reach 0.7 of the highest fundamental from either (and the
    // harmonic's own main lobe a few bins more): room for both sides of that.
    const int farthest = static_cast<int>(std::ceil(0.7 * highestFundamental * 4.0 * analysisSize / rate)) + 8;
    m_between.resize(static_cast<size_t>(2 * farthest));
    // The notches' and a fine-tune's storage: written before it is read, and untouched (no page
    // of it taken) while neither runs.
    m_previousSpectrum = ComplexSignal32(1, analysisSize / 2 + 1);
    m_mono = Signal32(1, analysisSize, 0.0f);
    m_previousFrame = Signal32(1, analysisSize);
    m_spectrum = ComplexSignal32(1, analysisSize / 2 + 1);
    // Only the narrowest band that keeps the display is prepared: the others would save less
    // than planning them costs each time a format is set; beyond it the whole span is taken.
    int narrowest = 1;
    while (2 * narrowest <= largestDecimation && keptShare * rate / (4.0 * narrowest) >= displayTop)
        narrowest *= 2;
    m_band.factor = narrowest;
    m_band.taps.clear();
    if (narrowest > 1)
    {
        m_band.taps = decimationTaps(narrowest);
        m_band.samples = Signal32(1, presenceSize / narrowest, 0.0f);
        m_band.transform.allocateForward(presenceSize / narrowest);
        m_band.spectrum = ComplexSignal32(1, presenceSize / narrowest / 2 + 1);
    }
    m_wrapped.assign(static_cast<size_t>(presenceSize) + m_band.taps.size(), 0.0f);
    m_runningSpectrum = Signal32(1, 2 * analysisSize + 1);
    // Only the bins the band keeps are written while it serves.
    m_averagedPower = Signal32(1, 2 * analysisSize + 1);
    m_block = Signal32(channels, blockSize, 0.0f);
    m_hum = Signal32(channels, blockSize, 0.0f);
    m_block64 = Signal64(channels, blockSize);
    m_wideBlock.design(1.0 - std::exp(-twoPi * trackingCutoff / rate), blockSize);
    m_narrowBlock.design(1.0 - std::exp(-twoPi * narrowCutoff / rate), blockSize);
    m_filtered64 = Signal64(channels, blockSize);
    m_narrowSums.assign(static_cast<size_t>(channels) * maximumHarmonics, {});
    m_taken.assign(static_cast<size_t>(channels), {});
    m_rotors.assign(static_cast<size_t>(channels) * maximumHarmonics, {});
    const int blockGuess = std::max(getEstimatedBlockSize(), 8192);
    // Read only while a bypass switch glides: its pages are not taken before.
    m_dry = Signal32(channels, 2 * blockSize + blockGuess);
    m_analysisQueue.reserve(channels, analysisSize + blockGuess);
    m_removalInput.reserve(channels, blockSize + blockGuess);
    m_removalOutput.reserve(channels, blockSize + blockGuess);
    m_dryQueue.reserve(channels, 2 * blockSize + blockGuess);
    {
        std::lock_guard<std::mutex> spectrum(m_spectrumMutex);
        m_humSpectrum = Signal32(1, 2 * analysisSize + 1, 0.0f);
    }
    reset();
    // Judged after the reset, which brings the tracker back to "Frequency".
    if (bandKeepsWhatIsNeeded())
        m_whole = WholeSpan();
    else if (m_whole.transform.getLength() != presenceSize)
        m_whole.prepare(presenceSize);
    return true;
}

void Dehummer::WholeSpan::prepare(int n)
{
    transform.allocateForward(n);
    // Every frame writes the whole span before the transform reads it.
    samples = Signal32(1, n);
    spectrum = ComplexSignal32(1, n / 2 + 1);
}

bool Dehummer::bandKeepsWhatIsNeeded() const
{
    const int span = 4 * m_analysisSize;
    return m_band.factor > 1 && keptShare * (span / m_band.factor) / 2 >= presenceBinsNeeded();
}

void Dehummer::prepareWholeSpan()
{
    // Never inside processing: the band serves until the next chance.
    if (FftPlanner::getProcessingBlock() != 0)
        return;
    int span = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        span = 4 * m_analysisSize;
        if (span == 0 || m_whole.transform.getLength() == span || bandKeepsWhatIsNeeded())
            return;
    }
    // Planned off the lock, so that the processing does not wait for it.
    WholeSpan prepared;
    prepared.prepare(span);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (4 * m_analysisSize == span && m_whole.transform.getLength() != span)
        std::swap(m_whole, prepared);
}

bool Dehummer::needsFrameSpectrum() const
{
    return isOn(notchFilter) || isOn(autoFineTune);
}

void Dehummer::prepareFrameSpectrum()
{
    // Never inside processing: until the next chance the tracker holds where it is.
    if (FftPlanner::getProcessingBlock() != 0)
        return;
    int size = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        size = m_analysisSize;
        if (size == 0 || m_analysisTransform.getLength() == size || !needsFrameSpectrum())
            return;
    }
    // Planned off the lock, so that the processing does not wait for it.
    FourierTransform prepared;
    prepared.allocateForward(size);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_analysisSize == size && m_analysisTransform.getLength() != size)
        std::swap(m_analysisTransform, prepared);
}

ProcessingInfo Dehummer::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::streaming;
    info.processingDelay = isOn(notchFilter) ? 0 : m_blockSize;
    info.latency = 0;
    info.lengthRatio = 1.0;
    info.length = 0;
    return info;
}

void Dehummer::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    // A restored on-value is kept, so that the state reads back as saved, but it requests
    // nothing: the next analysis frame switches it off without a fine-tune.
    if (index == autoFineTune)
        m_fineTuneRequested = newValue >= 0.5f && !isLoading();
    BaseAudioProcessor::setParameterValue(index, newValue, sender, notify);
    if (index == frequency || index == harmonics || index == oddHarmonics)
        prepareWholeSpan();
    if (index == notchFilter || index == autoFineTune)
        prepareFrameSpectrum();
}

void Dehummer::deliverPendingNotifications()
{
    const unsigned pending = m_pendingNotifications.exchange(0);
    for (int index = 0; index < getNumOfParameters(); ++index)
        if ((pending & (1u << index)) != 0)
            for (auto* listener : getListeners())
                listener->parameterChanged(index, getParameterValue(index), nullptr);
}

void Dehummer::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& analyser : m_analysers)
        analyser.reset();
    for (auto& states : m_notches)
        for (auto& state : states)
            state.reset();
    for (auto& states : m_basebands)
        std::fill(states.begin(), states.end(), Baseband{});
    m_humPhase = 0.0;
    m_errorMean = 0.0;
    m_errorPower = 0.0;
    m_analysisQueue.clear();
    m_removalInput.clear();
    m_removalOutput.clear();
    m_dryQueue.clear();
    m_wetShare = -1.0f;
    m_sharedQueuedForAnalysis = 0;
    m_haveRunningSpectrum = false;
    {
        std::lock_guard<std::mutex> spectrum(m_spectrumMutex);
        m_humSpectrumValid = false;
    }
    m_havePreviousSpectrum = false;
    m_previousSpectrumValid = false;
    m_presence.fill(0.0f);
    m_searchPresence.fill(0.0f);
    m_floor.fill(0.0f);
    m_familyHold = 0;
    m_haveAveragedPower = false;
    m_averagedBins = 0;
    m_notchDepth.fill(0.0f);
    m_synthesisDepth = 0.0f;
    setTrackedFundamental(value(frequency));
    // Until the moves show otherwise the hum is taken for one that may drift.
    m_asked = m_askedMean = m_trackedFundamental;
    m_askedSpread = steadySpread * steadySpread;
    m_askedCount = 0;
    m_blocksSinceReset = 0;
}

void Dehummer::flush()
{
    reset();
}

void Dehummer::setTrackedFundamental(float f)
{
    m_trackedFundamental = f;
    m_sharedFundamental.store(f, std::memory_order_relaxed);
}

float Dehummer::getTrackedFundamental() const
{
    return m_sharedFundamental.load(std::memory_order_relaxed);
}

Signal32 Dehummer::getHumSpectrum() const
{
    std::lock_guard<std::mutex> lock(m_spectrumMutex);
    if (!m_humSpectrumValid)
        return Signal32();
    // A private copy, so that the processing thread's next write never meets a shared block.
    Signal32 copy(1, m_humSpectrum.getNumSamples());
    std::copy_n(m_humSpectrum.getReadPointer(0), m_humSpectrum.getNumSamples(), copy.getWritePointer(0));
    return copy;
}

int64_t Dehummer::getNumQueuedForAnalysis() const
{
    return m_sharedQueuedForAnalysis.load(std::memory_order_relaxed);
}

int Dehummer::harmonicNumber(int slot) const
{
    return isOn(oddHarmonics) ? 2 * slot + 1 : slot + 1;
}

void Dehummer::designBandPass(double frequency, double q)
{
    // As IirCoefficients::createBandPass, written into kept storage.
    const double w = twoPi * std::min(frequency / m_sampleRate, 0.45);
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    m_design.b.resize(3);
    m_design.a.resize(3);
    m_design.b[0] = alpha;
    m_design.b[1] = 0.0;
    m_design.b[2] = -alpha;
    m_design.a[0] = 1.0 + alpha;
    m_design.a[1] = -2.0 * cosW;
    m_design.a[2] = 1.0 - alpha;
}

void Dehummer::bandPass(std::vector<IirChannelState>& states, const Signal64& in, Signal64& out, int n)
{
    const int channels = std::min(in.getNumChannels(), static_cast<int>(states.size()));
    for (int c = 0; c < channels; ++c)
        states[static_cast<size_t>(c)].process(in.getReadPointer(c), out.getWritePointer(c), n);
}

Signal32 Dehummer::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_analysisSize == 0 || m_blockSize == 0)
        return input;
    const auto& parameters = getParameters();
    if (parameters[frequency]->fetchChanged())
        setTrackedFundamental(value(frequency));
    if (parameters[sensitivity]->fetchChanged())
        for (auto& analyser : m_analysers)
            analyser.threshold = value(sensitivity);
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->fetchChanged();

    m_dryQueue.add(input);
    const bool midSideMode = isOn(msMode) && m_inputFormat.getNumChannels() == 2 && input.getNumChannels() == 2;
    if (midSideMode)
        midSide(input, m_source);
    const Signal32& source = midSideMode ? m_source : input;
    const bool notches = isOn(notchFilter);
    const auto remove = [&](int start, int n)
    {
        if (notches)
            processWithNotchFilters(source, start, n);
        else
            processWithSinusoidals(source, start, n);
    };
    // Each analysis frame is taken where the stream completes it, one at a time: the samples before
    // it are removed with what the tracking knew until then, those from its last on with what it
    // found. So the output is the same however the stream is cut into calls, and a long call's
    // frames do not pile up in the queue.
    const int length = input.getNumSamples();
    for (int done = 0; done < length;)
    {
        const int n = std::min(length - done, std::max(1, m_analysisSize - m_analysisQueue.getNumSamples()));
        m_analysisQueue.add(input, done, n);
        if (m_analysisQueue.getNumSamples() >= m_analysisSize)
        {
            remove(done, n - 1);
            trackFundamental();
            m_analysisQueue.skip(m_blockSize);
            remove(done + n - 1, 1);
        }
        else
            remove(done, n);
        done += n;
    }
    m_sharedQueuedForAnalysis.store(m_analysisQueue.getNumSamples(), std::memory_order_relaxed);
    const int available = m_removalOutput.getNumSamples();
    // What a block gives out grows when a change moves the removal's delay; the storage is made
    // ready for that beforehand, as is that of the mid/side mode while it is off.
    const int room = std::max(available, length + m_analysisSize);
    if (m_result.getNumSamples() < room)
        m_result.ensureDimensions(std::max(1, input.getNumChannels()), room);
    if (!midSideMode && input.getNumChannels() == 2)
        prepareMidSide(room, m_source, m_output);
    const float target = bypass ? 0.0f : 1.0f;
    if (m_wetShare < 0.0f)
        m_wetShare = target;
    // The removal runs under bypass too, so that its filters and trackers stay in step and the
    // output keeps its timing.
    if (bypass && m_wetShare == 0.0f)
    {
        m_dryQueue.get(available, m_result);
        if (available == 0)
            m_result.ensureDimensions(std::max(1, input.getNumChannels()), 0);
        m_removalOutput.skip(available);
        return m_result;
    }
    if (available == 0)
    {
        m_result.ensureDimensions(std::max(1, input.getNumChannels()), 0);
        return m_result;
    }
    if (midSideMode)
    {
        m_removalOutput.get(available, m_output);
        midSide(m_output, m_result);
    }
    else
        m_removalOutput.get(available, m_result);
    if (m_wetShare == target)
    {
        m_dryQueue.skip(available);
        return m_result;
    }
    // After a switch: from the stream heard so far to the other one, sample by sample.
    m_dryQueue.get(available, m_dry);
    const float step = 1.0f / static_cast<float>(m_blockSize);
    const int channels = std::min(m_result.getNumChannels(), m_dry.getNumChannels());
    float share = m_wetShare;
    for (int c = 0; c < channels; ++c)
    {
        share = m_wetShare;
        const float* dry = m_dry.getReadPointer(c);
        float* out = m_result.getWritePointer(c);
        for (int i = 0; i < available; ++i)
        {
            share = target > share ? std::min(target, share + step) : std::max(target, share - step);
            out[i] = dry[i] + share * (out[i] - dry[i]);
        }
    }
    m_wetShare = share;
    return m_result;
}

void Dehummer::trackFundamental()
{
    const int n1 = m_analysisSize;
    const int n2 = m_blockSize;
    const int bins = n1 / 2 + 1;
    const int channels = m_analysisQueue.getNumChannels();
    // The window carries 1 / channels for the format's count; another count is scaled to it.
    const float channelScale = static_cast<float>(m_channelCount) / static_cast<float>(std::max(channels, 1));
    // Once running, only the new part of the frame is needed, unless its own spectrum is taken.
    const bool wholeFrame = !m_havePreviousSpectrum || isOn(notchFilter) || isOn(autoFineTune);
    const int from = wholeFrame ? 0 : n1 - n2;
    float* mono = m_mono.getWritePointer(0);
    std::fill(mono + from, mono + n1, 0.0f);
    // Read where the queue holds it: its first stretch, then the rest from the ring's start.
    for (int c = 0; c < channels; ++c)
    {
        const float* first = nullptr;
        const float* second = nullptr;
        int firstCount = 0;
        m_analysisQueue.oldest(c, n1, first, firstCount, second);
        const int split = std::clamp(firstCount, from, n1);
        for (int i = from; i < split; ++i)
            mono[i] += first[i];
        for (int i = split; i < n1; ++i)
            mono[i] += second[i - firstCount];
    }
    // The presence spectrum's span, a ring whose oldest sample is at m_historyStart: the new part
    // of the frame, or all of it after a reset.
    const int span = 4 * n1;
    {
        float* history = m_history.data();
        if (!m_havePreviousSpectrum)
        {
            std::fill(history, history + span - n1, 0.0f);
            for (int i = 0; i < n1; ++i)
                history[span - n1 + i] = mono[i] * channelScale;
            m_historyStart = 0;
        }
        else
        {
            const float* fresh = mono + n1 - n2;
            const int first = std::min(n2, span - m_historyStart);
            for (int i = 0; i < first; ++i)
                history[m_historyStart + i] = fresh[i] * channelScale;
            for (int i = first; i < n2; ++i)
                history[i - first] = fresh[i] * channelScale;
            m_historyStart = (m_historyStart + n2) % span;
        }
    }
    const auto historyAt = [&](int i) { return m_history[static_cast<size_t>((m_historyStart + i) % span)]; };
    // The phase-vocoder estimate serves only the notches and a fine-tune: otherwise neither
    // frame's spectrum is taken, and the previous one is made again from the history once needed.
    const float f = m_trackedFundamental;
    float estimate = f;
    if (needsFrameSpectrum() && m_analysisTransform.getLength() == n1)
    {
        if (m_havePreviousSpectrum && !m_previousSpectrumValid)
        {
            float* frame = m_previousFrame.getWritePointer(0);
            for (int i = 0; i < n1; ++i)
                frame[i] = historyAt(span - n2 - n1 + i) * m_analysisWindow[static_cast<size_t>(i)];
            m_analysisTransform.forwardReal(m_previousFrame, m_spectrum);
            std::copy_n(m_spectrum.getReadPointer(0), bins, m_previousSpectrum.getWritePointer(0));
        }
        for (int i = 0; i < n1; ++i)
            mono[i] *= m_analysisWindow[static_cast<size_t>(i)] * channelScale;
        m_analysisTransform.forwardReal(m_mono, m_spectrum);
        estimate = estimateFundamental(m_spectrum.getReadPointer(0), m_havePreviousSpectrum);
        std::copy_n(m_spectrum.getReadPointer(0), bins, m_previousSpectrum.getWritePointer(0));
        m_previousSpectrumValid = true;
    }
    else
        m_previousSpectrumValid = false;

    if (isOn(autoFineTune))
    {
        // The listeners hear of it from deliverPendingNotifications, never from here.
        unsigned changed = 1u << autoFineTune;
        if (m_fineTuneRequested)
        {
            parameterAt(frequency)->setFromFloatValue(estimate);
            changed |= 1u << frequency;
        }
        m_fineTuneRequested = false;
        parameterAt(autoFineTune)->setFromFloatValue(0.0f);
        getParameters()[frequency]->fetchChanged();
        getParameters()[autoFineTune]->fetchChanged();
        m_pendingNotifications.fetch_or(changed);
    }
    // The re-synthesis needs the fundamental far closer than one frame's estimate gives it in
    // noise; there the harmonics' own phases steer it, block by block (followFundamental).
    if (isOn(notchFilter))
        followFundamental(estimate, 1.0f);

    // The display spectrum, over four frames: rises at once, falls at 96 dB per second.
    DecimatedBand* band =
        m_band.factor > 1 && (bandKeepsWhatIsNeeded() || m_whole.transform.getLength() != span) ? &m_band : nullptr;
    const int prefix = band != nullptr ? static_cast<int>(band->taps.size()) - 1 : 0;
    {
        float* padded = band != nullptr ? m_wrapped.data() + prefix : m_whole.samples.getWritePointer(0);
        const float* window = m_presenceWindow.data();
        const float* history = m_history.data();
        const int older = span - m_historyStart;
        multiplied(history + m_historyStart, window, padded, older);
        multiplied(history, window + older, padded + older, span - older);
    }
    const std::complex<float>* fine = nullptr;
    int kept = 2 * n1 + 1;
    if (band == nullptr)
    {
        m_whole.transform.forwardReal(m_whole.samples, m_whole.spectrum);
        fine = std::as_const(m_whole.spectrum).getReadPointer(0);
    }
    else
    {
        // The filter runs round the span, as the transform does: its start sees the span's end.
        std::copy_n(m_wrapped.data() + span, prefix, m_wrapped.data());
        const int decimated = span / band->factor;
        decimate(m_wrapped.data(), decimated, band->factor, band->taps.data(), static_cast<int>(band->taps.size()),
                 band->samples.getWritePointer(0));
        band->transform.forwardReal(band->samples, band->spectrum);
        fine = std::as_const(band->spectrum).getReadPointer(0);
        kept = static_cast<int>(keptShare * decimated / 2) + 1;
    }
    {
        // The display spectrum runs in the editor's copy itself unless a getter holds it just now;
        // then in a spare one, from which the copy is brought up to date next time. Only this
        // thread writes the copy, so it may read it without the lock.
        std::unique_lock<std::mutex> lock(m_spectrumMutex, std::try_to_lock);
        const int count = 2 * n1 + 1;
        float* running = m_runningSpectrum.getWritePointer(0);
        // A spectrum begun afresh is written whole: nothing to bring over, and the spare one is
        // not touched while the copy is free.
        if (lock.owns_lock())
        {
            float* shared = m_humSpectrum.getWritePointer(0);
            if (!m_runningInShared && m_haveRunningSpectrum)
                std::copy(running, running + count, shared);
            running = shared;
        }
        else if (m_runningInShared && m_haveRunningSpectrum)
        {
            const float* shared = std::as_const(m_humSpectrum).getReadPointer(0);
            std::copy(shared, shared + count, running);
        }
        const auto alpha = static_cast<float>(std::pow(10.0, -96.0 * n2 / m_sampleRate / 20.0));
        // Bins the band newly takes in start their average afresh; those it leaves are not shown.
        const int averaged = m_haveAveragedPower ? std::min(m_averagedBins, kept) : 0;
        float* power = m_averagedPower.getWritePointer(0);
        levelsOf(fine, averaged, power, true, powerGain, running, m_haveRunningSpectrum, alpha);
        levelsOf(fine + averaged, kept - averaged, power + averaged, false, powerGain, running + averaged,
                 m_haveRunningSpectrum, alpha);
        if (!m_haveRunningSpectrum || m_averagedBins > kept)
            std::fill(running + kept, running + count, 0.0f);
        m_averagedBins = kept;
        m_runningInShared = lock.owns_lock();
        if (lock.owns_lock())
            m_humSpectrumValid = true;
    }
    m_haveAveragedPower = true;
    m_haveRunningSpectrum = true;
    updatePresence(2 * n1 + 1, kept);
    m_havePreviousSpectrum = true;
}

float Dehummer::estimateFundamental(const std::complex<float>* x, bool havePrevious) const
{
    const int n1 = m_analysisSize;
    const int n2 = m_blockSize;
    const float f = m_trackedFundamental;
    float estimate = f;
    // Only the bins around the fundamental are looked at: their magnitudes and phases are taken
    // where needed, from this frame's values and the previous frame's.
    const int k = static_cast<int>(f * n1 / m_sampleRate + 0.5);
    if (k >= 2 && k < n1 / 2)
    {
        const auto a = [&](int i) { return std::abs(x[i]); };
        int p = k - 1;
        if (a(k) > a(k - 1))
            p = k;
        if (a(k + 1) > std::max(a(k - 1), a(k)))
            p = k + 1;
        const float dphi = havePrevious ? std::arg(x[p]) - std::arg(m_previousSpectrum.getReadPointer(0)[p]) : 0.0f;
        constexpr float twoPiF = 6.2831855f;
        float d =
            std::fmod(dphi - static_cast<float>(p) * twoPiF * static_cast<float>(n2) / static_cast<float>(n1), twoPiF);
        if (d < -3.14159265f)
            d += twoPiF;
        estimate = static_cast<float>(m_sampleRate * (static_cast<double>(p) / n1 + d / (twoPi * n2)));
    }
    return estimate;
}

void Dehummer::updatePresence(int bins, int measured)
{
    const float* power = std::as_const(m_averagedPower).getReadPointer(0);
    // Hum is told by its family even where fewer harmonics are removed: a lone tone near the
    // fundamental, a bass note, is no hum.
    const int count = std::max(static_cast<int>(value(harmonics)), familySize);
    const double binWidth = m_sampleRate / (2.0 * (bins - 1));
    const double f = m_trackedFundamental;
    // Clear of the main lobes (four bins each side) of the harmonic and of its neighbours.
    const int near = std::max(5, static_cast<int>(std::ceil(0.3 * f / binWidth)));
    const auto far = std::max(near + 2, static_cast<int>(std::lround(0.7 * f / binWidth)));
    // While no hum is held the tracker rests on "Frequency", and the hum may lie as far off it
    // as the tracker may move in one hop: its upper harmonics then stand beside theirs by that
    // many times over, while the programme's bass may hide the lowest. So the family is looked
    // for along fundamentals that far either side, and the tracker starts on the one found.
    const double range = m_familyHold > 0 ? 0.0 : m_blockSize * value(adaptivity) / m_sampleRate;
    for (int slot = 0; slot < count; ++slot)
    {
        const int h = harmonicNumber(slot);
        const double fh = h * f;
        const double tolerance = std::min(peakTolerance + h * range, (near - 1) * binWidth);
        const int reach = static_cast<int>(std::ceil(tolerance / binWidth)) + 1;
        const auto centre = static_cast<int>(std::lround(fh / binWidth));
        double top = -1.0;
        double nearTop = -1.0;
        if (centre - far >= 0 && centre + far < measured)
        {
            // The highest local maximum near the harmonic, its top within the tolerance of it,
            // and the highest within peakTolerance.
            float level = 0.0f;
            float nearLevel = 0.0f;
            for (int i = std::max(1, centre - reach); i <= centre + reach; ++i)
            {
                if (!(power[i] >= power[i - 1] && power[i] >= power[i + 1]) || !(power[i] > nearLevel))
                    continue;
                double offset = 0.0;
                const double a = std::log(power[i - 1] + 1e-30);
                const double b = std::log(power[i] + 1e-30);
                const double c = std::log(power[i + 1] + 1e-30);
                if (a - 2.0 * b + c < 0.0)
                    offset = 0.5 * (a - c) / (a - 2.0 * b + c);
                const double distance = std::abs((i + offset) * binWidth - fh);
                if (distance <= tolerance && power[i] > level)
                {
                    level = power[i];
                    top = (i + offset) * binWidth;
                }
                if (distance <= peakTolerance)
                {
                    nearLevel = power[i];
                    nearTop = (i + offset) * binWidth;
                }
            }
            float* between = m_between.data();
            int counted = 0;
            for (int d = near; d <= far; ++d)
            {
                between[counted++] = power[centre - d];
                between[counted++] = power[centre + d];
            }
            const float median = middleOf(between, counted);
            if (!(level > peakRatio * median))
                top = -1.0;
            if (!(nearLevel > peakRatio * median))
                nearTop = -1.0;
            m_floor[static_cast<size_t>(slot)] = median;
        }
        m_tops[static_cast<size_t>(slot)] = top;
        m_nearTops[static_cast<size_t>(slot)] = nearTop;
    }
    // On the tracker a harmonic is taken within peakTolerance, as it stood out. The search off it
    // takes one only within searchTolerance, in steps that move the highest harmonic by half that,
    // and follows its own presence: the fundamental whose harmonics meet the most peaks wins,
    // the nearest to the tracker among equals.
    const auto meets = [&](int slot, double fundamental)
    {
        const double top = m_tops[static_cast<size_t>(slot)];
        return top > 0.0 && std::abs(top - harmonicNumber(slot) * fundamental) <= searchTolerance;
    };
    double found = f;
    if (range > 0.0)
    {
        const double step = 0.5 * searchTolerance / harmonicNumber(count - 1);
        const int steps = std::min(static_cast<int>(std::ceil(range / step)), 64);
        int most = -1;
        for (int k = 0; k <= 2 * steps; ++k)
        {
            const int signedStep = (k + 1) / 2 * (k % 2 == 0 ? 1 : -1);
            const double candidate = f + range * signedStep / steps;
            int met = 0;
            for (int slot = 0; slot < count; ++slot)
                met += meets(slot, candidate) ? 1 : 0;
            if (met > most)
            {
                most = met;
                found = candidate;
            }
        }
    }
    for (int slot = 0; slot < count; ++slot)
    {
        const auto i = static_cast<size_t>(slot);
        const float peak = m_nearTops[i] > 0.0 ? 1.0f : 0.0f;
        m_presence[i] += presenceGain * (peak - m_presence[i]);
        const float searched = range > 0.0 && meets(slot, found) ? 1.0f : 0.0f;
        m_searchPresence[i] += presenceGain * (searched - m_searchPresence[i]);
    }
    const auto isFamily = [&](const std::array<float, maximumHarmonics>& presence)
    {
        int present = 0;
        int lowest = 0;
        for (int slot = 0; slot < count; ++slot)
        {
            const auto i = static_cast<size_t>(slot);
            present += presence[i] > 0.5f ? 1 : 0;
            lowest += slot < familyReach && presence[i] > 0.3f ? 1 : 0;
        }
        return present >= familySize && (lowest >= 2 || present >= count / familyShare);
    };
    // Found off the tracker, harmonics that all share a factor but one are one tone's partials,
    // a note at that multiple of a fundamental near the hum's, and a partial of the programme
    // beside another by chance: hum has two outside any factor's multiples.
    const auto isUnlikeANote = [&](const std::array<float, maximumHarmonics>& presence)
    {
        for (int factor = 2; factor <= harmonicNumber(count - 1); ++factor)
        {
            int outside = 0;
            for (int slot = 0; slot < count && outside < 2; ++slot)
                outside += presence[static_cast<size_t>(slot)] > 0.5f && harmonicNumber(slot) % factor != 0 ? 1 : 0;
            if (outside < 2)
                return false;
        }
        return true;
    };
    bool family = isFamily(m_presence);
    if (!family && range > 0.0 && isFamily(m_searchPresence) && isUnlikeANote(m_searchPresence))
    {
        // Found off the tracker: it starts there, with what the search saw.
        family = true;
        setTrackedFundamental(static_cast<float>(found));
        m_presence = m_searchPresence;
    }
    if (family)
        m_familyHold = static_cast<int>(std::lround(familyHoldSeconds * m_sampleRate / m_blockSize));
    else if (m_familyHold > 0)
        --m_familyHold;
}

int Dehummer::presenceBinsNeeded() const
{
    const int span = 4 * m_analysisSize;
    const double binWidth = m_sampleRate / span;
    const int count = std::max(static_cast<int>(value(harmonics)), familySize);
    const double f = fundamentalMargin * std::max<double>(m_trackedFundamental, value(frequency));
    const double top = std::max(displayTop, (harmonicNumber(count - 1) + 1) * f);
    return std::min(span / 2, static_cast<int>(std::ceil(top / binWidth)) + 2);
}

bool Dehummer::isHumFamilyPresent() const
{
    return m_familyHold > 0;
}

void Dehummer::followFundamental(float estimate, float gain)
{
    const float f = m_trackedFundamental;
    float next = f;
    if (m_blockSize * value(adaptivity) / m_sampleRate > std::abs(f - estimate))
        next = f + gain * (estimate - f);
    else
        next = 0.7f * f + 0.3f * value(frequency);
    // Below the range a period may outgrow the block, which then measures nothing.
    setTrackedFundamental(std::clamp(next, lowestFundamental, highestFundamental));
}

void Dehummer::processWithNotchFilters(const Signal32& input, int start, int length)
{
    if (length <= 0)
        return;
    m_removalInput.add(input, start, length);
    const int count = static_cast<int>(value(harmonics));
    const bool solo = isOn(soloHum);
    while (m_removalInput.getNumSamples() > 0)
    {
        const int n = std::min(m_removalInput.getNumSamples(), m_blockSize);
        m_removalInput.get(n, m_block);
        const int channels = m_block.getNumChannels();
        m_block64.ensureDimensions(channels, n);
        m_filtered64.ensureDimensions(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = m_block.getReadPointer(c);
            double* y = m_block64.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                y[i] = x[i];
        }
        const bool family = isHumFamilyPresent();
        for (int slot = 0; slot < count; ++slot)
        {
            const float fh = static_cast<float>(harmonicNumber(slot)) * m_trackedFundamental;
            if (!(0.49f * static_cast<float>(m_sampleRate) > fh))
                continue;
            designBandPass(fh, 25.0);
            auto& states = m_notches[static_cast<size_t>(slot)];
            for (auto& state : states)
                state.setCoefficients(m_design);
            // The band-pass runs whether or not it cuts, so that a notch sets in without a start.
            bandPass(states, m_block64, m_filtered64, n);
            float& depth = m_notchDepth[static_cast<size_t>(slot)];
            const float target = family ? 1.0f : 0.0f;
            if (depth == 0.0f && target == 0.0f)
                continue;
            const double step = (target - depth) / static_cast<double>(n);
            for (int c = 0; c < std::min(channels, static_cast<int>(states.size())); ++c)
            {
                double* out = m_block64.getWritePointer(c);
                const double* b = m_filtered64.getReadPointer(c);
                for (int i = 0; i < n; ++i)
                    out[i] -= (depth + step * (i + 1)) * b[i];
            }
            depth = target;
        }
        m_hum.ensureDimensions(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            const double* kept = m_block64.getReadPointer(c);
            const float* x = m_block.getReadPointer(c);
            float* out = m_hum.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                out[i] = solo ? x[i] - static_cast<float>(kept[i]) : static_cast<float>(kept[i]);
        }
        m_removalOutput.add(m_hum);
    }
}

void Dehummer::processWithSinusoidals(const Signal32& input, int start, int length)
{
    if (length <= 0)
        return;
    m_removalInput.add(input, start, length);
    const bool solo = isOn(soloHum);
    while (m_removalInput.getNumSamples() > m_blockSize)
    {
        m_removalInput.get(m_blockSize, m_block);
        m_hum.ensureDimensions(m_block.getNumChannels(), m_blockSize);
        for (int c = 0; c < m_block.getNumChannels(); ++c)
            std::copy_n(m_block.getReadPointer(c), m_blockSize, m_hum.getWritePointer(c));
        removeHum();
        // m_hum holds the input block and m_block what is left of it: the hum is their
        // difference, and the output the block less that.
        for (int c = 0; c < m_block.getNumChannels(); ++c)
        {
            float* original = m_hum.getWritePointer(c);
            float* kept = m_block.getWritePointer(c);
            for (int i = 0; i < m_blockSize; ++i)
            {
                const float hum = original[i] - kept[i];
                kept[i] = solo ? hum : original[i] - hum;
            }
        }
        m_removalOutput.add(m_block);
    }
}

void Dehummer::mixDownAll(const float* x, int n, double omega, const OnePoleBlock& lp, int slots)
{
    // Goertzel recursions: lanes 0 .. slots - 1 plain, the next slots lanes damped by a.
    const double a = 1.0 - lp.gain;
    const int lanes = 2 * slots;
    const int spacing = isOn(oddHarmonics) ? 2 : 1;
    HarmonicPhasor turn(-omega, spacing);
    for (int slot = 0; slot < slots; ++slot, turn.next())
    {
        const double c = 2.0 * (*turn).real();
        m_laneC[static_cast<size_t>(slot)] = c;
        m_laneD[static_cast<size_t>(slot)] = 1.0;
        m_laneC[static_cast<size_t>(slots + slot)] = a * c;
        m_laneD[static_cast<size_t>(slots + slot)] = a * a;
    }
    const int padded = (lanes + 3) / 4 * 4;
    for (int l = lanes; l < padded; ++l)
    {
        m_laneC[static_cast<size_t>(l)] = 0.0;
        m_laneD[static_cast<size_t>(l)] = 0.0;
    }
    resonate(x, n, m_laneC.data(), m_laneD.data(), m_laneS1.data(), m_laneS2.data(), padded);
    // s1 - e^(-i theta) s2 sums x e^(i theta (n - 1 - k)); turned back by theta (n - 1).
    HarmonicPhasor back(-omega * (n - 1), spacing);
    turn = HarmonicPhasor(-omega, spacing);
    for (int slot = 0; slot < slots; ++slot, turn.next(), back.next())
    {
        const auto i = static_cast<size_t>(slot);
        const auto j = static_cast<size_t>(slots + slot);
        m_plainSums[i] = *back * (m_laneS1[i] - *turn * m_laneS2[i]);
        m_dampedSums[i] = *back * (m_laneS1[j] - a * *turn * m_laneS2[j]);
    }
}

void Dehummer::removeHum()
{
    Signal32& y = m_block;
    const int channels = y.getNumChannels();
    const int length = y.getNumSamples();
    const int count = static_cast<int>(value(harmonics));
    const double omega = twoPi * m_trackedFundamental / m_sampleRate;
    // Like the notches, the re-synthesis takes nothing off while no hum is there.
    const float target = isHumFamilyPresent() ? 1.0f : 0.0f;
    const auto usable = [&](int slot) { return harmonicNumber(slot) * m_trackedFundamental <= 0.49 * m_sampleRate; };

    // The block is first mixed down along the predicted phase: how far the harmonics that stand
    // out as hum turned from their long-run phases says how far the fundamental's phase is off,
    // for this very block.
    double weightedSum = 0.0;
    double weights = 0.0;
    int slots = 0;
    while (slots < count && usable(slots))
        ++slots;
    // Channels beyond the format's have no state: they pass as they came.
    const int measured = std::min(channels, m_channelCount);
    const int spacing = isOn(oddHarmonics) ? 2 : 1;
    const double wideA = 1.0 - m_wideBlock.gain;
    for (int c = 0; c < measured; ++c)
    {
        const float* x = y.getReadPointer(c);
        mixDownAll(x, length, omega, m_wideBlock, slots);
        HarmonicPhasor startPhasor(-m_humPhase, spacing);
        for (int slot = 0; slot < slots; ++slot, startPhasor.next())
        {
            auto& states = m_basebands[static_cast<size_t>(slot)];
            auto& analyser = m_analysers[static_cast<size_t>(slot)];
            const int h = harmonicNumber(slot);
            const std::complex<double> start = *startPhasor;
            auto& state = states[static_cast<size_t>(c)];
            const std::complex<double> plain = m_plainSums[static_cast<size_t>(slot)];
            const std::complex<double> damped = m_dampedSums[static_cast<size_t>(slot)];
            if (analyser.firstBlock)
                state.narrow = state.wide = start * plain / static_cast<double>(length);
            state.current =
                (state.wide * m_wideBlock.sumGain + start * (plain - wideA * damped)) / static_cast<double>(length);
            state.wide = state.wide * m_wideBlock.lastGain + start * (m_wideBlock.gain * damped);
            if (analyser.firstBlock)
                continue;
            if (m_presence[static_cast<size_t>(slot)] > 0.5f)
            {
                const double turn = std::arg(state.current * std::conj(state.narrow));
                // Magnitudes by the square root of the norm: the library's abs guards against
                // overflow at several times the cost.
                const double t = std::sqrt(std::norm(state.current)) / (std::sqrt(std::norm(state.narrow)) + 1e-30);
                const double change = std::max(t, 1.0 / (t + 1e-30));
                if (change * change * change * std::abs(turn) / std::sqrt(h) < largestJump)
                {
                    // Inverse-variance weights: a harmonic's phase scatters as the level between
                    // the harmonics beside it over its own, and measures the fundamental h times
                    // more finely.
                    const double w = std::norm(state.narrow) * h * h / (m_floor[static_cast<size_t>(slot)] + 1e-30);
                    weightedSum += w * turn / h;
                    weights += w;
                }
            }
        }
    }
    double phaseStep = 0.0;
    double frequencyStep = 0.0;
    if (!isOn(notchFilter) && target > 0.0f && weights > 0.0)
    {
        const double error = weightedSum / weights;
        m_errorMean += (error - m_errorMean) / errorBlocks;
        m_errorPower += (error * error - m_errorPower) / errorBlocks;
        const double confidence =
            std::clamp(m_errorMean * m_errorMean / (m_errorPower + 1e-30) * leaningScale, leastLeaning, 1.0);
        // The phase is pulled in only as fast as "Adaptivity" lets the frequency move.
        const double limit = twoPi * value(adaptivity) * length / m_sampleRate * length / m_sampleRate;
        phaseStep = std::clamp(confidence * phaseGain * error, -limit, limit);
        frequencyStep = confidence * frequencyGain * error * m_sampleRate / (twoPi * length);
    }
    // The block's own phase error is taken out across it; the tracker's low-passes turn with it.
    const double blockOmega = omega + phaseStep / length;
    const double startPhase = m_humPhase;
    double turnSum = 0.0;
    double turnWeights = 0.0;

    // All harmonics are measured on the block as it came; each then has the sinusoids of the
    // harmonics below it, as they are taken off, taken out of its sums in closed form.
    // After a reset the low-pass would hold on to its first block, noise and all, for its whole
    // memory: until the blocks seen fill that memory it averages them evenly instead.
    const double evenGain = 1.0 / ((static_cast<double>(m_blocksSinceReset) + 1.0) * length);
    const bool starting = evenGain > m_narrowBlock.gain;
    if (starting)
    {
        m_startingBlock.design(evenGain, length);
        ++m_blocksSinceReset;
    }
    const OnePoleBlock& narrowBlock = starting ? m_startingBlock : m_narrowBlock;
    const double narrowA = 1.0 - narrowBlock.gain;
    for (int c = 0; c < measured; ++c)
    {
        mixDownAll(y.getReadPointer(c), length, blockOmega, narrowBlock, slots);
        for (int slot = 0; slot < slots; ++slot)
        {
            const auto i = static_cast<size_t>(slot);
            m_narrowSums[static_cast<size_t>(c) * maximumHarmonics + i] = {m_plainSums[i], m_dampedSums[i]};
        }
    }
    const float depth = m_synthesisDepth;
    const float depthStep = (target - depth) / static_cast<float>(length);
    const double decayBack = std::pow(narrowA, -length);
    const double decayLast = std::pow(narrowA, length - 1);
    HarmonicPhasor startPhasor(-startPhase, spacing);
    HarmonicPhasor turnPhasor(-blockOmega, spacing);
    HarmonicPhasor turnAllPhasor(-blockOmega * length, spacing);
    HarmonicPhasor stepPhasor(-phaseStep, spacing);
    for (int slot = 0; slot < slots;
         ++slot, startPhasor.next(), turnPhasor.next(), turnAllPhasor.next(), stepPhasor.next())
    {
        auto& analyser = m_analysers[static_cast<size_t>(slot)];
        auto& states = m_basebands[static_cast<size_t>(slot)];
        const int h = harmonicNumber(slot);
        const std::complex<double> startRotor = *startPhasor;
        const std::complex<double> turn = *turnPhasor;
        const std::complex<double> turnAll = *turnAllPhasor;
        for (int c = 0; c < measured; ++c)
        {
            auto& state = states[static_cast<size_t>(c)];
            state.wide *= *stepPhasor;
            // Mixed down by the tracked phase, the harmonic sits at 0 Hz however the
            // fundamental drifts; the low-pass keeps it and little else.
            const auto cell = static_cast<size_t>(c) * maximumHarmonics;
            auto plain = m_narrowSums[cell + static_cast<size_t>(slot)].plain;
            auto damped = m_narrowSums[cell + static_cast<size_t>(slot)].damped;
            if (depth != 0.0f || depthStep != 0.0f)
            {
                takenTerms(m_taken[static_cast<size_t>(c)], slot, turn.real(), turn.imag(), turnAll.real(),
                           turnAll.imag(), narrowA, decayBack, length, depth, depthStep, m_termPlainRe.data(),
                           m_termPlainIm.data(), m_termDampedRe.data(), m_termDampedIm.data());
                std::complex<double> plainTaken = 0.0;
                std::complex<double> dampedTaken = 0.0;
                for (int below = 0; below < slot; ++below)
                {
                    const auto b = static_cast<size_t>(below);
                    plainTaken += std::complex<double>(m_termPlainRe[b], m_termPlainIm[b]);
                    dampedTaken += std::complex<double>(m_termDampedRe[b], m_termDampedIm[b]);
                }
                plain -= 0.5 * plainTaken;
                damped -= 0.5 * decayLast * dampedTaken;
            }
            const std::complex<double> narrowSum =
                state.narrow * narrowBlock.sumGain + startRotor * (plain - narrowA * damped);
            state.narrow = state.narrow * narrowBlock.lastGain + startRotor * (narrowBlock.gain * damped);
            const std::complex<double> measured = 2.0 * narrowSum / static_cast<double>(length);
            float a = 0.0f;
            float theta = 0.0f;
            float ratio = 1.0f;
            float correction = 0.0f;
            analyser.analyseMeasurement(c, static_cast<float>(std::sqrt(std::norm(measured))), std::arg(measured), 0.0,
                                        a, theta, ratio, correction);
            // A fundamental off the tracked one turns the harmonics' measurements block by block:
            // that finds the hum from a wrong "Frequency", where the phase loop has nothing to
            // lock on. Only harmonics that stand out as hum and that "Sensitivity" takes for
            // steady count: a partial of the programme beside one, or a note striking on it,
            // would pull the tracker off the hum.
            if (!analyser.firstBlock && m_presence[static_cast<size_t>(slot)] > 0.5f && analyser.isStable(c))
            {
                const double w =
                    std::pow(analyser.getMeasuredAmplitude(c) * h, 2.0) / (m_floor[static_cast<size_t>(slot)] + 1e-30);
                turnSum += w * analyser.getPhaseDeviation(c) * m_sampleRate / (twoPi * h * length);
                turnWeights += w;
            }
            // A complex rotator in double precision: amplitude and phase glide from the
            // analyser's start values to its prediction for the next block, along the tracked
            // phase.
            const double g = std::pow(static_cast<double>(ratio), 1.0 / length);
            const double increment = correction / static_cast<double>(length) + h * blockOmega;
            const double start = theta + h * startPhase;
            // Interleaved rotators, each stepping rotorLanes samples, so that the multiplications
            // do not wait on one another.
            const std::complex<double> step = std::polar(g, increment);
            const std::complex<double> first = std::polar(static_cast<double>(a), start);
            auto& rotors = m_rotors[cell + static_cast<size_t>(slot)];
            std::complex<double> z = first;
            for (int l = 0; l < rotorLanes; ++l, z *= step)
            {
                rotors.re[l] = z.real();
                rotors.im[l] = z.imag();
            }
            std::complex<double> lanesStep = step * step;
            lanesStep *= lanesStep;
            lanesStep *= lanesStep;
            static_assert(rotorLanes == 8, "the lanes' step is step^8");
            rotors.stepRe = lanesStep.real();
            rotors.stepIm = lanesStep.imag();
            auto& taken = m_taken[static_cast<size_t>(c)];
            const std::complex<double> stepAll = std::polar(static_cast<double>(ratio), length * increment);
            const auto i = static_cast<size_t>(slot);
            taken.startRe[i] = first.real();
            taken.startIm[i] = first.imag();
            taken.stepRe[i] = step.real();
            taken.stepIm[i] = step.imag();
            taken.allRe[i] = stepAll.real();
            taken.allIm[i] = stepAll.imag();
        }
        analyser.firstBlock = false;
    }
    // Taken off only now: the sums above were of the block as it came.
    for (int c = 0; c < measured; ++c)
        subtractRotors(y.getWritePointer(c), length, m_rotors.data() + static_cast<size_t>(c) * maximumHarmonics, slots,
                       depth, depthStep);
    m_synthesisDepth = target;
    m_humPhase = SinusoidalSynthesis::wrapPhase(startPhase + length * blockOmega);
    // Without hum to follow the tracker goes back to "Frequency", as an implausible estimate
    // pulls it there.
    if (!isOn(notchFilter) && target == 0.0f)
        followFundamental(value(frequency), 1.0f);
    if (!isOn(notchFilter) && target > 0.0f && (weights > 0.0 || turnWeights > 0.0))
    {
        const double offset = turnWeights > 0.0 ? followingGain * turnSum / turnWeights : 0.0;
        const double move = frequencyStep + offset;
        const double wander = std::clamp(std::sqrt(m_askedSpread) / steadySpread, leastWander, 1.0);
        followFundamental(m_trackedFundamental + static_cast<float>(wander * move), 1.0f);
        m_asked += move;
        const double deviation = m_asked - m_askedMean;
        const double blocks = std::min(warmingBlocks + m_askedCount, steadyBlocks);
        if (blocks < steadyBlocks)
            ++m_askedCount;
        m_askedMean += deviation / blocks;
        m_askedSpread += (deviation * deviation - m_askedSpread) / blocks;
    }
}
} // namespace velmor::audio
