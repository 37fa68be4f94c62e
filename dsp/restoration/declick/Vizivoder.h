#pragma once

#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/OwnedParameters.h"
#include "dsp/restoration/SampleFifo.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Removes clicks, crackle and thumps in the short-time Fourier domain.

    A phase-only view of each frame (every non-tonal bin at one magnitude) turns broadband
    impulses into sharp peaks; detected stretches are collected in a per-sample mask carried over
    the overlapping frames and rebuilt by spectral subtraction of the estimated impulse spectrum,
    alternating with re-imposing the undamaged samples. Frames whose mask holds no damage are not
    rebuilt at all, so clean material costs only the detection. */
class Vizivoder : public BaseSpectralProcessor
{
public:
    enum ParameterId
    {
        enableDecrackle,
        crackleSensitivity,
        enableVizivod,
        clickSensitivity,
        clickExpand,
        clickTimeSkew,
        enableDethump,
        thumpSensitivity,
        thumpCutOff,
        msMode,
        soloNoise
    };

    Vizivoder();
    ~Vizivoder() override;

    /** Refuses formats whose input and output differ in channel count or rate, and formats
        without channels; the previous configuration then stays. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    /** Also drops the dry signal kept for bypass, which belongs to the stream being flushed. */
    void flush() override;
    /** With bypass the frames are still counted, and the output is the input itself, delayed
        by the reported delay. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    /** The same result as the list form, written over spectrum without allocating. */
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    void generateWindows() override;
    std::string getName() const override { return "ViZivod 2"; }

    /** The carried damage mask of the latest frame (1 = undamaged), for tests and displays. */
    Signal32 getClickMask() const;

