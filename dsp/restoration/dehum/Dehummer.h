#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/IirCoefficients.h"
#include "dsp/blocks/SinusoidalSynthesis.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/OwnedParameters.h"
#include "dsp/restoration/SampleFifo.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal64.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Removes mains hum: a fundamental with up to 96 harmonics (all, or the odd ones only).

    The fundamental actually present is tracked, from the phases of the harmonics that stand out
    as hum when re-synthesising (held while none do) and from a phase-vocoder estimate when
    notching, followed only as fast as "Adaptivity" allows and kept within the range of
    "Frequency". Each harmonic is removed either by a cascade of notches (no delay) or by
    re-synthesising it: mixed down to 0 Hz by the tracked fundamental's phase, which a phase
    loop keeps on the hum's, it is measured through a narrow low-pass (from a longer mean of
    those measurements while the programme beside it, a bass note, outweighs it) and subtracted
    block by block, which delays the output by one block. "Sensitivity" says how far a harmonic's
    measurement may change from block to block and still be followed. The removal cuts only
    while at least three harmonics (looked for even when fewer are removed) have stood out for a
    while as peaks right on their frequencies, agreeing on one fundamental, and for two seconds
    after: without hum the programme's own tones there pass. While none are found on the tracked
    fundamental they are also looked for along fundamentals as far off it as "Adaptivity" lets
    it move in one hop, each within a fraction of a hertz; found there, and not merely the
    partials of one note, the tracker starts on that fundamental, or moves there when a drift
    took the hum off it.

    Once running, process allocates nothing and tells no listener: a fine-tune it makes is told
    by deliverPendingNotifications, on the message thread. The editor's getters read copies the
    processing hands over without waiting for each other. */
class Dehummer : public BaseAudioProcessor
{
public:
    /** One harmonic's re-synthesis over a block: interleaved rotors, each stepping `lanes`
        samples at a time. */
    struct Rotors
    {
        static constexpr int lanes = 8;
        double re[lanes];
        double im[lanes];
        double stepRe;
        double stepIm;
    };

    enum ParameterId
    {
        frequency,
        autoFineTune,
        sensitivity,
        adaptivity,
        harmonics,
        oddHarmonics,
        notchFilter,
        msMode,
        soloHum
    };
    static constexpr int maximumHarmonics = 96;
    /** A harmonic's settled level is the median of its measurements over settleWindows tapered
        windows of settleWindowBlocks removal blocks, one every settleHopBlocks. */
    static constexpr int settleWindowBlocks = 12;
    static constexpr int settleHopBlocks = 6;
    static constexpr int settleWindows = 32;

    /** The sinusoids taken off over a block, one per harmonic slot: start x step^k, and step^n
        (all). */
    struct TakenSinusoids
    {
        double startRe[maximumHarmonics];
        double startIm[maximumHarmonics];
        double stepRe[maximumHarmonics];
        double stepIm[maximumHarmonics];
        double allRe[maximumHarmonics];
        double allIm[maximumHarmonics];
    };

    Dehummer();
    ~Dehummer() override;

    /** Refuses formats whose input and output differ in channel count or rate, and formats
        without channels; the previous configuration then stays. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Delay: none with the notches, one block otherwise. */
    ProcessingInfo getProcessingInfo() const override;
    /** A restored "Auto Fine-tune" never starts a fine-tune. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    void flush() override;
    /** With bypass the tracking goes on and the output is the input, delayed as reported.
        Turning bypass on or off glides between the two over one removal block, as the hum taken
        off would otherwise leave a step. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override { return "VuZid 2"; }
    /** Tells the listeners about the parameters the processing changed (a fine-tune); for the
        message thread, which calls it on its timer. */
    void deliverPendingNotifications();

