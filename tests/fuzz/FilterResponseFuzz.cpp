#include "dsp/processor/ProcessorDataElement.h"
#include "neural/separation/ReferenceCancelling.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// Reads the bytes as a stored filter response of the reference canceller and applies it before
// and after a format. A response that is taken must fit: as it stands before a format, one value
// per bin afterwards.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    velmor::audio::ProcessorDataElement element("FilterResponse", data, static_cast<int>(size));
    velmor::audio::Signal32 stored;
    try
    {
        stored = element.readSignal();
    }
    catch (const std::length_error&)
    {
        return 0;
    }
    velmor::audio::AudioFormat format;
    format.setSampleRate(8000.0);
    format.createDefaultChannelMapping(2);
    for (bool formatFirst : {false, true})
    {
        velmor::audio::ReferenceCancelling canceller;
        if (formatFirst && !canceller.setFormat(format, format))
            __builtin_trap();
        if (!canceller.setFilterResponse(stored))
            continue;
        const int length = canceller.getFilterResponse().getNumSamples();
        const int expected = formatFirst ? 257 : (stored.getNumChannels() > 0 ? stored.getNumSamples() : 0);
        if (length != expected)
            __builtin_trap();
        if (!formatFirst && !canceller.setFormat(format, format))
            __builtin_trap();
    }
    return 0;
}
