#include "dsp/restoration/Vizivoder.h"

#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <utility>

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

// The rebuild's per-sample and per-bin loops take the widest vectors the processor has: the same
// operations in every width, so the output does not depend on the processor. AVX-512's fused
// multiply-adds would round once where the other widths round twice, so products and sums are
// kept apart.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define VELMOR_DECLICK_CLONES __attribute__((target_clones("avx512f", "avx2", "default"), optimize("fp-contract=off")))
#else
#define VELMOR_DECLICK_CLONES
#endif

namespace velmor::audio
{
namespace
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
bool hasLongImpulse(const float* r, float threshold, int from, int to)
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
void markPop(float* pops, int lo, int hi)
{
    for (int i = lo + 1; i <= hi; ++i)
        if (pops[i] != popStartMark)
            pops[i] = 0.0f;
    pops[lo] = popStartMark;
}

/** Samples marked beside a click or a pop either side (0.45 ms in all). */
int markMargin(double rate)
{
    return std::max(1, static_cast<int>(rate * 0.45 / 1000.0 + 0.5)) / 2;
}

/** Marks samples lo to hi of a frame of n as a pop (markPop), and them with margin samples either
    side as damage in the mask a. */
void markPopAndMargin(float* a, float* pops, int n, int lo, int hi, int margin)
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
VELMOR_DECLICK_CLONES void maskBins(const std::complex<float>* x, const float* t, std::complex<float>* out, int bins)
{
    for (int k = 0; k < bins; ++k)
        out[k] = x[k] * t[k];
}

/** The weighted damage of the windowed frame xw without its tonal part (tonal, unscaled). */
VELMOR_DECLICK_CLONES void weightedImpulse(const float* w, const float* xw, const float* tonal, float unit, float* z,
                                           int n)
{
    for (int i = 0; i < n; ++i)
        z[i] = w[i] * (xw[i] - tonal[i] * unit);
}

/** The impulse estimate: d's magnitudes outside the tonal mask t. */
VELMOR_DECLICK_CLONES void impulseMagnitudes(const std::complex<float>* d, const float* t, float* e, int bins)
{
    for (int k = 0; k < bins; ++k)
        e[k] = magnitude(d[k]) * (1.0f - t[k]);
}

/** One rebuild step in the spectrum: magnitudes less a quarter of the impulse estimate e, on the
    phasors p. */
VELMOR_DECLICK_CLONES void shrinkMagnitudes(const std::complex<float>* in, const float* e, const std::complex<float>* p,
                                            std::complex<float>* out, int bins)
{
    for (int k = 0; k < bins; ++k)
        out[k] = std::max(magnitude(in[k]) - 0.25f * e[k], 0.0f) * p[k];
}

/** One rebuild step in time: the kept share of the windowed frame xw plus the weighted share of
    the unscaled inverse y, over [first, last) where keep is not exactly 1. Elsewhere keep's
    product is left out; the weight's product stays, as it sets the sign of a zero. */
VELMOR_DECLICK_CLONES void blendRebuild(const float* keep, const float* w, const float* xw, float unit, float* y,
                                        int first, int last, int n)
{
    for (int i = 0; i < first; ++i)
        y[i] = xw[i] + w[i] * y[i] * unit;
    for (int i = first; i < last; ++i)
        y[i] = keep[i] * xw[i] + w[i] * y[i] * unit;
    for (int i = last; i < n; ++i)
        y[i] = xw[i] + w[i] * y[i] * unit;
}

/** The weights of a frame's n samples from its mask m: the smoother's 2 half + 1 taps spread
    around each damaged sample, the mask's edge values repeated beyond its ends, capped at 1, into
    w, and 1 - w into kept. Only samples within half the smoother of a damaged one get a weight;
    the rest keep exactly 0, and exactly 1 in kept. spread holds n + 4 half values. */
VELMOR_DECLICK_CLONES void spreadDamage(const float* m, int n, const float* taps, int half, float* spread, float* w,
                                        float* kept)
{
    // spread[j + 2 half] is the weight of sample j, for j from -2 half to n + 2 half.
    std::fill(spread, spread + n + 4 * half, 0.0f);
    const auto spreadFrom = [&](int d)
    {
        const float damage = 1.0f - m[std::clamp(d, 0, n - 1)];
        if (damage <= 0.0f)
            return;
        float* out = spread + d + half;
        for (int k = 0; k <= 2 * half; ++k)
            out[k] += damage * taps[k];
    };
    for (int d = -half; d < 0; ++d)
        spreadFrom(d);
    // Undamaged samples are passed over eight at a time, as most are not damaged: a sample is
    // undamaged exactly where its mask is at least 1.
    int d = 0;
    while (d < n)
    {
        if (d + 8 <= n)
        {
#if defined(__SSE2__)
            const __m128 one = _mm_set1_ps(1.0f);
            const int whole = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(m + d), one)) |
                              (_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(m + d + 4), one)) << 4);
            if (whole == 0xff)
            {
                d += 8;
                continue;
            }
            d += __builtin_ctz(static_cast<unsigned>(~whole));
#else
            bool any = false;
            for (int j = 0; j < 8; ++j)
                any |= !(1.0f - m[d + j] <= 0.0f);
            if (!any)
            {
                d += 8;
                continue;
            }
#endif
        }
        spreadFrom(d);
        ++d;
    }
    for (d = n; d < n + half; ++d)
        spreadFrom(d);
    for (int j = 0; j < n; ++j)
    {
        w[j] = std::min(spread[j + 2 * half], 1.0f);
        kept[j] = 1.0f - w[j];
    }
}

/** The magnitudes of the bins x into m and their phasors into p; a bin of 0 has its phase taken
    as 0. Every bin is divided, by 1 where it is not used, so that the loop vectorises. */
VELMOR_DECLICK_CLONES void magnitudesAndPhasors(const std::complex<float>* x, float* m, std::complex<float>* p,
                                                int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        m[k] = magnitude(x[k]);
        const bool nonZero = m[k] > 0.0f;
        const float divisor = nonZero ? m[k] : 1.0f;
        const float re = x[k].real() / divisor;
        const float im = x[k].imag() / divisor;
        p[k] = std::complex<float>(nonZero ? re : 1.0f, nonZero ? im : 0.0f);
    }
}

/** The phase-only spectrum outside the tonal mask t, scaled by unit. */
VELMOR_DECLICK_CLONES void flatPhasors(const float* t, const std::complex<float>* p, float unit, std::complex<float>* f,
                                       int bins)
{
    for (int k = 0; k < bins; ++k)
        f[k] = (1.0f - t[k]) * unit * p[k];
}

VELMOR_DECLICK_CLONES void multiplyInto(float* m, const float* a, int n)
{
    for (int i = 0; i < n; ++i)
        m[i] *= a[i];
}

/** The frame x less its mean, windowed. */
VELMOR_DECLICK_CLONES void centredWindowed(const float* x, float mean, const float* window, float* xw, int n)
{
    for (int i = 0; i < n; ++i)
        xw[i] = (x[i] - mean) * window[i];
}

/** The reference magnitudes follow the frame's m, less the impulse estimate e when there is one:
    they rise by the given share of the way and fall at once. */
VELMOR_DECLICK_CLONES void followReference(const float* m, const float* e, float rise, float* reference, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        const float d = std::max(m[k] - (e != nullptr ? e[k] : 0.0f), 0.0f) - reference[k];
        reference[k] += rise * std::max(d, 0.0f) + std::min(d, 0.0f);
    }
}

/** The spectrum in less that of its mean (the mean times the window's spectrum w) into centred, and
    the latter into offset. */
VELMOR_DECLICK_CLONES void centredSpectrum(const std::complex<float>* in, float mean, const std::complex<float>* w,
                                           std::complex<float>* offset, std::complex<float>* centred, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        offset[k] = mean * w[k];
        centred[k] = in[k] - offset[k];
    }
}

/** m x phasor per bin into out (already sized). */
void withPhases(const Signal32& m, const ComplexSignal32& phasors, ComplexSignal32& out)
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

void fill(Signal32& x, float value)
{
    for (int c = 0; c < x.getNumChannels(); ++c)
        std::fill(x.getWritePointer(c), x.getWritePointer(c) + x.getNumSamples(), value);
}

void copyInto(const Signal32& from, Signal32& to)
{
    to.ensureDimensions(from.getNumChannels(), from.getNumSamples());
    for (int c = 0; c < from.getNumChannels(); ++c)
        std::copy(from.getReadPointer(c), from.getReadPointer(c) + from.getNumSamples(), to.getWritePointer(c));
}

#if VELMOR_DECLICK_AVX2
const bool haveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
const bool havePopcount = __builtin_cpu_supports("popcnt");

/** For each pattern of eight bits, the positions of its set bits in order, a byte each. */
constexpr std::array<std::uint64_t, 256> setBitPositions = []
{
    std::array<std::uint64_t, 256> positions{};
    for (int pattern = 0; pattern < 256; ++pattern)
    {
        int count = 0;
        for (int bit = 0; bit < 8; ++bit)
            if ((pattern >> bit) & 1)
                positions[static_cast<size_t>(pattern)] |= static_cast<std::uint64_t>(bit) << (8 * count++);
    }
    return positions;
}();

/** medianOf's keeping of the keys whose byte at shift is digit, eight keys at a time moved
    together to the front; kept counts those kept so far. Returns the keys looked at. */
__attribute__((target("avx2,popcnt"))) int keepDigitAvx2(std::uint32_t* keys, int size, int shift, std::uint32_t digit,
                                                         int& kept)
{
    const __m256i wanted = _mm256_set1_epi32(static_cast<int>(digit));
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m128i count = _mm_cvtsi32_si128(shift);
    int k = 0;
    for (; k + 8 <= size; k += 8)
    {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + k));
        const __m256i match = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srl_epi32(block, count), byte), wanted);
        const int pattern = _mm256_movemask_ps(_mm256_castsi256_ps(match));
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&setBitPositions[static_cast<size_t>(pattern)])));
        // The block was read whole before it is written: kept never passes k.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(keys + kept), _mm256_permutevar8x32_epi32(block, order));
        kept += _mm_popcnt_u32(static_cast<unsigned>(pattern));
    }
    return k;
}
#endif

/** The median of every fourth value: a level to set thresholds by, at a quarter of the cost of
    selecting among all of them. The value is selected a byte at a time from keys that sort as the
    floats do: partitioning by comparison mispredicts about every other branch on such data. */
