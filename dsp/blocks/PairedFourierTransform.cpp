/*
 * Transforms two real signals at the cost of one complex FFT: a travels as the real part and b as
 * the imaginary part, and the symmetry of real signals' spectra separates them again. The forward
 * path packs into m_in, runs the plan into m_out and parts the bins; the inverse path joins the
 * bins in m_in and leaves both signals interleaved in m_out. Both directions share these two
 * buffers, so packWindowed must be followed by forwardPacked, and inverseKept by windowSection,
 * with no other transform between. Vector loops handle whole groups and return the index where the
 * scalar loops take over.
 */
#include "dsp/blocks/PairedFourierTransform.h"

#include "dsp/blocks/FftPlanner.h"
#include "dsp/signal/VectorDispatch.h"

#include <fftw3.h>

#include <new>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__ELF__) &&                            \
    !defined(__SANITIZE_THREAD__)
#include <immintrin.h>
// The vector functions carry their own target attribute, so the rest of the code can be built for
// processors without AVX2; haveAvx2 decides at run time.
#define VELMOR_PAIR_AVX2 1
#endif

namespace velmor::audio
{
namespace
{
using Complex = std::complex<float>;

// The scalar forms; the AVX2 ones below do the same operations on four bins at a time, so the
// result does not depend on the processor.

void interleaveScalar(const float* a, const float* b, Complex* z, int from, int n)
{
    for (int t = from; t < n; ++t)
        z[t] = {a[t], b[t]};
}

void deinterleaveScalar(const Complex* z, float* a, float* b, int from, int n)
{
    for (int t = from; t < n; ++t)
    {
        a[t] = z[t].real();
        b[t] = z[t].imag();
    }
}

// Besides packing, this form hands the windowed signals back to the caller; the overload below
// reports only whether they hold anything but zeros.
void packWindowedScalar(const float* a, const float* b, const float* wa, const float* wb, float* windowedA,
                        float* windowedB, Complex* z, int from, int n)
{
    for (int t = from; t < n; ++t)
    {
        windowedA[t] = a[t] * wa[t];
        windowedB[t] = b[t] * wb[t];
        z[t] = {windowedA[t], windowedB[t]};
    }
}

int packWindowedScalar(const float* a, const float* b, const float* wa, const float* wb, Complex* z, int from, int n)
{
    int nonzero = 0;
    for (int t = from; t < n; ++t)
    {
        const float x = a[t] * wa[t];
        const float y = b[t] * wb[t];
        z[t] = {x, y};
        // Bit 0 stands for a and bit 1 for b, so 2 means that only b has content. A negative zero
        // counts as zero, a NaN as nonzero.
        nonzero |= (x != 0.0f ? 1 : 0) | (y != 0.0f ? 2 : 0);
    }
    return nonzero;
}

void windowSectionScalar(const Complex* z, const float* wa, const float* wb, float* outA, float* outB, int from, int n,
                         bool add)
{
    for (int t = from; t < n; ++t)
    {
        const float a = z[t].real() * wa[t];
        const float b = z[t].imag() * wb[t];
        outA[t] = add ? outA[t] + a : a;
        outB[t] = add ? outB[t] + b : b;
    }
}

/** Bin k of a and b from bins k and n - k of the spectrum of a + i b. */
void partBin(const Complex* z, int k, int n, Complex* A, Complex* B)
{
    const Complex w = z[k];
    // Bin 0 is its own mirror; n - 0 would read one past the end of the spectrum.
    const Complex m = z[k == 0 ? 0 : n - k];
    const float sumRe = w.real() + m.real();
    const float sumIm = w.imag() + m.imag();
    const float differenceRe = w.real() - m.real();
    const float differenceIm = w.imag() - m.imag();
    // With Z = A + iB and both signals real, A is half of Z[k] plus the conjugate of Z[n - k], and
    // B is half their difference divided by i. For w = 3 + 5i and m = 1 + i this gives A = 2 + 2i
    // and B = 3 - i.
    A[k] = {0.5f * sumRe, 0.5f * differenceIm};
    B[k] = {0.5f * sumIm, 0.5f * -differenceRe};
}

/** Bins k and n - k (0 < k < n / 2) of the spectrum of a + i b from bin k of a and b. */
void joinBin(const Complex* A, const Complex* B, int k, int n, Complex* z)
{
    const Complex a = A[k];
    const Complex b = B[k];
    // Bin k is A + iB, and bin n - k is the same sum with both spectra conjugated. A = 2 + 2i and
    // B = 3 - i give 3 + 5i and 1 + i, the values partBin starts from in the example above.
    z[k] = {a.real() - b.imag(), a.imag() + b.real()};
    z[n - k] = {b.imag() + a.real(), b.real() - a.imag()};
}

#if VELMOR_PAIR_AVX2
// Asked once, during static initialization.
const bool haveAvx2 = cpu::hasAvx2();

__attribute__((target("avx2"))) inline __m256 reversedBins(__m256 v)
{
    // Swapping the 128-bit halves turns bins 0 1 2 3 into 2 3 0 1; the shuffle then swaps the two
    // bins within each half, giving 3 2 1 0 with real and imaginary parts still in order.
    v = _mm256_permute2f128_ps(v, v, 1);
    return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2));
}

