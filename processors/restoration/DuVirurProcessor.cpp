#include "processors/restoration/DuVirurProcessor.h"

#include "processors/restoration/DuVirurUI.h"

namespace velmor::audio
{
DuVirurProcessor::DuVirurProcessor()
{
    initializePresetHandling(this);
}
DuVirurProcessor::~DuVirurProcessor() = default;

std::shared_ptr<ProcessorUI> DuVirurProcessor::createUserInterface()
{
    return std::make_shared<DuVirurUI>(this);
}

void DuVirurProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    // "Adaptive" and "Learn" keep nothing: their profile follows the audio.
    switch (currentProfileMode())
    {
    case NoiseProfileMode::Dynamic:
        addHistogramElement(elements);
        break;
    case NoiseProfileMode::Static:
        addMagnitudesElement(elements);
        break;
    default:
        break;
    }
}

void DuVirurProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    // In order, so that of two profiles the later one wins.
    for (const auto& element : elements)
    {
        if (element.getName() == histogramElement)
            applyHistogramElement(element);
        else if (element.getName() == magnitudesElement)
            applyMagnitudesElement(element);
    }
}
} // namespace velmor::audio
