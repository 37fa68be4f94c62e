#pragma once

#include "editor/clip/ClipEditor.h"
#include "gui/panels/ApplyProcessorComponent.h"
#include "gui/widgets/IconButton.h"
#include "gui/wizard/WizardPage.h"

#include <array>
#include <memory>
#include <string>

namespace velmor::audio
{
class ChainEditor;
}
namespace velmor
{
class OverviewScrollBar;
class TimeRuler;
} // namespace velmor
namespace velmor::ui
{
class ProgressStatusBar;
} // namespace velmor::ui

namespace velmor::wizard
{
class CleaningWizard;

/** The "Repair" step: the recording in a clip editor with its track splits, the transport and
    editing buttons, the restoration switches and strengths and the user chain. The controls act
    on the wizard's restoration chain only, so what plays is restored live and the stored audio
    is never changed. It is also the wizard's command target for the editing and play keys. */
class CleaningWizardRestorationPage : public WizardPage,
                                      public juce::Slider::Listener,
                                      public juce::Button::Listener,
                                      public velmor::ClipEditor::Listener,
                                      public velmor::audio::AudioIO::Listener,
                                      public ui::IconButton::DropDownListener,
                                      public ui::ApplyProcessorComponent::TargetListener,
                                      public juce::ScrollBar::Listener,
                                      public juce::ApplicationCommandTarget,
                                      public juce::ListBoxModel
{
public:
    /** Command ids; each has one default key (see getCommandInfo). */
    enum CommandIds : int
    {
        cursorToStart = 0x10000,
        cursorToEnd,
        cursorLeft,
        cursorRight,
        cursorFarLeft,
        cursorFarRight,
        selectToStart,
        selectToEnd,
        selectLeft,
        selectRight,
        selectFarLeft,
        selectFarRight,
        selectAll,
        cutSelection,
        copySelection,
        pasteClipboard,
        undoStep,
        redoStep,
        playOrStop
    };

    explicit CleaningWizardRestorationPage(CleaningWizard* wizard);
    ~CleaningWizardRestorationPage() override;

    void resized() override;
    /** Refreshes the controls; learns the noise profile of the whole recording the first time
        only, so that a profile the user learned from a noise selection is kept. With an import
        still on its way the analysis waits behind it on the clip. */
    void activated() override;
    /** Stops playback quietly; with no recording left, the next one is learned from again. */
    void deactivated() override;
    /** Refuses while there is no audio that could be exported. */
    bool onNextPage() override;
    int getNextPageId() override;
    int getBackPageId() override;
    std::set<int> getIdsOfAvailablePages() override;
    void taskStarted(const juce::String& text) override;
    using velmor::ClipEditor::Listener::taskStarted;
    void taskProgressChanged(const juce::String& text, float percent) override;
    void taskEnded() override;

    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void viewChanged(velmor::ClipEditor* editor) override;
    void contentChanged(velmor::ClipEditor* editor) override;
    void dropDownButtonClicked(juce::Button* button) override;
    void playbackStateChanged(std::shared_ptr<velmor::audio::BaseAudioReader> reader,
                              audio::PlaybackState state) override;
    /** The zoom bar moved: the editor shows its range. */
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
    // The processor windows that the chain editor opens: their preview plays the whole chain.
    void previewProcessor(juce::Component*, ui::ApplyProcessorComponent::Processor, bool) override { play(); }
    void stopPreviewProcessor(juce::Component*, ui::ApplyProcessorComponent::Processor, bool) override;
    void bypassModeChanged(juce::Component*, ui::ApplyProcessorComponent::Processor processor, bool) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform(const InvocationInfo& info) override;

    /** Starts playback from the cursor through the restoration chain, or stops it. */
    void play();
    /** Sets every control from the model. */
    void updateControls();
    /** The name of a track split added to the clip: "Track split" and its number, translated. */
    static std::string newTrackName(const velmor::audio::AudioClip& clip);

    velmor::ClipEditor& getClipEditor() { return *m_editor; }
    juce::ListBox& getTrackList() { return *m_trackList; }
    velmor::audio::ChainEditor& getChainEditor() { return *m_chainEditor; }
    ui::ProgressStatusBar& getStatusBar() { return *m_statusBar; }
    juce::ScrollBar& getZoomBar() { return *m_zoomBar; }
    juce::ToggleButton& getVizivodSwitch() { return *m_vizivodSwitch; }
    juce::ToggleButton& getDecrackleSwitch() { return *m_decrackleSwitch; }
    juce::ToggleButton& getDurureSwitch() { return *m_durureSwitch; }
    juce::ToggleButton& getDuvirurSwitch() { return *m_duvirurSwitch; }
    juce::ToggleButton& getVuzidSwitch() { return *m_vuzidSwitch; }
    juce::Slider& getVizivodSlider() { return *m_vizivodSlider; }
    juce::Slider& getDecrackleSlider() { return *m_decrackleSlider; }
    juce::Slider& getDurureSlider() { return *m_durureSlider; }
    juce::Slider& getDuvirurSlider() { return *m_duvirurSlider; }
    juce::TextButton& getHum50Button() { return *m_hum50; }
    juce::TextButton& getHum60Button() { return *m_hum60; }
    /** The word beside a switch's slider (0 ViZivod to 4 VuZid) that says what it does. */
    juce::Label& getSwitchDescription(int row) { return *m_descriptions[static_cast<std::size_t>(row)]; }
    ui::IconButton& getPlayButton() { return *m_play; }
    ui::IconButton& getPauseButton() { return *m_pause; }
    ui::IconButton& getStopButton() { return *m_stop; }
    ui::IconButton& getPreviousTrackButton() { return *m_previousTrack; }
    ui::IconButton& getNextTrackButton() { return *m_nextTrack; }
    ui::IconButton& getRewindButton() { return *m_rewind; }
    ui::IconButton& getForwardButton() { return *m_forward; }
    ui::IconButton& getPasteButton() { return *m_paste; }
    ui::IconButton& getUndoButton() { return *m_undo; }
    ui::IconButton& getRedoButton() { return *m_redo; }
    ui::IconButton& getNoiseAnalysisButton() { return *m_noiseAnalysis; }
    ui::IconButton& getTrackDetectionButton() { return *m_trackDetection; }
    ui::IconButton& getAddSplitButton() { return *m_addSplit; }
    ui::IconButton& getRemoveSplitButton() { return *m_removeSplit; }

private:
    int getNumRows() override;
    /** Undo and Redo enabled as the clip's history allows. */
    void updateHistoryButtons();
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;

    /** The track-split anchors sorted by position, as the track list shows them. */
    std::vector<std::shared_ptr<velmor::Anchor>> trackAnchors() const;
    void goToTrack(bool next);
    void showAround(int64_t target);
    int64_t pixelStep() const;
    void stopEngine();

    CleaningWizard& m_owner;
    std::unique_ptr<velmor::ClipEditor> m_editor;
    std::unique_ptr<velmor::TimeRuler> m_ruler;
    std::unique_ptr<velmor::OverviewScrollBar> m_overview;
    std::unique_ptr<juce::Label> m_trackListLabel;
    std::unique_ptr<juce::ListBox> m_trackList;
    std::unique_ptr<juce::Slider> m_vizivodSlider;
    std::unique_ptr<juce::ToggleButton> m_vizivodSwitch;
    std::unique_ptr<juce::Label> m_chainLabel;
    std::unique_ptr<velmor::audio::ChainEditor> m_chainEditor;
    std::unique_ptr<juce::Slider> m_decrackleSlider;
    std::unique_ptr<juce::ToggleButton> m_decrackleSwitch;
    std::unique_ptr<juce::Slider> m_durureSlider;
    std::unique_ptr<juce::ToggleButton> m_durureSwitch;
    std::unique_ptr<juce::Slider> m_duvirurSlider;
    std::unique_ptr<juce::ToggleButton> m_duvirurSwitch;
    std::unique_ptr<juce::ToggleButton> m_vuzidSwitch;
    std::unique_ptr<juce::TextButton> m_hum50;
    std::unique_ptr<juce::TextButton> m_hum60;
    /** What each switch does, in a word, beside its slider: ViZivod, DeCrackle, DuRure, DuVirur, VuZid. */
    std::array<std::unique_ptr<juce::Label>, 5> m_descriptions;
    std::unique_ptr<ui::ProgressStatusBar> m_statusBar;
    std::unique_ptr<juce::ScrollBar> m_zoomBar;
    std::unique_ptr<ui::IconButton> m_previousTrack, m_rewind, m_play, m_pause, m_stop, m_forward, m_nextTrack;
    std::unique_ptr<ui::IconButton> m_cut, m_copy, m_paste, m_undo, m_redo;
    std::unique_ptr<ui::IconButton> m_noiseAnalysis, m_trackDetection, m_addSplit, m_removeSplit;
    velmor::AsyncNotifications m_async;
    /** Whether the whole-recording profile has been asked for; later arrivals keep the profile. */
    bool m_profileRequested = false;
    /** The clip holds audio, or tasks that may bring some are queued or running on it. */
    bool recordingComing() const;
    std::vector<std::shared_ptr<velmor::Anchor>> m_rows;
};

} // namespace velmor::wizard
