// Feeds arbitrary bytes to the stored state of the real processors (the first byte picks the
// processor). A load either fails and changes nothing, or succeeds and then saves a state that
// loads back into a fresh processor, which after one round saves byte for byte the same.
#include "core/streams/MemoryStream.h"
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
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Vizivoder.h"
#include "dsp/reverb/Reverberation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
using namespace velmor::audio;
using Bytes = std::vector<uint8_t>;
using Make = std::function<std::shared_ptr<BaseAudioProcessor>()>;

// The first byte of each seed is its index here: new processors go at the end.
const std::vector<Make>& processors()
{
    static const std::vector<Make> list{
        [] { return std::make_shared<Echo>(); },
        [] { return std::make_shared<MultibandDynamics>(); },
        [] { return std::make_shared<Dynamics>(); },
        [] { return std::make_shared<Limiter>(); },
        [] { return std::make_shared<Chorus>(); },
        [] { return std::make_shared<Modulation>(); },
        [] { return std::make_shared<Dithering>(); },
        [] { return std::make_shared<PhonoFilter>(); },
        [] { return std::make_shared<PhaseRotation>(); },
        [] { return std::make_shared<FirEqualizer>(); },
        [] { return std::make_shared<Reverberation>(); },
        [] { return std::make_shared<Dehummer>(); },
        [] { return std::make_shared<Vizivoder>(); },
    };
    return list;
}

std::shared_ptr<velmor::files::MemoryStream> streamOf(const uint8_t* data, size_t size)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (size > 0)
        stream->write(data, static_cast<int>(size));
    stream->setPosition(0);
    return stream;
}

Bytes save(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    processor.saveState(stream);
    Bytes bytes(static_cast<size_t>(stream->getLength()));
    stream->setPosition(0);
    if (!bytes.empty())
        stream->read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

bool load(BaseAudioProcessor& processor, const uint8_t* data, size_t size)
{
    try
    {
        return processor.loadState(streamOf(data, size));
    }
    catch (const std::length_error&)
    {
        return false;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const Make& make = processors()[data[0] % processors().size()];
    ++data;
    --size;
    auto processor = make();
    const Bytes before = save(*processor);
    if (!load(*processor, data, size))
    {
        if (save(*processor) != before)
            std::abort(); // a failed load changed the processor
        return 0;
    }
    const Bytes saved = save(*processor);
    auto fresh = make();
    if (!load(*fresh, saved.data(), saved.size()))
        std::abort(); // a saved state does not load
    const Bytes settled = save(*fresh);
    auto again = make();
    if (!load(*again, settled.data(), settled.size()) || save(*again) != settled)
        std::abort(); // what was loaded does not survive a round trip
    return 0;
}