__attribute__((target("avx2"))) int interleaveAvx2(const float* a, const float* b, Complex* z, int n)
{
    auto* out = reinterpret_cast<float*>(z);
    int t = 0;
    for (; t + 8 <= n; t += 8)
    {
        const __m256 x = _mm256_loadu_ps(a + t);
        const __m256 y = _mm256_loadu_ps(b + t);
        // Unpacking works within 128-bit halves: low holds pairs 0 1 and 4 5, high holds 2 3 and 6
        // 7. The permutes below join the lower halves into pairs 0 to 3 and the upper halves into
        // 4 to 7.
        const __m256 low = _mm256_unpacklo_ps(x, y);
        const __m256 high = _mm256_unpackhi_ps(x, y);
        _mm256_storeu_ps(out + 2 * t, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(out + 2 * t + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    // The first sample not handled: 16 for n = 20, which leaves four to the scalar form.
    return t;
}

__attribute__((target("avx2"))) int packWindowedAvx2(const float* a, const float* b, const float* wa, const float* wb,
                                                     float* windowedA, float* windowedB, Complex* z, int n)
{
    auto* out = reinterpret_cast<float*>(z);
    int t = 0;
    for (; t + 8 <= n; t += 8)
    {
        const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(a + t), _mm256_loadu_ps(wa + t));
        const __m256 y = _mm256_mul_ps(_mm256_loadu_ps(b + t), _mm256_loadu_ps(wb + t));
        _mm256_storeu_ps(windowedA + t, x);
        _mm256_storeu_ps(windowedB + t, y);
        const __m256 low = _mm256_unpacklo_ps(x, y);
        const __m256 high = _mm256_unpackhi_ps(x, y);
        _mm256_storeu_ps(out + 2 * t, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(out + 2 * t + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    return t;
}

/** packWindowedAvx2 without the windowed signals; which of them are not all zero goes into
    nonzero (bit 0 for a, bit 1 for b), compared as the scalar form compares. */
__attribute__((target("avx2"))) int packWindowedAvx2(const float* a, const float* b, const float* wa, const float* wb,
                                                     Complex* z, int n, int& nonzero)
{
    auto* out = reinterpret_cast<float*>(z);
    const __m256 zero = _mm256_setzero_ps();
    __m256 nonzeroA = zero;
    __m256 nonzeroB = zero;
    int t = 0;
    for (; t + 8 <= n; t += 8)
    {
        const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(a + t), _mm256_loadu_ps(wa + t));
        const __m256 y = _mm256_mul_ps(_mm256_loadu_ps(b + t), _mm256_loadu_ps(wb + t));
        // The unordered comparison is true for NaN, as != is in the scalar form. The masks gather
        // over the whole loop, so one nonzero sample anywhere is enough.
        nonzeroA = _mm256_or_ps(nonzeroA, _mm256_cmp_ps(x, zero, _CMP_NEQ_UQ));
        nonzeroB = _mm256_or_ps(nonzeroB, _mm256_cmp_ps(y, zero, _CMP_NEQ_UQ));
        const __m256 low = _mm256_unpacklo_ps(x, y);
        const __m256 high = _mm256_unpackhi_ps(x, y);
        _mm256_storeu_ps(out + 2 * t, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(out + 2 * t + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    nonzero = (_mm256_movemask_ps(nonzeroA) != 0 ? 1 : 0) | (_mm256_movemask_ps(nonzeroB) != 0 ? 2 : 0);
    return t;
}

/** The real and imaginary parts of the eight samples from in, each in order. */
__attribute__((target("avx2"))) inline void partsOfEight(const float* in, __m256& re, __m256& im)
{
    const __m256 first = _mm256_loadu_ps(in);
    const __m256 second = _mm256_loadu_ps(in + 8);
    // The shuffles also stay within 128-bit halves and leave the samples in the order 0 1 4 5 2 3
    // 6 7. Moving them as 64-bit pairs, with the middle two exchanged, puts them in sequence.
    re = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(re), _MM_SHUFFLE(3, 1, 2, 0)));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(im), _MM_SHUFFLE(3, 1, 2, 0)));
}

__attribute__((target("avx2"))) int windowSectionAvx2(const Complex* z, const float* wa, const float* wb, float* outA,
                                                      float* outB, int n, bool add)
{
    const auto* in = reinterpret_cast<const float*>(z);
    int t = 0;
    for (; t + 8 <= n; t += 8)
    {
        __m256 re;
        __m256 im;
        partsOfEight(in + 2 * t, re, im);
        __m256 a = _mm256_mul_ps(re, _mm256_loadu_ps(wa + t));
        __m256 b = _mm256_mul_ps(im, _mm256_loadu_ps(wb + t));
        if (add)
        {
            a = _mm256_add_ps(_mm256_loadu_ps(outA + t), a);
            b = _mm256_add_ps(_mm256_loadu_ps(outB + t), b);
        }
        _mm256_storeu_ps(outA + t, a);
        _mm256_storeu_ps(outB + t, b);
    }
    return t;
}

__attribute__((target("avx2"))) int deinterleaveAvx2(const Complex* z, float* a, float* b, int n)
{
    const auto* in = reinterpret_cast<const float*>(z);
    int t = 0;
    for (; t + 8 <= n; t += 8)
    {
        __m256 re;
        __m256 im;
        partsOfEight(in + 2 * t, re, im);
        _mm256_storeu_ps(a + t, re);
        _mm256_storeu_ps(b + t, im);
    }
    return t;
}

/** partBin for bins from 1 on, four at a time while all four lie at or below n / 2; returns the
    first bin left. */
__attribute__((target("avx2"))) int partAvx2(const Complex* z, int n, Complex* A, Complex* B)
{
    const auto* in = reinterpret_cast<const float*>(z);
    const __m256 half = _mm256_set1_ps(0.5f);
    // Only the upper float of each 64-bit pair gets its sign bit set, so the xor negates imaginary
    // parts and leaves real parts alone.
    const __m256 negateIm = _mm256_castsi256_ps(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
    int k = 1;
    // Bin n / 2 may be included, since parting only reads z. For n = 16 the rounds cover bins 1 to
    // 4 and 5 to 8, and the returned 9 leaves the scalar loop nothing to do.
    for (; k + 3 <= n / 2; k += 4)
    {
        const __m256 w = _mm256_loadu_ps(in + 2 * k);
        // The mirrors of k to k + 3 lie in memory as n - k - 3 up to n - k, so they are reversed
        // to line up with w.
        const __m256 m = reversedBins(_mm256_loadu_ps(in + 2 * (n - k - 3)));
        const __m256 sum = _mm256_add_ps(w, m);
        const __m256 difference = _mm256_sub_ps(w, m);
        // A: (sum re, difference im); B: (sum im, -difference re).
        const __m256 a = _mm256_blend_ps(sum, difference, 0xAA);
        __m256 b = _mm256_blend_ps(difference, sum, 0xAA);
        // b holds (difference re, sum im) at this point; the swap and the sign change make it (sum
        // im, -difference re).
        b = _mm256_xor_ps(_mm256_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)), negateIm);
        _mm256_storeu_ps(reinterpret_cast<float*>(A + k), _mm256_mul_ps(half, a));
        _mm256_storeu_ps(reinterpret_cast<float*>(B + k), _mm256_mul_ps(half, b));
    }
    return k;
}

/** joinBin for bins from 1 on, four at a time while all four lie below n / 2; returns the first
    bin left. */
__attribute__((target("avx2"))) int joinAvx2(const Complex* A, const Complex* B, int n, Complex* z)
{
    auto* out = reinterpret_cast<float*>(z);
    int k = 1;
    // The bound is strict because inverseKept sets bin n / 2 itself, and it keeps the lower and
    // mirrored writes apart. For n = 16 one round writes bins 1 to 4 and 12 to 15, and 5 is
    // returned.
    for (; k + 3 < n / 2; k += 4)
    {
        const __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(A + k));
        const __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(B + k));
        const __m256 swappedA = _mm256_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
        const __m256 swappedB = _mm256_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
        // (a re - b im, a im + b re), and (b re - a im, b im + a re) swapped into place.
        _mm256_storeu_ps(out + 2 * k, _mm256_addsub_ps(a, swappedB));
        const __m256 mirror = _mm256_addsub_ps(b, swappedA);
        // The reversal stores the mirror bins in ascending order, starting from the partner of bin
        // k + 3.
        _mm256_storeu_ps(out + 2 * (n - k - 3),
                         reversedBins(_mm256_shuffle_ps(mirror, mirror, _MM_SHUFFLE(2, 3, 0, 1))));
    }
    return k;
}
#endif
} // namespace