float medianOf(const float* values, int n, std::vector<std::uint32_t>& buffer)
{
    auto size = (n + 3) / 4;
    buffer.resize(static_cast<size_t>(size));
    std::uint32_t* keys = buffer.data();
    int converted = 0;
#if defined(__SSE2__)
    // Four keys at a time from the first values of four groups of four.
    for (; 4 * converted + 16 <= n; converted += 4)
    {
        const auto group = [&](int g) { return _mm_castps_si128(_mm_loadu_ps(values + 4 * (converted + g))); };
        const __m128i bits =
            _mm_unpacklo_epi64(_mm_unpacklo_epi32(group(0), group(1)), _mm_unpacklo_epi32(group(2), group(3)));
        const __m128i flip = _mm_or_si128(_mm_srai_epi32(bits, 31), _mm_set1_epi32(static_cast<int>(0x80000000u)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + converted), _mm_xor_si128(bits, flip));
    }
#endif
    for (; converted < size; ++converted)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, values + 4 * converted, sizeof bits);
        keys[converted] = bits ^ ((bits >> 31) != 0 ? 0xffffffffu : 0x80000000u);
    }
    int rank = size / 2;
    // Four interleaved counts keep repeated bytes from waiting on each other's stores.
    std::uint32_t counts[4][256];
    for (int shift = 24; shift >= 0 && size > 32; shift -= 8)
    {
        std::memset(counts, 0, sizeof counts);
        int i = 0;
        for (; i + 4 <= size; i += 4)
            for (int j = 0; j < 4; ++j)
                ++counts[j][(keys[i + j] >> shift) & 0xffu];
        for (; i < size; ++i)
            ++counts[0][(keys[i] >> shift) & 0xffu];
        // The four counts are added a register at a time before the digit is sought in one.
        for (int d = 0; d < 256; d += 4)
        {
#if defined(__SSE2__)
            __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&counts[0][d]));
            for (int j = 1; j < 4; ++j)
                sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&counts[j][d])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&counts[0][d]), sum);
#else
            for (int l = 0; l < 4; ++l)
                counts[0][d + l] += counts[1][d + l] + counts[2][d + l] + counts[3][d + l];
#endif
        }
        std::uint32_t digit = 0;
        for (;; ++digit)
        {
            const auto inDigit = static_cast<int>(counts[0][digit]);
            if (rank < inDigit)
                break;
            rank -= inDigit;
        }
        // Kept without a branch: which keys match is as hard to predict as a comparison.
        int kept = 0;
        int k = 0;
#if VELMOR_DECLICK_AVX2
        if (haveAvx2 && havePopcount)
            k = keepDigitAvx2(keys, size, shift, digit, kept);
#endif
        for (; k < size; ++k)
        {
            keys[kept] = keys[k];
            kept += ((keys[k] >> shift) & 0xffu) == digit ? 1 : 0;
        }
        size = kept;
    }
    std::nth_element(keys, keys + rank, keys + size);
    const std::uint32_t key = keys[rank];
    const std::uint32_t bits = key ^ ((key >> 31) != 0 ? 0x80000000u : 0xffffffffu);
    float median = 0.0f;
    std::memcpy(&median, &bits, sizeof median);
    return median;
}

/** Sets tonal to 1 at the tonal peaks of the magnitudes and a bin either side, 0 elsewhere: bins
    within 12 dB of the largest value over all channels that stand above both neighbours and
    above twice the bins two away. */
void markTonalPeaks(const Signal32& magnitudes, Signal32& tonal)
{
    fill(tonal, 0.0f);
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    if (bins <= 4)
        return;
    float largest = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* r = magnitudes.getReadPointer(c);
        largest = std::max(largest, vo::calcMax(r, bins));
    }
    const float threshold = 0.25118864f * largest;
    for (int c = 0; c < channels; ++c)
    {
        const float* r = magnitudes.getReadPointer(c);
        float* t = tonal.getWritePointer(c);
        for (int k = 2; k <= bins - 3; ++k)
            if (r[k] > threshold && r[k] > std::max(std::max(r[k - 1], r[k + 1]), 2.0f * std::max(r[k - 2], r[k + 2])))
                t[k - 1] = t[k] = t[k + 1] = 1.0f;
    }
}

/** Whether each bin k of r from 1 to bins - 2 is a local maximum that exceeds three times the mean
    of the other bins within halfWidth, 1 or 0 into peak; sums[k] holds the bins from
    max(0, k - halfWidth) to min(bins - 1, k + halfWidth). Every bin is tested, without branches,
    so that the loop vectorises. */
VELMOR_DECLICK_CLONES void prominentMaxima(const float* r, const double* sums, int bins, int halfWidth, long long* peak)
{
    for (int k = 1; k + 1 < bins; ++k)
    {
        const int others = std::min(bins - 1, k + halfWidth) - std::max(0, k - halfWidth) - 2;
        const double rest = sums[k] - r[k - 1] - r[k] - r[k + 1];
        peak[k] = static_cast<long long>(!(r[k] <= r[k - 1])) & static_cast<long long>(!(r[k] <= r[k + 1])) &
                  static_cast<long long>(others > 0) & static_cast<long long>(r[k] > 3.0 * rest / others);
    }
}

/** Adds to tonal (a bin either side too) the local maxima of the magnitudes that exceed three
    times the mean of the other bins within halfWidth. Noise seldom does (a Rayleigh-distributed
    bin exceeds three times the mean about once in 1,200), so a noisy frame keeps its damage
    estimate; partials, even close ones, do. */
void markProminentPeaks(const Signal32& magnitudes, int halfWidth, Signal32& tonal, std::vector<double>& sums,
                        std::vector<long long>& peaks)
{
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    if (halfWidth < 2 || bins < 3)
        return;
    for (int c = 0; c < channels; ++c)
    {
        const float* r = magnitudes.getReadPointer(c);
        float* t = tonal.getWritePointer(c);
        // The running sums are added in one chain; the tests follow in a pass of their own, so that
        // the chain does not wait on their branches.
        double sum = 0.0;
        for (int k = 0; k < halfWidth; ++k)
            sum += r[k];
        for (int k = 0; k < bins; ++k)
        {
            if (k + halfWidth < bins)
                sum += r[k + halfWidth];
            if (k > halfWidth)
                sum -= r[k - halfWidth - 1];
            sums[static_cast<size_t>(k)] = sum;
        }
        prominentMaxima(r, sums.data(), bins, halfWidth, peaks.data());
        for (int k = 1; k + 1 < bins; ++k)
            if (peaks[static_cast<size_t>(k)] != 0)
                t[k - 1] = t[k] = t[k + 1] = 1.0f;
    }
}