    // Read and cleared by the editor under statisticsMutex.
    int32_t clickCount = 0;
    int32_t crackleCount = 0;
    std::chrono::system_clock::time_point lastStatisticsTime;
    std::mutex statisticsMutex;

private:
    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    bool isOn(int id) const { return value(id) >= 0.5f; }
    /** output, or a copy of it in m_silenceKept with the samples of its first n that are
        digitally silent in the input and differ from silence only by rounding set to silence. */
    const Signal32& keepDigitalSilence(const Signal32& output, int n);
    /** Everything of a frame but its result: true when the result differs from spectrum. */
    bool analyseFrame(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass);
    /** The frame's result from spectrum and the rebuild into out (which may be spectrum); needs
        transformRebuild. */
    void writeResult(const ComplexSignal32& spectrum, ComplexSignal32& out) const;
    /** Detection and rebuild of the frame without its mean (m_centred): true when the result
        in m_rebuilt (or m_z, see m_rebuiltInTime) differs from it. */
    bool repairFrame(const Signal32& frame);
    /** The carried mask with soft edges into m_kept (1 where undamaged, towards 0 inside
        damage) and its complement into m_weights. */
    void smoothMask();
    /** Marks damaged samples of the impulse signal r of the raw frame into detection (channels x
        N), crackle alone also into m_crackleDetection. */
    void detect(const Signal32& r, const Signal32& frame);
    /** Marks in m_sounding the samples of the raw frame y (n samples, less its mean) in blocks
        that sound. */
    void markSounding(const float* y, int n, float mean);
    /** The prediction-error filter of the frame's windowed spectrum, for every channel, into
        m_detectionPredictors (a channel whose fit failed holds no filter, a[0] = 0). */
    void fitDetectionPredictors();
    /** Marks in a (1 = undamaged) the clicks of channel c of the raw frame y, from edge to
        n - edge, that no mark touches yet: where its prediction errors forwards and backwards
        both stand far above their level (over blocks of an eighth of the frame, and just
        either side), are no voice's pulse (peaks nearly as high a period before and after, or two periods to one side),
       and the samples bend far more than around them; where the errors stand out less, the impulse view must pass
       viewLevel too. Each is widened by margin either side; true when any was marked. */
    bool markPredictionErrors(const float* y, const float* view, float viewLevel, int c, float* a, int edge, int margin,
                              float factor);
    /** Marks in detection a (1 = undamaged) and in pops (1 = no pop) the whole of each pop of
        the raw frame y one of whose steps a click run holds, its other step a peak of the
        impulse view x; edge samples at either end are left out, and margin samples beyond each
        step are marked in a. */
    void markPops(const float* x, const float* y, float level, float* a, float* pops, int edge, int margin,
                  std::vector<std::array<int, 2>>& candidates) const;
    /** Marks, as markPops would, each of m_popCandidates in channel c of the raw frame whose half
        sine the frame's model, fitted outside the damage a and the carried mask mark, finds in
        it (fitHalfSine). */
    void judgePopCandidates(const Signal32& frame, int c, float* a, int margin);
    /** Keeps of m_popCandidates those whose half sine channel c's model finds in the raw frame
        (fitHalfSine), the model fitted outside them and the damage marked (below 1) in marked or
        alsoMarked. */
    void keepFittedCandidates(const Signal32& frame, int c, const float* marked, const float* alsoMarked);
    /** Clears the carried mask after a strong onset in the raw frame. */
    void guardOnsets(const Signal32& frame);
    /** Rebuilds the damaged samples of m_windowed into m_rebuilt, which holds the start; the
        rebuild is left in m_z, its spectrum to transformRebuild. */
    void repair();
    /** The spectrum of the rebuild in m_z into m_rebuilt, where repair left it pending. */
    void transformRebuild();
    /** Replaces, in the rebuild, damaged stretches by a least-squares interpolation from the raw
        frame under an autoregressive model, where that promises less error: the spectral rebuild
        only attenuates loud damage, and around crackle it also takes from the music. Of a loud
        stretch the part that stands out of the music is interpolated, elsewhere the samples
        where the impulse view peaks; the rest of a stretch whose damage was all interpolated
        keeps its raw samples where the model finds them undamaged. */
    void interpolateGaps(const Signal32& frame);
    /** Adds to channel c of m_z, where m_sure marks it, the share that the previous frame gave
        the samples of its last hop of the difference between the interpolation and what that
        frame made of them; in this frame's second hop, where a pop's half sine was taken out,
        the shares of the previous two frames. */
    void takeOverPassedTail(int c);
    /** Fills each damaged stretch of channel c (m_kept below 1) of the centred frame y that lies
        in silence with the silence's level where it strays from it, and marks the stretch
        accepted in m_gapState; true when any was. */
    bool fillSilentStretches(float* y, int c);
    /** Whether the damaged stretch start to end of y (kept below 1) lies in silence: the samples
        within twice the order either side that kept marks undamaged (1) lie at one level, value,
        and the samples first to last that stray from it keep away from a frame edge that the
        stretch reaches. */
    bool liesInSilence(const float* y, const float* kept, int start, int end, float& value, int& first,
                       int& last) const;
    /** Keeps what this frame makes of the samples of its last two hops (the raw frame unless it
        was rebuilt), for the next two frames. */
    void keepPassedTail(const Signal32& frame, bool rebuilt);
    /** The prediction-error filter of order m_order fitted to the samples of the centred frame
        y that neither weights nor m_unknowns mark, and its own autocorrelation; false for a
        silent or singular fit. */
    bool fitPredictor(const float* y, const float* weights);
    /** Of each damaged stretch (weight above 0) of the centred frame y that is louder than the
        music around it, or holds a part much louder, the part that stands out of the music with
        a margin (of a stretch that pops marks, each pop), widened over its loud edges, into
        m_unknowns; false without any. A stretch only
        somewhat louder, at least a millisecond long, where channel c's impulse view stands out
        over a click's length, goes in whole where it lies in the frame's middle half, marked in
        m_nearLevel. */
    bool collectLoudGaps(const float* y, const float* weights, int c, const float* pops);
    /** The samples of marked stretches where channel c's impulse view stands above half the
        crackle threshold, and one either side, into m_unknowns; stretches holding an accepted
        gap, or one the frame's own model found undamaged, are left out. Those of stretches where
        the view stands out longer than crackle are marked in m_longSpan. False without any. */
    bool collectImpulseGaps(const float* weights, int c);
    /** Takes the samples m_longSpan marks out of m_unknowns; false when none is left. */
    bool dropLongSpans();
    /** The prediction-error filter of order m_order from the autocorrelation of channel c's
        rebuilt spectrum (cheap enough for every crackle), and its own autocorrelation. */
    bool fitSpectralPredictor(int c);
    /** For impulse gaps under a coarse spectral model (see m_raisedFloor): of the groups of
        m_unknowns that hold a run of gaps longer than crackle, fits the centred frame y's own
        undamaged samples (weights at 0), or takes that fit made earlier in the frame, narrows
        each group to where that model's errors forwards and backwards both stand out (dropping
        cores longer than a millisecond), and keeps the groups whose interpolation moves the
        samples far more than the model expects and than it misses an undamaged stretch beside
        them. Without that fit only m_longSpan is dropped. False without any group; m_predictor
        then holds the frame's fit. */
    bool keepUnsettled(const float* y, const float* weights);
    /** Keeps the frame's own fit (fitPredictor) of the channel in hand, for keepUnsettled, whose
        gaps lie inside the same damaged stretches, so that the fit is made once a frame. */
    void keepOwnFit();
    void restoreOwnFit();
    /** The prediction-error filter's own autocorrelation, from m_predictor. */
    void correlatePredictor();
    /** Whether the last fitted model predicts samples start to end of y (with its gaps filled)
        within five deviations of its error: no damage is left there. */
    bool consistentStretch(const float* y, int start, int end) const;
    /** Which groups solveGaps gives error variances, whose cost grows with the square of a
        group's length. */
    enum class ErrorVariances
    {
        all,
        notNearLevel,
        none
    };
    /** Writes the interpolated values over the unknown samples of the centred frame y, and the
        error variance of each into m_errorVariance (0 for those not asked for, infinite where
        the system is singular and the samples are left as they were). */
    void solveGaps(float* y, ErrorVariances variances = ErrorVariances::all);
    /** The end of the group of m_unknowns that begins at start: gaps at most reach apart. */
    int groupEnd(int start, int reach) const;
    /** The banded Cholesky factor of the normal equations of unknowns start to end of m_unknowns
        into m_band; false where the system is singular. */
    bool factorGaps(int start, int end);
    /** The interpolation of those unknowns from the factor and m_known (the frame with the
        unknowns at 0), written into y. */
    void substituteGaps(int start, int end, float* y);
    /** Marks each group of m_unknowns accepted or rejected in m_gapState and puts the raw
        samples of the rejected ones back into y; true when any was accepted. A group must move
        far more than the model's expected error; unless byChange (damage near the music's
        level) it must also be loud, or the model must expect its error well below the damage.
        With refit (the rebuilt spectrum's model, after the frame's own fit was refused) the
        margin is smaller and the interpolation must stay nearer the music's level. A group near
        the music's level must differ from channel c's spectral rebuild, and move the samples, far
        more than the model misses undamaged stretches beside it. */
    bool acceptGaps(const float* x, float mean, float* y, const float* weights, bool byChange, bool refit, int c,
                    const float* pops);
    /** The mean square error per sample with which the last fitted model interpolates undamaged
        stretches as long as first to last beside the damage around it (weights above 0), over
        the copy shift samples away scaled by gain unless shift is 0; -1 where none fits in the
        frame or the system is singular. Needs countDamage; leaves m_unknowns as they were. */
    double probeError(const float* y, const float* weights, int first, int last, int shift, double gain);
    /** Of each group of m_unknowns that holds a pop (pops below 1), accepted or refused by the
        interpolation, takes from the raw samples of the centred frame y the half sine that the
        last fitted model finds in them, instead of their interpolation, where what it leaves is
        as the model expects: the music under a smooth pop is kept, not guessed, and a pop too
        faint for the interpolation's tests is still taken out. True when any was. */
    bool subtractPulses(const float* x, float mean, float* y, const float* pops);
    /** Whether taking gain times the half sine from samples first to last of the raw frame x
        leaves them nearer the line between the mean levels of popLevelWidth samples either side
        than they were (true where those samples reach past the frame). */
    bool pulseLeftCloser(const float* x, int first, int last, const float* sine, double gain) const;
    /** Of the group start to end of m_unknowns, in state, takes the half sine of the pop marked
        from lo to hi from the raw samples as subtractPulses does; true when it did. */
    bool subtractPulse(const float* x, float mean, float* y, int start, int end, char state, int lo, int hi);
    /** The half sine, with its ends within pulseEndReach of lo and hi, that the last fitted model
        finds in the raw frame x less mean: its ends first and last and its gain. True when what
        it leaves of the raw samples' prediction errors is as the model expects and far below
        theirs. */
    bool fitHalfSine(const float* x, float mean, int lo, int hi, int& first, int& last, double& gain);
    /** Re-interpolates each accepted group of m_unknowns in the centred frame y as a copy of the
        context one pitch period away plus the interpolated difference, where such a copy matches
        the context around the group closely. */
    void bridgePeriods(float* y, const float* weights);
    /** Counts into m_damagedBefore the damaged samples (weight above 0, or a gap state) before
        each sample of the frame. */
    void countDamage(const float* weights);
    /** The period (shift, either way) and gain whose scaled copy of the context of first to last
        in y leaves the least of it, below periodicResidualShare; false without one. Needs
        countDamage. */
    bool findPeriod(const float* y, const float* weights, int first, int last, int& shift, double& gain);

