/*
 * Computes the dot products, row sums and column subtractions of a banded solver, each in plain
 * code and, on x86-64 ELF builds, in AVX2 and in some cases AVX-512. The public functions at the
 * end choose a version for each call from two processor flags read at start-up, so callers never
 * see which one ran. All versions have to give the same bits, which is why the lane layout, the
 * order of additions and the separate rounding of products are repeated in each. A change to the
 * arithmetic of one version therefore has to be made in its siblings too. Apart from the flags
 * nothing is shared: the functions work on the caller's arrays and allocate nothing.
 */
#include "dsp/restoration/declip/ClipSolveKernels.h"

#include "dsp/signal/VectorDispatch.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#include <immintrin.h>
// Gates the AVX-512 code as well as the AVX2 code. The functions carry their own target
// attributes, so the file needs no special compiler flags and the choice is left to run time.
#define VELMOR_CLIP_SOLVE_AVX2 1
#else
#define VELMOR_CLIP_SOLVE_AVX2 0
#endif

namespace velmor::audio::clipsolve
{
namespace
{
// The scalar twin of dotAvx2: s0 to s3 stand for the four lanes of one register. With n = 6, s0
// takes products 0, 4 and 5, while s1, s2 and s3 take products 1, 2 and 3. Floating-point addition
// is not associative, so one running sum would round differently. An n of zero or less gives 0.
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
    // The same pairing as in finishAvx2; adding from left to right could change the last bit.
    return (s0 + s1) + (s2 + s3);
}

// Each element depends only on its own column of the rows, so the wider versions may take elements
// in any grouping as long as the rows are added in the order k = 0, 1, 2 and so on. With a count
// of 0 the sums come out as zeros times factor.
void rowSumsPlain(double* sums, const double* scales, const double* const* rows, int count, int n, double factor)
{
    std::fill(sums, sums + n, 0.0);
    for (int k = 0; k < count; ++k)
    {
        const double scale = scales[k];
        const double* x = rows[k];
        for (int j = 0; j < n; ++j)
            sums[j] += scale * x[j];
    }
    // Factor is applied to the finished sum. Folding it into the scales would round once per row
    // instead of once per element.
    for (int j = 0; j < n; ++j)
        sums[j] *= factor;
}

// Targets needs n - 1 pointers, each to a shorter span than the one before. With n = 3, targets[0]
// loses column[1] times column[1] and column[2], and targets[1] loses column[2] squared.
void subtractOuterPlain(double* const* targets, const double* column, int n)
{
    for (int k = 1; k < n; ++k)
    {
        double* target = targets[k - 1];
        const double scale = column[k];
        const double* x = column + k;
        for (int j = 0; j < n - k; ++j)
            target[j] -= scale * x[j];
    }
}

// An entry at index k of a lies level with index k - 1 of b. With na = 4 and nb = 3, targets[0]
// loses a[2] times a[2] and a[3], then b[1] times b[1] and b[2]; targets[1] loses a[3] squared,
// then b[2] squared. Once k reaches na the first inner loop is empty and a is no longer read.
void subtractOuterPairPlain(double* const* targets, const double* a, int na, const double* b, int nb)
{
    for (int k = 2; k <= nb; ++k)
    {
        double* target = targets[k - 2];
        for (int j = 0; j < na - k; ++j)
            target[j] -= a[k] * a[k + j];
        for (int j = 0; j < nb - k + 1; ++j)
            target[j] -= b[k - 1] * b[k - 1 + j];
    }
}

#if VELMOR_CLIP_SOLVE_AVX2
// Sums shorter than this take a step of four at most: plain code takes them sooner.
constexpr int shortSum = 8;
// Set during static initialisation. A call made before that finds them false and takes the plain
// path, which gives the same results.
const bool solveHasAvx2 = cpu::hasAvx2();
const bool solveHasAvx512 = cpu::hasAvx512F();

/** The partial sums in lanes from i on to the last whole four, the rest into lane 0, and the total. */
__attribute__((target("avx2"))) inline double finishAvx2(__m256d sums, const double* a, const double* b, int i, int n)
{
    // Requires i to be a multiple of four on entry, so that product i still falls into lane 0 as
    // it does in dotPlain.
    for (; i + 4 <= n; i += 4)
        sums = _mm256_add_pd(sums, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    alignas(32) double s[4];
    _mm256_store_pd(s, sums);
    // At most three products are left, and they go to lane 0 one by one, just as dotPlain adds its
    // rest to s0.
    for (; i < n; ++i)
        s[0] += a[i] * b[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

__attribute__((target("avx2"))) double dotAvx2(const double* a, const double* b, int n)
{
    return finishAvx2(_mm256_setzero_pd(), a, b, 0, n);
}

/** Sums in step up to the shortest one's last whole four, then each on alone. A missing one
    repeats the first: its sum is taken and dropped. Eight at once keep both adders busy while
    each sum waits on its last addition. */
template <int Count>
__attribute__((target("avx2"))) inline void dotsInStepAvx2(int count, const double* const* a, const double* const* b,
                                                           const int* n, double* out)
{
    // Filling the unused places with the first pair keeps the loops at a fixed Count, so they can
    // be unrolled fully, and keeps every read inside valid arrays.
    const double* as[Count];
    const double* bs[Count];
    int shortest = n[0];
    for (int k = 0; k < Count; ++k)
    {
        as[k] = k < count ? a[k] : a[0];
        bs[k] = k < count ? b[k] : b[0];
        // Only real sums can lower the limit. The fillers are copies of the first, whose length
        // the limit already respects.
        if (k < count)
            shortest = std::min(shortest, n[k]);
    }
    __m256d s[Count];
#pragma GCC unroll 8
    for (int k = 0; k < Count; ++k)
        s[k] = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 <= shortest; i += 4)
    {
#pragma GCC unroll 8
        for (int k = 0; k < Count; ++k)
            s[k] = _mm256_add_pd(s[k], _mm256_mul_pd(_mm256_loadu_pd(as[k] + i), _mm256_loadu_pd(bs[k] + i)));
    }
#pragma GCC unroll 8
    // Each sum goes on from the shared i to its own length, so the step count imposed by the
    // shortest one does not alter its result. Entries of out from count on are left untouched.
    for (int k = 0; k < Count; ++k)
        if (k < count)
            out[k] = finishAvx2(s[k], as[k], bs[k], i, n[k]);
}

// Expects a count from 1 to 8: n[0] is read at once, and the widest step below holds eight sums.
__attribute__((target("avx2"))) void dotsAvx2(int count, const double* const* a, const double* const* b, const int* n,
                                              double* out)
{
    // Sums too short to share a step of four are each taken alone, the shortest in plain code.
    int shortest = n[0];
    for (int k = 1; k < count; ++k)
        shortest = std::min(shortest, n[k]);
    if (shortest < shortSum)
    {
        // With lengths 20 and 5, the first goes to dotAvx2 and the second to dotPlain. Either
        // would return the same value, so shortSum affects speed only.
        for (int k = 0; k < count; ++k)
            out[k] = n[k] < shortSum ? dotPlain(a[k], b[k], n[k]) : dotAvx2(a[k], b[k], n[k]);
        return;
    }
    if (count <= 4)
        dotsInStepAvx2<4>(count, a, b, n, out);
    else
        dotsInStepAvx2<8>(count, a, b, n, out);
}

/** Eight lags of one stretch in step: each four of the stretch is read once for all of them. */
__attribute__((target("avx2"))) void eightLagsAvx2(const double* x, int n, int lag, double* r)
{
    // Writes r[0] to r[7] for the lags from lag to lag + 7. The caller keeps lag + 7 at n or
    // below, so no length is negative.
    __m256d s[8];
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l)
        s[l] = _mm256_setzero_pd();
    // The longest lag has the fewest products.
    const int shortest = n - lag - 7;
    int i = 0;
    // With n = 20 and lag = 8, shortest is 5 and one step of four is shared. Lag 8 then finishes
    // its other 8 products alone, and lag 15 its last one.
    for (; i + 4 <= shortest; i += 4)
    {
        const __m256d a = _mm256_loadu_pd(x + i);
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l)
            s[l] = _mm256_add_pd(s[l], _mm256_mul_pd(a, _mm256_loadu_pd(x + lag + l + i)));
    }
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l)
        r[l] = finishAvx2(s[l], x, x + lag + l, i, n - lag - l);
}

