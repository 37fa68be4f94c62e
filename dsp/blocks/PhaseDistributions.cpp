/*
 * Turns magnitude responses into impulse responses by giving each bin a phase, transforming back
 * and cutting the result out with a time window. The minimum phase is computed from the
 * magnitudes, the linear one is a pure delay, and the mixed one starts from the linear one and is
 * refined by repeated transforms. The transforms are unnormalised, so createImpulseResponse puts
 * the missing 1/N into its window. Calls on one object share its transform and working blocks.
 */
#include "dsp/blocks/PhaseDistributions.h"

#include "dsp/blocks/SignalGenerator.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

void PhaseDistributions::getMinimumPhaseSignal(const Signal32& magnitudes, Signal32& phases)
{
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    const int n = 2 * bins - 2;

    // The phase is the Hilbert transform of the log magnitude, taken through the cepstrum.
    Signal32& logMagnitude = m_logMagnitude;
    logMagnitude.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitudes.getReadPointer(c);
        float* s = logMagnitude.getWritePointer(c);
        // The floor of 1e-10 keeps the logarithm finite for bins of zero. Above the floor,
        // dividing by N only adds a constant to the logarithm, which the zeroed bin 0 below
        // removes again.
        for (int k = 0; k < bins; ++k)
            s[k] = std::log(std::max(m[k] / static_cast<float>(n), 1e-10f));
        // Mirrors the curve into the even sequence of a whole period: with 5 bins and N = 8, s[5],
        // s[6] and s[7] take s[3], s[2] and s[1].
        for (int k = bins; k < n; ++k)
            s[k] = s[n - k];
    }

    ComplexSignal32& spectrum = m_cepstrum;
    spectrum.ensureDimensions(channels, bins);
    m_fft.forwardReal(logMagnitude, spectrum);
    const std::complex<float> rotate(0.0f, 1.0f / static_cast<float>(n));
    for (int c = 0; c < channels; ++c)
    {
        std::complex<float>* row = spectrum.getWritePointer(c);
        vo::constantMultiply(row, rotate, row, bins);
        row[0] = 0.0f;
    }

    Signal32& result = m_cepstrumResult;
    result.ensureDimensions(channels, n);
    m_fft.inverseReal(spectrum, result);
    for (int c = 0; c < channels; ++c)
        vo::copy(result.getReadPointer(c), phases.getWritePointer(c), bins);
}

Signal32 PhaseDistributions::inverseOfPolar(const Signal32& magnitudes, const Signal32& phases)
{
    const ComplexSignal32 spectrum = ComplexSignal32::fromPolar(magnitudes, phases);
    Signal32 x(magnitudes.getNumChannels(), 2 * magnitudes.getNumSamples() - 2);
    m_fft.inverseReal(spectrum, x);
    return x;
}

Signal32 PhaseDistributions::phasesOf(const Signal32& x)
{
    ComplexSignal32 spectrum(x.getNumChannels(), x.getNumSamples() / 2 + 1);
    m_fft.forwardReal(x, spectrum);
    return spectrum.getPhaseSignal();
}

Signal32 PhaseDistributions::createImpulseResponse(PhaseMode mode, int length, int delay, const Signal32& magnitudes)
{
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    const int n = 2 * bins - 2;
    length = std::clamp(length, 0, n);

    // The time window.
    Signal32 window(1, n, 0.0f);
    float* w = window.getWritePointer(0);
    if (mode == MinimumPhase)
    {
        const Signal<float> ramp = SignalGenerator<float>::generateSinusRamp(1, length, 1.0f, 0.0f);
        vo::copy(ramp.getReadPointer(0), w, length);
    }
    else
    {
        // The fades take half of this at each end. In linear mode they meet in the middle; in
        // mixed mode the rise takes half of the delay and so is over before the peak at N/2.
        const int fade = mode == LinearPhase ? length : delay;
        const int half = std::max(fade / 2, 0);
        const int start = bins - 1 - delay;
        for (int i = std::max(start, 0); i < std::min(start + length, n); ++i)
            w[i] = 1.0f;
        for (int j = 0; j < half; ++j)
        {
            // The raised cosine reaches neither 0 nor 1: with half = 3 the values are about 0.146,
            // 0.5 and 0.854.
            const auto value = static_cast<float>(0.5 - 0.5 * std::cos((j + 1) * pi / (half + 1)));
            const int rising = start + j;
            const int falling = start + length - 1 - j;
            if (rising >= 0 && rising < n)
                w[rising] = value;
            if (falling >= 0 && falling < n)
                w[falling] = value;
        }
    }
    const Signal32 windows = Signal32(window * (1.0f / static_cast<float>(n))).createMultichannelSignal(channels);

    Signal32 phases(channels, bins);
    int extractFrom = 0;
    if (mode == MinimumPhase)
    {
        getMinimumPhaseSignal(magnitudes, phases);
    }
    else
    {
        // A delay of N/2 samples: 0 on even bins, pi on odd ones.
        for (int c = 0; c < channels; ++c)
        {
            float* p = phases.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
                p[k] = (k % 2 == 0) ? 0.0f : static_cast<float>(pi);
        }
        extractFrom = (n - length) / 2;
        if (mode == MixedPhase)
        {
            Signal32 h = Signal32(inverseOfPolar(magnitudes, phases) * windows);
            // Each round keeps only the phases of the windowed response and gives them the wanted
            // magnitudes again; the window then trims what the new response spreads outside it.
            for (int i = 0; i < iterations; ++i)
            {
                phases = phasesOf(h);
                h = Signal32(inverseOfPolar(magnitudes, phases) * windows);
            }
            phases = phasesOf(h);
            // The cut begins where the window opens, so the peak at N/2 lands on index delay: with
            // 9 bins and a delay of 2 it starts at 6, and sample 8 becomes sample 2.
            extractFrom = bins - 1 - delay;
        }
    }

    const Signal32 h = Signal32(inverseOfPolar(magnitudes, phases) * windows);
    Signal32 response(channels, length, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const float* src = h.getReadPointer(c);
        float* dst = response.getWritePointer(c);
        for (int i = 0; i < length; ++i)
        {
            const int at = extractFrom + i;
            if (at >= 0 && at < n)
                dst[i] = src[at];
        }
    }
    return response;
}
} // namespace velmor::audio
