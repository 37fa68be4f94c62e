/*
 * Lets the user edit the clip, divide it into tracks, set the repairs and listen to the result.
 * The page is a view of state kept in the wizard: buttons and sliders write to the wizard or its
 * clip, and updateControls() reads everything back into the controls. Key commands end in the same
 * buttonClicked() or in the editor, whose callbacks keep the ruler, zoom bar and track list in
 * step. play() connects a reader that runs the clip through the wizard's restoration chain, and
 * deactivated() takes the engine's source away again.
 */
#include "wizard/pages/CleaningWizardRestorationPage.h"

#include "chain/editor/ChainEditor.h"
#include "core/localization/TranslatedText.h"
#include "core/undo/ChangeManager.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "editor/navigation/ScrollBars.h"
#include "editor/navigation/TimeRuler.h"
#include "engine/AudioIO.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/ProgressStatusBar.h"
#include "gui/wizard/BaseDocumentView.h"
#include "model/clip/Clipboard.h"
#include "model/content/Anchor.h"
#include "model/readers/AudioProcessingReader.h"
#include "wizard/CleaningWizard.h"

#include <algorithm>

using velmor::audio::ChainEditor;
using velmor::audio::PlaybackState;

using velmor::ui::ApplyProcessorComponent;
using velmor::ui::IconButton;
using velmor::ui::ProgressStatusBar;

namespace velmor::wizard
{

using namespace wizardpages;

namespace
{
// A null tooltip gives a button without one, as the two split buttons use it. The joined edges are
// drawn without a gap to the neighbour, so a row of buttons looks like one strip.
std::unique_ptr<IconButton> iconButton(const char* tooltip, const juce::CharPointer_UTF8& glyph, int joined)
{
    auto button =
        std::make_unique<IconButton>(juce::String(), tooltip != nullptr ? translatedText(tooltip) : juce::String());
    button->setIconText(juce::String(glyph));
    button->setConnectedEdges(joined);
    return button;
}

// The range is a percentage in steps of 0.1, and sliderValueChanged() hands the number to the
// wizard without converting it.
std::unique_ptr<juce::Slider> strengthSlider()
{
    auto slider = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    slider->setRange(0.0, 100.0, 0.1);
    slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 40, 20);
    return slider;
}

// The first button of a strip is joined on its right, the last on its left and those between on
// both sides.
constexpr int left = juce::Button::ConnectedOnLeft;
constexpr int right = juce::Button::ConnectedOnRight;
constexpr int top = juce::Button::ConnectedOnTop;
} // namespace

