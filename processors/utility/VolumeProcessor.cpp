/*
 * Applies one constant gain to all channels of a block, taken from the level and invert parameters
 * when the block arrives. The constructor registers both parameters, getGain turns them into a
 * factor, and the vector overload of process passes its work to the single-signal one.
 */
#include "processors/utility/VolumeProcessor.h"

#include "core/localization/Translator.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "dsp/signal/VectorOperations.h"
#include "processors/utility/VolumeUI.h"

#include <cmath>

namespace velmor::audio
{
VolumeProcessor::VolumeProcessor()
{
    m_level.initialize("VolumeLevel", "dB", -96.0f, 32.0f, 0.0f, 2);
    addParameter(&m_level);
    m_invert.initialize("Invert", "", false);
    addParameter(&m_invert);
    initializePresetHandling(this);
}

VolumeProcessor::~VolumeProcessor() = default;

float VolumeProcessor::getGain() const
{
    // Decibels to an amplitude factor: 20 dB gives 10, 0 dB gives 1, and the lowest level of -96
    // dB gives about 0.000016, which is very quiet but not zero.
    const float gain = std::pow(10.0f, m_level.getValue() / 20.0f);
    return m_invert.getValue() ? -gain : gain;
}

Signal32 VolumeProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    // Read once before the loop, so a parameter change during the block cannot give the channels
    // different gains.
    const float gain = getGain();
    const int channels = input.getNumChannels();
    const int length = input.getNumSamples();
    m_output.ensureDimensions(channels, length);
    for (int c = 0; c < channels; ++c)
        vo::constantMultiply(input.getReadPointer(c), gain, m_output.getWritePointer(c), length);
    return m_output;
}

void VolumeProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::string VolumeProcessor::getName() const
{
    return localization::translate("Volume");
}

std::shared_ptr<ProcessorUI> VolumeProcessor::createUserInterface()
{
    return std::make_shared<VolumeUI>(this);
}
} // namespace velmor::audio
