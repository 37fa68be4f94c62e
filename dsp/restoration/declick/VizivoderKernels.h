#pragma once

// The de-click's constants and vector kernels, shared by its source files: frame handling and
// rebuild (Vizivoder.cpp), detection, the gap solver, pulses and periods.

#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorDispatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Sums whose four partial sums fill an AVX2 register take it where the processor has it: the same
// lanes and order of additions as in SSE2's two registers, so the output does not depend on it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
#include <immintrin.h>
#define VELMOR_DECLICK_AVX2 1
#else
#define VELMOR_DECLICK_AVX2 0
#endif

namespace velmor::audio::vizivoder
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr int repairIterations = 8;
/** A stretch that fails that test may hold a short click much louder than the rest of it: its
    part that stands out of the music is interpolated when its mean square exceeds the music's
    this many times (fewer false detections of steps in the music pass than at the ratio above). */
constexpr double coreGapRatio = 20.0;
/** Damaged stretches whose mean square exceeds that of the music around them this many times are
    candidates for interpolation instead of the spectral rebuild; below it the rebuild, which
    keeps the partials under the damage, does as well, and fitting a model for every faint crackle
    would cost more than the rest of the repair. */
constexpr double candidateGapRatio = 10.0;
/** Parts of a loud stretch that stand out of the music further apart than this many samples are
    interpolated as separate gaps. */
constexpr int crackleSplitGap = 8;
/** A candidate is interpolated when the model expects the interpolation's error this many times
    below the damage's excess energy (20 dB), or when the damage is loudGapRatio times louder
    than the music around it, where the rebuild only attenuates it. */
constexpr double interpolationMargin = 100.0;
constexpr double loudGapRatio = 30.0;
/** Damage near the music's level is interpolated when its samples moved this many times more
    than the model's expected error: clean music moves about as much as expected, so a false
    detection keeps the spectral rebuild, which changes it less. */
constexpr double changeMargin = 10.0;
/** Impulse gaps under a coarse spectral model (one that needed a raised floor) must move this many
    times its expected error, which it puts too low: a note's onset on few partials passes 10. */
constexpr double coarseChangeMargin = 25.0;
/** Under such a model only groups holding a run of impulse gaps at least this long are tried. */
constexpr double coarseShortestSeconds = 0.00017;
/** A marked stretch whose damage was all interpolated keeps its other samples raw when the rebuild
    took less from them than this share of what the interpolation took from the gaps. */
constexpr double restShare = 0.5;
/** A stretch the frame's own fit could not bridge is tried again with the model of the rebuilt
    spectrum, which is always stable but coarser: its expected error must stand refitMargin below
    the damage, and its interpolation must stay within refitBound of the music's mean square. */
constexpr double refitMargin = 30.0;
constexpr double refitBound = 4.0;
/** Voiced speech repeats with its pitch, which a model of a millisecond does not see. An
    interpolated stretch of at least periodicGapLength samples takes the period between
    shortestPeriodSeconds and longestPeriodSeconds whose scaled copy leaves of the context at most
    periodicResidualShare of its energy; only the difference from that copy is interpolated. */
constexpr int periodicGapLength = 16;
constexpr double shortestPeriodSeconds = 0.0025;
constexpr double longestPeriodSeconds = 0.0125;
constexpr double periodicResidualShare = 0.03;
/** A click on loud speech hardly stands out of it, and the spectral rebuild takes little of it out
    of the speech's broad spectrum. A click's stretch (whose impulse view stands out over longer
    than crackle), nearLevelShortestSeconds or longer, whose mean square exceeds the music's
    nearLevelGapRatio times is interpolated whole where the interpolation stays within the music's
    level, differs from the rebuild nearLevelDisagreement times more than the same fill (over a
    period copy where one matches) misses an equal undamaged stretch beside it, and moves the
    samples nearLevelChange times more than that miss (a false detection moves them little). */
constexpr double nearLevelGapRatio = 1.5;
constexpr double nearLevelDisagreement = 8.0;
constexpr double nearLevelChange = 100.0;
/** Crackle, even several in a row, marks shorter stretches than this. */
constexpr double nearLevelShortestSeconds = 0.001;
/** Periods are sought at every periodStep-th lag, then at the lags around the best. */
constexpr int periodStep = 4;
/** A run of the view over this share of the click threshold (-10 dB) is a click where the
    bends of the raw samples under it stand out of those around them by burstBendRatio in mean
    square: a burst of damage a few milliseconds long spreads its peak in the view. */
