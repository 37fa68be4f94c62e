/*
 * Builds the timer recording form, fills it from a copy of the engine's timer settings and puts
 * the edited copy back when the user starts. The constructor lays out the controls and loads the
 * copy into them. From then on the controls hold the user's edits, and the copy stays unchanged
 * until apply() reads them. Start runs apply() and then ends the modal run with 1, while Cancel
 * and closing the window end it with 0 and leave the engine untouched.
 */
#include "wizard/record/TimerRecordSettingsComponent.h"

#include "core/localization/TranslatedText.h"
#include "gui/themes/BaseTheme.h"

#include <cmath>
#include <cstdlib>

using velmor::audio::AudioIO;

using velmor::ui::BaseTheme;

namespace velmor::wizard
{

namespace
{
/** Whole seconds, a half to the even neighbour, as minutes and seconds. */
void showMinutesAndSeconds(double seconds, juce::TextEditor& minutes, juce::TextEditor& rest)
{
    // Rounding comes before the split so that the seconds never show as 60: 119.6 becomes 120 and
    // reads 2 and 0, not 1 and 60.
    const auto whole = static_cast<long long>(std::nearbyint(seconds));
    minutes.setText(juce::String(whole / 60), juce::dontSendNotification);
    rest.setText(juce::String(whole % 60), juce::dontSendNotification);
}
} // namespace

// The engine is not owned and must outlive the last apply(). It may be null, in which case the
// form shows the settings as constructed and apply() changes only the copy.
TimerRecordSettingsComponent::TimerRecordSettingsComponent(AudioIO* engine) : m_engine(engine)
{
    // An opaque component promises to fill its whole area, so both branches of paint() must cover
    // it.
    setOpaque(true);
    setName(translatedText("Timer Record Settings"));

    // The group frames are added first so that they lie behind the controls placed inside them.
    m_startGroup.setName("startGroup");
    m_startGroup.setText(translatedText("Start recording"));
    addAndMakeVisible(m_startGroup);
    m_stopGroup.setName("stopGroup");
    m_stopGroup.setText(translatedText("Stop recording"));
    addAndMakeVisible(m_stopGroup);
    label(m_thresholdLabel, "silenceThresholdLabel", "Silence threshold (dB):", {16, 304, 184, 24});

    m_threshold.setName("silenceThresholdSlider");
    m_threshold.setRange(-96.0, 0.0, 0.1);
    m_threshold.setSliderStyle(juce::Slider::LinearHorizontal);
    m_threshold.setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
    addAndMakeVisible(m_threshold);

    // Group ids 1 and 2 keep the start and stop choices apart: switching a toggle on switches off
    // only the others with its id.
    toggle(m_immediate, "immediateStartToggle", "Start immediately", 1);
    toggle(m_onSignal, "waitForSignalToggle", "Start recording when input signal is detected", 1);
    toggle(m_afterDelay, "waitToggle", "Start recording after:", 1);
    m_afterDelay.setBounds(28, 112, 228, 24);
    toggle(m_manualStop, "noAutoStopToggle", "Record until stop button is clicked", 2);
    toggle(m_onSilence, "stopOnSilenceToggle", "Stop on silence longer than:", 2);
    toggle(m_afterDuration, "stopAfterToggle", "Stop automatically after:", 2);
    label(m_silenceUnit, "secondsLabel", "seconds", {316, 224, 184, 24});

    m_startButton.setName("startTimerButton");
    m_startButton.setButtonText(translatedText("Start timer record"));
    m_startButton.setBounds(16, 352, 184, 28);
    m_startButton.addListener(this);
    addAndMakeVisible(m_startButton);
    m_cancelButton.setName("cancelButton");
    m_cancelButton.setButtonText(translatedText("Cancel"));
    m_cancelButton.setBounds(216, 352, 136, 28);
    m_cancelButton.addListener(this);
    addAndMakeVisible(m_cancelButton);

    label(m_stopMinutesUnit, "minuteLabel", "minutes and", {316, 256, 104, 24});
    label(m_stopSecondsUnit, "secondsLabel", "seconds", {468, 256, 80, 24});
    // The editors are added after the toggles because they overlap: at width 600 the silence
    // toggle reaches x = 284, while this field begins at 264. Being in front, the field stays
    // visible and gets the clicks there.
    editor(m_silenceDuration, "stopSilenceDurationEditor", {264, 224, 48, 24});
    editor(m_stopMinutes, "stopAfterMinutesEditor", {264, 256, 48, 24});
    editor(m_stopSeconds, "stopAfterSecondsEditor", {416, 256, 48, 24});
    label(m_startMinutesUnit, "minuteLabel", "minutes and", {313, 115, 104, 24});
    label(m_startSecondsUnit, "secondsLabel", "seconds", {465, 115, 80, 24});
    editor(m_startMinutes, "startAfterMinutesEditor", {261, 115, 48, 24});
    editor(m_startSeconds, "startAfterSecondsEditor", {413, 115, 48, 24});

    m_immediate.setToggleState(true, juce::dontSendNotification);
    m_manualStop.setToggleState(true, juce::dontSendNotification);

    if (m_engine != nullptr)
        m_settings = m_engine->m_timerRecordSettings;
    showMinutesAndSeconds(m_settings.startDelay, m_startMinutes, m_startSeconds);
    showMinutesAndSeconds(m_settings.stopDuration, m_stopMinutes, m_stopSeconds);
    // A whole number keeps its ".0", so that the field reads as seconds with a fraction.
    auto silence = juce::String(m_settings.silenceDuration);
    // The letters cover exponents such as "1e+20" and also "nan" and "inf", which must not get a
    // suffix.
    if (!silence.containsAnyOf(".eEn"))
        silence << ".0";
    m_silenceDuration.setText(silence, juce::dontSendNotification);
    startToggle(m_settings.startMode).setToggleState(true, juce::dontSendNotification);
    stopToggle(m_settings.stopMode).setToggleState(true, juce::dontSendNotification);
    // The slider fits the value to its range and step, so a stored -120 shows as -96, and apply()
    // then saves -96.
    m_threshold.setValue(m_settings.threshold, juce::sendNotificationAsync);

    // Setting the size calls resized(), which gives the width-dependent controls their first
    // bounds.
    setSize(600, 400);
}

TimerRecordSettingsComponent::~TimerRecordSettingsComponent() = default;

int TimerRecordSettingsComponent::leadingWholeNumber(const juce::String& text)
{
    return std::atoi(text.toRawUTF8());
}

// Any mode without a case of its own selects the immediate start, so one toggle is always
// returned.
juce::ToggleButton& TimerRecordSettingsComponent::startToggle(AudioIO::TimerStartMode mode)
{
    switch (mode)
    {
    case AudioIO::TimerStartMode::AfterDelay:
        return m_afterDelay;
    case AudioIO::TimerStartMode::OnInputLevel:
        return m_onSignal;
    default:
        return m_immediate;
    }
}

juce::ToggleButton& TimerRecordSettingsComponent::stopToggle(AudioIO::TimerStopMode mode)
{
    switch (mode)
    {
    case AudioIO::TimerStopMode::AfterDuration:
        return m_afterDuration;
    case AudioIO::TimerStopMode::OnSilence:
        return m_onSilence;
    default:
        return m_manualStop;
    }
}

void TimerRecordSettingsComponent::apply()
{
    // An empty field counts as 0, and seconds above 59 are accepted: 1 and 90 give 150, which the
    // next dialog shows as 2 and 30.
    m_settings.startDelay =
        leadingWholeNumber(m_startMinutes.getText()) * 60.0 + leadingWholeNumber(m_startSeconds.getText());
    m_settings.stopDuration =
        leadingWholeNumber(m_stopMinutes.getText()) * 60.0 + leadingWholeNumber(m_stopSeconds.getText());
    m_settings.silenceDuration = leadingWholeNumber(m_silenceDuration.getText());
    // If no toggle of a group is on, the mode already in the copy is kept.
    if (m_immediate.getToggleState())
        m_settings.startMode = AudioIO::TimerStartMode::Immediately;
    else if (m_onSignal.getToggleState())
        m_settings.startMode = AudioIO::TimerStartMode::OnInputLevel;
    else if (m_afterDelay.getToggleState())
        m_settings.startMode = AudioIO::TimerStartMode::AfterDelay;
    if (m_manualStop.getToggleState())
        m_settings.stopMode = AudioIO::TimerStopMode::Manual;
    else if (m_onSilence.getToggleState())
        m_settings.stopMode = AudioIO::TimerStopMode::OnSilence;
    else if (m_afterDuration.getToggleState())
        m_settings.stopMode = AudioIO::TimerStopMode::AfterDuration;
    m_settings.threshold = static_cast<float>(m_threshold.getValue());
    if (m_engine != nullptr)
        m_engine->m_timerRecordSettings = m_settings;
}

void TimerRecordSettingsComponent::userTriedToCloseWindow()
{
    finish(0);
}

void TimerRecordSettingsComponent::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
    else
        g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}

