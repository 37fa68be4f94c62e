#pragma once

// The de-hummer's constants and vector kernels, shared by its source files: set-up and streaming
// (Dehummer.cpp), tracking (DehummerTracking.cpp) and removal (DehummerRemoval.cpp).

#include "dsp/restoration/dehum/Dehummer.h"

#include <complex>

namespace velmor::audio::dehummer
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float lowestFundamental = 40.0f;
constexpr float highestFundamental = 500.0f;
// Narrow enough that a harmonic's measurement averages the noise over about 0.6 s.
constexpr double analysisBandwidth = 0.5;
// The re-synthesis measures each harmonic, mixed down to 0 Hz by the tracked phase, through a
// one-pole low-pass of half that bandwidth.
constexpr double narrowCutoff = 0.5 * analysisBandwidth;
// The phase loop: each removal block the tracked phase takes this share of the harmonics'
// phase error, and the frequency this share per block, both scaled by how steadily the error
// leans one way (its mean squared over its power, over about errorBlocks blocks, times
// leaningScale, at least leastLeaning): noise alone leans nowhere and barely moves it.
constexpr double phaseGain = 1.0;
constexpr double frequencyGain = 0.25;
constexpr double errorBlocks = 33.0;
constexpr double leaningScale = 3.0;
constexpr double leastLeaning = 0.05;
// The programme beside a harmonic (a bass note or a partial a hertz or two off it) is what the
// phase loop's wider low-pass holds beyond the removal's measurement, and part of it leaks
// into that too. Its power is averaged over besideSeconds; while it exceeds the harmonic's by
// more than besideRatio, the measurement is taken, as fully at twice that ratio, from a mean of
// the measurements over about steadySeconds, each weighted by that power's mean over
// typicalSeconds over the power then (at most largestWeight): the hum holds its level and phase
// along the tracked phase, while the programme's notes come and go and fall in and out of step
// with it; a bass holds a note for a second or more, and a beat repeated every half second
// stands as lines 2 Hz apart, one of them a few tenths of a hertz off the fundamental: the mean
// spans long enough to part the hum from both.
constexpr double besideSeconds = 0.25;
constexpr double typicalSeconds = 4.0;
constexpr double besideRatio = 3.0;
constexpr double steadySeconds = 8.0;
constexpr double largestWeight = 100.0;
// That mean starts as an even one over the blocks it has; until it has run maturingSeconds
// (the removal's low-pass still holding much of what its first blocks took in, a bass note
// beside the harmonic included), a harmonic the programme outweighs is taken off only in
// proportion.
constexpr double maturingSeconds = 2.0;
// The lowest harmonics carry most of the hum's power, and a held chord's or a bass's notes sit
// on or beside them for seconds at a time, leaking into the narrow measurement even while the
// power beside seems modest: once their mean has matured they fall back on it from
// lowestBesideRatio on.
constexpr int lowestHarmonics = 2;
constexpr double lowestBesideRatio = 0.5;
// Those seconds are long enough for the tracked phase to slip off a drifting hum's, which a mean
// along it would keep as it was: the lowest harmonics' mean is kept along the slip instead. The
// slip follows, by slipGain of it each block, how far the harmonics that stand out clear of the
// programme (each within settleJump) have turned from their means along it.
constexpr double slipGain = 0.4;
// From the third harmonic up, the mean the measurements fall back on is their median over the
// last settleWindows tapered windows (Dehummer::settleWindowBlocks, some seconds), once it holds
// settleLeast of them: the windows part a harmonic from partials a few hertz off it, and a note
// on it swells only some of them. The phase those windows turn by against their median, from
// all harmonics at once (each within settleJump), tells how far the tracked phase slipped from
// the hum's; the settled levels turn with settleGain of it each hop.
constexpr int settleFrom = 3;
constexpr int settleLeast = 8;
constexpr double settleJump = 1.0;
constexpr double settleGain = 0.5;
// A measurement that stands off that mean by more than the programme beside could move it is
// taken for the hum changing only once it has done so for changeSeconds: hum that sets in or
// stops stays changed, while a partial the drifting hum sweeps through, or a bass note a beat
// away, crosses the narrow measurement in less.
constexpr double changeSeconds = 1.0;
// The loop's view of each harmonic: mixed down and low-passed at a few hertz, it lags little.
// A harmonic whose phase or amplitude jumps (a note on it) does not steer it.
constexpr double trackingCutoff = 3.0;
constexpr double largestJump = 0.5;
// Nor does one harmonic steer it alone: each weighs at most loopWeightTimes the median weight of
// those that count. A note held on one harmonic soon becomes its mean too (it stands off it for
// longer than changeSeconds), and its weight would then outgrow all the others' together.
constexpr double loopWeightTimes = 5.0;
// The share of the frequency offset that the harmonics' block-by-block turning shows, taken per
// block: averages its scatter over about five blocks.
constexpr float followingGain = 0.2f;
// The frequency's moves (the loop's step and the turning's offset) are scaled by how far they
// would have walked it lately: their sum's standard deviation over about steadyBlocks blocks,
// over steadySpread hertz, at least leastWander. On a steady hum they are the measurements'
// noise, which walks it about. Taken from the moves as asked for, not as made, so that a hum
// that starts drifting frees it again.
// Both averages start over warmingBlocks blocks, one more each block up to steadyBlocks, so that
// a steady hum is taken for one within a second instead of several.
constexpr double steadyBlocks = 20.0;
constexpr double warmingBlocks = 4.0;
constexpr double steadySpread = 0.03;
constexpr double leastWander = 0.01;
// A harmonic is a peak when its power, averaged over about ten frames, stands this far (5 dB)
// above the spectrum between it and its neighbours (its median there, which a partial of the
// programme beside the harmonic barely moves), and a top (by a parabola through a local maximum
// and its neighbours) lies within peakTolerance hertz of it; its presence follows that over
// about five analysis frames. The spectrum is taken over four analysis frames, fine enough to
// part a harmonic from a partial of the programme a few hertz beside it.
constexpr float peakRatio = 3.0f;
constexpr float powerGain = 0.1f;
constexpr double peakTolerance = 1.5;
constexpr float presenceGain = 0.2f;
// Hum is a family: the notches cut, all of them, only while this many harmonics are present,
// however few are asked for: a bass note on the fundamental is no hum.
constexpr int familySize = 3;
// With many harmonics asked for, the partials of sustained music fall close enough to a few of
// them by chance: a family also needs two of the lowest familyReach beginning to stand out, or
// this share of them all standing out (where the programme masks the lowest).
constexpr int familyReach = 6;
constexpr int familyShare = 5;
// Hum lasts: once found it is taken for there for this long after the family last stood out,
// so that a programme masking some harmonics for a moment does not switch the removal off.
constexpr double familyHoldSeconds = 2.0;
// Hum that has stood out for seconds is held for longer still, by as long as it has stood out,
// up to longestExtraHold seconds more: continuous speech can hide the peaks of most harmonics for
// longer than the first hold, and the tracker, let go, would fall back to "Frequency" and find
// the hum again only seconds later.
constexpr double longestExtraHold = 1.0;
// Looked for off the tracker, a harmonic must lie this close to its place: the programme's
// partials seldom fall that close to several of one fundamental's.
constexpr double searchTolerance = 0.3;
// A harmonic's top must lie this close to the multiple of the fundamental the others agree on;
// it counts as agreeing while its presence there lies above agreedPresence: more than one frame
// of the last few.
constexpr double familyTolerance = 0.3;
constexpr float agreedPresence = 0.2f;
// The averaged power holds about this many frames: the tops of a younger one still jump.
constexpr int settledPowerFrames = 10;
// The fundamental the harmonics' tops agree on, within peakAgreement hertz and peakAgreementGrowth
// of that more for each harmonic's number (a drifting harmonic smears over the span), is fitted
// to at least peakFitSize of them each frame and followed with its slope, each taking its share
// of the frame's surprise: under a bass the harmonics' phases alone let a drift run away. A frame
// without a fit counts as peakFramesMissed fewer. Once followed for peakFramesNeeded frames, the
// tracker is pulled peakGain of the way each block to where that places the fundamental now,
// less peakSlack and peakScatterTimes the surprises' spread (averaged by peakScatterGain a
// frame): within that the fit scatters more than the phase loop does. The pull is as quick as
// "Adaptivity" lets it, full at its default.
constexpr double peakAgreement = 0.3;
constexpr double peakAgreementGrowth = 0.05;
constexpr int peakFitSize = 4;
constexpr double peakAlpha = 0.5;
constexpr double peakBeta = 0.1;
constexpr int peakFramesNeeded = 10;
constexpr int peakFramesMissed = 4;
constexpr double peakGain = 0.6;
constexpr double peakSlack = 0.02;
constexpr double peakScatterTimes = 1.5;
constexpr double peakScatterGain = 0.05;
// Once followed, a frame whose fit lands further from the prediction than peakGate hertz and
// peakGateTimes the surprises' spread is a chord's notes taken for the hum (the mains do not
// jump by half a hertz in a frame): it runs on along the slope instead, as it would pull the
// tracker off in one block; a narrower gate refuses frames that were right. Refused for more
// than peakFramesNeeded frames running, the hum did move: the fit starts afresh.
constexpr double peakGate = 0.4;
constexpr double peakGateTimes = 3.0;
constexpr double defaultAdaptivity = 15.0;

