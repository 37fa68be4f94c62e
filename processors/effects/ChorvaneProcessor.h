#pragma once

#include "dsp/effects/Chorus.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>

namespace velmor::audio
{
/** The ensemble (chorus) as a chain processor: the chorus algorithm with presets, undo and a
    panel. Every block it returns also goes to the writers in m_writers (the panel's meter). */
class ChorvaneProcessor : public Chorus, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid{0x4E700D22, 0x2228, 0x41EB, {0xAA, 0xD0, 0x16, 0x88, 0x6A, 0xF6, 0x02, 0x5C}};

    ChorvaneProcessor();
    ~ChorvaneProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
