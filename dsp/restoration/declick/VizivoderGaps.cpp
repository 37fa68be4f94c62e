// Choosing which damaged stretches are interpolated, and keeping what a frame passes on to the next.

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

void Vizivoder::interpolateGaps(const Signal32& frame)
{
    const int channels = frame.getNumChannels();
    const int n = m_frameSize;
    bool any = false;
    m_hasCorrelation = false;
    // m_z holds the windowed rebuild; the accepted gaps are written over it.
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        const float mean = m_means[static_cast<size_t>(c)];
        const float* w = m_weights.getReadPointer(c);
        const float* pops = m_popMask.getReadPointer(c);
        float* y = m_y.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            y[i] = x[i] - mean;
        std::fill(m_gapState.begin(), m_gapState.end(), 0);
        std::fill(m_sure.begin(), m_sure.end(), 0);
        std::fill(m_periodShift.begin(), m_periodShift.end(), 0);
        bool taken = fillSilentStretches(y, c);
        m_hasOwnFit = false;
        if (collectLoudGaps(y, w, c, pops) && fitPredictor(y, w))
        {
            keepOwnFit();
            solveGaps(y, ErrorVariances::notNearLevel);
            taken = acceptGaps(x, mean, y, w, false, false, c, pops);
            if (taken)
                bridgePeriods(y, w);
            taken = subtractPulses(x, mean, y, pops) || taken;
            // The refused groups get a second model: a covariance fit can be near singular where
            // the frame holds little besides the damage, and its interpolation blow up.
            m_unknowns.clear();
            for (int i = 0; i < n; ++i)
                if (m_gapState[static_cast<size_t>(i)] == 2)
                    m_unknowns.push_back(i);
            if (!m_unknowns.empty() && fitSpectralPredictor(c))
            {
                solveGaps(y);
                taken = acceptGaps(x, mean, y, w, false, true, c, pops) || taken;
            }
        }
        if (collectImpulseGaps(w, c) && fitSpectralPredictor(c) &&
            (m_raisedFloor ? keepUnsettled(y, w) && fitSpectralPredictor(c) : dropLongSpans()))
        {
            solveGaps(y);
            taken = acceptGaps(x, mean, y, w, true, false, c, pops) || taken;
        }
        if (!taken)
            continue;
        any = true;
        // The next channel's spectral model needs the rebuild as it was.
        if (c + 1 < channels)
            transformRebuild();
        // A marked stretch whose damage was all interpolated is otherwise undamaged: it keeps
        // the raw samples, which the spectral rebuild would take from.
        const float* window = m_analysisWindow.getReadPointer(c);
        float* z = m_z.getWritePointer(c);
        // Accepted gaps are taken wherever they lie; most samples hold none, eight at a time.
        for (int i = 0; i < n; ++i)
        {
            std::uint64_t eight = 1;
            if (i + 8 <= n)
                std::memcpy(&eight, &m_gapState[static_cast<size_t>(i)], sizeof eight);
            if (eight == 0)
                i += 7;
            else if (m_gapState[static_cast<size_t>(i)] == 1)
                z[i] = y[i] * window[i];
        }
        for (int start = nextAbove(w, 0, n, 0.0f), end = 0; start < n; start = nextAbove(w, end, n, 0.0f))
        {
            end = nextFailing<Comparison::above>(w, start + 1, n, 0.0f);
            bool accepted = false;
            bool rejected = false;
            for (int i = start; i < end; ++i)
            {
                const char state = m_gapState[static_cast<size_t>(i)];
                accepted = accepted || state == 1 || state == 3;
                rejected = rejected || state == 2 || state == 4;
            }
            // The rest of the stretch is taken raw only where the model finds no damage left:
            // the impulse view may have found only part of a longer click.
            bool clean = accepted && !rejected && consistentStretch(y, start, end);
            if (clean)
            {
                // Smooth damage (a pop) fits the model too: the rest is kept raw only when the
                // rebuild took much less from it than the interpolation from the gaps.
                double gaps = 0.0;
                double rest = 0.0;
                for (int i = start; i < end; ++i)
                {
                    const double d = z[i] - y[i] * window[i];
                    const double g = (x[i] - mean - y[i]) * window[i];
                    if (m_gapState[static_cast<size_t>(i)] == 0)
                        rest += d * d;
                    else
                        gaps += g * g;
                }
                clean = rest < restShare * gaps;
            }
            for (int i = start; i < end; ++i)
            {
                const char state = m_gapState[static_cast<size_t>(i)];
                if (state == 1 || (clean && state != 2 && state != 4))
                    z[i] = y[i] * window[i];
            }
        }
        takeOverPassedTail(c);
    }
    if (any)
        m_rebuiltPending = true;
}