/** Thirty-two elements at a time held in registers while every row adds to them, eight sums
    apart that do not wait on each other, then four, then the rest. */
__attribute__((target("avx2"))) void rowSumsAvx2(double* sums, const double* scales, const double* const* rows,
                                                 int count, int n, double factor)
{
    const __m256d f = _mm256_set1_pd(factor);
    int j = 0;
    // Elements are the outer loop and rows the inner one, so the running sums stay out of memory
    // until all rows are in. Each element still sees the rows in the order of rowSumsPlain.
    for (; j + 32 <= n; j += 32)
    {
        __m256d s[8];
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v)
            s[v] = _mm256_setzero_pd();
        for (int k = 0; k < count; ++k)
        {
            const __m256d scale = _mm256_broadcast_sd(scales + k);
            const double* x = rows[k] + j;
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v)
                s[v] = _mm256_add_pd(s[v], _mm256_mul_pd(scale, _mm256_loadu_pd(x + 4 * v)));
        }
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v)
            _mm256_storeu_pd(sums + j + 4 * v, _mm256_mul_pd(s[v], f));
    }
    for (; j + 4 <= n; j += 4)
    {
        __m256d s = _mm256_setzero_pd();
        for (int k = 0; k < count; ++k)
            s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(scales + k), _mm256_loadu_pd(rows[k] + j)));
        _mm256_storeu_pd(sums + j, _mm256_mul_pd(s, f));
    }
    if (j < n)
    {
        // The last few in the lanes of one register, the lanes beyond them neither read nor written.
        const __m256i lanes = _mm256_set_epi64x(3, 2, 1, 0);
        // A lane is active where its index is below the number left: with three left, lanes 0, 1
        // and 2 are set and lane 3 is clear.
        const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - j), lanes);
        __m256d s = _mm256_setzero_pd();
        for (int k = 0; k < count; ++k)
            s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(scales + k), _mm256_maskload_pd(rows[k] + j, mask)));
        _mm256_maskstore_pd(sums + j, mask, _mm256_mul_pd(s, f));
    }
}