constexpr float burstThresholdShare = 0.31622777f;
/** The click threshold's share that a click's prediction errors, forwards and backwards, must
    stand above their median around it: ten times at the default sensitivity. */
constexpr float predictionErrorShare = 0.31622777f;
constexpr int predictionErrorFewest = 4;
/** Above this many times their level around them a click's errors need no other sign; below it
    the impulse view must pass this share of the click threshold. */
constexpr float predictionErrorSureRatio = 1.5f;
constexpr float predictionViewShare = 0.6f;
/** Peaks of the errors within this share of a click's, a period apart and within a low voice's
    longest period of it, make it a voice's pulse. */
constexpr float predictionPeriodRatio = 6.0f;
constexpr double predictionPeriodSeconds = 0.0125;
/** How far a click found by its prediction errors must bend the samples more than those on the
    quieter side. */
constexpr double predictionBendRatio = 10.0;
/** How far either side of a click its prediction errors' own level is taken. */
constexpr double predictionContextSeconds = 0.004;
constexpr double burstBendRatio = 60.0;
/** The context either side that a burst's bends are measured against. */
constexpr double burstContextSeconds = 0.012;
/** A marked stretch that stands out of its context in bends by this much (30 dB) stays marked
    after a strong onset: a click on a word's onset is still a click, a drum's attack rings on. */
constexpr double onsetBurstRatio = 1000.0;
/** A click run after which the raw samples bend onsetRiseRatio times more in mean square than
    before it, while its own bends stay under onsetRunRatio times those after, is a note's attack:
    the new partials ring on. A click returns to the music's level, or stands far out of it. */
constexpr double onsetRiseRatio = 8.0;
constexpr double onsetRunRatio = 4.0;
/** The samples left out between a run and the bends after it or before it: a click's own tail. */
constexpr double onsetGuardSeconds = 0.001;
/** A crackle detection is taken for a side lobe of a larger event (a note's onset rings through
    the impulse view for milliseconds) when the view rises this many times higher within
    crackleMaskSeconds of it. Crackle seldom has a neighbour that much louder so close. */
constexpr float crackleMaskRatio = 4.0f;
constexpr double crackleMaskSeconds = 0.0053;
/** Crackle also stands out of the view around it, not only of the frame's: where a word or a note
    begins after a pause, the frame's median is mostly the pause's. The local level is the median
    of every localStride-th sample of the view over crackleLocalSeconds either side, leaving out
    crackleLocalGapSeconds around the detection (a click there would raise it); crackle must
    exceed crackleLocalShare of the threshold that level gives. */
constexpr double crackleLocalSeconds = 0.005;
constexpr double crackleLocalGapSeconds = 0.0012;
constexpr int localStride = 8;
constexpr float crackleLocalShare = 0.6f;
/** Only the view over stretches where the frame sounds sets that local level: a pause's own view
    lies far below any sound's, so a voice's first pulses after it, with the pause on one side,
    would stand out of a level that is half the pause's. A stretch of soundingBlockSeconds sounds
    where the mean square of the second quietest of its quarters exceeds soundingShare of the
    frame's (-10 dB). */
constexpr double soundingBlockSeconds = 0.00067;
constexpr double soundingShare = 0.1;
/** Crackle marks within this time of a detected click skip the local test: they extend the click,
    whose own view raises the local level. */
constexpr double clickNeighbourhoodSeconds = 0.001;
/** Crackle is sharper than the music's own peaks: over crackleSharpnessReach samples either side,
    its second difference is a larger share of its excursion from the mean of crackleMeanSeconds
    either side than that of a sine at crackleSharpnessHz. A plosive or a glottal pulse, however
    it stands out of the impulse view, is smooth over them. */
constexpr double crackleSharpnessHz = 3400.0;
constexpr int crackleSharpnessReach = 3;
constexpr double crackleMeanSeconds = 0.001;
/** Or its second difference stands this many times above the root mean square of the music's own
    beyond that reach, out to crackleMeanSeconds. */
constexpr double crackleBendRatio = 10.0;
/** With crackle detection off, the gaps inside click stretches are chosen at this share of the click
    threshold's factor on the view's median (-5 dB: where crackle is sought at the same sensitivity). */
constexpr float clickGapShare = 0.56234133f;
/** The longest run of impulse-view samples over half the crackle threshold (fewer than three
    apart) that is interpolated from the impulse view alone. */
