#pragma once

#include "dsp/filters/PhaseRotation.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
/** Turns the phase of every frequency of each channel by a set or an estimated angle, as a
    processor with presets and a panel; the rotation is the phase rotator's. */
class RotatePhaseProcessor : public PhaseRotation, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("RotatePhaseProcessor").type;

    enum Parameters
    {
        rotationModeIndex = 0,
        linkIndex = 1,
        firstRotationIndex = 2
    };

    RotatePhaseProcessor();
    ~RotatePhaseProcessor() override;

    using PhaseRotation::process;
    /** The single-block form on the first input, so that both forms rotate. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
