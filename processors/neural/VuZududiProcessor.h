#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The rustle remover. */
class VuZududiProcessor : public OneModelProcessor<VuZududiProcessor>
{
public:
    static constexpr UUID m_uuid{0x09773D94, 0xE25A, 0x40D9, {0xBD, 0x99, 0xE0, 0x71, 0xB0, 0xDD, 0x95, 0x3A}};
    static constexpr const char* modelFileName = "VuZududi.rna";
    static constexpr bool invertControl = true;
    static constexpr const char* typeName = "VuZududi:Dialogue";
};
} // namespace velmor::audio
