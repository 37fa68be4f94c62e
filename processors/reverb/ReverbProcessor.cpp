/*
 * Builds a variant of the room reverb by giving five inherited parameters new defaults in the
 * constructor, and pairs it with its own panel. The base constructor has created the parameters by
 * then, so each is fetched by index, checked for its type, given the new default and then set to
 * it.
 */
#include "processors/reverb/ReverbProcessor.h"

#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "processors/reverb/ReverbUI.h"

#include <stdexcept>

namespace velmor::audio
{
namespace
{
constexpr int outputEqLowCutEnable = 37;
constexpr int outputEqLowShelfEnable = 40;
constexpr int outputEqHighShelfEnable = 49;
constexpr int outputEqHighCutEnable = 53;
} // namespace

ReverbProcessor::ReverbProcessor()
{
    // New defaults go onto the parameter objects themselves, so that Reset and the presets'
    // starting point have them; the value is marked changed for the next update pass.
    auto* algorithmChoice = dynamic_cast<TypedProcessorParameter<ReverbAlgorithm>*>(parameterAt(algorithm));
    if (algorithmChoice == nullptr)
        throw std::logic_error("Reverb algorithm parameter");
    algorithmChoice->initialize(algorithmChoice->m_name, algorithmChoice->m_unit, {"Vivid Hall", "Legacy Hall"},
                                ReverbAlgorithm::legacyHall);
    algorithmChoice->setFromFloatValue(algorithmChoice->getDefaultValueAsFloat());
    for (const int index :
         {outputEqLowCutEnable, outputEqLowShelfEnable, outputEqHighShelfEnable, outputEqHighCutEnable})
    {
        // An index that does not lead to a bool parameter stops the construction before anything
        // is written to it.
        auto* enable = dynamic_cast<BoolProcessorParameter*>(parameterAt(index));
        if (enable == nullptr)
            throw std::logic_error("Reverb equalizer enable parameter");
        enable->initialize(enable->m_name, enable->m_unit, true);
        enable->setFromFloatValue(1.0f);
    }
    // The base constructor made this call while the old defaults were still in place, so it is
    // repeated after the new ones are set.
    initializePresetHandling(this);
}

ReverbProcessor::~ReverbProcessor() = default;

std::shared_ptr<ProcessorUI> ReverbProcessor::createUserInterface()
{
    return std::make_shared<ReverbUI>(this);
}
} // namespace velmor::audio
