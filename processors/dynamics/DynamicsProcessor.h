#pragma once

#include "dsp/dynamics/Dynamics.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <string>

namespace velmor::audio
{
/** The compressor and expander with a filtered side chain, with its presets and settings
    history. */
class DynamicsProcessor : public Dynamics, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("DynamicsProcessor").type;

    DynamicsProcessor();
    ~DynamicsProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    /** The name is translated; the folders keep the untranslated one. */
    std::string getPresetFolderKey() const override { return "Dynamics"; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