PairedFourierTransform::~PairedFourierTransform()
{
    release();
}

// Returns the object to its empty state. The pending upgrade is abandoned first, before the plans
// and buffers it was made with go away. The pointers are cleared because allocate and the
// destructor call this again, so a repeated call frees nothing twice.
void PairedFourierTransform::release() noexcept
{
    if (m_upgrade != nullptr)
        m_upgrade->abandon();
    m_upgrade.reset();
    m_upgraded = false;
    m_lastBlock = 0;
    FftPlanner::destroy(m_forwardPlan);
    FftPlanner::destroy(m_inversePlan);
    fftwf_free(m_in);
    fftwf_free(m_out);
    m_forwardPlan = m_inversePlan = nullptr;
    m_in = m_out = nullptr;
    m_length = 0;
}

// Discards the previous setup even when the new length is refused: n below 2 leaves the object
// empty with length 0. The transforms do not check for plans, so they need an allocate with n of
// at least 2 first.
void PairedFourierTransform::allocate(int n)
{
    release();
    if (n < 2)
        return;
    m_in = reinterpret_cast<Complex*>(fftwf_alloc_complex(static_cast<size_t>(n)));
    m_out = reinterpret_cast<Complex*>(fftwf_alloc_complex(static_cast<size_t>(n)));
    if (m_in == nullptr || m_out == nullptr)
    {
        release();
        throw std::bad_alloc();
    }
    // The plans are made for exactly these buffers, and later executions pass the same pair, which
    // meets FFTW's demand for matching alignment and placement.
    m_upgrade = FftPlanner::planQuicklyComplex(n, m_in, m_out, m_forwardPlan, m_inversePlan);
    if (m_forwardPlan == nullptr || m_inversePlan == nullptr)
    {
        release();
        throw std::bad_alloc();
    }
    // Set last, so a nonzero length means that buffers and plans all exist.
    m_length = n;
}

