#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FractionalDelay.h"
#include "dsp/blocks/ModulationGenerator.h"
#include "dsp/blocks/PhaseRandomization.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/processor/UpdateSequencer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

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

    /** Builds one diffusion response per voice from the post equaliser and installs them at once
        (format time). */
    void updateDiffusor(int voiceCount);
    /** Waits until every rebuild handed to the updater so far is ready to be taken up by the next
        block (for tests and offline use). */
    void waitForRebuilds() const;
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
    /** modulate into a kept block. */
    void modulateInto(const std::vector<Signal32>& voices, int count, Signal32& sum);
    /** The pre-delay line, crossfading over a block when its length changes: delayed, or the
        input itself while the delay is steadily zero. */
    const Signal32& preDelay(const Signal32& input, Signal32& delayed);
    /** Keeps the last diffusionLength() samples of the diffusors' input. */
    void remember(const Signal32& block);
    bool historyIsFull(int length) const;
    /** The remembered input, oldest first (off the audio thread: allocates). */
    Signal32 recentInput(int length) const;
    /** Draws the phase responses of the first voices that lack them (for the current format). */
    void drawPhases(int voices);
    /** The same for the voice count set, drawn outside m_mutex and installed under it. */
    void drawPhasesUnlocked();
    /** The diffusion responses for the current settings; the caller holds m_mutex. */
    std::vector<Signal32> designResponses(int voiceCount);
    /** The settings the diffusion filters depend on. */
    std::vector<float> diffusorSettings() const;
    /** On the updater: releases a retired filter, then builds a wanted one (planned and primed
        outside the lock, caught up under it) and leaves it for the next block to crossfade to. */
    void serviceDiffusor();
    void requestService();

    float m_previousEffectGain = 0.0f;
    float m_previousDryGain = 1.0f;
    Signal32 m_ramp;
    /** A ring of the diffusors' recent input; m_historyWritten counts what went in. */
    Signal32 m_inputHistory;
    std::unique_ptr<FirFilter> m_diffusor;
    /** Built on the updater, taken up by the next block; the filter it replaces waits in
        m_retiredDiffusor for the updater to release it. */
    std::unique_ptr<FirFilter> m_pendingDiffusor;
    std::vector<Signal32> m_pendingResponses;
    std::unique_ptr<FirFilter> m_retiredDiffusor;
    std::vector<float> m_builtSettings;
    std::vector<float> m_pendingSettings;
    std::int64_t m_historyWritten = 0;
    std::atomic<bool> m_rebuildWanted{false};
    std::atomic<long> m_rebuildsRequested{0};
    std::atomic<long> m_rebuildsDone{0};
    std::array<FractionalDelay, maximumVoices> m_voiceDelays;
    std::vector<std::vector<float>> m_preDelayLine;
    int m_preDelayWrite = 0;
    int m_preDelaySamples = 0;
    int m_preDelayTarget = 0;
    // Blocks kept from call to call, so that steady processing allocates nothing.
    Signal32 m_delayed;
    Signal32 m_wet;
    Signal32 m_output;
    Signal32 m_weighted;
    Signal32 m_voiceOutput;
    Signal<float> m_amplitude;
    std::vector<Signal32> m_voices;
    std::vector<Signal32> m_freshVoices;
    // Made by the updater with a new diffusor, one block per voice, and taken over by swapping, so
    // that a new voice count allocates nothing while processing; what they replace is let go of
    // there too.
    std::vector<Signal32> m_pendingVoices;
    std::vector<Signal32> m_pendingFreshVoices;
    int m_lastBlockSize = 0;
    std::array<ModulationGenerator, maximumVoices> m_amplitudeModulators;
    std::array<PhaseRandomization, maximumVoices> m_phaseRandomizations;
    /** Voices whose phase responses were drawn for the current format. */
    std::array<bool, maximumVoices> m_phasesDrawn{};
    /** Counts setFormat calls, so that phases drawn for an older format are not installed. */
    long m_formatsSet = 0;
    std::vector<Signal32> m_responses;
    /** The running phase of each voice's delay sweep and the rate it runs at. */
    std::array<double, maximumVoices> m_voicePhases{};
    std::vector<float> m_glideRamp;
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
    /** Last, so that its worker stops before the members it uses go. */
    std::unique_ptr<UpdateSequencer<bool>> m_updater = std::make_unique<UpdateSequencer<bool>>();
};
} // namespace velmor::audio
