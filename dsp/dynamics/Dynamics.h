#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/dynamics/LookAheadGainPath.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/processor/UpdateSequencer.h"
#include "dsp/signal/SignalQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** Compressor (ratio 1 or more) and expander (ratio below 1) with soft knee, range, attack,
    release, hold, automatic release and make-up, look-ahead, channel linking and mix.

    The level comes from a side chain: the input itself or a second input, optionally shaped by
    a five-section equaliser; the whole gain path may run at two to four times the input rate.
    Every block comes back with the length it had; the output is late by the look-ahead plus the
    oversampling round trip, which together are reported as latency, in input samples.
*/
class Dynamics : public BaseAudioProcessor
{
public:
    enum SideChainSource : std::int32_t
    {
        internalSideChain = 0,
        externalSideChain = 1
    };

    enum ParameterIndex
    {
        thresholdIndex,
        ratioIndex,
        kneeIndex,
        makeUpIndex,
        automaticMakeUpIndex,
        attackIndex,
        releaseIndex,
        holdIndex,
        latencyIndex,
        linkingIndex,
        lowCutFrequencyIndex,
        oversamplingIndex,
        lowCutEnableIndex,
        lowCutSlopeIndex,
        lowShelfEnableIndex,
        lowShelfFrequencyIndex,
        lowShelfGainIndex,
        lowShelfSlopeIndex,
        peakEnableIndex,
        peakFrequencyIndex,
        peakGainIndex,
        peakBandwidthIndex,
        peakSlopeIndex,
        highShelfEnableIndex,
        highShelfFrequencyIndex,
        highShelfGainIndex,
        highShelfSlopeIndex,
        highCutEnableIndex,
        highCutFrequencyIndex,
        highCutSlopeIndex,
        sideChainSourceIndex,
        mixIndex,
        rangeIndex,
        autoReleaseIndex,
        numParameters
    };

    Dynamics();
    ~Dynamics() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Input 1 is an optional external side chain. */
    int getNumOfInputs() const override;
    void reset() override;
    /** A block whose channel count differs from the input format's comes back unchanged. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    /** The static curve: output level in dB for an input level in dB. */
    static float computeStaticCurve(float level, float threshold, float ratio, float knee);
    /** The power-of-two design length for a rate (rate / 25, to the nearer power of two). */
    static int powerOfTwoLength(double rate);

    void updateGainSignalFilter();
    /** With designSideChain false the side-chain equaliser is left to requestSideChainFilter. */
    /** Picks the path made for the oversampling parameter's factor (allocates nothing). */
    void updateOversamplingFactor(bool designSideChain = true);
    /** Designs the side-chain equaliser at once (format time). */
    void updateSideChainFilter();
    /** Hands a new design to the updater thread, which swaps it in at a block boundary and
        releases the old filter (and its FFT plans) itself; processing keeps the old one until then. */
    void requestSideChainFilter();
    /** Waits until every rebuild handed to the updater so far is in place (for tests and offline
        use). */
    void waitForRebuilds() const;

    /** The equaliser's design grid and the filter, for inspection. */
    int getFilterSize() const noexcept { return m_rate->filterSize; }
    bool hasSideChainFilter() const noexcept { return m_sideChainFilter != nullptr; }
    int getLookAheadLength() const noexcept { return m_lookAheadLength.load(); }
    /** The oversampling round trip's share of the latency, in input samples. */
    int getOversamplingDelay() const noexcept { return m_oversamplingDelay.load(); }
    /** Blocks of up to this many input samples are processed without allocating (4096 unless set). */
    void setMaximumBlockSize(int samples);
    /** Plans for blocks of this size too, when they are longer than planned for. */
    void setEstimatedBlockSize(int samples) override;
    /** A copy of the side-chain spectrum (empty until the first frame). */
    Signal32 getSideChainSpectrum() const;

    /** Held while processing; editors take it to change the writer lists. */
    std::recursive_mutex m_mutex;
    std::vector<BaseAudioWriter*> m_outputWriters;
    std::vector<BaseAudioWriter*> m_gainWriters;
    /** Set by the editor while it shows the side-chain spectrum. */
    std::atomic<bool> m_analysisEnabled{false};

private:
    Signal32 selectSideChain(const std::vector<Signal32>& inputs, const Signal32& main, int mainLength);
    void analyseSideChain(const Signal32& sideChain);
    void computeGains(const Signal32& levels, Signal32& gains);
    float initialEnvelope() const;
    int detectorWindow() const;
    bool isPrepared() const;
    std::unique_ptr<FirFilter> designSideChainFilter(PhaseDistributions& distributions,
                                                     const std::vector<float>& frequencies, int filterSize,
                                                     int channels, int maximumBlock) const;
    void rebuildSideChainFilter();

