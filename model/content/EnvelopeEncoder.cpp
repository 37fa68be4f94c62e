#include "model/content/EnvelopeEncoder.h"

#include "core/streams/OutputStream.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
int getSamplesPerEnvelopeLevel(double sampleRate)
{
    const long n = std::lround(sampleRate * static_cast<double>(0.01f));
    return static_cast<int>(std::max(1L, n));
}

EnvelopeEncoder::EnvelopeEncoder(std::shared_ptr<files::OutputStream> output, const AudioFormat& format)
    : m_output(std::move(output)), m_format(format),
      m_samplesPerLevel(getSamplesPerEnvelopeLevel(format.getSampleRate()))
{
}

int EnvelopeEncoder::write(const Signal32& signal)
{
    if (signal.isEmpty())
        return 0;
    m_queue.add(signal);
    const int channels = signal.getNumChannels();
    m_record.resize(static_cast<size_t>(2 * channels));
    while (m_queue.getNumSamples() >= m_samplesPerLevel)
    {
        m_block.ensureDimensions(channels, m_samplesPerLevel);
        m_queue.get(m_block);
        for (int c = 0; c < channels; ++c)
        {
            m_record[static_cast<size_t>(c)] = vo::calcMin(m_block.getReadPointer(c), m_samplesPerLevel);
            m_record[static_cast<size_t>(channels + c)] = vo::calcMax(m_block.getReadPointer(c), m_samplesPerLevel);
        }
        const int bytes = static_cast<int>(m_record.size() * sizeof(float));
        if (m_output->write(m_record.data(), bytes) != bytes)
            return 0;
        ++m_levels;
    }
    return signal.getNumSamples();
}
} // namespace velmor::audio
