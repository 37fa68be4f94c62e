#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "processors/restoration/NoiseProfileProcessor.h"

namespace velmor::audio
{
/** The light de-noise processor: the same de-noiser, starting in the static profile mode, with
    only "NoiseMagnitudes" in its saved state. */
class DuVirurLightProcessor : public NoiseProfileProcessor
{
public:
    static constexpr UUID m_uuid = processorTypeRow("DuVirurLightProcessor").type;

    DuVirurLightProcessor();
    ~DuVirurLightProcessor() override;

    std::string getName() const override { return "DuVirur Light"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;
};
} // namespace velmor::audio
