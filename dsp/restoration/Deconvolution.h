#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/OwnedParameters.h"
#include "dsp/signal/SignalQueue.h"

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
    and output spectra are followed for display. */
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

    /** |first channel's polynomial| on the design grid, read by frequency from a filter at
        filterRate; ones for an empty one. */
    Signal32 getMagnitudesFromFilterCoefficients(const Signal32& coefficients, double filterRate);
    void updateFilter();
    void updateEmphasisLevels();
    void updateTargetMagnitudes(const Signal32& sourceMagnitudes);

private:
    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    int mode(int id) const { return static_cast<int>(std::nearbyint(value(id))); }
    void estimate();
    void runAnalyzers(const Signal32& input, const Signal32& output);
    /** Makes response the current design: heard at once when nothing is heard yet, else faded
        in. */
    void installImpulseResponse(const Signal32& response);
    void startSettling(const Signal32& response);

    OwnedParameters m_parameters;
    mutable std::recursive_mutex m_lock;
    Signal32 m_sourceFilter;
    double m_sourceFilterRate = 0.0;
    int64_t m_frameCount = 0;
    double m_secondsSinceRedesign = 0.0;
    Signal32 m_targetFilter;
    double m_targetFilterRate = 0.0;

    // Two inverse filters run on the same input. A new design goes to the one not heard, which
    // is faded in once its output has settled on the new taps; a design that arrives during a
    // fade waits for it to end.
    FirFilter m_filters[2]{FirFilter(Signal32(1, 1, 1.0f)), FirFilter(Signal32(1, 1, 1.0f))};
    int m_active = 0;
    bool m_hasResponse = false;
    Signal32 m_currentResponse;
    Signal32 m_pendingResponse;
    int m_fadeLength = 1;
    /** Samples the idle filter still needs before it can be heard; 0 when none is waiting. */
    int m_settleRemaining = 0;
    /** Samples into the fade, -1 while none is under way. */
    int m_fadePosition = -1;
    std::vector<Signal32> m_filterOutputs[2];

    Signal32 m_estimationWindow;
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

    int m_analyzerSize = 0;
    int m_analyzerHop = 0;
    FourierTransform m_analyzerFft;
    Signal32 m_analyzerWindow;
    SignalQueue<Signal32> m_inputAnalyzerQueue;
    SignalQueue<Signal32> m_outputAnalyzerQueue;
    Signal32 m_inputSpectrum;
    Signal32 m_outputSpectrum;
};
} // namespace velmor::audio
