// Pops taken out as fitted half sines.

#include "dsp/restoration/declick/Vizivoder.h"

#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/restoration/declick/VizivoderKernels.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <utility>

namespace velmor::audio
{
using namespace vizivoder;

bool Vizivoder::fitHalfSine(const float* x, float mean, int lo, int hi, int& first, int& last, double& gain)
{
    const int n = m_frameSize;
    const int p = m_order;
    const int stride = static_cast<int>(m_sampleRate * popLongestSeconds) + 2;
    // The pop's ends lie within a few samples of its marks: each pair is tried.
    const int reach = pulseEndReach;
    const auto& a = m_predictor;
    const int from = lo - reach;
    const int to = hi + reach + p;
    if (from - p < 0 || to >= n)
        return false;
    double* rawErrors = m_rawErrors.data();
    double raw = 0.0;
    int t = from;
#if VELMOR_DECLICK_AVX2
    // Four errors at a time where the processor has AVX2, each summed in the same order.
    if (haveAvx2)
        for (; t + 4 <= to + 1; t += 4)
        {
            filterLanesAvx2(a.data(), p, x + t, mean, rawErrors + t);
            for (int l = 0; l < 4; ++l)
                raw += rawErrors[t + l] * rawErrors[t + l];
        }
#endif
    for (; t <= to; ++t)
    {
        double e = 0.0;
        for (int j = 0; j <= p; ++j)
            e += a[static_cast<size_t>(j)] * (x[t - j] - mean);
        rawErrors[t] = e;
        raw += e * e;
    }
    // The prediction errors of the raw samples less the best multiple of the sine, least
    // over the pairs of ends. Their product with the sine's errors is the sine's product
    // with the raw errors filtered backwards, and the sine's own energy its quadratic form
    // in the filter's autocorrelation, which depends on its length alone.
    double* backward = m_pulseBackward.data();
    int u = from;
#if VELMOR_DECLICK_AVX2
    if (haveAvx2)
        for (; u + 4 <= hi + reach + 1; u += 4)
            backwardLanesAvx2(a.data(), p, rawErrors + u, backward + u);
#endif
    for (; u <= hi + reach; ++u)
    {
        double sum = 0.0;
        for (int j = 0; j <= p; ++j)
            sum += a[static_cast<size_t>(j)] * rawErrors[u + j];
        backward[u] = sum;
    }
    const auto& rho = m_predictorCorrelation;
    std::array<double, 4 * pulseEndReach + 1> energies;
    energies.fill(-1.0);
    const int middle = hi - lo + 1;
    double best = std::numeric_limits<double>::infinity();
    for (int l = lo - reach; l <= lo + reach; ++l)
        for (int h = hi - reach; h <= hi + reach; ++h)
        {
            const int length = h - l + 1;
            if (length < 2 || length >= stride)
                continue;
            const float* sine = m_halfSines.data() + static_cast<size_t>(length) * static_cast<size_t>(stride);
            double& own = energies[static_cast<size_t>(length - middle + 2 * reach)];
            if (own < 0.0)
            {
                own = 0.0;
                for (int i = 0; i < length; ++i)
                {
                    double sum = 0.5 * rho[0] * sine[i];
                    for (int d = 1; d <= std::min(p, length - 1 - i); ++d)
                        sum += rho[static_cast<size_t>(d)] * sine[i + d];
                    own += 2.0 * sine[i] * sum;
                }
            }
            double cross = 0.0;
            for (int i = 0; i < length; ++i)
                cross += sine[i] * backward[l + i];
            if (!(own > 0.0))
                continue;
            const double left = raw - cross * cross / own;
            if (left < best)
            {
                best = left;
                first = l;
                last = h;
                gain = cross / own;
            }
        }
    return best < pulseResidualRatio * (to - from + 1) * m_residualVariance && pulseExplainedRatio * best < raw;
}

bool Vizivoder::subtractPulse(const float* x, float mean, float* y, int start, int end, char state, int lo, int hi)
{
    int bestLo = 0;
    int bestHi = 0;
    double bestGain = 0.0;
    if (!fitHalfSine(x, mean, lo, hi, bestLo, bestHi, bestGain))
        return false;
    const int stride = static_cast<int>(m_sampleRate * popLongestSeconds) + 2;
    const int first = m_unknowns[static_cast<size_t>(start)];
    const int last = m_unknowns[static_cast<size_t>(end - 1)];
    // The group's samples around the pop are the music beside it.
    const float* sine = m_halfSines.data() + static_cast<size_t>(bestHi - bestLo + 1) * static_cast<size_t>(stride);
    // A refused group is taken raw but for the pop.
    const int keepFirst = state == 1 ? std::max(first, lo - pulseEndReach) : first;
    const int keepLast = state == 1 ? std::min(last, hi + pulseEndReach) : last;
    for (int k = start; k < end; ++k)
    {
        const int i = m_unknowns[static_cast<size_t>(k)];
        if (i >= keepFirst && i <= keepLast)
        {
            y[i] = x[i] - mean;
            m_gapState[static_cast<size_t>(i)] = 1;
        }
    }
    for (int i = bestLo; i <= bestHi; ++i)
    {
        y[i] = static_cast<float>(x[i] - mean - bestGain * sine[i - bestLo]);
        m_gapState[static_cast<size_t>(i)] = 1;
        m_sure[static_cast<size_t>(i)] = pulseTaken;
    }
    return true;
}

bool Vizivoder::subtractPulses(const float* x, float mean, float* y, const float* pops)
{
    bool any = false;
    const int count = static_cast<int>(m_unknowns.size());
    for (int start = 0, end = 0; start < count; start = end)
    {
        end = groupEnd(start, m_order);
        const int first = m_unknowns[static_cast<size_t>(start)];
        const int last = m_unknowns[static_cast<size_t>(end - 1)];
        const char state = m_gapState[static_cast<size_t>(first)];
        if (state == 3)
            continue;
        // Each pop of the group on its own: a false mark beside a pop leaves the pop's fit alone.
        for (int lo = first; lo <= last; ++lo)
        {
            if (!(pops[lo] < 1.0f))
                continue;
            int hi = lo;
            while (hi < last && pops[hi + 1] < 1.0f)
                ++hi;
            const int runFirst = lo;
            const int runLast = hi;
            lo = hi;
            // A run of pops marked side by side is fitted whole, and where that fails, pop by pop.
            if (subtractPulse(x, mean, y, start, end, state, runFirst, runLast))
            {
                any = true;
                continue;
            }
            bool piece = false;
            for (int from = runFirst; from <= runLast;)
            {
                int to = from;
                while (to < runLast && pops[to + 1] != popStartMark)
                    ++to;
                if (from == runFirst && to == runLast)
                    break;
                piece = subtractPulse(x, mean, y, start, end, state, from, to) || piece;
                from = to + 1;
            }
            // A false mark that reaches into a pop from either side splits it: the run from its
            // start to each later pop start, or from each to its end, may hold it whole.
            for (int at = runFirst + 1; at <= runLast && !piece; ++at)
                if (pops[at] == popStartMark)
                    piece = subtractPulse(x, mean, y, start, end, state, at, runLast) ||
                            subtractPulse(x, mean, y, start, end, state, runFirst, at - 1);
            any = any || piece;
        }
    }
    return any;
}
} // namespace velmor::audio
