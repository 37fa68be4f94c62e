#pragma once

#include "dsp/blocks/MapScale.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/restoration/denoise/NoiseEstimator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor::files
{
class InputStream;
}

namespace velmor::audio
{
/** Removes broadband and tonal noise by spectral gain: each bin is compared with a noise
    threshold from a learned, loaded or continuously followed noise profile, and attenuated by up
    to a set maximum with a soft knee. Gains are smoothed on a Bark scale (except in tonal noise
    bins) and over frames with a reaction time that shortens at transients. */
class Zuvazero : public BaseSpectralProcessor
{
public:
    enum class NoiseProfileMode : int
    {
        Adaptive,
        Static,
        Learn,
        Dynamic
    };
    enum class EstimationMode : int
    {
        Broadband,
        Combined
    };
    enum ParameterId
    {
        reduction,
        softKnee,
        maximumAttenuation,
        reactionTime,
        noiseProfileMode,
        estimationMode,
        adaptationTime,
        msMode,
        soloNoise,
        emphasis,
        lowShelfFrequency,
        lowShelfGain,
        lowShelfSlope,
        lowMidFrequency,
        lowMidGain,
        lowMidBandwidth,
        highMidFrequency,
        highMidGain,
        highMidBandwidth,
        highShelfFrequency,
        highShelfGain,
        highShelfSlope
    };

    static constexpr velmor::UUID m_uuid{0x5C1D2E60, 0x7A41, 0x4B8E, {0x9F, 0x20, 0x31, 0x6C, 0x0B, 0x58, 0xD4, 0x13}};

    Zuvazero();
    ~Zuvazero() override;

    /** Refuses, before anything is stored or announced, formats whose input and output differ
        in channel count or rate, and formats without channels. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Switching from "Adaptive" to "Static" freezes the thresholds of the latest frame as the
        profile. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    /** Also drops the dry signal kept for bypass, which belongs to the stream being flushed. */
    void flush() override;
    /** With bypass the frames are still analysed, and the output is the input itself, delayed
        alike. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    std::string getName() const override { return "DuVirur 2"; }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

    /** The thresholds of the latest frame with "Reduction" and the emphasis applied, and in the
        adaptive mode the depth of a floor that lies far under the input. */
    Signal32 getCurrentNoiseThresholds() const;
    /** Installs a profile, brought to the current format. Must not be null. */
    void setNoiseHistogram(std::unique_ptr<NoiseHistogram> histogram);
    /** Reads a tagged profile. Everything is checked first: a refused profile leaves the
        current one in place, and getProfileError says why. A magnitude form must match the
        current channels and bins. */
    bool loadHistogramFromStream(files::InputStream* stream);
    const std::string& getProfileError() const { return m_profileError; }

    /** Under the processor's lock: the estimator, for owners that store its profile. */
    template <typename F> auto withEstimator(F&& f) const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return f(m_noiseEstimator);
    }
    Signal32 getInputEnvelope() const;

    /** A map's output bins taken from at most two input bins, as flat tables (the second bin
        with weight 0 where there is none), and the output bins that average more. */
    struct FlatMap
    {
        std::vector<int> first;
        std::vector<int> second;
        std::vector<float> firstWeights;
        std::vector<float> secondWeights;
        std::vector<int> wide;
        /** Where the output bins taken from another pair of input bins start, and the end. */
        std::vector<int> runs;
        /** Per eight output bins, the first of the eight input bins that hold all their pairs,
            or -1 where the pairs lie wider apart; and each output bin's two input bins counted
            from there (0 for a wide one). */
        std::vector<int> blockBase;
        std::vector<int32_t> firstLane;
        std::vector<int32_t> secondLane;
        void build(const MapScale& map);
    };
    /** The map applied by its flat tables, as the gain stage does it; for inputs with finite
        values, the same as map.apply. */
    static void applyFlatMap(const MapScale& map, const FlatMap& flat, const Signal32& input, Signal32& output);

