#pragma once

#include "dsp/dynamics/MultibandDynamics.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

namespace velmor::audio
{
/** The four-band compressor and expander with its presets and settings history. */
class MultibandDynamicsProcessor : public MultibandDynamics, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("MultibandDynamicsProcessor").type;

    MultibandDynamicsProcessor();
    ~MultibandDynamicsProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    /** The fall-off in dB per octave that a crossover of the given "Cross-over slope" value
        has: its band edge is a squared Butterworth high-pass of order value / 3, so it falls
        about four times as steeply as the value reads. Crossover slope labels show this. */
    static float crossoverSlopeShown(float parameterValue);
};
} // namespace velmor::audio
