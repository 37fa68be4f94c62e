/*
 * Turns mouse and wheel moves into parameter edits, and maps the control's travel to a range of
 * values. attach reads the parameter's description and picks a range and mapping, which
 * applyDisplayRange installs before the current value is shown. A change by the user arrives in
 * valueChanged, which records undo, opens a gesture and writes the value; stoppedDragging closes
 * the gesture. Normal drags go through juce::Slider while fine mode computes its own steps, and
 * both end in valueChanged. Until attach has supplied a processor, valueChanged does nothing.
 */
#include "gui/panels/ProcessorParameterSlider.h"

#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui
{
namespace
{
double (*clockSource)() = nullptr;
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
    const double step = std::pow(0.1, description.decimalPlaces);
    double minimum = description.minimum, maximum = description.maximum;
    if (m_displayRangeGiven)
    {
        minimum = juce::jlimit<double>(description.minimum, description.maximum, m_displayMinimum);
        maximum = juce::jlimit<double>(description.minimum, description.maximum, m_displayMaximum);
    }
    else
    {
        m_mapping = Mapping::linear;
        // Including the step keeps the reference above zero when minimum and default are both 0.
        // With minimum 0, maximum 1000000, default 1 and step 0.01 the reference is 1, the span
        // exceeds 1000 times that, and the travel ends at 0 + 1 * 10^3 = 1000.
        const double reference = std::max({std::abs(minimum), std::abs(double(description.defaultValue)), step});
        if (!description.discrete && maximum - minimum > wideRangeRatio * reference)
        {
            m_mapping = Mapping::logarithmic;
            maximum = std::min(maximum, minimum + reference * std::pow(10.0, automaticDecades));
        }
    }
    // The range goes in before the value, because the slider would hold the value to the range of
    // the parameter shown before.
    applyDisplayRange(minimum, maximum, step);
    updateFromProcessor();
    setDoubleClickReturnValue(true, m_defaultValue, juce::ModifierKeys::altModifier);
}

void ProcessorParameterSlider::setDisplayRange(double minimum, double maximum, Mapping mapping)
{
    m_displayRangeGiven = true;
    m_displayMinimum = std::min(minimum, maximum);
    m_displayMaximum = std::max(minimum, maximum);
    m_mapping = mapping;
    if (m_processor != nullptr)
        attach(m_processor, m_parameterIndex);
}

void ProcessorParameterSlider::applyDisplayRange(double minimum, double maximum, double step)
{
    const double span = maximum - minimum;
    // v(p) = minimum + scale * (e^(k p) - 1): equal moves multiply the distance from the
    // minimum by equal factors, and near the minimum, where that distance is below ten steps,
    // the travel is nearly linear, so that small drags are not lost to the step's rounding.
    const double k = std::log(std::max(span / (10.0 * step), 1.0));
    // k falls below 1 when the span is under about 27 steps: 20 steps give ln 2 = 0.69 and stay
    // linear. This also keeps k = 0 out of the divisions below, and the negated comparison catches
    // NaN as well as an empty span.
    if (m_mapping == Mapping::linear || !(span > 0.0) || k < 1.0 || !std::isfinite(k))
    {
        setRange(minimum, maximum, step);
        return;
    }
    // This scale makes p = 1 land on the maximum. For 0 to 1000 with step 0.01, k is ln 10000 =
    // 9.21 and scale about 0.1, so half the travel gives 0.1 * (100 - 1), about 9.9.
    const double scale = span / std::expm1(k);
    juce::NormalisableRange<double> range(
        minimum, maximum,
        [k, scale](double start, double, double proportion) { return start + scale * std::expm1(k * proportion); },
        [k, scale](double start, double, double value) { return std::log1p(std::max(value - start, 0.0) / scale) / k; },
        [step](double start, double end, double value)
        {
            // Steps are counted from the start of the range, halves rounding up: from 0 with step
            // 0.1, 0.27 becomes 0.3. The limit matters when the span is no whole number of steps
            // and rounding would pass the end.
            const double snapped = start + step * std::floor((value - start) / step + 0.5);
            return juce::jlimit(start, end, snapped);
        });
    // The constructor taking functions has no interval argument; the slider derives its displayed
    // decimal places from this field.
    range.interval = step;
    setNormalisableRange(range);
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
        m_processor->setParameterGesture(m_parameterIndex, true);
        m_gestureOpen = true;
    }
    if (m_writesParameter && m_parameterIndex >= 0 && m_parameterIndex < m_processor->getNumOfParameters())
        m_processor->setParameterValue(m_parameterIndex, static_cast<float>(getValue()), nullptr, true);
}

void ProcessorParameterSlider::stoppedDragging()
{
    // Both juce::Slider and mouseUp can call this, so the flag ensures that each opened gesture is
    // closed once.
    if (!m_gestureOpen)
        return;
    m_processor->setParameterGesture(m_parameterIndex, false);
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
    // Starting the interval at the press means that a fine drag makes its first step more than 50
    // ms later.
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
    // The last position is left as it is here, so the movement of a dropped event still counts
    // towards the next step.
    if (time - m_lastAdjustTime <= fineStepIntervalMs)
        return;
    const auto delta = isHorizontalStyle() ? e.position.x - static_cast<float>(m_lastMousePosition.x)
                                           : static_cast<float>(m_lastMousePosition.y) - e.position.y;
    // Eight pixels at a step of 0.01 add 8 * 0.01 * 0.25 = 0.02.
    setValue(getValue() + static_cast<double>(delta * m_valueStep) * 0.25, juce::sendNotificationSync);
    m_lastMousePosition = e.getPosition();
    m_lastAdjustTime = time;
}

void ProcessorParameterSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!isFineMode(e))
    {
        // Momentum events can go on after the modifier key is released. They are swallowed until a
        // real wheel move arrives, or a fine adjustment would end in a coarse jump.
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
} // namespace velmor::ui
