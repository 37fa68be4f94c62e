#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The buzz remover. */
class ZaRazaProcessor : public OneModelProcessor<ZaRazaProcessor>
{
public:
    static constexpr UUID m_uuid{0x1902297C, 0x254F, 0x4512, {0xB9, 0x96, 0x98, 0xEE, 0x0B, 0xEF, 0xCA, 0x35}};
    static constexpr const char* modelFileName = "ZaRaza.rna";
    static constexpr bool invertControl = true;
    static constexpr const char* typeName = "ZaRaza:Dialogue";
};
} // namespace velmor::audio
