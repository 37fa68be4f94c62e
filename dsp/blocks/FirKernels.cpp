#include "dsp/blocks/FirKernels.h"

#include "dsp/signal/VectorDispatch.h"

#include <cstring>

#include <immintrin.h>

namespace velmor::audio::firkernels
{
// Products in GCC vector types: the element-wise arithmetic is the same at every width, so the
// AVX version gives the same results as the SSE one.
using Vector4 = float __attribute__((vector_size(16)));
using Vector8 = float __attribute__((vector_size(32)));
using Vector16 = float __attribute__((vector_size(64)));

/** out[i ..] = the sum over k of x[k][i ..] * h[k][i ..] over the given number of chunks: the sums
    stay in registers, so each spectrum is read once and the result written once. */
template <typename Vector, int chunks>
inline __attribute__((always_inline)) void sumOfProductsAt(const float* const* x, const float* const* h, int pairs,
                                                           float* out, int i)
{
    constexpr int width = static_cast<int>(sizeof(Vector) / sizeof(float));
    constexpr int perChunk = chunkBins / width;
    constexpr int vectors = chunks * perChunk;
    Vector re[vectors] = {};
    Vector im[vectors] = {};
    for (int k = 0; k < pairs; ++k)
    {
        const float* a = x[k] + i;
        const float* b = h[k] + i;
#pragma GCC unroll 8
        for (int v = 0; v < vectors; ++v)
        {
            const int at = v / perChunk * vectorFloats + v % perChunk * width;
            Vector ar, ai, br, bi;
            std::memcpy(&ar, a + at, sizeof(Vector));
            std::memcpy(&ai, a + at + chunkBins, sizeof(Vector));
            std::memcpy(&br, b + at, sizeof(Vector));
            std::memcpy(&bi, b + at + chunkBins, sizeof(Vector));
            re[v] += ar * br - ai * bi;
            im[v] += ai * br + ar * bi;
        }
    }
#pragma GCC unroll 8
    for (int v = 0; v < vectors; ++v)
    {
        const int at = i + v / perChunk * vectorFloats + v % perChunk * width;
        std::memcpy(out + at, &re[v], sizeof(Vector));
        std::memcpy(out + at + chunkBins, &im[v], sizeof(Vector));
    }
}

/** Two chunks at a step where they fill few registers, for more independent sums in flight. */
template <typename Vector>
inline __attribute__((always_inline)) void sumOfProductsWith(const float* const* x, const float* const* h, int pairs,
                                                             float* out, int floats)
{
    constexpr int step = sizeof(Vector) == 16 ? 1 : 2;
    int i = 0;
    for (; i + step * vectorFloats <= floats; i += step * vectorFloats)
        sumOfProductsAt<Vector, step>(x, h, pairs, out, i);
    for (; i < floats; i += vectorFloats)
        sumOfProductsAt<Vector, 1>(x, h, pairs, out, i);
}

void sumOfProductsSse(const float* const* x, const float* const* h, int pairs, float* out, int floats)
{
    sumOfProductsWith<Vector4>(x, h, pairs, out, floats);
}

__attribute__((target("avx2"))) void sumOfProductsAvx(const float* const* x, const float* const* h, int pairs,
                                                      float* out, int floats)
{
    sumOfProductsWith<Vector8>(x, h, pairs, out, floats);
}

// The 512-bit instructions include fused multiply-adds, which would round differently: kept apart.
// Only GCC can say so per function (as for the wide clones); clang keeps to 256 bits.
#if defined(__GNUC__) && !defined(__clang__)
#define VELMOR_FIR_AVX512 1
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void
sumOfProductsAvx512(const float* const* x, const float* const* h, int pairs, float* out, int floats)
{
    sumOfProductsWith<Vector16>(x, h, pairs, out, floats);
}
#endif

/** out = the sum over k of x[k] * h[k], complex arrays of floats values (a multiple of
    vectorFloats) in chunks. */
void sumOfProducts(const float* const* x, const float* const* h, int pairs, float* out, int floats)
{
#if defined(VELMOR_FIR_AVX512)
    if (cpu::hasAvx512F())
    {
        sumOfProductsAvx512(x, h, pairs, out, floats);
        return;
    }
#endif
    if (cpu::hasAvx2())
        sumOfProductsAvx(x, h, pairs, out, floats);
    else
        sumOfProductsSse(x, h, pairs, out, floats);
}

/** Eight complex values (a, b) as their real and imaginary parts. */
__attribute__((target("avx2"))) inline void splitEight(__m256 a, __m256 b, __m256& re, __m256& im)
{
    // Within each 128-bit lane, then the lanes' halves into order.
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                                _MM_SHUFFLE(3, 1, 2, 0)));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                                _MM_SHUFFLE(3, 1, 2, 0)));
}

