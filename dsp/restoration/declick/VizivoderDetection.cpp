// Finding clicks, crackle and pops in a frame.

#include "dsp/restoration/declick/Vizivoder.h"

#include "dsp/blocks/LinearPrediction.h"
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

void Vizivoder::detect(const Signal32& r, const Signal32& frame)
{
    const int channels = r.getNumChannels();
    const int n = r.getNumSamples();
    const double expand = value(clickExpand);
    const double skew = value(clickTimeSkew);
    const float forwardCoefficient = spreadCoefficient((skew + 100.0) * expand / 200.0, m_sampleRate);
    const float backwardCoefficient = spreadCoefficient((100.0 - skew) * expand / 200.0, m_sampleRate);
    const bool clicks = isOn(enableVizivod);
    const bool crackle = isOn(enableDecrackle);
    const int halfWidth = markMargin(m_sampleRate);
    const float clickFactor = std::pow(10.0f, (40.0f - 0.2f * value(clickSensitivity)) / 20.0f);
    const float crackleFactor = std::pow(10.0f, (34.0f - 0.2f * value(crackleSensitivity)) / 20.0f);
    const double sharpnessAngle = twoPi / 2.0 * std::min(crackleSharpnessHz, m_sampleRate / 8.0) / m_sampleRate;
    const auto sharpness = static_cast<float>(4.0 * std::sin(sharpnessAngle) * std::sin(sharpnessAngle));
    const int localReach = static_cast<int>(m_sampleRate * crackleLocalSeconds);
    const int localGap = static_cast<int>(m_sampleRate * crackleLocalGapSeconds);
    const int clickNeighbourhood = static_cast<int>(m_sampleRate * clickNeighbourhoodSeconds);
    const int meanReach = std::max(1, static_cast<int>(m_sampleRate * crackleMeanSeconds));

    const int edge = n / 8;
    const int burstContext = static_cast<int>(m_sampleRate * burstContextSeconds);
    const int onsetGuard = static_cast<int>(m_sampleRate * onsetGuardSeconds);
    // With crackle detection on, its tests near each click take what the click runs leave; without
    // it the clicks are also sought in the frame's prediction errors.
    const bool byPrediction = clicks && !crackle;
    if (byPrediction)
        fitDetectionPredictors();
    std::lock_guard<std::mutex> statistics(statisticsMutex);
    for (int c = 0; c < channels; ++c)
    {
        // The phase-only view of steady tones peaks at the frame edges, where the window is
        // small: clicks and crackle are sought away from them, where the overlapping frames see
        // every sample. Marks there were repaired where the window is large, in later frames.
        const float* full = r.getReadPointer(c);
        std::fill(m_centre.begin(), m_centre.end(), 0.0f);
        std::copy(full + edge, full + n - edge, m_centre.begin() + edge);
        const float* x = m_centre.data();
        float* a = m_detection.getWritePointer(c);
        std::fill(a, a + n, 1.0f);
        float* cr = m_crackleDetection.getWritePointer(c);
        decayBothWays(x, n, forwardCoefficient, backwardCoefficient, m_forward.data(), m_backward.data());
        for (int k = 0; k < n - 1; ++k)
            m_envelope[static_cast<size_t>(k)] =
                std::max(m_forward[static_cast<size_t>(k)], m_backward[static_cast<size_t>(k)]);
        m_envelope[static_cast<size_t>(n - 1)] = m_forward[static_cast<size_t>(n - 1)];
        const float* env = m_envelope.data();
        const float clickThreshold = medianOf(env, n, m_sortBuffer) * clickFactor;
        const float viewMedian = medianOf(full, n, m_sortBuffer);
        const float crackleThreshold = viewMedian * crackleFactor;
        // The level at which the gaps inside marked stretches are chosen: without crackle
        // detection the clicks' stretches still need it, from the click sensitivity.
        m_crackleThresholds[static_cast<size_t>(c)] =
            crackle ? crackleThreshold
                    : (clicks ? viewMedian * clickFactor * clickGapShare : std::numeric_limits<float>::infinity());

        // The largest value of the view within reach of each sample, from running maxima over
        // blocks of 2 reach + 1 either way (the envelope is made, so their buffers are free).
        const int reach = static_cast<int>(m_sampleRate * crackleMaskSeconds);
        float* ahead = m_forward.data();
        float* behind = m_backward.data();
        // Without crackle detection the view is still searched near each click, for the click's
        // own faint ends: the maxima wait until a click is found.
        if (crackle)
            blockMaxima(x, n, 2 * reach + 1, ahead, behind);
        const auto sideLobe = [&](int k)
        {
            const float around = std::max(behind[std::max(0, k - reach)], ahead[std::min(n - 1, k + reach)]);
            return around > crackleMaskRatio * x[k];
        };
        // Clicks first, so that crackle near them can be told from crackle elsewhere.
        bool anyClick = false;
        // A run that passes only the lower threshold is a click where the raw samples under it
        // stand out of those around it in their bends: a burst of damage does, a peak of the
        // view that steady or tonal sound makes does not.
        const float* raw = frame.getReadPointer(c);
        const float lowThreshold = clickThreshold * burstThresholdShare;
        const auto closeRun = [&](int start, int end, float most)
        {
            if (risesIntoOnset(raw, n, start, end, burstContext, onsetGuard, onsetRiseRatio, onsetRunRatio))
                return;
            if (most > clickThreshold)
            {
                // Of a click over the threshold, as much as lies over it.
                for (int k = start; k < end; ++k)
                {
                    if (!(env[k] > clickThreshold))
                        continue;
                    int last = k + 1;
                    while (last < end && !(env[last] < clickThreshold))
                        ++last;
                    std::fill(a + k, a + last, 0.0f);
                    ++clickCount;
                    k = last;
                }
                anyClick = true;
                return;
            }
            if (!burstStandsOut(raw, n, start, end, burstContext, burstBendRatio))
                return;
            std::fill(a + start, a + end, 0.0f);
            ++clickCount;
            anyClick = true;
        };
        int run = 0;
        float runMost = 0.0f;
        for (int k = 0; k < n; ++k)
        {
            if (run > 0)
            {
                if (env[k] < lowThreshold)
                {
                    closeRun(k - run, k, runMost);
                    run = 0;
                }
                else
                {
                    ++run;
                    runMost = std::max(runMost, env[k]);
                }
            }
            else if (!clicks || (k = nextAbove(env, k, n, lowThreshold)) == n)
                break;
            else
            {
                run = 1;
                runMost = env[k];
            }
        }
        if (run > 0)
            closeRun(n - run, n, runMost);
        if (byPrediction)
            anyClick = markPredictionErrors(raw, x, viewMedian * clickFactor * predictionViewShare, c, a, edge,
                                            halfWidth, clickFactor * predictionErrorShare) ||
                       anyClick;
        if (clicks)
        {
            m_popCandidates.clear();
            markPops(x, frame.getReadPointer(c), popCandidateShare * clickThreshold, a, m_popMask.getWritePointer(c),
                     edge, halfWidth, m_popCandidates);
            judgePopCandidates(frame, c, a, halfWidth);
        }
        if (!crackle && !anyClick)
            continue;
        if (!crackle)
            blockMaxima(x, n, 2 * reach + 1, ahead, behind);
        // Without a click in the channel every sample is free and none is near one.
        int* clicked = m_clickPrefix.data();
        if (anyClick)
        {
            clicked[0] = 0;
            for (int k = 0; k < n; ++k)
                clicked[k + 1] = clicked[k] + (a[k] < 1.0f ? 1 : 0);
        }
        const auto nearClick = [&](int k) {
            return anyClick &&
                   clicked[std::min(n, k + clickNeighbourhood + 1)] > clicked[std::max(0, k - clickNeighbourhood)];
        };
        const float* y = frame.getReadPointer(c);
        if (crackle)
            markSounding(y, n, m_means[static_cast<size_t>(c)]);
        // Whether more than half of the view's samples around k (every localStride-th, outside
        // localGap, where the frame sounds) lie below the level at which x[k] would pass: its
        // median does.
        const auto standsOutLocally = [&](int k)
        {
            const float level = x[k] / (crackleFactor * crackleLocalShare);
            int below = 0;
            int count = 0;
            const std::uint8_t* sounding = m_sounding.data();
            const auto look = [&](int from, int to)
            {
                for (int i = from; i < to; i += localStride)
                {
                    below += sounding[i] & (full[i] < level ? 1 : 0);
                    count += sounding[i];
                }
            };
            look(std::max(0, k - localGap - localReach), k - localGap);
            look(k + localGap + 1, std::min(n, k + localGap + localReach + 1));
            return count == 0 || 2 * below > count;
        };
        const auto isSharp = [&](int k)
        {
            const int from = std::max(0, k - meanReach);
            const int to = std::min(n, k + meanReach + 1);
            double sum = 0.0;
            for (int j = from; j < to; ++j)
                sum += y[j];
            const auto mean = static_cast<float>(sum / (to - from));
            float curvature = 0.0f;
            float excursion = 0.0f;
            for (int j = std::max(1, k - crackleSharpnessReach); j <= std::min(n - 2, k + crackleSharpnessReach); ++j)
                curvature = std::max(curvature, std::abs(y[j + 1] - 2.0f * y[j] + y[j - 1]));
            for (int j = std::max(0, k - crackleSharpnessReach); j <= std::min(n - 1, k + crackleSharpnessReach); ++j)
                excursion = std::max(excursion, std::abs(y[j] - mean));
            if (curvature > sharpness * excursion)
                return true;
            // Faint crackle on loud music bends the samples less than the music's swing would
            // let pass, but far more than the music bends them anywhere else around it; a
            // plosive or a pulse bends them over its whole length.
            // Most candidates that reach here are smooth, and their bends around pass the most
            // the whole ring could allow within a few samples: the sum stops there.
            const int ring = meanReach - crackleSharpnessReach - 2;
            const double allowed = static_cast<double>(curvature) * curvature / (crackleBendRatio * crackleBendRatio);
            const double most = allowed * 2.0 * std::max(ring, 0);
            double bends = 0.0;
            int count = 0;
            for (const int side : {-1, 1})
                for (int d = crackleSharpnessReach + 3; d <= meanReach; ++d)
                {
                    const int j = k + side * d;
                    if (j < 1 || j > n - 2)
                        break;
                    const double b = y[j + 1] - 2.0 * y[j] + y[j - 1];
                    bends += b * b;
                    ++count;
                    if (bends >= most)
                        return false;
                }
            return count > 0 && allowed * count > bends;
        };
        const float sought = m_crackleThresholds[static_cast<size_t>(c)];
        for (int k = nextAbove(x, 0, n, sought); k < n; k = nextAbove(x, k + 1, n, sought))
        {
            // Samples of a click, the one that ends it and those over the click threshold are the
            // clicks' (a run starts there).
            const bool free = !anyClick || (clicked[k + 1] == clicked[k] && !(clicks && env[k] > clickThreshold) &&
                                            !(k > 0 && clicked[k] > clicked[k - 1]));
            if (free && !sideLobe(k) && (nearClick(k) || (crackle && standsOutLocally(k))) && isSharp(k))
            {
                std::fill(a + std::max(0, k - halfWidth), a + std::min(n, k + halfWidth + 1), 0.0f);
                std::fill(cr + std::max(0, k - halfWidth), cr + std::min(n, k + halfWidth + 1), 0.0f);
                crackleCount += crackle ? 1 : 0;
            }
        }
    }
}