/** Up to sixty-four elements, the last of the registers masked to those left: every row adds to
    all of them in turn. Products and sums stay apart, as in the other widths. */
template <int Registers>
__attribute__((target("avx512f"), optimize("fp-contract=off"))) inline void
rowSumsStretchAvx512(double* sums, const double* scales, const double* const* rows, int count, int j, __mmask8 last,
                     __m512d f)
{
    // Registers is a template argument so that the loops over it have a fixed length. All
    // registers but the last are full; with Registers = 1 the loops over full ones do nothing and
    // the masked one does all the work.
    __m512d s[Registers];
#pragma GCC unroll 8
    for (int v = 0; v < Registers; ++v)
        s[v] = _mm512_setzero_pd();
    for (int k = 0; k < count; ++k)
    {
        const __m512d scale = _mm512_set1_pd(scales[k]);
        const double* x = rows[k] + j;
#pragma GCC unroll 8
        for (int v = 0; v < Registers - 1; ++v)
            s[v] = _mm512_add_pd(s[v], _mm512_mul_pd(scale, _mm512_loadu_pd(x + 8 * v)));
        s[Registers - 1] =
            _mm512_add_pd(s[Registers - 1], _mm512_mul_pd(scale, _mm512_maskz_loadu_pd(last, x + 8 * (Registers - 1))));
    }
#pragma GCC unroll 8
    for (int v = 0; v < Registers - 1; ++v)
        _mm512_storeu_pd(sums + j + 8 * v, _mm512_mul_pd(s[v], f));
    _mm512_mask_storeu_pd(sums + j + 8 * (Registers - 1), last, _mm512_mul_pd(s[Registers - 1], f));
}

// AVX-512F includes fused multiply-adds, and the compiler could merge a product and its sum into
// one. That would skip a rounding and break the match with the other versions, so contraction is
// turned off here and in the other AVX-512 functions.
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void
rowSumsAvx512(double* sums, const double* scales, const double* const* rows, int count, int n, double factor)
{
    const __m512d f = _mm512_set1_pd(factor);
    int j = 0;
    for (; j + 64 <= n; j += 64)
        rowSumsStretchAvx512<8>(sums, scales, rows, count, j, 0xff, f);
    const int left = n - j;
    if (left <= 0)
        return;
    // Rounds up to whole registers and masks the last one. With 21 left there are 3 registers and
    // 21 - 16 = 5 lanes, a mask of 0x1f; with 16 left there are 2 and the mask is 0xff.
    const int registers = (left + 7) / 8;
    const auto last = static_cast<__mmask8>((1u << (left - 8 * (registers - 1))) - 1u);
    // Turns the run-time count into the template argument. At most 63 elements are left here, so
    // the default case is exactly eight registers, for 57 to 63 left.
    switch (registers)
    {
    case 1:
        rowSumsStretchAvx512<1>(sums, scales, rows, count, j, last, f);
        break;
    case 2:
        rowSumsStretchAvx512<2>(sums, scales, rows, count, j, last, f);
        break;
    case 3:
        rowSumsStretchAvx512<3>(sums, scales, rows, count, j, last, f);
        break;
    case 4:
        rowSumsStretchAvx512<4>(sums, scales, rows, count, j, last, f);
        break;
    case 5:
        rowSumsStretchAvx512<5>(sums, scales, rows, count, j, last, f);
        break;
    case 6:
        rowSumsStretchAvx512<6>(sums, scales, rows, count, j, last, f);
        break;
    case 7:
        rowSumsStretchAvx512<7>(sums, scales, rows, count, j, last, f);
        break;
    default:
        rowSumsStretchAvx512<8>(sums, scales, rows, count, j, last, f);
        break;
    }
}