/** The sum of (a - b)^2, in eight lanes that the compiler keeps in vector registers. */
VELMOR_DECLICK_CLONES double squaredDistance(const float* a, const float* b, int n)
{
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
        {
            const float d = a[i + j] - b[i + j];
            lanes[j] += d * d;
        }
    double sum = 0.0;
    for (float lane : lanes)
        sum += lane;
    for (; i < n; ++i)
        sum += static_cast<double>(a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

/** The largest |x| of n values and 0, in eight lanes; NaNs are passed over as a running
    std::max passes them. */
VELMOR_DECLICK_CLONES float largestMagnitudeOf(const float* x, int n)
{
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            lanes[j] = std::max(lanes[j], std::abs(x[i + j]));
    for (; i < n; ++i)
        lanes[0] = std::max(lanes[0], std::abs(x[i]));
    return *std::max_element(lanes, lanes + 8);
}

/** The peak-holding decays of x >= 0 (n values) forwards, f[k] = max(x[k], a f[k - 1]), and
    backwards, b[k] = max(x[k], c b[k + 1]), exactly as those recursions give them. Each value
    waits on the one before, so the frame is cut into quarters whose decays run side by side from
    their own first value; each quarter then takes the decay carried in from the one before while
    that stands above its own. Rounding a product is monotonic, so the carried decay and the
    quarter's own one combine by their larger value, and once below it stays below. */
void decayBothWays(const float* x, int n, float a, float c, float* forward, float* backward)
{
    constexpr int parts = 4;
    int starts[parts + 1];
    for (int s = 0; s <= parts; ++s)
        starts[s] = static_cast<int>(static_cast<long long>(n) * s / parts);
    const int length = starts[1] - starts[0];
    float f[parts];
    float b[parts];
    for (int s = 0; s < parts; ++s)
    {
        f[s] = forward[starts[s]] = x[starts[s]];
        b[s] = backward[starts[s + 1] - 1] = x[starts[s + 1] - 1];
    }
    for (int k = 1; k < length; ++k)
        for (int s = 0; s < parts; ++s)
        {
            const int i = starts[s] + k;
            const int j = starts[s + 1] - 1 - k;
            f[s] = forward[i] = std::max(x[i], a * f[s]);
            b[s] = backward[j] = std::max(x[j], c * b[s]);
        }
    // The last quarters may be a value longer.
    for (int s = 0; s < parts; ++s)
        for (int k = length; k < starts[s + 1] - starts[s]; ++k)
        {
            const int i = starts[s] + k;
            const int j = starts[s + 1] - 1 - k;
            f[s] = forward[i] = std::max(x[i], a * f[s]);
            b[s] = backward[j] = std::max(x[j], c * b[s]);
        }
    for (int s = 1; s < parts; ++s)
    {
        float carried = forward[starts[s] - 1];
        for (int i = starts[s]; i < starts[s + 1]; ++i)
        {
            carried = a * carried;
            if (!(forward[i] < carried))
                break;
            forward[i] = carried;
        }
    }
    for (int s = parts - 2; s >= 0; --s)
    {
        float carried = backward[starts[s + 1]];
        for (int j = starts[s + 1] - 1; j >= starts[s]; --j)
        {
            carried = c * carried;
            if (!(backward[j] < carried))
                break;
            backward[j] = carried;
        }
    }
}

/** The running maxima of x (n values) over blocks of the given length, from each block's start
    into ahead and from its end into behind; two blocks at a time, as each maximum waits on the
    one before. */
void blockMaxima(const float* x, int n, int block, float* ahead, float* behind)
{
    const auto single = [&](int b)
    {
        const int e = std::min(n, b + block);
        float f = ahead[b] = x[b];
        float g = behind[e - 1] = x[e - 1];
        for (int k = b + 1; k < e; ++k)
        {
            f = ahead[k] = std::max(f, x[k]);
            g = behind[b + e - 1 - k] = std::max(g, x[b + e - 1 - k]);
        }
    };
    int b = 0;
    for (; b + 2 * block <= n; b += 2 * block)
    {
        const int c = b + block;
        const int e = c + block;
        float f = ahead[b] = x[b];
        float g = behind[c - 1] = x[c - 1];
        float f1 = ahead[c] = x[c];
        float g1 = behind[e - 1] = x[e - 1];
        for (int k = 1; k < block; ++k)
        {
            f = ahead[b + k] = std::max(f, x[b + k]);
            g = behind[c - 1 - k] = std::max(g, x[c - 1 - k]);
            f1 = ahead[c + k] = std::max(f1, x[c + k]);
            g1 = behind[e - 1 - k] = std::max(g1, x[e - 1 - k]);
        }
    }
    for (; b < n; b += block)
        single(b);
}

/** The first index from from on whose value in x (n values) stands above threshold, or n; eight
    values at a time are passed over, as most lie below. */
int nextAbove(const float* x, int from, int n, float threshold)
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
int nextAboveEither(const float* x, int from, int n, float a, float b)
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
__attribute__((target("avx2"))) void predictionErrorsAvx2(const double* a, int p, const float* y, double* errors)
{
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    for (int j = 0; j <= p; ++j)
    {
        const __m256d aj = _mm256_set1_pd(a[j]);
        low = _mm256_add_pd(low, _mm256_mul_pd(aj, _mm256_cvtps_pd(_mm_loadu_ps(y - j))));
        high = _mm256_add_pd(high, _mm256_mul_pd(aj, _mm256_cvtps_pd(_mm_loadu_ps(y + 4 - j))));
    }
    _mm256_storeu_pd(errors, low);
    _mm256_storeu_pd(errors + 4, high);
}

/** firstCovarianceRow's lags from k on, eight at a time so that eight chains of additions overlap;
    returns the first lag left. */
__attribute__((target("avx2"))) int covarianceRowAvx2(const double* x, int n, int p, int k, double* row)
{
    for (; k + 7 <= p; k += 8)
        covarianceLagsAvx2<8>(x, n, p, k, row);
    for (; k + 3 <= p; k += 4)
        covarianceLagsAvx2<4>(x, n, p, k, row);
    return k;
}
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
void firstCovarianceRow(const double* x, int n, int p, double* row)
{
    const double* head = x + p;
    const int count = n - p;
    int k = 0;
#if VELMOR_DECLICK_AVX2
    if (haveAvx2)
        k = covarianceRowAvx2(x, n, p, k, row);
#endif
#if defined(__SSE2__)
    for (; k + 1 <= p; k += 2)
    {
        const double* b = x + p - k;
        const double* b1 = b - 1;
        __m128d low = _mm_setzero_pd();
        __m128d high = _mm_setzero_pd();
        __m128d low1 = _mm_setzero_pd();
        __m128d high1 = _mm_setzero_pd();
        int t = 0;
        for (; t + 4 <= count; t += 4)
        {
            const __m128d a0 = _mm_loadu_pd(head + t);
            const __m128d a1 = _mm_loadu_pd(head + t + 2);
            low = _mm_add_pd(low, _mm_mul_pd(a0, _mm_loadu_pd(b + t)));
            high = _mm_add_pd(high, _mm_mul_pd(a1, _mm_loadu_pd(b + t + 2)));
            low1 = _mm_add_pd(low1, _mm_mul_pd(a0, _mm_loadu_pd(b1 + t)));
            high1 = _mm_add_pd(high1, _mm_mul_pd(a1, _mm_loadu_pd(b1 + t + 2)));
        }
        double sums[4];
        double sums1[4];
        _mm_storeu_pd(sums, low);
        _mm_storeu_pd(sums + 2, high);
        _mm_storeu_pd(sums1, low1);
        _mm_storeu_pd(sums1 + 2, high1);
        for (; t < count; ++t)
        {
            sums[0] += head[t] * b[t];
            sums1[0] += head[t] * b1[t];
        }
        row[k] = (sums[0] + sums[1]) + (sums[2] + sums[3]);
        row[k + 1] = (sums1[0] + sums1[1]) + (sums1[2] + sums1[3]);
    }
#endif
    for (; k <= p; ++k)
    {
        const double* b = x + p - k;
        double sums[4] = {};
        int t = 0;
        for (; t + 4 <= count; t += 4)
            for (int l = 0; l < 4; ++l)
                sums[l] += head[t + l] * b[t + l];
        for (; t < count; ++t)
            sums[0] += head[t] * b[t];
        row[k] = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }
}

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
void takeColumn(double* band, int width, int b, int last, const double* column)
{
    for (int a = b + 1; a <= last; ++a)
    {
        double* row = band + static_cast<size_t>(a) * static_cast<size_t>(width);
        const double* other = column + last - a;
        const double factor = row[a - b];
        int j = 0;
#if defined(__SSE2__)
        const __m128d f = _mm_set1_pd(factor);
        for (; j + 2 <= a - b; j += 2)
            _mm_storeu_pd(row + j, _mm_sub_pd(_mm_loadu_pd(row + j), _mm_mul_pd(_mm_loadu_pd(other + j), f)));
#endif
        for (; j < a - b; ++j)
            row[j] -= other[j] * factor;
    }
}

#if VELMOR_DECLICK_AVX2
__attribute__((target("avx2"))) void takeColumnAvx2(double* band, int width, int b, int last, const double* column)
{
    for (int a = b + 1; a <= last; ++a)
    {
        double* row = band + static_cast<size_t>(a) * static_cast<size_t>(width);
        const double* other = column + last - a;
        const double factor = row[a - b];
        const __m256d f = _mm256_set1_pd(factor);
        int j = 0;
        for (; j + 4 <= a - b; j += 4)
            _mm256_storeu_pd(row + j,
                             _mm256_sub_pd(_mm256_loadu_pd(row + j), _mm256_mul_pd(_mm256_loadu_pd(other + j), f)));
        for (; j < a - b; ++j)
            row[j] -= other[j] * factor;
    }
}
#endif

#if VELMOR_DECLICK_AVX2
/** findPeriod's sums of context x copy and held x copy x copy over span values, eight lanes in an
    AVX2 register each, added to crossLanes and energyLanes; returns the values taken. */
__attribute__((target("avx2"))) int periodLanesAvx2(const float* context, const float* held, const float* copy,
                                                    int span, float* crossLanes, float* energyLanes)
{
    __m256 cross = _mm256_loadu_ps(crossLanes);
    __m256 energy = _mm256_loadu_ps(energyLanes);
    int j = 0;
    for (; j + 8 <= span; j += 8)
    {
        const __m256 c = _mm256_loadu_ps(copy + j);
        cross = _mm256_add_ps(cross, _mm256_mul_ps(_mm256_loadu_ps(context + j), c));
        energy = _mm256_add_ps(energy, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(held + j), c), c));
    }
    _mm256_storeu_ps(crossLanes, cross);
    _mm256_storeu_ps(energyLanes, energy);
    return j;
}
#endif

#if VELMOR_DECLICK_AVX2
/** The prediction errors of the predictor a (p + 1 coefficients) at x[0] to x[3] less mean, each
    summed over the coefficients in order, into errors. */
__attribute__((target("avx2"))) void filterLanesAvx2(const double* a, int p, const float* x, float mean, double* errors)
{
    const __m128 m = _mm_set1_ps(mean);
    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j <= p; ++j)
        sum = _mm256_add_pd(sum,
                            _mm256_mul_pd(_mm256_set1_pd(a[j]), _mm256_cvtps_pd(_mm_sub_ps(_mm_loadu_ps(x - j), m))));
    _mm256_storeu_pd(errors, sum);
}

/** The errors e filtered backwards by a (p + 1 coefficients) at e[0] to e[3], each summed over
    the coefficients in order, into out. */
__attribute__((target("avx2"))) void backwardLanesAvx2(const double* a, int p, const double* e, double* out)
{
    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j <= p; ++j)
        sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(a[j]), _mm256_loadu_pd(e + j)));
    _mm256_storeu_pd(out, sum);
}
#endif

/** Columns of the factor's inverse worked out side by side in inverseColumnNorms. */
constexpr int varianceColumns = 8;

/** Takes from sums (a lane a column of a factor's inverse) the products of row k of the factor
    (diagonal first) with the columns' values in rows from to k - 1, held varianceColumns lanes a
    row in columns, each lane in the order of the rows. */
inline void columnLanes(const double* row, int k, int from, const double* columns, double* sums)
{
    for (int b = from; b < k; ++b)
        for (int l = 0; l < varianceColumns; ++l)
            sums[l] -= row[k - b] * columns[b * varianceColumns + l];
}

#if VELMOR_DECLICK_AVX2
__attribute__((target("avx2"))) void columnLanesAvx2(const double* row, int k, int from, const double* columns,
                                                     double* sums)
{
    static_assert(varianceColumns == 8, "two registers of lanes");
    __m256d low = _mm256_loadu_pd(sums);
    __m256d high = _mm256_loadu_pd(sums + 4);
    for (int b = from; b < k; ++b)
    {
        const __m256d r = _mm256_set1_pd(row[k - b]);
        low = _mm256_sub_pd(low, _mm256_mul_pd(r, _mm256_loadu_pd(columns + b * varianceColumns)));
        high = _mm256_sub_pd(high, _mm256_mul_pd(r, _mm256_loadu_pd(columns + b * varianceColumns + 4)));
    }
    _mm256_storeu_pd(sums, low);
    _mm256_storeu_pd(sums + 4, high);
}
#endif

/** The diagonal of the inverse of L L^T for the banded lower triangular factor L in band (m rows
    of width p + 1, diagonal first) into variances: the squared norms of the columns of L's
    inverse. Each column is a chain of subtractions a row; varianceColumns of them run side by
    side, their values held a row at a time in columns (varianceColumns x m values). */