constexpr int maximumImpulseSpan = 24;
/** A pop is a one-signed pulse: two sharp steps of opposite sign and similar size, from
    popShortestSeconds (shorter ones the click marks cover) to popLongestSeconds apart, with the
    samples between them offset from the music either side. The impulse view shows only its
    steps; the whole pulse is marked. A step is sought at each peak of the view above
    popCandidateShare of the click threshold, its partner at the view's largest value within
    reach, at least popViewShare of the first. A step must stand popStepRatio times above the
    sample-to-sample change of the music around it, the steps within popStepBalance of each
    other, and the pulse offset by popOffsetShare of the smaller step and by
    popLevelRatio times the music's deviation from the line between its levels over
    popLevelWidth samples outside the steps. */
constexpr double popShortestSeconds = 0.00025;
constexpr double popLongestSeconds = 0.0025;
constexpr float popStepRatio = 6.0f;
constexpr float popStepBalance = 0.5f;
constexpr float popOffsetShare = 0.5f;
constexpr float popViewShare = 0.3f;
constexpr float popCandidateShare = 0.5f;
/** A peak of the view below the level that steps are sought at, but above popFaintShare of it,
    may be a kink of a pop that the frame's other content keeps faint in the view: its pulse is
    left to the half sine's fit where it has a pop's twin kinks. */
constexpr float popFaintShare = 0.7f;
constexpr double popLevelRatio = 1.0;
constexpr int popLevelWidth = 8;
/** A smooth pop's samples less the line between the music's levels outside must take the shape of
    half a sine, which must explain popShapeShare of their energy, with an amplitude popSmoothRatio
    times the music's deviation either side. */
constexpr double popShapeShare = 0.95;
constexpr double popSmoothRatio = 2.0;
/** No sample of a smooth pop, nor of its ends, bends more than popBendRatio times its kinks and
    the music's own bends. */
constexpr double popBendRatio = 3.0;
/** A smooth pop's half sine is fitted with its ends up to pulseEndReach samples from its marks,
    and taken from the samples instead of interpolating them where it leaves prediction errors
    below pulseResidualRatio times the model's own and pulseExplainedRatio times below those of
    the raw samples: a pulse the model barely tells from the music is left to the interpolation. */
constexpr int pulseEndReach = 2;
/** A pulse that fails a smooth pop's tests of offset, shape or kinks, but stands out of the music
    by popJudgedOffsetShare of the offset asked, is judged by the half sine's fit alone; a frame's
    channel leaves at most maximumPopCandidates such pulses to it. */
constexpr double popJudgedOffsetShare = 0.25;
/** The value of a pop mask at a pop's first sample; 0 elsewhere in it. */
constexpr float popStartMark = 0.5f;
constexpr size_t maximumPopCandidates = 32;
constexpr double pulseResidualRatio = 3.0;
constexpr double pulseExplainedRatio = 100.0;
/** Below this an output sample where the input is digitally silent is only the transforms' rounding. */
constexpr float silentRounding = 1e-6f;
/** A smooth pop of longPopShortestSeconds or more may explain only longPopShapeShare of its
    energy by the sine; its kinks must then bend the samples popKinkRatio times more than the music
    bends them, and at most popKinkShare times as much as the sine's own kinks. With such kinks any
    smooth pop need stand only popKinkedRatio times out of the music's deviation: loud music under
    it hides no kink. */
constexpr double longPopShortestSeconds = 0.00083;
constexpr double longPopShapeShare = 0.85;
constexpr double popKinkRatio = 3.0;
constexpr double popKinkShare = 2.0;
constexpr double popKinkedRatio = 1.0;
/** Kinks that reveal a pop hidden by the music: the weaker at least popTwinKinkBalance of the
    stronger and popTwinKinkRatio times the music's bends, and no bend the other way beside either
    above that share of it (crackle bends both ways). The half sine's fit judges them further. */
constexpr double popTwinKinkBalance = 0.5;
constexpr double popTwinKinkRatio = 2.0;
/** A pop is interpolated when that moves its samples by popChangeRatio times the music's mean
    square around it. */
constexpr double popChangeRatio = 1.0;

/** An interpolated group is sure damage, whose share of the previous frame the next one takes over,
    when it was accepted by its change (crackle), lies in silence, or is no longer than crackle's
    longest span and moved the samples sureChangeRatio times the music's energy over it: a note's
    step taken for a click moves them over a longer span. */
