#pragma once

#include "dsp/effects/Modulation.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>

namespace velmor::audio
{
/** The flanger and phaser as a chain processor: the modulation algorithm with presets, undo and
    a panel. */
class ModulateProcessor : public Modulation, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("ModulateProcessor").type;

    ModulateProcessor();
    ~ModulateProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
