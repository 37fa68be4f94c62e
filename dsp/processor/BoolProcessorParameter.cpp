/*
 * Translates the two labels, off before on, during initialize and passes them to the inherited
 * overload that takes labels.
 */
#include "dsp/processor/BoolProcessorParameter.h"

#include "core/localization/Translator.h"

namespace velmor::audio
{
void BoolProcessorParameter::initialize(const std::string& name, const std::string& unit, bool defaultValue)
{
    initialize(name, unit, {localization::translate("Off"), localization::translate("On")}, defaultValue);
}
} // namespace velmor::audio
