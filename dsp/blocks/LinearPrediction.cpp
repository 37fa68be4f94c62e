#include "dsp/blocks/LinearPrediction.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace velmor::audio
{
namespace
{
/** raiseOrder with the sum over the filter in four parts that do not wait on each other: a long
    recursion is bound by that sum's additions. Rounds differently in the last bits. */
double raiseOrderQuickly(const double* r, double* a, int i, double error)
{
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
        // Four lags at a time, each summed in the same order as alone: the four sums do not wait
        // on each other, and every value is the same to the last bit.
        const int lags = std::min(p + 2, n);
        int k = m_next;
        for (; k + 4 <= lags && budget > 0; k += 4)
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
            budget -= 4ll * (n - k) - 6;
        }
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
