// The kernels are plain loops left to the compiler's vectoriser, which only handles loops of
// unknown length at the higher optimisation level; errno is never read after a square root.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-math-errno")
#endif

#include "dsp/signal/VectorOperations.h"

#include "core/tasks/FloatingPointMode.h"
#include "dsp/signal/VectorDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Besides the access to the control register, this also switches on the SSE loops of the extremes
// and of decimate. Where it is not defined, the preprocessor reads it as 0 and the scalar loops do
// all the work.
#define VELMOR_VO_HAVE_MXCSR 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Says only that the compiler can build the AVX2 phasor functions. Whether the processor can run
// them is asked at run time through hasAvx2(), and calling them without that check would be an
// illegal instruction on older processors.
#define VELMOR_VO_HAVE_AVX_PHASOR 1
#endif

// The kernels that every block runs through get an AVX2 build picked at load time; without FMA,
// so that both builds round every product alike.

namespace velmor::vo
{
namespace
{
using Complex = std::complex<float>;

// Partial sums in independent lanes let the vectoriser use whole registers without reordering
// a single accumulation chain (which it may not do under strict IEEE rules).
constexpr int reductionLanes = 16;

[[noreturn]] void fail(const char* status)
{
    throw std::runtime_error(std::string("IPP exception: ") + status);
}

// Kernels that return early for n <= 0 call this after that test, so null pointers are accepted
// when there is nothing to process and throw otherwise. Keep that order: an empty signal hands out
// null row pointers.
template <typename... Pointers> inline void requireArrays(Pointers... pointers)
{
    if ((!pointers || ...))
        fail("Null pointer error");
}

// For kernels that throw on an empty input instead of returning quietly: an extreme of no elements
// has no value to return.
inline void requireLength(int n)
{
    if (n <= 0)
        fail("Zero or negative length");
}

// Each element is read before the same index is written, so dst may be a or b itself, which
// constantMultiplyAndAdd relies on. A dst that overlaps an operand at a shifted position would
// feed results back in as input.
template <typename Op> inline void forEachOfTwo(const float* a, const float* b, float* dst, int n, Op op)
{
    if (n <= 0)
        return;
    requireArrays(a, b, dst);
    for (int i = 0; i < n; ++i)
        dst[i] = op(a[i], b[i]);
}

template <typename Op> inline void forEachOfOne(const float* src, float* dst, int n, Op op)
{
    if (n <= 0)
        return;
    requireArrays(src, dst);
    for (int i = 0; i < n; ++i)
        dst[i] = op(src[i]);
}

// Complex values as float pairs, so that the loops vectorise and the product is the plain formula
// (std::complex's operator* takes a slow path for infinities and not-a-number).
inline const float* floats(const Complex* p)
{
    // The standard lays out a std::complex<float> as its real part followed by its imaginary part
    // and allows this access, so element i is found at 2 * i and 2 * i + 1.
    return reinterpret_cast<const float*>(p);
}

inline float* floats(Complex* p)
{
    return reinterpret_cast<float*>(p);
}

// The extremes: scalar `pick(x, best)` is x > best ? x : best (or <), which is exactly what
// maxps / minps compute, NaN included; the vectoriser does not see that through the lanes.
template <typename Pick, typename VectorPick> float extreme(const float* src, int n, Pick pick, VectorPick vectorPick)
{
    requireLength(n);
    requireArrays(src);
    int i = 0;
    float result = src[0];
#if VELMOR_VO_HAVE_MXCSR
    // Four registers of four floats make the 16 lanes, and each lane starts from src[0] just as
    // the scalar result does. The new element must stay the first operand: maxps and minps return
    // the second one when either is not-a-number. So {3, NaN} gives 3, while a NaN in src[0]
    // remains the result in both the vector and the scalar path.
    if (n >= reductionLanes)
    {
        __m128 lanes[4];
        for (__m128& lane : lanes)
            lane = _mm_set1_ps(src[0]);
        for (; i + reductionLanes <= n; i += reductionLanes)
            for (int j = 0; j < 4; ++j)
                lanes[j] = vectorPick(_mm_loadu_ps(src + i + 4 * j), lanes[j]);
        alignas(16) float values[reductionLanes];
        for (int j = 0; j < 4; ++j)
            _mm_store_ps(values + 4 * j, lanes[j]);
        for (float v : values)
            result = pick(v, result);
    }
#endif
    // Takes what the lanes left over: for n = 37 they cover 32 elements and 5 remain. For fewer
    // than 16 elements the loop starts at 0, where comparing src[0] with itself changes nothing.
    for (; i < n; ++i)
        result = pick(src[i], result);
    return result;
}
} // namespace

VELMOR_CLONES_AVX2 void add(const float* a, const float* b, float* dst, int n)
{
    forEachOfTwo(a, b, dst, n, [](float x, float y) { return x + y; });
}

// The first operand is the one subtracted: dst = b - a, so a = 2 and b = 5 give 3. Swapping the
// arguments flips the sign.
void subtract(const float* a, const float* b, float* dst, int n)
{
    forEachOfTwo(a, b, dst, n, [](float x, float y) { return y - x; });
}

VELMOR_CLONES_AVX2 void multiply(const float* a, const float* b, float* dst, int n)
{
    forEachOfTwo(a, b, dst, n, [](float x, float y) { return x * y; });
}

// Accumulates into dst, which must therefore hold valid values beforehand. Product and sum are
// rounded separately in both builds, so the result does not depend on which one the loader picked.
VELMOR_CLONES_AVX2 void multiplyAndAdd(const float* a, const float* b, float* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(a, b, dst);
    for (int i = 0; i < n; ++i)
        dst[i] += a[i] * b[i];
}

// The first operand is the divisor, in the same order as subtract: a = 2 and b = 6 give 3. Zeros
// in a are not checked and follow the floating-point rules.
void divide(const float* a, const float* b, float* dst, int n)
{
    forEachOfTwo(a, b, dst, n, [](float x, float y) { return y / x; });
}

// A comparison with not-a-number is false, so the value from a is taken whenever either operand is
// one: a = 1 with b = NaN gives 1, while a = NaN gives NaN. max behaves the same way.
void min(const float* a, const float* b, float* dst, int n)
{
    forEachOfTwo(a, b, dst, n, [](float x, float y) { return y < x ? y : x; });
}

void max(const float* a, const float* b, float* dst, int n)
{
    forEachOfTwo(a, b, dst, n, [](float x, float y) { return y > x ? y : x; });
}

VELMOR_CLONES_AVX2 void constantAdd(const float* src, float c, float* dst, int n)
{
    forEachOfOne(src, dst, n, [c](float x) { return x + c; });
}

void constantSubtract(const float* src, float c, float* dst, int n)
{
    forEachOfOne(src, dst, n, [c](float x) { return x - c; });
}

VELMOR_CLONES_AVX2 void constantMultiply(const float* src, float c, float* dst, int n)
{
    forEachOfOne(src, dst, n, [c](float x) { return x * c; });
}

void constantDivide(const float* src, float c, float* dst, int n)
{
    if (n <= 0)
        return;
    // Tested after the length, so an empty row does not throw even for a zero divisor. Negative
    // zero compares equal to 0 and throws as well.
    if (c == 0.0f)
        fail("Division by zero");
    forEachOfOne(src, dst, n, [c](float x) { return x / c; });
}

void constantDivide(float c, const float* src, float* dst, int n)
{
    forEachOfOne(src, dst, n, [c](float x) { return c / x; });
}

void constantMultiplyAndAdd(const float* src, float c, float* dst, int n)
{
    // dst is passed as second operand and as destination, so y is the old value of the element
    // about to be overwritten.
    forEachOfTwo(src, dst, dst, n, [c](float x, float y) { return y + x * c; });
}

void abs(const float* src, float* dst, int n)
{
    forEachOfOne(src, dst, n, [](float x) { return std::fabs(x); });
}

void sqr(const float* src, float* dst, int n)
{
    forEachOfOne(src, dst, n, [](float x) { return x * x; });
}

void sqrt(const float* src, float* dst, int n)
{
    // Makes denormal inputs read as zero, so their root is 0. The mode belongs to the calling
    // thread and stays set after the return.
    setDenormalsAreZero(true);
    forEachOfOne(src, dst, n, [](float x) { return std::sqrt(x); });
}

void ln(const float* src, float* dst, int n)
{
    forEachOfOne(src, dst, n, [](float x) { return std::log(x); });
}

void exp(const float* src, float* dst, int n)
{
    forEachOfOne(src, dst, n, [](float x) { return std::exp(x); });
}

void reverse(const float* src, float* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(src, dst);
    // src and dst must not overlap. Reversing 4 elements in place would write the old src[3] into
    // index 0 first, and dst[3] would then read it back instead of the original src[0].
    for (int i = 0; i < n; ++i)
        dst[i] = src[n - 1 - i];
}

VELMOR_CLONES_AVX2 void bound(const float* src, float* dst, float low, float high, int n)
{
    // Written as max-then-min so that it maps onto maxps / minps; the same for low <= high.
    forEachOfOne(src, dst, n,
                 [low, high](float x)
                 {
                     // Both comparisons are false for not-a-number, so it passes through
                     // unchanged. Should low exceed high, every number ends up as high: with low 1
                     // and high 0, raised is at least 1 and the second step returns 0.
                     const float raised = low > x ? low : x;
                     return high < raised ? high : raised;
                 });
}

void lowerBound(const float* src, float* dst, float value, int n)
{
    forEachOfOne(src, dst, n, [value](float x) { return value > x ? value : x; });
}

void upperBound(const float* src, float* dst, float value, int n)
{
    forEachOfOne(src, dst, n, [value](float x) { return value < x ? value : x; });
}

void setToValue(float value, float* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(dst);
    for (int i = 0; i < n; ++i)
        dst[i] = value;
}

void setToValue(Complex value, Complex* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(dst);
    float* out = floats(dst);
    const float re = value.real();
    const float im = value.imag();
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = re;
        out[2 * i + 1] = im;
    }
}