constexpr double sureChangeRatio = 4.0;
/** m_sure's value where a pop's half sine was taken out of the samples. */
constexpr char pulseTaken = 2;
/** A damaged stretch lies in silence when the undamaged samples around it stray from their mean
    by at most this share of the stretch's largest excursion from it (-80 dB). */
constexpr float silenceTolerance = 1e-4f;

/** Whether the impulse view r holds, from from to before to, a run of samples above threshold
    (fewer than four apart) longer than maximumImpulseSpan: a click too long for crackle. */
inline bool hasLongImpulse(const float* r, float threshold, int from, int to)
{
    int spanStart = -1;
    int previous = -1;
    for (int j = from; j < to; ++j)
        if (r[j] > threshold)
        {
            if (previous < 0 || j - previous > 3)
                spanStart = j;
            if (j - spanStart >= maximumImpulseSpan)
                return true;
            previous = j;
        }
    return false;
}

/** Marks samples lo to hi of a pop mask (1 = no pop) as a pop. Its first sample, and the first of
    each pop marked before, hold popStartMark: where pops are marked side by side, or a false mark
    reaches into a pop, each can still be fitted on its own. */
inline void markPop(float* pops, int lo, int hi)
{
    for (int i = lo + 1; i <= hi; ++i)
        if (pops[i] != popStartMark)
            pops[i] = 0.0f;
    pops[lo] = popStartMark;
}

/** Samples marked beside a click or a pop either side (0.45 ms in all). */
inline int markMargin(double rate)
{
    return std::max(1, static_cast<int>(rate * 0.45 / 1000.0 + 0.5)) / 2;
}

/** Marks samples lo to hi of a frame of n as a pop (markPop), and them with margin samples either
    side as damage in the mask a. */
inline void markPopAndMargin(float* a, float* pops, int n, int lo, int hi, int margin)
{
    std::fill(a + std::max(0, lo - margin), a + std::min(n, hi + 1 + margin), 0.0f);
    markPop(pops, lo, hi);
}

/** |z| without the overflow guards of std::abs, which cost more than the transforms here. */
inline float magnitude(std::complex<float> z)
{
    return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}

/** The bins of the impulse spectrum: x's where the tonal mask t is 1. */
void maskBins(const std::complex<float>* x, const float* t, std::complex<float>* out, int bins);

/** The weighted damage of the windowed frame xw without its tonal part (tonal, unscaled). */
void weightedImpulse(const float* w, const float* xw, const float* tonal, float unit, float* z, int n);

/** The impulse estimate: d's magnitudes outside the tonal mask t. */
void impulseMagnitudes(const std::complex<float>* d, const float* t, float* e, int bins);

/** One rebuild step in the spectrum: magnitudes less a quarter of the impulse estimate e, on the
    phasors p. */
void shrinkMagnitudes(const std::complex<float>* in, const float* e, const std::complex<float>* p,
                      std::complex<float>* out, int bins);

/** One rebuild step in time: the kept share of the windowed frame xw plus the weighted share of
    the unscaled inverse y, over [first, last) where keep is not exactly 1. Elsewhere keep's
    product is left out; the weight's product stays, as it sets the sign of a zero. */
void blendRebuild(const float* keep, const float* w, const float* xw, float unit, float* y, int first, int last, int n);

/** The weights of a frame's n samples from its mask m: the smoother's 2 half + 1 taps spread
    around each damaged sample, the mask's edge values repeated beyond its ends, capped at 1, into
    w, and 1 - w into kept. Only samples within half the smoother of a damaged one get a weight;
    the rest keep exactly 0, and exactly 1 in kept. spread holds n + 4 half values. */
void spreadDamage(const float* m, int n, const float* taps, int half, float* spread, float* w, float* kept);

/** The magnitudes of the bins x into m and their phasors into p; a bin of 0 has its phase taken
    as 0. Every bin is divided, by 1 where it is not used, so that the loop vectorises. */
void magnitudesAndPhasors(const std::complex<float>* x, float* m, std::complex<float>* p, int bins);

/** The phase-only spectrum outside the tonal mask t, scaled by unit. */
void flatPhasors(const float* t, const std::complex<float>* p, float unit, std::complex<float>* f, int bins);

void multiplyInto(float* m, const float* a, int n);

/** The frame x less its mean, windowed. */
void centredWindowed(const float* x, float mean, const float* window, float* xw, int n);

/** The reference magnitudes follow the frame's m, less the impulse estimate e when there is one:
    they rise by the given share of the way and fall at once. */
void followReference(const float* m, const float* e, float rise, float* reference, int bins);