void Vizivoder::markSounding(const float* y, int n, float mean)
{
    // A block's level is the mean square of the second quietest of its four quarters: crackle in
    // a pause, over a quarter or two, leaves the pause silent. One pass finds the levels and the
    // frame's.
    const int block = m_soundingBlock;
    float* levels = m_levelScratch.data();
    double total = 0.0;
    for (int from = 0, b = 0; from < n; from += block, ++b)
    {
        const int count = std::min(n - from, block);
        std::array<float, 4> quarters{};
        for (int q = 0; q < 4; ++q)
        {
            const int start = from + q * count / 4;
            const int end = from + (q + 1) * count / 4;
            float squares = 0.0f;
            for (int j = start; j < end; ++j)
                squares += (y[j] - mean) * (y[j] - mean);
            total += squares;
            quarters[static_cast<size_t>(q)] = squares / static_cast<float>(std::max(1, end - start));
        }
        const auto [q0, q1, q2, q3] = quarters;
        levels[b] =
            std::min(std::max(std::min(q0, q1), std::min(q2, q3)), std::min(std::max(q0, q1), std::max(q2, q3)));
    }
    const auto floor = static_cast<float>(soundingShare * total / n);
    for (int from = 0, b = 0; from < n; from += block, ++b)
        std::fill(m_sounding.begin() + from, m_sounding.begin() + std::min(n, from + block), levels[b] > floor ? 1 : 0);
}

