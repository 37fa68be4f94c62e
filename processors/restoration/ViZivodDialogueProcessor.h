#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/restoration/declick/DialogueVizivoder.h"
#include "processors/restoration/RepairProcessor.h"

namespace velmor::audio
{
/** The dialogue de-click processor: short clicks removed from speech by the dialogue vizivoder. */
class ViZivodDialogueProcessor : public RepairProcessor<DialogueVizivoder>
{
public:
    static constexpr UUID m_uuid = processorTypeRow("ViZivodDialogueProcessor").type;

    ViZivodDialogueProcessor();
    ~ViZivodDialogueProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
