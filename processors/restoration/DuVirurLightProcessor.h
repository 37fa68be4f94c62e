#pragma once

#include "processors/restoration/NoiseProfileProcessor.h"

namespace velmor::audio
{
/** The light de-noise processor: the same de-noiser, starting in the static profile mode, with
    only "NoiseMagnitudes" in its saved state. */
class DuVirurLightProcessor : public NoiseProfileProcessor
{
public:
    static constexpr UUID m_uuid{0xE520F0F9, 0x7495, 0x46CA, {0xBE, 0x92, 0x87, 0x38, 0xCB, 0xBE, 0xE0, 0x30}};

    DuVirurLightProcessor();
    ~DuVirurLightProcessor() override;

    std::string getName() const override { return "DuVirur Light"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;
};
} // namespace velmor::audio
