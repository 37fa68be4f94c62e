#pragma once

#include "dsp/blocks/FractionalDelay.h"
#include "dsp/blocks/ModulationGenerator.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <array>
#include <mutex>
#include <vector>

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
    void setUpPhaserModulator(double phase);
    int phaserDelaySamples() const;

    TypedProcessorParameter<float> m_dryLevel;
    TypedProcessorParameter<float> m_effectLevel;
    TypedProcessorParameter<EffectMode> m_effectMode;
    TypedProcessorParameter<int> m_modulationShape;
    TypedProcessorParameter<float> m_modulationDepth;
    TypedProcessorParameter<float> m_modulationFrequency;
    TypedProcessorParameter<float> m_delayTime;

    /** The phaser's filtered path through its delay line, crossfading over a block when the
        delay changes; nothing allocated per block. */
    void delayPhaserPath(Signal32& y);
    /** The notch stages over channel c0 of x and, when pair is 2, the next one, into y; m holds
        the sweep at the first sample of each run. */
    void filterPhaserPair(const Signal32& x, Signal32& y, int c0, int pair, const Signal32& m);

    FractionalDelay m_flangerDelay{2, 15};
    ModulationGenerator m_phaserModulator;
    /** Per stage and channel: x1, x2, y1, y2 of a direct-form notch, as its own biquad. */
    std::vector<std::array<double, 4>> m_notchStates;
    std::vector<std::vector<float>> m_phaserLine;
    int m_phaserWrite = 0;
    int m_phaserDelay = 0;
    int m_phaserDelayTarget = 0;
    /** Nothing has gone through the line since the format or a reset: a new delay applies at once. */
    bool m_phaserLineFresh = true;
    /** Two channels interleaved for the notch stages; grows to the longest block. */
    std::vector<float> m_pairBuffer;
    Signal32 m_modulation;
    Signal32 m_filtered;
    Signal32 m_flanged;
    Signal32 m_output;
};
} // namespace velmor::audio