// The presence spectrum is needed only up to the highest harmonic asked for, and the display's
// top: while those fit in it, the span is low-passed and decimated by the largest power of two
// whose band keeps the display, and a transform of a fraction of the span's length gives them.
// The lower keptShare of the decimated band is used; the filter (a Kaiser-windowed sinc) folds
// what lies above 2 - keptShare of it onto that part decimationStopband dB down.
constexpr double displayTop = 2000.0;
constexpr double keptShare = 0.7;
constexpr double decimationStopband = 70.0;
constexpr int largestDecimation = 16;
// The harmonics' neighbourhoods are taken with the fundamental this much higher than tracked,
// so that the band changes seldom as it drifts.
constexpr double fundamentalMargin = 1.25;

constexpr int rotorLanes = Dehummer::Rotors::lanes;

/** out[m] = sum over j of taps[j] x[m factor + j], for m < count (a multiple of 8); taps' length
    a multiple of 16. */
void decimate(const float* x, int count, int factor, const float* taps, int length, float* out);

/** Subtracts from out the real parts of each of count sets of rotors (one per lane, stepping
    by the lanes' count of samples), scaled by a depth gliding from depth by stepDepth a sample;
    the harmonics in turn, as their order is. Leaves the rotors where they stopped. */
void subtractRotors(float* out, int n, Dehummer::Rotors* rotors, int count, float depth, float stepDepth);