    /** The fundamental the harmonics are removed at, in Hz. */
    float getTrackedFundamental() const;
    /** Smoothed input magnitudes, bin k at k x rate / (4 N1) Hz, up to the band the harmonics
        asked for and 2 kHz need (0 above it); empty before the first analysis frame. */
    Signal32 getHumSpectrum() const;
    /** Samples waiting for the next analysis frame. */
    int64_t getNumQueuedForAnalysis() const;

private:
    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    bool isOn(int id) const { return value(id) >= 0.5f; }
    int harmonicNumber(int slot) const;
    void trackFundamental();
    /** Moves the tracked fundamental towards an estimate within the drift limit, or back
        towards "Frequency" when the estimate lies beyond it. */
    void followFundamental(float estimate, float gain);
    /** The removal of samples start .. start + length - 1 of input. */
    void processWithNotchFilters(const Signal32& input, int start, int length);
    void processWithSinusoidals(const Signal32& input, int start, int length);
    /** Subtracts the harmonics' sinusoids for one block from m_block, leaving the hum in
        m_hum. */
    void removeHum();
    /** Runs one slot's band-pass over the channels of in into out (which may be in). */
    void bandPass(std::vector<IirChannelState>& states, const Signal64& in, Signal64& out, int n);
    void designBandPass(double frequency, double q);
    void setTrackedFundamental(float f);
    /** The fundamental by the phase vocoder, from the bins around the tracked one in this
        frame's spectrum x and the previous frame's. */
    float estimateFundamental(const std::complex<float>* x, bool havePrevious) const;
    /** Follows, from the fine spectrum's averaged power (bins of it, the lowest `measured` of
        them holding an average), which harmonics stand out as peaks. */
    void updatePresence(int bins, int measured);
    /** Follows the fundamental the harmonics' tops agree on, and its slope. */
    void followPeaks(int count, bool family, const std::complex<float>* fine, int kept);
    /** The presence spectrum's bins needed for the harmonics asked for and the display (the
        highest one kept). */
    int presenceBinsNeeded() const;
    /** Whether the decimated band keeps the presence spectrum's bins needed. */
    bool bandKeepsWhatIsNeeded() const;
    /** Plans the whole span's transform, on the caller's thread, once the parameters need it. */
    void prepareWholeSpan();
    /** Whether the notches or a fine-tune take each analysis frame's own spectrum. */
    bool needsFrameSpectrum() const;
    /** Plans the analysis frame's transform, on the caller's thread, once the parameters need it. */
    void prepareFrameSpectrum();
    /** Whether enough of the harmonics asked for stood out as hum lately. */
    bool isHumFamilyPresent() const;

