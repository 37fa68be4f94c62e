// The first byte picks what the rest is: the reverb removal processor's "EarlyReflectionMagnitudes"
// element (0) or its whole stored state (1). A refused element leaves the curve the processor held
// exactly as it was and says why; a taken one is finite and positive, keeps the processing finite
// and saves to an element that loads back to the same curve. A state load either fails and changes
// nothing, or saves a state that survives a round trip.
#include "dsp/processor/ProcessorDataElement.h"
#include "processors/restoration/DeRoomcastProcessor.h"
#include "tests/fuzz/ProcessorStateRoundTrip.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace velmor::audio;

AudioFormat format()
{
    AudioFormat f;
    f.setSampleRate(48000.0);
    f.createDefaultChannelMapping(2);
    return f;
}

bool same(const Signal32& a, const Signal32& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int k = 0; k < a.getNumSamples(); ++k)
            if (a.getReadPointer(c)[k] != b.getReadPointer(c)[k])
                return false;
    return true;
}

void requireUsable(const Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int k = 0; k < s.getNumSamples(); ++k)
            if (!std::isfinite(s.getReadPointer(c)[k]) || !(s.getReadPointer(c)[k] > 0.0f))
                __builtin_trap();
}

void checkElement(const uint8_t* data, size_t size)
{
    DeRoomcastProcessor p;
    if (!p.setFormat(format(), format()))
        __builtin_trap();
    p.setCustomDataElements({ProcessorDataElement("EarlyReflectionMagnitudes", Signal32(2, 4097, 0.7f))});
    p.setParameterValue(Dereverberation::erMode, 2.0f, nullptr, false);
    const Signal32 before = p.getEarlyReflectionEstimate();
    std::string error;
    const ProcessorDataElement element("EarlyReflectionMagnitudes", data, static_cast<int>(size));
    if (!p.applyEarlyReflectionElement(element, error))
    {
        if (error.empty() || !same(p.getEarlyReflectionEstimate(), before))
            __builtin_trap();
        return;
    }
    const Signal32 taken = p.getEarlyReflectionEstimate();
    requireUsable(taken);
    const Signal32 out = p.process(Signal32(2, 4096, 0.1f), false);
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int n = 0; n < out.getNumSamples(); ++n)
            if (!std::isfinite(out.getReadPointer(c)[n]))
                __builtin_trap();
    std::vector<ProcessorDataElement> saved;
    p.getCustomDataElements(saved);
    DeRoomcastProcessor fresh;
    if (saved.size() != 1 || !fresh.setFormat(format(), format()))
        __builtin_trap();
    fresh.setCustomDataElements(saved);
    if (!same(fresh.getEarlyReflectionEstimate(), taken))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    if (data[0] % 2 == 0)
        checkElement(data + 1, size - 1);
    else
        zelvane::fuzz::checkStateRoundTrip([] { return std::make_shared<DeRoomcastProcessor>(); }, data + 1, size - 1);
    return 0;
}