void Vizivoder::fitDetectionPredictors()
{
    const int n = m_frameSize;
    const int bins = n / 2 + 1;
    const int p = m_detectionOrder;
    const int channels = m_centred.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        const auto* in = m_centred.getReadPointer(c);
        auto* o = m_work.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            o[k] = std::complex<float>(std::norm(in[k]), 0.0f);
    }
    m_fft.inverseRealDestroying(m_work, m_detectionCorrelation);
    for (int c = 0; c < channels; ++c)
    {
        const float* r = m_detectionCorrelation.getReadPointer(c);
        double* a = m_detectionPredictors.data() + static_cast<size_t>(c * (p + 1));
        std::fill(a, a + p + 1, 0.0);
        if (!(r[0] > 0.0f))
            continue;
        a[0] = 1.0;
        // A faint floor keeps the recursion stable on a spectrum that is empty over a band.
        double error = r[0] * (1.0 + 1e-6);
        for (int i = 1; i <= p && a[0] != 0.0; ++i)
        {
            const double k = LinearPrediction::raiseOrder(r, a, i, error);
            error *= 1.0 - k * k;
            if (!(error > 0.0))
                std::fill(a, a + p + 1, 0.0);
        }
    }
}

bool Vizivoder::markPredictionErrors(const float* y, const float* view, float viewLevel, int c, float* a, int edge,
                                     int margin, float factor)
{
    const auto largestOf = [](const float* x, int count) { return *std::max_element(x, x + count); };
    const int n = m_frameSize;
    const int p = m_detectionOrder;
    const double* filter = m_detectionPredictors.data() + static_cast<size_t>(c * (p + 1));
    if (filter[0] == 0.0 || n < 8 * p)
        return false;
    float* forward = m_forwardErrors.data();
    float* both = m_bothErrors.data();
    // The filter's taps run outside, the samples inside, so that the sums go side by side; the
    // frame's mean, which the errors must not hold, comes off as its sum through the filter.
    double gain = 0.0;
    for (int i = 0; i <= p; ++i)
        gain += filter[i];
    const auto offset = static_cast<float>(gain * m_means[static_cast<size_t>(c)]);
    std::fill(forward, forward + n, -offset);
    std::fill(both, both + n, -offset);
    for (int i = 0; i <= p; ++i)
    {
        const auto tap = static_cast<float>(filter[i]);
        const float* from = y - i;
        for (int k = p; k < n; ++k)
            forward[k] += tap * from[k];
        const float* ahead = y + i;
        for (int k = 0; k < n - p; ++k)
            both[k] += tap * ahead[k];
    }
    std::fill(forward, forward + p, 0.0f);
    // Backwards the same filter runs the other way; a click stands out both ways only over its
    // own samples, where forwards alone it would also light up the order's samples after it.
    for (int k = 0; k < n; ++k)
        forward[k] = std::abs(forward[k]);
    for (int k = 0; k < n - p; ++k)
        both[k] = std::min(forward[k], std::abs(both[k]));
    std::fill(both + n - p, both + n, 0.0f);
    // The median of the forward errors from from to to, within the frame; 0 for too few.
    const auto sideLevel = [&](int from, int to)
    {
        from = std::max(from, p);
        to = std::min(to, n);
        if (to - from < p)
            return 0.0f;
        float* scratch = m_levelScratch.data();
        std::copy(forward + from, forward + to, scratch);
        std::nth_element(scratch, scratch + (to - from) / 2, scratch + (to - from));
        return scratch[(to - from) / 2];
    };
    // The errors' level per eighth of the frame (its median: clicks in it do not raise it much),
    // and around each the middle one of it and its neighbours, so that one loud or silent block
    // does not set it alone. An eighth holds at least twice the order (p <= n / 16).
    const int block = n / 8;
    for (int b = 0; b < 8; ++b)
        m_blockLevels[static_cast<size_t>(b)] = sideLevel(b * block, (b + 1) * block);
    const int context = std::max(2 * p, static_cast<int>(m_sampleRate * predictionContextSeconds));
    const int periodReach = static_cast<int>(m_sampleRate * predictionPeriodSeconds);
    const int burstContext = static_cast<int>(m_sampleRate * burstContextSeconds);
    // Where the errors peak from from to to, and how high (0 for none).
    const auto sidePeak = [&](int from, int to)
    {
        from = std::max(from, 0);
        to = std::min(to, n);
        if (to <= from)
            return std::pair<int, float>(from, 0.0f);
        const int at = static_cast<int>(std::max_element(both + from, both + to) - both);
        return std::pair<int, float>(at, both[at]);
    };
    // The run's bends against those of the quieter side: another click on one side leaves the
    // other quiet.
    const auto bendsStandOut = [&](int start, int end)
    {
        const int gap = end - start;
        const double burst = meanSquaredBend(y, n, start, end, 1);
        const double before = meanSquaredBend(y, n, start - gap - burstContext, start - gap, 1);
        const double after = meanSquaredBend(y, n, end + gap, end + gap + burstContext, 1);
        const double quieter = before < 0.0 ? after : (after < 0.0 ? before : std::min(before, after));
        return burst > 0.0 && quieter >= 0.0 && burst > predictionBendRatio * quieter;
    };
    bool any = false;
    for (int b = 1; b < 7; ++b)
    {
        const float l0 = m_blockLevels[static_cast<size_t>(b - 1)];
        const float l1 = m_blockLevels[static_cast<size_t>(b)];
        const float l2 = m_blockLevels[static_cast<size_t>(b + 1)];
        const float level = std::max(std::min(l0, l1), std::min(std::max(l0, l1), l2));
        const float threshold = std::max(level * factor, 1e-7f);
        const int from = std::max(edge, b * block);
        const int to = std::min(n - edge, (b + 1) * block);
        for (int k = nextAbove(both, from, to, threshold); k < to; k = nextAbove(both, k + 1, to, threshold))
        {
            // Samples over the threshold less than the order apart belong to one click.
            int last = k;
            int over = 1;
            for (int j = k + 1; j < std::min(n - edge, last + p + 1); ++j)
                if (both[j] > threshold)
                {
                    last = j;
                    ++over;
                }
            // A pulse of the voice or a crackle stands out over a sample or two, a burst of damage
            // over more of them. Clicks the runs of the impulse view found are theirs, as far as
            // those marked them. The cheap tests come first.
            const int start = std::max(0, k - margin);
            const int end = std::min(n, last + 1 + margin);
            bool marked = false;
            for (int j = start; j < end && !marked; ++j)
                marked = a[j] < 1.0f;
            if (over < predictionErrorFewest || marked)
            {
                k = last;
                continue;
            }
            // It must stand out of the errors just before and just after it too, which a hiss or
            // a plosive that begins or ends there does not.
            const float local = std::max({threshold, factor * sideLevel(k - margin - context, k - margin),
                                          factor * sideLevel(last + 1 + margin, last + 1 + margin + context)});
            int standing = 0;
            int sure = 0;
            for (int j = k; j <= last; ++j)
            {
                standing += both[j] > local ? 1 : 0;
                sure += both[j] > predictionErrorSureRatio * local ? 1 : 0;
            }
            // Only somewhat above them, it must also peak in the impulse view, as a burst does
            // and speech's hiss does not.
            const bool confirmed = sure >= predictionErrorFewest ||
                                   (standing >= predictionErrorFewest && largestOf(view + k, last + 1 - k) > viewLevel);
            // A voice's pulses stand out of the errors as much, but come again a period earlier
            // and as long later: such a pair of peaks not far below the click's makes it a pulse.
            const int peak = static_cast<int>(std::max_element(both + k, both + last + 1) - both);
            const float most = both[peak];
            const auto [earlier, before] = sidePeak(peak - periodReach, k - margin);
            const auto [later, after] = sidePeak(last + 1 + margin, peak + periodReach + 1);
            const auto comparable = [&](float v) { return predictionPeriodRatio * v > most; };
            // Around the pulse that a voice begins or ends with, only one side holds pulses: two
            // of them a period apart there.
            const auto repeats = [&](int from, int period)
            {
                const int tolerance = std::max(4, period / 10);
                return comparable(sidePeak(from - tolerance, from + tolerance + 1).second);
            };
            const int period = peak - earlier;
            const int laterPeriod = later - peak;
            const bool periodic = (comparable(before) && comparable(after) &&
                                   std::abs(laterPeriod - period) <= std::max(4, period / 10)) ||
                                  (comparable(after) && repeats(later + laterPeriod, laterPeriod)) ||
                                  (comparable(before) && repeats(earlier - period, period));
            // A burst of damage also bends the samples far more than the sound around it does;
            // a voice's smooth pulse does not.
            if (confirmed && !periodic && bendsStandOut(start, end))
            {
                std::fill(a + start, a + end, 0.0f);
                ++clickCount;
                any = true;
            }
            k = last;
        }
    }
    return any;
}

