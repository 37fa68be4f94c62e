#include "processors/equalizer/EqualizeLightUI.h"

#include "processors/equalizer/EqualizeLightProcessor.h"

namespace velmor::audio
{
EqualizeLightUI::EqualizeLightUI(EqualizeLightProcessor* processor)
    : EqualizeUI(processor, processor, &processor->getAnalyzer(), true)
{
}

EqualizeLightUI::~EqualizeLightUI() = default;
} // namespace velmor::audio