    OwnedParameters m_parameters;
    int m_channelCount = 0;
    double m_sampleRate = 0.0;
    int m_analysisSize = 0;
    int m_blockSize = 0;
    float m_trackedFundamental = 50.0f;
    std::atomic<float> m_sharedFundamental{50.0f};
    std::atomic<bool> m_fineTuneRequested{false};
    std::atomic<unsigned> m_pendingNotifications{0};
    std::atomic<std::int64_t> m_sharedQueuedForAnalysis{0};
    // Per harmonic slot and channel: the notch's state.
    std::array<std::vector<IirChannelState>, maximumHarmonics> m_notches;
    /** Per harmonic slot and channel: the harmonic mixed down by the tracked phase, through the
        removal's narrow low-pass and the phase loop's wider one, and the latter's mean over the
        current block; the power of the programme beside the harmonic, averaged over some blocks
        and over some seconds, and the removal's measurements averaged over a few seconds, each
        block weighted by how far that power lay below its longer average, with the weights'
        average, and the blocks that mean holds; and the blocks for which the measurement has
        stood off that mean. */
    struct Baseband
    {
        std::complex<double> narrow;
        std::complex<double> wide;
        std::complex<double> current;
        double beside = 0.0;
        double typicalBeside = 0.0;
        std::complex<double> weighted;
        /** The same mean kept along the slip (Dehummer::m_slipPhase). */
        std::complex<double> alongSlip;
        double weights = 0.0;
        int steadyBlocks = 0;
        int changingBlocks = 0;
        /** The last block means along the tracked phase, for the tapered windows; the windows'
            measurements (a ring), how many it holds, and the blocks since the last window. */
        std::array<std::complex<double>, settleWindowBlocks> recent{};
        int recentNext = 0;
        int recentHeld = 0;
        int sinceWindow = settleHopBlocks;
        std::array<std::complex<double>, settleWindows> windows{};
        int windowNext = 0;
        int windowsHeld = 0;
        /** The windows' median. */
        std::complex<double> settled;
    };
    std::array<std::vector<Baseband>, maximumHarmonics> m_basebands;
    /** The tapered window's weights over its blocks (summing to 2, a harmonic's amplitude from
        its mean), and room for the medians. */
    std::array<double, settleWindowBlocks> m_settleTaper{};
    std::array<double, settleWindows> m_settleRe{};
    std::array<double, settleWindows> m_settleIm{};
    /** Folds a block's mean along the tracked phase into state's windows; true with a settled
        measurement (the windows' median) in settled. */
    bool settle(Baseband& state, std::complex<double> blockMean, int h, double weight, std::complex<double>& settled);
    /** How far the tracked phase lags the hum's as the settled levels see it, and the current
        hop's weighted sum of that lag's change and its weights. */
    double m_settlePhase = 0.0;
    double m_settleTurn = 0.0;
    double m_settleWeights = 0.0;
    /** How far the hum's phase has slipped from the tracked one since the reset, as the
        harmonics clear of the programme see it against their means along it; and the current
        block's weighted sum of their turns and its weights. */
    double m_slipPhase = 0.0;
    double m_slipTurn = 0.0;
    double m_slipWeights = 0.0;
    /** The tracked fundamental's phase at the start of the next removal block. */
    double m_humPhase = 0.0;
    /** One channel's phase loop contributions (weights and turns) and room for the weights'
        median. */
    std::array<double, maximumHarmonics> m_loopWeights{};
    std::array<double, maximumHarmonics> m_loopTurns{};
    std::array<double, maximumHarmonics> m_loopSorted{};
    /** The phase loop's error, averaged and squared-averaged over some blocks. */
    double m_errorMean = 0.0;
    double m_errorPower = 0.0;
    /** The fundamental as the loop's moves would have made it, unscaled, and its mean and
        variance over some blocks. */
    double m_asked = 0.0;
    double m_askedMean = 0.0;
    double m_askedSpread = 0.0;
    /** How many moves those averages have taken, until they run over steadyBlocks. */
    int m_askedCount = 0;
    IirCoefficients m_design;
    /** Per harmonic slot: how steadily it stood out as a peak (0 .. 1), and the share of it the
        notches took off in the previous block. */
    std::array<float, maximumHarmonics> m_presence{};
    std::array<float, maximumHarmonics> m_notchDepth{};
    /** Per harmonic slot: how steadily it stood out on the fundamental the peaks agree on. */
    std::array<float, maximumHarmonics> m_agreedPresence{};
    /** The fundamental this frame's tops agree on most, and the previous frame's (0 for none). */
    double m_agreedFundamental = 0.0;
    double m_previousAgreed = 0.0;
    /** Analysis frames since the reset, counted until the averaged power has settled. */
    int m_framesSinceReset = 0;
    /** Per harmonic slot: how steadily it stood out where the search off the tracker found the
        hum (0 .. 1). */
    std::array<float, maximumHarmonics> m_searchPresence{};
    /** Per harmonic slot: the presence spectrum's level between it and its neighbours. */
    std::array<float, maximumHarmonics> m_floor{};
    /** Per harmonic slot: the frequency of the highest peak standing out within the reach of
        the search for the hum, and within peakTolerance of it; -1 for none. */
    std::array<double, maximumHarmonics> m_tops{};
    std::array<double, maximumHarmonics> m_nearTops{};
    /** Analysis frames left for which the hum counts as present, and the frames it has stood
        out for since it was last taken for gone. */
    int m_familyHold = 0;
    int m_familyFrames = 0;
    /** The fundamental the peaks of the presence spectrum agree on, at the span's centre, and its
        slope (Hz/s), followed frame by frame; and the frames followed (0 for none). */
    double m_peakFundamental = 0.0;
    double m_peakSlope = 0.0;
    /** The fit's surprises, squared and averaged over some frames. */
    double m_peakScatter = 0.0;
    int m_peakFrames = 0;
    /** The frames running whose fit was refused as too far from the prediction. */
    int m_peakRefused = 0;
    /** The share of the re-synthesised hum taken off in the previous block. */
    float m_synthesisDepth = 0.0f;
    Signal32 m_averagedPower;
    bool m_haveAveragedPower = false;
    std::array<SinusoidalSynthesis, maximumHarmonics> m_analysers;
    FourierTransform m_analysisTransform;
    /** The presence spectrum's span low-passed and decimated by a factor (above 1), for the bins
        of the band it keeps: its taps (reversed), samples, transform and spectrum. None when the
        rate leaves no band that keeps the display (factor 1). */
    struct DecimatedBand
    {
        int factor = 1;
        std::vector<float> taps;
        Signal32 samples;
        FourierTransform transform;
        ComplexSignal32 spectrum;
    };
    DecimatedBand m_band;
    /** The presence spectrum over the whole span: its transform, the windowed span and its
        spectrum. Planned only while the band does not keep what the harmonics asked for need (or
        there is no band); until a parameter change plans it, a tracker that wandered beyond
        the band's reach is measured in the band alone. */
    struct WholeSpan
    {
        FourierTransform transform;
        Signal32 samples;
        ComplexSignal32 spectrum;
        /** Plans a span of n samples. */
        void prepare(int n);
    };
    WholeSpan m_whole;
    /** The windowed span led by copies of its last taps - 1 samples: the filter runs round it,
        as the transform does. */
    std::vector<float> m_wrapped;
    /** The bins of m_averagedPower that hold an average. */
    int m_averagedBins = 0;
    std::vector<float> m_analysisWindow;
    /** The presence spectrum's window over four analysis frames, the input's last four frames
        (mixed to mono) and room for the levels between two harmonics. */
    std::vector<float> m_presenceWindow;
    std::vector<float> m_history;
    int m_historyStart = 0;
    std::vector<float> m_between;
    ComplexSignal32 m_previousSpectrum;
    /** Whether a frame came since the reset, and whether m_previousSpectrum holds its spectrum. */
    bool m_havePreviousSpectrum = false;
    bool m_previousSpectrumValid = false;
    Signal32 m_previousFrame;
    SampleFifo m_analysisQueue;
    SampleFifo m_removalInput;
    SampleFifo m_removalOutput;
    /** The raw input, from which a bypassed stream is taken exactly. */
    SampleFifo m_dryQueue;
    /** The share of the processed stream in the output (0 bypassed, 1 not), gliding after a
        switch; negative until the first call sets it. */
    float m_wetShare = -1.0f;
    Signal32 m_dry;
    // Work storage, sized with the format.
    Signal32 m_mono;
    ComplexSignal32 m_spectrum;
    Signal32 m_runningSpectrum;
    bool m_haveRunningSpectrum = false;
    /** Whether the display spectrum ran last in the editor's copy rather than in m_runningSpectrum. */
    bool m_runningInShared = false;
    Signal32 m_source;
    Signal32 m_block;
    Signal32 m_hum;
    Signal64 m_block64;
    /** A one-pole low-pass y += g (z - y) run over a removal block of n, in closed form: the sum
        of its outputs is y0 sumGain + sum z u, its last output y0 lastGain + sum z v, with
        u_k = 1 - a^(n - k), v_k = g a^(n - 1 - k) and a = 1 - g. */
    struct OnePoleBlock
    {
        double sumGain = 0.0;
        double lastGain = 0.0;
        double gain = 0.0;
        void design(double g, int n);
    };
    /** Mixes x down by each of the first `slots` harmonics of omega (e^(-i h omega k)) and sums
        it over the block, plain and weighted by the low-pass's decay (lp.gain's complement to the
        power n - 1 - k), for all harmonics at once. */
    void mixDownAll(const float* x, int n, double omega, const OnePoleBlock& lp, int slots);
    /** mixDownAll's lanes: the recursions' coefficients and last states, and its sums per slot. */
    std::array<double, 2 * maximumHarmonics + 4> m_laneC{};
    std::array<double, 2 * maximumHarmonics + 4> m_laneD{};
    std::array<double, 2 * maximumHarmonics + 4> m_laneS1{};
    std::array<double, 2 * maximumHarmonics + 4> m_laneS2{};
    std::array<std::complex<double>, maximumHarmonics> m_plainSums{};
    std::array<std::complex<double>, maximumHarmonics> m_dampedSums{};
    /** Per channel and slot: mixDownAll's sums at the removal's low-pass, over the block as it
        came. */
    struct BlockSums
    {
        std::complex<double> plain;
        std::complex<double> damped;
    };
    std::vector<BlockSums> m_narrowSums;
    /** Per channel: for each slot, the sinusoid taken off over the current block, start x step^k, and
        step^n (all). */
    std::vector<TakenSinusoids> m_taken;
    /** The taken sinusoids' sums below one slot, one per sinusoid, plain and damped. */
    std::array<double, maximumHarmonics> m_termPlainRe{};
    std::array<double, maximumHarmonics> m_termPlainIm{};
    std::array<double, maximumHarmonics> m_termDampedRe{};
    std::array<double, maximumHarmonics> m_termDampedIm{};
    /** Per channel and slot: the harmonic's rotors for the current block. */
    std::vector<Rotors> m_rotors;
    OnePoleBlock m_wideBlock;
    OnePoleBlock m_narrowBlock;
    /** The removal's low-pass while it averages the blocks since the reset evenly, and how many
        it has (counted only until its own memory is reached). */
    OnePoleBlock m_startingBlock;
    int m_blocksSinceReset = 0;
    Signal64 m_filtered64;
    Signal32 m_output;
    Signal32 m_result;
    /** The hum spectrum handed to the editor, and whether it holds one. */
    Signal32 m_humSpectrum;
    bool m_humSpectrumValid = false;
    mutable std::mutex m_spectrumMutex;
    mutable std::recursive_mutex m_mutex;
};
} // namespace velmor::audio