    /** The raw gain per bin for magnitudes X and scaled thresholds T; with before, the previous
        frame's output magnitudes, as the adaptive and static modes take them (their share near the
        floor). */
    Signal32 createGainFactors(const Signal32& x, const Signal32& thresholds, const Signal32* before = nullptr) const;
    /** The emphasis curve (1 x n linear gains) at the given frequencies. */
    Signal32 getEmphasisGains(const std::vector<float>& frequencies) const;

    /** The weight of the i-th oldest of keep gains of the history (a Hann rise). */
    static float historyWeight(int i, int keep);
    /** gain = newest + rows[0] weights[0] + ... + rows[count - 1] weights[count - 1], the terms
        added in that order, for bins bins. */
    static void addHistory(const float* newest, const float* const* rows, const float* weights, int count, float* gain,
                           int bins);

    /** Whether the partial prediction takes eight bins at a time where the processor allows it
        (the default). Both ways give the same output, bit for bit. */
    static void setPredictionLanes(bool on);

private:
    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    NoiseProfileMode profileMode() const;
    /** The thresholds for magnitudes x by the profile mode, into result. */
    void getThresholdMagnitudes(const Signal32& x, Signal32& result);
    void dynamicThresholds(const Signal32& x, Signal32& result);
    /** The held adaptive floor raised to where a learned profile of the same noise puts it. */
    static void liftAdaptiveFloor(Signal32& thresholds);
    /** No bin's adaptive floor above the power-law trend of the floors around it (a busy bin). */
    void capBusyFloor(Signal32& thresholds);
    /** No adaptive floor in the middle far above the line of the top octave's floor (hiss). */
    void capFloorUnderTop(Signal32& thresholds) const;
    /** The held floor's power and slope (m_floorPower, m_floorTilt), taken when it moved. */
    void measureHeldFloor();
    /** Follows the input's power against the held floor's power and sets m_floorDepth. */
    void followFloorDepth(const Signal32& x);
    /** The slope of the floor's power from tiltLowest to tiltHighest in dB per octave; minus
        infinity where most of those bins have no floor, 0 where the rate leaves no span. */
    float floorTilt(const Signal32& thresholds) const;
    /** The factor the held floor takes in the gain rule: m_floorDepth in the adaptive mode. */
    float adaptiveDepth() const { return profileMode() == NoiseProfileMode::Adaptive ? m_floorDepth : 1.0f; }
    /** The tables of capBusyFloor for n bins. */
    void prepareFloorCap(int n);
    /** Applies to spectrum, in place, the gains for its magnitudes x and the thresholds. */
    void duvirurBlock(ComplexSignal32& spectrum, const Signal32& x, const Signal32& thresholds);
    /** The soft knee's gains for the magnitudes x; with before (the previous frame's output), for
        levels that near the floor take part of it. */
    void gainFactors(const Signal32& x, const Signal32& thresholds, Signal32& gains,
                     const Signal32* before = nullptr) const;
    /** Scales channel c's n complex bins (of the given magnitudes) by their gains and draws the
        open ones towards the previous output turned by the phase step of a steady partial
        (adaptive and static modes); with solo, the input less that. With levels, also writes there the
        magnitudes times the gains. */
    void predictPartials(float* bins, const float* gains, const float* thresholds, const float* magnitudes,
                         float* levels, int c, int n, bool solo);
    void preparePrediction(int bins);
    /** Raises the gains of bins in noise-like stretches of the spectrum to the stretch's Wiener
        gain (adaptive and static modes); x and t are channel's magnitudes and scaled thresholds. */
    void openNoiseLikeRegions(const float* x, const float* t, float* gain);
    /** The tables of openNoiseLikeRegions for n bins. */
    void prepareRegions(int n);
    /** Raises the gains of channel c's n bins to the Wiener gain of their power, smoothed over
        frames and neighbours, over the scaled thresholds t (adaptive and static modes). */
    void wienerBound(const float* x, const float* t, float* gain, int c, int n);
    void prepareGainStage();
    void applyParameterChanges();
    /** Queues the raw input behind what is kept for a bypassed stream. */
    void keepDry(const Signal32& input);
    /** Removes the oldest n kept samples, into m_bypassed when into is set. */
    void takeDry(int n, bool into);

