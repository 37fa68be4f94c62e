#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <string>
#include <vector>

namespace velmor::audio
{
/** Inverts the polarity of every channel. It has no parameters, no panel and no presets. */
class InvertProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("InvertProcessor").type;

    InvertProcessor();
    ~InvertProcessor() override;

    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;
    UUID getUniqueIdentifier() const override { return m_uuid; }

private:
    // Reused from block to block so that steady processing allocates nothing.
    Signal32 m_output;
};
} // namespace velmor::audio
