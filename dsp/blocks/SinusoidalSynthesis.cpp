/*
 * Measures one frequency in each block and steers a synthetic sinusoid towards it. analyseSignal
 * reduces the samples to an amplitude and a phase and hands them to analyseMeasurement, which
 * compares them with the prediction from the block before and chooses between close tracking and
 * slow change. The per-channel state carries over, so reset must size it first and blocks must
 * arrive in stream order.
 */
#include "dsp/blocks/SinusoidalSynthesis.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// One DFT bin at relativeFrequency (cycles per sample) by the Goertzel recursion.
std::complex<double> goertzel(const float* x, int n, double relativeFrequency)
{
    const double w = twoPi * relativeFrequency;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = x[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // X = sum x[i] e^(-iwi) = e^(-iw(n-1)) (s1 - e^(-iw) s2)
    const std::complex<double> y = s1 - std::polar(1.0, -w) * s2;
    // This rotation moves the phase reference from the last sample to the first, giving the phase
    // at the block's start.
    return y * std::polar(1.0, -w * (n - 1));
}
} // namespace

double SinusoidalSynthesis::wrapPhase(double x)
{
    // Removing the nearest whole number of turns leaves a value within -pi to pi: 7.0 becomes 7.0
    // - 6.283 = 0.717.
    return x - std::nearbyint(x / twoPi) * twoPi;
}

void SinusoidalSynthesis::reset()
{
    firstBlock = true;
    bandPass.reset();
    const auto count = static_cast<size_t>(std::max(channels, 0));
    m_previousAmplitude.assign(count, 0.0f);
    m_synthesisAmplitude.assign(count, 0.0f);
    m_expectedPhase.assign(count, 0.0);
    m_synthesisPhase.assign(count, 0.0);
    m_deviation.assign(count, 0.0);
    m_stable.assign(count, false);
}

void SinusoidalSynthesis::analyseSignal(const Signal32& signal, int channel, float frequency, float& amplitude,
                                        float& phase, float& amplitudeRatio, float& phaseCorrection)
{
    const int length = signal.getNumSamples();
    const int period = static_cast<int>(std::nearbyint(sampleRate / frequency));
    // Whole periods keep the sinusoid's negative-frequency image largely out of the bin. At 48000
    // Hz and 50 Hz the period is 960, so 3840 of 4096 samples are used.
    const int n = period > 0 ? length - length % period : length;

    std::complex<double> bin = 0.0;
    if (n >= 1)
        bin = goertzel(signal.getReadPointer(channel), n, static_cast<float>(frequency / sampleRate));
    const double measuredPhase = std::atan2(bin.imag(), bin.real());
    // A block shorter than one period measures nothing.
    const auto measuredAmplitude = n >= 1 ? static_cast<float>(2.0 * std::abs(bin) / n) : 0.0f;
    // The advance spans the full length, including samples the measurement left out, because the
    // next block starts after all of them.
    analyseMeasurement(channel, measuredAmplitude, measuredPhase, length * twoPi * frequency / sampleRate, amplitude,
                       phase, amplitudeRatio, phaseCorrection);
}

void SinusoidalSynthesis::analyseMeasurement(int channel, float measuredAmplitude, double measuredPhase, double advance,
                                             float& amplitude, float& phase, float& amplitudeRatio,
                                             float& phaseCorrection)
{
    const auto c = static_cast<size_t>(channel);
    if (firstBlock)
    {
        m_previousAmplitude[c] = measuredAmplitude;
        m_synthesisAmplitude[c] = measuredAmplitude;
        m_expectedPhase[c] = measuredPhase;
        m_synthesisPhase[c] = measuredPhase;
    }

    const float t = measuredAmplitude / (m_previousAmplitude[c] + 1e-12f);
    m_deviation[c] = wrapPhase(measuredPhase - m_expectedPhase[c]);
    // Taking the larger of the ratio and its inverse makes a doubled and a halved amplitude both
    // double the phase error.
    const double deviation = std::max(t, 1.0f / (t + 1e-12f)) * std::abs(m_deviation[c]);
    m_stable[c] = threshold / 100.0f > deviation;

    amplitude = m_synthesisAmplitude[c];
    phase = static_cast<float>(m_synthesisPhase[c]);

    const float change = measuredAmplitude / (m_synthesisAmplitude[c] + 1e-12f);
    if (m_stable[c] || firstBlock)
    {
        amplitudeRatio = std::clamp(change, 0.25f, 1.5f);
        phaseCorrection = static_cast<float>(wrapPhase(measuredPhase - m_synthesisPhase[c]));
    }
    else
    {
        amplitudeRatio = std::clamp(change, 0.8f, 1.05f);
        phaseCorrection = 0.0f;
    }

    m_previousAmplitude[c] = measuredAmplitude;
    m_expectedPhase[c] = wrapPhase(measuredPhase + advance);
    // The next block starts where this one's synthesis ends, in amplitude and phase, so the output
    // has no jump at the boundary.
    m_synthesisAmplitude[c] *= amplitudeRatio;
    m_synthesisPhase[c] = wrapPhase(m_synthesisPhase[c] + advance + phaseCorrection);
}
} // namespace velmor::audio
