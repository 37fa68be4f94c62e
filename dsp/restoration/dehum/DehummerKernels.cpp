// The de-hummer's vector kernels: each in plain code and for the widest vectors the processor
// has, every width taking the same operations in the same order.

#include "dsp/restoration/dehum/DehummerKernels.h"

#include "dsp/signal/VectorDispatch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmor::audio::dehummer
{
namespace
{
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
} // namespace

void decimate(const float* x, int count, int factor, const float* taps, int length, float* out)
{
#if defined(__x86_64__)
    if (cpu::hasAvx512Dq())
    {
        decimateAvx512(x, count, factor, taps, length, out);
        return;
    }
#endif
    decimatePlain(x, count, factor, taps, length, out);
}

void subtractRotors(float* out, int n, Dehummer::Rotors* rotors, int count, float depth, float stepDepth)
{
#if defined(__x86_64__)
    if (cpu::hasAvx512Dq() && cpu::hasAvx2Fma())
    {
        subtractRotorsAvx512(out, n, rotors, count, depth, stepDepth);
        return;
    }
    if (cpu::hasAvx2Fma())
    {
        subtractRotorsAvx(out, n, rotors, count, depth, stepDepth);
        return;
    }
#endif
    subtractRotorsPlain(out, n, rotors, count, depth, stepDepth);
}

void resonate(const float* x, int n, const double* c, const double* d, double* s1, double* s2, int lanes)
{
#if defined(__x86_64__)
    if (cpu::hasAvx512F() && cpu::hasAvx2Fma())
    {
        resonateAvx512(x, n, c, d, s1, s2, lanes);
        return;
    }
    if (cpu::hasAvx2Fma())
    {
        resonateAvx(x, n, c, d, s1, s2, lanes);
        return;
    }
#endif
    resonatePlain(x, n, c, d, s1, s2, lanes);
}

VELMOR_CLONES_AVX2 void takenTerms(const Dehummer::TakenSinusoids& taken, int count, double turnRe, double turnIm,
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
VELMOR_CLONES_AVX2 void multiplied(const float* __restrict a, const float* __restrict b, float* __restrict out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
}

/** One pass over the presence spectrum x of n bins: power averaged by gain (taken as it is when
    averaged is false), and the display's magnitudes, which rise at once and else fall alpha of the
    way (taken as they are when held is false). */
VELMOR_CLONES_AVX2 void levelsOf(const std::complex<float>* x, int n, float* power, bool averaged, float gain,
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
} // namespace velmor::audio::dehummer
