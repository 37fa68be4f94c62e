#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The bird-noise remover. */
class RiDodaProcessor : public OneModelProcessor<RiDodaProcessor>
{
public:
    static constexpr UUID m_uuid{0x676F3369, 0xA9DC, 0x406A, {0xB0, 0x60, 0xC4, 0xC9, 0x03, 0xE8, 0x82, 0xA5}};
    static constexpr const char* modelFileName = "RiDoda.rna";
    static constexpr bool invertControl = false;
    static constexpr const char* typeName = "RiDoda";
};
} // namespace velmor::audio