// Subtracts factor times x from target. Each element is worked out on its own, so the vector part
// and the scalar rest round alike.
__attribute__((target("avx2"))) void subtractSpanAvx2(double* target, double factor, const double* x, int length)
{
    const __m256d scale = _mm256_set1_pd(factor);
    int j = 0;
    for (; j + 4 <= length; j += 4)
        _mm256_storeu_pd(target + j,
                         _mm256_sub_pd(_mm256_loadu_pd(target + j), _mm256_mul_pd(scale, _mm256_loadu_pd(x + j))));
    for (; j < length; ++j)
        target[j] -= factor * x[j];
}

__attribute__((target("avx2"))) void subtractOuterAvx2(double* const* targets, const double* column, int n)
{
    for (int k = 1; k < n; ++k)
        subtractSpanAvx2(targets[k - 1], column[k], column + k, n - k);
}

__attribute__((target("avx512f"), optimize("fp-contract=off"))) void subtractOuterAvx512(double* const* targets,
                                                                                         const double* column, int n)
{
    for (int k = 1; k < n; ++k)
    {
        double* target = targets[k - 1];
        const __m512d scale = _mm512_set1_pd(column[k]);
        const double* x = column + k;
        const int length = n - k;
        int j = 0;
        for (; j + 8 <= length; j += 8)
            _mm512_storeu_pd(target + j,
                             _mm512_sub_pd(_mm512_loadu_pd(target + j), _mm512_mul_pd(scale, _mm512_loadu_pd(x + j))));
        if (j < length)
        {
            // One to seven elements are left here: three give the mask 0b111. Memory beyond the
            // span is neither read nor written.
            const auto mask = static_cast<__mmask8>((1u << (length - j)) - 1u);
            const __m512d product = _mm512_mul_pd(scale, _mm512_maskz_loadu_pd(mask, x + j));
            _mm512_mask_storeu_pd(target + j, mask, _mm512_sub_pd(_mm512_maskz_loadu_pd(mask, target + j), product));
        }
    }
}

__attribute__((target("avx2"))) void subtractOuterPairAvx2(double* const* targets, const double* a, int na,
                                                           const double* b, int nb)
{
    for (int k = 2; k <= nb; ++k)
    {
        // Without this test a[k] would be read past the end of a when k equals na, since the
        // argument is evaluated even for an empty span.
        if (k < na)
            subtractSpanAvx2(targets[k - 2], a[k], a + k, na - k);
        subtractSpanAvx2(targets[k - 2], b[k - 1], b + k - 1, nb - k + 1);
    }
}

