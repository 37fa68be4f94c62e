#pragma once

#include "dsp/filters/HighFrequencySynthesis.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
/** Regenerates missing high frequencies: the high-frequency synthesiser under the settings
    manager. */
class DurivoruProcessor : public HighFrequencySynthesis, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid{0x8ABE7F99, 0x1772, 0x45C5, {0xA6, 0x26, 0x4E, 0x90, 0xF2, 0x7C, 0x6A, 0xC2}};

    DurivoruProcessor();
    ~DurivoruProcessor() override;

    using HighFrequencySynthesis::process;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
