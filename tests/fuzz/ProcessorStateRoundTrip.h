#pragma once

// Loads fuzz input as a processor's stored state: a load either fails and changes nothing, or
// succeeds and then saves a state that loads back into fresh processors and, after one round,
// saves byte for byte the same.
#include "core/streams/MemoryStream.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zelvane::fuzz
{
using StateBytes = std::vector<uint8_t>;

inline StateBytes saveState(velmor::audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    processor.saveState(stream);
    StateBytes bytes(static_cast<size_t>(stream->getLength()));
    stream->setPosition(0);
    if (!bytes.empty())
        stream->read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

inline bool loadState(velmor::audio::BaseAudioProcessor& processor, const uint8_t* data, size_t size)
{
    try
    {
        return processor.loadState(memoryStream(data, size));
    }
    catch (const std::length_error&)
    {
        return false;
    }
}

// make() returns a fresh processor (a shared or unique pointer).
template <typename Make> void checkStateRoundTrip(Make make, const uint8_t* data, size_t size)
{
    auto processor = make();
    const StateBytes before = saveState(*processor);
    if (!loadState(*processor, data, size))
    {
        if (saveState(*processor) != before)
            std::abort(); // a failed load changed the processor
        return;
    }
    // A value within half a step of a default does not move a fresh processor away from it,
    // so the first round trip may drop such values; after it the state must be stable.
    const StateBytes saved = saveState(*processor);
    auto fresh = make();
    if (!loadState(*fresh, saved.data(), saved.size()))
        std::abort(); // a saved state does not load
    const StateBytes settled = saveState(*fresh);
    auto again = make();
    if (!loadState(*again, settled.data(), settled.size()) || saveState(*again) != settled)
        std::abort(); // what was loaded does not survive a round trip
}
} // namespace zelvane::fuzz