void inverseColumnNorms(const double* band, int width, int m, int p, double* columns, double* variances)
{
    const auto rowOf = [&](int k) { return band + static_cast<size_t>(k) * static_cast<size_t>(width); };
    for (int i = 0; i < m; i += varianceColumns)
    {
        const int lanes = std::min(varianceColumns, m - i);
        double norms[varianceColumns] = {};
        // Lanes past the last column take zeros, so that they stay finite.
        for (int k = i; k < m; ++k)
            for (int l = lanes; l < varianceColumns; ++l)
                columns[k * varianceColumns + l] = 0.0;
        for (int l = 0; l < lanes; ++l)
        {
            const double v = 1.0 / rowOf(i + l)[0];
            columns[(i + l) * varianceColumns + l] = v;
            norms[l] = v * v;
        }
        for (int k = i + 1; k < m; ++k)
        {
            const double* row = rowOf(k);
            double sums[varianceColumns] = {};
            // A column takes its sums from its own row on: below the last column's first row,
            // lane by lane.
            int b = std::max(i, k - p);
            for (; b < std::min(k, i + varianceColumns - 1); ++b)
                for (int l = 0; l <= b - i; ++l)
                    sums[l] -= row[k - b] * columns[b * varianceColumns + l];
#if VELMOR_DECLICK_AVX2
            if (haveAvx2)
                columnLanesAvx2(row, k, b, columns, sums);
            else
#endif
                columnLanes(row, k, b, columns, sums);
            for (int l = 0; l < std::min(lanes, k - i); ++l)
            {
                const double v = sums[l] / row[0];
                columns[k * varianceColumns + l] = v;
                norms[l] += v * v;
            }
        }
        std::copy(norms, norms + lanes, variances + i);
    }
}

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
float spreadCoefficient(double milliseconds, double rate)
{
    const double samples = milliseconds / 1000.0 * rate;
    return samples > 0.0 ? static_cast<float>(std::pow(2.0, -1.0 / samples)) : 0.0f;
}
} // namespace

Vizivoder::Vizivoder() : m_parameters([this](ProcessorParameter* parameter) { addParameter(parameter); })
{
    auto addFloat = [this](const std::string& name, const std::string& unit, float minimum, float maximum,
                           float defaultValue, int scale = 0)
    { m_parameters.addFloat(name, unit, minimum, maximum, defaultValue, 1, scale); };
    auto addBool = [this](const std::string& name, bool defaultValue) { m_parameters.addBool(name, defaultValue); };
    addBool("Enable Decrackle", true);
    addFloat("Crackle Sensitivity", "%", 0.0f, 100.0f, 50.0f);
    addBool("Enable Vizivod", true);
    addFloat("Click Sensitivity", "%", 0.0f, 100.0f, 50.0f);
    addFloat("Click Expand", "ms", 0.1f, 5.0f, 1.0f);
    addFloat("Click Time Skew", "%", -100.0f, 100.0f, 0.0f);
    addBool("Enable Dethump", false);
    addFloat("Thump Sensitivity", "%", 0.0f, 100.0f, 50.0f);
    addFloat("Thump Cut-off", "Hz", 20.0f, 350.0f, 200.0f, 1);
    addBool("MS Mode", false);
    addBool("Solo Noise", false);
    lastStatisticsTime = std::chrono::system_clock::now();
    m_passWindowedFrame = false;
}

Vizivoder::~Vizivoder() = default;

bool Vizivoder::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    const int channels = input.getNumChannels();
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 25.0));
    if (frameSize < 8)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    m_channelCount = channels;
    m_sampleRate = rate;
    auto taps = static_cast<int>(std::nearbyint(rate * 0.0004));
    if (taps % 2 == 0)
        ++taps;
    m_maskSmoother = normalisedHann(taps);
    m_spread.assign(static_cast<size_t>(frameSize + 4 * (taps / 2)), 0.0f);
    configureFrames(frameSize, frameSize / 4);
    m_referenceRiseCoefficient = static_cast<float>(1.0 - std::pow(2.0, -m_hopSize / (0.05 * rate)));
    const int bins = frameSize / 2 + 1;
    m_tonal = Signal32(channels, bins, 0.0f);
    m_repairTonal = Signal32(channels, bins, 0.0f);
    // 1.5 kHz either side.
    m_prominenceHalfWidth = static_cast<int>(std::lround(1500.0 * frameSize / rate));
    m_prominenceSums.assign(static_cast<size_t>(bins), 0.0);
    m_prominentMaxima.assign(static_cast<size_t>(bins), 0);
    m_detection = Signal32(channels, frameSize, 1.0f);
    m_crackleDetection = Signal32(channels, frameSize, 1.0f);
    m_windowSpectrum = ComplexSignal32(1, bins);
    m_fft.forwardReal(m_analysisWindow.extractChannels(0, 1), m_windowSpectrum);
    m_sortBuffer.reserve(static_cast<size_t>(frameSize));
    // The frame, a hop and the largest block expected before the output catches up.
    m_dryQueue.reserve(channels, 2 * frameSize + std::max(getEstimatedBlockSize(), 8192));
    m_forward.resize(static_cast<size_t>(frameSize));
    m_backward.resize(static_cast<size_t>(frameSize));
    m_envelope.resize(static_cast<size_t>(frameSize));
    m_centre.resize(static_cast<size_t>(frameSize));
    m_means.assign(static_cast<size_t>(channels), 0.0f);
    m_weightSpans.assign(static_cast<size_t>(channels), {0, 0});
    m_clickPrefix.assign(static_cast<size_t>(frameSize + 1), 0);
    // Enough poles for the partials of a few notes across a gap of 2 ms and the smoothing.
    m_order = std::clamp(static_cast<int>(std::lround(rate * 0.001)), 8, frameSize / 8);
    m_predictor.assign(static_cast<size_t>(m_order + 1), 0.0);
    m_ownPredictor.assign(static_cast<size_t>(m_order + 1), 0.0);
    m_covariance.assign(static_cast<size_t>((m_order + 1) * (m_order + 1)), 0.0);
    m_modelInput.assign(static_cast<size_t>(frameSize), 0.0);
    m_modelRunSums.assign(static_cast<size_t>(2 * (m_order + 1)), 0.0);
    m_damaged.assign(static_cast<size_t>(frameSize), 0);
    m_gapState.assign(static_cast<size_t>(frameSize), 0);
    m_sure.assign(static_cast<size_t>(frameSize), 0);
    m_nearLevel.assign(static_cast<size_t>(frameSize), 0);
    m_savedUnknowns.reserve(static_cast<size_t>(frameSize));
    m_contextValues.assign(static_cast<size_t>(frameSize), 0.0f);
    m_periodShift.assign(static_cast<size_t>(frameSize), 0);
    m_periodGain.assign(static_cast<size_t>(frameSize), 0.0);
    m_contextMask.assign(static_cast<size_t>(frameSize), 0.0f);
    m_periodic.assign(static_cast<size_t>(frameSize), 0.0f);
    {
        // Half a sine of each length a smooth pop may have, one row a length.
        const int stride = static_cast<int>(rate * popLongestSeconds) + 2;
        m_halfSines.assign(static_cast<size_t>(stride) * static_cast<size_t>(stride), 0.0f);
        for (int length = 1; length < stride; ++length)
            for (int i = 0; i < length; ++i)
                m_halfSines[static_cast<size_t>(length * stride + i)] =
                    static_cast<float>(std::sin(twoPi / 2.0 * (i + 0.5) / length));
    }
    m_rawErrors.assign(static_cast<size_t>(frameSize), 0.0);
    m_candidateWeights.assign(static_cast<size_t>(frameSize), 0.0f);
    m_popCandidates.clear();
    m_popCandidates.reserve(maximumPopCandidates);
    m_pulseBackward.assign(static_cast<size_t>(frameSize), 0.0);
    m_trial.assign(static_cast<size_t>(frameSize), 0.0f);
    m_longSpan.assign(static_cast<size_t>(frameSize), 0);
    m_damagedBefore.assign(static_cast<size_t>(frameSize + 1), 0);
    m_crackleThresholds.assign(static_cast<size_t>(channels), 0.0f);
    // Two columns of the factor's inverse, side by side.
    m_column.assign(static_cast<size_t>(varianceColumns * frameSize), 0.0);
    m_errorVariance.assign(static_cast<size_t>(frameSize), 0.0);
    m_predictorCorrelation.assign(static_cast<size_t>(m_order + 1), 0.0);
    m_unknowns.clear();
    m_unknowns.reserve(static_cast<size_t>(frameSize));
    m_known.assign(static_cast<size_t>(frameSize), 0.0);
    m_rhs.assign(static_cast<size_t>(frameSize), 0.0);
    m_band.reset(new double[static_cast<size_t>(frameSize) * static_cast<size_t>(m_order + 1)]);
    m_runBand.reset(new double[static_cast<size_t>(frameSize) * static_cast<size_t>(m_order + 1)]);
    m_bandColumn.assign(static_cast<size_t>(m_order + 1), 0.0);
    m_runLength = 0;
    for (Signal32* x : {&m_referenceMagnitudes, &m_previousMagnitudes, &m_magnitudes, &m_limited, &m_impulseEstimate})
        *x = Signal32(channels, bins, 0.0f);
    m_passedTail = Signal32(channels, frameSize / 2, 0.0f);
    m_passedEarlier = Signal32(channels, frameSize / 4, 0.0f);
    for (Signal32* x :
         {&m_clickMask, &m_popMask, &m_impulse, &m_windowed, &m_kept, &m_weights, &m_y, &m_z, &m_correlation})
        *x = Signal32(channels, frameSize, 0.0f);
    for (ComplexSignal32* x : {&m_offsetSpectrum, &m_centred, &m_phasors, &m_flat, &m_rebuilt, &m_work, &m_output})
        *x = ComplexSignal32(channels, bins);
    reset();
    return true;
}

void Vizivoder::generateWindows()
{
    const int n = m_frameSize;
    const int h = m_hopSize;
    if (n < 1 || h < 1)
    {
        m_analysisWindow = Signal32();
        m_synthesisWindow = Signal32();
        return;
    }
    // Analysis times synthesis is a Hann window times 2h / N^2: four hops of it sum to 1 / N,
    // which cancels the unscaled inverse transform.
    Signal32 analysis(1, n);
    Signal32 synthesis(1, n);
    for (int i = 0; i < n; ++i)
    {
        const double w = std::sqrt(0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / n));
        analysis.getWritePointer(0)[i] = static_cast<float>(w);
        synthesis.getWritePointer(0)[i] = static_cast<float>(w * 2.0 * h / (static_cast<double>(n) * n));
    }
    const int channels = std::max(1, m_inputFormat.getNumChannels());
    m_analysisWindow = analysis.createMultichannelSignal(channels);
    m_synthesisWindow = synthesis.createMultichannelSignal(channels);
    m_synthesisOffset = 0;
    m_overlapCount = 4;
}

void Vizivoder::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseSpectralProcessor::flush();
    m_dryQueue.clear();
}