/** The spectrum in less that of its mean (the mean times the window's spectrum w) into centred, and
    the latter into offset. */
void centredSpectrum(const std::complex<float>* in, float mean, const std::complex<float>* w,
                     std::complex<float>* offset, std::complex<float>* centred, int bins);

/** m x phasor per bin into out (already sized). */
inline void withPhases(const Signal32& m, const ComplexSignal32& phasors, ComplexSignal32& out)
{
    for (int c = 0; c < m.getNumChannels(); ++c)
    {
        const float* a = m.getReadPointer(c);
        const auto* p = phasors.getReadPointer(c);
        auto* o = out.getWritePointer(c);
        for (int k = 0; k < m.getNumSamples(); ++k)
            o[k] = a[k] * p[k];
    }
}

inline void fill(Signal32& x, float value)
{
    for (int c = 0; c < x.getNumChannels(); ++c)
        std::fill(x.getWritePointer(c), x.getWritePointer(c) + x.getNumSamples(), value);
}

inline void copyInto(const Signal32& from, Signal32& to)
{
    to.ensureDimensions(from.getNumChannels(), from.getNumSamples());
    for (int c = 0; c < from.getNumChannels(); ++c)
        std::copy(from.getReadPointer(c), from.getReadPointer(c) + from.getNumSamples(), to.getWritePointer(c));
}

#if VELMOR_DECLICK_AVX2
inline const bool haveAvx2 = cpu::hasAvx2();
inline const bool havePopcount = cpu::hasPopcount();

#endif

/** The median of every fourth value: a level to set thresholds by, at a quarter of the cost of
    selecting among all of them. The value is selected a byte at a time from keys that sort as the
    floats do: partitioning by comparison mispredicts about every other branch on such data. */
float medianOf(const float* values, int n, std::vector<std::uint32_t>& buffer);

/** Sets tonal to 1 at the tonal peaks of the magnitudes and a bin either side, 0 elsewhere: bins
    within 12 dB of the largest value over all channels that stand above both neighbours and
    above twice the bins two away. */
void markTonalPeaks(const Signal32& magnitudes, Signal32& tonal);

/** Adds to tonal (a bin either side too) the local maxima of the magnitudes that exceed three
    times the mean of the other bins within halfWidth. Noise seldom does (a Rayleigh-distributed
    bin exceeds three times the mean about once in 1,200), so a noisy frame keeps its damage
    estimate; partials, even close ones, do. */
void markProminentPeaks(const Signal32& magnitudes, int halfWidth, Signal32& tonal, std::vector<double>& sums,
                        std::vector<long long>& peaks);

/** The sum of (a - b)^2, in eight lanes that the compiler keeps in vector registers. */
double squaredDistance(const float* a, const float* b, int n);

/** The largest |x| of n values and 0, in eight lanes; NaNs are passed over as a running
    std::max passes them. */
float largestMagnitudeOf(const float* x, int n);

/** The peak-holding decays of x >= 0 (n values) forwards, f[k] = max(x[k], a f[k - 1]), and
    backwards, b[k] = max(x[k], c b[k + 1]), exactly as those recursions give them. Each value
    waits on the one before, so the frame is cut into quarters whose decays run side by side from
    their own first value; each quarter then takes the decay carried in from the one before while
    that stands above its own. Rounding a product is monotonic, so the carried decay and the
    quarter's own one combine by their larger value, and once below it stays below. */
void decayBothWays(const float* x, int n, float a, float c, float* forward, float* backward);

/** The running maxima of x (n values) over blocks of the given length, from each block's start
    into ahead and from its end into behind; two blocks at a time, as each maximum waits on the
    one before. */
void blockMaxima(const float* x, int n, int block, float* ahead, float* behind);

/** The first index from from on whose value in x (n values) stands above threshold, or n; eight
    values at a time are passed over, as most lie below. */
/** Mean square of y's second differences over from to to (kept within 1 and n - 1), or -1 where
    fewer than least of them are left. */
inline double meanSquaredBend(const float* y, int n, int from, int to, int least)
{
    from = std::max(from, 1);
    to = std::min(to, n - 1);
    if (to - from < least)
        return -1.0;
    double sum = 0.0;
    for (int j = from; j < to; ++j)
    {
        const double b = static_cast<double>(y[j + 1]) - 2.0 * y[j] + y[j - 1];
        sum += b * b;
    }
    return sum / (to - from);
}

