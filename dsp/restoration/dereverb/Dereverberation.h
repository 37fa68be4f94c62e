#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/OwnedParameters.h"
#include "dsp/restoration/dereverb/ReverbTimeEstimator.h"
#include "dsp/restoration/dereverb/VoiceMaskModel.h"
#include "dsp/signal/SignalQueue.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Removes late reverberation. Each frame gets a reverb mask per bin, from a voice model or
    from a decaying-envelope model set by a reverb time, that is smoothed over time and
    frequency and splits the frame into a direct and a reverb part mixed at two levels. Around
    it: an emphasis equaliser on the suppression, a residual output, an automatic reverb-time
    estimate, and an early-reflection correction filter learnt from the input and applied before
    the analysis. Stereo is processed as mid and side.

    The voice mode needs a model installed with setVoiceModel; without one the decay model is
    used whatever the mode says. */
class Dereverberation : public BaseSpectralProcessor
{
public:
    enum class ProcessingMode : int
    {
        voice,
        other
    };
    enum class ERCMode : int
    {
        disabled,
        estimate,
        enabled
    };
    enum ParameterId
    {
        processingMode,
        voiceDetectionSensitivity,
        reverbTime,
        inputReverbLevel,
        erMode,
        enableErCurve,
        erFilterGain,
        erLowCutFrequency,
        erHighCutFrequency,
        estimateReverbTime,
        enableDrySignal,
        outputDryLevel,
        enableReverbSignal,
        outputReverbLevel,
        enableEmphasisFilter,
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
        highShelfSlope,
        spectralSmoothing,
        residualMode,
        parameterCount
    };

    Dereverberation();
    ~Dereverberation() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    void flush() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override { return "DeRoomcast 3"; }
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    /** Without the voice model every frame gives one frame, made in place without allocating. */
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    void generateWindows() override;
    /** A change of the smoothing, the emphasis or the early-reflection filter is prepared here,
        at once, so that the processing allocates nothing for it. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;

    /** Installs (or, with null, removes) the voice model; the current sensitivity is applied to
        it at once. */
    void setVoiceModel(std::shared_ptr<VoiceMaskModel> model);
    bool isVoiceModeAvailable() const;

    /** Copies made under the processor lock, for the editor. */
    Signal32 getLastInputMagnitudes() const;
    Signal32 getLastOutputMagnitudes() const;
    /** emphasis gains times the reverb estimate. */
    Signal32 getReverbCurve() const;

    // Early reflections.
    /** The learnt colouring, a copy under the lock; empty when there is none. */
    Signal32 getEarlyReflectionEstimate() const;
    /** The rate the estimate's bins belong to (0 when unknown). */
    double getEarlyReflectionEstimateRate() const;
    /** Installs a stored estimate (outside input). Refused (false, nothing changed, the reason in
        error) unless it has 1 to 64 channels of 2 to 65537 finite, positive ratios; a rate, when
        given, must lie in 1 kHz .. 768 kHz. A rate of 0 means the bins are as far apart in Hz as
        the current analysis bins. Values are held to the learnt range and the estimate is brought
        to the current channel count and bins, by frequency. */
    bool setEarlyReflectionEstimate(const Signal32& estimate, double rate, std::string& error);
    /** Forgets the estimate (a new learning run starts); under the lock. */
    void clearEarlyReflectionEstimate();
    /** Takes the processor lock: the impulse response of the estimate, or the correction it
        gives (applyBand). Empty when there is no estimate. */
    Signal32 getImpulseResponseEstimate(bool applyBand) const;
    /** Band-and-gain curve of the correction at the frequencies (one channel). */
    Signal32 getEarlyReflectionsFilter(const std::vector<float>& frequencies) const;
    void updateErFilter();
    /** Brings a stored estimate to the current channel count and, by frequency, to the current
        bins. */
    void updateChannelFormat();
    bool hasEarlyReflectionFilter() const;
    int getEstimationFrameSize() const noexcept { return m_estimationFrameSize; }

    /** Holds a sinusoid's main lobe (three bins of nearly equal phase after removing the
        alternating sign of odd bins) at the reference values. */
    static Signal32 suppressSpectralPeaks(const Signal32& values, const Signal32& reference, const Signal32& phases);
    /** The same into result, with a work row kept by the caller; result must not be values. */
    static void suppressSpectralPeaks(const Signal32& values, const Signal32& reference, const Signal32& phases,
                                      Signal32& result, std::vector<float>& row);
    /** change / smoothed change held to [0.3, 5]; a bin without any change counts as 1. */
    static Signal32 fluxRatio(const Signal32& change, const Signal32& smoothed);
    /** The same into ratio, whose storage is kept when it is large enough. */
    static void fluxRatio(const Signal32& change, const Signal32& smoothed, Signal32& ratio);

    void updateSmoothingFilter();
    void updateEmphasisGains();

private:
    struct InputBlock
    {
        Signal32 magnitudes;
        Signal32 phases;
        float energyRatio = 0.0f;
    };