CleaningWizardRestorationPage::CleaningWizardRestorationPage(CleaningWizard* wizard)
    : WizardPage(wizard, restoration), m_owner(*wizard)
{
    m_pageId = restoration;
    setName(translatedText("Repair"));

    m_editor = std::make_unique<velmor::ClipEditor>(m_owner.m_audio);
    addAndMakeVisible(*m_editor);
    m_ruler = std::make_unique<velmor::TimeRuler>();
    m_ruler->editor = m_editor.get();
    // The qualified call picks the listener list of BaseEditor for the ruler; the page itself
    // registers further down through the plain addListener(). The destructor undoes both in the
    // same two forms.
    m_editor->velmor::BaseEditor::addListener(m_ruler.get());
    addAndMakeVisible(*m_ruler);
    m_overview = std::make_unique<velmor::OverviewScrollBar>();
    m_overview->setEditor(m_editor.get());
    addAndMakeVisible(*m_overview);

    m_trackListLabel = std::make_unique<juce::Label>("trackListLabel", translatedText("Track list"));
    addAndMakeVisible(*m_trackListLabel);
    // The page is the list's model: getNumRows() and paintListBoxItem() serve it from m_rows. The
    // destructor clears the model so that the list does not call a page that is being destroyed.
    m_trackList = std::make_unique<juce::ListBox>("trackList", static_cast<juce::ListBoxModel*>(this));
    m_trackList->setRowHeight(20);
    m_trackList->setMultipleSelectionEnabled(true);
    addAndMakeVisible(*m_trackList);

    m_chainLabel = std::make_unique<juce::Label>("effectListLabel", translatedText("Processing chain"));
    m_chainLabel->setFont(juce::Font(15.0f));
    m_chainLabel->setJustificationType(juce::Justification::centredLeft);
    m_chainLabel->setEditable(false);
    addAndMakeVisible(*m_chainLabel);
    m_chainEditor = std::make_unique<ChainEditor>(m_owner.m_pluginFormats, m_owner.m_knownPlugins,
                                                  m_owner.m_toolSelection, m_owner.m_userChain);
    m_chainEditor->setTargetListener(this);
    addAndMakeVisible(*m_chainEditor);

    // Transport row; rewind and forward repeat while held.
    m_previousTrack = iconButton("Go to previous track", FontAwesomeIcons::STEP_BACKWARD, right);
    m_rewind = iconButton("Rewind", FontAwesomeIcons::BACKWARD, left | right);
    m_play = iconButton("Play from cursor", FontAwesomeIcons::PLAY, left | right);
    m_pause = iconButton("Pause", FontAwesomeIcons::PAUSE, left | right);
    m_stop = iconButton("Stop", FontAwesomeIcons::STOP, left | right);
    m_forward = iconButton("Forward", FontAwesomeIcons::FORWARD, left | right);
    m_nextTrack = iconButton("Go to next track", FontAwesomeIcons::STEP_FORWARD, left);
    // A held button clicks again every 25 ms, and a click moves the cursor by a fifth of a second,
    // so holding it covers about 40 x 0.2 = 8 seconds of audio per second.
    m_rewind->setRepeatSpeed(25, 25);
    m_forward->setRepeatSpeed(25, 25);
    m_cut = iconButton("Cut selection to the clipboard", FontAwesomeIcons::CUT, right);
    m_copy = iconButton("Copy selection to the clipboard", FontAwesomeIcons::COPY, left | right);
    m_paste = iconButton("Paste clipboard content", FontAwesomeIcons::PASTE, left);
    m_undo = iconButton("Undo last editing step", FontAwesomeIcons::UNDO, right);
    m_redo = iconButton("Redo last undoed editing step", FontAwesomeIcons::REPEAT, left);
    // These two have a second click area: the button itself goes to buttonClicked() for a single
    // step, the drop-down to dropDownButtonClicked() for a choice of steps.
    for (auto* button : {m_undo.get(), m_redo.get()})
    {
        button->setFlags(button->getFlags() | IconButton::styleDropDown);
        button->setDropDownListener(this);
    }
    m_noiseAnalysis =
        iconButton("Analyze noise (selection should contain only noise)", FontAwesomeIcons::AREA_CHART, right);
    m_trackDetection = iconButton("Redetect tracks automatically", FontAwesomeIcons::LIST_OL, left);

    m_vizivodSlider = strengthSlider();
    m_vizivodSwitch = std::make_unique<juce::ToggleButton>(translatedText("ViZivod (%)"));
    m_decrackleSlider = strengthSlider();
    m_decrackleSwitch = std::make_unique<juce::ToggleButton>(translatedText("DeCrackle (%)"));
    m_durureSlider = strengthSlider();
    m_durureSlider->setValue(50.0, juce::dontSendNotification);
    m_durureSwitch = std::make_unique<juce::ToggleButton>(translatedText("DuRure (%)"));
    m_duvirurSlider = strengthSlider();
    m_duvirurSwitch = std::make_unique<juce::ToggleButton>(translatedText("DuVirur (%)"));
    m_vuzidSwitch = std::make_unique<juce::ToggleButton>(translatedText("VuZid (%)"));
    m_hum50 = std::make_unique<juce::TextButton>(translatedText("50 Hz"));
    m_hum50->setConnectedEdges(right);
    m_hum60 = std::make_unique<juce::TextButton>(translatedText("60 Hz"));
    m_hum60->setName("hum60Button");
    m_hum60->setConnectedEdges(left);
    // The module names say nothing to a newcomer: a word beside each and a sentence on hovering.
    const struct
    {
        juce::ToggleButton* toggle;
        juce::Slider* slider;
        const char* word;
        const char* tip;
    } explained[] = {
        {m_vizivodSwitch.get(), m_vizivodSlider.get(), "de-click",
         "De-click: removes clicks and pops. The slider sets how sensitive the click detection is."},
        {m_decrackleSwitch.get(), m_decrackleSlider.get(), "de-crackle",
         "De-crackle: removes the dense, quiet crackle of worn records. The slider sets how sensitive it is."},
        {m_durureSwitch.get(), m_durureSlider.get(), "de-clip",
         "De-clip: rebuilds peaks that an overloaded recording cut off. The slider sets the clipping level."},
        {m_duvirurSwitch.get(), m_duvirurSlider.get(), "de-noise",
         "De-noise: reduces steady hiss and noise, learned from the noise profile. The slider sets how much."},
        {m_vuzidSwitch.get(), nullptr, "de-hum",
         "De-hum: removes mains hum and its harmonics; choose 50 Hz or 60 Hz as the mains of the recording."}};
    // The loop runs to the size of m_descriptions, so the table above needs an entry for each
    // label. Its order also has to match the rows in resized(), which places the labels by index.
    for (std::size_t i = 0; i < m_descriptions.size(); ++i)
    {
        const auto tip = translatedText(explained[i].tip);
        auto label = std::make_unique<juce::Label>("restorationDescription", translatedText(explained[i].word));
        label->setFont(juce::Font(13.0f));
        label->setJustificationType(juce::Justification::centredLeft);
        label->setMinimumHorizontalScale(0.7f);
        label->setTooltip(tip);
        explained[i].toggle->setTooltip(tip);
        if (explained[i].slider != nullptr)
            explained[i].slider->setTooltip(tip);
        addAndMakeVisible(*label);
        m_descriptions[i] = std::move(label);
    }
    // Index 4 is the de-hum entry; moving it within the table means changing this number too.
    for (auto* hum : {m_hum50.get(), m_hum60.get()})
        hum->setTooltip(translatedText(explained[4].tip));

    // False makes the bar horizontal. Without auto-hide it stays visible even when the view covers
    // the whole clip and there is nothing to scroll.
    m_zoomBar = std::make_unique<juce::ScrollBar>(false);
    m_zoomBar->setAutoHide(false);
    m_zoomBar->addListener(this);
    m_addSplit = iconButton(nullptr, FontAwesomeIcons::PLUS, right | top);
    m_removeSplit = iconButton(nullptr, FontAwesomeIcons::MINUS, left | top);
    m_removeSplit->setName("removeTrackSplit");
    m_statusBar = std::make_unique<ProgressStatusBar>();

    // Plain buttons, text buttons and switches share one listener, so buttonClicked() tells them
    // apart by pointer. A new button has to be added here to be shown and heard.
    for (auto* button : std::initializer_list<juce::Button*>{
             m_previousTrack.get(), m_rewind.get(),         m_play.get(),          m_pause.get(),
             m_stop.get(),          m_forward.get(),        m_nextTrack.get(),     m_cut.get(),
             m_copy.get(),          m_paste.get(),          m_undo.get(),          m_redo.get(),
             m_noiseAnalysis.get(), m_trackDetection.get(), m_vizivodSwitch.get(), m_decrackleSwitch.get(),
             m_durureSwitch.get(),  m_duvirurSwitch.get(),  m_vuzidSwitch.get(),   m_hum50.get(),
             m_hum60.get(),         m_addSplit.get(),       m_removeSplit.get()})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    for (auto* slider : {m_vizivodSlider.get(), m_decrackleSlider.get(), m_durureSlider.get(), m_duvirurSlider.get()})
    {
        addAndMakeVisible(*slider);
        slider->addListener(this);
    }
    addAndMakeVisible(*m_zoomBar);
    // Added without being made visible: taskStarted() shows the bar, and so does play() when it
    // has to refuse during an export.
    addChildComponent(*m_statusBar);

    // The page listens before the clip is set, so what the editor reports about the new clip
    // already reaches the ruler and the track list.
    m_editor->addListener(this);
    m_editor->setAudioClip(m_owner.m_clip);
    if (m_owner.m_audio != nullptr)
        m_owner.m_audio->addListener(this);
    updateControls();
}