/** Real and imaginary parts of eight complex values as interleaved (a, b). */
__attribute__((target("avx2"))) inline void joinEight(__m256 re, __m256 im, __m256& a, __m256& b)
{
    const __m256 low = _mm256_unpacklo_ps(re, im);
    const __m256 high = _mm256_unpackhi_ps(re, im);
    a = _mm256_permute2f128_ps(low, high, 0x20);
    b = _mm256_permute2f128_ps(low, high, 0x31);
}

// The pair packing below moves values and adds or subtracts them in the same order in every
// form, so the vector forms give exactly the results of the scalar ones.

/** z = a + i b, sample by sample; b null is silence. */
void interleaveScalar(const float* a, const float* b, float* z, int from, int n)
{
    for (int j = from; j < n; ++j)
    {
        z[2 * j] = a[j];
        z[2 * j + 1] = b != nullptr ? b[j] : 0.0f;
    }
}

__attribute__((target("avx2"))) void interleaveAvx(const float* a, const float* b, float* z, int n)
{
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        const __m256 x = _mm256_loadu_ps(a + j);
        const __m256 y = b != nullptr ? _mm256_loadu_ps(b + j) : _mm256_setzero_ps();
        const __m256 low = _mm256_unpacklo_ps(x, y);
        const __m256 high = _mm256_unpackhi_ps(x, y);
        _mm256_storeu_ps(z + 2 * j, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(z + 2 * j + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    interleaveScalar(a, b, z, j, n);
}

void interleave(const float* a, const float* b, float* z, int n)
{
    if (cpu::hasAvx2())
        interleaveAvx(a, b, z, n);
    else
        interleaveScalar(a, b, z, 0, n);
}

/** a = Re z, b = Im z (b null: only a). */
void deinterleaveScalar(const float* z, float* a, float* b, int from, int n)
{
    for (int j = from; j < n; ++j)
    {
        a[j] = z[2 * j];
        if (b != nullptr)
            b[j] = z[2 * j + 1];
    }
}

__attribute__((target("avx2"))) void deinterleaveAvx(const float* z, float* a, float* b, int n)
{
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        const __m256 first = _mm256_loadu_ps(z + 2 * j);
        const __m256 second = _mm256_loadu_ps(z + 2 * j + 8);
        // Within each 128-bit lane, then the lanes' halves into order.
        const __m256 re = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        _mm256_storeu_ps(a + j, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(re), _MM_SHUFFLE(3, 1, 2, 0))));
        if (b != nullptr)
        {
            const __m256 im = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
            _mm256_storeu_ps(b + j,
                             _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(im), _MM_SHUFFLE(3, 1, 2, 0))));
        }
    }
    deinterleaveScalar(z, a, b, j, n);
}

void deinterleave(const float* z, float* a, float* b, int n)
{
    if (cpu::hasAvx2())
        deinterleaveAvx(z, a, b, n);
    else
        deinterleaveScalar(z, a, b, 0, n);
}

/** The half spectra (bins 0 .. n/2, in chunks) of real a and b from the n-point transform z of
    a + i b: A = (Z[k] + conj Z[n-k]) / 2, B = (Z[k] - conj Z[n-k]) / 2i; bins from on. b null:
    only A. */
void splitSpectraScalar(const float* z, int n, float* a, float* b, int from)
{
    for (int k = from; k < n / 2; ++k)
    {
        const float re = z[2 * k];
        const float im = z[2 * k + 1];
        const float mirrorRe = z[2 * (n - k)];
        const float mirrorIm = z[2 * (n - k) + 1];
        a[chunkedAt(k)] = 0.5f * (re + mirrorRe);
        a[chunkedAt(k) + chunkBins] = 0.5f * (im + -mirrorIm);
        if (b != nullptr)
        {
            b[chunkedAt(k)] = 0.5f * (im + mirrorIm);
            b[chunkedAt(k) + chunkBins] = 0.5f * (-re + mirrorRe);
        }
    }
}

