#pragma once

#include "dsp/effects/Chorus.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>

namespace velmor::audio
{
/** The ensemble (chorus) as a chain processor: the chorus algorithm with presets, undo and a
    panel. Every block it returns also goes to the writers in m_writers (the panel's meter). */
class ChorvaneProcessor : public Chorus, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("ChorvaneProcessor").type;

    ChorvaneProcessor();
    ~ChorvaneProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