// The engine belongs to the wizard and not to the page, so the page has to leave its listener list
// here. The ruler and overview are likewise parted from the editor while all three still exist.
CleaningWizardRestorationPage::~CleaningWizardRestorationPage()
{
    if (m_owner.m_audio != nullptr)
        m_owner.m_audio->removeListener(this);
    m_editor->removeListener(this);
    m_editor->velmor::BaseEditor::removeListener(m_ruler.get());
    m_overview->setEditor(nullptr);
    m_trackList->setModel(nullptr);
}

// Cuts strips off a shrinking rectangle, so the order of the calls is the layout. At 800 x 600 the
// overview takes 40, the margins leave 768 x 528, and the panel and button row leave 320 in
// height. The right column takes 336 of the width, which leaves the editor area 432 wide. The
// std::min calls keep a strip from exceeding what is left in a small window.
void CleaningWizardRestorationPage::resized()
{
    auto area = getLocalBounds();
    m_overview->setBounds(area.removeFromTop(40).reduced(16, 4));
    auto inner = area.reduced(16);
    auto panel = inner.removeFromBottom(std::min(164, inner.getHeight()));
    auto row = inner.removeFromBottom(std::min(44, inner.getHeight()));

    auto editorArea = inner;
    auto column = editorArea.removeFromRight(std::min(336, editorArea.getWidth())).withTrimmedLeft(16);
    m_trackListLabel->setBounds(column.removeFromTop(24));
    // The button row is cut off before the list gets its bounds, because the list takes whatever
    // remains of the column.
    auto splitRow = column.removeFromBottom(20);
    m_addSplit->setBounds(splitRow.removeFromLeft(32));
    m_removeSplit->setBounds(splitRow.removeFromLeft(32));
    m_trackList->setBounds(column);
    m_ruler->setBounds(editorArea.removeFromTop(24)); // shares the editor's horizontal coordinates
    m_zoomBar->setBounds(editorArea.removeFromBottom(20));
    m_editor->setBounds(editorArea);

    auto buttons = row.withTrimmedTop(8).withHeight(28);
    for (auto* button : {m_previousTrack.get(), m_rewind.get(), m_play.get(), m_pause.get(), m_stop.get(),
                         m_forward.get(), m_nextTrack.get()})
        button->setBounds(buttons.removeFromLeft(32));
    buttons.removeFromLeft(16);
    for (auto* button : {m_cut.get(), m_copy.get(), m_paste.get()})
        button->setBounds(buttons.removeFromLeft(32));
    buttons.removeFromLeft(16);
    m_undo->setBounds(buttons.removeFromLeft(44));
    m_redo->setBounds(buttons.removeFromLeft(44));
    buttons.removeFromLeft(16);
    m_noiseAnalysis->setBounds(buttons.removeFromLeft(32));
    m_trackDetection->setBounds(buttons.removeFromLeft(32));
    // A task's status takes the rest of the row: beside the de-hum switches it had too little
    // room for its text.
    buttons.removeFromLeft(16);
    m_statusBar->setBounds(buttons.withSizeKeepingCentre(buttons.getWidth(), 24));

    // The same 336 and 16 as for the track list above, so that both columns line up.
    auto chainColumn = panel.removeFromRight(std::min(336, panel.getWidth())).withTrimmedLeft(16);
    m_chainLabel->setBounds(chainColumn.removeFromTop(24));
    m_chainEditor->setBounds(chainColumn);
    auto switches = panel.removeFromLeft(120);
    // Same order as the descriptions made in the constructor, since rowIndex pairs them up. Five
    // rows of 32 need 160 of the panel's 164 pixels.
    const std::pair<juce::ToggleButton*, juce::Slider*> rows[] = {{m_vizivodSwitch.get(), m_vizivodSlider.get()},
                                                                  {m_decrackleSwitch.get(), m_decrackleSlider.get()},
                                                                  {m_durureSwitch.get(), m_durureSlider.get()},
                                                                  {m_duvirurSwitch.get(), m_duvirurSlider.get()},
                                                                  {m_vuzidSwitch.get(), nullptr}};
    // With 312 pixels left for the panel a third would be 104, so the label gets 88 and the slider
    // 224. Below 264 the third applies and the label shrinks along with the slider.
    const int descriptionWidth = std::min(88, panel.getWidth() / 3);
    std::size_t rowIndex = 0;
    for (const auto& [toggle, slider] : rows)
    {
        toggle->setBounds(switches.removeFromTop(32));
        auto sliderRow = panel.removeFromTop(32);
        m_descriptions[rowIndex++]->setBounds(sliderRow.removeFromLeft(descriptionWidth));
        if (slider != nullptr)
            slider->setBounds(sliderRow);
        else
        {
            // The hum row has no slider; the two frequency buttons take its place.
            sliderRow.removeFromLeft(8);
            m_hum50->setBounds(sliderRow.removeFromLeft(64).withHeight(24));
            m_hum60->setBounds(sliderRow.removeFromLeft(64).withHeight(24));
        }
    }
}

