#pragma once

#include "core/types/Range.h"
#include "engine/AudioIO.h"
#include "gui/properties/PropertyEditor.h"
#include "gui/widgets/FloatingDesktopWindow.h"
#include "model/clip/AudioClip.h"
#include "model/content/AnchorSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velmor::wizard
{
class AudioDeviceSettingsComponent;
} // namespace velmor::wizard
namespace velmor::ui
{
class IconButton;
} // namespace velmor::ui
namespace velmor::analyzers
{
class LevelMeter;
} // namespace velmor::analyzers
namespace velmor::audio
{
class TemporaryAudio;
class BaseAudioWriter;
} // namespace velmor::audio

namespace velmor::wizard
{
class TimerRecordSettingsComponent;

/** Records the engine's input into a take in the target clip's temporary storage and puts the
    take into the clip at an insert position as one undo step. Standalone it has every control;
    embedded (the wizard's record page) the host commits and the commit and label controls are
    hidden. It follows the engine's state by reading it every 55 ms, and hears from it only when
    recorded input was lost, which it shows while the take goes on. */
class RecorderComponent : public ui::FloatingDesktopComponent,
                          private juce::Timer,
                          private velmor::audio::AudioIO::Listener,
                          public ui::PropertyEditor::Listener,
                          public juce::Button::Listener,
                          public juce::ComboBox::Listener
{
public:
    RecorderComponent(velmor::audio::AudioIO* engine, juce::PropertySet* settings,
                      std::shared_ptr<velmor::audio::AudioClip> clip);
    ~RecorderComponent() override;

    /** Adds the shortcut to the button and names its key in the tooltip. */
    static void setButtonShortCut(juce::Button* button, const juce::KeyPress& key);

    /** Opens the input for the meter and monitoring, recording nothing; false, saying why, when
        the input cannot be opened. */
    bool openInput();
    /** Prepares a take when there is none and arms the engine with it; false, having said why,
        when there is no room for a take or the input cannot be opened. */
    bool armForRecord();
    /** Starts a timer recording under the engine's timer settings (the dialog's confirmed path). */
    void startTimerRecord();
    /** Ends the take and puts it into the clip: inserted at the insert position, or over the
        audio from it. Audio stored before a full disk stopped the take is kept. */
    void commit(bool overwrite);
    /** Drops the take, its labels included, after nothing is asked. */
    void discardTake();
    void updateInputLines();
    /** The pre-roll typed or chosen, in seconds; 0 for none or a negative number. */
    double getPreRollSeconds() const;
    bool hasTake() const { return m_takeRegion != nullptr; }
    /** Closes the input: the engine records nothing and holds no writer. */
    void closeInput();

    bool queryCanClose() override;
    void visibilityChanged() override;
    void paint(juce::Graphics&) override;
    /** The width from which an embedded recorder puts its input source beside the transport
        instead of below it, and the height it then needs. */
    static constexpr int sideBySideWidth = 840, sideBySideHeight = 240;

    void resized() override;
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    /** The device settings page applied: the input list follows the devices now open. */
    void onApply(ui::PropertyEditor* editor, velmor::PropertyContainer* container) override;
    /** The page "Device settings..." opened last, while the panel keeps it; else null. */
    AudioDeviceSettingsComponent* getDeviceSettingsPage() const { return m_deviceSettingsPage.get(); }
    /** One display update, as the 55 ms timer does it. */
    void updateDisplay() { timerCallback(); }
    void setEmbedded(bool embedded);

    juce::Component* m_hostPage = nullptr;
    long long m_insertPosition = 0;
    velmor::types::Range<long long> m_selection{0, 0};
    /** Whether becoming visible opens the input; the record page opens it on arrival instead. */
    bool m_openInputWhenShown = true;
    /** Told on the message thread of every warning the panel shows (the record page keeps them
        in the task log). */
    std::function<void(const juce::String&)> m_onWarning;

    juce::Label& timeLabel() { return *m_timeLabel; }
    juce::Label& stateLabel() { return *m_stateLabel; }
    /** Empty and hidden while there is nothing to warn of. */
    juce::Label& warningLabel() { return *m_warningLabel; }
    juce::Button& recordButton();
    juce::Button& pauseButton();
    juce::Button& timerButton();
    juce::Button& addLabelButton();
    juce::Button& clearButton();
    juce::Button& monitorButton();
    juce::Button& deviceSettingsButton();
    juce::TextButton& insertButton() { return *m_insertButton; }
    juce::TextButton& overwriteButton() { return *m_overwriteButton; }
    juce::TextButton& closeButton() { return *m_closeButton; }
    juce::ComboBox& inputChoice() { return *m_inputCombo; }
    juce::ComboBox& preRollChoice() { return *m_preRollCombo; }
    velmor::analyzers::LevelMeter& levelMeter() { return *m_levelMeter; }
    const velmor::AnchorSupport& getLabels() const { return m_labels; }

protected:
    /** A yes/no warning; true for "Yes". */
    virtual bool askYesNo(const juce::String& title, const juce::String& message);
    /** Whether an overwrite longer than the selection is cropped to it. */
    virtual bool askCropToSelection();
    virtual void showError(const juce::String& message);
    /** Runs the timer dialog modally; 1 when the user starts the timer recording. */
    virtual int runTimerDialog(TimerRecordSettingsComponent& dialog);
    /** Runs the label dialog modally; 1 for OK. */
    virtual int runLabelDialog(velmor::Anchor& label);
    /** Shows the device settings page in a window of its own. */
    virtual void showDeviceSettingsWindow(AudioDeviceSettingsComponent& page);
    /** A new region of the clip's temporary storage for a take; null when none can be made. */
    virtual std::shared_ptr<velmor::audio::TemporaryAudio> createTakeRegion();

private:
    void timerCallback() override;
    void playbackStateChanged(std::shared_ptr<velmor::audio::BaseAudioReader>, audio::PlaybackState) override {}
    /** On the engine's writer thread: shown on the message thread. */
    void recordingInputLost(std::shared_ptr<velmor::audio::BaseAudioWriter> writer, int64_t position,
                            int64_t frames) override;
    void showWarning(const juce::String& text);
    void clearWarning();
    void startOrResume();
    void addLabel();
    void toggleMonitor();
    void clearTake();
    void connectPreRoll(long long frames);
    void releaseTake();
    bool chooseInput(const juce::String& name, juce::String& error);
    void setRecordEnabled(bool enabled);
    juce::AudioIODeviceType* currentDeviceType() const;

    void openDeviceSettings();

    velmor::audio::AudioIO* m_engine;
    juce::PropertySet* m_settings;
    std::unique_ptr<AudioDeviceSettingsComponent> m_deviceSettingsPage;
    std::shared_ptr<velmor::audio::AudioClip> m_clip;
    std::shared_ptr<velmor::audio::BaseAudioWriter> m_writer;
    std::shared_ptr<velmor::audio::TemporaryAudio> m_takeRegion;
    bool m_timerRecord = false;
    bool m_embedded = false;
    bool m_inputOpen = false;
    velmor::AnchorSupport m_labels;
    std::shared_ptr<velmor::audio::AudioClip> m_preRollClip;

    std::unique_ptr<juce::GroupComponent> m_transportGroup;
    std::unique_ptr<juce::Label> m_timeLabel;
    std::unique_ptr<ui::IconButton> m_recordButton;
    std::unique_ptr<juce::Label> m_stateLabel;
    std::unique_ptr<ui::IconButton> m_pauseButton;
    std::unique_ptr<ui::IconButton> m_timerButton;
    std::unique_ptr<ui::IconButton> m_addLabelButton;
    std::unique_ptr<juce::GroupComponent> m_levelGroup;
    std::unique_ptr<juce::TextButton> m_insertButton;
    std::unique_ptr<juce::TextButton> m_overwriteButton;
    std::unique_ptr<juce::TextButton> m_closeButton;
    std::unique_ptr<juce::GroupComponent> m_inputGroup;
    std::unique_ptr<juce::ComboBox> m_inputCombo;
    std::unique_ptr<velmor::analyzers::LevelMeter> m_levelMeter;
    std::unique_ptr<ui::IconButton> m_deviceSettingsButton;
    std::unique_ptr<ui::IconButton> m_monitorButton;
    std::unique_ptr<juce::Label> m_preRollLabel;
    std::unique_ptr<juce::ComboBox> m_preRollCombo;
    std::unique_ptr<ui::IconButton> m_clearButton;
    std::unique_ptr<juce::Label> m_warningLabel;
    // Gone with the panel: a warning posted from the engine's thread finds out by it.
    const std::shared_ptr<RecorderComponent*> m_alive = std::make_shared<RecorderComponent*>(this);
};

} // namespace velmor::wizard