    template <typename E>
    void addChoice(const std::string& name, const std::vector<std::string>& labels, E defaultValue);
    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    bool isOn(int id) const { return value(id) >= 0.5f; }
    bool usesVoiceModel() const;
    int channels() const { return m_inputFormat.getNumChannels(); }
    int bins() const { return m_frameSize / 2 + 1; }
    void applyParameterChanges();
    void makeFrameState();
    void estimateEarlyReflections(const Signal32& input);
    /** The frame's energy ratio to the frame before; runs the reverb-time estimate. */
    float analyseFrame(const Signal32& mag);
    /** The decay model's mask of the frame, into m_frameMask. */
    void otherMask(const Signal32& mag, float energyRatio);
    /** Follows the mask and applies it: the frame's output magnitudes (m_frameOutput). */
    const Signal32& applyMask(const Signal32& mask, const Signal32& magnitudes, float energyRatio,
                              const Signal32* frameGains);
    void voiceMasks(const Signal32& mag);
    /** The short-time powers of the middle of the frame (the synthesis support), per bin of the
        short analysis and summed over neighbouring bins, into m_shortPowers. */
    void analyseShortTime(const Signal32& windowedFrame);
    /** Marks the short-time bins whose power keeps under a free decay from the powers a few hops
        before (m_shortTail), at the given power decay per hop. */
    void findShortTimeTails(float powerStep, bool lowDirectToReverb);
    /** From the free tails heard so far, the factor for the reverb share (m_shareScale). */
    void measureShareScale(float decay);
    Signal32 estimateAt(int channelCount, int binCount, double rate) const;

    OwnedParameters m_parameters;
    std::vector<std::unique_ptr<ProcessorParameter>> m_choiceParameters;
    std::vector<float> m_binFrequencies;
    SignalQueue<Signal32> m_dryQueue;
    SignalQueue<Signal32> m_outputQueue;
    std::deque<InputBlock> m_inputBlocks;
    std::deque<Signal32> m_maskQueue;
    Signal32 m_maskState;
    /** The mask state starts from the next frame's mask. */
    bool m_maskStateFresh = true;
    // Storage kept from block to block, so that steady processing allocates nothing.
    std::vector<Signal32> m_filteredInput;
    Signal32 m_midSideInput;
    Signal32 m_midSideOutput;
    Signal32 m_wetOutput;
    Signal32 m_dryOutput;
    Signal32 m_frameMagnitudes;
    Signal32 m_framePhases;
    Signal32 m_frameMask;
    Signal32 m_frameGains;
    Signal32 m_frameOutput;
    std::vector<float> m_smoothingRow;
    Signal32 m_estimationFrame;
    ComplexSignal32 m_estimationSpectrum;
    Signal32 m_estimationMagnitudes;
    Signal32 m_estimationPhases;
    Signal32 m_estimationChange;
    Signal32 m_estimationSmoothed;
    Signal32 m_estimationRatio;
    Signal32 m_estimationPeaks;
    std::vector<float> m_peakPhases;
    Signal32 m_directFraction;
    // Per bin, the level a tail found there may still have (0 outside a tail).
    Signal32 m_tailEnvelope;
    // Per bin, the reverberation power the direct sound estimated so far would leave at a share
    // of 1 per hop. Against it the power of the free tails measures how much reverberation the
    // room returns for its direct sound.
    Signal32 m_unitReverb;
    double m_freeTailPower = 0.0;
    double m_unitTailPower = 0.0;
    // The factor (1 or more) the reverb share is raised by for a room heard to return more
    // reverberation than the set level allows for.
    float m_shareScale = 1.0f;
    // A short analysis of each frame's middle, which tells a gap between words from the speech
    // a long frame shares it with.
    int m_shortSize = 0;
    FourierTransform m_shortTransform;
    Signal32 m_shortWindow;
    Signal32 m_shortFrame;
    ComplexSignal32 m_shortSpectrum;
    Signal32 m_shortPowers;
    std::vector<Signal32> m_shortPast;
    int m_shortIndex = 0;
    // Per short bin, the power a tail found there may still have (0 outside a tail).
    Signal32 m_shortTail;
    // Per long bin, the gain the short analysis gives this frame alone (1 where it finds no tail).
    Signal32 m_shortGains;
    bool m_hasShortPowers = false;
    bool m_shortGap = false;
    // The share of the short power of the frame's middle found in tails (1 without an analysis).
    double m_shortTailShare = 1.0;
    // The share of the frame's power the decay model finds direct.
    float m_frameDirectShare = 0.0f;
    float m_previousEnergy = 0.0f;
    float m_attackRate = 0.0f;
    float m_releaseRate = 0.0f;
    float m_releaseTimeMs = 100.0f;
    Signal32 m_reverbEstimate;
    Signal32 m_emphasisGains;
    Signal32 m_unityGains;
    Signal32 m_smoothedMagnitudes;
    // Smoothed powers, now and of the last frames (the oldest at m_pastIndex).
    Signal32 m_smoothedPowers;
    std::vector<Signal32> m_pastPowers;
    int m_pastIndex = 0;
    std::vector<float> m_smoothingKernel;
    mutable std::mutex m_smoothingMutex;
    Signal32 m_lastInputMagnitudes;
    Signal32 m_lastOutputMagnitudes;
    std::shared_ptr<VoiceMaskModel> m_voiceModel;

    ReverbTimeEstimator m_reverbTimeEstimator;
    // Always running: the decay rate the input shows, whatever "Reverb time" says.
    ReverbTimeEstimator m_decayWatcher;

    int m_estimationFrameSize = 0;
    int m_estimationHop = 0;
    Signal32 m_estimationWindow;
    std::vector<float> m_estimationBinFrequencies;
    FourierTransform m_estimationTransform;
    SignalQueue<Signal32> m_estimationQueue;
    Signal32 m_previousEstimationMagnitudes;
    Signal32 m_earlyReflectionEstimate;
    double m_estimateRate = 0.0;
    double m_estimateWeight = 0.0;
    std::vector<float> m_fluxKernel;
    std::unique_ptr<FirFilter> m_earlyReflectionFilter;
};
} // namespace velmor::audio