std::string CleaningWizardRestorationPage::newTrackName(const velmor::audio::AudioClip& clip)
{
    // The clip would name it in English; the name shows in the track list and the exported files.
    const auto count = clip.getAnchorList({velmor::AnchorType::trackSplit}).size();
    // The number is a count and not an identity: two splits in the clip make the next one 3, and
    // once one of three has been removed the next is 3 again. Ask for the name before adding the
    // new split, or it counts itself.
    return (translatedText("Track split") + " " + juce::String(static_cast<int>(count) + 1)).toStdString();
}

void CleaningWizardRestorationPage::activated()
{
    updateControls();
    // Only the first arrival learns from the whole recording: a profile learned later from a
    // noise selection, or the first one, stays until the user asks for another. An empty clip
    // with an import still queued or running is learned from once that audio is in.
    if (m_profileRequested || !recordingComing())
        return;
    // Set before the estimation starts, so coming back to the page while it is still running does
    // not ask for a second one.
    m_profileRequested = true;
    velmor::Selection whole;
    whole.m_hasTimeRange = true;
    whole.m_timeRange = {0, m_editor->getLength()};
    // The editor may not report a length yet, so the clip's own length is tried. Both can be 0
    // while an import is still running.
    if (whole.m_timeRange.end <= 0)
        whole.m_timeRange.end = m_owner.m_clip->getLength();
    m_owner.startNoiseProfileEstimation(true, whole);
}

void CleaningWizardRestorationPage::deactivated()
{
    // Leaving the page ends playback, whatever becomes of the profile flag below.
    stopEngine();
    // Left with no recording at all (an import that failed, or everything removed): the next
    // recording brought in gets its own profile.
    if (!recordingComing())
        m_profileRequested = false;
}

// A clip that is still empty but has a task running is let through, because recordingComing()
// counts it as having audio.
bool CleaningWizardRestorationPage::onNextPage()
{
    if (!recordingComing())
        return refuse(translatedText("There is no audio to export yet: import or record some first."));
    return true;
}

// Shared by activated(), deactivated() and onNextPage(), so the three agree on what counts as a
// recording: samples already in the clip, or a task of the clip still running.
bool CleaningWizardRestorationPage::recordingComing() const
{
    return m_owner.m_clip->getLength() > 0 || m_owner.m_clip->getNumOfRunningTasks() > 0;
}

void CleaningWizardRestorationPage::stopEngine()
{
    auto* audio = m_owner.m_audio;
    if (audio == nullptr)
        return;
    // Quietly for this page, which is going away; the engine has no way yet to release its
    // source without telling its other listeners, so they hear the stop.
    audio->removeListener(this);
    // A paused engine is stopped as well, since the test is for anything but Stopped.
    if (audio->getPlaybackState() != PlaybackState::Stopped)
        audio->stopPlayback();
    // Dropping the source matters even when nothing plays: otherwise the engine would stay
    // connected to this page's reader after the page is left.
    audio->connectSource(nullptr);
    // The page object is kept and can be shown again, so it has to go back on the listener list.
    audio->addListener(this);
}

int CleaningWizardRestorationPage::getNextPageId()
{
    return exportChoice;
}

// Leads to the start page even for a user who arrived from the recording page, which also names
// this page as its next one.
int CleaningWizardRestorationPage::getBackPageId()
{
    return start;
}

std::set<int> CleaningWizardRestorationPage::getIdsOfAvailablePages()
{
    return {start, exportChoice};
}

void CleaningWizardRestorationPage::taskStarted(const juce::String& text)
{
    m_statusBar->getStatusLabel().setText(text, juce::dontSendNotification);
    m_statusBar->setVisible(true);
}

// The percentage runs to 100 while the bar is given a fraction: 50 becomes 0.5.
void CleaningWizardRestorationPage::taskProgressChanged(const juce::String& text, float percent)
{
    m_statusBar->getStatusLabel().setText(text, juce::dontSendNotification);
    m_statusBar->setProgress(percent / 100.0);
}

// Also takes away the message play() may have left in the same bar during an export.
void CleaningWizardRestorationPage::taskEnded()
{
    m_statusBar->setVisible(false);
}

// Also runs after updateControls() has moved a slider, as that sends its notification
// asynchronously; the value written then is the one that came from the wizard.
void CleaningWizardRestorationPage::sliderValueChanged(juce::Slider* slider)
{
    using Repair = CleaningWizardState::Repair;
    const double v = slider->getValue();
    if (slider == m_vizivodSlider.get())
        m_owner.setRepairStrength(Repair::clicks, v);
    else if (slider == m_decrackleSlider.get())
        m_owner.setRepairStrength(Repair::crackle, v);
    else if (slider == m_durureSlider.get())
        m_owner.setRepairStrength(Repair::clipping, v);
    else if (slider == m_duvirurSlider.get())
        m_owner.setRepairStrength(Repair::noise, v);
}

