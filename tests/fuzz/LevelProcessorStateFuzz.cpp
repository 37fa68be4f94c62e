// Feeds arbitrary bytes to the stored state of the fade, normalize, volume curve, phono filter
// and phase rotation processors (the first byte picks the processor). A load either fails and
// changes nothing, or succeeds and then saves a state that loads back into a fresh processor,
// which after one round saves byte for byte the same. The volume curve's stored curve is read
// here too.
#include "processors/filters/PhonoFilterProcessor.h"
#include "processors/filters/RotatePhaseProcessor.h"
#include "processors/utility/FadeProcessor.h"
#include "processors/utility/NormalizeProcessor.h"
#include "processors/utility/VolumeCurveProcessor.h"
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

// The first byte of each seed is its index here: new processors go at the end.
const std::vector<Make>& processors()
{
    static const std::vector<Make> list{
        [] { return std::make_shared<FadeProcessor>(); },
        [] { return std::make_shared<NormalizeProcessor>(); },
        [] { return std::make_shared<VolumeCurveProcessor>(); },
        [] { return std::make_shared<PhonoFilterProcessor>(); },
        [] { return std::make_shared<RotatePhaseProcessor>(); },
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
