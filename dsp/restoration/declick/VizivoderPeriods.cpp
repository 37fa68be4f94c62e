// Voiced stretches bridged by a copy one period back.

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

// Fills long gaps in a frame by prediction from a copy of the signal one period earlier or later.
// For each qualifying group of unknown samples, the scaled copy is subtracted, the remainder is
// solved as an ordinary gap, and the copy is added back. The damage table built by countDamage has
// to exist before findPeriod or probeError reads it. findPeriod picks the shift and gain;
// probeError measures, on nearby undamaged stretches, how well such a fill would have done.
// consistentStretch separately tests samples against the current predictor.
void Vizivoder::bridgePeriods(float* y, const float* w)
{
    const int n = m_frameSize;
    const int p = m_order;
    const int count = static_cast<int>(m_unknowns.size());
    const int reach = 2 * p;
    countDamage(w);
    for (int start = 0, end = 0; start < count; start = end)
    {
        end = groupEnd(start, p);
        const int first = m_unknowns[static_cast<size_t>(start)];
        const int last = m_unknowns[static_cast<size_t>(end - 1)];
        const int lo = first - reach;
        const int hi = last + reach;
        // A group is left as it stands if it lacks twice the order in samples on either side,
        // because findPeriod scores a shift over that margin.
        if (m_gapState[static_cast<size_t>(first)] != 1 || last - first + 1 < periodicGapLength || lo < 0 || hi >= n)
            continue;
        int bestShift = m_periodShift[static_cast<size_t>(first)];
        double bestGain = m_periodGain[static_cast<size_t>(first)];
        // A nonzero near level means the stored shift and gain are taken without a search; a
        // stored shift of 0 then skips the group.
        if (m_nearLevel[static_cast<size_t>(first)] == 0 && !findPeriod(y, w, first, last, bestShift, bestGain))
            continue;
        if (bestShift == 0)
            continue;
        float* r = m_periodic.data();
        // Starting again from y for each group drops the previous group's remainder but keeps the
        // fills already written to y.
        std::copy(y, y + n, r);
        // The subtraction covers the gap and one order of context on each side, so the known
        // samples next to the gap are remainders too.
        for (int j = first - p; j <= last + p; ++j)
            if (j + bestShift >= 0 && j + bestShift < n)
                r[j] = static_cast<float>(y[j] - bestGain * y[j + bestShift]);
        solveGaps(r, ErrorVariances::none);
        for (int k = start; k < end; ++k)
        {
            const int i = m_unknowns[static_cast<size_t>(k)];
            // Adding the copy back undoes the subtraction: a solved remainder of 0.02 with gain
            // 0.9 and a copy sample of 0.5 gives 0.47.
            y[i] = static_cast<float>(r[i] + bestGain * y[i + bestShift]);
        }
    }
}

// The table has one entry more than the frame, so the damage in a to b inclusive is entry b + 1
// minus entry a. Flags 0, 1, 1, 0 give 0, 0, 1, 2, 2. It holds the state at the time of the call:
// samples filled later still count as damaged.
void Vizivoder::countDamage(const float* w)
{
    // Damaged samples before each one, so that a copy's span is checked at once.
    std::vector<int>& damagedBefore = m_damagedBefore;
    damagedBefore[0] = 0;
    for (int j = 0; j < m_frameSize; ++j)
        damagedBefore[static_cast<size_t>(j + 1)] =
            damagedBefore[static_cast<size_t>(j)] + (w[j] > 0.0f || m_gapState[static_cast<size_t>(j)] != 0 ? 1 : 0);
}

