#include "processors/pitch/TimeStretchProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/pitch/TimeStretchUI.h"

namespace velmor::audio
{
TimeStretchProcessor::TimeStretchProcessor()
{
    // Stretching far, a start's first frame makes a dozen hops at once: they come over the next
    // calls instead.
    setPaced(true);
    initializePresetHandling(this);
}
TimeStretchProcessor::~TimeStretchProcessor() = default;

void TimeStretchProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::shared_ptr<ProcessorUI> TimeStretchProcessor::createUserInterface()
{
    return std::make_shared<TimeStretchUI>(this);
}
} // namespace velmor::audio
