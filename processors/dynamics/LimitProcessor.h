#pragma once

#include "dsp/dynamics/Limiter.h"
#include "gui/settings/ProcessorSettingsManager.h"

namespace velmor::audio
{
/** The look-ahead peak limiter with its presets and settings history. */
class LimitProcessor : public Limiter, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid{0x328E1182, 0xBA46, 0x447D, {0x8E, 0xBE, 0x2C, 0x5F, 0x20, 0x9A, 0xAE, 0xE6}};

    LimitProcessor();
    ~LimitProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
