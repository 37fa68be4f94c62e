#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "processors/restoration/NoiseProfileProcessor.h"

namespace velmor::audio
{
/** The de-noise processor: the spectral de-noiser with its noise profile in the saved state
    ("NoiseHistogram" in the dynamic profile mode, "NoiseMagnitudes" in the static one). */
class DuVirurProcessor : public NoiseProfileProcessor
{
public:
    static constexpr UUID m_uuid = processorTypeRow("DuVirurProcessor").type;

    DuVirurProcessor();
    ~DuVirurProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;
};
} // namespace velmor::audio