    std::vector<std::unique_ptr<ProcessorParameter>> m_ownedParameters;
    NoiseEstimator m_noiseEstimator;
    Signal32 m_currentNoiseThresholds;
    Signal32 m_previousMagnitudes;
    ComplexSignal32 m_previousSpectrum;
    Signal32 m_previousThresholds;
    Signal32 m_olderThresholds;
    Signal32 m_inputEnvelope;
    int m_frameCounter = 0;

    std::vector<float> m_binFrequencies;
    Signal32 m_emphasisGains;
    /** Made by a change of an emphasis parameter, for processing to take over. */
    Signal32 m_pendingEmphasisGains;
    bool m_emphasisGainsPending = false;
    MapScale m_binsToBark;
    MapScale m_barkToBins;
    FlatMap m_binsToBarkFlat;
    FlatMap m_barkToBinsFlat;
    std::vector<float> m_barkSmoothingKernel;
    /** Gains G1 of the recent frames: a ring of m_gainHistory.size() signals, oldest at
        m_gainHistoryStart, made for the longest reaction time when the format is set. */
    std::vector<Signal32> m_gainHistory;
    /** The weights of the history's gains for each count of kept frames, oldest first: for keep
        frames from keep (keep - 1) / 2 on. The kept count moves with the level from frame to frame. */
    std::vector<float> m_historyWeights;
    /** One channel's rows of the history, oldest first. */
    std::vector<const float*> m_historyRows;
    int m_gainHistoryStart = 0;
    int m_gainHistoryCount = 0;
    float m_previousFrameSum = 0.0f;
    /** The previous frame's sum of how far the magnitudes stood above their thresholds. */
    float m_previousAboveSum = 0.0f;
    /** The first bin from regionLowest up: from there an onset raises the gains to the newest,
        and the prediction trusts the eighth power of the phase steps' agreement. */
    int m_upperFrom = 0;
    /** The envelope's fall per frame. */
    float m_envelopeFall = 1.0f;
    /** Adaptive mode: the input's power per frame averaged over the last seconds (and the frames
        in that average so far), the held floor's power, and the factor that the thresholds take
        for a floor that lies far under that (see followFloorDepth). */
    double m_signalPower = 0.0;
    int m_signalFrames = 0;
    double m_floorPower = 0.0;
    float m_floorDepth = 1.0f;
    /** The depth in dB, held as it falls (see quietFloorRelease). */
    float m_floorDrop = 0.0f;
    /** The held floor's slope (see floorTilt), and the bins it is taken over with their octaves
        above the first. */
    float m_floorTilt = 0.0f;
    int m_tiltFrom = 1;
    int m_tiltTo = 1;
    std::vector<double> m_tiltOctaves;
    std::string m_profileError;