/** From bin 0 on, eight bins at a time: z has an entry n (read, not used). */
__attribute__((target("avx2"))) void splitSpectraAvx(const float* z, int n, float* a, float* b)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 negative = _mm256_set1_ps(-0.0f);
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int k = 0; k < n / 2; k += 8)
    {
        __m256 re, im, mirrorRe, mirrorIm;
        splitEight(_mm256_loadu_ps(z + 2 * k), _mm256_loadu_ps(z + 2 * k + 8), re, im);
        splitEight(_mm256_loadu_ps(z + 2 * (n - k - 7)), _mm256_loadu_ps(z + 2 * (n - k - 7) + 8), mirrorRe, mirrorIm);
        mirrorRe = _mm256_permutevar8x32_ps(mirrorRe, reverse);
        mirrorIm = _mm256_permutevar8x32_ps(mirrorIm, reverse);
        _mm256_storeu_ps(a + chunkedAt(k), _mm256_mul_ps(half, _mm256_add_ps(re, mirrorRe)));
        _mm256_storeu_ps(a + chunkedAt(k) + chunkBins,
                         _mm256_mul_ps(half, _mm256_add_ps(im, _mm256_xor_ps(mirrorIm, negative))));
        if (b != nullptr)
        {
            _mm256_storeu_ps(b + chunkedAt(k), _mm256_mul_ps(half, _mm256_add_ps(im, mirrorIm)));
            _mm256_storeu_ps(b + chunkedAt(k) + chunkBins,
                             _mm256_mul_ps(half, _mm256_add_ps(_mm256_xor_ps(re, negative), mirrorRe)));
        }
    }
}

/** z: n + 1 entries, the last free. */
void splitSpectra(const float* z, int n, float* a, float* b)
{
    const int half = n / 2;
    if (cpu::hasAvx2() && half % 8 == 0)
        splitSpectraAvx(z, n, a, b);
    else
        splitSpectraScalar(z, n, a, b, 1);
    a[0] = z[0];
    a[chunkBins] = 0.0f;
    a[chunkedAt(half)] = z[2 * half];
    a[chunkedAt(half) + chunkBins] = 0.0f;
    if (b != nullptr)
    {
        b[0] = z[1];
        b[chunkBins] = 0.0f;
        b[chunkedAt(half)] = z[2 * half + 1];
        b[chunkedAt(half) + chunkBins] = 0.0f;
    }
}

/** The n-point spectrum z whose inverse transform is a + i b, from the half spectra (in chunks)
    of real a and b (b null: silence), bins from on: Z[k] = A[k] + i B[k],
    Z[n-k] = conj A[k] + i conj B[k]. */
void joinSpectraScalar(const float* a, const float* b, int n, float* z, int from)
{
    for (int k = from; k < n / 2; ++k)
    {
        const float aRe = a[chunkedAt(k)];
        const float aIm = a[chunkedAt(k) + chunkBins];
        const float bRe = b != nullptr ? b[chunkedAt(k)] : 0.0f;
        const float bIm = b != nullptr ? b[chunkedAt(k) + chunkBins] : 0.0f;
        z[2 * k] = aRe - bIm;
        z[2 * k + 1] = aIm + bRe;
        z[2 * (n - k)] = aRe + bIm;
        z[2 * (n - k) + 1] = -aIm + bRe;
    }
}

/** From bin 0 on, eight bins at a time: z has an entry n (written, not used). */
__attribute__((target("avx2"))) void joinSpectraAvx(const float* a, const float* b, int n, float* z)
{
    const __m256 negative = _mm256_set1_ps(-0.0f);
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int k = 0; k < n / 2; k += 8)
    {
        const __m256 aRe = _mm256_loadu_ps(a + chunkedAt(k));
        const __m256 aIm = _mm256_loadu_ps(a + chunkedAt(k) + chunkBins);
        const __m256 bRe = b != nullptr ? _mm256_loadu_ps(b + chunkedAt(k)) : _mm256_setzero_ps();
        const __m256 bIm = b != nullptr ? _mm256_loadu_ps(b + chunkedAt(k) + chunkBins) : _mm256_setzero_ps();
        __m256 first, second;
        joinEight(_mm256_sub_ps(aRe, bIm), _mm256_add_ps(aIm, bRe), first, second);
        _mm256_storeu_ps(z + 2 * k, first);
        _mm256_storeu_ps(z + 2 * k + 8, second);
        // Entries n-k-7 .. n-k, the mirrors of bins k+7 .. k.
        joinEight(_mm256_permutevar8x32_ps(_mm256_add_ps(aRe, bIm), reverse),
                  _mm256_permutevar8x32_ps(_mm256_add_ps(_mm256_xor_ps(aIm, negative), bRe), reverse), first, second);
        _mm256_storeu_ps(z + 2 * (n - k - 7), first);
        _mm256_storeu_ps(z + 2 * (n - k - 7) + 8, second);
    }
}