void Vizivoder::markPops(const float* x, const float* y, float level, float* a, float* pops, int edge, int margin,
                         std::vector<std::array<int, 2>>& candidates) const
{
    const int n = m_frameSize;
    const int shortest = std::max(2, static_cast<int>(m_sampleRate * popShortestSeconds));
    const int longest = static_cast<int>(m_sampleRate * popLongestSeconds);
    const auto longPop = static_cast<int>(std::lround(m_sampleRate * longPopShortestSeconds));
    // The step of y between j - 1 and j from two samples either side, and where near j it is largest.
    const auto stepAt = [&](int j) { return 0.5f * (y[j] + y[j + 1] - y[j - 1] - y[j - 2]); };
    const auto sharpestStep = [&](int j, int& at)
    {
        float best = 0.0f;
        for (int i = j - 1; i <= j + 1; ++i)
            if (std::abs(stepAt(i)) > std::abs(best))
            {
                best = stepAt(i);
                at = i;
            }
        return best;
    };
    // A smooth pop (half a sine) has no steps, only a kink at either end, where the view peaks:
    // between them the samples less the line between the music's levels outside take its shape,
    // far above the music's own deviation either side.
    // A pulse that fails only the tests of its offset, shape or kinks, as one over loud music
    // that bends may, is left to the half sine's fit under the frame's model.
    const auto keepCandidate = [&](int lo, int hi)
    {
        if (candidates.size() == candidates.capacity())
            return;
        for (const auto& c : candidates)
            if (c[0] == lo && c[1] == hi)
                return;
        candidates.push_back({lo, hi});
    };
    const auto smoothPop = [&](int lo, int hi, bool faint)
    {
        const int length = hi - lo + 1;
        const int reach = std::clamp(length, 12, longest);
        if (length < shortest || lo - reach - popLevelWidth < 0 || hi + reach + popLevelWidth >= n)
            return false;
        bool judged = faint;
        const auto signedBend = [&](int j) { return static_cast<double>(y[j + 1]) - 2.0 * y[j] + y[j - 1]; };
        const auto bend = [&](int j) { return std::abs(signedBend(j)); };
        // The music's own bends either side (root mean square), once asked for.
        double musicBends = -1.0;
        const auto musicBend = [&]
        {
            if (musicBends < 0.0)
            {
                musicBends = 0.0;
                for (int i = 1; i <= reach; ++i)
                    musicBends +=
                        std::pow(bend(lo - popLevelWidth - i), 2.0) + std::pow(bend(hi + popLevelWidth + i), 2.0);
                musicBends = std::sqrt(musicBends / (2.0 * reach));
            }
            return musicBends;
        };
        // Music swinging against a pop can hide its offset and shape, but not its kinks: both
        // bend the samples the same way, each alone, far beyond the music's own bends. The
        // amplitude they imply, then the half sine's fit, judge such a pulse.
        const auto kinkedAmplitude = [&]
        {
            const auto kinkAt = [&](int at, double& opposite)
            {
                double most = 0.0;
                for (int j = at - 2; j <= at + 2; ++j)
                    if (bend(j) > std::abs(most))
                        most = signedBend(j);
                opposite = 0.0;
                for (int j = at - 3; j <= at + 3; ++j)
                    if (signedBend(j) * most < 0.0)
                        opposite = std::max(opposite, bend(j));
                return most;
            };
            double opposite1 = 0.0;
            double opposite2 = 0.0;
            const double k1 = kinkAt(lo, opposite1);
            const double k2 = kinkAt(hi, opposite2);
            const double weaker = std::min(std::abs(k1), std::abs(k2));
            // The music's bends are asked for last: they cost the most.
            if (!(k1 * k2 > 0.0) || weaker < popTwinKinkBalance * std::max(std::abs(k1), std::abs(k2)) ||
                std::max(opposite1, opposite2) > popTwinKinkBalance * weaker ||
                !(weaker > popTwinKinkRatio * musicBend()))
                return 0.0;
            // Each kink bends the samples by about pi amplitude / (2 length).
            return 2.0 * weaker * length / (twoPi / 2.0);
        };
        // A faint peak's pulse must have twin kinks: they are asked for before the sums below.
        double twinAmplitude = -1.0;
        if (faint)
        {
            twinAmplitude = kinkedAmplitude();
            if (!(twinAmplitude > 0.0))
                return false;
        }
        double outsideBefore = 0.0;
        double outsideAfter = 0.0;
        for (int i = 0; i < popLevelWidth; ++i)
        {
            outsideBefore += y[lo - 1 - i];
            outsideAfter += y[hi + 1 + i];
        }
        outsideBefore /= popLevelWidth;
        outsideAfter /= popLevelWidth;
        const double from = lo - 0.5 - 0.5 * popLevelWidth;
        const double slope = (outsideAfter - outsideBefore) / (hi + 0.5 + 0.5 * popLevelWidth - from);
        double sum = 0.0;
        double squares = 0.0;
        for (int i = 1; i <= reach; ++i)
            for (const int j : {lo - popLevelWidth - i, hi + popLevelWidth + i})
            {
                sum += y[j];
                squares += static_cast<double>(y[j]) * y[j];
            }
        const double spread = std::max(squares / (2.0 * reach) - std::pow(sum / (2.0 * reach), 2.0), 0.0);
        // Most candidates are two peaks of crackle or of the music with no offset between them:
        // the mean offset is tested first. Any pulse that passes the tests below holds about 0.6
        // length times its deviation or more, and this bound is well below that.
        double offset = 0.0;
        for (int i = lo; i <= hi; ++i)
            offset += y[i] - (outsideBefore + slope * (i - from));
        const double least = 2.0 / (twoPi / 2.0) * popKinkedRatio * 0.5 * length;
        if (!(offset * offset > least * least * spread))
        {
            if (!(offset * offset > popJudgedOffsetShare * popJudgedOffsetShare * least * least * spread))
            {
                if (twinAmplitude < 0.0)
                    twinAmplitude = kinkedAmplitude();
                if (!(twinAmplitude > 0.0))
                    return false;
            }
            judged = true;
        }
        const float* sine = m_halfSines.data() + static_cast<size_t>(length) * static_cast<size_t>(longest + 2);
        double cross = 0.0;
        double shape = 0.0;
        double own = 0.0;
        for (int i = lo; i <= hi; ++i)
        {
            const double d = y[i] - (outsideBefore + slope * (i - from));
            cross += d * sine[i - lo];
            shape += static_cast<double>(sine[i - lo]) * sine[i - lo];
            own += d * d;
        }
        const double amplitude = cross / shape;
        // Music that swings over a long pop bends the line between its levels outside away from
        // it: such a pop may take less of the shape, but must stand further out of the music.
        const bool shaped = cross * cross > popShapeShare * shape * own;
        const bool bentLong = length >= longPop && cross * cross > longPopShapeShare * shape * own;
        if (!(shaped || bentLong) || !(amplitude * amplitude > popKinkedRatio * popKinkedRatio * spread))
            judged = true;
        const bool loud = amplitude * amplitude > popSmoothRatio * popSmoothRatio * spread;
        // Its kinks bend the samples by about pi amplitude / length; crackle at either end, or
        // between, bends them far more. A pulse judged by its fit alone may hide its amplitude
        // under the music: that which its kinks imply counts.
        const auto limitFor = [&](double pulse) { return popBendRatio * (twoPi / 2.0 * pulse / length + musicBend()); };
        const auto bendsBeyond = [&](double limit)
        {
            for (int j = lo - 3; j <= hi + 3; ++j)
                if (bend(j) > limit)
                    return true;
            return false;
        };
        if (bendsBeyond(limitFor(std::abs(amplitude))))
        {
            if (!judged)
                return false;
            if (twinAmplitude < 0.0)
                twinAmplitude = kinkedAmplitude();
            if (!(twinAmplitude > std::abs(amplitude)) || bendsBeyond(limitFor(twinAmplitude)))
                return false;
        }
        if (judged)
        {
            keepCandidate(lo, hi);
            return false;
        }
        if (shaped && loud)
            return true;
        // A swing of the music takes the shape less closely, or stands less far out of loud
        // music, and has no kinks: those of a pop must stand out of the music's own bends at
        // both ends, and be no sharper than its own (crackle at both ends of a swing is).
        const auto kink = [&](int at)
        {
            double most = 0.0;
            for (int j = at - 2; j <= at + 2; ++j)
                most = std::max(most, bend(j));
            return most;
        };
        const double low = std::min(kink(lo), kink(hi));
        const double high = std::max(kink(lo), kink(hi));
        if (low > popKinkRatio * musicBend() && high < popKinkShare * twoPi / 2.0 * std::abs(amplitude) / length)
            return true;
        keepCandidate(lo, hi);
        return false;
    };
    // Each peak of the view over the level, and as its partner the view's largest value within
    // reach: a pop's steps need not pass the click threshold in every frame that holds them.
    // Only peaks above the faint level pass: the view is passed over to the next such value.
    const float faintLevel = popFaintShare * level;
    const int peakEnd = n - edge - 1;
    for (int peak = nextAboveEither(x, edge + 1, peakEnd, level, faintLevel); peak < peakEnd;
         peak = nextAboveEither(x, peak + 1, peakEnd, level, faintLevel))
    {
        const bool faint = !(x[peak] > level);
        if ((faint && !(x[peak] > faintLevel)) || x[peak] < x[peak - 1] || !(x[peak] >= x[peak + 1]))
            continue;
        for (int direction = -1; direction <= 1; direction += 2)
        {
            int partner = -1;
            for (int d = shortest; d <= longest; ++d)
            {
                const int q = peak + direction * d;
                if (q < edge || q >= n - edge)
                    break;
                if (partner < 0 || x[q] > x[partner])
                    partner = q;
            }
            if (partner < 0 || !(x[partner] > popViewShare * x[peak]))
                continue;
            if (smoothPop(std::min(peak, partner), std::max(peak, partner), faint))
            {
                const int lo = std::min(peak, partner);
                const int hi = std::max(peak, partner);
                markPopAndMargin(a, pops, n, lo, hi, margin);
                continue;
            }
            if (faint)
                continue;
            int first = 0;
            int second = 0;
            const float s1 = sharpestStep(std::min(peak, partner), first);
            const float s2 = sharpestStep(std::max(peak, partner), second);
            const int span = second - first;
            const int reach = std::clamp(span, 12, longest);
            if (span < shortest || first - reach - 6 < 0 || second + reach + 4 >= n)
                continue;
            const float small = std::min(std::abs(s1), std::abs(s2));
            if (!(s1 * s2 < 0.0f) || small < popStepBalance * std::max(std::abs(s1), std::abs(s2)))
                continue;
            // Each step holds between samples three away either side, as a spike of crackle does not.
            const auto heldStep = [&](int j) { return 0.5f * (y[j + 3] + y[j + 4] - y[j - 4] - y[j - 5]); };
            if (!(heldStep(first) * s1 > popStepBalance * small * std::abs(s1)) ||
                !(heldStep(second) * s2 > popStepBalance * small * std::abs(s2)))
                continue;
            // The music's own steps and level either side, away from the pop's steps.
            double steps = 0.0;
            double before = 0.0;
            double after = 0.0;
            double squares = 0.0;
            for (int i = 0; i < reach; ++i)
            {
                const float b = stepAt(first - 4 - i);
                const float f = stepAt(second + 4 + i);
                steps += static_cast<double>(b) * b + static_cast<double>(f) * f;
                before += y[first - 2 - i];
                after += y[second + 1 + i];
                squares += static_cast<double>(y[first - 2 - i]) * y[first - 2 - i] +
                           static_cast<double>(y[second + 1 + i]) * y[second + 1 + i];
            }
            const double spread = squares / (2.0 * reach) - std::pow(0.5 * (before + after) / reach, 2.0);
            // The pulse holds the offset from the line between the music's levels just outside
            // the steps (a bass note moves it over 2 ms): two spikes of crackle have music
            // between. A held note may bend the line away from either half, so only the whole
            // is tested.
            double outsideBefore = 0.0;
            double outsideAfter = 0.0;
            for (int i = 0; i < popLevelWidth; ++i)
            {
                outsideBefore += y[first - 2 - i];
                outsideAfter += y[second + 1 + i];
            }
            const double from = first - 1.5 - 0.5 * popLevelWidth;
            const double slope =
                (outsideAfter - outsideBefore) / popLevelWidth / (second + 1.5 + 0.5 * popLevelWidth - from);
            const auto line = [&](int i) { return outsideBefore / popLevelWidth + slope * (i - from); };
            double inside = 0.0;
            for (int i = first; i < second; ++i)
                inside += y[i] - line(i);
            const double offset = inside / span * (s1 > 0.0f ? 1.0 : -1.0);
            if (!(static_cast<double>(small) * small > popStepRatio * popStepRatio * steps / (2.0 * reach)) ||
                !(offset > popOffsetShare * small) || !(offset > popLevelRatio * std::sqrt(std::max(spread, 0.0))))
                continue;
            markPopAndMargin(a, pops, n, first, second - 1, margin);
        }
    }
}

