#include "dsp/reverb/Dispersion.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/SignalGenerator.h"
#include "dsp/signal/ComplexSignal32.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
Dispersion::Dispersion() : m_filters{FirFilter(Signal32(1, 1, 1.0f)), FirFilter(Signal32(1, 1, 1.0f))} {}

int Dispersion::designSize(double rate)
{
    const int a = static_cast<int>(rate / 25.0);
    int size = 1;
    while (size < a)
        size *= 2;
    return std::max(size, 2);
}

Signal32 Dispersion::design(float percent, double rate)
{
    FourierTransform transform;
    transform.allocate(designSize(rate));
    return design(percent, rate, transform);
}

Signal32 Dispersion::design(float percent, double rate, FourierTransform& transform)
{
    const int size = designSize(rate);
    const int bins = size / 2 + 1;
    const double scale = percent * 2.0 * M_PI / (100.0 * std::log(static_cast<double>(bins)));
    Signal32 magnitudes(1, bins, 1.0f / static_cast<float>(size));
    Signal32 phases(1, bins);
    double phase = 0.0;
    float* p = phases.getWritePointer(0);
    p[0] = 0.0f;
    for (int i = 0; i + 1 < bins; ++i)
    {
        phase += std::log(static_cast<float>(i + 1) / static_cast<float>(bins)) * scale;
        p[i + 1] = static_cast<float>(phase);
    }
    Signal32 response(1, size);
    transform.inverseReal(ComplexSignal32::fromPolar(magnitudes, phases), response);
    return response;
}

void Dispersion::setResponse(const Signal32& response, int channels)
{
    m_channels = channels;
    m_length = response.getNumSamples();
    m_filters[static_cast<size_t>(m_current)].setImpulseResponse(response.createMultichannelSignal(channels));
    m_filters[static_cast<size_t>(m_current)].reset();
    m_recent = Signal32(channels, std::max(m_length - 1, 0), 0.0f);
}

Signal32 Dispersion::process(const Signal32& block, const Signal32& newResponse, bool crossfade)
{
    const int n = block.getNumSamples();
    Signal32 out = m_filters[static_cast<size_t>(m_current)].processMultiple(block).front();
    if (newResponse.getNumSamples() > 0)
    {
        const int next = 1 - m_current;
        auto& filter = m_filters[static_cast<size_t>(next)];
        filter.setImpulseResponse(newResponse.createMultichannelSignal(m_channels));
        filter.reset();
        // Only the input a response of the new length can reach matters.
        const int keep = std::min(newResponse.getNumSamples() - 1, m_recent.getNumSamples());
        if (keep > 0)
            filter.processMultiple(m_recent.extractSection(m_recent.getNumSamples() - keep, keep));
        const Signal32 incoming = filter.processMultiple(block).front();
        if (crossfade)
        {
            const auto up = SignalGenerator<float>::generateSinusRamp(out.getNumChannels(), n, 0.0f, 1.0f);
            const auto down = SignalGenerator<float>::generateSinusRamp(out.getNumChannels(), n, 1.0f, 0.0f);
            out = incoming * up + out * down;
        }
        else
        {
            out = incoming;
        }
        m_current = next;
        m_length = newResponse.getNumSamples();
    }
    // Keep the most recent length - 1 samples of input.
    const int keep = std::max(m_length - 1, 0);
    if (keep > 0)
    {
        const Signal32 joined = Signal32::concatenate(m_recent, block);
        m_recent = joined.extractSection(joined.getNumSamples() - std::min(keep, joined.getNumSamples()),
                                         std::min(keep, joined.getNumSamples()));
    }
    return out;
}
void Dispersion::processInPlace(Signal32& signal, const Signal32& newResponse, bool crossfade)
{
    const int n = signal.getNumSamples();
    const int keep = std::max(m_length - 1, 0);
    if (newResponse.getNumSamples() > 0 || m_recent.getNumSamples() != keep ||
        m_recent.getNumChannels() != signal.getNumChannels())
    {
        signal = process(signal, newResponse, crossfade);
        return;
    }
    m_filters[static_cast<size_t>(m_current)].processMultiple(signal, m_outputs);
    // The history moves on before the input is overwritten by the output.
    for (int c = 0; keep > 0 && c < signal.getNumChannels(); ++c)
    {
        float* recent = m_recent.getWritePointer(c);
        const float* x = signal.getReadPointer(c);
        if (n >= keep)
        {
            std::copy(x + n - keep, x + n, recent);
        }
        else
        {
            std::copy(recent + n, recent + keep, recent);
            std::copy(x, x + n, recent + keep - n);
        }
    }
    const Signal32& out = m_outputs.front();
    for (int c = 0; c < signal.getNumChannels(); ++c)
        std::copy(out.getReadPointer(c), out.getReadPointer(c) + n, signal.getWritePointer(c));
}
} // namespace velmor::audio