void setToZero(float* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(dst);
    std::memset(dst, 0, sizeof(float) * static_cast<std::size_t>(n));
}

template <typename T> void copy(const T* src, T* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(src, dst);
    // memmove rather than memcpy, so the ranges may overlap, as when samples are shifted within
    // one buffer.
    std::memmove(dst, src, sizeof(T) * static_cast<std::size_t>(n));
}

// The template is defined in this file, so copy links only for the element types instantiated
// here.
template void copy<float>(const float*, float*, int);
template void copy<double>(const double*, double*, int);
template void copy<Complex>(const Complex*, Complex*, int);
template void copy<std::complex<double>>(const std::complex<double>*, std::complex<double>*, int);

float calcSum(const float* src, int n)
{
    if (n <= 0)
        return 0.0f;
    requireArrays(src);
    float lanes[reductionLanes] = {};
    int i = 0;
    // Lane j sums the elements j, j + 16, j + 32 and so on. For n = 37 two rounds cover 32
    // elements, and the last 5 are added after the lanes have been joined. The number of lanes
    // fixes the order of the additions, so changing it can change the last bits of the result.
    for (; i + reductionLanes <= n; i += reductionLanes)
        for (int j = 0; j < reductionLanes; ++j)
            lanes[j] += src[i + j];
    float sum = 0.0f;
    for (int j = 0; j < reductionLanes; ++j)
        sum += lanes[j];
    for (; i < n; ++i)
        sum += src[i];
    return sum;
}

