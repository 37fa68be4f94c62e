#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

namespace velmor::audio
{
/** A random phase response per channel whose impulse response is confined to a given duration;
    applied to a magnitude response it gives every channel the same magnitudes with its own
    random phase, for decorrelated filters per output channel. */
class PhaseRandomization
{
public:
    /** Draws the phase distribution for the format's speakers: duration in seconds; a positive
        slope makes the responses' envelope fall over the duration, a negative one rise. The same
        seed gives the same distribution. */
    void initPhaseDistribution(const AudioFormat& format, float duration, float slope, int seed);

    /** The distribution another one drew, shared with it, without drawing it again; the
        transform is this one's own. */
    void copyDistributionFrom(const PhaseRandomization& other)
    {
        m_length = other.m_length;
        m_phaseDistribution = other.m_phaseDistribution;
    }
    /** One channel per speaker x length: FIR coefficients with the given one-channel magnitude
        curve, which has N/2 + 1 bins for the transform length N chosen at initialisation. */
    Signal32 getCoefficients(const Signal32& magnitudes);

    /** L, in samples. */
    int getLength() const noexcept { return m_length; }
    /** N, the power of two at least twice the length. */
    int getTransformLength() const noexcept { return 2 * m_phaseDistribution.getNumSamples() - 2; }
    const Signal32& getPhaseDistribution() const noexcept { return m_phaseDistribution; }

private:
    int m_length = 0;
    FourierTransform m_fft;
    Signal32 m_phaseDistribution;
};
} // namespace velmor::audio
