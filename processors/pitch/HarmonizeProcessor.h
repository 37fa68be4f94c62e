#pragma once

#include "dsp/filters/PitchScaleModification.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Up to four pitch-shifted copies of the input, summed: the voices of the spectral pitch
    shifter with its parameter table, under the settings manager. */
class HarmonizeProcessor : public PitchScaleModification, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("HarmonizeProcessor").type;

    HarmonizeProcessor();
    ~HarmonizeProcessor() override;

    using PitchScaleModification::process;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
