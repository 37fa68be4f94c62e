#pragma once

#include "dsp/blocks/IirFilter64.h"
#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** Tracks one sinusoid of known frequency per channel, block by block, and says how to
    synthesise a matching sinusoid for the current block, so that its owner can subtract it (hum
    removal). While the measured component is stable the synthesis follows it closely; while it
    is not, the synthesis keeps its own phase and changes its amplitude only slowly.

    Phases are accumulated and wrapped in double precision, so the synthesis stays locked to the
    input over streams of any length.

    The owner sets the channel count, sample rate and threshold, configures the band-pass filter,
    then calls reset(). */
class SinusoidalSynthesis
{
public:
    virtual ~SinusoidalSynthesis() = default;

    /** Analyses one channel of one block (which holds at least one period) and advances that
        channel. The owner synthesises, for t = 0..L-1,
        amplitude * amplitudeRatio^(t/L) * cos(phase + t * (2 pi f / fs + phaseCorrection / L)).
        After all channels of a block the owner clears the first-block flag. */
    void analyseSignal(const Signal32& signal, int channel, float frequency, float& amplitude, float& phase,
                       float& amplitudeRatio, float& phaseCorrection);
    /** As analyseSignal, from a block's measured amplitude and phase (at the block's start)
        that the owner took itself, and the phase the sinusoid advances over one block. */
    void analyseMeasurement(int channel, float measuredAmplitude, double measuredPhase, double advance,
                            float& amplitude, float& phase, float& amplitudeRatio, float& phaseCorrection);

    /** Sets the first-block flag and clears the band-pass memory and all tracking state. */
    virtual void reset();

    /** x - round(x / 2 pi) 2 pi */
    static double wrapPhase(double x);

    int channels = 0;
    double sampleRate = 0.0;
    /** In percent. */
    float threshold = 0.0f;
    bool firstBlock = true;
    /** The band-pass around the tracked frequency that the owner runs before the analysis. */
    IirFilter64 bandPass;

    bool isStable(int channel) const { return m_stable[static_cast<size_t>(channel)]; }
    /** The amplitude measured in the last block. */
    float getMeasuredAmplitude(int channel) const { return m_previousAmplitude[static_cast<size_t>(channel)]; }
    /** How far the last block's measured phase ran ahead of the one predicted from the block
        before, in radians: 2 pi (f_signal - f) L / fs for a steady sinusoid off the frequency f. */
    double getPhaseDeviation(int channel) const { return m_deviation[static_cast<size_t>(channel)]; }

private:
    std::vector<float> m_previousAmplitude;
    std::vector<float> m_synthesisAmplitude;
    std::vector<double> m_expectedPhase;
    std::vector<double> m_synthesisPhase;
    std::vector<double> m_deviation;
    std::vector<bool> m_stable;
};
} // namespace velmor::audio