void Vizivoder::judgePopCandidates(const Signal32& frame, int c, float* a, int margin)
{
    const int n = m_frameSize;
    float* pops = m_popMask.getWritePointer(c);
    // Those the other tests found are done; a pulse marked at its middle and both ends is a
    // click, not a pop's smooth body, and is left to the interpolation. A pop found beside it may
    // share its end: a swing of the music next to a pop, bent by it, can pass for one. A click
    // mark may cover only part of a pop: that of its first kink.
    const float* carried = m_clickMask.getReadPointer(c);
    const auto found = [&](const std::array<int, 2>& span)
    {
        const auto marked = [&](int i) { return a[i] < 1.0f || carried[i] < 1.0f; };
        const int middle = (span[0] + span[1]) / 2;
        return pops[middle] < 1.0f || (marked(middle) && marked(span[0]) && marked(span[1]));
    };
    m_popCandidates.erase(std::remove_if(m_popCandidates.begin(), m_popCandidates.end(), found), m_popCandidates.end());
    if (m_popCandidates.empty())
        return;
    keepFittedCandidates(frame, c, carried, a);
    for (const auto& span : m_popCandidates)
        markPopAndMargin(a, pops, n, span[0], span[1], margin);
}

void Vizivoder::keepFittedCandidates(const Signal32& frame, int c, const float* marked, const float* alsoMarked)
{
    const int n = m_frameSize;
    const float* x = frame.getReadPointer(c);
    // The frame's model from its samples outside all damage marked so far and the candidates.
    const float mean = m_means[static_cast<size_t>(c)];
    float* y = m_y.getWritePointer(c);
    float* weights = m_candidateWeights.data();
    for (int i = 0; i < n; ++i)
    {
        y[i] = x[i] - mean;
        weights[i] = marked[i] < 1.0f || alsoMarked[i] < 1.0f ? 1.0f : 0.0f;
    }
    for (const auto& span : m_popCandidates)
        std::fill(weights + std::max(0, span[0] - pulseEndReach), weights + std::min(n, span[1] + pulseEndReach + 1),
                  1.0f);
    m_unknowns.clear();
    if (!fitPredictor(y, weights))
    {
        m_popCandidates.clear();
        return;
    }
    const auto unfitted = [&](const std::array<int, 2>& span)
    {
        int first = 0;
        int last = 0;
        double gain = 0.0;
        return !fitHalfSine(x, mean, span[0], span[1], first, last, gain);
    };
    m_popCandidates.erase(std::remove_if(m_popCandidates.begin(), m_popCandidates.end(), unfitted),
                          m_popCandidates.end());
}

