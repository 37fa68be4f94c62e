#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The buzz remover. */
class ZaRazaProcessor : public BaseRNAProcessor
{
public:
    static constexpr UUID m_uuid{0x1902297C, 0x254F, 0x4512, {0xB9, 0x96, 0x98, 0xEE, 0x0B, 0xEF, 0xCA, 0x35}};
    static constexpr const char* modelFileName = "ZaRaza.rna";
    static constexpr bool invertControl = true;

    ZaRazaProcessor();
    ~ZaRazaProcessor() override;

    std::string getName() const override { return "ZaRaza:Dialogue"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
};
} // namespace velmor::audio
