#pragma once

#include "dsp/blocks/CircularBuffer.h"
#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/BaseAudioProcessor.h"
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
/** A twelve-band parametric equalizer realised with long FIR filters of minimum, mixed or
    linear phase. A parameter change is designed on a background thread while the old filters
    keep running, and installed with a one-block cross-fade. A two-slot spectrum analyzer
    measures input and output for the editor panels while one is open. */
class FirEqualizer : public BaseAudioProcessor
{
public:
    enum FilterType : int
    {
        lowShelf,
        peak,
        highShelf,
        lowCut,
        notch,
        bandPass,
        highCut,
        tilt,
        disabled
    };
    enum ChannelMode : int
    {
        both,
        mid,
        side,
        left,
        right
    };
    enum PhaseMode : int
    {
        minimumPhase,
        mixedPhase,
        linearPhase
    };
    enum AnalyzerMode : int
    {
        analyzerDisabled,
        inputMid,
        inputSide,
        inputLeft,
        inputRight,
        outputMid,
        outputSide,
        outputLeft,
        outputRight
    };

    static constexpr int numBands = 12;

    /** Parameter ids. */
    enum ParameterId : int
    {
        filterTypeId = 0,
        frequencyId = 12,
        gainId = 24,
        bandWidthId = 36,
        slopeId = 48,
        channelModeId = 60,
        masterGainId = 72,
        phaseModeId = 73,
        latencyId = 74,
        gainBandwidthLinkId = 75,
        analyzerMode1Id = 76,
        analyzerMode2Id = 77,
        autoGainId = 78,
        resonanceId = 79,
        soloId = 91,
        bypassId = 103,
        numParameters = 115
    };

    /** Everything a design reads: the parameters and the geometry of the format. Copies are
        snapshots for the design thread. */
    struct FilterParams
    {
        TypedProcessorParameter<PhaseMode> phaseMode;
        TypedProcessorParameter<float> latency;
        BoolProcessorParameter autoGain;
        TypedProcessorParameter<float> masterGain;
        std::array<TypedProcessorParameter<FilterType>, numBands> filterType;
        std::array<TypedProcessorParameter<float>, numBands> frequency;
        std::array<TypedProcessorParameter<float>, numBands> gain;
        std::array<TypedProcessorParameter<float>, numBands> bandWidth;
        std::array<TypedProcessorParameter<float>, numBands> slope;
        std::array<TypedProcessorParameter<float>, numBands> resonance;
        std::array<TypedProcessorParameter<ChannelMode>, numBands> channelMode;
        std::array<BoolProcessorParameter, numBands> bypass;
        std::array<BoolProcessorParameter, numBands> solo;
        BoolProcessorParameter gainBandwidthLink;
        int fftSize = 0;
        int filterLength = 0;
        double sampleRate = 0.0;
        int channels = 0;
        std::vector<float> binFrequencies;
        Signal32 autoGainWeighting;
        /** Counts formats, so that a design made for an earlier one is recognised. */
        uint64_t formatGeneration = 0;

        /** Sets the geometry for a format. */
        void setGeometry(int numChannels, double rate);
    };

    struct FilterResults
    {
        std::unique_ptr<FirFilter> msFilter;
        std::unique_ptr<FirFilter> mainFilter;
        bool crossChannel = false;
        uint64_t formatGeneration = 0;
        /** The output gain the design applied; kept for inspection. */
        float gain = 1.0f;
        /** The count of samples seen up to which the filters have run over the recent input, in
            the stream of that number; -1 when they start from silence. */
        int64_t upToDateAt = -1;
        uint64_t stream = 0;
    };

    FirEqualizer();
    ~FirEqualizer() override;

    /** Refuses, changing nothing, formats of unequal channel count or sample rate; otherwise
        designs at once. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Keeps gain times band width when linked, and lets one solo play at a time. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The single-block form on the first input. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override { return "Rerorove 2"; }

    /** The latency of the current phase mode and filters, in samples. */
    int getLatency() const;

    // Design, from a snapshot only, so that it can run on any thread.
    static FilterResults calculateFilters(const FilterParams& p);
    /** One band's linear magnitude at each frequency, as the design applies it. */
    static Signal32 evaluateBand(const std::vector<float>& frequencies, FilterType type, float fc, float gain,
                                 float width, float slope, float resonance, bool soloed);
    /** One impulse response per channel of magnitude (fftSize/2 + 1 linear gains each). */
    static Signal32 calculateImpulseResponse(const FilterParams& p, const Signal32& magnitude);
    static int calculateWindowLength(const Signal32& impulse, const Signal32& magnitude, const FilterParams& p);
    static Signal32 generateWindow(const FilterParams& p, int length);
    /** The output gain, with auto gain applied when it is on and nothing is soloed. */
    static float calculateOutputGain(const FilterParams& p, const Signal32& bothMidSideLeftRight);

