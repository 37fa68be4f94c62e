#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Changes the level of every channel by a constant gain in decibels, optionally inverting the
    polarity. The gain is read once per block and applied without a ramp. */
class VolumeProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("VolumeProcessor").type;

    enum Parameters
    {
        levelIndex = 0,
        invertIndex = 1,
        numParameters
    };

    VolumeProcessor();
    ~VolumeProcessor() override;

    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    /** The factor a block is multiplied by at the present parameter values. */
    float getGain() const;

private:
    TypedProcessorParameter<float> m_level;
    BoolProcessorParameter m_invert;
    // Reused from block to block so that steady processing allocates nothing.
    Signal32 m_output;
};
} // namespace velmor::audio
