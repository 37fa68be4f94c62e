#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <string>
#include <vector>

namespace velmor::audio
{
/** Inverts the polarity of every channel. It has no parameters, no panel and no presets. */
class InvertProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid{0x9D5693C2, 0x1E68, 0x496C, {0xA9, 0x25, 0x62, 0x66, 0xE2, 0x3A, 0x34, 0x29}};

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