    /** Clears the displayed spectra, so that they restart from the current signal. */
    void resetAnalyzer();
    /** A shared copy of a slot's spectrum (0 or 1); clears the updated flag. */
    Signal32 takeAnalysis(int slot);

    /** Open editor panels; the analyzer runs while it is above 0. */
    std::atomic<int32_t> editorCount{0};
    std::atomic<int32_t> analyzerBlockSize{4096};
    std::atomic<float> analyzerDropRate{48.0f};
    std::atomic<float> analyzerTilt{0.0f};
    std::atomic<bool> analysisUpdated{false};

    const FilterParams& getFilterParams() const { return m_filterParams; }
    /** Designs taken over by process since construction; for inspection. */
    int getDesignsTakenOver() const { return m_designsTakenOver.load(); }

private:
    int latencyFor(bool twoStages) const;
    void updateFilterAsynch();
    /** Filters into the working blocks; returns a shared copy of the one that holds the result. */
    Signal32 applyFilters(const Signal32& input, Signal32& intermediate);
    /** Sizes the rings for the longest latency and history at this format. */
    void prepareRings();
    /** Makes the working blocks for blocks of n samples, where they are smaller. */
    void ensureWorkingBlocks(int channels, int n);
    /** The input of this block delayed by delay samples, from the input ring. */
    void readDry(int delay, Signal32& dry) const;
    void install(FilterResults& results);
    /** Runs new filters once, on the design thread, over blocks of the history's and the
        processing block's length and every power of two a catch-up may run, so that their first
        use while processing allocates nothing. */
    static void prepareForUse(FilterResults& results, int channels, int historyLength, int blockSize);
    /** Brings newly installed filters up to date with the recent input. */
    void bringUpToDate();
    /** Design thread: runs new filters over the recent input, copied under the lock, so that
        taking them over costs only the samples that came in since. */
    void runOverHistory(FilterResults& results, int length);
    /** Runs the waiting design's filters over up to budget samples of the input they have not
        seen (from the last filter length on when they are from another stream or further
        behind); true once they are up to date, or when they are to start from silence. */
    bool catchUpWaiting(int budget);
    void feedAnalyzer(const Signal32& dry, const Signal32& output);
    void updateAnalysis(const Signal32& block, int hop, bool input);

    mutable std::recursive_mutex m_lock;
    std::unique_ptr<FirFilter> m_mainFilter;
    std::unique_ptr<FirFilter> m_msFilter;
    bool m_crossChannel = false;
    // The recent input (for the delayed dry path and to bring a new filter up to date) and the
    // recent mid/side signal, in rings sized at format time, so that steady blocks allocate nothing.
    CircularBuffer<Signal32> m_inputRing;
    CircularBuffer<Signal32> m_midSideRing;
    int64_t m_samplesSeen = 0;
    /** Counts the restarts of the stream (resets and formats), so that filters brought up to date
        with an earlier one are recognised. */
    uint64_t m_stream = 0;
    int m_dryDelay = 0;
    // Working blocks, kept from block to block.
    std::vector<Signal32> m_mainOutputs;
    std::vector<Signal32> m_midSideOutputs;
    Signal32 m_summed;
    Signal32 m_midSide;
    Signal32 m_output;
    Signal32 m_dry;
    Signal32 m_previousDry;
    // Kept for taking over a design: the recent input that brings the new filters up to date,
    // their output while doing so, and the cross-fade.
    Signal32 m_history;
    std::vector<Signal32> m_historyOutputs;
    Signal32 m_crossFade;
    /** The length of the last block, for getting a design's filters ready to run. */
    std::atomic<int> m_lastBlockSize{0};
    SignalQueue<Signal32> m_analyzerInputQueue;
    SignalQueue<Signal32> m_analyzerOutputQueue;
    FourierTransform m_analyzerFft;
    Signal32 m_analysisBuffer;
    Signal32 m_analyzerWindow;
    std::mutex m_analysisMutex;
    std::array<Signal32, 2> m_analysisSpectra;
    FilterParams m_filterParams;
    std::array<TypedProcessorParameter<AnalyzerMode>, 2> m_analyzerMode;
    /** A design taken from the design thread, catching up with the input before it is heard. */
    FilterResults m_waiting;
    bool m_hasWaiting = false;
    std::unique_ptr<UpdateSequencer<FilterResults>> m_designSequencer;
    std::atomic<int> m_designsTakenOver{0};
};
} // namespace velmor::audio
