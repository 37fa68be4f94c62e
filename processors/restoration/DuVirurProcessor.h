#pragma once

#include "processors/restoration/NoiseProfileProcessor.h"

namespace velmor::audio
{
/** The de-noise processor: the spectral de-noiser with its noise profile in the saved state
    ("NoiseHistogram" in the dynamic profile mode, "NoiseMagnitudes" in the static one). */
class DuVirurProcessor : public NoiseProfileProcessor
{
public:
    static constexpr UUID m_uuid{0x8B8D5D1C, 0x1A5F, 0x4F4B, {0xBB, 0x16, 0xE5, 0x97, 0xFB, 0x89, 0x01, 0xFD}};

    DuVirurProcessor();
    ~DuVirurProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;
};
} // namespace velmor::audio