// Called just before a plan is executed, so plans change between transforms and not during one.
// Once a takeover has succeeded, later calls do nothing.
void PairedFourierTransform::adoptUpgrade() noexcept
{
    if (m_upgrade != nullptr && !m_upgraded)
        m_upgraded = m_upgrade->takeOver(m_forwardPlan, m_inversePlan, m_lastBlock);
}

void PairedFourierTransform::forward(const float* a, const float* b, Complex* A, Complex* B)
{
    int t = 0;
#if VELMOR_PAIR_AVX2
    if (haveAvx2)
        t = interleaveAvx2(a, b, m_in, m_length);
#endif
    interleaveScalar(a, b, m_in, t, m_length);
    forwardPacked(A, B);
}

void PairedFourierTransform::packWindowed(const float* a, const float* b, const float* wa, const float* wb,
                                          float* windowedA, float* windowedB)
{
    int t = 0;
#if VELMOR_PAIR_AVX2
    if (haveAvx2)
        t = packWindowedAvx2(a, b, wa, wb, windowedA, windowedB, m_in, m_length);
#endif
    packWindowedScalar(a, b, wa, wb, windowedA, windowedB, m_in, t, m_length);
}

int PairedFourierTransform::packWindowed(const float* a, const float* b, const float* wa, const float* wb)
{
    int t = 0;
    int nonzero = 0;
#if VELMOR_PAIR_AVX2
    if (haveAvx2)
        t = packWindowedAvx2(a, b, wa, wb, m_in, m_length, nonzero);
#endif
    // The vector part's bits are joined with those of the scalar tail, so a signal counts as all
    // zero only if both parts found it so. Without AVX2 the scalar form covers everything from
    // sample 0.
    return nonzero | packWindowedScalar(a, b, wa, wb, m_in, t, m_length);
}