void Vizivoder::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
    m_hasReference = false;
    m_hasPrevious = false;
    m_hasMask = false;
    m_hasPassedTail = false;
    m_hasPassedEarlier = false;
    m_impulsePeak = 0.0f;
    m_previousOnset = 0.0f;
    m_levelPeak = 0.0f;
    m_frameCounter = 0;
    std::lock_guard<std::mutex> statistics(statisticsMutex);
    clickCount = 0;
    crackleCount = 0;
}

Signal32 Vizivoder::getClickMask() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_hasMask ? m_clickMask : Signal32();
}

Signal32 Vizivoder::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_dryQueue.add(input);
    const bool midSideMode = isOn(msMode) && m_inputFormat.getNumChannels() == 2 && input.getNumChannels() == 2;
    if (midSideMode)
        midSide(input, m_midSideInput);
    else if (input.getNumChannels() == 2)
        prepareMidSide(input.getNumSamples(), m_midSideInput, m_midSideOutput);
    Signal32 output = BaseSpectralProcessor::process(midSideMode ? m_midSideInput : input, bypass);
    const int n = std::min(output.getNumSamples(), m_dryQueue.getNumSamples());
    if (bypass)
    {
        m_dryQueue.get(n, m_dry);
        return m_dry;
    }
    const bool joinMidSide = midSideMode && output.getNumChannels() == 2;
    if (joinMidSide)
        midSide(output, m_midSideOutput);
    Signal32 result = keepDigitalSilence(joinMidSide ? m_midSideOutput : output, n);
    m_dryQueue.skip(n);
    return result;
}

const Signal32& Vizivoder::keepDigitalSilence(const Signal32& output, int n)
{
    // Every frame that reaches into digital silence, from the music beside it or from a click
    // filled in it, leaves the rounding of its transforms there: silence in stays silence out.
    // The output is copied only when there is such rounding to take back.
    bool copied = false;
    const int channels = std::min(output.getNumChannels(), m_dryQueue.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const float* runs[2];
        int counts[2];
        n = m_dryQueue.oldest(c, n, runs[0], counts[0], runs[1]);
        counts[1] = n - counts[0];
        const float* out = (copied ? m_silenceKept : output).getReadPointer(c);
        float* kept = copied ? m_silenceKept.getWritePointer(c) : nullptr;
        for (int r = 0, i = 0; r < 2; ++r)
            for (int k = 0; k < counts[r]; ++k, ++i)
            {
                if (runs[r][k] != 0.0f || out[i] == 0.0f || std::abs(out[i]) >= silentRounding)
                    continue;
                if (!copied)
                {
                    m_silenceKept.ensureDimensions(output.getNumChannels(), output.getNumSamples());
                    for (int d = 0; d < output.getNumChannels(); ++d)
                        std::copy_n(output.getReadPointer(d), output.getNumSamples(), m_silenceKept.getWritePointer(d));
                    copied = true;
                    out = m_silenceKept.getReadPointer(c);
                    kept = m_silenceKept.getWritePointer(c);
                }
                kept[i] = 0.0f;
            }
    }
    return copied ? m_silenceKept : output;
}

bool Vizivoder::analyseFrame(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    ++m_frameCounter;
    const int channels = frame.getNumChannels();
    const int n = m_frameSize;
    const int bins = n / 2 + 1;
    if (bypass || channels != m_channelCount || spectrum.getNumChannels() != channels ||
        spectrum.getNumSamples() != bins || frame.getNumSamples() != n)
    {
        m_hasPassedTail = false;
        m_hasPassedEarlier = false;
        return false;
    }
    // The absolute peak: a frame of all-negative samples (audio with a DC offset) is not silent.
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max(peak, largestMagnitudeOf(frame.getReadPointer(c), n));
    if (peak < 1e-10f)
    {
        keepPassedTail(frame, false);
        return false;
    }

    // The frame's mean is set aside and added back: inside a damaged stretch it would count as
    // impulse energy, and a rebuild that removes an offset is worse than the click.
    const auto* w = m_windowSpectrum.getReadPointer(0);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += x[i];
        const auto mean = static_cast<float>(sum / n);
        m_means[static_cast<size_t>(c)] = mean;
        const auto* in = spectrum.getReadPointer(c);
        centredSpectrum(in, mean, w, m_offsetSpectrum.getWritePointer(c), m_centred.getWritePointer(c), bins);
    }
    const bool changed = repairFrame(frame);
    return isOn(soloNoise) || (m_frameCounter > 1 && changed);
}

void Vizivoder::writeResult(const ComplexSignal32& spectrum, ComplexSignal32& out) const
{
    const bool solo = isOn(soloNoise);
    for (int c = 0; c < spectrum.getNumChannels(); ++c)
    {
        const auto* in = spectrum.getReadPointer(c);
        const auto* repaired = m_rebuilt.getReadPointer(c);
        const auto* offset = m_offsetSpectrum.getReadPointer(c);
        auto* o = out.getWritePointer(c);
        const int bins = spectrum.getNumSamples();
        // What "Solo Noise" returns holds no offset.
        if (solo)
            for (int k = 0; k < bins; ++k)
                o[k] = in[k] - offset[k] - repaired[k];
        else
            for (int k = 0; k < bins; ++k)
                o[k] = repaired[k] + offset[k];
    }
}

std::vector<ComplexSignal32> Vizivoder::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    if (!analyseFrame(spectrum, frame, bypass))
        return {spectrum};
    // The spectrum goes to the framework, which lets go of its input once this returns: that
    // storage takes the next frame's result.
    transformRebuild();
    writeResult(spectrum, m_output);
    std::vector<ComplexSignal32> result;
    result.push_back(std::move(m_output));
    m_output = spectrum;
    return result;
}

bool Vizivoder::processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    if (!analyseFrame(spectrum, frame, bypass))
    {
        // The result is the windowed frame itself, which needs no transform back.
        for (int c = 0; c < spectrum.getNumChannels(); ++c)
            takeWindowedFrame(c);
        return true;
    }
    // A rebuilt frame is handed over as it was rebuilt, not transformed forward only to be
    // transformed back.
    if (m_rebuiltInTime && !isOn(soloNoise) && timeDomainResult(0) != nullptr)
    {
        const int n = m_frameSize;
        for (int c = 0; c < spectrum.getNumChannels(); ++c)
        {
            float* out = timeDomainResult(c);
            const float* z = m_z.getReadPointer(c);
            const float* window = m_analysisWindow.getReadPointer(c);
            const float mean = m_means[static_cast<size_t>(c)];
            for (int i = 0; i < n; ++i)
                out[i] = z[i] + mean * window[i];
        }
        return true;
    }
    transformRebuild();
    writeResult(spectrum, spectrum);
    return true;
}