/** The imaginary parts of bins 0 and n/2 are taken as 0, as a complex-to-real transform takes
    them. z: n + 1 entries, the last free. */
void joinSpectra(const float* a, const float* b, int n, float* z)
{
    const int half = n / 2;
    if (cpu::hasAvx2() && half % 8 == 0)
        joinSpectraAvx(a, b, n, z);
    else
        joinSpectraScalar(a, b, n, z, 1);
    z[0] = a[0];
    z[1] = b != nullptr ? b[0] : 0.0f;
    z[2 * half] = a[chunkedAt(half)];
    z[2 * half + 1] = b != nullptr ? b[chunkedAt(half)] : 0.0f;
}

// A real signal of 2m samples is transformed as the m-point complex signal z of its sample pairs
// (x[2j] + i x[2j+1]); its half spectrum is unpacked from z's spectrum with the twiddles
// W^k = exp(-i pi k / m), k < m (real parts, then imaginary parts), and packed back for the
// inverse. The vector forms do the scalar forms' arithmetic in the same order.

/** X (bins from .. m - 1, in chunks) from Z, whose entry m is a copy of entry 0:
    X[k] = E + W^k O with E = (Z[k] + conj Z[m-k]) / 2 and O = (Z[k] - conj Z[m-k]) / 2i. */
void unpackRealScalar(const float* z, const float* wr, const float* wi, int m, float* x, int from)
{
    for (int k = from; k < m; ++k)
    {
        const float ar = z[2 * k];
        const float ai = z[2 * k + 1];
        const float br = z[2 * (m - k)];
        const float bi = -z[2 * (m - k) + 1];
        const float er = 0.5f * (ar + br);
        const float ei = 0.5f * (ai + bi);
        const float dr = 0.5f * (ar - br);
        const float di = 0.5f * (ai - bi);
        x[chunkedAt(k)] = er + (wr[k] * di + wi[k] * dr);
        x[chunkedAt(k) + chunkBins] = ei + (wi[k] * di - wr[k] * dr);
    }
}

__attribute__((target("avx2"))) void unpackRealAvx(const float* z, const float* wr, const float* wi, int m, float* x)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 negative = _mm256_set1_ps(-0.0f);
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int k = 0; k < m; k += 8)
    {
        __m256 ar, ai, mr, mi;
        splitEight(_mm256_loadu_ps(z + 2 * k), _mm256_loadu_ps(z + 2 * k + 8), ar, ai);
        splitEight(_mm256_loadu_ps(z + 2 * (m - k - 7)), _mm256_loadu_ps(z + 2 * (m - k - 7) + 8), mr, mi);
        const __m256 br = _mm256_permutevar8x32_ps(mr, reverse);
        const __m256 bi = _mm256_xor_ps(_mm256_permutevar8x32_ps(mi, reverse), negative);
        const __m256 er = _mm256_mul_ps(half, _mm256_add_ps(ar, br));
        const __m256 ei = _mm256_mul_ps(half, _mm256_add_ps(ai, bi));
        const __m256 dr = _mm256_mul_ps(half, _mm256_sub_ps(ar, br));
        const __m256 di = _mm256_mul_ps(half, _mm256_sub_ps(ai, bi));
        const __m256 cr = _mm256_loadu_ps(wr + k);
        const __m256 ci = _mm256_loadu_ps(wi + k);
        float* out = x + chunkedAt(k);
        _mm256_storeu_ps(out, _mm256_add_ps(er, _mm256_add_ps(_mm256_mul_ps(cr, di), _mm256_mul_ps(ci, dr))));
        _mm256_storeu_ps(out + chunkBins,
                         _mm256_add_ps(ei, _mm256_sub_ps(_mm256_mul_ps(ci, di), _mm256_mul_ps(cr, dr))));
    }
}