// Returns false with shift 0 when no shift leaves less than periodicResidualShare of the context's
// energy unexplained. The two outputs are overwritten even on failure.
bool Vizivoder::findPeriod(const float* y, const float* w, int first, int last, int& bestShift, double& bestGain)
{
    const int n = m_frameSize;
    const int shortest = static_cast<int>(std::lround(shortestPeriodSeconds * m_sampleRate));
    const int longest = static_cast<int>(std::lround(longestPeriodSeconds * m_sampleRate));
    const int lo = first - 2 * m_order;
    const int hi = last + 2 * m_order;
    const std::vector<int>& damagedBefore = m_damagedBefore;
    bestShift = 0;
    bestGain = 0.0;
    if (lo < 0 || hi >= n)
        return false;
    // The context around the group (its known samples, the rest 0) and which samples it holds,
    // so that each shift costs two plain sums that the compiler keeps in vector registers.
    const int span = hi - lo + 1;
    float* context = m_contextValues.data();
    float* held = m_contextMask.data();
    double own = 0.0;
    for (int j = lo; j <= hi; ++j)
    {
        const bool known = (j < first || j > last) && !(w[j] > 0.0f) && m_gapState[static_cast<size_t>(j)] == 0;
        held[j - lo] = known ? 1.0f : 0.0f;
        context[j - lo] = known ? y[j] : 0.0f;
        own += static_cast<double>(context[j - lo]) * context[j - lo];
    }
    // Without energy in the context the residual below would divide by zero.
    if (!(own > 0.0))
        return false;
    // The copy, earlier or later by the period, must itself be undamaged. The residual changes
    // slowly with the lag, so that a coarse search and a fine one around its best in each
    // direction find the least.
    double best = periodicResidualShare;
    const auto tryShift = [&](int shift)
    {
        // Equal counts at both ends mean that the copy's span holds no damage. This also keeps the
        // copy off the gap itself: for a marked gap at 1000 to 1099 and order 32, the span is 936
        // to 1163, so an earlier copy needs a shift of at least 164. The returned 2.0 lies above
        // any real residual, which is at most 1.
        if (lo + shift < 0 || hi + shift >= n ||
            damagedBefore[static_cast<size_t>(hi + shift + 1)] != damagedBefore[static_cast<size_t>(lo + shift)])
            return 2.0;
        const float* copy = y + lo + shift;
        float crossLanes[8] = {};
        float energyLanes[8] = {};
        int j = 0;
#if VELMOR_DECLICK_AVX2
        if (haveAvx2)
            j = periodLanesAvx2(context, held, copy, span, crossLanes, energyLanes);
#endif
        // Eight separate sums keep the order of additions fixed per lane, so they can be
        // vectorized without reordering floating-point arithmetic. The loop resumes at the index
        // the AVX2 kernel returned.
        for (; j + 8 <= span; j += 8)
            for (int l = 0; l < 8; ++l)
            {
                crossLanes[l] += context[j + l] * copy[j + l];
                energyLanes[l] += held[j + l] * copy[j + l] * copy[j + l];
            }
        double cross = 0.0;
        double energy = 0.0;
        for (int l = 0; l < 8; ++l)
        {
            cross += crossLanes[l];
            energy += energyLanes[l];
        }
        for (; j < span; ++j)
        {
            cross += static_cast<double>(context[j]) * copy[j];
            energy += static_cast<double>(held[j]) * copy[j] * copy[j];
        }
        if (!(energy > 0.0))
            return 2.0;
        // The least-squares gain is cross / energy, and this is the share of energy left after it.
        // With own 4, energy 4 and cross 3, the gain is 0.75 and the residual 0.4375. The square
        // lets a negative gain win as well.
        const double residual = 1.0 - cross * cross / (energy * own);
        if (residual < best)
        {
            best = residual;
            bestShift = shift;
            bestGain = cross / energy;
        }
        return residual;
    };
    for (int direction = -1; direction <= 1; direction += 2)
    {
        int coarse = 0;
        double least = 2.0;
        for (int lag = shortest; lag <= longest; lag += periodStep)
        {
            const double residual = tryShift(direction * lag);
            if (residual < least)
            {
                least = residual;
                coarse = direction * lag;
            }
        }
        // Only the lags skipped by the coarse step are tried, on both sides of its best. A coarse
        // value of 0 means that no shift in this direction was usable.
        for (int k = 1; k < periodStep && coarse != 0; ++k)
        {
            tryShift(coarse - k);
            tryShift(coarse + k);
        }
    }
    return bestShift != 0;
}

