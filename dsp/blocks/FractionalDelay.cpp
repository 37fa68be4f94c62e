#include "dsp/blocks/FractionalDelay.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

FractionalDelay::FractionalDelay(int upsampling, int filterLength)
    : m_upsampling(upsampling), m_filterLength(filterLength), m_interpolationFilter(Signal32(1, 1, 1.0f))
{
}

void FractionalDelay::setFormat(int channels, double sampleRate)
{
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_modulation.channels = channels;
    m_modulation.sampleRate = sampleRate;
    m_queue.clear();

    // A Hann-windowed sinc, low-pass at the original Nyquist frequency.
    const int length = m_filterLength;
    Signal32 kernel(1, length);
    float* taps = kernel.getWritePointer(0);
    for (int i = 0; i < length; ++i)
    {
        const float step = static_cast<float>(length / 2 - i) * (1.0f / static_cast<float>(m_upsampling));
        const auto c = static_cast<float>(step * pi);
        if (c == 0.0f)
            taps[i] = 1.0f;
        else
            taps[i] = static_cast<float>(std::sin(c) / static_cast<double>(c) *
                                         (0.5 - 0.5 * std::cos((2.0 * i + 2.0) * pi / (length + 1))));
    }
    m_kernel = kernel;
    m_interpolationFilter.setImpulseResponse(kernel.createMultichannelSignal(channels));
}

void FractionalDelay::setDelay(float delay, ModulationGenerator::ModulationType type, float depth, float rate,
                               float phase, float spread)
{
    // The offset swings over [0, 2 depth]: a negative (or undefined) depth is no swing at all.
    depth = depth > 0.0f ? depth : 0.0f;
    m_delay = delay;
    m_modulationType = type;
    m_depth = depth;
    m_rate = rate;
    m_spread = spread;

    const float span = 2.0f * depth + delay;
    m_latency = static_cast<int>(std::ceil(span * (m_upsampling * m_sampleRate))) + m_filterLength;
    m_centre = static_cast<float>(depth * (m_upsampling * m_sampleRate));
    m_modulation.setModulation(type, 0.0f, rate, m_centre, phase, spread);
}

void FractionalDelay::reset()
{
    m_queue.clear();
    m_interpolationFilter.reset();
}

Signal32 FractionalDelay::process(const Signal32& in)
{
    const int n = in.getNumSamples();
    const int channels = m_channels;
    const int factor = m_upsampling;
    if (channels < 1 || n < 1)
        return Signal32(std::max(channels, 0), std::max(n, 0), 0.0f);

    const int queued = static_cast<int>(m_queue.getNumSamples());
    if (queued < m_latency)
        m_queue.add(Signal32(channels, m_latency - queued, 0.0f));
    else
        m_queue.skip(queued - m_latency);

    // Zero insertion, then the interpolation filter fills the gaps.
    Signal32 upsampled(channels, n * factor, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const float* src = in.getReadPointer(c);
        float* dst = upsampled.getWritePointer(c);
        for (int k = 0; k < n; ++k)
            dst[k * factor] = src[k];
    }
    m_queue.add(m_interpolationFilter.processMultiple(upsampled)[0]);

    const Signal32 history = m_queue.peek(factor * n + m_latency);
    m_queue.skip(factor * n);

    const Signal<float> modulation = m_modulation.generate(n);
    const float highest = 2.0f * m_centre;
    Signal32 out(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = modulation.getReadPointer(c);
        const float* p = history.getReadPointer(c);
        float* dst = out.getWritePointer(c);
        for (int j = 0; j < n; ++j)
        {
            const float d = std::clamp(m[j] + m_centre, 0.0f, highest);
            const float x = static_cast<float>(j * factor) + d;
            const int k = static_cast<int>(std::floor(x));
            const float f = x - static_cast<float>(k);
            dst[j] = f * p[k + 1] + (1.0f - f) * p[k];
        }
    }
    return out;
}
} // namespace velmor::audio
