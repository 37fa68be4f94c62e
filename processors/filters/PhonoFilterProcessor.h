#pragma once

#include "dsp/filters/PhonoFilter.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
/** The record equalisation curve (emphasis or de-emphasis from three time constants) as a
    processor with presets and a panel; the filtering is the phono filter's. */
class PhonoFilterProcessor : public PhonoFilter, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("PhonoFilterProcessor").type;

    enum Parameters
    {
        filterModeIndex = 0,
        outputLevelIndex = 1,
        t1Index = 2,
        t2Index = 3,
        t3Index = 4,
        numParameters
    };

    PhonoFilterProcessor();
    ~PhonoFilterProcessor() override;

    using PhonoFilter::process;
    /** The single-block form on the first input, so that both forms filter. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