void Vizivoder::guardOnsets(const Signal32& frame)
{
    // The frame is read without its mean, as the rebuild sees it.
    const int channels = frame.getNumChannels();
    const int n = frame.getNumSamples();
    const float c1 = static_cast<float>(std::pow(2.0, -m_hopSize / m_sampleRate));
    float level = 1.5848926e-5f;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        const float mean = m_means[static_cast<size_t>(c)];
        level = std::max(level, std::max(std::abs(vo::calcMin(x, n) - mean), std::abs(vo::calcMax(x, n) - mean)));
    }
    m_levelPeak = std::max(level, (1.0f - c1) * level + c1 * m_levelPeak);

    // The three quarters' sums are independent chains of additions, taken side by side.
    const int quarter = n / 4;
    double sums[3] = {};
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c) + quarter;
        const float mean = m_means[static_cast<size_t>(c)];
        for (int i = 0; i < quarter; ++i)
            for (int m = 0; m < 3; ++m)
                sums[m] += x[m * quarter + i] - mean;
    }
    const double count = static_cast<double>(quarter) * channels;
    double sectionMeans[3];
    for (int m = 0; m < 3; ++m)
        sectionMeans[m] = sums[m] / count;
    double squares[3] = {};
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c) + quarter;
        const float mean = m_means[static_cast<size_t>(c)];
        for (int i = 0; i < quarter; ++i)
            for (int m = 0; m < 3; ++m)
            {
                const double d = (x[m * quarter + i] - mean) - sectionMeans[m];
                squares[m] += d * d;
            }
    }
    float rms[3];
    for (int m = 0; m < 3; ++m)
        rms[m] = static_cast<float>(std::sqrt(squares[m] / count));
    const float onset = std::clamp((rms[1] + rms[2] - 2.0f * rms[0]) / m_levelPeak, 0.0f, 1.0f);
    // A strong onset is no click, but crackle on it is still crackle: only this frame's
    // crackle marks survive it.
    // A click in silence is no onset either: silence returns after it.
    // A pop whose half sine the frame's model finds whole is no onset either.
    const int shortest = std::max(2, static_cast<int>(m_sampleRate * popShortestSeconds));
    const int longest = static_cast<int>(m_sampleRate * popLongestSeconds);
    const int margin = markMargin(m_sampleRate);
    const int burstContext = static_cast<int>(m_sampleRate * burstContextSeconds);
    if (std::max(m_previousOnset, onset) > 0.35f)
        for (int c = 0; c < channels; ++c)
        {
            const float* x = frame.getReadPointer(c);
            const float* crackle = m_crackleDetection.getReadPointer(c);
            float* m = m_clickMask.getWritePointer(c);
            float* pops = m_popMask.getWritePointer(c);
            m_popCandidates.clear();
            for (int lo = 0; lo < n && m_popCandidates.size() < m_popCandidates.capacity(); ++lo)
            {
                if (!(pops[lo] < 1.0f))
                    continue;
                int hi = lo;
                while (hi + 1 < n && pops[hi + 1] < 1.0f && pops[hi + 1] != popStartMark)
                    ++hi;
                if (hi - lo + 1 >= shortest && hi - lo + 1 <= longest)
                    m_popCandidates.push_back({lo, hi});
                lo = hi;
            }
            if (!m_popCandidates.empty())
                keepFittedCandidates(frame, c, m, m);
            for (int start = 0, end = 0; start < n; start = end)
            {
                end = start + 1;
                if (m[start] >= 1.0f)
                    continue;
                while (end < n && m[end] < 1.0f)
                    ++end;
                float value = 0.0f;
                int first = 0;
                int last = 0;
                if (!liesInSilence(x, m, start, end, value, first, last) &&
                    !burstStandsOut(x, n, start, end, burstContext, onsetBurstRatio))
                    std::copy(crackle + start, crackle + end, m + start);
            }
            std::fill(pops, pops + n, 1.0f);
            for (const auto& span : m_popCandidates)
                markPopAndMargin(m, pops, n, span[0], span[1], margin);
        }
    m_previousOnset = onset;
}
} // namespace velmor::audio
