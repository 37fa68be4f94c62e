#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "processors/restoration/RepairProcessor.h"

namespace velmor::audio
{
/** The de-hum processor: mains hum and its harmonics removed by the dehummer. */
class VuZidProcessor : public RepairProcessor<Dehummer>
{
public:
    static constexpr UUID m_uuid = processorTypeRow("VuZidProcessor").type;

    VuZidProcessor();
    ~VuZidProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