// The one handler for clicks and for the editing commands, which perform() sends here with the
// matching button. It ends in updateControls(), so a switch or transport button shows the wizard's
// or engine's state rather than the bare click.
void CleaningWizardRestorationPage::buttonClicked(juce::Button* button)
{
    using Repair = CleaningWizardState::Repair;
    // Null when the editor has no clip, which turns pause and stop into no-ops. play() does its
    // own checks.
    auto* audio = m_editor->getAudioClip() != nullptr ? m_owner.m_audio : nullptr;
    const auto length = m_owner.m_clip->getLength();
    // A juce::ToggleButton flips before it notifies, so this is the state the user has just
    // chosen. The branches for ordinary buttons ignore it.
    const bool on = button->getToggleState();
    if (button == m_vizivodSwitch.get())
        m_owner.setRepairOn(Repair::clicks, on);
    else if (button == m_decrackleSwitch.get())
        m_owner.setRepairOn(Repair::crackle, on);
    else if (button == m_durureSwitch.get())
        m_owner.setRepairOn(Repair::clipping, on);
    else if (button == m_duvirurSwitch.get())
        m_owner.setRepairOn(Repair::noise, on);
    else if (button == m_vuzidSwitch.get())
        m_owner.setRepairOn(Repair::hum, on);
    else if (button == m_hum50.get() || button == m_hum60.get())
        m_owner.setHumFrequency(button == m_hum50.get() ? 50.0f : 60.0f);
    else if (button == m_noiseAnalysis.get())
        m_owner.startNoiseProfileEstimation(false, m_editor->getSelection());
    else if (button == m_trackDetection.get())
        m_owner.startTrackDetection(true);
    else if (button == m_addSplit.get())
    {
        auto anchor =
            std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, m_editor->getCursorPosition(), 0);
        // newTrackName() counts the splits in the clip, so it has to run before addAnchor().
        anchor->setProperty(velmor::Anchor::nameProperty, newTrackName(*m_owner.m_clip), true);
        m_owner.m_clip->addAnchor(anchor, true);
    }
    else if (button == m_removeSplit.get())
    {
        // Holds the anchors themselves instead of row numbers: m_rows is rebuilt when the content
        // changes, and row numbers taken before the edit could then mean other tracks.
        std::vector<std::shared_ptr<velmor::Anchor>> doomed;
        const auto selected = m_trackList->getSelectedRows();
        for (int i = 0; i < selected.size(); ++i)
            if (const int row = selected[i]; row >= 0 && row < static_cast<int>(m_rows.size()))
                doomed.push_back(m_rows[static_cast<size_t>(row)]);
        if (!doomed.empty())
        {
            m_owner.m_clip->editAnchors(
                translatedText("Removed anchor").toStdString(),
                [&](auto& list) { velmor::AnchorSupport::removeFrom(list, doomed); }, true);
            // The list remembers its selection by row number, so it would otherwise mark the
            // tracks that moved up into the freed rows.
            m_trackList->deselectAllRows();
        }
    }
    else if (button == m_previousTrack.get() || button == m_nextTrack.get())
        goToTrack(button == m_nextTrack.get());
    else if (button == m_rewind.get() || button == m_forward.get())
    {
        // A fifth of a second, 8820 samples at 44100 Hz. The result is clamped, so the cursor
        // stops at the clip's start or end.
        const auto step = static_cast<int64_t>(m_owner.m_audioFormat.getSampleRate() / 5.0);
        const auto target = m_editor->getCursorPosition() + (button == m_forward.get() ? step : -step);
        m_editor->setCursorPosition(std::clamp<int64_t>(target, 0, std::max<int64_t>(length, 0)), true);
    }
    else if (button == m_play.get())
        play();
    else if (button == m_pause.get())
    {
        if (audio != nullptr)
            audio->pause();
    }
    else if (button == m_stop.get())
    {
        if (audio != nullptr)
            audio->stopPlayback();
    }
    else if (button == m_cut.get() || button == m_copy.get() || button == m_paste.get())
    {
        // Stands in when the wizard has no clipboard and, being static, keeps its content for as
        // long as the program runs. updateControls() disables the paste button in that case, but
        // the key command still gets here.
        static velmor::Clipboard fallback;
        auto& clipboard = m_owner.m_clipboard != nullptr ? *m_owner.m_clipboard : fallback;
        // A copy and not a reference, because cutting or pasting may change the editor's selection
        // while the call is still using it.
        const velmor::Selection selection = m_editor->getSelection();
        if (button == m_cut.get())
            m_owner.m_clip->cut(selection, clipboard, true);
        else if (button == m_copy.get())
            m_owner.m_clip->copy(selection, clipboard);
        else
            m_owner.m_clip->paste(selection, m_editor->getCursorPosition(), clipboard, true, false);
    }
    else if (button == m_undo.get() || button == m_redo.get())
    {
        if (auto* history = m_editor->getChangeManager())
            button == m_undo.get() ? history->undo(1) : history->redo(1);
    }
    updateControls();
}

// The position order makes a row of the track list correspond to the track's place in the clip.
std::vector<std::shared_ptr<velmor::Anchor>> CleaningWizardRestorationPage::trackAnchors() const
{
    return m_owner.m_clip->getAnchorsByPosition({velmor::AnchorType::trackSplit});
}

// Going forward passes the clip's end to the search and going back passes its start, as the
// position to use when there is no further split on that side.
void CleaningWizardRestorationPage::goToTrack(bool next)
{
    const auto cursor = m_editor->getCursorPosition();
    const auto length = std::max<int64_t>(m_owner.m_clip->getLength(), 0);
    const int64_t target = m_owner.m_clip->getNeighbourPosition(cursor, next, next ? length : 0);
    // The view moves first, so the cursor lands in a part of the clip that is already shown.
    showAround(target);
    m_editor->setCursorPosition(target, true);
}

// Centres the view on the target and keeps the zoom. With a clip of 1000 samples and a view of
// 200, a target of 500 shows 400 to 600. A target of 950 would run to 1050 and is pushed back to
// 800 to 1000; one of 30 would start at -70 and becomes 0 to 200. A clip shorter than the view is
// shown whole.
void CleaningWizardRestorationPage::showAround(int64_t target)
{
    const auto length = std::max<int64_t>(m_owner.m_clip->getLength(), 0);
    const auto view = m_editor->getViewRange();
    const int64_t half = std::max<int64_t>(1, (view.end - view.start) / 2);
    velmor::BaseViewRange::Range range{target - half, target + half};
    if (range.end > length)
        range = {std::max<int64_t>(0, length - 2 * half), length};
    else if (range.start < 0)
        range = {0, std::min(length, 2 * half)};
    m_editor->setViewRange(range);
}

