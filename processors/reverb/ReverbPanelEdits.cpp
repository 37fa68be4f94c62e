/*
 * Turns gestures on a reverb panel's equalizer bands and levels into processor writes and undo
 * states. A press or wheel step opens the parameter gestures and sets two flags, write() reads
 * them to decide whether an undo state is still due, and the end of the gesture clears them. The
 * level lock keeps separate state: an offset that has to be taken before the follower can be
 * placed by it.
 */
#include "processors/reverb/ReverbPanelEdits.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <algorithm>
#include <cmath>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
void ReverbPanelEdits::setGestures(const std::vector<int>& parameters, bool open)
{
    for (const int index : parameters)
        m_panel.getProcessor()->setParameterGesture(index, open);
}

void ReverbPanelEdits::pressStarted(std::vector<int> parameters)
{
    // The step is taken at the first change: a click alone is no edit.
    m_pressActive = true;
    m_stepRecorded = false;
    m_pressed = std::move(parameters);
    setGestures(m_pressed, true);
}

void ReverbPanelEdits::pressEnded()
{
    if (!m_pressActive)
        return;
    setGestures(m_pressed, false);
    m_pressActive = false;
    m_stepRecorded = false;
    m_pressed.clear();
}

void ReverbPanelEdits::wheelStep(bool starting, const std::vector<int>& parameters)
{
    // A wheel step is one edit.
    setGestures(parameters, starting);
    m_pressActive = starting;
    m_stepRecorded = false;
}

void ReverbPanelEdits::write(const std::vector<std::pair<int, float>>& writes)
{
    auto* processor = m_panel.getProcessor();
    bool changes = false;
    // The tolerance grows with the value, so rounding noise is no edit: for 0.5 it is 0.00001, for
    // 1000 it is 0.01.
    for (const auto& [index, v] : writes)
        changes = changes || std::abs(processor->getParameterValue(index) - v) > 1e-5f * std::max(1.0f, std::abs(v));
    if (!changes)
        return;
    // The state has to be stored before the first value is written, or undo would bring back the
    // edited values. Outside a press m_stepRecorded stays false, so each changing write gets its
    // own step.
    if (!(m_pressActive && m_stepRecorded))
        if (auto* manager = m_panel.getSettingsManager())
            manager->storeUndoState();
    m_stepRecorded = m_pressActive;
    for (const auto& [index, v] : writes)
        processor->setParameterValue(index, v, nullptr, true);
}

bool ReverbPanelEdits::storeStepBeforeReset(const std::vector<int>& parameters)
{
    auto* processor = m_panel.getProcessor();
    // The comparison is exact. The caller resets only after this returns, since the stored state
    // has to hold the old values.
    const bool changes = std::any_of(
        parameters.begin(), parameters.end(),
        [processor](int index)
        { return processor->getParameterValue(index) != processor->getParameterDescription(index).defaultValue; });
    if (changes)
        if (auto* manager = m_panel.getSettingsManager())
            manager->storeUndoState();
    return changes;
}

void ReverbPanelEdits::takeLockOffset(const juce::Slider& dry, const juce::Slider& reverb)
{
    m_lockOffset = static_cast<float>(dry.getValue() - reverb.getValue());
}

void ReverbPanelEdits::followLockedLevel(const juce::Slider* moved, ProcessorParameterSlider& dry,
                                         ProcessorParameterSlider& reverb, bool locked)
{
    if (m_panel.isUpdatingControls() || !locked)
        return;
    ProcessorParameterSlider* follower = nullptr;
    double target = 0.0;
    // With dry at -6 and reverb at -20 the offset is 14: reverb moved to -15 asks for dry at -1,
    // and dry moved to -10 asks for reverb at -24.
    if (moved == &reverb)
    {
        follower = &dry;
        target = reverb.getValue() + m_lockOffset;
    }
    else if (moved == &dry)
    {
        follower = &reverb;
        target = dry.getValue() - m_lockOffset;
    }
    if (follower == nullptr)
        return;
    const int index = follower->getParameterIndex();
    // The offset stays as it was when the range cuts the target, so the follower regains its old
    // distance once the moved level comes back.
    const float v = m_panel.clampToParameterRange(index, static_cast<float>(target));
    m_panel.getProcessor()->setParameterValue(index, v, nullptr, true);
    // With a notification the follower would come back here as the moved level.
    follower->setValue(v, juce::dontSendNotification);
}

bool ReverbPanelEdits::clickLevelSwitch(const juce::Button* button, const juce::Button& ignoreLevels,
                                        const juce::Button& lockLevels)
{
    if (button != &ignoreLevels && button != &lockLevels)
        return false;
    // Only the property is set here; the button changes when showLevelSwitch() is given the new
    // value.
    m_panel.setProperty(button == &ignoreLevels ? ignoreLevelsPropertyId : lockLevelsPropertyId,
                        !button->getToggleState(), true);
    return true;
}

int ReverbPanelEdits::showLevelSwitch(int id, const Variant& value, juce::Button& ignoreLevels,
                                      juce::Button& lockLevels)
{
    if (id != ignoreLevelsPropertyId && id != lockLevelsPropertyId)
        return -1;
    // A value that is not a bool counts as off.
    const bool on = value.holds<bool>() && value.get<bool>();
    (id == lockLevelsPropertyId ? lockLevels : ignoreLevels).setToggleState(on, juce::dontSendNotification);
    return id;
}

void ReverbPanelEdits::addLevelSwitchProperties(std::list<std::tuple<int, std::string>>& list)
{
    list.emplace_back(lockLevelsPropertyId, "LockLevels");
    list.emplace_back(ignoreLevelsPropertyId, "IgnoreLevels");
}
} // namespace velmor::audio
