/*
 * Sets up preset handling for the four-band processor, makes its panel and converts slope values
 * for display.
 */
#include "processors/dynamics/MultibandDynamicsProcessor.h"

#include "processors/dynamics/MultibandDynamicsUI.h"

#include <cmath>

namespace velmor::audio
{
MultibandDynamicsProcessor::MultibandDynamicsProcessor()
{
    initializePresetHandling(this);
}

MultibandDynamicsProcessor::~MultibandDynamicsProcessor() = default;

std::shared_ptr<ProcessorUI> MultibandDynamicsProcessor::createUserInterface()
{
    return std::make_shared<MultibandDynamicsUI>(this);
}

// A value of 12 means order 4; squared, that is 8 times 6.02, shown as 48.2.
float MultibandDynamicsProcessor::crossoverSlopeShown(float parameterValue)
{
    // Order value / 3, squared: 2 * value / 3 times 20 log10(2) dB per octave.
    return static_cast<float>(parameterValue * 40.0 * std::log10(2.0) / 3.0);
}
} // namespace velmor::audio
