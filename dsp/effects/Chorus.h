#pragma once

#include "dsp/blocks/Delay.h"
#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FractionalDelay.h"
#include "dsp/blocks/ModulationGenerator.h"
#include "dsp/blocks/PhaseRandomization.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/SignalQueue.h"

#include <array>
#include <list>
#include <mutex>

namespace velmor::audio
{
/** A chorus of up to six voices. Each voice filters the (pre-delayed) input through its own
    15 ms random-phase FIR whose magnitude is the post equaliser, delays it by a sinusoidally
    swinging fractional delay and weights its power by a sinusoid; the voices are summed,
    normalised by the square root of their count and mixed with the dry input. */
class Chorus : public BaseAudioProcessor
{
public:
    static constexpr int maximumVoices = 6;
    /** Diffusion response length in seconds. */
    static constexpr float diffusionSeconds = 0.015f;

    enum ParameterIndex
    {
        voiceCountIndex,
        dryLevelIndex,
        effectLevelIndex,
        frequencyModulationRateIndex,
        frequencyModulationDepthIndex,
        amplitudeModulationRateIndex,
        amplitudeModulationDepthIndex,
        preDelayIndex,
        stereoSpreadIndex,
        equalizerEnabledIndex,
        postHighPassCutOffIndex,
        postHighPassSlopeIndex,
        postLowShelfCutOffIndex,
        postLowShelfGainIndex,
        postLowShelfSlopeIndex,
        postHighShelfCutOffIndex,
        postHighShelfGainIndex,
        postHighShelfSlopeIndex,
        postLowPassCutOffIndex,
        postLowPassSlopeIndex,
        bypassDryIndex,
        bypassEffectIndex,
        enableHighPassIndex,
        enableLowShelfIndex,
        enablePeakIndex,
        enableHighShelfIndex,
        enableLowPassIndex,
        postPeakFrequencyIndex,
        postPeakGainIndex,
        postBandWidthIndex,
        postPeakSlopeIndex,
        numParameters
    };

    Chorus();
    ~Chorus() override;

    /** False for unequal or unusable sample rates (not finite, not positive, above
        effects::maximumSampleRate). */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;

    /** Builds one diffusion response per voice from the post equaliser and installs them. */
    void updateDiffusor(int voiceCount);
    /** The cached fade-in (1 - cos(pi k / length)) / 2 in every output channel. */
    const Signal32& getSinusRamp(int length);
    /** The sum of the first count voice signals, each weighted and passed through its delay. */
    Signal32 modulate(const std::vector<Signal32>& voices, int count);

    /** The equaliser's magnitude on the diffusion filters' frequency grid (bins 0 .. N/2). */
    Signal32 getEqualizerMagnitude() const;
    /** The responses installed in the diffusor, one per voice. */
    const std::vector<Signal32>& getDiffusionResponses() const { return m_responses; }
    /** The voice delays' excursion in seconds: the delay swings over twice this. */
    float getModulationDepthSeconds() const;

    std::recursive_mutex m_mutex;
    /** Not owned; add and remove under m_mutex. */
    std::list<BaseAudioWriter*> m_writers;

private:
    void setUpVoiceModulation(bool restartPhases);
    int diffusionLength() const;
    int preDelaySamples() const;
    void tellWriters(const Signal32& block);

    float m_previousEffectGain = 0.0f;
    float m_previousDryGain = 1.0f;
    Signal32 m_ramp;
    SignalQueue<Signal32> m_inputHistory;
    FirFilter m_diffusor;
    std::array<FractionalDelay, maximumVoices> m_voiceDelays;
    Delay<float> m_preDelay;
    std::array<ModulationGenerator, maximumVoices> m_amplitudeModulators;
    std::array<PhaseRandomization, maximumVoices> m_phaseRandomizations;
    std::vector<Signal32> m_responses;
    /** The running phase of each voice's delay sweep and the rate it runs at. */
    std::array<float, maximumVoices> m_voicePhases{};
    float m_voiceRate = 0.0f;
    int m_modulatedVoices = 0;

    TypedProcessorParameter<int> m_voiceCount;
    TypedProcessorParameter<float> m_dryLevel;
    TypedProcessorParameter<float> m_effectLevel;
    TypedProcessorParameter<float> m_frequencyModulationRate;
    TypedProcessorParameter<float> m_frequencyModulationDepth;
    TypedProcessorParameter<float> m_amplitudeModulationRate;
    TypedProcessorParameter<float> m_amplitudeModulationDepth;
    TypedProcessorParameter<float> m_preDelayTime;
    TypedProcessorParameter<float> m_stereoSpread;
    BoolProcessorParameter m_equalizerEnabled;
    TypedProcessorParameter<float> m_postHighPassCutOff;
    TypedProcessorParameter<float> m_postHighPassSlope;
    TypedProcessorParameter<float> m_postLowShelfCutOff;
    TypedProcessorParameter<float> m_postLowShelfGain;
    TypedProcessorParameter<float> m_postLowShelfSlope;
    TypedProcessorParameter<float> m_postHighShelfCutOff;
    TypedProcessorParameter<float> m_postHighShelfGain;
    TypedProcessorParameter<float> m_postHighShelfSlope;
    TypedProcessorParameter<float> m_postLowPassCutOff;
    TypedProcessorParameter<float> m_postLowPassSlope;
    BoolProcessorParameter m_bypassDry;
    BoolProcessorParameter m_bypassEffect;
    BoolProcessorParameter m_enableHighPass;
    BoolProcessorParameter m_enableLowShelf;
    BoolProcessorParameter m_enablePeak;
    BoolProcessorParameter m_enableHighShelf;
    BoolProcessorParameter m_enableLowPass;
    TypedProcessorParameter<float> m_postPeakFrequency;
    TypedProcessorParameter<float> m_postPeakGain;
    TypedProcessorParameter<float> m_postBandWidth;
    TypedProcessorParameter<float> m_postPeakSlope;
};
} // namespace velmor::audio