/** Whether the bends of y (second differences) over start to end stand out, by more than ratio
    in mean square, of those over context samples on either side, a gap as long as the stretch
    away from it: of the louder side, so that sound rising out of silence is no burst. False
    without context on either side. */
inline bool burstStandsOut(const float* y, int n, int start, int end, int context, double ratio)
{
    const auto meanBend = [&](int from, int to) { return meanSquaredBend(y, n, from, to, 1); };
    const int gap = end - start;
    const double burst = meanBend(start, end);
    const double around =
        std::max(meanBend(start - gap - context, start - gap), meanBend(end + gap, end + gap + context));
    return burst > 0.0 && around >= 0.0 && burst > ratio * around;
}

/** Whether the run start to end of y is a sound's attack rather than a burst of damage: the bends
    over each half of up to context samples after it, guard samples away, stand riseRatio times
    above those over up to context samples before it (in mean square), and the run's own bends
    stay under runRatio times those after. Both halves rise, so that one step of the music (a
    note cut short) is no attack. False where either side holds less than an eighth of the
    context. */
inline bool risesIntoOnset(const float* y, int n, int start, int end, int context, int guard, double riseRatio,
                           double runRatio)
{
    const int fewest = std::max(8, context / 8);
    const auto meanBend = [&](int from, int to, int least) { return meanSquaredBend(y, n, from, to, least); };
    const double before = meanBend(start - guard - context, start - guard, fewest);
    const int from = end + guard;
    const int middle = from + (std::min(n - 1, from + context) - from) / 2;
    const double after = std::min(meanBend(from, middle, fewest), meanBend(middle, from + context, fewest));
    const double run = meanBend(start - 1, end + 1, 1);
    return before >= 0.0 && after > 0.0 && after > riseRatio * before && run < runRatio * after;
}

inline int nextAbove(const float* x, int from, int n, float threshold)
{
    int k = from;
#if defined(__SSE2__)
    const __m128 level = _mm_set1_ps(threshold);
    for (; k + 8 <= n; k += 8)
    {
        const int above = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(x + k), level)) |
                          (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(x + k + 4), level)) << 4);
        if (above != 0)
            return k + __builtin_ctz(static_cast<unsigned>(above));
    }
#else
    for (; k + 8 <= n; k += 8)
    {
        bool any = false;
        for (int j = 0; j < 8; ++j)
            any |= x[k + j] > threshold;
        if (any)
            break;
    }
#endif
    for (; k < n; ++k)
        if (x[k] > threshold)
            return k;
    return n;
}

/** nextAbove for a value above either of two levels, compared as they are. */
inline int nextAboveEither(const float* x, int from, int n, float a, float b)
{
    int k = from;
#if defined(__SSE2__)
    const __m128 levelA = _mm_set1_ps(a);
    const __m128 levelB = _mm_set1_ps(b);
    for (; k + 8 <= n; k += 8)
    {
        const __m128 low = _mm_loadu_ps(x + k);
        const __m128 high = _mm_loadu_ps(x + k + 4);
        const int above = _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(low, levelA), _mm_cmpgt_ps(low, levelB))) |
                          (_mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(high, levelA), _mm_cmpgt_ps(high, levelB))) << 4);
        if (above != 0)
            return k + __builtin_ctz(static_cast<unsigned>(above));
    }
#endif
    for (; k < n; ++k)
        if (x[k] > a || x[k] > b)
            return k;
    return n;
}

#if VELMOR_DECLICK_AVX2
/** Lags k to k + L - 1 of firstCovarianceRow, a register of the four partial sums each. */
template <int L>
__attribute__((target("avx2"))) inline void covarianceLagsAvx2(const double* x, int n, int p, int k, double* row)
{
    const double* head = x + p;
    const int count = n - p;
    const double* b = x + p - k;
    __m256d sums[L];
    for (auto& sum : sums)
        sum = _mm256_setzero_pd();
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        const __m256d a = _mm256_loadu_pd(head + t);
        for (int l = 0; l < L; ++l)
            sums[l] = _mm256_add_pd(sums[l], _mm256_mul_pd(a, _mm256_loadu_pd(b - l + t)));
    }
    for (int l = 0; l < L; ++l)
    {
        double lanes[4];
        _mm256_storeu_pd(lanes, sums[l]);
        for (int u = t; u < count; ++u)
            lanes[0] += head[u] * b[u - l];
        row[k + l] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
}

/** The prediction errors of the predictor a (p + 1 coefficients) at y[0] to y[7], each summed
    over the coefficients in order, into errors. */