    // Work signals of one frame, kept so that processing allocates nothing once running.
    Signal32 m_magnitudes;
    /** The sum of each channel's magnitudes, made with them. */
    std::vector<float> m_magnitudeSums;
    Signal32 m_thresholds;
    Signal32 m_scaledThresholds;
    /** Whether m_scaledThresholds were made from m_currentNoiseThresholds as they stand, with the
        reduction gain m_scaledReduction and no emphasis: the held floor stands for most frames. */
    bool m_scaledCurrent = false;
    float m_scaledReduction = 0.0f;
    /** Set for the gain stage by processInPlace: the held floor did not move this frame. */
    bool m_floorStill = false;
    Signal32 m_rawGains;
    Signal32 m_tonalMask;
    Signal32 m_tonalReference;
    Signal32 m_bands;
    Signal32 m_smoothedGains;
    Signal32 m_gains;
    /** The previous frame's output magnitudes. */
    Signal32 m_previousOutput;
    bool m_havePreviousOutput = false;
    /** Per channel and bin: the previous frame's input spectrum, and the recent phase steps of a
        bin and its neighbours (summed as phasors, and their sizes). */
    std::vector<float> m_lastInput;
    /** Per channel, three rows of output spectra, the previous frame's and the two before it;
        m_outputTurns says which row holds the previous one. */
    std::vector<float> m_outputRing;
    std::vector<uint8_t> m_outputTurns;
    std::vector<float> m_phaseStep;
    std::vector<float> m_phaseStepSize;
    /** Per channel and bin: the energies of a bin and its neighbours in this frame and the one
        before, over the phase steps' memory (how fast a partial decays). */
    std::vector<float> m_partialEnergy;
    std::vector<float> m_partialEnergyBefore;
    /** Per channel, the magnitudes of the frames of m_outputRing, in rows that take the same turns. */
    std::vector<float> m_lastMagnitudes;
    /** Per channel, for the lowest bins, the m_beatBins predicted ones and up to the next whole
        eight: two sets of rows of sums of the fit of beating partials (see predictPartials),
        m_beatStride floats each, of which m_beatHalves says which is current; the current
        channel's predictions. */
    std::vector<float> m_beatSums;
    std::vector<uint8_t> m_beatHalves;
    std::vector<float> m_beatPredictions;
    int m_beatBins = 0;
    int m_beatStride = 0;
    /** Per channel, for the lowest m_steadyBins bins: the phase steps of a bin and its neighbours
        summed over a long memory, and their sizes; per bin of the current channel, 1 where they
        agree well enough for the bin to be predicted whatever its gain, else 0. */
    std::vector<float> m_steadyStep;
    std::vector<float> m_steadySize;
    std::vector<float> m_steadyOpen;
    int m_steadyBins = 0;
    /** Per channel, two masks of the blocks of eight bins (64 to a word): where a closed pass
        has cleared the block's prediction state and nothing has been added to it since, and where
        two closed passes in a row have (both halves of the beat fit's sums are clear). */
    std::vector<uint64_t> m_clearedEights;
    /** The blocks of eight bins of the current channel that the prediction opens, 64 to a word. */
    std::vector<uint64_t> m_openEights;
    bool m_haveLastFrame = false;
    ComplexSignal32 m_heldSpectrum;
    std::vector<float> m_smoothingRow;
    /** Running sums of the logarithms of the floors, and of their weights (capBusyFloor). */
    std::vector<double> m_floorSums;
    std::vector<double> m_floorWeights;
    /** ln of each bin's floor (per channel) and the mean it is capped at, the first and last bin
        each bin's mean spans, and 1 / bin. */
    std::vector<float> m_floorLogs;
    /** Per channel the floors that m_floorLogs was taken of (not-a-number before any). */
    std::vector<float> m_floorInputs;
    std::vector<float> m_floorMeans;
    std::vector<int> m_floorLow;
    std::vector<int> m_floorHigh;
    std::vector<double> m_floorInverseBins;
    /** ln of each bin (capFloorUnderTop). */
    std::vector<float> m_floorBinLogs;
    /** 1 / the summed weights of each bin's span when every bin counts. */
    std::vector<double> m_floorSpanInverse;
    /** The first bin of openNoiseLikeRegions' blocks of eight and their count; per block the
        blocks its stretch reaches either side and 1 / the bins of the stretch; five rows of work
        (the blocks' sums and Wiener gains), each with room for the widest reach either side. */
    int m_regionFrom = 0;
    int m_regionBlocks = 0;
    std::vector<int32_t> m_regionReach;
    std::vector<float> m_regionInverse;
    std::vector<float> m_regionTerms;
    /** Per channel and bin, the input's power smoothed over frames (wienerBound). */
    std::vector<float> m_binPower;

    /** The raw input not yet output (m_dryLength samples from m_dryStart), from which a bypassed
        stream is taken exactly. */
    Signal32 m_dry;
    int m_dryStart = 0;
    int m_dryLength = 0;
    Signal32 m_bypassed;
    /** Mid/side conversions of the input and the output, kept between blocks. */
    Signal32 m_midSideInput;
    Signal32 m_midSideOutput;
};
} // namespace velmor::audio