    OwnedParameters m_parameters;
    int m_channelCount = 0;
    double m_sampleRate = 0.0;
    int64_t m_frameCounter = 0;
    float m_referenceRiseCoefficient = 0.0f;
    // Kept allocated across resets; the flags say whether they hold anything yet.
    Signal32 m_referenceMagnitudes;
    Signal32 m_previousMagnitudes;
    Signal32 m_clickMask;
    /** Carried like m_clickMask: 0 over the pops it marks. */
    Signal32 m_popMask;
    bool m_hasReference = false;
    bool m_hasPrevious = false;
    bool m_hasMask = false;
    /** Per channel, what the last frame made of the samples of its last two hops, unwindowed,
        and what the frame before it made of its last hop. */
    Signal32 m_passedTail;
    Signal32 m_passedEarlier;
    bool m_hasPassedTail = false;
    bool m_hasPassedEarlier = false;
    float m_impulsePeak = 0.0f;
    float m_previousOnset = 0.0f;
    float m_levelPeak = 0.0f;
    std::vector<float> m_maskSmoother;
    /** The mask's damage spread by the smoother, with room for it beyond both ends. */
    std::vector<float> m_spread;
    /** The raw input, from which a bypassed stream is taken exactly; a ring, so that queuing a
        block allocates nothing. */
    SampleFifo m_dryQueue;
    Signal32 m_dry;
    /** Mid and side of the input and back, kept from block to block. */
    Signal32 m_midSideInput;
    Signal32 m_midSideOutput;
    Signal32 m_silenceKept;