// The number of samples one pixel covers, so that a cursor key moves the same distance on screen
// at different zooms. A view of 80000 samples across 800 pixels gives 100; zoomed in below one
// sample per pixel it stays at 1.
int64_t CleaningWizardRestorationPage::pixelStep() const
{
    const auto view = m_editor->getViewRange();
    const int width = std::max(1, m_editor->getViewRectangle().getWidth());
    return std::max<int64_t>(1, (view.end - view.start) / width);
}

void CleaningWizardRestorationPage::viewChanged(velmor::ClipEditor* editor)
{
    if (editor == nullptr)
        return;
    const auto length = static_cast<double>(std::max<int64_t>(m_owner.m_clip->getLength(), 0));
    const auto view = editor->getViewRange();
    // The limits go first because a juce::ScrollBar constrains its current range to them. They
    // span at least 1.0 even for an empty clip. Both calls are silent, or scrollBarMoved() would
    // set the editor's view again in reply.
    m_zoomBar->setRangeLimits(0.0, std::max(length, 1.0), juce::dontSendNotification);
    m_zoomBar->setCurrentRange(static_cast<double>(view.start),
                               static_cast<double>(std::max<int64_t>(view.end - view.start, 0)),
                               juce::dontSendNotification);
}

void CleaningWizardRestorationPage::contentChanged(velmor::ClipEditor* editor)
{
    // The ruler needs a clip for its sample rate, so it is left as it was when there is none. The
    // track list below is refreshed either way.
    if (editor != nullptr && editor->getAudioClip() != nullptr)
    {
        m_ruler->sampleRate = editor->getAudioFormat().getSampleRate();
        m_ruler->viewRange = editor->getViewRange();
        m_ruler->repaint();
    }
    m_rows = trackAnchors();
    m_trackList->updateContent();
    m_trackList->repaint();
    // The clip's length may have changed with its content, and the zoom bar's limits depend on it.
    viewChanged(editor);
    // An import or a detection that ends while the page is shown is a step to undo.
    updateHistoryButtons();
}

// Without a change manager there is nothing to step through, so both buttons go off.
// updateControls() uses this as well, which keeps the two paths alike.
void CleaningWizardRestorationPage::updateHistoryButtons()
{
    auto* history = m_editor->getChangeManager();
    m_undo->setEnabled(history != nullptr && !history->getUndoNames().empty());
    m_redo->setEnabled(history != nullptr && !history->getRedoNames().empty());
}

void CleaningWizardRestorationPage::dropDownButtonClicked(juce::Button* button)
{
    if (button == m_undo.get())
        BaseDocumentView::showUndoRedoSelection(button, m_editor->getChangeManager(), UndoRedoSelection::undoMode);
    else if (button == m_redo.get())
        BaseDocumentView::showUndoRedoSelection(button, m_editor->getChangeManager(), UndoRedoSelection::redoMode);
}

// Nothing is touched inside the engine's callback: the update is queued through m_async. The
// SafePointer turns null if the page is deleted before the queued call runs, and the call then
// does nothing.
void CleaningWizardRestorationPage::playbackStateChanged(std::shared_ptr<velmor::audio::BaseAudioReader>, PlaybackState)
{
    juce::Component::SafePointer<CleaningWizardRestorationPage> self(this);
    m_async.callAsync(
        [self]
        {
            if (self != nullptr)
                self->updateControls();
        });
}

// Reacts to the user's scrolling, as viewChanged() moves the bar silently. The bar works in
// doubles, and the cast drops fractions of a sample.
void CleaningWizardRestorationPage::scrollBarMoved(juce::ScrollBar* bar, double)
{
    if (bar != m_zoomBar.get())
        return;
    const auto range = bar->getCurrentRange();
    m_editor->setViewRange({static_cast<int64_t>(range.getStart()), static_cast<int64_t>(range.getEnd())});
}

void CleaningWizardRestorationPage::stopPreviewProcessor(juce::Component*, ApplyProcessorComponent::Processor, bool)
{
    if (m_owner.m_audio != nullptr)
        m_owner.m_audio->stopPlayback();
}

void CleaningWizardRestorationPage::bypassModeChanged(juce::Component*, ApplyProcessorComponent::Processor processor,
                                                      bool bypass)
{
    m_chainEditor->setBypassState(processor, bypass);
}

// A command needs its id here, its key in getCommandInfo() and its action in perform(); those
// three lists have to be kept in step.
void CleaningWizardRestorationPage::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    for (int id : {cursorToStart, cursorToEnd, cursorLeft, cursorRight, cursorFarLeft, cursorFarRight, selectLeft,
                   selectRight, selectFarLeft, selectFarRight, selectToStart, selectToEnd, selectAll, cutSelection,
                   copySelection, pasteClipboard, undoStep, redoStep, playOrStop})
        commands.add(id);
}

