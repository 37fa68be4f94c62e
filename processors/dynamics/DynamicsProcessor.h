#pragma once

#include "dsp/dynamics/Dynamics.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <string>

namespace velmor::audio
{
/** The compressor and expander with a filtered side chain, with its presets and settings
    history. */
class DynamicsProcessor : public Dynamics, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid{0xA1E5BAFE, 0xB0EE, 0x4AC0, {0x94, 0x05, 0x09, 0xBF, 0xFF, 0x86, 0xAB, 0x90}};

    DynamicsProcessor();
    ~DynamicsProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    /** The name is translated; the folders keep the untranslated one. */
    std::string getPresetFolderKey() const override { return "Dynamics"; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
