#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/MapScale.h"
#include "dsp/dynamics/LookAheadGainPath.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/processor/UpdateSequencer.h"
#include "dsp/signal/ComplexSignal32.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** Four-band compressor and expander. A bank of FIR filters splits the input into four bands
    that add up to the input delayed by the filters' delay; each band has its own detector,
    curve, gain smoothing and look-ahead delay; the bands are summed again and a smoothed
    magnitude spectrum of the output is kept for display.

    Bands can be disabled (their range goes to a neighbour, so the heard bands still add up to
    the delayed input) or soloed. The output is late by the look-ahead plus the filters' delay,
    reported as latency. */
class MultibandDynamics : public BaseAudioProcessor
{
public:
    static constexpr int numBands = 4;
    static constexpr int numCrossovers = numBands - 1;

    enum BandMode : std::int32_t
    {
        disabledBand = 0,
        enabledBand = 1,
        soloBand = 2
    };

    enum PhaseMode : std::int32_t
    {
        mixedPhase = 0,
        linearPhase = 1
    };

    /** First index of each family; band b (or crossover k) adds b (or k), counted from 0. */
    enum ParameterIndex
    {
        inputBandGainIndex = 0,
        thresholdIndex = 4,
        ratioIndex = 8,
        kneeIndex = 12,
        attackIndex = 16,
        releaseIndex = 20,
        crossoverFrequencyIndex = 24,
        crossoverSlopeIndex = 27,
        inputLevelIndex = 30,
        outputLevelIndex = 31,
        bandModeIndex = 32,
        outputBandGainIndex = 36,
        autoReleaseIndex = 40,
        linkingIndex = 44,
        phaseModeIndex = 45,
        latencyIndex = 46,
        numParameters = 47
    };

    MultibandDynamics();
    ~MultibandDynamics() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Keeps the crossover frequencies in ascending order, except while a state is loaded. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    /** Puts the crossovers in order once after a whole set was restored (a state, a preset,
        the defaults), then tells. */
    void notifySettingsChanged() override;
    void reset() override;
    /** A block whose channel count differs from the input format's comes back unchanged. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The first input through the single-block form. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;

    /** Rebuilds the four band responses at once (format time); the caller holds m_mutex. */
    void updateFilters();
    /** Waits until every rebuild handed to the updater so far is in place (for tests and offline
        use). */
    void waitForRebuilds() const;

    /** The smoothed output magnitude spectrum on a logarithmic axis from 20 Hz to half the
        sample rate, numPoints per channel; empty before the first complete analysis frame. */
    Signal32 getOutputSpectrum(int numPoints);

    /** The band responses as installed, for inspection. */
    const std::vector<Signal32>& getBandResponses() const noexcept { return m_bandResponses; }
    int getCrossoverDelay() const noexcept { return m_crossoverDelay.load(); }
    int getLookAheadLength() const noexcept { return m_lookAheadLength; }
    int getSpectrumSize() const noexcept { return m_spectrumSize; }

    /** Held while processing; editors take it to change the writer lists. */
    std::recursive_mutex m_mutex;
    std::array<std::vector<BaseAudioWriter*>, numBands> m_bandOutputWriters;
    std::array<std::vector<BaseAudioWriter*>, numBands> m_bandGainWriters;

private:
    struct Band
    {
        LookAheadGainPath path;
        CompressorCurve curve;
    };

    float initialEnvelope(int band) const;
    void orderCrossovers();
    void analyseOutput(const Signal32& output);
    /** The band responses for the current parameters and their delay. */
    std::vector<Signal32> designResponses(double fs, int channels, int& delay) const;
    /** Hands a rebuild of the band filters to the updater thread: it designs and plans them,
        then, at a block boundary, primes them with the last input and swaps them in, and
        releases the old filter itself. */
    void requestFilters();
    void rebuildFilters();
    void keepHistory(const Signal32& input);
    /** Writes the input into the bypass line and, when bypassed, reads it back as late as the
        current latency into m_output. */
    void runBypassLine(const Signal32& input, bool bypass);

    std::array<TypedProcessorParameter<float>, numBands> m_inputBandGain;
    std::array<TypedProcessorParameter<float>, numBands> m_threshold;
    std::array<TypedProcessorParameter<float>, numBands> m_ratio;
    std::array<TypedProcessorParameter<float>, numBands> m_knee;
    std::array<TypedProcessorParameter<float>, numBands> m_attack;
    std::array<TypedProcessorParameter<float>, numBands> m_release;
    std::array<TypedProcessorParameter<float>, numCrossovers> m_crossoverFrequency;
    std::array<TypedProcessorParameter<float>, numCrossovers> m_crossoverSlope;
    TypedProcessorParameter<float> m_inputLevel;
    TypedProcessorParameter<float> m_outputLevel;
    std::array<TypedProcessorParameter<BandMode>, numBands> m_bandMode;
    std::array<TypedProcessorParameter<float>, numBands> m_outputBandGain;
    std::array<BoolProcessorParameter, numBands> m_autoRelease;
    TypedProcessorParameter<float> m_linking;
    TypedProcessorParameter<PhaseMode> m_phaseMode;
    TypedProcessorParameter<float> m_latency;

    std::unique_ptr<FirFilter> m_crossoverFilter;
    std::vector<Signal32> m_bandResponses;
    std::vector<Signal32> m_bandBlocks;
    std::atomic<int> m_crossoverDelay{0};
    /** The last input, as long as a band response, to prime swapped-in filters with. */
    Signal32 m_history;
    /** Samples that have passed through keepHistory since the last format. */
    std::int64_t m_historyWritten = 0;
    unsigned m_formatGeneration = 0;
    std::atomic<long> m_rebuildsRequested{0};
    std::atomic<long> m_rebuildsDone{0};
    std::array<Band, numBands> m_bands;
    int m_lookAheadLength = 0;
    Signal32 m_output;
    /** The input, long enough for the whole latency: a bypassed block is the input exactly as
        late as the bands would be, not the bands' sum, which matches it only within rounding. */
    Signal32 m_bypassLine;
    int m_bypassWrite = 0;
    /** Unity gains for the band gain writers under bypass, so that none is made per block. */
    Signal32 m_unityGains;

    FourierTransform m_fourierTransform;
    Signal32 m_spectrumWindow;
    int m_spectrumSize = 0;
    Signal32 m_analysisBuffer; // the output not yet analysed, up to one frame
    int m_analysisFill = 0;
    Signal32 m_frame;
    ComplexSignal32 m_bins;
    Signal32 m_outputSpectrum;
    MapScale m_spectrumMap;
    int m_spectrumPoints = 0;
    /** Last, so that its worker stops before the members it uses go. */
    std::unique_ptr<UpdateSequencer<bool>> m_updater = std::make_unique<UpdateSequencer<bool>>();
};
} // namespace velmor::audio