// Expects m_in to be packed already and writes bins 0 to n / 2, so A and B each need room for n /
// 2 + 1 values. The remaining bins are conjugates of these.
void PairedFourierTransform::forwardPacked(Complex* A, Complex* B)
{
    const int n = m_length;
    // The input is already in m_in here, so a takeover must leave the buffer's contents alone.
    adoptUpgrade();
    fftwf_execute_dft(static_cast<fftwf_plan>(m_forwardPlan), reinterpret_cast<fftwf_complex*>(m_in),
                      reinterpret_cast<fftwf_complex*>(m_out));
    partBin(m_out, 0, n, A, B);
    int k = 1;
#if VELMOR_PAIR_AVX2
    if (haveAvx2)
        k = partAvx2(m_out, n, A, B);
#endif
    for (; k <= n / 2; ++k)
        partBin(m_out, k, n, A, B);
}

// Neither this nor the forward path divides by n, and FFTW does not scale either: a forward and an
// inverse transform in turn give n times the input.
void PairedFourierTransform::inverse(const Complex* A, const Complex* B, float* a, float* b)
{
    const int n = m_length;
    inverseKept(A, B);
    int t = 0;
#if VELMOR_PAIR_AVX2
    if (haveAvx2)
        t = deinterleaveAvx2(m_out, a, b, n);
#endif
    deinterleaveScalar(m_out, a, b, t, n);
}

void PairedFourierTransform::inverseKept(const Complex* A, const Complex* B)
{
    const int n = m_length;
    adoptUpgrade();
    // For an even n, bins 0 and n / 2 of a real signal are real, so the two real parts fit into
    // one complex bin. Imaginary parts given there are ignored.
    m_in[0] = {A[0].real(), B[0].real()};
    m_in[n / 2] = {A[n / 2].real(), B[n / 2].real()};
    int k = 1;
#if VELMOR_PAIR_AVX2
    if (haveAvx2)
        k = joinAvx2(A, B, n, m_in);
#endif
    for (; k < n / 2; ++k)
        joinBin(A, B, k, n, m_in);
    fftwf_execute_dft(static_cast<fftwf_plan>(m_inversePlan), reinterpret_cast<fftwf_complex*>(m_in),
                      reinterpret_cast<fftwf_complex*>(m_out));
}

// Reads the result inverseKept left in m_out, which stays unchanged, so several sections can be
// taken from one transform. The offset applies to m_out and the windows but not to the outputs:
// from = 256 and count = 128 read samples 256 to 383 and write outA[0] to outA[127]. With add the
// section is summed onto the outputs, as overlap-add needs; otherwise it replaces them. from +
// count must not exceed the length.
void PairedFourierTransform::windowSection(int from, int count, const float* wa, const float* wb, float* outA,
                                           float* outB, bool add) const
{
    int t = 0;
#if VELMOR_PAIR_AVX2
    if (haveAvx2)
        t = windowSectionAvx2(m_out + from, wa + from, wb + from, outA, outB, count, add);
#endif
    windowSectionScalar(m_out + from, wa + from, wb + from, outA, outB, t, count, add);
}
} // namespace velmor::audio
