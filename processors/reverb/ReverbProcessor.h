#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "processors/reverb/RoomcastProcessor.h"

#include <string>

namespace velmor::audio
{
/** The simple reverb of the user chain: the room reverb with its own identity, the "Legacy
    Hall" algorithm and the output equalizer's four outer bands on by default. */
class ReverbProcessor : public RoomcastProcessor
{
public:
    static constexpr UUID m_uuid = processorTypeRow("ReverbProcessor").type;

    ReverbProcessor();
    ~ReverbProcessor() override;

    std::string getName() const override { return "Reverb"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    /** A new ReverbUI on this processor: the compact panel, not the room reverb's. */
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