bool Vizivoder::repairFrame(const Signal32& frame)
{
    m_rebuiltPending = false;
    m_rebuiltInTime = false;
    const int channels = frame.getNumChannels();
    const int n = m_frameSize;
    const int bins = n / 2 + 1;
    for (int c = 0; c < channels; ++c)
    {
        const auto* x = m_centred.getReadPointer(c);
        float* m = m_magnitudes.getWritePointer(c);
        magnitudesAndPhasors(x, m, m_phasors.getWritePointer(c), bins);
    }
    if (!m_hasReference)
    {
        copyInto(m_magnitudes, m_referenceMagnitudes);
        m_hasReference = true;
    }

    // Tonal peaks of the reference spectrum are left out of the impulse view.
    markTonalPeaks(m_referenceMagnitudes, m_tonal);

    // Phase-only impulse signal.
    const float unit = 1.0f / static_cast<float>(n);
    for (int c = 0; c < channels; ++c)
    {
        const float* t = m_tonal.getReadPointer(c);
        const auto* p = m_phasors.getReadPointer(c);
        flatPhasors(t, p, unit, m_flat.getWritePointer(c), bins);
    }
    m_fft.inverseRealDestroying(m_flat, m_impulse);
    float impulseMax = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        float* r = m_impulse.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            r[i] = std::abs(r[i]);
        impulseMax = std::max(impulseMax, vo::calcMax(r, n));
    }
    m_impulsePeak = std::max(0.9f * m_impulsePeak, impulseMax);

    const int h = m_hopSize;
    if (!m_hasMask)
    {
        fill(m_clickMask, 1.0f);
        fill(m_popMask, 1.0f);
        m_hasMask = true;
    }
    else
        for (int c = 0; c < channels; ++c)
        {
            for (float* m : {m_clickMask.getWritePointer(c), m_popMask.getWritePointer(c)})
            {
                std::copy(m + h, m + n, m);
                std::fill(m + n - h, m + n, 1.0f);
            }
        }

    fill(m_crackleDetection, 1.0f);
    if (isOn(enableVizivod) || isOn(enableDecrackle))
    {
        detect(m_impulse, frame);
        for (int c = 0; c < channels; ++c)
        {
            multiplyInto(m_clickMask.getWritePointer(c), m_detection.getReadPointer(c), n);
        }
    }
    guardOnsets(frame);

    // Thump limiting of the low bins while an impulse is present.
    copyInto(m_magnitudes, m_limited);
    const bool thump = isOn(enableDethump) && m_hasPrevious &&
                       m_impulsePeak > std::pow(10.0f, (16.0f - 0.5f * value(thumpSensitivity)) / 20.0f);
    if (thump)
    {
        const int cutOff = std::min(bins, static_cast<int>(std::nearbyint(n * value(thumpCutOff) / m_sampleRate)));
        for (int c = 0; c < channels; ++c)
        {
            float* m = m_limited.getWritePointer(c);
            const float* previous = m_previousMagnitudes.getReadPointer(c);
            for (int k = 0; k < cutOff; ++k)
                m[k] = std::min(m[k], 1.2f * previous[k]);
        }
    }
    copyInto(m_limited, m_previousMagnitudes);
    m_hasPrevious = true;

    bool damaged = false;
    for (int c = 0; c < channels && !damaged; ++c)
        damaged = vo::calcMin(m_clickMask.getReadPointer(c), n) < 1.0f;
    // Without damage the rebuild returns its start spectrum and estimates no impulse: the
    // frame's own spectrum unless thumps were limited.
    if (damaged || thump)
        withPhases(m_limited, m_phasors, m_rebuilt);
    if (damaged)
    {
        if (thump)
        {
            for (int c = 0; c < channels; ++c)
                std::copy(m_rebuilt.getReadPointer(c), m_rebuilt.getReadPointer(c) + bins, m_work.getWritePointer(c));
            m_fft.inverseRealDestroying(m_work, m_windowed);
            for (int c = 0; c < channels; ++c)
            {
                float* xw = m_windowed.getWritePointer(c);
                for (int i = 0; i < n; ++i)
                    xw[i] *= unit;
            }
        }
        else
            for (int c = 0; c < channels; ++c)
            {
                const float* x = frame.getReadPointer(c);
                const float* window = m_analysisWindow.getReadPointer(c);
                const float mean = m_means[static_cast<size_t>(c)];
                centredWindowed(x, mean, window, m_windowed.getWritePointer(c), n);
            }
        repair();
        if (!thump)
            interpolateGaps(frame);
        m_rebuiltInTime = true;
    }
    keepPassedTail(frame, damaged && !thump);

    for (int c = 0; c < channels; ++c)
    {
        const float* m = m_magnitudes.getReadPointer(c);
        const float* e = m_impulseEstimate.getReadPointer(c);
        followReference(m, damaged ? e : nullptr, m_referenceRiseCoefficient, m_referenceMagnitudes.getWritePointer(c),
                        bins);
    }
    if (!damaged && !thump)
        for (int c = 0; c < channels; ++c)
            std::copy(m_centred.getReadPointer(c), m_centred.getReadPointer(c) + bins, m_rebuilt.getWritePointer(c));
    return damaged || thump;
}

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
    const float crackleFactor = std::pow(10.0f, (35.0f - 0.2f * value(crackleSensitivity)) / 20.0f);
    const double sharpnessAngle = twoPi / 2.0 * std::min(crackleSharpnessHz, m_sampleRate / 8.0) / m_sampleRate;
    const auto sharpness = static_cast<float>(4.0 * std::sin(sharpnessAngle) * std::sin(sharpnessAngle));
    const int localReach = static_cast<int>(m_sampleRate * crackleLocalSeconds);
    const int localGap = static_cast<int>(m_sampleRate * crackleLocalGapSeconds);
    const int clickNeighbourhood = static_cast<int>(m_sampleRate * clickNeighbourhoodSeconds);
    const int meanReach = std::max(1, static_cast<int>(m_sampleRate * crackleMeanSeconds));

    const int edge = n / 8;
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
        const float crackleThreshold = medianOf(full, n, m_sortBuffer) * crackleFactor;
        m_crackleThresholds[static_cast<size_t>(c)] =
            crackle ? crackleThreshold : std::numeric_limits<float>::infinity();

        // The largest value of the view within reach of each sample, from running maxima over
        // blocks of 2 reach + 1 either way (the envelope is made, so their buffers are free).
        const int reach = static_cast<int>(m_sampleRate * crackleMaskSeconds);
        float* ahead = m_forward.data();
        float* behind = m_backward.data();
        if (crackle)
            blockMaxima(x, n, 2 * reach + 1, ahead, behind);
        const auto sideLobe = [&](int k)
        {
            const float around = std::max(behind[std::max(0, k - reach)], ahead[std::min(n - 1, k + reach)]);
            return around > crackleMaskRatio * x[k];
        };
        // Clicks first, so that crackle near them can be told from crackle elsewhere.
        bool anyClick = false;
        int run = 0;
        for (int k = 0; k < n; ++k)
        {
            if (run > 0)
            {
                if (env[k] < clickThreshold)
                {
                    std::fill(a + k - run, a + k, 0.0f);
                    ++clickCount;
                    anyClick = true;
                    run = 0;
                }
                else
                    ++run;
            }
            else if (!clicks || (k = nextAbove(env, k, n, clickThreshold)) == n)
                break;
            else
                run = 1;
        }
        if (run > 0)
        {
            std::fill(a + n - run, a + n, 0.0f);
            ++clickCount;
            anyClick = true;
        }
        if (clicks)
        {
            m_popCandidates.clear();
            markPops(x, frame.getReadPointer(c), popCandidateShare * clickThreshold, a, m_popMask.getWritePointer(c),
                     edge, halfWidth, m_popCandidates);
            judgePopCandidates(frame, c, a, halfWidth);
        }
        if (!crackle)
            continue;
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
        // Whether more than half of the view's samples around k (every localStride-th, outside
        // localGap) lie below the level at which x[k] would pass: its median does.
        const auto standsOutLocally = [&](int k)
        {
            const float level = x[k] / (crackleFactor * crackleLocalShare);
            int below = 0;
            int count = 0;
            for (int i = std::max(0, k - localGap - localReach); i < k - localGap; i += localStride, ++count)
                below += full[i] < level ? 1 : 0;
            for (int i = k + localGap + 1; i < std::min(n, k + localGap + localReach + 1); i += localStride, ++count)
                below += full[i] < level ? 1 : 0;
            return count == 0 || 2 * below > count;
        };
        const float* y = frame.getReadPointer(c);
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
            return curvature > sharpness * excursion;
        };
        for (int k = nextAbove(x, 0, n, crackleThreshold); k < n; k = nextAbove(x, k + 1, n, crackleThreshold))
        {
            // Samples of a click, the one that ends it and those over the click threshold are the
            // clicks' (a run starts there).
            const bool free = !anyClick || (clicked[k + 1] == clicked[k] && !(clicks && env[k] > clickThreshold) &&
                                            !(k > 0 && clicked[k] > clicked[k - 1]));
            if (free && !sideLobe(k) && (nearClick(k) || standsOutLocally(k)) && isSharp(k))
            {
                std::fill(a + std::max(0, k - halfWidth), a + std::min(n, k + halfWidth + 1), 0.0f);
                std::fill(cr + std::max(0, k - halfWidth), cr + std::min(n, k + halfWidth + 1), 0.0f);
                ++crackleCount;
            }
        }
    }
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
                if (!liesInSilence(x, m, start, end, value, first, last))
                    std::copy(crackle + start, crackle + end, m + start);
            }
            std::fill(pops, pops + n, 1.0f);
            for (const auto& span : m_popCandidates)
                markPopAndMargin(m, pops, n, span[0], span[1], margin);
        }
    m_previousOnset = onset;
}

void Vizivoder::repair()
{
    const int channels = m_windowed.getNumChannels();
    const int n = m_frameSize;
    const int bins = n / 2 + 1;
    const float unit = 1.0f / static_cast<float>(n);

    smoothMask();
    // The rebuild also keeps the frame's own prominent peaks: after an onset the slowly rising
    // reference lacks the new partials, and taking them for impulse would cut them out of the
    // damaged stretch.
    copyInto(m_tonal, m_repairTonal);
    markProminentPeaks(m_magnitudes, m_prominenceHalfWidth, m_repairTonal, m_prominenceSums, m_prominentMaxima);

    // The impulse spectrum: the damaged part of the frame without its tonal part.
    for (int c = 0; c < channels; ++c)
    {
        const auto* x = m_centred.getReadPointer(c);
        const float* t = m_repairTonal.getReadPointer(c);
        maskBins(x, t, m_work.getWritePointer(c), bins);
    }
    m_fft.inverseRealDestroying(m_work, m_y);
    for (int c = 0; c < channels; ++c)
    {
        const float* w = m_weights.getReadPointer(c);
        const float* xw = m_windowed.getReadPointer(c);
        const float* tonal = m_y.getReadPointer(c);
        weightedImpulse(w, xw, tonal, unit, m_z.getWritePointer(c), n);
    }
    m_fft.forwardReal(m_z, m_work);
    for (int c = 0; c < channels; ++c)
    {
        const auto* d = m_work.getReadPointer(c);
        const float* t = m_repairTonal.getReadPointer(c);
        impulseMagnitudes(d, t, m_impulseEstimate.getWritePointer(c), bins);
    }

    // m_rebuilt holds the start spectrum. Once the subtraction has taken the impulse bins to
    // zero the rebuild hardly moves: it stops when an iteration changes the damaged samples by
    // less than -40 dB of what they held (the repaired figures then stay within 0.15 dB of those
    // of all eight iterations, at a tenth less time).
    // Outside the span of each channel's weighted samples m_kept is exactly 1 and m_weights 0:
    // the rebuild there is the windowed input, and its change is exactly 0.
    double damagedEnergy = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* w = m_weights.getReadPointer(c);
        const float* xw = m_windowed.getReadPointer(c);
        int first = 0;
        while (first < n && w[first] == 0.0f)
            ++first;
        int last = n;
        while (last > first && w[last - 1] == 0.0f)
            --last;
        m_weightSpans[static_cast<size_t>(c)] = {first, last};
        // Undamaged samples (weight 0) would add exactly 0.
        for (int i = first; i < last; ++i)
            if (w[i] != 0.0f)
                damagedEnergy += static_cast<double>(w[i] * xw[i]) * (w[i] * xw[i]);
    }
    const double settled = 1e-4 * damagedEnergy;
    for (int iteration = 0; iteration < repairIterations; ++iteration)
    {
        transformRebuild();
        // Magnitudes less a quarter of the impulse estimate, always on the input's phases.
        for (int c = 0; c < channels; ++c)
            shrinkMagnitudes(m_rebuilt.getReadPointer(c), m_impulseEstimate.getReadPointer(c),
                             m_phasors.getReadPointer(c), m_work.getWritePointer(c), bins);
        m_fft.inverseRealDestroying(m_work, m_y);
        // Four quarters of the estimate are taken off before the rebuild can settle; the last
        // iteration ends the loop whatever its change.
        const bool test = iteration >= 4 && iteration + 1 < repairIterations;
        double change = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* keep = m_kept.getReadPointer(c);
            const float* w = m_weights.getReadPointer(c);
            const float* xw = m_windowed.getReadPointer(c);
            float* y = m_y.getWritePointer(c);
            const auto [first, last] = m_weightSpans[static_cast<size_t>(c)];
            blendRebuild(keep, w, xw, unit, y, first, last, n);
            if (test)
            {
                // Whole blocks of the distance's eight lanes: outside the span each adds exactly 0.
                const int from = first / 8 * 8;
                const int to = std::min(n, (last + 7) / 8 * 8);
                change += squaredDistance(y + from, m_z.getReadPointer(c) + from, std::max(0, to - from));
            }
        }
        std::swap(m_y, m_z);
        // The last rebuild's spectrum waits until it is asked for: a frame whose gaps are
        // interpolated replaces it unread.
        m_rebuiltPending = true;
        if (test && change < settled)
            break;
    }
    // The last rebuild holds the undamaged samples exactly; capping its magnitudes at the
    // input's would spread changes over the whole frame.
}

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

