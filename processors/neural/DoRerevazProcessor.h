#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The plosive remover. */
class DoRerevazProcessor : public OneModelProcessor<DoRerevazProcessor>
{
public:
    static constexpr UUID m_uuid{0xA21F9F14, 0x4866, 0x4D5A, {0x93, 0xD3, 0xAC, 0x07, 0x78, 0xC0, 0x8F, 0xFC}};
    static constexpr const char* modelFileName = "DoRerevaz.rna";
    static constexpr bool invertControl = true;
    static constexpr const char* typeName = "DoRerevaz:Dialogue";
};
} // namespace velmor::audio