__attribute__((target("avx2"))) void predictionErrorsAvx2(const double* a, int p, const float* y, double* errors);

#endif

/** How a value is compared with a level in nextFailing. */
enum class Comparison
{
    above,
    atMost,
    atLeast
};

/** The first index from from on whose value in x (n values) fails the comparison with level, or
    n; four values at a time are passed over. (The first above a level is nextAbove's.) */
template <Comparison comparison> int nextFailing(const float* x, int from, int n, float level)
{
    const auto holds = [level](float v)
    {
        switch (comparison)
        {
        case Comparison::above:
            return v > level;
        case Comparison::atMost:
            return v <= level;
        default:
            return v >= level;
        }
    };
    int k = from;
#if defined(__SSE2__)
    const __m128 l = _mm_set1_ps(level);
    for (; k + 4 <= n; k += 4)
    {
        const __m128 v = _mm_loadu_ps(x + k);
        const __m128 held = comparison == Comparison::above    ? _mm_cmpgt_ps(v, l)
                            : comparison == Comparison::atMost ? _mm_cmple_ps(v, l)
                                                               : _mm_cmpge_ps(v, l);
        if (_mm_movemask_ps(held) != 0xf)
            break;
    }
#endif
    for (; k < n; ++k)
        if (!holds(x[k]))
            return k;
    return n;
}

/** Row 0 of the covariance of x (n values) for lags 0 to p: the sums over t from p to n - 1 of
    x[t] x[t - k], into row. Four partial sums a lag, which the processor adds side by side; with
    SSE2 two lags at a time, so that four chains of additions overlap instead of two. */
void firstCovarianceRow(const double* x, int n, int p, double* row);

/** to[j] += from[i x stride + j] x factors[i x stride] (-= where subtract) for i from 0 to
    terms - 1 in turn, for each of the count values on its own. */
template <bool subtract>
void accumulateProducts(double* to, int count, const double* from, const double* factors, std::ptrdiff_t stride,
                        int terms)
{
    for (int i = 0; i < terms; ++i)
    {
        const double* row = from + i * stride;
        const double factor = factors[i * stride];
        int j = 0;
#if defined(__SSE2__)
        const __m128d f = _mm_set1_pd(factor);
        for (; j + 2 <= count; j += 2)
        {
            const __m128d product = _mm_mul_pd(_mm_loadu_pd(row + j), f);
            const __m128d old = _mm_loadu_pd(to + j);
            _mm_storeu_pd(to + j, subtract ? _mm_sub_pd(old, product) : _mm_add_pd(old, product));
        }
#endif
        for (; j < count; ++j)
            to[j] = subtract ? to[j] - row[j] * factor : to[j] + row[j] * factor;
    }
}

#if VELMOR_DECLICK_AVX2
/** accumulateProducts in AVX2 registers, sixteen values at a time held in them over all terms. */
template <bool subtract>
__attribute__((target("avx2"))) void accumulateProductsAvx2(double* to, int count, const double* from,
                                                            const double* factors, std::ptrdiff_t stride, int terms)
{
    int j = 0;
    for (; j + 16 <= count; j += 16)
    {
        __m256d sums[4];
        for (int h = 0; h < 4; ++h)
            sums[h] = _mm256_loadu_pd(to + j + 4 * h);
        for (int i = 0; i < terms; ++i)
        {
            const double* row = from + i * stride + j;
            const __m256d f = _mm256_set1_pd(factors[i * stride]);
            for (int h = 0; h < 4; ++h)
            {
                const __m256d product = _mm256_mul_pd(_mm256_loadu_pd(row + 4 * h), f);
                sums[h] = subtract ? _mm256_sub_pd(sums[h], product) : _mm256_add_pd(sums[h], product);
            }
        }
        for (int h = 0; h < 4; ++h)
            _mm256_storeu_pd(to + j + 4 * h, sums[h]);
    }
    for (; j + 4 <= count; j += 4)
    {
        __m256d sum = _mm256_loadu_pd(to + j);
        for (int i = 0; i < terms; ++i)
        {
            const __m256d product =
                _mm256_mul_pd(_mm256_loadu_pd(from + i * stride + j), _mm256_set1_pd(factors[i * stride]));
            sum = subtract ? _mm256_sub_pd(sum, product) : _mm256_add_pd(sum, product);
        }
        _mm256_storeu_pd(to + j, sum);
    }
    for (; j < count; ++j)
    {
        double sum = to[j];
        for (int i = 0; i < terms; ++i)
            sum = subtract ? sum - from[i * stride + j] * factors[i * stride]
                           : sum + from[i * stride + j] * factors[i * stride];
        to[j] = sum;
    }
}
#endif

