// Feeds arbitrary bytes to the stored state of the real processors (the first byte picks the
// processor). A load either fails and changes nothing, or succeeds and then saves a state that
// loads back into a fresh processor, which after one round saves byte for byte the same.
#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/dynamics/MultibandDynamics.h"
#include "dsp/effects/Chorus.h"
#include "dsp/effects/Dithering.h"
#include "dsp/effects/Echo.h"
#include "dsp/effects/Modulation.h"
#include "dsp/filters/FirEqualizer.h"
#include "dsp/filters/PhaseRotation.h"
#include "dsp/filters/PhonoFilter.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/reverb/Reverberation.h"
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
        [] { return std::make_shared<Echo>(); },          [] { return std::make_shared<MultibandDynamics>(); },
        [] { return std::make_shared<Dynamics>(); },      [] { return std::make_shared<Limiter>(); },
        [] { return std::make_shared<Chorus>(); },        [] { return std::make_shared<Modulation>(); },
        [] { return std::make_shared<Dithering>(); },     [] { return std::make_shared<PhonoFilter>(); },
        [] { return std::make_shared<PhaseRotation>(); }, [] { return std::make_shared<FirEqualizer>(); },
        [] { return std::make_shared<Reverberation>(); }, [] { return std::make_shared<Dehummer>(); },
        [] { return std::make_shared<Vizivoder>(); },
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
