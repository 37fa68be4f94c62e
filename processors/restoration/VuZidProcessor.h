#pragma once

#include "dsp/restoration/Dehummer.h"
#include "processors/restoration/RepairProcessor.h"

namespace velmor::audio
{
/** The de-hum processor: mains hum and its harmonics removed by the dehummer. */
class VuZidProcessor : public RepairProcessor<Dehummer>
{
public:
    static constexpr UUID m_uuid{0x16B74E81, 0x71D1, 0x498D, {0xA0, 0x7C, 0xE4, 0x2C, 0x8D, 0xE0, 0x57, 0x02}};

    VuZidProcessor();
    ~VuZidProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
