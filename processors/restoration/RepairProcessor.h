#pragma once

#include "dsp/processor/SingleInputProcessing.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <vector>

namespace velmor::audio
{
/** What the repair processors (de-click, de-clip, de-hum, dialogue de-click) add to their
    algorithm besides identity and panel: the settings manager and the many-input form that
    chains call, which the algorithms leave to the base (a plain copy of the input). */
template <typename Algorithm> class RepairProcessor : public Algorithm, public ProcessorSettingsManager
{
public:
    bool hasUserInterface() const override { return true; }
    using Algorithm::process;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override
    {
        processSingleInput(*this, inputs, outputs, bypass);
    }
};
} // namespace velmor::audio
