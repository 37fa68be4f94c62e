#include "model/content/EnvelopeEncoder.h"

#include "core/streams/OutputStream.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
int getSamplesPerEnvelopeLevel(double sampleRate)
{
    // Rates no file may state still give a level of bounded size (and no undefined rounding).
    const double n = std::round(sampleRate * static_cast<double>(0.01f));
    return n >= 1.0 ? static_cast<int>(std::min(n, 1048576.0)) : 1;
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
    const std::size_t recordFloats = static_cast<std::size_t>(2 * channels);
    // Every complete level of this block goes out in one write: one system call per block
    // rather than per level (an hour of audio has 360,000 levels).
    m_records.clear();
    while (m_queue.getNumSamples() >= m_samplesPerLevel)
    {
        m_block.ensureDimensions(channels, m_samplesPerLevel);
        m_queue.get(m_block);
        const std::size_t first = m_records.size();
        m_records.resize(first + recordFloats);
        for (int c = 0; c < channels; ++c)
        {
            m_records[first + static_cast<std::size_t>(c)] = vo::calcMin(m_block.getReadPointer(c), m_samplesPerLevel);
            m_records[first + static_cast<std::size_t>(channels + c)] =
                vo::calcMax(m_block.getReadPointer(c), m_samplesPerLevel);
        }
    }
    if (!m_records.empty())
    {
        const int bytes = static_cast<int>(m_records.size() * sizeof(float));
        if (m_output->write(m_records.data(), bytes) != bytes)
            return 0;
        m_levels += static_cast<long long>(m_records.size() / recordFloats);
    }
    return signal.getNumSamples();
}
} // namespace velmor::audio