// Places only the controls whose width follows the dialog; the rest keep the fixed bounds from the
// constructor. At width 600 the threshold slider is 360 wide.
void TimerRecordSettingsComponent::resized()
{
    const int w = getWidth();
    m_startGroup.setBounds(16, 16, w - 32, 136);
    m_stopGroup.setBounds(16, 160, w - 40, 136);
    m_threshold.setBounds(208, 304, w - 240, 24);
    m_immediate.setBounds(28, 48, w - 80, 24);
    m_onSignal.setBounds(28, 80, w - 80, 24);
    m_manualStop.setBounds(28, 192, w - 80, 24);
    m_onSilence.setBounds(28, 224, w - 344, 24);
    m_afterDuration.setBounds(28, 256, w - 344, 24);
}

void TimerRecordSettingsComponent::buttonClicked(juce::Button* button)
{
    if (button == &m_startButton)
    {
        // The settings must reach the engine before result 1 tells the caller to start.
        apply();
        finish(1);
    }
    else if (button == &m_cancelButton)
    {
        finish(0);
    }
}

// Outside a modal run this does nothing, though settings applied by Start stay in the engine.
void TimerRecordSettingsComponent::finish(int result)
{
    if (isCurrentlyModal())
        exitModalState(result);
}

// The text is passed through translation, but the name is not. Names are not unique here: three
// labels are called "secondsLabel".
void TimerRecordSettingsComponent::label(juce::Label& label, const char* name, const char* text,
                                         juce::Rectangle<int> bounds)
{
    label.setName(name);
    label.setText(translatedText(text), juce::dontSendNotification);
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false);
    label.setBounds(bounds);
    addAndMakeVisible(label);
}

// The dialog also listens to the toggles, but buttonClicked() ignores them, since the radio groups
// keep the selection and apply() reads it later.
void TimerRecordSettingsComponent::toggle(juce::ToggleButton& button, const char* name, const char* text, int group)
{
    button.setName(name);
    button.setButtonText(translatedText(text));
    button.setRadioGroupId(group);
    button.addListener(this);
    addAndMakeVisible(button);
}

// No listener or input filter is attached, so whatever was typed is first interpreted in apply().
void TimerRecordSettingsComponent::editor(juce::TextEditor& editor, const char* name, juce::Rectangle<int> bounds)
{
    editor.setName(name);
    editor.setMultiLine(false);
    editor.setReadOnly(false);
    editor.setBounds(bounds);
    addAndMakeVisible(editor);
}

} // namespace velmor::wizard