    TypedProcessorParameter<float> m_threshold;
    TypedProcessorParameter<float> m_ratio;
    TypedProcessorParameter<float> m_knee;
    TypedProcessorParameter<float> m_makeUp;
    BoolProcessorParameter m_automaticMakeUp;
    TypedProcessorParameter<float> m_attack;
    TypedProcessorParameter<float> m_release;
    TypedProcessorParameter<float> m_hold;
    TypedProcessorParameter<float> m_latency;
    TypedProcessorParameter<float> m_linking;
    TypedProcessorParameter<float> m_lowCutFrequency;
    TypedProcessorParameter<int> m_oversampling;
    BoolProcessorParameter m_lowCutEnable;
    TypedProcessorParameter<float> m_lowCutSlope;
    BoolProcessorParameter m_lowShelfEnable;
    TypedProcessorParameter<float> m_lowShelfFrequency;
    TypedProcessorParameter<float> m_lowShelfGain;
    TypedProcessorParameter<float> m_lowShelfSlope;
    BoolProcessorParameter m_peakEnable;
    TypedProcessorParameter<float> m_peakFrequency;
    TypedProcessorParameter<float> m_peakGain;
    TypedProcessorParameter<float> m_peakBandwidth;
    TypedProcessorParameter<float> m_peakSlope;
    BoolProcessorParameter m_highShelfEnable;
    TypedProcessorParameter<float> m_highShelfFrequency;
    TypedProcessorParameter<float> m_highShelfGain;
    TypedProcessorParameter<float> m_highShelfSlope;
    BoolProcessorParameter m_highCutEnable;
    TypedProcessorParameter<float> m_highCutFrequency;
    TypedProcessorParameter<float> m_highCutSlope;
    TypedProcessorParameter<SideChainSource> m_sideChainSource;
    TypedProcessorParameter<float> m_mix;
    TypedProcessorParameter<float> m_range;
    BoolProcessorParameter m_autoRelease;

    /** What depends on the oversampled rate, made for every factor when the format is set, so
        that a change of factor while running only picks one. */
    struct RatePath
    {
        LookAheadGainPath path;
        SampleRateConversion analysisDownsampler;
        std::vector<float> filterFrequencies;
        int filterSize = 0;
    };
    static constexpr int maximumFactor = 4;
    void preparePaths();

    std::array<RatePath, maximumFactor> m_rates;
    RatePath* m_rate = &m_rates[0];
    LookAheadGainPath* m_path = &m_rates[0].path;
    CompressorCurve m_curve;
    int m_maximumBlockSize = 4096;
    std::atomic<int> m_lookAheadLength{0};
    std::atomic<int> m_factor{1};
    std::atomic<int> m_oversamplingDelay{0};
    PhaseDistributions m_phaseDistributions;
    std::unique_ptr<FirFilter> m_sideChainFilter;
    /** The factor the side-chain filter was designed for; another factor's filter waits unused
        for its replacement. */
    int m_sideChainFilterFactor = 1;
    std::vector<Signal32> m_filteredSideChain;
    /** The side chain's last block length, for running a new side-chain filter once before use. */
    std::atomic<int> m_sideChainBlock{0};
    SignalQueue<Signal32> m_analysisQueue;
    FourierTransform m_fourierTransform;
    Signal32 m_sideChainSpectrum;
    Signal32 m_analysisWindow;
    int m_analysisSize = 0;
    mutable std::mutex m_spectrumMutex;
    /** The updater's own, as the design runs beside format changes. */
    PhaseDistributions m_updaterPhaseDistributions;
    /** Advanced by a format change, so that a design for the old format is dropped. */
    unsigned m_formatGeneration = 0;
    std::atomic<long> m_rebuildsRequested{0};
    std::atomic<long> m_rebuildsDone{0};
    /** Last, so that its worker stops before the members it uses go. */
    std::unique_ptr<UpdateSequencer<bool>> m_updater = std::make_unique<UpdateSequencer<bool>>();
};
} // namespace velmor::audio
