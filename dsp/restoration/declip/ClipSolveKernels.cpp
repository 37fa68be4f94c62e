#include "dsp/restoration/declip/ClipSolveKernels.h"

#include "dsp/signal/VectorDispatch.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#include <immintrin.h>
#define VELMOR_CLIP_SOLVE_AVX2 1
#else
#define VELMOR_CLIP_SOLVE_AVX2 0
#endif

namespace velmor::audio::clipsolve
{
namespace
{
double dotPlain(const double* a, const double* b, int n)
{
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

void rowSumsPlain(double* sums, const double* scales, const double* const* rows, int count, int n)
{
    std::fill(sums, sums + n, 0.0);
    for (int k = 0; k < count; ++k)
    {
        const double scale = scales[k];
        const double* x = rows[k];
        for (int j = 0; j < n; ++j)
            sums[j] += scale * x[j];
    }
}

#if VELMOR_CLIP_SOLVE_AVX2
const bool solveHasAvx2 = cpu::hasAvx2();

/** The partial sums in lanes from i on to the last whole four, the rest into lane 0, and the total. */
__attribute__((target("avx2"))) inline double finishAvx2(__m256d sums, const double* a, const double* b, int i, int n)
{
    for (; i + 4 <= n; i += 4)
        sums = _mm256_add_pd(sums, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    alignas(32) double s[4];
    _mm256_store_pd(s, sums);
    for (; i < n; ++i)
        s[0] += a[i] * b[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

__attribute__((target("avx2"))) double dotAvx2(const double* a, const double* b, int n)
{
    return finishAvx2(_mm256_setzero_pd(), a, b, 0, n);
}

/** Four sums in step up to the shortest one's last whole four, then each on alone. A missing
    one repeats the first: its sum is taken and dropped. */
__attribute__((target("avx2"))) void dotsAvx2(int count, const double* const* a, const double* const* b, const int* n,
                                              double* out)
{
    const double* a0 = a[0];
    const double* b0 = b[0];
    const double* a1 = count > 1 ? a[1] : a0;
    const double* b1 = count > 1 ? b[1] : b0;
    const double* a2 = count > 2 ? a[2] : a0;
    const double* b2 = count > 2 ? b[2] : b0;
    const double* a3 = count > 3 ? a[3] : a0;
    const double* b3 = count > 3 ? b[3] : b0;
    int shortest = n[0];
    for (int k = 1; k < count; ++k)
        shortest = std::min(shortest, n[k]);
    __m256d s0 = _mm256_setzero_pd();
    __m256d s1 = _mm256_setzero_pd();
    __m256d s2 = _mm256_setzero_pd();
    __m256d s3 = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 <= shortest; i += 4)
    {
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(a0 + i), _mm256_loadu_pd(b0 + i)));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(a1 + i), _mm256_loadu_pd(b1 + i)));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_loadu_pd(a2 + i), _mm256_loadu_pd(b2 + i)));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_loadu_pd(a3 + i), _mm256_loadu_pd(b3 + i)));
    }
    out[0] = finishAvx2(s0, a0, b0, i, n[0]);
    if (count > 1)
        out[1] = finishAvx2(s1, a1, b1, i, n[1]);
    if (count > 2)
        out[2] = finishAvx2(s2, a2, b2, i, n[2]);
    if (count > 3)
        out[3] = finishAvx2(s3, a3, b3, i, n[3]);
}

/** Sixteen elements at a time held in registers while every row adds to them, then four, then
    the rest. */
__attribute__((target("avx2"))) void rowSumsAvx2(double* sums, const double* scales, const double* const* rows,
                                                 int count, int n)
{
    int j = 0;
    for (; j + 16 <= n; j += 16)
    {
        __m256d s0 = _mm256_setzero_pd();
        __m256d s1 = _mm256_setzero_pd();
        __m256d s2 = _mm256_setzero_pd();
        __m256d s3 = _mm256_setzero_pd();
        for (int k = 0; k < count; ++k)
        {
            const __m256d scale = _mm256_broadcast_sd(scales + k);
            const double* x = rows[k] + j;
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(scale, _mm256_loadu_pd(x)));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(scale, _mm256_loadu_pd(x + 4)));
            s2 = _mm256_add_pd(s2, _mm256_mul_pd(scale, _mm256_loadu_pd(x + 8)));
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(scale, _mm256_loadu_pd(x + 12)));
        }
        _mm256_storeu_pd(sums + j, s0);
        _mm256_storeu_pd(sums + j + 4, s1);
        _mm256_storeu_pd(sums + j + 8, s2);
        _mm256_storeu_pd(sums + j + 12, s3);
    }
    for (; j + 4 <= n; j += 4)
    {
        __m256d s = _mm256_setzero_pd();
        for (int k = 0; k < count; ++k)
            s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(scales + k), _mm256_loadu_pd(rows[k] + j)));
        _mm256_storeu_pd(sums + j, s);
    }
    if (j < n)
    {
        // The last few in the lanes of one register, the lanes beyond them neither read nor written.
        const __m256i lanes = _mm256_set_epi64x(3, 2, 1, 0);
        const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - j), lanes);
        __m256d s = _mm256_setzero_pd();
        for (int k = 0; k < count; ++k)
            s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(scales + k), _mm256_maskload_pd(rows[k] + j, mask)));
        _mm256_maskstore_pd(sums + j, mask, s);
    }
}

__attribute__((target("avx2"))) void scaleAvx2(double* x, double factor, int n)
{
    const __m256d f = _mm256_set1_pd(factor);
    int j = 0;
    for (; j + 4 <= n; j += 4)
        _mm256_storeu_pd(x + j, _mm256_mul_pd(_mm256_loadu_pd(x + j), f));
    for (; j < n; ++j)
        x[j] *= factor;
}
#endif
} // namespace

double dot(const double* a, const double* b, int n)
{
#if VELMOR_CLIP_SOLVE_AVX2
    if (solveHasAvx2)
        return dotAvx2(a, b, n);
#endif
    return dotPlain(a, b, n);
}

void dots(int count, const double* const* a, const double* const* b, const int* n, double* out)
{
    if (count <= 0)
        return;
#if VELMOR_CLIP_SOLVE_AVX2
    if (solveHasAvx2)
    {
        dotsAvx2(std::min(count, sideBySide), a, b, n, out);
        return;
    }
#endif
    for (int k = 0; k < std::min(count, sideBySide); ++k)
        out[k] = dotPlain(a[k], b[k], n[k]);
}

void correlation(const double* x, int n, int lags, double* r)
{
    const double* a[sideBySide];
    const double* b[sideBySide];
    std::fill(a, a + sideBySide, x);
    int lengths[sideBySide];
    for (int k = 0; k < lags; k += sideBySide)
    {
        const int count = std::min(sideBySide, lags - k);
        for (int l = 0; l < count; ++l)
        {
            b[l] = x + k + l;
            lengths[l] = n - k - l;
        }
        dots(count, a, b, lengths, r + k);
    }
}

void rowSums(double* sums, const double* scales, const double* const* rows, int count, int n)
{
#if VELMOR_CLIP_SOLVE_AVX2
    if (solveHasAvx2)
    {
        rowSumsAvx2(sums, scales, rows, count, n);
        return;
    }
#endif
    rowSumsPlain(sums, scales, rows, count, n);
}

void scale(double* x, double factor, int n)
{
#if VELMOR_CLIP_SOLVE_AVX2
    if (solveHasAvx2)
    {
        scaleAvx2(x, factor, n);
        return;
    }
#endif
    for (int j = 0; j < n; ++j)
        x[j] *= factor;
}
} // namespace velmor::audio::clipsolve
