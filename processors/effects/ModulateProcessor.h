#pragma once

#include "dsp/effects/Modulation.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>

namespace velmor::audio
{
/** The flanger and phaser as a chain processor: the modulation algorithm with presets, undo and
    a panel. */
class ModulateProcessor : public Modulation, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid{0xAB385C2D, 0x42A3, 0x430C, {0x8B, 0x31, 0x0C, 0x95, 0x3C, 0x12, 0xF4, 0x18}};

    ModulateProcessor();
    ~ModulateProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
