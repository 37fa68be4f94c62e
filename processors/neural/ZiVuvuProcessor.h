#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The wind remover. */
class ZiVuvuProcessor : public OneModelProcessor<ZiVuvuProcessor>
{
public:
    static constexpr UUID m_uuid{0x0D1F25D4, 0x3413, 0x4875, {0xBA, 0x63, 0x76, 0xD9, 0x59, 0x19, 0x35, 0x69}};
    static constexpr const char* modelFileName = "ZiVuvu.rna";
    static constexpr bool invertControl = true;
    static constexpr const char* typeName = "ZiVuvu:Dialogue";
};
} // namespace velmor::audio
