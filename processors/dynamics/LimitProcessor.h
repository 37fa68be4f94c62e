#pragma once

#include "dsp/dynamics/Limiter.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

namespace velmor::audio
{
/** The look-ahead peak limiter with its presets and settings history. */
class LimitProcessor : public Limiter, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("LimitProcessor").type;

    LimitProcessor();
    ~LimitProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