    // Per-frame work, sized with the format.
    /** The analysis window's spectrum: that of a frame's mean is the mean times it. */
    ComplexSignal32 m_windowSpectrum;
    Signal32 m_tonal;
    /** m_tonal and the frame's own prominent peaks: the bins the rebuild leaves alone. */
    Signal32 m_repairTonal;
    int m_prominenceHalfWidth = 0;
    /** Scratch of the prominent peaks' search: running sums and whether each bin is a prominent peak. */
    std::vector<double> m_prominenceSums;
    std::vector<long long> m_prominentMaxima;
    Signal32 m_detection;
    /** The frame's autocorrelation, its prediction-error filter per channel (m_detectionOrder + 1
        values each), the errors forwards and backwards and their levels, for click detection. */
    Signal32 m_detectionCorrelation;
    std::vector<double> m_detectionPredictors;
    int m_detectionOrder = 0;
    std::vector<float> m_forwardErrors;
    std::vector<float> m_bothErrors;
    std::vector<float> m_levelScratch;
    /** Per sample of the frame, 1 where its block of m_soundingBlock samples sounds (for
        crackle's local level). */
    std::vector<std::uint8_t> m_sounding;
    int m_soundingBlock = 1;
    std::array<float, 8> m_blockLevels{};
    Signal32 m_crackleDetection;
    Signal32 m_impulseEstimate;
    std::vector<std::uint32_t> m_sortBuffer;
    std::vector<float> m_forward;
    std::vector<float> m_backward;
    std::vector<float> m_envelope;
    std::vector<float> m_centre;
    std::vector<float> m_means;
    /** Per channel, the first sample with a weight and one past the last (repair). */
    std::vector<std::array<int, 2>> m_weightSpans;
    /** Per sample of the frame and after its last, how many samples before it a click marks. */
    std::vector<int> m_clickPrefix;
    int m_order = 0;
    std::vector<double> m_predictor;
    std::vector<double> m_covariance;
    std::vector<double> m_modelInput;
    /** fitPredictor's sums over a run of rows, one per lag, and room for the next row of them. */
    std::vector<double> m_modelRunSums;
    std::vector<char> m_damaged;
    /** Per sample of the frame: 0, or 1 / 2 for an accepted / rejected interpolated sample, 3 for
        one accepted by its change, 4 for one rejected because the frame's own model hardly
        moved it (no other model is asked there). */
    std::vector<char> m_gapState;
    /** Per sample of the frame: 1 where an interpolation is sure of the damage (a stretch in
        silence, a short one far louder than the music, or crackle that moved far more than
        expected), 2 where a pop's half sine was taken out. */
    std::vector<char> m_sure;
    /** Per sample of the frame: 1 where a whole stretch near the music's level is interpolated. */
    std::vector<char> m_nearLevel;
    /** Where probeError keeps m_unknowns. */
    std::vector<int> m_savedUnknowns;
    /** findPeriod's context and its mask of known samples. */
    std::vector<float> m_contextValues;
    std::vector<float> m_contextMask;
    /** The period and gain acceptGaps found for a near-level group, at its first sample (0: none). */
    std::vector<int> m_periodShift;
    std::vector<double> m_periodGain;
    /** The frame less its periodic copy, for bridgePeriods. */
    std::vector<float> m_periodic;
    /** Half a sine of each length from 1 to a pop's longest span (markPops), a row each. */
    std::vector<float> m_halfSines;
    /** First and last sample of each pulse that markPops leaves to the half sine's fit. */
    std::vector<std::array<int, 2>> m_popCandidates;
    std::vector<float> m_candidateWeights;
    /** subtractPulses' prediction errors of the raw samples, per row, and those filtered
        backwards by the predictor. */
    std::vector<double> m_rawErrors;
    std::vector<double> m_pulseBackward;
    /** The frame's own fit of the channel in hand, once made (keepOwnFit). */
    std::vector<double> m_ownPredictor;
    double m_ownResidualVariance = 0.0;
    bool m_hasOwnFit = false;
    /** keepUnsettled's interpolation. */
    std::vector<float> m_trial;
    /** Per sample of the frame: 1 where collectImpulseGaps took it from a long span. */
    std::vector<char> m_longSpan;
    std::vector<int> m_damagedBefore;
    std::vector<float> m_crackleThresholds;
    /** The autocorrelation of each channel's rebuild times the frame length, once per frame. */
    Signal32 m_correlation;
    bool m_hasCorrelation = false;
    /** Whether the last spectral fit needed a floor well above the faint one (its correlation
        was indefinite): its model is coarse, and its expected errors say little. */
    bool m_raisedFloor = false;
    double m_residualVariance = 0.0;
    std::vector<double> m_column;
    /** Per unknown sample, its interpolation's error variance over the residual variance. */
    std::vector<double> m_errorVariance;
    std::vector<double> m_predictorCorrelation;
    std::vector<int> m_unknowns;
    std::vector<double> m_known;
    std::vector<double> m_rhs;
    /** The rows of the interpolation's Cholesky factor, m_order + 1 values back from the diagonal.
        Left uninitialised: a factorisation writes every value that it and the solves read, in the
        rows of its own unknowns only, so room for a whole frame of them costs no page until used. */
    std::unique_ptr<double[]> m_band;
    /** The factor of the longest run of consecutive unknowns factored under the current model, and
        its length (0 after a new fit). */
    std::unique_ptr<double[]> m_runBand;
    /** A column of the gaps' factor while it is worked out. */
    std::vector<double> m_bandColumn;
    int m_runLength = 0;
    ComplexSignal32 m_offsetSpectrum;
    ComplexSignal32 m_centred;
    Signal32 m_magnitudes;
    ComplexSignal32 m_phasors;
    ComplexSignal32 m_flat;
    Signal32 m_impulse;
    Signal32 m_limited;
    Signal32 m_windowed;
    Signal32 m_kept;
    Signal32 m_weights;
    Signal32 m_y;
    Signal32 m_z;
    ComplexSignal32 m_work;
    ComplexSignal32 m_rebuilt;
    /** Whether m_rebuilt still waits for the transform of m_z. */
    bool m_rebuiltPending = false;
    /** Whether m_z holds the frame's rebuild, centred and windowed: the result in the time domain. */
    bool m_rebuiltInTime = false;
    /** Takes the next result; handed to the framework with it. */
    ComplexSignal32 m_output;
};
} // namespace velmor::audio
