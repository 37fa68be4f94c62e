#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/LinearPrediction.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/OwnedParameters.h"
#include "dsp/processor/UpdateSequencer.h"
#include "dsp/signal/SignalQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Removes the colouring a linear filter left on a recording. The colouring is modelled as
    all-pole: linear prediction on the loud frames of the input learns the prediction-error
    polynomial A (the source filter), whose magnitude |A| times a target spectrum, normalised,
    bounded and optionally weighted by an emphasis curve, is realised as a 50 ms minimum-phase
    FIR filter followed by a master gain. A new filter is cross-faded in, never swapped. Input
    and output spectra are followed for display.

    Processing allocates nothing once running and never designs: the redesigns that learning and
    parameter changes ask for are made on an updater thread, the filters set by the other
    methods on the calling thread, and each is handed over at a block boundary. */
class Deconvolution : public BaseAudioProcessor
{
public:
    enum class EstimationMode : int
    {
        seedOnly,
        learn,
        hold
    };
    enum class TargetModel : int
    {
        automatic,
        music,
        musicDark,
        musicLessHarsh,
        speech,
        custom
    };
    enum ParameterId
    {
        estimationMode,
        estimationThreshold,
        filterLength,
        targetModel,
        masterGain,
        enableAnalyzers,
        enableEmphasis,
        pointActive1,
        pointFrequency1 = pointActive1 + 12,
        pointLevel1 = pointFrequency1 + 12,
        parameterCount = pointLevel1 + 12
    };
    static constexpr int pointCount = 12;
    /** How far the correction may rise above or fall below its weighted mean. */
    static constexpr float maximumCorrectionDb = 30.0f;
    /** Length of the cross-fade between an old and a new inverse filter. */
    static constexpr double crossFadeSeconds = 0.01;
    /** Limits of a filter from outside. */
    static constexpr int maximumFilterChannels = 64;
    static constexpr int maximumFilterCoefficients = 65536;

    Deconvolution();
    ~Deconvolution() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Setting "EstimationMode" to learn starts learning afresh, also when it already was. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override { return "Tonemend"; }

    /** Installs coefficients of a source filter (outside input: stored settings, presets, filter
        files). Refused (false, nothing changed, the reason in error) unless they are 1 to 64
        channels of 1 to 65536 finite values with a0 not 0, at a rate of 1 kHz to 768 kHz. */
    bool setSourceFilter(const Signal32& coefficients, double rate, std::string& error);
    /** The same for the target filter; coefficients without samples remove it. */
    bool setTargetFilter(const Signal32& coefficients, double rate, std::string& error);
    /** Why setSourceFilter (allowEmpty false) or setTargetFilter (true) would refuse the
        coefficients, or empty: for readers that check everything before they change anything. */
    static std::string checkFilterCoefficients(const Signal32& coefficients, double rate, bool allowEmpty);

    /** Copies made under the lock, for the editor and for saving. */
    Signal32 getSourceFilter(double& rate) const;
    Signal32 getTargetFilter(double& rate) const;
    Signal32 getCorrectionMagnitudes() const;
    Signal32 getInputSpectrum() const;
    Signal32 getOutputSpectrum() const;
    /** The correction magnitudes and both spectra, copied only when processing does not hold
        the lock (a display's timer must not wait for a block); false, nothing changed, else. */
    bool tryGetDisplay(Signal32& correction, Signal32& inputSpectrum, Signal32& outputSpectrum) const;
    /** The impulse response now being faded in (one per channel). */
    Signal32 getImpulseResponse() const;
    std::vector<float> getBinFrequencies() const;
    int64_t getFrameCount() const;

    /** Designs the filter from the current settings on the calling thread (not the processing
        one) and hands it over. */
    void updateFilter();

private:
    /** A designed filter on its way to the processing thread; once installed, it carries what
        it displaced back to a thread that may free it. */
    struct Design
    {
        std::unique_ptr<FirFilter> filter;
        Signal32 response;
        Signal32 correction;
        unsigned generation = 0;
        uint64_t serial = 0;
    };
    static constexpr int retiredSlots = 8;
    using Retired = std::array<std::unique_ptr<Design>, retiredSlots>;

    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    int mode(int id) const { return static_cast<int>(std::nearbyint(value(id))); }
    /** Analyses the queued frames, at most the work a call of blockLength samples is given: a
        frame left unfinished is taken up by the next call. */
    void estimate(int blockLength);
    /** Windows the oldest queued frame and begins its analysis; false for a frame too quiet. */
    bool startAnalysis(int channels, int coefficients);
    /** True once every channel of the frame is analysed. */
    bool continueAnalysis(int channels, int coefficients, long long& budget);
    /** The frame's predictor into the source filter. */
    void takeAnalysis(int coefficients, double rate);
    /** No source filter, with storage for the longest one. Under m_lock. */
    void forgetSourceFilter();
    void runAnalyzers(const Signal32& input, const Signal32& output);