bool Vizivoder::liesInSilence(const float* y, const float* kept, int start, int end, float& value, int& first,
                              int& last) const
{
    // The undamaged samples within reach either side, and how far the stretch strays from them.
    const int n = m_frameSize;
    const int reach = 2 * m_order;
    const int from = std::max(0, start - reach);
    const int to = std::min(n, end + reach);
#if defined(__SSE2__)
    {
        // Music is seldom silent: where the undamaged samples' spread alone rules silence out
        // (their mean lies within it, so the stretch strays at most as far as its own extremes
        // from the spread's far end), their sum is not taken.
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
        __m128 lows = infinity;
        __m128 highs = _mm_sub_ps(_mm_setzero_ps(), infinity);
        __m128i counts = _mm_setzero_si128();
        int j = from;
        for (; j + 4 <= to; j += 4)
        {
            const __m128 held = _mm_cmpge_ps(_mm_loadu_ps(kept + j), one);
            const __m128 v = _mm_loadu_ps(y + j);
            lows = _mm_min_ps(lows, _mm_or_ps(_mm_and_ps(held, v), _mm_andnot_ps(held, infinity)));
            highs = _mm_max_ps(
                highs, _mm_or_ps(_mm_and_ps(held, v), _mm_andnot_ps(held, _mm_sub_ps(_mm_setzero_ps(), infinity))));
            counts = _mm_sub_epi32(counts, _mm_castps_si128(held));
        }
        float lowLanes[4];
        float highLanes[4];
        std::int32_t countLanes[4];
        _mm_storeu_ps(lowLanes, lows);
        _mm_storeu_ps(highLanes, highs);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(countLanes), counts);
        float low = std::min({lowLanes[0], lowLanes[1], lowLanes[2], lowLanes[3]});
        float high = std::max({highLanes[0], highLanes[1], highLanes[2], highLanes[3]});
        int count = countLanes[0] + countLanes[1] + countLanes[2] + countLanes[3];
        for (; j < to; ++j)
            if (kept[j] >= 1.0f)
            {
                ++count;
                low = std::min(low, y[j]);
                high = std::max(high, y[j]);
            }
        if (count < m_order)
            return false;
        float stretchLow = y[start];
        float stretchHigh = y[start];
        for (j = start + 1; j < end; ++j)
        {
            stretchLow = std::min(stretchLow, y[j]);
            stretchHigh = std::max(stretchHigh, y[j]);
        }
        const double spread = static_cast<double>(high) - low;
        const double farthest =
            std::max(static_cast<double>(stretchHigh) - low, static_cast<double>(high) - stretchLow);
        if (spread > 1.01 * static_cast<double>(silenceTolerance) * farthest)
            return false;
    }