void CleaningWizardRestorationPage::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    info.shortName = juce::String(id);
    info.description = {};
    info.categoryName = {};
    info.flags = 0;
    using juce::KeyPress;
    // The command modifier is Cmd on macOS and Ctrl elsewhere. With the arrow keys it selects the
    // far step, and shift extends the selection instead of moving the cursor.
    const auto cmd = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto add = [&info](int key, int modifiers) { info.defaultKeypresses.add(KeyPress(key, modifiers, 0)); };
    switch (id)
    {
    case cursorToStart:
        add(KeyPress::homeKey, 0);
        break;
    case cursorToEnd:
        add(KeyPress::endKey, 0);
        break;
    case cursorLeft:
        add(KeyPress::leftKey, 0);
        break;
    case cursorRight:
        add(KeyPress::rightKey, 0);
        break;
    case cursorFarLeft:
        add(KeyPress::leftKey, cmd);
        break;
    case cursorFarRight:
        add(KeyPress::rightKey, cmd);
        break;
    case selectToStart:
        add(KeyPress::homeKey, shift);
        break;
    case selectToEnd:
        add(KeyPress::endKey, shift);
        break;
    case selectLeft:
        add(KeyPress::leftKey, shift);
        break;
    case selectRight:
        add(KeyPress::rightKey, shift);
        break;
    case selectFarLeft:
        add(KeyPress::leftKey, cmd | shift);
        break;
    case selectFarRight:
        add(KeyPress::rightKey, cmd | shift);
        break;
    case selectAll:
        add('a', cmd);
        break;
    case cutSelection:
        add('x', cmd);
        break;
    case copySelection:
        add('c', cmd);
        break;
    case pasteClipboard:
        add('v', cmd);
        break;
    case undoStep:
        add('z', cmd);
        break;
    case redoStep:
        add('y', cmd);
        break;
    case playOrStop:
        add(KeyPress::spaceKey, 0);
        break;
    default:
        break;
    }
}

// Returns true for the ids handled here; false for an unknown one lets JUCE offer the command to
// another target.
bool CleaningWizardRestorationPage::perform(const InvocationInfo& info)
{
    const auto cursor = m_editor->getCursorPosition();
    const auto length = std::max<int64_t>(m_owner.m_clip->getLength(), 0);
    const auto step = pixelStep();
    switch (info.commandID)
    {
    case cursorToStart:
        m_editor->setCursorPosition(0, true);
        return true;
    case cursorToEnd:
        m_editor->setCursorPosition(length, true);
        return true;
    case cursorLeft:
        // Clamped at the clip's start, as the moves to the right are at its end.
        m_editor->setCursorPosition(std::max<int64_t>(0, cursor - step), true);
        return true;
    case cursorRight:
        m_editor->setCursorPosition(std::min(length, cursor + step), true);
        return true;
    case cursorFarLeft:
        // Twenty pixels' worth: at 100 samples per pixel the cursor jumps 2000 samples.
        m_editor->setCursorPosition(std::max<int64_t>(0, cursor - 20 * step), true);
        return true;
    case cursorFarRight:
        m_editor->setCursorPosition(std::min(length, cursor + 20 * step), true);
        return true;
    case selectToStart:
        m_editor->modifySelectionToPosition(0);
        return true;
    case selectToEnd:
        m_editor->modifySelectionToPosition(length);
        return true;
    case selectLeft:
        m_editor->modifySelectionToPosition(cursor - step);
        return true;
    case selectRight:
        m_editor->modifySelectionToPosition(cursor + step);
        return true;
    case selectFarLeft:
        m_editor->modifySelectionToPosition(cursor - 20 * step);
        return true;
    case selectFarRight:
        m_editor->modifySelectionToPosition(cursor + 20 * step);
        return true;
    case selectAll:
    {
        velmor::Selection all;
        all.m_hasTimeRange = true;
        all.m_timeRange = {0, length};
        m_editor->setSelection(all);
        // Leaves the switch instead of returning, so the controls are refreshed below.
        break;
    }
    case cutSelection:
        // The editing commands return at once because buttonClicked() has already refreshed the
        // controls.
        buttonClicked(m_cut.get());
        return true;
    case copySelection:
        buttonClicked(m_copy.get());
        return true;
    case pasteClipboard:
        buttonClicked(m_paste.get());
        return true;
    case undoStep:
        buttonClicked(m_undo.get());
        return true;
    case redoStep:
        buttonClicked(m_redo.get());
        return true;
    case playOrStop:
    {
        auto* audio = m_owner.m_audio;
        // This counts as playing only if the sound comes from this page's editor. If something
        // else is playing, play() is called, and that stops a playing engine too, so the key
        // silences it either way.
        if (audio != nullptr && m_editor->playbackReader != nullptr && m_editor->isOwnPlaybackRunning() &&
            audio->getPlaybackState() == PlaybackState::Playing)
            audio->stopPlayback();
        else
            play();
        break;
    }
    default:
        return false;
    }
    updateControls();
    return true;
}

// The checks run from the cheapest obstacle to the actual start: no engine, nothing to hear,
// already playing, export running. A failure of the engine opens a box without blocking; the
// export case just writes to the status bar.
void CleaningWizardRestorationPage::play()
{
    auto* audio = m_owner.m_audio;
    const auto fail = [this](const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                               translatedText("Sorry, an error occurred :("), message,
                                               translatedText("OK"), this);
    };
    if (audio == nullptr)
        return fail(translatedText("Audio I/O engine not available."));
    const auto length = m_owner.m_clip->getLength();
    // An empty clip is silently not played, unless the chain generates sound of its own and so has
    // something to offer without input.
    if (m_owner.m_restorationChain != nullptr && length <= 0 &&
        m_owner.m_restorationChain->getProcessingInfo().processingKind != velmor::audio::ProcessingInfo::generates)
        return;
    // Makes the play button a toggle: pressed during playback, it stops.
    if (audio->getPlaybackState() == PlaybackState::Playing)
        return audio->stopPlayback();
    // Exports read through the same restoration chain, and two readers at once would disturb the
    // state it carries from one block to the next.
    if (m_owner.isExporting())
    {
        // Said where the export's progress shows, without a box in the way.
        m_statusBar->getStatusLabel().setText(
            translatedText("Playback is not available while the tracks are exported."), juce::dontSendNotification);
        m_statusBar->setVisible(true);
        return;
    }

    const auto start = m_editor->getCursorPosition();
    const auto& selection = m_editor->getSelection();
    // Starts at the cursor and not at the selection's start: with 1000 to 5000 selected and the
    // cursor at 2000, it plays 2000 to 5000. An empty selection counts as none, and playback then
    // runs to the clip's end.
    const auto end = selection.m_hasTimeRange && selection.m_timeRange.end != selection.m_timeRange.start
                         ? selection.m_timeRange.end
                         : length;
    m_editor->playRange = {start, end};
    // The reader is kept in the editor because updateControls() and the space key look there to
    // see whether playback belongs to this page.
    m_editor->playbackReader = m_editor->createAudioPlaybackReader(0, m_owner.m_restorationChain, true, start);
    if (auto* processing = dynamic_cast<velmor::audio::AudioProcessingReader*>(m_editor->playbackReader.get()))
        processing->setBypass(false);
    if (!audio->connectSource(m_editor->playbackReader))
    {
        // A reader the engine refused must not stay behind, or the page would take it for a
        // playback of its own.
        m_editor->playbackReader.reset();
        return fail(audio->getLastError());
    }
    audio->play(start, {start, end}, false);
}

