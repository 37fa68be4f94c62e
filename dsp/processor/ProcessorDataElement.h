#pragma once

#include "core/streams/MemoryStream.h"
#include "dsp/signal/Signal32.h"

#include <memory>
#include <string>

namespace velmor::audio
{
/** A named piece of processor data beyond the parameters (a noise profile, a filter
    response, a curve). Copies share the memory stream, position included. */
class ProcessorDataElement
{
public:
    /** An element with an empty stream. */
    explicit ProcessorDataElement(const std::string& name);
    /** A copy of length bytes, positioned at 0. */
    ProcessorDataElement(const std::string& name, const void* bytes, int length);
    /** The signal as channel count, sample count and each channel's floats, positioned at 0. */
    ProcessorDataElement(const std::string& name, const Signal32& signal);

    /** Reads a signal stored as above from the current position, which moves past it. Throws
        std::length_error when the counts ask for more samples than the stream holds or for
        more than 65536 channels. */
    Signal32 readSignal();

    const std::string& getName() const { return m_name; }
    const std::shared_ptr<files::MemoryStream>& getData() const { return m_data; }

private:
    std::string m_name;
    std::shared_ptr<files::MemoryStream> m_data;
};
} // namespace velmor::audio