/** The half spectrum x (bins 0 .. m, in chunks) of the real signal whose sample pairs z (m + 1
    entries, the last free) transform to; the twiddles wr, wi. */
void unpackReal(float* z, const float* wr, const float* wi, int m, float* x)
{
    z[2 * m] = z[0];
    z[2 * m + 1] = z[1];
    if (cpu::hasAvx2() && m % 8 == 0)
        unpackRealAvx(z, wr, wi, m, x);
    else
        unpackRealScalar(z, wr, wi, m, x, 0);
    x[chunkedAt(m)] = z[0] - z[1];
    x[chunkedAt(m) + chunkBins] = 0.0f;
}

/** Z (entries from .. m - 1) from X (bins 0 .. m, in chunks):
    Z[k] = (X[k] + conj X[m-k]) + i conj(W^k) (X[k] - conj X[m-k]). */
void packRealScalar(const float* x, const float* wr, const float* wi, int m, float* z, int from)
{
    for (int k = from; k < m; ++k)
    {
        const float ar = x[chunkedAt(k)];
        const float ai = x[chunkedAt(k) + chunkBins];
        const float br = x[chunkedAt(m - k)];
        const float bi = -x[chunkedAt(m - k) + chunkBins];
        const float sr = ar + br;
        const float si = ai + bi;
        const float dr = ar - br;
        const float di = ai - bi;
        z[2 * k] = sr - (wr[k] * di - wi[k] * dr);
        z[2 * k + 1] = si + (wr[k] * dr + wi[k] * di);
    }
}

__attribute__((target("avx2"))) void packRealAvx(const float* x, const float* wr, const float* wi, int m, float* z)
{
    const __m256 negative = _mm256_set1_ps(-0.0f);
    // Bins m-k .. m-k-7 from the eight below m-k and the one at m-k.
    const __m256i reverse = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
    for (int k = 0; k < m; k += 8)
    {
        const float* at = x + chunkedAt(k);
        const float* below = x + chunkedAt(m - k - 8);
        const float* from = x + chunkedAt(m - k);
        const __m256 ar = _mm256_loadu_ps(at);
        const __m256 ai = _mm256_loadu_ps(at + chunkBins);
        const __m256 br =
            _mm256_blend_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(below), reverse), _mm256_loadu_ps(from), 1);
        const __m256 bi =
            _mm256_xor_ps(_mm256_blend_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(below + chunkBins), reverse),
                                          _mm256_loadu_ps(from + chunkBins), 1),
                          negative);
        const __m256 sr = _mm256_add_ps(ar, br);
        const __m256 si = _mm256_add_ps(ai, bi);
        const __m256 dr = _mm256_sub_ps(ar, br);
        const __m256 di = _mm256_sub_ps(ai, bi);
        const __m256 cr = _mm256_loadu_ps(wr + k);
        const __m256 ci = _mm256_loadu_ps(wi + k);
        __m256 first, second;
        joinEight(_mm256_sub_ps(sr, _mm256_sub_ps(_mm256_mul_ps(cr, di), _mm256_mul_ps(ci, dr))),
                  _mm256_add_ps(si, _mm256_add_ps(_mm256_mul_ps(cr, dr), _mm256_mul_ps(ci, di))), first, second);
        _mm256_storeu_ps(z + 2 * k, first);
        _mm256_storeu_ps(z + 2 * k + 8, second);
    }
}

/** The m-point spectrum z whose inverse transform is 2m times the sample pairs of the real signal
    with half spectrum x (bins 0 .. m, in chunks; the imaginary parts of bins 0 and m are taken
    as 0, as a complex-to-real transform takes them). */
void packReal(float* x, const float* wr, const float* wi, int m, float* z)
{
    x[chunkBins] = 0.0f;
    x[chunkedAt(m) + chunkBins] = 0.0f;
    if (cpu::hasAvx2() && m % 8 == 0)
        packRealAvx(x, wr, wi, m, z);
    else
        packRealScalar(x, wr, wi, m, z, 0);
}
} // namespace velmor::audio::firkernels