/** accumulateProducts in the widest registers the processor has. */
template <bool subtract>
void accumulateProductsWide(double* to, int count, const double* from, const double* factors, std::ptrdiff_t stride,
                            int terms)
{
#if VELMOR_DECLICK_AVX2
    if (haveAvx2)
    {
        accumulateProductsAvx2<subtract>(to, count, from, factors, stride, terms);
        return;
    }
#endif
    accumulateProducts<subtract>(to, count, from, factors, stride, terms);
}

/** Takes from the entries of rows b + 1 to last of a banded factor (rows of width values,
    diagonal first, from band) the products of their entries in column b, found below the diagonal
    and also held rows last down to b + 1 in column. */
void takeColumn(double* band, int width, int b, int last, const double* column);

#if VELMOR_DECLICK_AVX2
__attribute__((target("avx2"))) void takeColumnAvx2(double* band, int width, int b, int last, const double* column);
#endif

#if VELMOR_DECLICK_AVX2
/** findPeriod's sums of context x copy and held x copy x copy over span values, eight lanes in an
    AVX2 register each, added to crossLanes and energyLanes; returns the values taken. */
__attribute__((target("avx2"))) int periodLanesAvx2(const float* context, const float* held, const float* copy,
                                                    int span, float* crossLanes, float* energyLanes);
#endif

#if VELMOR_DECLICK_AVX2
/** The prediction errors of the predictor a (p + 1 coefficients) at x[0] to x[3] less mean, each
    summed over the coefficients in order, into errors. */
__attribute__((target("avx2"))) void filterLanesAvx2(const double* a, int p, const float* x, float mean,
                                                     double* errors);

/** The errors e filtered backwards by a (p + 1 coefficients) at e[0] to e[3], each summed over
    the coefficients in order, into out. */
__attribute__((target("avx2"))) void backwardLanesAvx2(const double* a, int p, const double* e, double* out);
#endif

/** Columns of the factor's inverse worked out side by side in inverseColumnNorms. */
constexpr int varianceColumns = 8;

#if VELMOR_DECLICK_AVX2
#endif

/** The diagonal of the inverse of L L^T for the banded lower triangular factor L in band (m rows
    of width p + 1, diagonal first) into variances: the squared norms of the columns of L's
    inverse. Each column is a chain of subtractions a row; varianceColumns of them run side by
    side, their values held a row at a time in columns (varianceColumns x m values). */
void inverseColumnNorms(const double* band, int width, int m, int p, double* columns, double* variances);

/** For L unknowns at positions at: minus the sum over the known samples within p of each of its
    share of the normal equations, from the predictor's autocorrelation ra. */
template <int L> void knownShares(const double* known, const double* ra, int p, const int* at, double* shares)
{
#if defined(__SSE2__)
    // The positions rise: L apart at most means a run, whose windows are one load apart.
    if (L % 2 == 0 && at[L - 1] - at[0] == L - 1)
    {
        __m128d sums[L / 2];
        for (auto& sum : sums)
            sum = _mm_setzero_pd();
        const double* window = known + at[0] - p;
        for (int s = 0; s <= 2 * p; ++s)
        {
            const __m128d r = _mm_set1_pd(ra[std::abs(p - s)]);
            for (int h = 0; h < L / 2; ++h)
                sums[h] = _mm_sub_pd(sums[h], _mm_mul_pd(r, _mm_loadu_pd(window + s + 2 * h)));
        }
        for (int h = 0; h < L / 2; ++h)
            _mm_storeu_pd(shares + 2 * h, sums[h]);
        return;
    }
#endif
    double sums[L] = {};
    for (int s = 0; s <= 2 * p; ++s)
    {
        const double r = ra[std::abs(p - s)];
        for (int l = 0; l < L; ++l)
            sums[l] -= r * known[at[l] - p + s];
    }
    std::copy(sums, sums + L, shares);
}

/** 2^(-1 / (ms / 1000 x rate)), 0 for a time of 0. */
inline float spreadCoefficient(double milliseconds, double rate)
{
    const double samples = milliseconds / 1000.0 * rate;
    return samples > 0.0 ? static_cast<float>(std::pow(2.0, -1.0 / samples)) : 0.0f;
}
} // namespace velmor::audio::vizivoder
