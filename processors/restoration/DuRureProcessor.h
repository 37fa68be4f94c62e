#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/restoration/declip/Durureper.h"
#include "processors/restoration/RepairProcessor.h"

namespace velmor::audio
{
/** The de-clip processor: clipped peaks rebuilt by the durureper. */
class DuRureProcessor : public RepairProcessor<Durureper>
{
public:
    static constexpr UUID m_uuid = processorTypeRow("DuRureProcessor").type;

    DuRureProcessor();
    ~DuRureProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
