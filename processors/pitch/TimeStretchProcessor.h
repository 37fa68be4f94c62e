#pragma once

#include "dsp/filters/TimeScaleModification.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
/** Changes the duration without changing the pitch: the time stretcher under the settings
    manager. The properties the clip editor sets on it (tempo, processed range) feed its panel. */
class TimeStretchProcessor : public TimeScaleModification, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("TimeStretchProcessor").type;

    /** Processor properties the panel reads. */
    enum PropertyIds
    {
        tempoPropertyId = 0,
        rangePropertyId = 3
    };

    TimeStretchProcessor();
    ~TimeStretchProcessor() override;

    using TimeScaleModification::process;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