/** Both columns taken off each target in one pass over it, the first's product before the
    second's in every element, as two passes would. */
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void
subtractOuterPairAvx512(double* const* targets, const double* a, int na, const double* b, int nb)
{
    // The clamp covers both ends: a negative count gives an empty mask, 3 gives 0x07, and 12 gives
    // 0xff.
    const auto lanes = [](int left) { return static_cast<__mmask8>((1u << std::clamp(left, 0, 8)) - 1u); };
    for (int k = 2; k <= nb; ++k)
    {
        double* target = targets[k - 2];
        // Past the end of a the scale is a placeholder: maskA is then empty, so it never reaches a
        // target.
        const __m512d scaleA = _mm512_set1_pd(k < na ? a[k] : 0.0);
        const __m512d scaleB = _mm512_set1_pd(b[k - 1]);
        const double* xa = a + k;
        const double* xb = b + k - 1;
        const int lengthA = na - k;
        const int lengthB = nb - k + 1;
        // Running to lengthB is enough because nb is at least na - 1, which makes lengthA no
        // longer than lengthB.
        for (int j = 0; j < lengthB; j += 8)
        {
            const __mmask8 maskA = lanes(lengthA - j);
            const __mmask8 maskB = lanes(lengthB - j);
            __m512d t = _mm512_maskz_loadu_pd(maskB, target + j);
            // The masked subtraction passes lanes beyond a's end through unchanged. A plain one
            // would subtract scaleA times zero there, which is NaN if scaleA is infinite.
            t = _mm512_mask_sub_pd(t, maskA, t, _mm512_mul_pd(scaleA, _mm512_maskz_loadu_pd(maskA, xa + j)));
            t = _mm512_mask_sub_pd(t, maskB, t, _mm512_mul_pd(scaleB, _mm512_maskz_loadu_pd(maskB, xb + j)));
            _mm512_mask_storeu_pd(target + j, maskB, t);
        }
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

// There is no AVX-512 path: eight lanes would form eight partial sums and round differently from
// the four used everywhere else.
double dot(const double* a, const double* b, int n)
{
#if VELMOR_CLIP_SOLVE_AVX2
    if (solveHasAvx2 && n >= shortSum)
        return dotAvx2(a, b, n);
#endif
    return dotPlain(a, b, n);
}

void dots(int count, const double* const* a, const double* const* b, const int* n, double* out)
{
    // Has to come before the dispatch, as dotsAvx2 reads the first length unconditionally.
    if (count <= 0)
        return;
#if VELMOR_CLIP_SOLVE_AVX2
    if (solveHasAvx2)
    {
        // A count above sideBySide is cut down, not split up: later entries of out stay unwritten,
        // so callers with more sums must call again.
        dotsAvx2(std::min(count, sideBySide), a, b, n, out);
        return;
    }
#endif
    for (int k = 0; k < std::min(count, sideBySide); ++k)
        out[k] = dotPlain(a[k], b[k], n[k]);
}

void correlation(const double* x, int n, int lags, double* r)
{
    int k = 0;
#if VELMOR_CLIP_SOLVE_AVX2
    // Whole groups of eight lags go first. With lags = 20, k ends at 16 here and the loop below
    // takes the last four; without AVX2 that loop takes all of them as 8, 8 and 4.
    if (solveHasAvx2)
        for (; k + 8 <= lags; k += 8)
            eightLagsAvx2(x, n, k, r + k);
#endif
    const double* a[sideBySide];
    const double* b[sideBySide];
    // The left operand is the start of x for every lag, so it is set once; only the shifted
    // pointers and the lengths change from group to group.
    std::fill(a, a + sideBySide, x);
    int lengths[sideBySide];
    for (; k < lags; k += sideBySide)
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
    // Multiplying by 1.0 is exact, so sharing the scaled version costs no rounding.
    scaledRowSums(sums, scales, rows, count, n, 1.0);
}

void scaledRowSums(double* sums, const double* scales, const double* const* rows, int count, int n, double factor)
{
#if VELMOR_CLIP_SOLVE_AVX2
    // The wider set is tested first, and the order matters for speed only.
    if (solveHasAvx512)
    {
        rowSumsAvx512(sums, scales, rows, count, n, factor);
        return;
    }
    if (solveHasAvx2)
    {
        rowSumsAvx2(sums, scales, rows, count, n, factor);
        return;
    }
#endif
    rowSumsPlain(sums, scales, rows, count, n, factor);
}

void subtractOuter(double* const* targets, const double* column, int n)
{
#if VELMOR_CLIP_SOLVE_AVX2
    if (solveHasAvx512)
    {
        subtractOuterAvx512(targets, column, n);
        return;
    }
    if (solveHasAvx2)
    {
        subtractOuterAvx2(targets, column, n);
        return;
    }
#endif
    subtractOuterPlain(targets, column, n);
}

void subtractOuterPair(double* const* targets, const double* a, int na, const double* b, int nb)
{
#if VELMOR_CLIP_SOLVE_AVX2
    if (solveHasAvx512)
    {
        subtractOuterPairAvx512(targets, a, na, b, nb);
        return;
    }
    if (solveHasAvx2)
    {
        subtractOuterPairAvx2(targets, a, na, b, nb);
        return;
    }
#endif
    subtractOuterPairPlain(targets, a, na, b, nb);
}

// One multiplication per element, with no sums whose order could matter, so the vector width
// cannot change the result.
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