// Hides undamaged stretches as long as the group, fills them the same way and returns the mean
// squared error, or -1 if there is no usable stretch or the factorization fails. Shift 0 measures
// plain interpolation without a copy.
double Vizivoder::probeError(const float* y, const float* w, int first, int last, int shift, double gain)
{
    const int n = m_frameSize;
    const int p = m_order;
    const int length = last - first + 1;
    int from = first;
    while (from > 0 && w[from - 1] > 0.0f)
        --from;
    int to = last;
    while (to + 1 < n && w[to + 1] > 0.0f)
        ++to;
    // Stretches of the group's length the order away from the damage before it and after it,
    // whose samples and context are all undamaged. Both are one system, factored once.
    int starts[2] = {from - p - length, to + p + 1};
    int probes = 0;
    const auto clean = [&](int a, int b)
    { return a >= 0 && b <= n && m_damagedBefore[static_cast<size_t>(b)] == m_damagedBefore[static_cast<size_t>(a)]; };
    for (const int start : starts)
        if (clean(start - p, start + length + p) &&
            (shift == 0 || clean(start - p + shift, start + length + p + shift)))
            starts[probes++] = start;
    if (probes == 0)
        return -1.0;
    // The solver takes its positions from m_unknowns, so the real list is set aside and put back
    // before returning, even when factoring fails.
    m_savedUnknowns = m_unknowns;
    m_unknowns.clear();
    for (int j = starts[0]; j < starts[0] + length; ++j)
        m_unknowns.push_back(j);
    double error = -1.0;
    if (factorGaps(0, length))
    {
        error = 0.0;
        float* r = m_periodic.data();
        for (int k = 0; k < probes; ++k)
        {
            const int start = starts[k];
            // Both probes have the same length and spacing, so moving the positions is enough to
            // reuse the factors.
            for (int j = 0; j < length; ++j)
                m_unknowns[static_cast<size_t>(j)] = start + j;
            for (int j = start - p; j < start + length + p; ++j)
                m_known[static_cast<size_t>(j)] = shift == 0 ? y[j] : y[j] - gain * y[j + shift];
            // The hidden samples are zeroed so that their true values cannot leak into the fill.
            std::fill(m_known.begin() + start, m_known.begin() + start + length, 0.0);
            substituteGaps(0, length, r);
            for (int j = start; j < start + length; ++j)
            {
                const double fill = shift == 0 ? r[j] : r[j] + gain * y[j + shift];
                error += (fill - y[j]) * (fill - y[j]);
            }
        }
        error /= static_cast<double>(probes) * length;
    }
    m_unknowns = m_savedUnknowns;
    return error;
}

bool Vizivoder::consistentStretch(const float* y, int start, int end) const
{
    // The last model's prediction error over the stretch, against five of its deviations.
    const int p = m_order;
    // Squares are compared to avoid a root: a variance of 0.0004 gives a limit of 0.01, which is
    // an error of 0.1.
    const double limit = 25.0 * m_residualVariance;
    const auto& a = m_predictor;
    // Each error reads p samples back, so positions before p go unchecked, and a stretch with
    // nothing left to check passes.
    int t = std::max(start, p);
    // Several errors at once: each sum is a chain of additions that would otherwise wait on itself.
#if defined(__SSE2__)
    for (; t + 8 <= end; t += 8)
    {
        double errors[8];
#if VELMOR_DECLICK_AVX2
        if (haveAvx2)
        {
            predictionErrorsAvx2(a.data(), p, y + t, errors);
            for (const double el : errors)
                if (el * el > limit)
                    return false;
            continue;
        }
#endif
        __m128d e[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
        for (int j = 0; j <= p; ++j)
        {
            const __m128d aj = _mm_set1_pd(a[static_cast<size_t>(j)]);
            const __m128 low = _mm_loadu_ps(y + t - j);
            const __m128 high = _mm_loadu_ps(y + t + 4 - j);
            e[0] = _mm_add_pd(e[0], _mm_mul_pd(aj, _mm_cvtps_pd(low)));
            // The conversion takes only the lower two floats, so the upper pair is moved down
            // first.
            e[1] = _mm_add_pd(e[1], _mm_mul_pd(aj, _mm_cvtps_pd(_mm_movehl_ps(low, low))));
            e[2] = _mm_add_pd(e[2], _mm_mul_pd(aj, _mm_cvtps_pd(high)));
            e[3] = _mm_add_pd(e[3], _mm_mul_pd(aj, _mm_cvtps_pd(_mm_movehl_ps(high, high))));
        }
        for (int h = 0; h < 4; ++h)
            _mm_storeu_pd(errors + 2 * h, e[h]);
        for (const double el : errors)
            if (el * el > limit)
                return false;
    }
#endif
    // Takes what the blocks of eight leave, or the whole stretch where SSE2 is absent.
    for (; t + 4 <= end; t += 4)
    {
        double e[4] = {};
        for (int j = 0; j <= p; ++j)
        {
            const double aj = a[static_cast<size_t>(j)];
            for (int l = 0; l < 4; ++l)
                e[l] += aj * y[t + l - j];
        }
        for (double el : e)
            if (el * el > limit)
                return false;
    }
    for (; t < end; ++t)
    {
        double e = 0.0;
        for (int j = 0; j <= p; ++j)
            e += a[static_cast<size_t>(j)] * y[t - j];
        if (e * e > limit)
            return false;
    }
    return true;
}
} // namespace velmor::audio