#endif
    double sum = 0.0;
    int count = 0;
    float low = std::numeric_limits<float>::infinity();
    float high = -low;
    for (int j = from; j < to; ++j)
        if (kept[j] >= 1.0f)
        {
            sum += y[j];
            ++count;
            low = std::min(low, y[j]);
            high = std::max(high, y[j]);
        }
    if (count < m_order)
        return false;
    value = static_cast<float>(sum / count);
    float stray = 0.0f;
    for (int j = start; j < end; ++j)
        stray = std::max(stray, std::abs(y[j] - value));
    const float tolerance = silenceTolerance * stray;
    if (!(high - low <= tolerance) || !(stray > 0.0f))
        return false;
    // What strays from the silence must lie away from a frame edge that the stretch reaches:
    // beyond it the silence may end.
    first = start;
    while (!(std::abs(y[first] - value) > tolerance))
        ++first;
    last = end - 1;
    while (!(std::abs(y[last] - value) > tolerance))
        --last;
    return !(start == 0 && first < reach) && !(end == n && last >= n - reach);
}

bool Vizivoder::fillSilentStretches(float* y, int c)
{
    // Silence's impulse view is nearly 0, and so is the threshold: a click in it is marked far
    // beyond itself, out of reach of any model, and no model fits silence anyway.
    const int n = m_frameSize;
    const float* kept = m_kept.getReadPointer(c);
    bool any = false;
    for (int start = nextFailing<Comparison::atLeast>(kept, 0, n, 1.0f), end = 0; start < n;
         start = nextFailing<Comparison::atLeast>(kept, end, n, 1.0f))
    {
        end = start + 1;
        while (end < n && kept[end] < 1.0f)
            ++end;
        float value = 0.0f;
        int first = 0;
        int last = 0;
        if (!liesInSilence(y, kept, start, end, value, first, last))
            continue;
        for (int j = start; j < end; ++j)
        {
            if (j >= first && j <= last)
                y[j] = value;
            m_gapState[static_cast<size_t>(j)] = 1;
            m_sure[static_cast<size_t>(j)] = 1;
        }
        any = true;
    }
    return any;
}

void Vizivoder::takeOverPassedTail(int c)
{
    // The previous frame's last hop is this frame's third. There the previous frame added its
    // synthesis share (a[j + h]^2 against this frame's a[j]^2) of what it made of the samples:
    // raw in its last eighth, where its impulse view finds no damage, and only rebuilt where
    // silence kept it from filling a stretch that reaches its end. Where this frame is sure of
    // the damage it adds that share of its interpolation less what the previous frame made, so
    // that the overlap-add holds no part of the click. Elsewhere a false detection would be
    // changed more. This frame's second hop, not returned yet either, holds the shares of the
    // previous frame's third hop and of the last hop of the frame before it (a[j + 2h]^2): a
    // pop's kinks may stand out of the impulse view only once it nears a frame's middle. Those
    // are taken over only where this frame took a pop's half sine out, a fit that the frames
    // agree on; other repairs there are better shared with those frames' own.
    if (!m_hasPassedTail)
        return;
    const int n = m_frameSize;
    const int h = m_hopSize;
    const float mean = m_means[static_cast<size_t>(c)];
    const float* a = m_analysisWindow.getReadPointer(c);
    const float* passed = m_passedTail.getReadPointer(c);
    const float* earlier = m_passedEarlier.getReadPointer(c);
    float* z = m_z.getWritePointer(c);
    for (int j = h; j < n - h; ++j)
    {
        const char sure = m_sure[static_cast<size_t>(j)];
        if (sure == 0 || (j < 2 * h && sure != pulseTaken))
            continue;
        const float value = z[j] / a[j] + mean;
        float change = a[j + h] * a[j + h] * (value - passed[j - h]);
        if (j < 2 * h && m_hasPassedEarlier)
            change += a[j + 2 * h] * a[j + 2 * h] * (value - earlier[j - h]);
        z[j] += change / a[j];
    }
}