void Vizivoder::transformRebuild()
{
    if (!m_rebuiltPending)
        return;
    m_fft.forwardReal(m_z, m_rebuilt);
    m_rebuiltPending = false;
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
        if (m_gapState[static_cast<size_t>(first)] != 1 || last - first + 1 < periodicGapLength || lo < 0 || hi >= n)
            continue;
        int bestShift = m_periodShift[static_cast<size_t>(first)];
        double bestGain = m_periodGain[static_cast<size_t>(first)];
        if (m_nearLevel[static_cast<size_t>(first)] == 0 && !findPeriod(y, w, first, last, bestShift, bestGain))
            continue;
        if (bestShift == 0)
            continue;
        float* r = m_periodic.data();
        std::copy(y, y + n, r);
        for (int j = first - p; j <= last + p; ++j)
            if (j + bestShift >= 0 && j + bestShift < n)
                r[j] = static_cast<float>(y[j] - bestGain * y[j + bestShift]);
        solveGaps(r, ErrorVariances::none);
        for (int k = start; k < end; ++k)
        {
            const int i = m_unknowns[static_cast<size_t>(k)];
            y[i] = static_cast<float>(r[i] + bestGain * y[i + bestShift]);
        }
    }
}

void Vizivoder::countDamage(const float* w)
{
    // Damaged samples before each one, so that a copy's span is checked at once.
    std::vector<int>& damagedBefore = m_damagedBefore;
    damagedBefore[0] = 0;
    for (int j = 0; j < m_frameSize; ++j)
        damagedBefore[static_cast<size_t>(j + 1)] =
            damagedBefore[static_cast<size_t>(j)] + (w[j] > 0.0f || m_gapState[static_cast<size_t>(j)] != 0 ? 1 : 0);
}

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
    if (!(own > 0.0))
        return false;
    // The copy, earlier or later by the period, must itself be undamaged. The residual changes
    // slowly with the lag, so that a coarse search and a fine one around its best in each
    // direction find the least.
    double best = periodicResidualShare;
    const auto tryShift = [&](int shift)
    {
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
        for (int k = 1; k < periodStep && coarse != 0; ++k)
        {
            tryShift(coarse - k);
            tryShift(coarse + k);
        }
    }
    return bestShift != 0;
}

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
            for (int j = 0; j < length; ++j)
                m_unknowns[static_cast<size_t>(j)] = start + j;
            for (int j = start - p; j < start + length + p; ++j)
                m_known[static_cast<size_t>(j)] = shift == 0 ? y[j] : y[j] - gain * y[j + shift];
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
    const double limit = 25.0 * m_residualVariance;
    const auto& a = m_predictor;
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

bool Vizivoder::fitSpectralPredictor(int c)
{
    const int n = m_frameSize;
    const int p = m_order;
    if (!m_hasCorrelation)
    {
        transformRebuild();
        const int bins = n / 2 + 1;
        for (int ch = 0; ch < m_rebuilt.getNumChannels(); ++ch)
        {
            const auto* in = m_rebuilt.getReadPointer(ch);
            auto* o = m_work.getWritePointer(ch);
            for (int k = 0; k < bins; ++k)
                o[k] = std::complex<float>(in[k].real() * in[k].real() + in[k].imag() * in[k].imag(), 0.0f);
        }
        m_fft.inverseRealDestroying(m_work, m_correlation);
        m_hasCorrelation = true;
    }
    // Levinson-Durbin, with a faint floor that keeps the recursion stable. The correlation is
    // taken in single precision: where the spectrum is empty over a wide band (speech sampled
    // at a lower rate) its rounding leaves it indefinite, and a floor above the rounding is
    // tried before the model is given up.
    const float* r = m_correlation.getReadPointer(c);
    if (!(r[0] > 0.0f))
        return false;
    std::vector<double>& a = m_predictor;
    double error = 0.0;
    bool stable = false;
    for (const double floor : {1e-9, 1e-3})
    {
        std::fill(a.begin(), a.end(), 0.0);
        a[0] = 1.0;
        error = r[0] * (1.0 + floor);
        stable = true;
        for (int i = 1; i <= p && stable; ++i)
        {
            double sum = r[i];
            for (int j = 1; j < i; ++j)
                sum += a[static_cast<size_t>(j)] * r[i - j];
            const double k = -sum / error;
            for (int j = 1; j <= i / 2; ++j)
            {
                const double lo = a[static_cast<size_t>(j)];
                const double hi = a[static_cast<size_t>(i - j)];
                a[static_cast<size_t>(j)] = lo + k * hi;
                if (j != i - j)
                    a[static_cast<size_t>(i - j)] = hi + k * lo;
            }
            a[static_cast<size_t>(i)] = k;
            error *= 1.0 - k * k;
            stable = error > 0.0;
        }
        m_raisedFloor = floor > 1e-9;
        if (stable)
            break;
    }
    if (!stable)
        return false;
    // The transform is unnormalised (a factor n) and the analysis window's squares sum to n / 2.
    m_residualVariance = error / (0.5 * static_cast<double>(n) * n);
    correlatePredictor();
    return true;
}

bool Vizivoder::fitPredictor(const float* y, const float* w)
{
    // The covariance method over the frame's undamaged stretches: unlike the autocorrelation of a
    // windowed frame, it fits held partials closely enough to bridge a gap of 2 ms.
    const int n = m_frameSize;
    const int p = m_order;
    const int size = p + 1;
    std::vector<double>& x = m_modelInput;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
    {
        const __m128 damaged = _mm_cmpgt_ps(_mm_loadu_ps(w + i), _mm_setzero_ps());
        const __m128 kept = _mm_andnot_ps(damaged, _mm_loadu_ps(y + i));
        _mm_storeu_pd(&x[static_cast<size_t>(i)], _mm_cvtps_pd(kept));
        _mm_storeu_pd(&x[static_cast<size_t>(i + 2)], _mm_cvtps_pd(_mm_movehl_ps(kept, kept)));
        const int bits = _mm_movemask_ps(damaged);
        for (int l = 0; l < 4; ++l)
            m_damaged[static_cast<size_t>(i + l)] = static_cast<char>((bits >> l) & 1);
    }
#endif
    for (; i < n; ++i)
    {
        x[static_cast<size_t>(i)] = w[i] > 0.0f ? 0.0 : y[i];
        m_damaged[static_cast<size_t>(i)] = w[i] > 0.0f ? 1 : 0;
    }
    for (int i : m_unknowns)
    {
        x[static_cast<size_t>(i)] = 0.0;
        m_damaged[static_cast<size_t>(i)] = 1;
    }
    std::vector<double>& phi = m_covariance;
    auto at = [&](int j, int k) -> double& { return phi[static_cast<size_t>(j * size + k)]; };
    firstCovarianceRow(x.data(), n, p, phi.data());
    for (int j = 0; j < p; ++j)
        for (int k = j; k < p; ++k)
            at(j + 1, k + 1) = at(j, k) + x[static_cast<size_t>(p - 1 - j)] * x[static_cast<size_t>(p - 1 - k)] -
                               x[static_cast<size_t>(n - 1 - j)] * x[static_cast<size_t>(n - 1 - k)];
    // Rows that reach into a damaged sample are taken out again, a run of consecutive rows a to b
    // at a time: its sums C(j, k) over t of x[t - j] x[t - k] follow from its first row, as
    // C(j, k) = C(j - 1, k - 1) + x[a - j] x[a - k] - x[b + 1 - j] x[b + 1 - k], so that a run
    // costs its length times the order, not times the order squared.
    std::vector<double>& sums = m_modelRunSums;
    int rows = n - p;
    // Every lag's sum over the rows in one pass over them, and each row of sums from the one
    // before into the other half of the buffer: the lags then run side by side.
    const auto takeOut = [&](int a, int b)
    {
        double* previous = sums.data();
        double* next = previous + size;
        const double* xs = x.data();
        // Summed with the lags reversed, so that each row's products are a plain run of x.
        double* reversed = next;
        std::fill(reversed, reversed + size, 0.0);
        accumulateProductsWide<false>(reversed, size, xs + a - p, xs + a, 1, b - a + 1);
        for (int k = 0; k <= p; ++k)
            previous[k] = reversed[p - k];
        for (int k = 0; k <= p; ++k)
            at(0, k) -= previous[k];
        for (int j = 1; j <= p; ++j)
        {
            // previous[k] holds C(j - 1, k), next[k] takes C(j, k).
            const double headJ = xs[a - j];
            const double tailJ = xs[b + 1 - j];
            double* row = &at(j, 0);
            for (int k = j; k <= p; ++k)
            {
                next[k] = previous[k - 1] + headJ * xs[a - k] - tailJ * xs[b + 1 - k];
                row[k] -= next[k];
            }
            std::swap(previous, next);
        }
        rows -= b - a + 1;
    };
    int next = p;
    int runStart = -1;
    int runEnd = -1;
    for (i = 0; i < n; ++i)
    {
        // Undamaged samples are passed eight at a time.
        std::uint64_t eight = 1;
        if (i + 8 <= n)
            std::memcpy(&eight, &m_damaged[static_cast<size_t>(i)], sizeof eight);
        if (eight == 0)
        {
            i += 7;
            continue;
        }
        if (m_damaged[static_cast<size_t>(i)] == 0)
            continue;
        const int a = std::max(next, i);
        const int b = std::min(n - 1, i + p);
        if (a <= b)
        {
            if (runStart >= 0 && a == runEnd + 1)
                runEnd = b;
            else
            {
                if (runStart >= 0)
                    takeOut(runStart, runEnd);
                runStart = a;
                runEnd = b;
            }
        }
        next = std::max(next, i + p + 1);
    }
    if (runStart >= 0)
        takeOut(runStart, runEnd);
    // Cholesky of rows and columns 1 to p, with a faint floor that keeps it definite.
    const double floor = 1e-9 * at(0, 0) + 1e-30;
    if (!(at(0, 0) > 0.0))
        return false;
    // A row at a time: each entry of a row is its own chain of subtractions, in the same order as
    // entry by entry, but the row's chains run side by side instead of waiting on each other.
    for (int k = 1; k <= p; ++k)
    {
        double* rowK = &at(k, 0);
        // Adding 0 as well keeps the sign that a zero sum had.
        for (int j = k; j <= p; ++j)
            rowK[j] += j == k ? floor : 0.0;
        accumulateProductsWide<true>(rowK + k, p + 1 - k, &at(1, k), &at(1, k), size, k - 1);
        if (!(rowK[k] > 0.0))
            return false;
        rowK[k] = std::sqrt(rowK[k]);
        for (int j = k + 1; j <= p; ++j)
            rowK[j] /= rowK[k];
    }
    // Solve for a with phi(1..p, 1..p) a = -phi(0, 1..p); L is in the upper triangle as L^T.
    std::vector<double>& a = m_predictor;
    a[0] = 1.0;
    for (int j = 1; j <= p; ++j)
    {
        double sum = -at(0, j);
        for (int l = 1; l < j; ++l)
            sum -= at(l, j) * a[static_cast<size_t>(l)];
        a[static_cast<size_t>(j)] = sum / at(j, j);
    }
    for (int j = p; j >= 1; --j)
    {
        double sum = a[static_cast<size_t>(j)];
        for (int l = j + 1; l <= p; ++l)
            sum -= at(j, l) * a[static_cast<size_t>(l)];
        a[static_cast<size_t>(j)] = sum / at(j, j);
    }
    double residual = at(0, 0);
    for (int j = 1; j <= p; ++j)
        residual += a[static_cast<size_t>(j)] * at(0, j);
    m_residualVariance = std::max(residual, 0.0) / std::max(rows, 1);
    correlatePredictor();
    return true;
}

