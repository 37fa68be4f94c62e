#pragma once

#include "dsp/restoration/DialogueVizivoder.h"
#include "processors/restoration/RepairProcessor.h"

namespace velmor::audio
{
/** The dialogue de-click processor: short clicks removed from speech by the dialogue vizivoder. */
class ViZivodDialogueProcessor : public RepairProcessor<DialogueVizivoder>
{
public:
    static constexpr UUID m_uuid{0x7FB8776A, 0x102C, 0x428D, {0xA5, 0x23, 0xF1, 0xC2, 0x23, 0x04, 0xE9, 0xAF}};

    ViZivodDialogueProcessor();
    ~ViZivodDialogueProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