    // The design, under m_designLock (which is taken before m_lock, never by processing).
    /** |first channel's polynomial| on the design grid, read by frequency from a filter at
        filterRate; ones for an empty one. */
    Signal32 getMagnitudesFromFilterCoefficients(const Signal32& coefficients, double filterRate);
    void updateEmphasisLevels();
    void updateTargetMagnitudes(const Signal32& sourceMagnitudes);
    /** A new design from a snapshot of the settings; null before a format is set. */
    std::unique_ptr<Design> makeDesign();
    std::unique_ptr<Design> makeDesignUnderLock();

    // Hand-over, under m_lock.
    /** Swaps the design in (the filter waits for a fade under way); design keeps what it
        displaced, or the whole design when it is stale. */
    void installDesign(std::unique_ptr<Design>& design);
    void startSettling(Design& design);
    /** Parks a design for a thread that may free it; false when every slot is taken. */
    bool retire(std::unique_ptr<Design>& design);
    int countFreeRetiredSlots() const;
    void takeRetired(Retired& into);
    /** Processing thread: asks the updater for a design from the current settings. */
    void requestDesign();

    OwnedParameters m_parameters;
    mutable std::recursive_mutex m_lock;
    std::mutex m_designLock;
    Signal32 m_sourceFilter;
    double m_sourceFilterRate = 0.0;
    int64_t m_frameCount = 0;
    double m_secondsSinceRedesign = 0.0;
    Signal32 m_targetFilter;
    double m_targetFilterRate = 0.0;

    // Two inverse filters run on the same input. A new design goes to the one not heard, which
    // is faded in once its output has settled on the new taps; a design that arrives during a
    // fade waits for it to end.
    std::unique_ptr<FirFilter> m_filters[2]{std::make_unique<FirFilter>(Signal32(1, 1, 1.0f)),
                                            std::make_unique<FirFilter>(Signal32(1, 1, 1.0f))};
    int m_active = 0;
    Signal32 m_currentResponse;
    /** Taken up when the fade under way ends. */
    std::unique_ptr<Design> m_pending;
    Retired m_retired;
    /** Format generation and the serial of the newest settings snapshot installed: a design
        made from older settings is dropped. */
    unsigned m_generation = 0;
    uint64_t m_designSerial = 0;
    uint64_t m_installedSerial = 0;
    bool m_emphasisChanged = false;
    bool m_targetChanged = false;
    std::atomic<int> m_blockSize{0};
    int m_fadeLength = 1;
    /** Samples the idle filter still needs before it can be heard; 0 when none is waiting. */
    int m_settleRemaining = 0;
    /** Samples into the fade, -1 while none is under way. */
    int m_fadePosition = -1;
    std::vector<Signal32> m_filterOutputs[2];

    /** The analysis of the frame under way, of which channel, at which filter length. */
    LinearPrediction::Steps m_analysis;
    int m_analysisChannel = 0;
    int m_analysisCoefficients = 0;
    Signal32 m_estimationWindow;
    Signal32 m_estimationFrame;
    std::vector<double> m_predictor;
    std::vector<double> m_correlation;
    std::vector<float> m_averagePredictor;
    Signal32 m_output;
    int m_designSize = 0;
    std::vector<float> m_binFrequencies;
    Signal32 m_binWeights;
    FourierTransform m_fft;
    /** Kept, so that its transform is planned once (by setFormat's first design), not at every
        redesign while processing. */
    PhaseDistributions m_phase;
    Signal32 m_correctionMagnitudes;
    Signal32 m_targetMagnitudes;
    Signal32 m_emphasisLevels;
    SignalQueue<Signal32> m_estimationQueue;
    // The settings a design reads, copied from the ones above under both locks.
    Signal32 m_designSource;
    double m_designSourceRate = 0.0;
    Signal32 m_designTarget;
    double m_designTargetRate = 0.0;

    int m_analyzerSize = 0;
    int m_analyzerHop = 0;
    FourierTransform m_analyzerFft;
    Signal32 m_analyzerWindow;
    SignalQueue<Signal32> m_inputAnalyzerQueue;
    SignalQueue<Signal32> m_outputAnalyzerQueue;
    Signal32 m_analyzerFrame;
    Signal32 m_analyzerSum;
    ComplexSignal32 m_analyzerSpectrum;
    Signal32 m_analyzerMagnitudes;
    /** Sized with the format; read as empty until the first analysis. */
    Signal32 m_inputSpectrum;
    Signal32 m_outputSpectrum;
    bool m_spectraFollowed = false;
    // Last, so that its thread stops before the members its jobs use go.
    std::unique_ptr<UpdateSequencer<std::unique_ptr<Design>>> m_updater =
        std::make_unique<UpdateSequencer<std::unique_ptr<Design>>>();
};
} // namespace velmor::audio
