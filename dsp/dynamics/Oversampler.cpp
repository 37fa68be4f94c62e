#include "dsp/dynamics/Oversampler.h"

#include <algorithm>

namespace velmor::audio
{
Oversampler::Oversampler()
{
    for (auto* converter : {&m_upsampler, &m_sideChainUpsampler, &m_downsampler})
        converter->setParameterValue(SampleRateConversion::linearInterpolationIndex, 0.0f, nullptr, false);
    m_downsampler.setParameterValue(SampleRateConversion::upSamplingFactorIndex, 1.0f, nullptr, false);
}

void Oversampler::setUp(SampleRateConversion& converter, const AudioFormat& input, const AudioFormat& output)
{
    // Exact phases for every whole factor (3 included), so the round trip has no fractional delay.
    converter.setQuality(SampleRateConversion::Quality::high);
    converter.setFormat(input, output);
    converter.updateSincTables();
    converter.reset();
}

void Oversampler::prepare(const AudioFormat& input, int factor)
{
    m_factor = std::clamp(factor, 1, 4);
    m_channels = input.getNumChannels();
    AudioFormat high = input;
    high.setSampleRate(input.getSampleRate() * m_factor);
    for (auto* up : {&m_upsampler, &m_sideChainUpsampler})
    {
        up->setParameterValue(SampleRateConversion::upSamplingFactorIndex, static_cast<float>(m_factor), nullptr,
                              false);
        setUp(*up, input, high);
    }
    setUp(m_downsampler, high, input);
    // What the two converters hold back, in input samples, rounded up, plus one so that the
    // queue never runs dry whatever the block sizes.
    const int up = m_upsampler.getProcessingInfo().processingDelay;
    const int down = m_downsampler.getProcessingInfo().processingDelay;
    m_delay = m_factor < 2 ? 0 : up + (down + m_factor - 1) / m_factor + 1;
    reset();
}

void Oversampler::reset()
{
    m_upsampler.reset();
    m_sideChainUpsampler.reset();
    m_downsampler.reset();
    m_output.clear();
    if (m_delay > 0 && m_channels > 0)
        m_output.add(Signal32(m_channels, m_delay, 0.0f));
}

Signal32 Oversampler::upsample(const Signal32& x)
{
    return m_factor < 2 ? x : m_upsampler.process(x, false);
}

Signal32 Oversampler::upsampleSideChain(const Signal32& x)
{
    return m_factor < 2 ? x : m_sideChainUpsampler.process(x, false);
}

Signal32 Oversampler::downsample(const Signal32& y, int length)
{
    if (m_factor < 2)
        return y;
    m_output.add(m_downsampler.process(y, false));
    Signal32 out(y.getNumChannels(), length, 0.0f);
    // The primed queue always holds enough; should it not, the missing end stays silent rather
    // than the stream shifting.
    const int available = static_cast<int>(std::min<std::int64_t>(length, m_output.getNumSamples()));
    if (available > 0 && m_output.getNumChannels() == out.getNumChannels())
    {
        Signal32 part = m_output.get(available);
        for (int c = 0; c < out.getNumChannels(); ++c)
            std::copy(part.getReadPointer(c), part.getReadPointer(c) + available, out.getWritePointer(c));
    }
    return out;
}
} // namespace velmor::audio
