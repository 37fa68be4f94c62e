/*
 * Turns parameter values into text and gathers a parameter's fields into a description for
 * display. A formatter, when set, replaces the numeric text entirely; label formatters for
 * discrete values are built here too.
 */
#include "dsp/processor/ProcessorParameter.h"

#include "core/localization/Translator.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace velmor::audio
{
ProcessorParameter::ProcessorParameter(const ProcessorParameter& other)
    : m_name(other.m_name), m_unit(other.m_unit), m_formatter(other.m_formatter),
      m_decimalPlaces(other.m_decimalPlaces), m_meta(other.m_meta)
{
}

// Resets the automatable and gesture flags but leaves the target's m_scale, m_discrete and
// m_changed untouched.
ProcessorParameter& ProcessorParameter::operator=(const ProcessorParameter& other)
{
    if (this == &other)
        return *this;
    m_name = other.m_name;
    m_unit = other.m_unit;
    m_formatter = other.m_formatter;
    m_decimalPlaces = other.m_decimalPlaces;
    m_meta = other.m_meta;
    m_automatable = true;
    m_gestureActive = false;
    return *this;
}

std::string ProcessorParameter::formatFloatValue(float value) const
{
    if (m_formatter)
        return m_formatter(value);

    std::ostringstream text;
    // The classic locale keeps a point as decimal separator and no digit grouping, whatever the
    // global locale is.
    text.imbue(std::locale::classic());
    // With 2 decimal places and the unit dB, 1.5 becomes "1.50 dB"; a negative count of places is
    // treated as 0.
    text << std::fixed << std::setprecision(std::max(0, getNumOfDecimalPlaces())) << value << ' ' << m_unit;
    return text.str();
}

ParameterDescription ProcessorParameter::getDescription() const
{
    ParameterDescription description;
    description.name = m_name;
    description.unit = m_unit;
    getFloatParameterRange(description.minimum, description.maximum);
    description.defaultValue = getDefaultValueAsFloat();
    description.decimalPlaces = getNumOfDecimalPlaces();
    description.scale = m_scale;
    description.discrete = m_discrete;
    description.present = true;
    description.meta = m_meta;
    description.automatable = m_automatable;
    return description;
}

namespace detail
{
// The labels move into the closure, so the formatter does not depend on the caller's list.
ProcessorParameter::Formatter makeLabelFormatter(std::vector<std::string> labels)
{
    return [labels = std::move(labels)](float value) -> std::string
    {
        // Rounds to the nearest label: 0.6 picks label 1. The range is tested as double before the
        // cast, because converting NaN or an out-of-range value to size_t is undefined; NaN fails
        // the test and gives the "Invalid" text.
        const double index = std::nearbyint(static_cast<double>(value));
        if (index >= 0.0 && index < static_cast<double>(labels.size()))
            return labels[static_cast<size_t>(index)];
        return localization::translate("Invalid");
    };
}
} // namespace detail
} // namespace velmor::audio