void Vizivoder::correlatePredictor()
{
    // The normal equations of the interpolation only need the predictor's own autocorrelation.
    const int p = m_order;
    m_runLength = 0;
    const std::vector<double>& a = m_predictor;
    int k = 0;
#if defined(__SSE2__)
    // Four lags at a time, each summed in the same order: their chains of additions overlap.
    for (; k + 3 <= p; k += 4)
    {
        __m128d low = _mm_setzero_pd();
        __m128d high = _mm_setzero_pd();
        int j = 0;
        for (; j + k + 3 <= p; ++j)
        {
            const __m128d aj = _mm_set1_pd(a[static_cast<size_t>(j)]);
            low = _mm_add_pd(low, _mm_mul_pd(aj, _mm_loadu_pd(&a[static_cast<size_t>(j + k)])));
            high = _mm_add_pd(high, _mm_mul_pd(aj, _mm_loadu_pd(&a[static_cast<size_t>(j + k + 2)])));
        }
        double sums[4];
        _mm_storeu_pd(sums, low);
        _mm_storeu_pd(sums + 2, high);
        for (int l = 0; l < 4; ++l)
        {
            for (int i = j; i + k + l <= p; ++i)
                sums[l] += a[static_cast<size_t>(i)] * a[static_cast<size_t>(i + k + l)];
            m_predictorCorrelation[static_cast<size_t>(k + l)] = sums[l];
        }
    }
#endif
    for (; k <= p; ++k)
    {
        double sum = 0.0;
        for (int j = 0; j + k <= p; ++j)
            sum += a[static_cast<size_t>(j)] * a[static_cast<size_t>(j + k)];
        m_predictorCorrelation[static_cast<size_t>(k)] = sum;
    }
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
            if (!hasPop)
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

bool Vizivoder::factorGaps(int start, int end)
{
    // Row a of the Cholesky factor holds columns a - p to a (those before the cluster are 0).
    const int p = m_order;
    const int width = p + 1;
    const auto& u = m_unknowns;
    const auto& ra = m_predictorCorrelation;
    // A run of consecutive unknowns has a Toeplitz system, the leading part of any longer run's:
    // the factor of the longest run so far under this model serves every shorter one.
    const int m = end - start;
    const auto rows = static_cast<std::ptrdiff_t>(m) * width;
    const bool run = u[static_cast<size_t>(end - 1)] - u[static_cast<size_t>(start)] == m - 1;
    if (run && m <= m_runLength)
    {
        std::copy(m_runBand.get(), m_runBand.get() + rows, m_band.get());
        return true;
    }
    const auto rowOf = [&](int a)
    { return m_band.get() + static_cast<size_t>(a - start) * static_cast<size_t>(width); };
    const auto entry = [&](int a, int b)
    {
        const int distance = u[static_cast<size_t>(a)] - u[static_cast<size_t>(b)];
        return distance <= p ? ra[static_cast<size_t>(distance)] : 0.0;
    };
    for (int a = start; a < end; ++a)
    {
        double* row = rowOf(a);
        for (int b = std::max(start, a - p); b <= a; ++b)
            row[a - b] = entry(a, b);
    }
    // A column at a time, each of its products taken at once from the entries after it: every
    // entry still loses its products in the order of the columns, but they no longer form one
    // chain that waits on itself.
    double* column = m_bandColumn.data();
    for (int b = start; b < end; ++b)
    {
        double* diagonal = rowOf(b);
        if (!(diagonal[0] > 0.0))
            return false;
        diagonal[0] = std::sqrt(diagonal[0]);
        const int last = std::min(end - 1, b + p);
        // Column b below the diagonal, its values also kept rows last down to b + 1 in a row.
        for (int a = b + 1; a <= last; ++a)
        {
            double* row = rowOf(a);
            row[a - b] /= diagonal[0];
            column[last - a] = row[a - b];
        }
#if VELMOR_DECLICK_AVX2
        if (haveAvx2)
            takeColumnAvx2(m_band.get(), width, b - start, last - start, column);
        else
#endif
            takeColumn(m_band.get(), width, b - start, last - start, column);
    }
    if (run)
    {
        std::copy(m_band.get(), m_band.get() + rows, m_runBand.get());
        m_runLength = m;
    }
    return true;
}

void Vizivoder::substituteGaps(int start, int end, float* y)
{
    const int p = m_order;
    const int width = p + 1;
    const auto& u = m_unknowns;
    const auto& ra = m_predictorCorrelation;
    const int m = end - start;
    // The known samples' shares first, several unknowns at a time: their chains of subtractions
    // then overlap instead of waiting on themselves.
    int a = 0;
    for (; a + 8 <= m; a += 8)
        knownShares<8>(m_known.data(), ra.data(), p, &u[static_cast<size_t>(start + a)],
                       &m_rhs[static_cast<size_t>(a)]);
    for (; a + 4 <= m; a += 4)
        knownShares<4>(m_known.data(), ra.data(), p, &u[static_cast<size_t>(start + a)],
                       &m_rhs[static_cast<size_t>(a)]);
    for (; a + 2 <= m; a += 2)
        knownShares<2>(m_known.data(), ra.data(), p, &u[static_cast<size_t>(start + a)],
                       &m_rhs[static_cast<size_t>(a)]);
    for (; a < m; ++a)
        knownShares<1>(m_known.data(), ra.data(), p, &u[static_cast<size_t>(start + a)],
                       &m_rhs[static_cast<size_t>(a)]);
    for (a = 0; a < m; ++a)
    {
        double rhs = m_rhs[static_cast<size_t>(a)];
        const double* row = m_band.get() + static_cast<size_t>(a) * static_cast<size_t>(width);
        for (int b = std::max(0, a - p); b < a; ++b)
            rhs -= row[a - b] * m_rhs[static_cast<size_t>(b)];
        m_rhs[static_cast<size_t>(a)] = rhs / row[0];
    }
    for (int a = m - 1; a >= 0; --a)
    {
        double sum = m_rhs[static_cast<size_t>(a)];
        for (int b = a + 1; b <= std::min(m - 1, a + p); ++b)
            sum -= m_band[static_cast<size_t>(b) * static_cast<size_t>(width) + static_cast<size_t>(b - a)] *
                   m_rhs[static_cast<size_t>(b)];
        m_rhs[static_cast<size_t>(a)] = sum / m_band[static_cast<size_t>(a) * static_cast<size_t>(width)];
    }
    for (int a = 0; a < m; ++a)
        y[u[static_cast<size_t>(start + a)]] = static_cast<float>(m_rhs[static_cast<size_t>(a)]);
}

int Vizivoder::groupEnd(int start, int reach) const
{
    const int count = static_cast<int>(m_unknowns.size());
    int end = start + 1;
    while (end < count && m_unknowns[static_cast<size_t>(end)] - m_unknowns[static_cast<size_t>(end - 1)] <= reach)
        ++end;
    return end;
}

void Vizivoder::solveGaps(float* y, ErrorVariances variances)
{
    // Least-squares interpolation: the unknown samples minimise the model's prediction error
    // over the frame, which gives one banded system per cluster of gaps closer than the order.
    const int p = m_order;
    const int width = p + 1;
    const auto& u = m_unknowns;
    const int count = static_cast<int>(u.size());
    int start = 0;
    while (start < count)
    {
        int end = start + 1;
        while (end < count && u[static_cast<size_t>(end)] - u[static_cast<size_t>(end - 1)] <= p)
            ++end;
        // The known samples a group's equations reach, within the order of its unknowns: no
        // other group's unknowns lie there, so that earlier groups' fills do not reach them.
        const int from = std::max(0, u[static_cast<size_t>(start)] - p);
        const int to = std::min(m_frameSize, u[static_cast<size_t>(end - 1)] + p + 1);
        std::copy(y + from, y + to, m_known.begin() + from);
        for (int a = start; a < end; ++a)
            m_known[static_cast<size_t>(u[static_cast<size_t>(a)])] = 0.0;
        if (factorGaps(start, end))
        {
            const int m = end - start;
            substituteGaps(start, end, y);
            // The error variance of each interpolated sample in units of the model's residual
            // variance: the diagonal of the inverse, column norms of the factor's inverse. Its cost
            // grows with the square of the group's length; where it is not wanted it is 0.
            const bool wanted = variances == ErrorVariances::all ||
                                (variances == ErrorVariances::notNearLevel &&
                                 m_nearLevel[static_cast<size_t>(u[static_cast<size_t>(start)])] == 0);
            if (!wanted)
                std::fill(m_errorVariance.begin() + start, m_errorVariance.begin() + end, 0.0);
            else
                inverseColumnNorms(m_band.get(), width, m, p, m_column.data(),
                                   &m_errorVariance[static_cast<size_t>(start)]);
        }
        else
            for (int a = start; a < end; ++a)
                m_errorVariance[static_cast<size_t>(a)] = std::numeric_limits<double>::infinity();
        start = end;
    }
}

void Vizivoder::smoothMask()
{
    const int channels = m_clickMask.getNumChannels();
    const int n = m_clickMask.getNumSamples();
    const int half = static_cast<int>(m_maskSmoother.size()) / 2;
    for (int c = 0; c < channels; ++c)
        spreadDamage(m_clickMask.getReadPointer(c), n, m_maskSmoother.data(), half, m_spread.data(),
                     m_weights.getWritePointer(c), m_kept.getWritePointer(c));
}
} // namespace velmor::audio