float calcRms(const float* src, int n)
{
    if (n <= 0)
        return 0.0f;
    requireArrays(src);
    // Squares summed in double: a whole file's worth of samples would lose the small ones in float.
    constexpr int lanesOfDouble = 8;
    double lanes[lanesOfDouble] = {};
    int i = 0;
    // The square of a float needs at most 48 significant bits and a double holds 53, so each
    // product is exact and only the additions round. The cast has to come before the
    // multiplication for that.
    for (; i + lanesOfDouble <= n; i += lanesOfDouble)
        for (int j = 0; j < lanesOfDouble; ++j)
            lanes[j] += static_cast<double>(src[i + j]) * src[i + j];
    double sum = 0.0;
    for (int j = 0; j < lanesOfDouble; ++j)
        sum += lanes[j];
    for (; i < n; ++i)
        sum += static_cast<double>(src[i]) * src[i];
    // The root of the sum is divided by the root of n, which equals the root of the mean: {3, 4}
    // gives a sum of 25, a norm of 5 and a result of about 3.54.
    const float norm = static_cast<float>(std::sqrt(sum));
    return norm / std::sqrt(static_cast<float>(n));
}

float dotProduct(const float* a, const float* b, int n)
{
    if (n <= 0)
        return 0.0f;
    requireArrays(a, b);
    float lanes[reductionLanes] = {};
    int i = 0;
    for (; i + reductionLanes <= n; i += reductionLanes)
        for (int j = 0; j < reductionLanes; ++j)
            lanes[j] += a[i + j] * b[i + j];
    float sum = 0.0f;
    for (int j = 0; j < reductionLanes; ++j)
        sum += lanes[j];
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

double dotProduct(const double* a, const double* b, int n)
{
    if (n <= 0)
        return 0.0;
    requireArrays(a, b);
    // Doubles take twice the room of floats, so 8 lanes fill as many registers as the 16 lanes of
    // the float version.
    constexpr int lanesOfDouble = 8;
    double lanes[lanesOfDouble] = {};
    int i = 0;
    for (; i + lanesOfDouble <= n; i += lanesOfDouble)
        for (int j = 0; j < lanesOfDouble; ++j)
            lanes[j] += a[i + j] * b[i + j];
    double sum = 0.0;
    for (int j = 0; j < lanesOfDouble; ++j)
        sum += lanes[j];
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

#if VELMOR_VO_HAVE_MXCSR
// Wraps an intrinsic in the lambda that extreme() applies to whole registers. Its commas are no
// problem for the macro because they stand inside the parentheses of the call.
#define VELMOR_VO_VECTOR_PICK(expression) [](__m128 x, __m128 best) { return expression; }
#else
// Without SSE the lane code in extreme() is not compiled, so this argument is accepted and never
// called.
#define VELMOR_VO_VECTOR_PICK(expression) nullptr
#endif

float calcMax(const float* src, int n)
{
    return extreme(
        src, n, [](float x, float best) { return x > best ? x : best; }, VELMOR_VO_VECTOR_PICK(_mm_max_ps(x, best)));
}

float calcMin(const float* src, int n)
{
    return extreme(
        src, n, [](float x, float best) { return x < best ? x : best; }, VELMOR_VO_VECTOR_PICK(_mm_min_ps(x, best)));
}

float calcMaxAbs(const float* src, int n)
{
    // The scalar pick keeps the sign of the element it chooses, whereas the vector pick clears the
    // sign bits first, -0.0f having no other bit set. The outer fabs brings both to the same
    // answer: for {-3, 2} the scalar path picks -3 and 3 is returned.
    return std::fabs(extreme(
        src, n, [](float x, float best) { return std::fabs(x) > std::fabs(best) ? x : best; },
        VELMOR_VO_VECTOR_PICK(
            _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_andnot_ps(_mm_set1_ps(-0.0f), best)))));
}

void add(const Complex* a, const Complex* b, Complex* dst, int n)
{
    // Addition works on each part by itself, so n complex values are handled as 2 * n floats. A
    // negative n is raised to 0 and does nothing, and n must stay below 2 to the power 30 for the
    // doubled count to fit an int.
    forEachOfTwo(floats(a), floats(b), floats(dst), 2 * std::max(n, 0), [](float x, float y) { return x + y; });
}

void subtract(const Complex* a, const Complex* b, Complex* dst, int n)
{
    forEachOfTwo(floats(a), floats(b), floats(dst), 2 * std::max(n, 0), [](float x, float y) { return y - x; });
}

void multiply(const Complex* a, const Complex* b, Complex* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(a, b, dst);
    const float* x = floats(a);
    const float* y = floats(b);
    float* out = floats(dst);
    for (int i = 0; i < n; ++i)
    {
        // All four parts are loaded before anything is written, so dst may be a or b: writing the
        // real part straight away would otherwise spoil the imaginary one. (1 + 2i)(3 + 4i) gives
        // 3 - 8 = -5 and 4 + 6 = 10.
        const float xr = x[2 * i], xi = x[2 * i + 1];
        const float yr = y[2 * i], yi = y[2 * i + 1];
        out[2 * i] = xr * yr - xi * yi;
        out[2 * i + 1] = xr * yi + xi * yr;
    }
}

void constantMultiply(const Complex* src, Complex c, Complex* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(src, dst);
    const float* x = floats(src);
    float* out = floats(dst);
    const float cr = c.real(), ci = c.imag();
    for (int i = 0; i < n; ++i)
    {
        const float xr = x[2 * i], xi = x[2 * i + 1];
        out[2 * i] = xr * cr - xi * ci;
        out[2 * i + 1] = xr * ci + xi * cr;
    }
}

void calcMagnitudes(const Complex* src, float* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(src, dst);
    const float* x = floats(src);
    for (int i = 0; i < n; ++i)
        dst[i] = std::sqrt(x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1]);
}

