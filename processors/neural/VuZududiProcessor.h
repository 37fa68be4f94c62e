#pragma once

#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** The rustle remover. */
class VuZududiProcessor : public BaseRNAProcessor
{
public:
    static constexpr UUID m_uuid{0x09773D94, 0xE25A, 0x40D9, {0xBD, 0x99, 0xE0, 0x71, 0xB0, 0xDD, 0x95, 0x3A}};
    static constexpr const char* modelFileName = "VuZududi.rna";
    static constexpr bool invertControl = true;

    VuZududiProcessor();
    ~VuZududiProcessor() override;

    std::string getName() const override { return "VuZududi:Dialogue"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
};
} // namespace velmor::audio
