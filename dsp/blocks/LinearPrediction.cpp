#include "dsp/blocks/LinearPrediction.h"

#include "dsp/signal/VectorDispatch.h"

#include <algorithm>
#include <limits>
#include <vector>

// The AVX2 forms below keep every value's own products and additions in the plain forms' order
// (one lane per sum, no fused multiply-adds): the values do not depend on the processor.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
#include <immintrin.h>
#define VELMOR_PREDICTION_AVX2 1
#else
#define VELMOR_PREDICTION_AVX2 0
#endif

namespace velmor::audio
{
namespace
{
#if VELMOR_PREDICTION_AVX2
const bool predictionHasAvx2 = cpu::hasAvx2();

/** Lags k to k + 4 V - 1, one lane each, every lag summed over i in order. */
template <int V> __attribute__((target("avx2"))) void correlateLanesAvx2(const float* x, int n, int k, double* r)
{
    constexpr int width = 4 * V;
    __m256d sums[V];
    for (auto& sum : sums)
        sum = _mm256_setzero_pd();
    const int common = n - k - (width - 1);
    const float* shifted = x + k;
    for (int i = 0; i < common; ++i)
    {
        const __m256d xi = _mm256_set1_pd(static_cast<double>(x[i]));
        for (int v = 0; v < V; ++v)
        {
            const __m256d later = _mm256_cvtps_pd(_mm_loadu_ps(shifted + i + 4 * v));
            sums[v] = _mm256_add_pd(sums[v], _mm256_mul_pd(later, xi));
        }
    }
    double lanes[width];
    for (int v = 0; v < V; ++v)
        _mm256_storeu_pd(lanes + 4 * v, sums[v]);
    for (int l = 0; l < width; ++l)
    {
        double sum = lanes[l];
        for (int i = std::max(common, 0); i < n - k - l; ++i)
            sum += static_cast<double>(x[i + k + l]) * static_cast<double>(x[i]);
        r[k + l] = sum;
    }
}

/** Lags from to end - 1 (a multiple of four apart). */
__attribute__((target("avx2"))) void correlateAvx2(const float* x, int n, int from, int end, double* r)
{
    int k = from;
    for (; k + 32 <= end; k += 32)
        correlateLanesAvx2<8>(x, n, k, r);
    for (; k + 16 <= end; k += 16)
        correlateLanesAvx2<4>(x, n, k, r);
    for (; k < end; k += 4)
        correlateLanesAvx2<1>(x, n, k, r);
}

/** raiseOrderQuickly's sum: lane m holds the fourth part s_m, so the additions are its own. */
__attribute__((target("avx2"))) double orderSumAvx2(const double* r, const double* a, int i)
{
    __m256d sums = _mm256_set_pd(0.0, 0.0, 0.0, r[i]);
    int j = 1;
    for (; j + 4 <= i; j += 4)
    {
        // r[i - j - m] into lane m.
        const __m256d earlier = _mm256_permute4x64_pd(_mm256_loadu_pd(r + i - j - 3), 0x1B);
        sums = _mm256_add_pd(sums, _mm256_mul_pd(_mm256_loadu_pd(a + j), earlier));
    }
    double s[4];
    _mm256_storeu_pd(s, sums);
    for (; j < i; ++j)
        s[0] += a[j] * r[i - j];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

/** reflect's symmetric pairs, four at a time from both ends while the two runs do not meet. */
__attribute__((target("avx2"))) double reflectAvx2(double* a, int i, double sum, double error)
{
    const double k = error != 0.0 ? -sum / error : 0.0;
    const __m256d kk = _mm256_set1_pd(k);
    int j = 1;
    int l = i - 1;
    for (; j + 3 < l - 3; j += 4, l -= 4)
    {
        const __m256d aj = _mm256_loadu_pd(a + j);
        // a[l - m] into lane m.
        const __m256d al = _mm256_permute4x64_pd(_mm256_loadu_pd(a + l - 3), 0x1B);
        _mm256_storeu_pd(a + j, _mm256_add_pd(aj, _mm256_mul_pd(kk, al)));
        _mm256_storeu_pd(a + l - 3, _mm256_permute4x64_pd(_mm256_add_pd(al, _mm256_mul_pd(kk, aj)), 0x1B));
    }
    LinearPrediction::reflectPairs(a, j, l, k);
    a[i] = k;
    return k;
}
#endif

/** raiseOrder with the sum over the filter in four parts that do not wait on each other: a long
    recursion is bound by that sum's additions. Rounds differently in the last bits. */
double raiseOrderQuickly(const double* r, double* a, int i, double error)
{
#if VELMOR_PREDICTION_AVX2
    if (predictionHasAvx2)
        return reflectAvx2(a, i, orderSumAvx2(r, a, i), error);
#endif
    double s0 = r[i];
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    int j = 1;
    for (; j + 4 <= i; j += 4)
    {
        s0 += a[j] * r[i - j];
        s1 += a[j + 1] * r[i - j - 1];
        s2 += a[j + 2] * r[i - j - 2];
        s3 += a[j + 3] * r[i - j - 3];
    }
    for (; j < i; ++j)
        s0 += a[j] * r[i - j];
    return LinearPrediction::reflect(a, i, (s0 + s1) + (s2 + s3), error);
}

/** Lags from to end - 1, four at a time (end - from a multiple of four), each summed in the same
    order as alone: the four sums do not wait on each other, and every value is the same to the
    last bit. */
void correlate(const float* x, int n, int from, int end, double* r)
{
#if VELMOR_PREDICTION_AVX2
    if (predictionHasAvx2)
    {
        correlateAvx2(x, n, from, end, r);
        return;
    }
#endif
    for (int k = from; k < end; k += 4)
    {
        double s0 = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
        double s3 = 0.0;
        const int common = n - k - 3;
        for (int i = 0; i < common; ++i)
        {
            const auto xi = static_cast<double>(x[i]);
            s0 += static_cast<double>(x[i + k]) * xi;
            s1 += static_cast<double>(x[i + k + 1]) * xi;
            s2 += static_cast<double>(x[i + k + 2]) * xi;
            s3 += static_cast<double>(x[i + k + 3]) * xi;
        }
        for (int i = common; i < n - k; ++i)
            s0 += static_cast<double>(x[i + k]) * static_cast<double>(x[i]);
        for (int i = common; i < n - k - 1; ++i)
            s1 += static_cast<double>(x[i + k + 1]) * static_cast<double>(x[i]);
        for (int i = common; i < n - k - 2; ++i)
            s2 += static_cast<double>(x[i + k + 2]) * static_cast<double>(x[i]);
        r[static_cast<size_t>(k)] = s0;
        r[static_cast<size_t>(k + 1)] = s1;
        r[static_cast<size_t>(k + 2)] = s2;
        r[static_cast<size_t>(k + 3)] = s3;
    }
}
} // namespace

bool LinearPrediction::lpa(const float* x, int n, double* a, int order)
{
    std::vector<double> r(static_cast<size_t>(std::max(order, 0)) + 2, 0.0);
    return lpa(x, n, a, order, r.data());
}

bool LinearPrediction::lpa(const float* x, int n, double* a, int order, double* r)
{
    // Order 0 is the trivial predictor; below it there is nothing to write.
    if (order < 1)
    {
        if (order == 0)
            a[0] = 1.0;
        return order == 0;
    }
    Steps steps;
    steps.start(x, n, a, order, r);
    long long budget = std::numeric_limits<long long>::max();
    steps.advance(budget);
    return steps.succeeded();
}

void LinearPrediction::Steps::start(const float* x, int n, double* a, int order, double* correlation)
{
    m_x = x;
    m_n = n;
    m_a = a;
    m_order = std::max(order, 1);
    m_r = correlation;
    std::fill(m_r, m_r + m_order + 2, 0.0);
    m_stage = Stage::correlating;
    m_next = 0;
    m_succeeded = false;
}

long long LinearPrediction::Steps::costOf(int n, int order)
{
    const auto lags = static_cast<long long>(std::min(order + 2, n));
    // Each lag k sums n - k products; raising to order i costs about 2 i.
    return lags * n - lags * (lags - 1) / 2 + static_cast<long long>(order) * (order + 1);
}

bool LinearPrediction::Steps::advance(long long& budget)
{
    const float* x = m_x;
    const int n = m_n;
    const int p = m_order;
    double* r = m_r;
    double* a = m_a;
    if (m_stage == Stage::correlating)
    {
        // Four lags a step, as many steps as the budget affords, then worked in one go.
        const int lags = std::min(p + 2, n);
        int k = m_next;
        int end = k;
        for (; end + 4 <= lags && budget > 0; end += 4)
            budget -= 4ll * (n - end) - 6;
        correlate(x, n, k, end, r);
        k = end;
        for (; k < lags && budget > 0; ++k)
        {
            double sum = 0.0;
            for (int i = 0; i < n - k; ++i)
                sum += static_cast<double>(x[i + k]) * static_cast<double>(x[i]);
            r[static_cast<size_t>(k)] = sum;
            budget -= n - k;
        }
        m_next = k;
        if (k < lags)
            return false;
        a[0] = 1.0;
        std::fill(a + 1, a + p + 1, 0.0);
        m_error = r[0];
        m_next = 1;
        m_stage = Stage::recursing;
    }
    if (m_stage == Stage::recursing)
    {
        int i = m_next;
        for (; i <= p && budget > 0; ++i)
        {
            const double k = raiseOrderQuickly(r, a, i, m_error);
            m_error *= 1.0 - k * k;
            budget -= 2ll * i;
            if (m_error < 0.0)
            {
                m_stage = Stage::idle;
                m_succeeded = false;
                return true;
            }
        }
        m_next = i;
        if (i <= p)
            return false;
        m_stage = Stage::idle;
        m_succeeded = true;
    }
    return true;
}

Signal<float> LinearPrediction::analyse(const Signal32& signal, int count)
{
    const int channels = signal.getNumChannels();
    count = std::max(0, count);
    Signal<float> result(channels, count);
    if (count == 0)
        return result;
    std::vector<double> a(static_cast<size_t>(count));
    for (int c = 0; c < channels; ++c)
    {
        float* out = result.getWritePointer(c);
        if (lpa(signal.getReadPointer(c), signal.getNumSamples(), a.data(), count - 1))
        {
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<float>(a[static_cast<size_t>(i)]);
        }
        else
        {
            out[0] = 1.0f;
            for (int i = 1; i < count; ++i)
                out[i] = 0.0f;
        }
    }
    return result;
}
} // namespace velmor::audio
