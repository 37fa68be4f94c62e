#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

namespace velmor::audio
{
/** Builds FIR impulse responses from magnitude responses with linear, minimum or mixed phase.

    Magnitude responses hold M = N/2 + 1 linear magnitudes per channel, bin k at k fs / N. */
class PhaseDistributions
{
public:
    enum PhaseMode
    {
        LinearPhase = 0,
        MinimumPhase = 1,
        /** A chosen number of samples before the main peak, found by alternating between the
            wanted magnitudes and the time window. */
        MixedPhase = 2
    };

    /** Writes into phases (already channels x M) the phase response in radians of the minimum-phase
        filter with the given magnitudes. */
    void getMinimumPhaseSignal(const Signal32& magnitudes, Signal32& phases);

    /** The magnitudes' channels x length: a response whose magnitude approximates the magnitudes.
        For the linear and mixed modes delay is the position of time zero within the response;
        the minimum-phase response is causal and faded out over its length. */
    Signal32 createImpulseResponse(PhaseMode mode, int length, int delay, const Signal32& magnitudes);

    /** Iterations of the mixed-phase construction. */
    int iterations = 15;

private:
    Signal32 inverseOfPolar(const Signal32& magnitudes, const Signal32& phases);
    Signal32 phasesOf(const Signal32& x);

    FourierTransform m_fft;
    // Working blocks of the minimum-phase construction, kept so that a repeated design of the
    // same size allocates nothing.
    Signal32 m_logMagnitude;
    ComplexSignal32 m_cepstrum;
    Signal32 m_cepstrumResult;
};
} // namespace velmor::audio