/** Goertzel recursions for many frequencies at once, one per lane: s_k = x_k + c s_(k-1) - d s_(k-2)
    per lane, c and d given per lane; the last two states of each are left in s1 and s2. lanes is a
    multiple of four. */
void resonate(const float* x, int n, const double* c, const double* d, double* s1, double* s2, int lanes);

/** For each of count sinusoids start x step^k taken off over a block of n (as real parts, scaled
    by a depth gliding as g0 + g1 (k + 1)), its sum mixed down by turn (turnAll = turn^n), plain
    and weighted by a^(n - 1 - k) (given 1 / a^n as decayBack); left per sinusoid in the four
    outputs, for the caller to add up in order. */
void takenTerms(const Dehummer::TakenSinusoids& taken, int count, double turnRe, double turnIm, double allRe,
                double allIm, double a, double decayBack, int n, double g0, double g1, double* plainRe, double* plainIm,
                double* dampedRe, double* dampedIm);

/** out = a b, sample by sample, in the widest vectors the processor has: the presence span is
    windowed so every block. */
void multiplied(const float* __restrict a, const float* __restrict b, float* __restrict out, int n);

/** One pass over the presence spectrum x of n bins: power averaged by gain (taken as it is when
    averaged is false), and the display's magnitudes, which rise at once and else fall alpha of the
    way (taken as they are when held is false). */
void levelsOf(const std::complex<float>* x, int n, float* power, bool averaged, float gain, float* running, bool held,
              float alpha);
} // namespace velmor::audio::dehummer