void Vizivoder::keepPassedTail(const Signal32& frame, bool rebuilt)
{
    // What this frame makes of the samples of its last two hops, without its window: the raw
    // frame unless it was rebuilt. The previous frame's last hop is kept as well.
    const int n = m_frameSize;
    const int h = m_hopSize;
    const int from = n - 2 * h;
    for (int c = 0; c < m_passedTail.getNumChannels(); ++c)
    {
        const float* x = frame.getReadPointer(c);
        float* passed = m_passedTail.getWritePointer(c);
        std::copy(passed + h, passed + 2 * h, m_passedEarlier.getWritePointer(c));
        if (rebuilt)
        {
            const float mean = m_means[static_cast<size_t>(c)];
            const float* z = m_z.getReadPointer(c);
            const float* a = m_analysisWindow.getReadPointer(c);
            for (int j = from; j < n; ++j)
                passed[j - from] = z[j] / a[j] + mean;
        }
        else
            std::copy(x + from, x + n, passed);
    }
    m_hasPassedEarlier = m_hasPassedTail;
    m_hasPassedTail = true;
}

bool Vizivoder::acceptGaps(const float* x, float mean, float* y, const float* w, bool byChange, bool refit, int c,
                           const float* pops)
{
    // A group is taken when the interpolation stays near the level of the music around it (an
    // ill-conditioned fit can blow it up) and the damage it replaces is clear enough. Over a
    // short gap the music itself may stand well above its mean level, where partials meet: the
    // bound is 12 dB above it.
    const int n = m_frameSize;
    const int count = static_cast<int>(m_unknowns.size());
    bool any = false;
    for (int start = 0, end = 0; start < count; start = end)
    {
        end = groupEnd(start, m_order);
        const int first = m_unknowns[static_cast<size_t>(start)];
        const int last = m_unknowns[static_cast<size_t>(end - 1)];
        double inside = 0.0;
        double expected = 0.0;
        double damage = 0.0;
        double change = 0.0;
        bool pop = false;
        for (int k = start; k < end; ++k)
        {
            const int i = m_unknowns[static_cast<size_t>(k)];
            pop = pop || pops[i] < 1.0f;
            const double v = y[i];
            const double raw = x[i] - mean;
            inside += v * v;
            expected += m_errorVariance[static_cast<size_t>(k)];
            damage += raw * raw;
            change += (raw - v) * (raw - v);
        }
        expected *= m_residualVariance;
        double around = 0.0;
        int known = 0;
        for (int j = std::max(0, first - 2 * m_order); j < std::min(n, last + 2 * m_order + 1); ++j)
            if (!(w[j] > 0.0f) && (j < first || j > last))
            {
                around += static_cast<double>(x[j] - mean) * (x[j] - mean);
                ++known;
            }
        bool take = false;
        bool sure = byChange;
        if (known > 0)
        {
            const double level = around / known;
            const bool loud = damage > loudGapRatio * level * (end - start);
            sure = sure || (change > sureChangeRatio * level * (end - start) && last - first < maximumImpulseSpan);
            damage -= level * (end - start);
            // Samples that hardly move from their interpolation were no damage: a loud step in
            // the music, taken for a click.
            const double margin = m_raisedFloor && byChange ? coarseChangeMargin : changeMargin;
            const bool clear = change > margin * expected &&
                               (byChange || loud || expected * (refit ? refitMargin : interpolationMargin) < damage);
            take = !(inside / (end - start) > (refit ? refitBound : 16.0) * level) && clear;
            if (!byChange && !refit && m_nearLevel[static_cast<size_t>(first)] != 0)
            {
                // The rebuild is m_z over the window; the gaps lie well inside the frame.
                const float* z = m_z.getReadPointer(c);
                const float* window = m_analysisWindow.getReadPointer(c);
                double disagreement = 0.0;
                for (int k = start; k < end; ++k)
                {
                    const int i = m_unknowns[static_cast<size_t>(k)];
                    const double d = y[i] - z[i] / window[i];
                    disagreement += d * d;
                }
                take = std::isfinite(expected) && !(inside / (end - start) > level);
                if (take)
                {
                    // The miss is that of the fill bridgePeriods will make: over a period copy
                    // where one matches, which it then takes from here.
                    countDamage(w);
                    int shift = 0;
                    double gain = 0.0;
                    if (last - first + 1 >= periodicGapLength && findPeriod(y, w, first, last, shift, gain))
                    {
                        m_periodShift[static_cast<size_t>(first)] = shift;
                        m_periodGain[static_cast<size_t>(first)] = gain;
                    }
                    const double miss = probeError(y, w, first, last, shift, gain) * (end - start);
                    take =
                        miss >= 0.0 && disagreement > nearLevelDisagreement * miss && change > nearLevelChange * miss;
                }
            }
            // Both steps of a pop were found: it needs no margin beyond that of the change, but
            // the change must exceed the music's own energy (on a swing of the music the other
            // way a pop need not be louder than it), and the interpolation stay near its level.
            if (pop && !take && !byChange)
                take = change > changeMargin * expected && change > popChangeRatio * level * (end - start) &&
                       !(inside / (end - start) > refitBound * level);
        }
        // The frame's own model hardly moves the samples: no other model is asked.
        const bool settled = !take && !byChange && !refit && !(change > changeMargin * expected);
        for (int k = start; k < end; ++k)
        {
            const int i = m_unknowns[static_cast<size_t>(k)];
            m_gapState[static_cast<size_t>(i)] = take ? (byChange ? 3 : 1) : (settled ? 4 : 2);
            m_sure[static_cast<size_t>(i)] = take && sure ? 1 : 0;
            if (!take)
                y[i] = x[i] - mean;
        }
        any = any || take;
    }
    return any;
}

