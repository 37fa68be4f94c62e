#pragma once

#include "dsp/blocks/IirFilter64.h"
#include "dsp/blocks/NoiseGenerator.h"
#include "dsp/signal/Signal.h"
#include "dsp/signal/Signal64.h"

namespace velmor::audio
{
/** Low-frequency control signals, one per channel: sinusoidal, random (low-passed Gaussian
    noise) or triangular, bounded to plus or minus depth and shifted by an offset. Consecutive
    calls of generate continue the waveform.

    The owner sets channels and sampleRate whenever its format changes, then calls
    setModulation (again on every reset or parameter change, which restarts the random shape). */
class ModulationGenerator
{
public:
    enum ModulationType
    {
        None = 0,
        Sinusoidal = 1,
        Random = 2,
        Triangular = 3
    };

    /** phase in radians; spread 1 makes all channels alike, 0 spreads their phases evenly over a
        cycle (for the random shape: the correlation between channels). */
    void setModulation(ModulationType type, float offset, float rate, float depth, double phase, float spread);
    /** Starts the waveform again as the last setModulation left it: its phase, the random shape's
        seed and the state of its filter, which setModulation keeps so that a new setting glides. */
    void restart();

    /** channels x n. A rate at or above half the sample rate makes the sinusoid throw. */
    Signal<float> generate(int n);
    /** The same into a signal whose storage is reused when large enough and not shared (the
        random shape still allocates). */
    void generate(int n, Signal<float>& into);
    /** generate(n, *into[i]) for each of count generators; sinusoids of one rate and depth whose
        channels are alike are turned together, which costs less and gives the same samples. */
    static void generateTogether(ModulationGenerator* const* generators, Signal<float>* const* into, int count, int n);
    /** Samples 0, stride, 2 stride ... of what generate(n) gives, (n + stride - 1) / stride per
        channel, and the waveform advances by n. A sinusoid is worked out at those samples alone
        (equal to generate's within a float's rounding); other shapes are generated in full. */
    void generateEvery(int n, int stride, Signal<float>& into);

    /** Makes the working blocks of every shape for calls of up to n samples, so that switching
        shapes while running allocates nothing. */
    void prepareBlocks(int n);

    ModulationType getModulationType() const noexcept { return m_type; }
    /** True when every channel is known to get the same samples (a sinusoid of spread 1, or none). */
    bool channelsAlike() const noexcept { return m_type == None || (m_type == Sinusoidal && m_spread == 1.0f); }
    double getPhase() const noexcept { return m_phase; }
    float getDepth() const noexcept { return m_depth; }

    int channels = 0;
    double sampleRate = 0.0;

private:
    double channelStartPhase(int channel) const;
    /** Moves the phase on by n samples. */
    void advancePhase(int n);
    /** Bounds and shifts a generated block (once for channels alike, then copied). */
    void finishBlock(int n, Signal<float>& result) const;

    ModulationType m_type = None;
    IirFilter64 m_lowPass;
    IirCoefficients m_lowPassDesign;
    NoiseGenerator m_noise;
    float m_offset = 0.0f;
    float m_depth = 0.0f;
    float m_rate = 0.0f;
    float m_spread = 1.0f;
    /** In double precision: it is carried from call to call, and one-sample calls would otherwise
        add a float's rounding each. */
    double m_phase = 0.0;
    /** The phase setModulation was given. */
    double m_startPhase = 0.0;
    /** The whole block, for generateEvery's shapes that are not a sinusoid. */
    Signal<float> m_full;
    /** Working blocks of the random shape, kept so that generating allocates nothing. */
    Signal<float> m_noiseBlock;
    Signal64 m_noise64;
    Signal64 m_filtered64;
};
} // namespace velmor::audio