void calcPhases(const Complex* src, float* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(src, dst);
    const float* x = floats(src);
    // The imaginary part comes first in atan2, which gives angles from -pi to pi: the value i
    // yields pi / 2 and -i yields -pi / 2.
    for (int i = 0; i < n; ++i)
        dst[i] = std::atan2(x[2 * i + 1], x[2 * i]);
}

void convertRealToComplex(const float* src, Complex* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(src, dst);
    float* out = floats(dst);
    // dst is twice as long as src in floats and must not share its memory, since the zero written
    // for element 0 would land on src[1] before it is read.
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = src[i];
        out[2 * i + 1] = 0.0f;
    }
}

void convertPolarToCartesian(const float* magnitudes, const float* phases, Complex* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(magnitudes, phases, dst);
    float* out = floats(dst);
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = magnitudes[i] * std::cos(phases[i]);
        out[2 * i + 1] = magnitudes[i] * std::sin(phases[i]);
    }
}

void convert(const float* src, double* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(src, dst);
    for (int i = 0; i < n; ++i)
        dst[i] = src[i];
}

void convert(const double* src, float* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(src, dst);
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<float>(src[i]);
}

void sortAscending(float* data, int n)
{
    requireLength(n);
    requireArrays(data);
    // Not-a-number breaks the ordering std::sort relies on; such values go last instead.
    float* const numbersEnd = std::partition(data, data + n, [](float x) { return x == x; });
    // Only the numbers before numbersEnd are ordered: {3, NaN, 1} becomes {1, 3, NaN}. The
    // comparison x == x above is false for not-a-number alone.
    std::sort(data, numbersEnd);
}