bool Vizivoder::collectImpulseGaps(const float* w, int c)
{
    // Only where this frame's impulse view is reliable, away from its edges (as in detect), and
    // the model order from its ends.
    const int n = m_frameSize;
    const int from = std::max(m_order, n / 8);
    const int to = std::min(n - m_order, n - n / 8);
    const float threshold = 0.5f * m_crackleThresholds[static_cast<size_t>(c)];
    const float* r = m_impulse.getReadPointer(c);
    m_unknowns.clear();
    for (int start = nextAbove(w, from, to, 0.0f), end = from; start < to; start = nextAbove(w, end, to, 0.0f))
    {
        end = nextFailing<Comparison::above>(w, start + 1, to, 0.0f);
        bool taken = false;
        for (int i = start; i < end && !taken; ++i)
            taken = m_gapState[static_cast<size_t>(i)] == 1 || m_gapState[static_cast<size_t>(i)] == 4;
        if (taken)
            continue;
        // Where the view stands out over a longer span (a longer click), part of it may stay
        // below the threshold and be kept as undamaged: such spans are marked in m_longSpan.
        const size_t first = m_unknowns.size();
        int spanStart = -1;
        int previous = -1;
        bool isShort = true;
        for (int i = start; i < end; ++i)
            if (r[i] > threshold)
            {
                if (previous < 0 || i - previous > 3)
                    spanStart = i;
                isShort = isShort && i - spanStart < maximumImpulseSpan;
                previous = i;
                for (int j = std::max(i - 1, from); j <= std::min(i + 1, to - 1); ++j)
                    if (m_unknowns.empty() || m_unknowns.back() < j)
                        m_unknowns.push_back(j);
            }
        for (size_t k = first; k < m_unknowns.size(); ++k)
            m_longSpan[static_cast<size_t>(m_unknowns[k])] = isShort ? 0 : 1;
    }
    return !m_unknowns.empty();
}

bool Vizivoder::dropLongSpans()
{
    int kept = 0;
    for (int i : m_unknowns)
        if (m_longSpan[static_cast<size_t>(i)] == 0)
            m_unknowns[static_cast<size_t>(kept++)] = i;
    m_unknowns.resize(static_cast<size_t>(kept));
    return kept > 0;
}

void Vizivoder::keepOwnFit()
{
    std::copy(m_predictor.begin(), m_predictor.end(), m_ownPredictor.begin());
    m_ownResidualVariance = m_residualVariance;
    m_hasOwnFit = true;
}

