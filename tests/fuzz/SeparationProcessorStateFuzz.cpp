// Feeds arbitrary bytes to the stored state of the remix processor and the reference canceller
// (the first byte picks the processor; the canceller also after a stereo format). A load either
// fails and changes nothing, or succeeds and then saves a state that loads back into a fresh
// processor, which after one round saves byte for byte the same. The canceller's stored filter
// response is read here.
#include "processors/neural/ReferenceCancellerProcessor.h"
#include "processors/neural/RemixProcessor.h"
#include "tests/fuzz/ProcessorStateRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using namespace velmor::audio;
using Make = std::function<std::shared_ptr<BaseAudioProcessor>()>;

std::shared_ptr<BaseAudioProcessor> cancellerWithFormat()
{
    auto processor = std::make_shared<ReferenceCancellerProcessor>();
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    processor->setFormat(format, format);
    return processor;
}

// The first byte of each seed is its index here: new processors go at the end.
const std::vector<Make>& processors()
{
    static const std::vector<Make> list{
        [] { return std::make_shared<RemixProcessor>(); },
        [] { return std::make_shared<ReferenceCancellerProcessor>(); },
        cancellerWithFormat,
    };
    return list;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const Make& make = processors()[data[0] % processors().size()];
    ++data;
    --size;
    zelvane::fuzz::checkStateRoundTrip(make, data, size);
    return 0;
}
