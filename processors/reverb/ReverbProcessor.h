#pragma once

#include "processors/reverb/RoomcastProcessor.h"

#include <string>

namespace velmor::audio
{
/** The simple reverb of the user chain: the room reverb with its own identity, the "Legacy
    Hall" algorithm and the output equalizer's four outer bands on by default. */
class ReverbProcessor : public RoomcastProcessor
{
public:
    static constexpr UUID m_uuid{0xC296CE0F, 0xE228, 0x4A79, {0x8D, 0x5A, 0x3A, 0xD5, 0x52, 0xD7, 0xD9, 0x9B}};

    ReverbProcessor();
    ~ReverbProcessor() override;

    std::string getName() const override { return "Reverb"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    /** A new ReverbUI on this processor: the compact panel, not the room reverb's. */
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