void Vizivoder::restoreOwnFit()
{
    std::copy(m_ownPredictor.begin(), m_ownPredictor.end(), m_predictor.begin());
    m_residualVariance = m_ownResidualVariance;
    correlatePredictor();
}

bool Vizivoder::keepUnsettled(const float* y, const float* w)
{
    // Crackle of a sample or three is left to the rebuild: the frame's own fit costs more than
    // the rest of a frame's repair, and music of few partials, whose spectral model most often
    // needs the floor, holds crackle in every frame.
    {
        const int count = static_cast<int>(m_unknowns.size());
        const auto shortest = static_cast<int>(std::lround(coarseShortestSeconds * m_sampleRate));
        int kept = 0;
        for (int start = 0, end = 0; start < count; start = end)
        {
            end = groupEnd(start, m_order);
            // The longest run of consecutive gaps: crackle close together forms one group too.
            int longestRun = 1;
            for (int k = start + 1, run = 1; k < end; ++k)
            {
                run = m_unknowns[static_cast<size_t>(k)] == m_unknowns[static_cast<size_t>(k - 1)] + 1 ? run + 1 : 1;
                longestRun = std::max(longestRun, run);
            }
            if (longestRun < shortest)
                continue;
            for (int k = start; k < end; ++k)
                m_unknowns[static_cast<size_t>(kept++)] = m_unknowns[static_cast<size_t>(k)];
        }
        m_unknowns.resize(static_cast<size_t>(kept));
        if (kept == 0)
            return false;
    }
    if (m_hasOwnFit)
        restoreOwnFit();
    else if (!fitPredictor(y, w))
        return dropLongSpans();
    // The impulse view stands out beyond a short click on loud speech; the model's errors
    // forwards and backwards both stand out only over the click itself, which alone is kept.
    {
        const int p = m_order;
        const double limit = 25.0 * m_residualVariance;
        const auto& a = m_predictor;
        std::vector<int>& core = m_savedUnknowns;
        core.clear();
        const int total = static_cast<int>(m_unknowns.size());
        for (int start = 0, end = 0; start < total; start = end)
        {
            end = start + 1;
            while (end < total && m_unknowns[static_cast<size_t>(end)] - m_unknowns[static_cast<size_t>(end - 1)] <= p)
                ++end;
            const int first = m_unknowns[static_cast<size_t>(start)];
            const int last = m_unknowns[static_cast<size_t>(end - 1)];
            int from = -1;
            int to = -1;
            for (int t = first; t <= last; ++t)
            {
                double forward = 0.0;
                double backward = 0.0;
                for (int j = 0; j <= p; ++j)
                {
                    forward += a[static_cast<size_t>(j)] * y[t - j];
                    backward += a[static_cast<size_t>(j)] * y[t + j];
                }
                if (std::min(forward * forward, backward * backward) > limit)
                {
                    from = from < 0 ? t : from;
                    to = t;
                }
            }
            // Longer damage is the loud stretches' (its error variances cost the square of its length).
            if (from < 0 || to - from + 1 > 2 * maximumImpulseSpan)
                continue;
            for (int t = std::max(first, from - 2); t <= std::min(last, to + 2); ++t)
                core.push_back(t);
        }
        m_unknowns.swap(core);
        if (m_unknowns.empty())
            return false;
    }
    countDamage(w);
    float* trial = m_trial.data();
    std::copy(y, y + m_frameSize, trial);
    solveGaps(trial);
    const int count = static_cast<int>(m_unknowns.size());
    int kept = 0;
    for (int start = 0, end = 0; start < count; start = end)
    {
        end = groupEnd(start, m_order);
        double change = 0.0;
        double expected = 0.0;
        for (int k = start; k < end; ++k)
        {
            const int i = m_unknowns[static_cast<size_t>(k)];
            change += (static_cast<double>(y[i]) - trial[i]) * (static_cast<double>(y[i]) - trial[i]);
            expected += m_errorVariance[static_cast<size_t>(k)];
        }
        if (!(change > changeMargin * expected * m_residualVariance))
            continue;
        // Speech is unpredictable where a glottal pulse begins, more than the model expects: the
        // change must also stand far above what the model misses of an undamaged stretch beside.
        const double miss =
            probeError(y, w, m_unknowns[static_cast<size_t>(start)], m_unknowns[static_cast<size_t>(end - 1)], 0, 0.0);
        if (miss >= 0.0 && !(change > nearLevelChange * miss * (end - start)))
            continue;
        for (int k = start; k < end; ++k)
            m_unknowns[static_cast<size_t>(kept++)] = m_unknowns[static_cast<size_t>(k)];
    }
    m_unknowns.resize(static_cast<size_t>(kept));
    return kept > 0;
}

