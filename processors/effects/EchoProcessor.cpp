#include "processors/effects/EchoProcessor.h"

#include "processors/effects/EchoUI.h"

#include <array>
#include <cmath>

namespace velmor::audio
{
EchoProcessor::EchoProcessor()
{
    initializePresetHandling(this);
}

EchoProcessor::~EchoProcessor() = default;

std::shared_ptr<ProcessorUI> EchoProcessor::createUserInterface()
{
    return std::make_shared<EchoUI>(this);
}

Echo::TimeUnit EchoProcessor::getTimeUnit() const
{
    return std::lround(getParameterValue(timeUnitIndex)) == beats ? beats : seconds;
}

void EchoProcessor::resetParameterValue(int index)
{
    const bool isDelay = index >= tapDelayIndex && index < tapDelayIndex + numTaps;
    if (isDelay && isLoading())
    {
        // The time unit is reset after the delays: a beats default would be kept as seconds.
        setParameterValueAndNotifyAsGesture(index, 0.1f);
        return;
    }
    Echo::resetParameterValue(index);
}

void EchoProcessor::switchTimeUnit(TimeUnit unit)
{
    if (getTimeUnit() == unit)
        return;
    std::array<float, numTaps> delays{};
    for (int k = 0; k < numTaps; ++k)
        delays[static_cast<size_t>(k)] = getParameterValue(tapDelayIndex + k);
    setParameterValue(timeUnitIndex, static_cast<float>(unit), nullptr, true);
    const float tempo = getTempo();
    for (int k = 0; k < numTaps; ++k)
    {
        const float v = delays[static_cast<size_t>(k)];
        setParameterValue(tapDelayIndex + k, unit == beats ? v * (tempo / 60.0f) : v * (60.0f / tempo), nullptr, true);
    }
}

void EchoProcessor::onPropertyChanged(int id, const Variant& value)
{
    Echo::onPropertyChanged(id, value);
    // Beats become samples at the tempo kept by the registration: without it a new tempo
    // would wait for the next change of the time unit.
    if (id == tempoProperty)
        registerTimeUnits(false);
}
} // namespace velmor::audio
