#include "processors/equalizer/EqualizeLightUI.h"

#include "processors/equalizer/EqualizeLightProcessor.h"

namespace velmor::audio
{
EqualizeLightUI::EqualizeLightUI(EqualizeLightProcessor* processor) : EqualizeUI(processor, processor, true) {}

EqualizeLightUI::~EqualizeLightUI() = default;
} // namespace velmor::audio
