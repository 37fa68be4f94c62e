/*
 * Runs a noise profile processor that starts in the static mode and keeps its magnitudes in the
 * saved state. The constructor sets up the mode parameter before it writes a value to it. Saving
 * depends on the current profile mode, while restoring goes by element names alone.
 */
#include "processors/restoration/DuVirurLightProcessor.h"

#include "dsp/processor/TypedProcessorParameter.h"
#include "processors/restoration/DuVirurLightUI.h"

namespace velmor::audio
{
DuVirurLightProcessor::DuVirurLightProcessor()
{
    // Starts, and resets, in "Static": the light panel offers only learning and applying.
    if (auto* mode = dynamic_cast<TypedProcessorParameter<NoiseProfileMode>*>(parameterAt(noiseProfileMode)))
        mode->initialize("Noise Profile Mode", "", {"Adaptive", "Static", "Learn", "Dynamic"},
                         NoiseProfileMode::Static);
    // 1 is the place of "Static" in the list above, counted from 0.
    setParameterValue(noiseProfileMode, 1.0f, nullptr, false);
    initializePresetHandling(this);
}

DuVirurLightProcessor::~DuVirurLightProcessor() = default;

std::shared_ptr<ProcessorUI> DuVirurLightProcessor::createUserInterface()
{
    return std::make_shared<DuVirurLightUI>(this);
}

void DuVirurLightProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    // In any other mode, learning included, no element is added.
    if (currentProfileMode() == NoiseProfileMode::Static)
        addMagnitudesElement(elements);
}

void DuVirurLightProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    // Other names are skipped; of several matching elements, the last one is applied last.
    for (const auto& element : elements)
        if (element.getName() == magnitudesElement)
            applyMagnitudesElement(element);
}
} // namespace velmor::audio
