#pragma once

#include "dsp/blocks/Delay.h"
#include "dsp/blocks/FractionalDelay.h"
#include "dsp/blocks/IirFilter32.h"
#include "dsp/blocks/ModulationGenerator.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <array>
#include <mutex>

namespace velmor::audio
{
/** Flanger or phaser mixed with the dry signal. The flanger sweeps a short fractional delay, so
    that dry plus wet is a moving comb; the phaser sweeps five notches an octave apart and delays
    the result by a whole number of samples. Each channel's sweep starts at its own phase. */
class Modulation : public BaseAudioProcessor
{
public:
    enum EffectMode
    {
        flanger = 0,
        phaser = 1
    };

    enum ParameterIndex
    {
        dryLevelIndex,
        effectLevelIndex,
        effectModeIndex,
        modulationShapeIndex,
        modulationDepthIndex,
        modulationFrequencyIndex,
        delayTimeIndex,
        numParameters
    };

    static constexpr int numNotches = 5;
    /** The notch frequencies follow the sweep once per this many samples. */
    static constexpr int notchUpdateInterval = 16;

    Modulation();
    ~Modulation() override;

    /** False for unequal or unusable sample rates (not finite, not positive, above
        effects::maximumSampleRate). */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;

    /** Notch s (0 = lowest) in Hz for a modulator value m, as the phaser places it. */
    static float notchFrequency(float m, int stage, double sampleRate);

    std::recursive_mutex m_mutex;

private:
    void setUpFlanger();
    void setUpPhaserModulator(float phase);
    int phaserDelaySamples() const;

    TypedProcessorParameter<float> m_dryLevel;
    TypedProcessorParameter<float> m_effectLevel;
    TypedProcessorParameter<EffectMode> m_effectMode;
    TypedProcessorParameter<int> m_modulationShape;
    TypedProcessorParameter<float> m_modulationDepth;
    TypedProcessorParameter<float> m_modulationFrequency;
    TypedProcessorParameter<float> m_delayTime;

    Delay<float> m_phaserDelay;
    FractionalDelay m_flangerDelay{2, 15};
    std::array<IirFilter32, numNotches> m_notchFilters;
    ModulationGenerator m_phaserModulator;
    std::vector<IirCoefficients> m_notchSections;
};
} // namespace velmor::audio
