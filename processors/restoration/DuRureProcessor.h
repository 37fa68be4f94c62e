#pragma once

#include "dsp/restoration/Durureper.h"
#include "processors/restoration/RepairProcessor.h"

namespace velmor::audio
{
/** The de-clip processor: clipped peaks rebuilt by the durureper. */
class DuRureProcessor : public RepairProcessor<Durureper>
{
public:
    static constexpr UUID m_uuid{0xB51ABC6B, 0x8E03, 0x4421, {0xB9, 0x35, 0x6B, 0x4E, 0x7C, 0xA1, 0xA2, 0xC5}};

    DuRureProcessor();
    ~DuRureProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
