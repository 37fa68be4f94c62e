#pragma once

#include "engine/AudioIO.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::wizard
{

/** The dialog in which the user chooses how a timer recording starts and stops. It edits a copy
    of the engine's timer settings and writes the copy back only on "Start timer record". Run
    modally; result 1 means start. */
class TimerRecordSettingsComponent : public juce::Component, public juce::Button::Listener
{
public:
    explicit TimerRecordSettingsComponent(velmor::audio::AudioIO* engine);
    ~TimerRecordSettingsComponent() override;

    /** Reads the controls into the copy and writes the whole copy into the engine. */
    void apply();

    void userTriedToCloseWindow() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    /** The whole number at the start of a text, as the C library reads it: 0 when there is none. */
    static int leadingWholeNumber(const juce::String& text);

    juce::ToggleButton& startToggle(velmor::audio::AudioIO::TimerStartMode mode);
    juce::ToggleButton& stopToggle(velmor::audio::AudioIO::TimerStopMode mode);
    juce::TextEditor& startMinutes() { return m_startMinutes; }
    juce::TextEditor& startSeconds() { return m_startSeconds; }
    juce::TextEditor& stopMinutes() { return m_stopMinutes; }
    juce::TextEditor& stopSeconds() { return m_stopSeconds; }
    juce::TextEditor& silenceDuration() { return m_silenceDuration; }
    juce::Slider& threshold() { return m_threshold; }
    juce::TextButton& startButton() { return m_startButton; }
    juce::TextButton& cancelButton() { return m_cancelButton; }

private:
    void label(juce::Label& label, const char* name, const char* text, juce::Rectangle<int> bounds);
    void toggle(juce::ToggleButton& button, const char* name, const char* text, int group);
    void editor(juce::TextEditor& editor, const char* name, juce::Rectangle<int> bounds);
    void finish(int result);

    velmor::audio::AudioIO* m_engine;
    velmor::audio::AudioIO::TimerRecordSettings m_settings;

    juce::GroupComponent m_startGroup, m_stopGroup;
    juce::Label m_thresholdLabel;
    juce::Slider m_threshold;
    juce::ToggleButton m_immediate, m_onSignal, m_afterDelay;
    juce::ToggleButton m_manualStop, m_onSilence, m_afterDuration;
    juce::Label m_silenceUnit, m_stopMinutesUnit, m_stopSecondsUnit, m_startMinutesUnit, m_startSecondsUnit;
    juce::TextButton m_startButton, m_cancelButton;
    juce::TextEditor m_silenceDuration, m_stopMinutes, m_stopSeconds, m_startMinutes, m_startSeconds;
};

} // namespace velmor::wizard