// Brings the controls in line with the wizard, engine and clip, and is meant to be called after
// anything that may have changed them. The switches are set silently, so reading the state back
// does not set off buttonClicked() again.
void CleaningWizardRestorationPage::updateControls()
{
    using Repair = CleaningWizardState::Repair;
    const auto setSwitch = [](juce::Button& button, bool on) { button.setToggleState(on, juce::dontSendNotification); };
    const auto show = [&](juce::ToggleButton& toggle, juce::Slider& slider, Repair repair)
    {
        setSwitch(toggle, m_owner.isRepairOn(repair));
        slider.setEnabled(toggle.getToggleState());
        // The asynchronous notification reaches sliderValueChanged() after this method has
        // returned, not in the middle of the refresh.
        slider.setValue(m_owner.getRepairStrength(repair), juce::sendNotificationAsync);
    };
    show(*m_vizivodSwitch, *m_vizivodSlider, Repair::clicks);
    show(*m_decrackleSwitch, *m_decrackleSlider, Repair::crackle);
    show(*m_durureSwitch, *m_durureSlider, Repair::clipping);
    show(*m_duvirurSwitch, *m_duvirurSlider, Repair::noise);
    setSwitch(*m_vuzidSwitch, m_owner.isRepairOn(Repair::hum));
    m_hum50->setEnabled(m_vuzidSwitch->getToggleState());
    m_hum60->setEnabled(m_vuzidSwitch->getToggleState());
    const auto frequency = m_owner.getHumFrequency();
    // Exact comparison works because buttonClicked() stores these same two constants. With another
    // frequency neither button lights up.
    setSwitch(*m_hum50, frequency == 50.0f);
    setSwitch(*m_hum60, frequency == 60.0f);

    auto* audio = m_owner.m_audio;
    // A preview or other source playing on the shared engine does not count as live, so the
    // transport buttons then show stopped.
    const bool live = audio != nullptr && m_editor->playbackReader != nullptr && m_editor->isOwnPlaybackRunning();
    const auto state = audio != nullptr ? audio->getPlaybackState() : PlaybackState::Stopped;
    setSwitch(*m_play, live && state == PlaybackState::Playing);
    setSwitch(*m_pause, live && state == PlaybackState::Paused);
    setSwitch(*m_stop, !live || state == PlaybackState::Stopped);

    updateHistoryButtons();
    // Enabled just for clipboard content that holds an audio clip; other content, or no clipboard,
    // leaves the button off.
    m_paste->setEnabled(m_owner.m_clipboard != nullptr &&
                        m_owner.m_clipboard->m_content.holds<velmor::audio::AudioClip>());
    // m_rows has to be rebuilt before updateContent(), which asks getNumRows() for the new count.
    // The repaint covers a track that was renamed or moved while the count stayed the same.
    m_rows = trackAnchors();
    m_trackList->updateContent();
    m_trackList->repaint();
}

int CleaningWizardRestorationPage::getNumRows()
{
    return static_cast<int>(m_rows.size());
}

void CleaningWizardRestorationPage::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // Guards the index below, as the list may still ask for a row that has gone from m_rows.
    if (row < 0 || row >= getNumRows())
        return;
    const auto& anchor = *m_rows[static_cast<size_t>(row)];
    if (selected)
        g.fillAll(findColour(juce::TextEditor::highlightColourId));
    g.setColour(findColour(juce::Label::textColourId));
    g.setFont(14.0f);
    const auto name = juce::String::fromUTF8(anchor.getProperty<std::string>(velmor::Anchor::nameProperty, {}).c_str());
    // At least 1.0, so that a format without a sample rate does not divide by zero.
    const double rate = std::max(1.0, m_owner.m_audioFormat.getSampleRate());
    const auto seconds = static_cast<double>(anchor.m_position) / rate;
    // Minutes, then seconds padded to two digits with three decimals: sample 3307500 at 44100 Hz
    // is 75 seconds and reads 1:15.000.
    const auto position = juce::String::formatted("%d:%06.3f", static_cast<int>(seconds / 60.0),
                                                  seconds - 60.0 * std::floor(seconds / 60.0));
    // In a row 320 wide the name has 4 to 236 and the time 236 to 316, right-aligned, so a long
    // name is cut short before it reaches the time.
    g.drawText(name, 4, 0, std::max(0, width - 88), height, juce::Justification::centredLeft, true);
    g.drawText(position, std::max(0, width - 84), 0, 80, height, juce::Justification::centredRight, false);
}

// Moves the cursor to the start of the clicked track, so play() begins there. The check skips a
// row that m_rows no longer has.
void CleaningWizardRestorationPage::listBoxItemClicked(int row, const juce::MouseEvent&)
{
    if (row >= 0 && row < getNumRows())
        m_editor->setCursorPosition(m_rows[static_cast<size_t>(row)]->m_position, true);
}

} // namespace velmor::wizard
