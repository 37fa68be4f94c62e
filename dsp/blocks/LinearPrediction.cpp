#include "dsp/blocks/LinearPrediction.h"

#include <algorithm>
#include <vector>

namespace velmor::audio
{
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
    const int p = order;
    std::fill(r, r + p + 2, 0.0);
    for (int k = 0; k <= p + 1 && k < n; ++k)
    {
        double sum = 0.0;
        for (int i = 0; i < n - k; ++i)
            sum += static_cast<double>(x[i + k]) * static_cast<double>(x[i]);
        r[static_cast<size_t>(k)] = sum;
    }

    a[0] = 1.0;
    for (int j = 1; j <= p; ++j)
        a[j] = 0.0;
    double error = r[0];
    for (int i = 1; i <= p; ++i)
    {
        const double k = raiseOrder(r, a, i, error);
        error *= 1.0 - k * k;
        if (error < 0.0)
            return false;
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
