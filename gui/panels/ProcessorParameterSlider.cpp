#include "gui/panels/ProcessorParameterSlider.h"

#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <cmath>

namespace
{
double (*clockSource)() = nullptr;

velmor::audio::ProcessorParameter* parameterOf(velmor::audio::BaseAudioProcessor* processor, int index)
{
    if (processor == nullptr || !processor->hasParameter(index))
        return nullptr;
    return processor->getParameters()[static_cast<size_t>(index)];
}
} // namespace

ProcessorParameterSlider::ProcessorParameterSlider(const juce::String& name) : juce::Slider(name) {}

void ProcessorParameterSlider::setClockForTests(double (*clock)())
{
    clockSource = clock;
}

double ProcessorParameterSlider::now()
{
    return clockSource != nullptr ? clockSource() : juce::Time::getMillisecondCounterHiRes();
}

void ProcessorParameterSlider::attach(velmor::audio::BaseAudioProcessor* processor, int index)
{
    m_processor = processor;
    m_parameterIndex = index;
    const auto description = processor->getParameterDescription(index);
    m_defaultValue = description.defaultValue;
    m_valueStep = std::pow(0.1f, static_cast<float>(description.decimalPlaces));
    // Snapping to the float step would leave values such as 50.0000035.
    setRange(description.minimum, description.maximum, std::pow(0.1, description.decimalPlaces));
    updateFromProcessor();
    setDoubleClickReturnValue(true, m_defaultValue, juce::ModifierKeys::altModifier);
}

void ProcessorParameterSlider::updateFromProcessor()
{
    if (m_processor != nullptr && m_processor->hasParameter(m_parameterIndex))
        setValue(m_processor->getParameterValue(m_parameterIndex), juce::dontSendNotification);
}

bool ProcessorParameterSlider::isSuppressedByPanel() const
{
    const auto* panel = findParentComponentOfClass<velmor::audio::ProcessorUI>();
    return panel != nullptr && panel->isUpdatingControls();
}

void ProcessorParameterSlider::valueChanged()
{
    // A value the panel shows because the processor changed is not an edit.
    if (m_processor == nullptr || isSuppressedByPanel())
        return;
    if (!m_gestureOpen)
    {
        // Each edit is one settings undo step, taken before its first change.
        if (auto* manager = dynamic_cast<velmor::ProcessorSettingsManager*>(m_processor))
            manager->storeUndoState();
        if (auto* parameter = parameterOf(m_processor, m_parameterIndex); parameter != nullptr && !parameter->m_gestureActive)
        {
            parameter->m_gestureActive = true;
            for (auto* listener : m_processor->getListeners())
                listener->parameterStartGesture(m_parameterIndex);
        }
        m_gestureOpen = true;
    }
    if (m_writesParameter && m_parameterIndex >= 0 && m_parameterIndex < m_processor->getNumOfParameters())
        m_processor->setParameterValue(m_parameterIndex, static_cast<float>(getValue()), nullptr, true);
}

void ProcessorParameterSlider::stoppedDragging()
{
    if (!m_gestureOpen)
        return;
    if (auto* parameter = parameterOf(m_processor, m_parameterIndex))
    {
        parameter->m_gestureActive = false;
        for (auto* listener : m_processor->getListeners())
            listener->parameterEndGesture(m_parameterIndex);
    }
    m_gestureOpen = false;
}

bool ProcessorParameterSlider::isEnabledWithParents() const
{
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled())
            return false;
    return true;
}

bool ProcessorParameterSlider::isFineMode(const juce::MouseEvent& e) const
{
    return (e.mods.isCtrlDown() || e.mods.isAltDown() || e.mods.isCommandDown()) && isEnabledWithParents();
}

bool ProcessorParameterSlider::isHorizontalStyle() const
{
    switch (getSliderStyle())
    {
    case LinearHorizontal:
    case LinearBar:
    case RotaryHorizontalDrag:
    case TwoValueHorizontal:
    case ThreeValueHorizontal:
        return true;
    default:
        return false;
    }
}

void ProcessorParameterSlider::mouseDown(const juce::MouseEvent& e)
{
    juce::Slider::mouseDown(e);
    m_lastMousePosition = e.getPosition();
    m_lastAdjustTime = now();
}

void ProcessorParameterSlider::mouseUp(const juce::MouseEvent& e)
{
    juce::Slider::mouseUp(e);
    if (m_gestureOpen)
        stoppedDragging();
}

void ProcessorParameterSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (!isFineMode(e))
    {
        if (isEnabledWithParents())
            juce::Slider::mouseDrag(e);
        return;
    }
    const auto time = now();
    if (time - m_lastAdjustTime <= fineStepIntervalMs)
        return;
    const auto delta = isHorizontalStyle() ? e.position.x - static_cast<float>(m_lastMousePosition.x)
                                           : static_cast<float>(m_lastMousePosition.y) - e.position.y;
    setValue(getValue() + static_cast<double>(delta * m_valueStep) * 0.25, juce::sendNotificationSync);
    m_lastMousePosition = e.getPosition();
    m_lastAdjustTime = time;
}

void ProcessorParameterSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!isFineMode(e))
    {
        if (wheel.isInertial && m_fineWheelActive)
            return;
        if (!wheel.isInertial)
            m_fineWheelActive = false;
        juce::Slider::mouseWheelMove(e, wheel);
        return;
    }
    m_fineWheelActive = true;
    const auto time = now();
    if (time - m_lastAdjustTime <= fineStepIntervalMs)
        return;
    if (!wheel.isInertial)
    {
        auto step = wheel.deltaY >= 0.0f ? m_valueStep : -m_valueStep;
        if (wheel.isReversed)
            step = -step;
        setValue(getValue() + static_cast<double>(step), juce::sendNotificationSync);
    }
    m_lastAdjustTime = time;
}
