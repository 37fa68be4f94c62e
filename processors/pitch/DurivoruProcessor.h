/*
 * Joins the synthesiser and the settings manager in one processor type that has its own panel.
 */
#pragma once

#include "dsp/filters/HighFrequencySynthesis.h"
#include "dsp/processor/ProcessorTypeTable.h"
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
    // Looked up in the type table by name at compile time, so the string must match the table's
    // row.
    static constexpr UUID m_uuid = processorTypeRow("DurivoruProcessor").type;

    DurivoruProcessor();
    ~DurivoruProcessor() override;

    using HighFrequencySynthesis::process;
    // Declaring this overload would hide the base's process overloads; the using-declaration keeps
    // them callable.
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio
