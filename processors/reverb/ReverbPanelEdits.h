#pragma once

#include "core/properties/Variant.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class ProcessorUI;

/** What the reverb panels share in editing their equalizer bands and their two levels, each
    edit one undo step: a handle press with its drag or a wheel step holds the gestures of the
    band's parameters open and records the step at its first change; "lock levels" moves the dry
    and reverb levels together by the difference they had when it was switched on or a level drag
    began; "ignore levels" keeps the levels out of presets. The two switches are panel properties
    (kept, no processor state, so no undo step). */
class ReverbPanelEdits
{
public:
    enum LevelSwitchPropertyIds
    {
        ignoreLevelsPropertyId = 0,
        lockLevelsPropertyId = 1
    };
    explicit ReverbPanelEdits(ProcessorUI& panel) : m_panel(panel) {}

    /** A handle was pressed on a band with these parameters; the step waits for the first change. */
    void pressStarted(std::vector<int> parameters);
    /** The press ended (nothing without one). */
    void pressEnded();
    /** A wheel step on a band with these parameters starts or ends. */
    void wheelStep(bool starting, const std::vector<int>& parameters);
    /** Writes (index, value) where any differs from the processor's, after the undo step unless
        the press already recorded one. */
    void write(const std::vector<std::pair<int, float>>& writes);
    /** Records an undo step when any of the parameters is off its default; whether one was. */
    bool storeStepBeforeReset(const std::vector<int>& parameters);

    /** While the editors are given the parameters' bands, what they report back is no edit. */
    bool isCopyingBands() const { return m_copyingBands; }
    juce::ScopedValueSetter<bool> copyingBands() { return juce::ScopedValueSetter<bool>(m_copyingBands, true); }

    void takeLockOffset(const juce::Slider& dry, const juce::Slider& reverb);
    float getLockOffset() const { return m_lockOffset; }
    /** An opened panel holds no offset until a level drag begins or the lock is switched. */
    void clearLockOffset() { m_lockOffset = 0.0f; }
    /** With the lock on, the other level follows the moved one inside its gesture, so both are one
        undo step; the parameter's range stops the follower at its end. */
    void followLockedLevel(const juce::Slider* moved, ui::ProcessorParameterSlider& dry,
                           ui::ProcessorParameterSlider& reverb, bool locked);

    /** A click on either switch sets its property; whether the button was one of them. */
    bool clickLevelSwitch(const juce::Button* button, const juce::Button& ignoreLevels, const juce::Button& lockLevels);
    /** Shows a switch's property on its button; the id, or -1 for another property. */
    int showLevelSwitch(int id, const Variant& value, juce::Button& ignoreLevels, juce::Button& lockLevels);
    static void addLevelSwitchProperties(std::list<std::tuple<int, std::string>>& list);

private:
    void setGestures(const std::vector<int>& parameters, bool open);

    ProcessorUI& m_panel;
    float m_lockOffset = 0.0f;
    bool m_copyingBands = false;
    // Between a handle press and its release, or around a wheel step.
    bool m_pressActive = false;
    bool m_stepRecorded = false;
    std::vector<int> m_pressed;
};
} // namespace velmor::audio
