#pragma once

// The de-noiser's constants and vector kernels, shared by its source files: set-up and frames
// (Zuvazero.cpp), thresholds, the gain stage, the partials' prediction and the noise-like regions.

#include "dsp/restoration/denoise/Zuvazero.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorDispatch.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The per-bin loops of a frame run eight at a time where the processor has AVX2: the same
// operations in either width, so the output does not depend on the processor.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define VELMOR_DENOISE_LANES 1
#endif

namespace velmor::audio::zuvazero
{
constexpr float thresholdFloor = 2.5118843e-10f; // -192 dB
// The adaptive floor is the lowest level a bin settles at, a few decibels below where a profile
// learned from the same noise puts it, so noise got through. 3 dB, chosen on white and pink
// noise under speech, held chords and piano, lifts it there without cutting held notes.
constexpr float adaptiveFloorLift = 1.4125376f; // +3 dB
// An adaptive floor that has not settled in a bin (music never left it) is half the trend of the
// settled floors around it (capBusyFloor). Under pink noise at 10 dB SNR, music that starts at once
// keeps 14.5-14.7 dB SI-SDR, not 13.2-13.8 as with no floor there (14.7-15.1 when music's still
// parts were taken for noise); clean it stays 0.2-0.4 dB below no floor there.
constexpr float unsettledFloorShare = 0.5f;
// Music that is never quiet keeps a steady layer of its own (breath, a room) that the adaptive
// floor settles on like hiss, far under the music's mean level. Level alone does not tell it
// from hiss 25-35 dB under held chords; the floor's shape does: hiss is broadband, and a white or
// pink floor falls from tiltLowest to tiltHighest by at most pink noise's 3 dB per octave (3.9 with
// a drum kit's cymbals in it), whereas a layer of the music falls off with the music, by 5-6 dB
// per octave. Where the input's power over the last seconds stands more than quietFloorFrom dB
// above the floor's and the floor falls faster than hissTilt, the thresholds fall, by up to
// quietFloorDrop dB over the next quietFloorRamp dB and tiltRamp dB per octave. Clean dense music
// with drums keeps 43-70 dB SI-SDR (seeds 0-3), not 29.7-31.1; under white and pink hiss at 10 to
// 35 dB SNR held chords, piano, speech and a bass with drums stay within 0.04 dB, and dense music
// at 30-35 dB SNR, whose own layer hides the hiss, gains up to 6 dB.
constexpr float quietFloorFrom = 22.5f;
constexpr float quietFloorRamp = 2.0f;
constexpr float quietFloorDrop = 24.0f;
constexpr float tiltLowest = 3000.0f;    // Hz
constexpr float tiltHighest = 20000.0f;  // Hz, or 0.9 of the Nyquist frequency
constexpr float hissTilt = -4.4f;        // dB per octave
constexpr float tiltRamp = 0.3f;         // dB per octave
constexpr double quietFloorMemory = 2.0; // seconds
// Under hiss 35 dB under dense music the floor's slope scatters about hissTilt from one update to
// the next, and each update that finds no layer let the gain rule take the music's own layer for
// a while: 32.1-33.9 dB SI-SDR came out of 35 (seeds 600-603), and a clean bass with drums whose
// level dipped under quietFloorFrom came out at 39.8 dB (seed 43). Once the level's memory is full
// the depth falls at once and rises back by this many dB per second: 33.5-34.9 dB come out, the
// clean bass 66 dB, clean dense music 57 dB rather than 42.7 (seed 603); held chords, piano, speech
// and the bass in white and pink hiss at 30-35 dB stay as they were (seed 600).
constexpr float quietFloorRelease = 2.0f; // dB per second
// Under white hiss the layer of dense music stands 7-14 dB above the hiss from 250 Hz to 4 kHz,
// while the top octave's floor is the hiss; the gain rule took the layer and music's quiet parts
// off with it, leaving hiss 30 dB under the music 1.7 dB worse than it came in. From
// layerCapLowest up to the top octave no floor stands more than layerMargin dB above the line
// through the top octave's floor (layerTopFrom to tiltHighest, flat where it rises) carried down:
// white or pink hiss lies on its own line. The floor's slope and power that set the depth above
// are taken before. Dense music in white hiss at 20-35 dB SNR gains 0.2-2.0 dB SI-SDR, clean or
// in pink hiss 0-2 dB (seeds 41-44; at 30 dB white it comes out at 29.5-30.3 dB, at 35 still
// 0.5-1.2 dB under the input); held chords, piano, speech and a bass with drums, clean and in
// white and pink hiss at 10-35 dB, stay within 0.09 dB. From 250 Hz on, speech in pink hiss lost
// 0.13 dB.
constexpr float layerTopFrom = 10000.0f; // Hz
constexpr float layerCapLowest = 750.0f; // Hz
constexpr float layerMargin = 1.0f;      // dB
// Bins below this multiple of the threshold take this share of the previous frame's output power
// into their level (see refinedGains). Chosen on the same material: white noise gains 0.1-0.2 dB
// SI-SDR, pink stays within 0.01 dB; more share or a higher bound costs speech in pink noise.
constexpr float nearFloor = 1.75f;
constexpr float previousOutputShare = 0.6f;
// Final gains below this bound are lowered further (see refinedGains). Chosen on the same material:
// white noise gains 0.2-0.35 dB SI-SDR at 0 to 20 dB SNR, pink stays within 0.05 dB, and white
// noise alone is taken down by almost 3 dB more.
constexpr float lowGain = 0.15f;
// A bin that a held note or a voice keeps busy seldom settles at the noise, and its adaptive floor
// stays above it. Noise whose level is a power of frequency (white, pink) has at every frequency f
// the floor whose logarithm is the mean over f / 3 to 3 f, each octave weighted alike, and no
// bin's floor is taken above that mean. Held chords in white noise at 0 to 20 dB SNR gain 0.2-0.4
// dB SI-SDR, speech 0.05-0.15 dB; pink noise stays within 0.15 dB.
constexpr float floorSpan = 3.0f;
// The DC bin is real, so its noise magnitude spreads wider than in the complex bins (a folded
// normal rather than a Rayleigh distribution), and it lies below the first Bark band, whose gain
// it would take from the partials near 40 Hz. It gets its own gain, from twice the threshold: pink
// noise, which is strongest there, gains 0.3-0.9 dB SI-SDR under speech, held chords and piano.
constexpr float dcThresholdScale = 2.0f;
// A steady partial moves from frame to frame by a phase step that its bins and their neighbours
// agree on, so the previous output turned by that step predicts the bin, and the noise it carries
// is partly averaged away. The bin moves towards the prediction by up to this share, less where the
// prediction misses by more than the noise could (an onset) and, by the fourth power of how well
// the recent phase steps agree, where the frequency glides (a voice). Only bins whose gain exceeds
// the bound take part. Chosen on white and pink noise under speech, a multitone, held chords and
// piano: at 10 dB SNR white noise gains 0.4-0.8 dB SI-SDR on the tonal material, pink noise
// 0.2-0.5 dB, speech stays within 0.05 dB. From regionLowest up the eighth power is taken, which
// keeps noise whose steps agree by chance out of the prediction and its opening: the mean over the
// four materials in white noise at 10 and 20 dB SNR gains 0.03-0.06 dB more, at 0 dB loses up to
// 0.045 dB, pink noise stays within 0.015 dB. Below, where pink noise is strongest, a bass line's
// partials agree less, and the eighth power would cost held chords in pink noise at 0 dB 0.1 dB.
constexpr float predictionShare = 0.9f;
constexpr float predictionMiss = 4.0f;  // the squared miss, in squared thresholds, taken in full
constexpr int predictionNeighbours = 3; // the bins either side whose lowest threshold is taken
// Weak upper partials of held chords and piano notes sit near the noise, where the mask leaves
// them gains of 0.1-0.2; taking them in too, rather than only bins above 0.2, keeps their phase
// steps' memory and gains held chords 0.1-0.2 dB SI-SDR in white noise at 10 to 20 dB SNR.
constexpr float predictionGainBound = 0.1f;
constexpr float phaseStepMemory = 0.8f;
// A decaying partial is predicted at the level it falls to: the previous output is also scaled by
// the ratio of the energies of the bin and its neighbours now and a frame before (over the same
// memory), never raised and never below the bound. The bins of a steady partial are opened towards
// a gain of 1 by this share times the same power of the phase steps' agreement: the prediction, not
// the mask, takes the noise out of them, and the mask no longer cuts the partial's skirts. Together
// white noise at 10 dB SNR gains 0.2-0.3 dB SI-SDR over the four materials, at 0 dB 0.3-0.4 dB,
// pink noise 0.1-0.35 dB; speech loses up to 0.2 dB in pink noise.
constexpr float predictionLowestDecay = 0.5f;
constexpr float partialOpening = 0.7f;
// Partials a few bins apart beat in the bins they share, where no one phase step predicts the
// bin. The sum of up to three partials follows y = a y1 + b y2 + c y3 from the three previous
// outputs (a, b and c made of the partials' steps), the same in each bin they all reach: a, b and c
// are fitted by least squares of the input on those outputs, over the bin and its neighbours with
// this memory, and the fit predicts the bin, and opens it, where it is trusted more than the phase
// step. The trust is the square root of the scaled noise power over the fit's recent misses (out of
// the fit), once a bin has been open for several frames. Only below the bound: above it voices
// glide, and speech lost by it; held chords' and piano's partials up to 2.5 kHz still beat. White
// noise at 10 dB SNR gains 0.3-0.35 dB SI-SDR under held chords and 0.2 dB under piano from a fit
// over two outputs, and from three another 0.3 dB under held chords and 0.35 dB under piano. The
// trust's scale of 1.7 rather than 1.3 gains piano 0.1-0.15 dB in pink noise at 10 dB SNR.
constexpr float beatMemory = 0.95f;
constexpr float beatMissMemory = 0.9f;  // also counts the frames a bin has been open
constexpr float beatRidge = 1.0e-2f;    // of the fit's diagonal, against ill-posed sums
constexpr float beatLeastFrames = 7.0f; // the open frames' count before the fit is used
constexpr float beatTrustScale = 1.7f;
constexpr float beatHighest = 2500.0f; // Hz
// Per bin, rows of the fit's fifteen sums, the misses, the frames fitted and the frames open.
constexpr int beatSumCount = 18;
// A weak partial near the noise gets gains from the mask too low for the prediction to take it,
// and the noise in its bins hides its phase steps over a few frames; over a second they still
// agree. Below the bound, a bin whose phase steps (and its neighbours') agree by at least the least
// share over this memory is predicted whatever its gain. Held chords in white noise gain 0.15-0.45
// dB SI-SDR, in pink 0.05-0.5 dB, piano up to 0.35 dB; a multitone of quarter-second notes loses up
// to 0.2 dB, speech in pink noise at 0 dB SNR 0.1 dB. Up to 3.5 kHz rather than 2.5 kHz, piano in
// white noise at 10 dB SNR gains up to 0.06 dB more.
constexpr float steadyMemory = 0.95f;
constexpr float steadyLeast = 0.5f;
constexpr float steadyHighest = 3500.0f; // Hz
// Frames overlap by three quarters, so noise's phase steps have a mean (a quarter turn per bin
// index, times the window's overlap correlation), which the three bins' opposite rotations cancel
// where the noise is as strong in the bin below as in the one above. In the lowest bins of noise
// that falls steeply (pink) it is not: bins 1 and 2 agree beyond the least share in most frames.
// Left out, pink noise at 0 dB SNR gains 0.1-0.35 dB SI-SDR over the four materials; white, none.
constexpr int steadyLowestBin = 3;
// Unvoiced speech is noise-like: its bins stand above the noise only on average, and each bin's
// gain, taken from its own unsteady level, is far too low. Where a stretch of the spectrum is as
// flat as noise, its power stands above the noise's and its bins' mean gain shows that something
// is there, its bins get at least the stretch's Wiener gain. The stretch's flatness comes from
// rough logarithms (the exponent's bits), which keeps this to about a percent of the time.
constexpr float regionLowest = 300.0f;    // Hz
constexpr float regionHighest = 12000.0f; // Hz
constexpr float regionReach = 3.0f;       // bins either side, and
constexpr float regionReachShare = 0.03f; // of the bin's index
constexpr float regionFlatness = 0.45f;   // the stretch's geometric over arithmetic mean power
constexpr float regionLeastGain = 0.1f;
constexpr float regionLeastMean = 0.175f;
constexpr float regionNoisePower = 1.2732395f; // 4 / pi: the power of noise whose mean magnitude is 1
constexpr int regionReachBlocks = 2;           // the widest reach, in blocks of eight bins
// The knee of the refined gains (adaptive and static modes) sits this much higher: the prediction, not the mask, keeps
// the partials, the stretches' Wiener gains keep unvoiced speech, and the noise between goes further.
constexpr float refinedKnee = 1.1f;
// The history of the gains lags at an onset (a syllable, a note), whose first frames it takes
// down with the quiet frames before. The reaction time shortens only where the whole frame's sum
// changes, which in broadband noise the noise holds still; how far the magnitudes stand above
// their thresholds changes by much more. Where that sum changes by more than this share of the
// sums of it and of the thresholds, the bins from regionLowest up keep at least their newest
// smoothed gain (see refinedGains). Lower bins, where pink noise is strong, keep the history. The mean
// over speech, a multitone, held chords and piano in white noise at 0 to 20 dB SNR gains 0.03-0.09
// dB SI-SDR (speech 0.2-0.3 dB at 10 dB), in pink noise 0.01-0.07 dB.
constexpr float onsetChange = 0.05f;
// The soft knee sits where noise alone seldom reaches, and takes a bin whose music stands a few
// decibels above the noise down to a gain of 0.1-0.3; in dense music, where most bins hold such
// music, that took more music than noise. Each bin keeps at least the Wiener gain of its power
// (with its neighbours', followed over about twenty frames and in this frame, the lower) over this
// multiple of the noise's power, which noise alone so smoothed seldom reaches. Dense music in white
// noise at 30-35 dB SNR gains 0.1-0.4 dB SI-SDR, through a learned profile in white noise at 10-20
// dB 0.15-0.35 dB, in pink at 10 dB 0.15 dB (seeds 600-603); held chords, piano, speech and a bass
// with drums, clean and in white and pink noise at 10 and 30 dB, stay within 0.1 dB.
// With half the memory piano and a multitone in white noise at 10 dB SNR came out worse.
constexpr float wienerMemory = 0.95f;
constexpr float wienerNoiseScale = 2.0f;
// Under dense music the bound above still leaves a bin whose music stands near the noise a gain
// far under its share: in white hiss at 10 dB SNR the music lost from 4 kHz up outweighed the
// noise left there by 8-17 dB. Where a bin's smoothed power stands busyPower times above the
// noise's, it also keeps the Wiener gain of its music's power guessed from what the previous frame
// let out (with this memory, and at most priorShare of this frame's power, so that the guess falls
// where a note ends) and what this frame shows over the noise. Dense music in white hiss at 10 dB
// SNR gains 0.1-0.14 dB SI-SDR through a learnt profile or the adaptive floor, at 20 dB 0.03-0.1
// dB, in pink hiss at 10 dB 0.06-0.11 dB (seeds 5-7, 9, 45, 811); a bass with drums in white hiss
// at 30 dB loses up to 0.05 dB, held chords and piano stay within 0.05 dB, clean music as it was.
// Guessed from all of the previous output and over twice the noise, dense music gained 0.2 dB, but
// a multitone and piano in white hiss at 10 dB lost 0.03-0.04 dB and the bass with drums 0.1 dB;
// with the noise taken at 0.7 of the thresholds and no bound on busy bins, piano lost 0.85 dB.
constexpr float busyPower = 3.0f;
constexpr float priorMemory = 0.98f;
constexpr float priorNoiseScale = 1.0f;
constexpr float priorShare = 0.5f;

inline double sumOfSquares(const float* x, int n)
{
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
        sum += static_cast<double>(x[j]) * x[j];
    return sum;
}

inline float fromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

// e^y as 2^n e^r with n = round(y log2 e) and the remainder's polynomial (ln 2 in two parts).
constexpr float expLog2e = 1.44269504088896341f;
constexpr float expLn2High = 0.693359375f;
constexpr float expLn2Low = -2.12194440e-4f;
constexpr float expPoly[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                              4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};

/** e^y for y clamped to [-80, 88] (not NaN), to a few units in the last place: a power of two
    times a polynomial of the remainder, as the vector lanes below do it. */
inline float clampedExp(float y)
{
    y = std::min(std::max(y, -80.0f), 88.0f);
    const float n = std::floor(y * expLog2e + 0.5f);
    float r = y - n * expLn2High;
    r = r - n * expLn2Low;
    float p = expPoly[0];
    for (int i = 1; i < 6; ++i)
        p = p * r + expPoly[i];
    p = p * (r * r) + r + 1.0f;
    const auto bits = static_cast<uint32_t>(static_cast<int>(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof(scale));
    return p * scale;
}

constexpr float logPoly[9] = {7.0376836292e-2f,  -1.1514610310e-1f, 1.1676998740e-1f,
                              -1.2420140846e-1f, 1.4249322787e-1f,  -1.6668057665e-1f,
                              2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};

/** ln x for a positive normal x, to about an ulp: the exponent, and a polynomial of the mantissa
    taken about 1 (with ln 2 in the two parts above). */
inline float naturalLog(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    auto e = static_cast<float>(static_cast<int>(bits >> 23) - 126);
    bits = (bits & 0x007fffffu) | 0x3f000000u; // the mantissa in [0.5, 1)
    float m;
    std::memcpy(&m, &bits, sizeof(m));
    // Both forms made, one kept: a select, which the loops calling this can vectorise.
    const bool low = m < 0.707106781186547524f;
    const float doubled = m + m - 1.0f;
    const float single = m - 1.0f;
    e = e - (low ? 1.0f : 0.0f);
    m = low ? doubled : single;
    const float z = m * m;
    float y = logPoly[0];
    for (int i = 1; i < 9; ++i)
        y = y * m + logPoly[i];
    y = y * m * z;
    y += expLn2Low * e;
    y += -0.5f * z;
    return (m + y) + expLn2High * e;
}

#if VELMOR_DENOISE_LANES
template <int Bytes> struct Lanes
{
    typedef float Floats __attribute__((vector_size(Bytes)));
    typedef int32_t Ints __attribute__((vector_size(Bytes)));
};

/** clampedExp in every lane, by the same operations. */
template <int Bytes>
__attribute__((always_inline)) inline typename Lanes<Bytes>::Floats expLanes(typename Lanes<Bytes>::Floats y)
{
    using Floats = typename Lanes<Bytes>::Floats;
    using Ints = typename Lanes<Bytes>::Ints;
    Floats c = y < -80.0f ? Floats{} - 80.0f : y;
    c = c > 88.0f ? Floats{} + 88.0f : c;
    // Floor by truncation, one down where truncation rounded up.
    const Floats scaled = c * expLog2e + 0.5f;
    Floats whole = __builtin_convertvector(__builtin_convertvector(scaled, Ints), Floats);
    whole = whole > scaled ? whole - 1.0f : whole;
    Floats r = c - whole * expLn2High;
    r = r - whole * expLn2Low;
    Floats p = Floats{} + expPoly[0];
    for (int i = 1; i < 6; ++i)
        p = p * r + expPoly[i];
    p = p * (r * r) + r + 1.0f;
    const Ints bits = (__builtin_convertvector(whole, Ints) + 127) << 23;
    Floats scale;
    std::memcpy(&scale, &bits, sizeof(scale));
    return p * scale;
}

/** clampedExp in every lane of Count vectors, step by step across them: each exponential is a long
    chain of dependent operations, and the processor overlaps Count chains written side by side
    better than chains written one after the other. */
template <int Bytes, int Count> __attribute__((always_inline)) inline void expVectors(typename Lanes<Bytes>::Floats* y)
{
    using Floats = typename Lanes<Bytes>::Floats;
    using Ints = typename Lanes<Bytes>::Ints;
    Floats whole[Count];
    Floats r[Count];
    Floats p[Count];
    for (int v = 0; v < Count; ++v)
    {
        Floats c = y[v] < -80.0f ? Floats{} - 80.0f : y[v];
        c = c > 88.0f ? Floats{} + 88.0f : c;
        const Floats scaled = c * expLog2e + 0.5f;
        whole[v] = __builtin_convertvector(__builtin_convertvector(scaled, Ints), Floats);
        whole[v] = whole[v] > scaled ? whole[v] - 1.0f : whole[v];
        r[v] = c - whole[v] * expLn2High;
    }
    for (int v = 0; v < Count; ++v)
    {
        r[v] = r[v] - whole[v] * expLn2Low;
        p[v] = Floats{} + expPoly[0];
    }
    for (int i = 1; i < 6; ++i)
        for (int v = 0; v < Count; ++v)
            p[v] = p[v] * r[v] + expPoly[i];
    for (int v = 0; v < Count; ++v)
    {
        p[v] = p[v] * (r[v] * r[v]) + r[v] + 1.0f;
        const Ints bits = (__builtin_convertvector(whole[v], Ints) + 127) << 23;
        Floats scale;
        std::memcpy(&scale, &bits, sizeof(scale));
        y[v] = p[v] * scale;
    }
}
/** Whether any lane of a comparison's mask is set. */
template <int Bytes> __attribute__((always_inline)) inline bool anyLane(const typename Lanes<Bytes>::Ints& mask)
{
    uint64_t parts[Bytes / 8];
    std::memcpy(parts, &mask, sizeof(parts));
    uint64_t any = 0;
    for (const uint64_t part : parts)
        any |= part;
    return any != 0;
}
inline const bool haveAvx2 = cpu::hasAvx2();
inline const bool haveAvx512 = cpu::hasAvx512();
#endif

inline bool sameShape(const Signal32& a, const Signal32& b)
{
    return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples();
}

/** s with storage for channels x samples and no samples. */
template <typename S> void emptyWithStorage(S& s, int channels, int samples)
{
    s.ensureDimensions(channels, samples);
    s.ensureDimensions(channels, 0);
}

/** to becomes a copy of from in storage of its own (kept when large enough). */
template <typename S> void copyInto(const S& from, S& to)
{
    to.ensureDimensions(from.getNumChannels(), from.getNumSamples());
    for (int c = 0; c < from.getNumChannels(); ++c)
        vo::copy(from.getReadPointer(c), to.getWritePointer(c), from.getNumSamples());
}

/** A straight line through weighted points, fitted by least squares as they are added. */
struct WeightedLineFit
{
    double w = 0.0;
    double wx = 0.0;
    double wy = 0.0;
    double wxx = 0.0;
    double wxy = 0.0;

    void add(double weight, double x, double y)
    {
        w += weight;
        wx += weight * x;
        wy += weight * y;
        wxx += weight * x * x;
        wxy += weight * x * y;
    }
    /** Zero or less where the points do not spread along x: no slope then. */
    double spread() const { return w * wxx - wx * wx; }
    double slope() const { return (w * wxy - wx * wy) / spread(); }
};

/** Whether the gain stage refines the soft knee's gains (levels near the floor, low gains
    lowered, onsets, noise-like regions, the partials' prediction, a higher knee): for the adaptive
    floor, lifted to where a learnt profile of the same noise puts it, and for a learnt or loaded
    profile applied statically, both thresholds at the noise's mean level. Their constants were
    chosen on the adaptive floor; a profile applied with the plain soft knee alone cleaned 1-3 dB
    SI-SDR worse than the adaptive floor did. */
inline bool refinedGains(Zuvazero::NoiseProfileMode mode)
{
    return mode == Zuvazero::NoiseProfileMode::Adaptive || mode == Zuvazero::NoiseProfileMode::Static;
}

/** g = floor + (1 - floor) (1 + tanh y) / 2 with y = k (x / (kappa t) - 1), the soft knee's gains
    (see ZuvazeroKernels.cpp); with before, x is the bin's level near the floor. */
void softKneeGains(const float* x, const float* t, const float* before, float* g, int n, float k, float kappa,
                   float floor);
/** The magnitudes of n complex bins; returns their sum as vo::calcSum adds them. */
float magnitudesOf(const float* bin, float* magnitude, int n);
/** env += share min(d, 0) + max(d, 0) with d = x - env. */
void followEnvelope(const float* x, float* env, int n, float share);
/** MapScale::apply into a kept signal, for inputs with finite values (0 x a bin is then 0). */
void applyMap(const MapScale& map, const Zuvazero::FlatMap& flat, const Signal32& input, Signal32& output);
/** gain = newest plus the history's rows times their weights, added oldest first. */
void addHistoryGains(const float* newest, const float* const* rows, const float* weights, int count, float* gain,
                     int bins);
/** addHistoryGains, then each sum times scale, raised to its bin's open gain (raw^8, or raw^16
    with sixteenth) where that is higher, and with lower those below lowGain falling with the square
    of their share of it. */
void historyGains(const float* newest, const float* const* rows, const float* weights, int count, const float* raw,
                  float scale, bool sixteenth, bool lower, float* gain, int bins);
/** The sums over bins 1 to n - 1 of how far the magnitudes x stand above the thresholds t (0
    where below), and of the thresholds. */
void aboveThresholdSums(const float* x, const float* t, int n, float& above, float& floors);
/** Each gain raised to its newest smoothed gain where that is higher, the newest lowered as
    historyGains lowers the low gains. */
void raiseToNewest(const float* newest, float* gain, int n);
} // namespace velmor::audio::zuvazero