bool Vizivoder::collectLoudGaps(const float* y, const float* w, int c, const float* pops)
{
    // Samples within the model order of the frame's ends are left as they are: the window
    // makes them nearly silent there, and other frames rebuild them where it does not.
    const int n = m_frameSize;
    const int p = m_order;
    const auto shortestNearLevel = static_cast<int>(std::lround(nearLevelShortestSeconds * m_sampleRate));
    m_unknowns.clear();
    std::fill(m_nearLevel.begin(), m_nearLevel.end(), 0);
    int i = p;
    while (i < n - p)
    {
        if (w[i] <= 0.0f)
        {
            i = nextFailing<Comparison::atMost>(w, i + 1, n - p, 0.0f);
            continue;
        }
        // A cluster: damaged samples closer than the order to the next.
        const size_t first = m_unknowns.size();
        int last = i;
        for (int j = i;;)
        {
            const int reach = std::min(n - p, last + p + 1);
            j = nextAbove(w, j, reach, 0.0f);
            if (j >= reach)
                break;
            const int runEnd = nextFailing<Comparison::above>(w, j + 1, n - p, 0.0f);
            for (; j < runEnd; ++j)
                m_unknowns.push_back(j);
            last = runEnd - 1;
        }
        // Only damage that stands above the music around it can gain from the interpolation;
        // quieter damage keeps the spectral rebuild, which leaves the partials under it intact.
        double inside = 0.0;
        for (size_t k = first; k < m_unknowns.size(); ++k)
            inside += static_cast<double>(y[m_unknowns[k]]) * y[m_unknowns[k]];
        double around = 0.0;
        int count = 0;
        for (int j = std::max(0, i - 2 * p); j < std::min(n, last + 2 * p + 1); ++j)
            if (w[j] <= 0.0f)
            {
                around += static_cast<double>(y[j]) * y[j];
                ++count;
            }
        const auto inCount = static_cast<double>(m_unknowns.size() - first);
        const double level = around / std::max(count, 1);
        const int from = m_unknowns[first];
        m_unknowns.resize(first);
        const double edge = 9.0 * level;
        const auto standsOut = [&](int j) { return static_cast<double>(y[j]) * y[j] > edge; };
        // A click is marked over a stretch longer than itself. Only the part of the stretch that
        // stands out of the music is interpolated, with a quarter of its length either side
        // where the click fades into the music: a shorter gap is bridged with less error. That
        // part also makes a stretch a candidate when the stretch's length dilutes it.
        int coreFirst = from;
        int coreLast = last;
        int standFirst = -1;
        int standLast = -1;
        bool hasPop = false;
        bool candidate = count > 0 && inside / inCount > candidateGapRatio * (level + 1e-20);
        if (count > 0)
        {
            while (coreFirst < last && !standsOut(coreFirst))
                ++coreFirst;
            while (coreLast > coreFirst && !standsOut(coreLast))
                --coreLast;
            double core = 0.0;
            for (int j = coreFirst; j <= coreLast; ++j)
                core += static_cast<double>(y[j]) * y[j];
            const bool hasCore = standsOut(coreFirst);
            candidate = candidate || (hasCore && core / (coreLast - coreFirst + 1) > coreGapRatio * level);
            if (hasCore)
            {
                standFirst = coreFirst;
                standLast = coreLast;
            }
            const int margin = std::max(2, (coreLast - coreFirst + 1) / 4);
            coreFirst = hasCore ? std::max({coreFirst - margin, from, p}) : from;
            coreLast = hasCore ? std::min({coreLast + margin, last, n - p - 1}) : last;
            // A pop's offset may stand out of the music less than that, but both its steps were
            // found: the core is the whole pop. Loud music marked beside it is left out, so that
            // the pop is judged by its own change, not one diluted by music that stands out.
            int popFirst = from;
            while (popFirst <= last && !(pops[popFirst] < 1.0f))
                ++popFirst;
            if (popFirst <= last)
            {
                int popLast = last;
                while (!(pops[popLast] < 1.0f))
                    --popLast;
                candidate = true;
                hasPop = true;
                coreFirst = std::max(popFirst - 2, p);
                coreLast = std::min(popLast + 2, n - p - 1);
            }
        }
        // Only in the middle half of the frame, where its window weighs most: each sample lies
        // there in two frames, and the costly test is made in those alone.
        const bool nearLevel = !candidate && count > 0 && from > n / 4 && last < n - n / 4 &&
                               last - from + 1 >= shortestNearLevel &&
                               inside / inCount > nearLevelGapRatio * (level + 1e-20) &&
                               hasLongImpulse(m_impulse.getReadPointer(c),
                                              0.5f * m_crackleThresholds[static_cast<size_t>(c)], from, last + 1);
        if (nearLevel)
            for (int j = from; j <= last; ++j)
            {
                m_unknowns.push_back(j);
                m_nearLevel[static_cast<size_t>(j)] = 1;
            }
        else if (candidate)
        {
            // The stretch, widened while its edges still stand out of the music: a loud sample
            // left known would be kept by the interpolation.
            int next = 0;
            const auto take = [&](int lo, int hi)
            {
                int a = lo;
                int b = hi;
                while (a > p && lo - a < p && standsOut(a - 1))
                    --a;
                while (b + 1 < n - p && b - hi < p && standsOut(b + 1))
                    ++b;
                for (int j = std::max(a, next); j <= b; ++j)
                    m_unknowns.push_back(j);
                next = std::max(next, b + 1);
            };
            // Crackle close together stands out in separate pieces with music between: each piece
            // is a gap of its own, and the music between stays known. Only crackle: a longer
            // click's samples may swing through the music's level inside it.
            const auto pieceEnd = [&](int j)
            {
                int end = j;
                for (int k = j + 1; k <= standLast && k - end <= crackleSplitGap; ++k)
                    if (standsOut(k))
                        end = k;
                return end;
            };
            const auto nextPiece = [&](int end)
            {
                int j = end + 1;
                while (j <= standLast && !standsOut(j))
                    ++j;
                return j;
            };
            bool pieces = standFirst >= 0;
            for (int j = standFirst; pieces && j <= standLast; j = nextPiece(pieceEnd(j)))
                pieces = pieceEnd(j) - j < maximumImpulseSpan;
            if (!hasPop && pieces)
            {
                for (int j = standFirst; j <= standLast; j = nextPiece(pieceEnd(j)))
                {
                    const int end = pieceEnd(j);
                    const int margin = std::max(2, (end - j + 1) / 4);
                    take(std::max({j - margin, from, p}), std::min({end + margin, last, n - p - 1}));
                }
            }
            else if (!hasPop)
                take(coreFirst, coreLast);
            else
                // Each pop on its own: a false one marked beside a pop is judged apart from it.
                for (int j = coreFirst; j <= coreLast; ++j)
                    if (pops[j] < 1.0f)
                    {
                        int end = j;
                        while (end < coreLast && pops[end + 1] < 1.0f)
                            ++end;
                        take(std::max(j - 2, p), std::min(end + 2, n - p - 1));
                        j = end;
                    }
        }
        i = last + p + 1;
    }
    return !m_unknowns.empty();
}
} // namespace velmor::audio
