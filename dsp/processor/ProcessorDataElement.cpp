/*
 * Stores a named block of bytes or a signal in a memory stream and turns a stored signal back into
 * channels. The signal constructor and readSignal must agree on the layout: two raw int32_t counts
 * in the machine's byte order, then one channel's floats after another. Reading checks the counts
 * before it allocates anything from them.
 */
#include "dsp/processor/ProcessorDataElement.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmor::audio
{
namespace
{
constexpr int32_t maximumStoredChannels = 1 << 16;
}

ProcessorDataElement::ProcessorDataElement(const std::string& name)
    : m_name(name), m_data(std::make_shared<files::MemoryStream>())
{
}

ProcessorDataElement::ProcessorDataElement(const std::string& name, const void* bytes, int length)
    : ProcessorDataElement(name)
{
    if (length > 0)
        m_data->write(bytes, length);
    m_data->setPosition(0);
}

ProcessorDataElement::ProcessorDataElement(const std::string& name, const Signal32& signal) : ProcessorDataElement(name)
{
    const int32_t channels = signal.getNumChannels();
    const int32_t samples = signal.getNumSamples();
    m_data->write(&channels, sizeof(channels));
    m_data->write(&samples, sizeof(samples));
    for (int c = 0; c < channels; ++c)
        m_data->write(signal.getReadPointer(c), samples * static_cast<int>(sizeof(float)));
    // Writing leaves the position at the end; without the rewind readSignal would find no counts
    // and throw.
    m_data->setPosition(0);
}

Signal32 ProcessorDataElement::readSignal()
{
    int32_t channels = 0;
    int32_t samples = 0;
    if (m_data->read(&channels, sizeof(channels)) != sizeof(channels) ||
        m_data->read(&samples, sizeof(samples)) != sizeof(samples))
        throw std::length_error("Stored signal: missing channel or sample count");
    // Both counts are already consumed here, so an empty signal still moves the stream on by 8
    // bytes.
    if (channels <= 0)
        return {};
    if (samples < 0)
        throw std::length_error("Stored signal: negative sample count");
    // Without samples the bytes left do not bound the channel count, and each channel still
    // costs memory.
    if (channels > maximumStoredChannels)
        throw std::length_error("Stored signal: " + std::to_string(channels) + " channels are more than " +
                                std::to_string(maximumStoredChannels));

    const long long left = m_data->getLength() - m_data->getPosition();
    // Dividing the bytes left, and widening before multiplying, keeps the comparison free of
    // overflow. Two channels of 100 samples need 200 floats: 800 bytes left pass, 799 give 199 and
    // throw.
    if (static_cast<long long>(channels) * samples > left / static_cast<long long>(sizeof(float)))
        throw std::length_error("Stored signal: more samples than stored bytes");

    Signal32 signal(channels, samples);
    for (int c = 0; c < channels; ++c)
        m_data->read(signal.getWritePointer(c), samples * static_cast<int>(sizeof(float)));
    return signal;
}
} // namespace velmor::audio