void decimate(const float* src, int srcLength, float* dst, int factor, int phase)
{
    if (srcLength <= 0)
        return;
    requireArrays(src, dst);
    if (factor <= 0)
        fail("Factor must be positive");
    if (phase < 0 || phase >= factor)
        fail("Phase out of range");
    // One element is written for each index phase, phase + factor and so on below srcLength: 7
    // samples with factor 3 give indices 0, 3, 6 for phase 0 but only 1, 4 for phase 1. dst needs
    // room for that many, and a phase at or beyond srcLength writes nothing.
    int j = 0;
    int i = phase;
#if VELMOR_VO_HAVE_MXCSR
    // One channel out of stereo frames, the commonest case when files are read: four samples
    // from two vectors by one shuffle.
    if (factor == 2)
    {
        // Both loads together read src[i] to src[i + 7], hence the bound. The shuffle keeps
        // elements 0 and 2 of each vector, which are the samples i, i + 2, i + 4 and i + 6; the
        // scalar loop continues from wherever i and j stopped.
        for (; i + 7 < srcLength; i += 8, j += 4)
        {
            const __m128 a = _mm_loadu_ps(src + i);
            const __m128 b = _mm_loadu_ps(src + i + 4);
            _mm_storeu_ps(dst + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        }
    }
#endif
    for (; i < srcLength; ++j, i += factor)
        dst[j] = src[i];
}

#if VELMOR_VO_HAVE_AVX_PHASOR
namespace
{
/** Four full runs of the phasor side by side in one register, four samples at a time (the same
    double arithmetic as one run alone, without contraction, so the same samples). */
__attribute__((target("avx2"))) void turnFourRuns(double magnitude, const double* re0, const double* im0,
                                                  double cosStep, double sinStep, float* const* out, int length)
{
    __m256d re = _mm256_loadu_pd(re0);
    __m256d im = _mm256_loadu_pd(im0);
    const __m256d c = _mm256_set1_pd(cosStep);
    const __m256d s = _mm256_set1_pd(sinStep);
    const __m256d g = _mm256_set1_pd(magnitude);
    int i = 0;
    for (; i + 4 <= length; i += 4)
    {
        __m128 v[4];
        for (int k = 0; k < 4; ++k)
        {
            // The sample is taken before the phasor turns, so the first one belongs to the
            // starting angle itself. The new real part waits in next, because the imaginary part
            // still needs the old one.
            v[k] = _mm256_cvtpd_ps(_mm256_mul_pd(g, re));
            const __m256d next = _mm256_sub_pd(_mm256_mul_pd(re, c), _mm256_mul_pd(im, s));
            im = _mm256_add_pd(_mm256_mul_pd(re, s), _mm256_mul_pd(im, c));
            re = next;
        }
        // Before this, v[k] holds sample i + k of all four runs; afterwards v[j] holds four
        // successive samples of run j, ready to be stored in one piece.
        _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
        for (int j = 0; j < 4; ++j)
            _mm_storeu_ps(out[j] + i, v[j]);
    }
    // Finishes a length that is not a multiple of 4 in scalar steps from the same phasors. The
    // callers here pass 256, for which nothing is left.
    alignas(32) double r[4];
    alignas(32) double m[4];
    _mm256_store_pd(r, re);
    _mm256_store_pd(m, im);
    for (; i < length; ++i)
        for (int j = 0; j < 4; ++j)
        {
            out[j][i] = static_cast<float>(magnitude * r[j]);
            const double next = r[j] * cosStep - m[j] * sinStep;
            m[j] = r[j] * sinStep + m[j] * cosStep;
            r[j] = next;
        }
}

/** Eight runs of 256 side by side in two registers (the same double arithmetic per run as one
    run alone); a run shorter than 256, or a lane not in use, writes to scratch. */
__attribute__((target("avx2"))) void turnEightRuns(double magnitude, const double* re0, const double* im0,
                                                   double cosStep, double sinStep, float* const* out)
{
    __m256d re[2] = {_mm256_loadu_pd(re0), _mm256_loadu_pd(re0 + 4)};
    __m256d im[2] = {_mm256_loadu_pd(im0), _mm256_loadu_pd(im0 + 4)};
    const __m256d c = _mm256_set1_pd(cosStep);
    const __m256d s = _mm256_set1_pd(sinStep);
    const __m256d g = _mm256_set1_pd(magnitude);
    // The length is fixed, so each of the eight out pointers needs room for 256 floats, whether it
    // leads to the destination or to scratch.
    for (int i = 0; i < 256; i += 4)
    {
        __m128 v[2][4];
        for (int k = 0; k < 4; ++k)
            for (int h = 0; h < 2; ++h)
            {
                v[h][k] = _mm256_cvtpd_ps(_mm256_mul_pd(g, re[h]));
                const __m256d next = _mm256_sub_pd(_mm256_mul_pd(re[h], c), _mm256_mul_pd(im[h], s));
                im[h] = _mm256_add_pd(_mm256_mul_pd(re[h], s), _mm256_mul_pd(im[h], c));
                re[h] = next;
            }
        for (int h = 0; h < 2; ++h)
        {
            _MM_TRANSPOSE4_PS(v[h][0], v[h][1], v[h][2], v[h][3]);
            // Half h holds the runs 4 * h to 4 * h + 3, matching the order in which re0 and im0
            // were loaded.
            for (int j = 0; j < 4; ++j)
                _mm_storeu_ps(out[4 * h + j] + i, v[h][j]);
        }
    }
}
} // namespace
#endif

void generateSinusoidal(float magnitude, float relativeFrequency, float phase, float* dst, int n)
{
    if (n <= 0)
        return;
    requireArrays(dst);
    // A negative magnitude gives silence too. This return comes before the frequency check, so
    // with no magnitude an out-of-range frequency does not throw.
    if (magnitude <= 0.0f)
    {
        setToZero(dst, n);
        return;
    }

    constexpr double twoPi = 6.283185307179586476925286766559;
    // Removing the nearest whole number of turns leaves about -pi to pi, and a negative rest gets
    // one turn added. Phase 7 loses one turn and becomes about 0.717; phase 4 becomes about -2.283
    // and then 4 again.
    const double turns = std::nearbyint(static_cast<double>(phase) / twoPi);
    phase = phase - static_cast<float>(turns * twoPi);
    if (phase < 0.0f)
        phase += 6.28318548f;

    // Written as a negated range so that not-a-number, for which both comparisons are false, is
    // refused as well.
    if (!(relativeFrequency >= 0.0f && relativeFrequency < 0.5f))
        fail("Relative frequency out of range [0, 0.5)");

    // Radians per sample: a relative frequency of 0.25 advances a quarter turn each time, so
    // magnitude 1 and phase 0 give approximately 1, 0, -1, 0.
    const double step = twoPi * relativeFrequency;
    // A rotating phasor instead of a cosine per sample, taken afresh every 256 samples so that the
    // rounding never builds up (its error stays far below a float's). The runs of 256 are
    // independent: four turn side by side, so that the processor overlaps their multiplications
    // (each run's arithmetic is the same as alone).
    constexpr int run = 256;
    constexpr int lanes = 4;
    const double cosStep = std::cos(step);
    const double sinStep = std::sin(step);
    // Each pass covers up to 1024 samples. For n = 1500 the first pass turns four full runs; the
    // second starts at 1024 and finds two, of 256 and 220 samples.
    for (int first = 0; first < n; first += lanes * run)
    {
        double re[lanes];
        double im[lanes];
        float* out[lanes];
        int count = 0;
        for (; count < lanes && first + count * run < n; ++count)
        {
            const int start = first + count * run;
            // The starting angle is computed from the sample's position and not carried over from
            // the run before, which is what makes the runs independent and limits the rounding
            // error to one run.
            re[count] = std::cos(step * start + phase);
            im[count] = std::sin(step * start + phase);
            out[count] = dst + start;
        }
        // Only the last run of all can be short.
        const int lastLength = std::min(run, n - (first + (count - 1) * run));
#if VELMOR_VO_HAVE_AVX_PHASOR
        const bool avx = velmor::audio::cpu::hasAvx2();
        if (count == lanes && lastLength == run && avx)
        {
            turnFourRuns(magnitude, re, im, cosStep, sinStep, out, run);
            continue;
        }
#endif
        if (count == lanes)
        {
            for (int i = 0; i < lastLength; ++i)
                for (int j = 0; j < lanes; ++j)
                {
                    out[j][i] = static_cast<float>(magnitude * re[j]);
                    const double next = re[j] * cosStep - im[j] * sinStep;
                    im[j] = re[j] * sinStep + im[j] * cosStep;
                    re[j] = next;
                }
            // The last lane has ended and the other three go on to their full 256 samples. For n =
            // 1000 all four turn 232 samples together, then three turn the remaining 24.
            for (int i = lastLength; i < run; ++i)
                for (int j = 0; j + 1 < lanes; ++j)
                {
                    out[j][i] = static_cast<float>(magnitude * re[j]);
                    const double next = re[j] * cosStep - im[j] * sinStep;
                    im[j] = re[j] * sinStep + im[j] * cosStep;
                    re[j] = next;
                }
            continue;
        }
        for (int j = 0; j < count; ++j)
        {
            double r = re[j];
            double m = im[j];
            const int length = j + 1 == count ? lastLength : run;
            for (int i = 0; i < length; ++i)
            {
                out[j][i] = static_cast<float>(magnitude * r);
                const double next = r * cosStep - m * sinStep;
                m = r * sinStep + m * cosStep;
                r = next;
            }
        }
    }
}

void generateSinusoids(float magnitude, float relativeFrequency, const float* phases, float* const* dst, int channels,
                       int n)
{
#if VELMOR_VO_HAVE_AVX_PHASOR
    const bool avx = velmor::audio::cpu::hasAvx2();
    // Arguments outside these limits go to generateSinusoidal below, which produces the silence,
    // the early return or the exception, so the two paths agree on them.
    if (avx && n > 0 && magnitude > 0.0f && relativeFrequency >= 0.0f && relativeFrequency < 0.5f)
    {
        // The runs of every channel, eight at a time, each as generateSinusoidal turns it.
        constexpr double twoPi = 6.283185307179586476925286766559;
        constexpr int run = 256;
        const double step = twoPi * relativeFrequency;
        const double cosStep = std::cos(step);
        const double sinStep = std::sin(step);
        // The vector functions write all 256 samples of every lane. A short last run would pass
        // the end of its channel, so it is turned here and only its valid part is copied out.
        alignas(32) float scratch[8][run];
        double re[8];
        double im[8];
        float* out[8];
        float* target[8];
        int lengths[8];
        int lanes = 0;
        const auto flush = [&]
        {
            // Unused lanes need a defined phasor and a valid place to write; nothing is copied
            // from them afterwards.
            for (int j = lanes; j < 8; ++j)
            {
                re[j] = 1.0;
                im[j] = 0.0;
                out[j] = scratch[j];
                lengths[j] = 0;
            }
            // Four lanes or fewer (a single channel's block of 1024) turn in one register.
            if (lanes <= 4)
                turnFourRuns(magnitude, re, im, cosStep, sinStep, out, run);
            else
                turnEightRuns(magnitude, re, im, cosStep, sinStep, out);
            // Full runs were written straight to their channel and have out equal to target; only
            // short ones are copied.
            for (int j = 0; j < lanes; ++j)
                if (out[j] != target[j])
                    std::copy(out[j], out[j] + lengths[j], target[j]);
            lanes = 0;
        };
        for (int c = 0; c < channels; ++c)
        {
            requireArrays(dst[c]);
            float phase = phases[c];
            const double turns = std::nearbyint(static_cast<double>(phase) / twoPi);
            phase = phase - static_cast<float>(turns * twoPi);
            if (phase < 0.0f)
                phase += 6.28318548f;
            // Lanes are filled across channel borders: three channels of 1024 samples make 12
            // runs, of which eight are flushed together and the last four after the loop.
            for (int start = 0; start < n; start += run)
            {
                re[lanes] = std::cos(step * start + phase);
                im[lanes] = std::sin(step * start + phase);
                target[lanes] = dst[c] + start;
                lengths[lanes] = std::min(run, n - start);
                out[lanes] = lengths[lanes] == run ? target[lanes] : scratch[lanes];
                if (++lanes == 8)
                    flush();
            }
        }
        if (lanes > 0)
            flush();
        return;
    }
#endif
    for (int c = 0; c < channels; ++c)
        generateSinusoidal(magnitude, relativeFrequency, phases[c], dst[c], n);
}

void* allocateAligned(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    // Large blocks start on a huge-page boundary and ask for huge pages: the first touch of a
    // long history or spectrum table then faults a few times instead of once per 4 KiB, which
    // can take longer than the processing of a whole file.
    const std::size_t alignment = bytes >= largeBlockBytes ? largeBlockBytes : 64;
    // aligned_alloc is given a size that is a multiple of the alignment: 100 bytes at alignment 64
    // become 128.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded);
    if (block == nullptr)
        throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    if (alignment == largeBlockBytes)
        ::madvise(block, rounded, MADV_HUGEPAGE); // advice only: a refusal leaves normal pages
#endif
    return block;
}

void freeAligned(void* block)
{
    // Matches aligned_alloc, whose blocks are released with free. The null pointer that
    // allocateAligned returns for 0 bytes is accepted and ignored.
    std::free(block);
}

#if VELMOR_VO_HAVE_MXCSR
namespace
{
constexpr unsigned int denormalsAreZeroBit = 0x0040;
} // namespace

void setDenormalsAreZero(bool enabled)
{
    // The register is per thread, so the setting reaches only the caller. It is written only when
    // the bit really changes, because writing it costs far more than reading it, and its other
    // bits are kept.
    const unsigned int mode = _mm_getcsr();
    const unsigned int wanted = enabled ? (mode | denormalsAreZeroBit) : (mode & ~denormalsAreZeroBit);
    if (wanted != mode)
        _mm_setcsr(wanted);
}
#else
void setDenormalsAreZero(bool) {}
#endif

void enableFlushToZero()
{
    // The qualified name is needed: an unqualified call would find this function itself and
    // recurse without end.
    velmor::enableFlushToZero();
}

void initialise()
{
    enableFlushToZero();
}
} // namespace velmor::vo
