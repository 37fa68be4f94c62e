/*
 * Runs a recording panel around the audio engine. Record makes a temporary region for the take and
 * arms the engine with a writer into it; Pause keeps both, so that Record goes on with the same
 * take. Insert and Overwrite put the finished audio and its labels into the clip as one change,
 * while hiding the panel drops what was not committed. The engine's m_recordedSamples tells the
 * panel how much has been recorded: it drives the time display, decides on the pre-roll and
 * triggers the question before closing. A timer polls the engine and brings the labels and buttons
 * up to date.
 */
#include "wizard/record/RecorderComponent.h"

#include "analyzers/LevelMeter.h"
#include "core/localization/TranslatedText.h"
#include "core/text/TimeString.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "gui/properties/PropertyEditor.h"
#include "gui/themes/BaseTheme.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"
#include "model/content/Anchor.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "wizard/record/AudioDeviceSettingsComponent.h"
#include "wizard/record/TimerRecordSettingsComponent.h"

#include "core/properties/BasePropertyRepresentation.h"
#include "core/types/ChannelSelection.h"

#include <cmath>

using velmor::audio::AudioIO;
using velmor::audio::RecordingState;

using velmor::ui::BaseTheme;
using velmor::ui::FloatingDesktopWindow;
using velmor::ui::IconButton;
using velmor::ui::PropertyEditor;

namespace velmor::wizard
{

using velmor::analyzers::LevelMeter;

namespace
{
constexpr const char* errorTitle = "Sorry, an error occurred :(";
const juce::Colour preRollColour{0xffff6060};

std::unique_ptr<juce::Drawable> recordImage()
{
    auto image = std::make_unique<juce::DrawablePath>();
    juce::Path circle;
    circle.addEllipse(0.0f, 0.0f, 16.0f, 16.0f);
    image->setPath(circle);
    image->setFill(juce::Colours::black);
    return image;
}

std::unique_ptr<juce::Drawable> pauseImage()
{
    auto image = std::make_unique<juce::DrawablePath>();
    juce::Path bars;
    bars.addRectangle(2.0f, 0.0f, 4.0f, 16.0f);
    bars.addRectangle(10.0f, 0.0f, 4.0f, 16.0f);
    image->setPath(bars);
    image->setFill(juce::Colours::black);
    return image;
}

// llround() takes halves away from zero. A pre-roll of 1.5 s at 44100 Hz gives 66150 frames.
long long roundHalfAway(double value)
{
    return static_cast<long long>(std::llround(value));
}

// Moves the component into its holder, gives it its untranslated name and returns the plain
// pointer for further set-up. The holder stays the owner.
template <typename C> C* made(std::unique_ptr<C>& holder, std::unique_ptr<C> component, const char* name)
{
    holder = std::move(component);
    holder->setName(name);
    return holder.get();
}
} // namespace

RecorderComponent::RecorderComponent(AudioIO* engine, juce::PropertySet* settings,
                                     std::shared_ptr<velmor::audio::AudioClip> clip)
    : m_engine(engine), m_settings(settings), m_clip(std::move(clip))
{
    setName("Recorder");
    const auto group = [this](std::unique_ptr<juce::GroupComponent>& holder, const char* name, const char* text)
    {
        made(holder, std::make_unique<juce::GroupComponent>(), name)->setText(translatedText(text));
        addAndMakeVisible(*holder);
    };
    const auto label = [this](std::unique_ptr<juce::Label>& holder, const char* name, const char* text, float height)
    {
        auto* l = made(holder, std::make_unique<juce::Label>(), name);
        l->setText(text, juce::dontSendNotification);
        l->setFont(juce::Font(height, juce::Font::plain));
        l->setJustificationType(juce::Justification::centredLeft);
        l->setEditable(false);
        addAndMakeVisible(*l);
    };
    const auto iconButton = [this](std::unique_ptr<IconButton>& holder, const char* name, const char* text,
                                   const char* tooltip, juce::Rectangle<int> bounds)
    {
        holder = std::make_unique<IconButton>(name, tooltip == nullptr ? juce::String() : translatedText(tooltip));
        holder->setButtonText(translatedText(text));
        // Icon buttons get their place here once and for all, except the device settings button,
        // which resized() moves again.
        holder->setBounds(bounds);
        holder->addListener(this);
        addAndMakeVisible(*holder);
    };
    const auto textButton =
        [this](std::unique_ptr<juce::TextButton>& holder, const char* name, const char* text, const char* tooltip)
    {
        auto* b = made(holder, std::make_unique<juce::TextButton>(translatedText(text)), name);
        b->setTooltip(translatedText(tooltip));
        b->addListener(this);
        addAndMakeVisible(*b);
    };

    group(m_transportGroup, "transportGroup", "Transport");
    label(m_timeLabel, "timeLabel", "00:00:00:000", 38.0f);
    iconButton(m_recordButton, "recordButton", "R", "Starts the recording", {32, 104, 40, 28});
    label(m_stateLabel, "stateLabel", "", 15.0f);
    m_stateLabel->setText(translatedText("Paused"), juce::dontSendNotification);
    m_stateLabel->setBounds(32, 72, 240, 24);
    iconButton(m_pauseButton, "pauseButton", "P", "Pauses the recording", {72, 104, 40, 28});
    iconButton(m_timerButton, "timerRecordButton", "Timer", "Starts timer or input triggered recording",
               {32, 144, 120, 28});
    iconButton(m_addLabelButton, "addLabelButton", "Add label",
               "Adds a label at the current position in the recorded audio", {168, 104, 120, 28});
    group(m_levelGroup, "levelGroup", "Input level");
    textButton(m_insertButton, "insertButton", "Insert", "Inserts the recorded audio at the cursor position");
    textButton(m_overwriteButton, "overWriteButton", "Overwrite",
               "Overwrites the audio from the cursor position with the recorded audio");
    textButton(m_closeButton, "closeButton", "Close", "Close the recording window");
    group(m_inputGroup, "inputSourceGroup", "Input source");

    auto* input = made(m_inputCombo, std::make_unique<juce::ComboBox>(), "inputCombo");
    input->setTooltip(translatedText("Choose an input source"));
    input->setEditableText(false);
    input->setJustificationType(juce::Justification::centredLeft);
    input->setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    input->setTextWhenNothingSelected(translatedText("No recording device"));
    input->addListener(this);
    addAndMakeVisible(*input);

    m_levelMeter = std::make_unique<LevelMeter>();
    m_levelMeter->setName("levelMeter");
    addAndMakeVisible(*m_levelMeter);

    iconButton(m_deviceSettingsButton, "deviceSettingsButton", "Device settings...",
               "Opens the device settings dialog box", {32, 304, 256, 28});
    iconButton(m_monitorButton, "monitorButton", "Monitor",
               "Enables monitoring which allows you to listen to the recorded audio", {168, 144, 120, 28});
    label(m_preRollLabel, "preRollLabel", "", 15.0f);
    m_preRollLabel->setText(translatedText("Pre-roll time (s):"), juce::dontSendNotification);
    m_preRollLabel->setBounds(28, 184, 140, 24);

    auto* preRoll = made(m_preRollCombo, std::make_unique<juce::ComboBox>(), "preRollCombo");
    preRoll->setEditableText(true);
    preRoll->setJustificationType(juce::Justification::centredLeft);
    preRoll->setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    // Ids start at 1 because JUCE keeps 0 for "nothing selected". The first entry needs no special
    // case later: its text does not read as a number, so getPreRollSeconds() gets 0 from it.
    int id = 1;
    for (const char* item : {"No pre-roll", "1", "2", "3", "5", "7", "10"})
        preRoll->addItem(translatedText(item), id++);
    preRoll->setSelectedId(1, juce::dontSendNotification);
    preRoll->setBounds(168, 184, 120, 24);
    preRoll->addListener(this);
    addAndMakeVisible(*preRoll);

    iconButton(m_clearButton, "clearButton", "X", "Click to clear the  recorded audio", {120, 104, 32, 28});
    label(m_warningLabel, "warningLabel", "", 13.0f);
    m_warningLabel->setColour(juce::Label::textColourId, juce::Colours::orange);
    m_warningLabel->setMinimumHorizontalScale(1.0f);
    m_warningLabel->setVisible(false);

    m_timeLabel->setJustificationType(juce::Justification::centredLeft);
    m_recordButton->setIconDrawable(recordImage());
    m_pauseButton->setIconDrawable(pauseImage());
    m_recordButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    m_pauseButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    const int iconAndText = IconButton::styleIcon | IconButton::styleText;
    m_timerButton->setIconText(FontAwesomeIcons::CLOCK_O);
    m_timerButton->setFlags(iconAndText);
    m_addLabelButton->setIconText(FontAwesomeIcons::TAG);
    m_addLabelButton->setFlags(iconAndText);
    m_monitorButton->setIconText(FontAwesomeIcons::HEADPHONES);
    m_monitorButton->setFlags(iconAndText);
    // toggleMonitor() flips the state itself; if the click did so too, the two would cancel out.
    m_monitorButton->setClickingTogglesState(false);
    m_deviceSettingsButton->setIconText(FontAwesomeIcons::COGS);
    m_deviceSettingsButton->setFlags(iconAndText);
    m_clearButton->setIconText(FontAwesomeIcons::TRASH_O);

    if (m_engine != nullptr)
    {
        // A new panel has no take yet, so a count left in the engine must not make it look as if
        // it had one. The engine is also given the meter and this panel by plain pointer, and the
        // destructor has to take both back.
        m_engine->m_recordedSamples.store(0);
        m_engine->addAnalyzer(AudioIO::Input, m_levelMeter.get());
        m_engine->addListener(this);
    }
    m_levelMeter->setColour(0x2001004, juce::Colour(0x00454954));
    // The meter gets a stereo format here, before this panel has opened an input.
    velmor::audio::AudioFormat meterFormat;
    meterFormat.setSampleRate(48000.0);
    meterFormat.createDefaultChannelMapping(2);
    meterFormat.updateSpeakerDescriptions();
    m_levelMeter->setFormat(meterFormat);

    // The tooltips must be complete by now, because each call appends its key to the text it
    // finds.
    setButtonShortCut(m_recordButton.get(), juce::KeyPress('r'));
    setButtonShortCut(m_pauseButton.get(), juce::KeyPress('p'));
    setButtonShortCut(m_addLabelButton.get(), juce::KeyPress('l'));
    setButtonShortCut(m_insertButton.get(), juce::KeyPress('i'));
    setButtonShortCut(m_overwriteButton.get(), juce::KeyPress('o'));
    setButtonShortCut(m_closeButton.get(), juce::KeyPress(juce::KeyPress::escapeKey));
    setButtonShortCut(m_clearButton.get(), juce::KeyPress(juce::KeyPress::deleteKey));

    // Setting the size calls resized(), which uses the children without null checks, so they must
    // all exist by now.
    setSize(536, 400);
    // The interval is in milliseconds, about 18 updates a second. The callback works on the
    // finished controls, so the timer starts last.
    startTimer(55);
}

// Takes things down in the reverse sense of their use. The settings page goes first, as it uses
// the engine and has this panel as its listener. The engine then drops the panel, stops recording,
// lets go of its source and is disarmed before the meter, the writer and the region disappear,
// since it was given the first two.
RecorderComponent::~RecorderComponent()
{
    m_deviceSettingsPage.reset();
    stopTimer();
    if (m_engine != nullptr)
    {
        m_engine->removeListener(this);
        m_engine->stopRecording();
        m_engine->connectSource(nullptr);
        m_engine->disarm();
        m_engine->removeAnalyzer(m_levelMeter.get());
    }
    m_writer.reset();
    m_takeRegion.reset();
}

juce::Button& RecorderComponent::recordButton()
{
    return *m_recordButton;
}
juce::Button& RecorderComponent::pauseButton()
{
    return *m_pauseButton;
}
juce::Button& RecorderComponent::timerButton()
{
    return *m_timerButton;
}
juce::Button& RecorderComponent::addLabelButton()
{
    return *m_addLabelButton;
}
juce::Button& RecorderComponent::clearButton()
{
    return *m_clearButton;
}
juce::Button& RecorderComponent::monitorButton()
{
    return *m_monitorButton;
}
juce::Button& RecorderComponent::deviceSettingsButton()
{
    return *m_deviceSettingsButton;
}

// Adds to the tooltip instead of replacing it, so a second call for the same button would show two
// keys.
void RecorderComponent::setButtonShortCut(juce::Button* button, const juce::KeyPress& key)
{
    button->addShortcut(key);
    button->setTooltip(button->getTooltip() + " (" + key.getTextDescription() + ")");
}

// A host page takes the place of the window's own commit and close buttons, so those are hidden
// along with the label and pre-roll controls. The hidden pre-roll box keeps its text, and
// armForRecord() still reads it.
void RecorderComponent::setEmbedded(bool embedded)
{
    m_embedded = embedded;
    for (juce::Component* c :
         std::initializer_list<juce::Component*>{m_closeButton.get(), m_overwriteButton.get(), m_insertButton.get(),
                                                 m_preRollLabel.get(), m_preRollCombo.get(), m_addLabelButton.get()})
        c->setVisible(!embedded);
    // The layout depends on m_embedded as well as on the size, so it is redone by hand even though
    // the size is unchanged.
    resized();
    repaint();
}

double RecorderComponent::getPreRollSeconds() const
{
    // The box can be typed into, so the text may be anything: "2.5" gives 2.5 seconds, and text
    // without a leading number gives 0.
    const double seconds = m_preRollCombo->getText().trim().getDoubleValue();
    // A negative or impossible number means no pre-roll, as the empty text does.
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

std::shared_ptr<velmor::audio::TemporaryAudio> RecorderComponent::createTakeRegion()
{
    return m_clip->create(velmor::audio::NumberFormat::float32);
}

// Arms the engine without making a take, so that the input is live before Record is pressed.
// m_writer is null as long as there is no take. The input list is refreshed even when arming
// fails, so that the user sees which devices there are.
bool RecorderComponent::openInput()
{
    if (m_engine == nullptr)
        return false;
    const auto format = m_clip->getAudioFormat();
    m_inputOpen = m_engine->arm(format, m_writer, format);
    updateInputLines();
    return m_inputOpen;
}

// Makes the engine let go of the take but leaves m_writer and m_takeRegion alone. commit() relies
// on this, because it still needs the region afterwards.
void RecorderComponent::closeInput()
{
    if (m_engine == nullptr)
        return;
    m_engine->stopRecording();
    m_engine->connectSource(nullptr);
    m_engine->disarm();
    m_inputOpen = false;
}

// Makes region and writer when there is no writer yet and reuses them otherwise, which is how a
// paused take is continued. When arming fails the error is shown and the two are kept, so the next
// attempt starts from them. Returns true only with the engine armed.
bool RecorderComponent::armForRecord()
{
    if (m_engine == nullptr)
        return false;
    if (m_writer == nullptr)
    {
        auto region = createTakeRegion();
        if (region == nullptr)
        {
            showError(translatedText("Unable to create new audio segment."));
            return false;
        }
        m_takeRegion = std::move(region);
        m_takeRegion->setFormat(m_clip->getAudioFormat());
        m_writer = m_takeRegion->createAudioWriter();
    }
    // A resumed take gets no pre-roll: once samples are recorded, 0 frames are asked for and
    // connectPreRoll() disconnects the source. For a new take, 2 s at 44100 Hz asks for 88200
    // frames.
    const double preRoll = m_engine->m_recordedSamples.load() != 0 ? 0.0 : getPreRollSeconds();
    connectPreRoll(roundHalfAway(preRoll * m_clip->getAudioFormat().getSampleRate()));
    const auto format = m_clip->getAudioFormat();
    m_inputOpen = m_engine->arm(format, m_writer, format);
    if (!m_inputOpen)
    {
        showError(m_engine->getLastError());
        return false;
    }
    return true;
}

// With the insert position at 30000 and 88200 frames wanted, the range is 0 to 30000. At position
// 0 there is nothing before the insert point, and the engine gets no source, as it does for a
// request of 0 frames.
void RecorderComponent::connectPreRoll(long long frames)
{
    // The audio just before the insert position, as far back as the clip reaches.
    const long long from = std::max(0LL, m_insertPosition - frames);
    if (frames < 1 || from >= m_insertPosition)
    {
        m_engine->connectSource(nullptr);
        return;
    }
    // The extract is held in a member, so that it outlives this call while the engine reads from
    // it.
    m_preRollClip = std::make_shared<velmor::audio::AudioClip>(
        m_clip->extractTimeRange(velmor::types::Range<long long>(from, m_insertPosition)));
    auto reader = m_preRollClip->createAudioReader(0);
    // The reader is set running only after the engine has accepted it.
    if (m_engine->connectSource(reader))
        reader->setPaused(false);
}

// Continues a paused take at once. A new take with a pre-roll goes through the engine's timer:
// with 3 s chosen, the engine is told to start after a delay of 3 s, and the clip's audio before
// the insert position is connected as its source. Without a pre-roll, recording starts directly.
void RecorderComponent::startOrResume()
{
    if (!armForRecord())
        return;
    // timerCallback() reads this flag to tell a pre-roll from a timer recording, as the engine
    // reports Armed for both.
    m_timerRecord = false;
    if (m_engine->m_recordedSamples.load() != 0)
    {
        m_engine->record();
        return;
    }
    const double preRoll = getPreRollSeconds();
    if (preRoll > 0.0)
    {
        AudioIO::TimerRecordSettings settings;
        settings.startMode = AudioIO::TimerStartMode::AfterDelay;
        settings.startDelay = preRoll;
        settings.stopMode = AudioIO::TimerStopMode::Manual;
        settings.stopDuration = 600.0;
        settings.silenceDuration = 5.0;
        settings.threshold = -48.0f;
        // This overwrites the timer settings the engine held before. timerCallback() reads
        // startDelay back from here for its countdown.
        m_engine->m_timerRecordSettings = settings;
        m_engine->timerRecord();
    }
    else
    {
        m_engine->record();
    }
}

// Starts with the timer settings already in the engine, unlike the pre-roll in startOrResume(),
// which writes its own.
void RecorderComponent::startTimerRecord()
{
    m_timerRecord = true;
    if (armForRecord())
        m_engine->timerRecord();
}

void RecorderComponent::addLabel()
{
    // The position is read before the dialog opens, so the time spent typing does not move the
    // label. It counts from the start of the take.
    const long long position = m_engine != nullptr ? m_engine->m_recordedSamples.load() : 0;
    auto label = std::make_shared<velmor::Anchor>(velmor::AnchorType::label, position, 0);
    // Labels of the clip and of the take are counted together: with two in the clip and one in the
    // take, the new one is suggested as number 4.
    const auto number = m_labels.getAnchorList({velmor::AnchorType::label}).size() +
                        m_clip->getAnchorList({velmor::AnchorType::label}).size() + 1;
    label->setProperty(velmor::Anchor::nameProperty,
                       (translatedText("Label") + " " + juce::String(static_cast<int>(number))).toStdString(), false);
    // Any other result drops the label, which has not been added anywhere yet.
    if (runLabelDialog(*label) == 1)
        m_labels.appendAnchor(label);
}

void RecorderComponent::toggleMonitor()
{
    const bool on = !m_monitorButton->getToggleState();
    m_monitorButton->setToggleState(on, juce::dontSendNotification);
    if (m_engine != nullptr)
        m_engine->m_monitoring.store(on);
}

void RecorderComponent::clearTake()
{
    if (askYesNo(translatedText("Are you sure?"),
                 translatedText("Are you sure that you want to discard the recorded audio? This operation cannot be "
                                "undone.")))
        discardTake();
}

// Throws the take away without asking; the question is asked in clearTake(). The engine is stopped
// and disarmed before releaseTake() lets go of the writer it was given.
void RecorderComponent::discardTake()
{
    if (m_engine != nullptr)
    {
        m_engine->stopRecording();
        m_engine->m_recordedSamples.store(0);
        m_engine->connectSource(nullptr);
        m_engine->disarm();
    }
    m_inputOpen = false;
    // The labels belong to the take: a later take must not inherit them.
    m_labels.clearAnchors();
    releaseTake();
}

// Lets go of the writer before the region it writes to. The engine is not touched here, so callers
// have to disarm it first, as discardTake() and visibilityChanged() do.
void RecorderComponent::releaseTake()
{
    m_writer.reset();
    m_takeRegion.reset();
    clearWarning();
}

void RecorderComponent::clearWarning()
{
    // A warning belongs to the take it was about.
    m_warningLabel->setText({}, juce::dontSendNotification);
    m_warningLabel->setVisible(false);
}

void RecorderComponent::recordingInputLost(std::shared_ptr<velmor::audio::BaseAudioWriter> writer, int64_t position,
                                           int64_t frames)
{
    // The engine holds its call until the panel, removing itself, may go: the token is read here
    // safely, and on the message thread it says whether the panel is still there.
    const auto show = [alive = std::weak_ptr<RecorderComponent*>(m_alive), writer, position, frames]
    {
        const auto holder = alive.lock();
        RecorderComponent* panel = holder != nullptr ? *holder : nullptr;
        // Only this panel's take: the input opened for the meters alone records nothing.
        if (panel == nullptr || writer == nullptr || writer != panel->m_writer)
            return;
        // At 44100 Hz, 4410 lost frames are shown as 0.100 s. Should the format have no valid
        // rate, 1 is used for the division in place of 0.
        const double rate = panel->m_clip->getAudioFormat().getSampleRate();
        panel->showWarning(
            translatedText("Input was lost at %1 of the take: %2 s are missing from the recording, which goes on.")
                .replace("%1", velmor::TimeString::format(position, rate, {0, 120.0, 4}))
                .replace("%2", juce::String(static_cast<double>(frames) / (rate > 0.0 ? rate : 1.0), 3)));
    };
    // The warning changes components, which JUCE allows on the message thread; from any other
    // thread the call is posted there and runs later.
    if (juce::MessageManager::existsAndIsCurrentThread())
        show();
    else
        juce::MessageManager::callAsync(show);
}

void RecorderComponent::showWarning(const juce::String& text)
{
    m_warningLabel->setText(text, juce::dontSendNotification);
    m_warningLabel->setVisible(true);
    if (m_onWarning)
        m_onWarning(text);
}

// Ends the take and moves it into the clip at the insert position. Without a take it just closes
// the input and clears the warning. The panel's writer is released before the region is handed to
// the temporary manager, and the clip is not edited until the take has proved to have audio.
void RecorderComponent::commit(bool overwrite)
{
    closeInput();
    m_writer.reset();
    clearWarning();
    if (m_takeRegion == nullptr)
        return;
    // Moving the region out leaves m_takeRegion null, so the early returns below cannot leave half
    // a take behind.
    auto region = std::move(m_takeRegion);
    // The take is over: the next Record starts a new one, with its pre-roll.
    if (m_engine != nullptr)
        m_engine->m_recordedSamples.store(0);

    // The lock lives until the method returns, so the deletion, the insertions and the copied
    // labels all happen under it.
    auto lock = m_clip->lockContent();
    std::vector<velmor::audio::AudioSegment> segments;
    try
    {
        // A take cannot be made again: what reached the disk before it filled is kept.
        segments = m_clip->getTemporaryManager()->commitWritten(region);
    }
    catch (const std::exception& e)
    {
        // The clip has not been changed at this point. The labels go, because the take they belong
        // to is lost.
        m_labels.clearAnchors();
        showError(juce::String::fromUTF8(e.what()));
        return;
    }
    // The segments are used as one for each channel, and the first gives the length of the whole
    // take. An empty take returns before initChange(), so it leaves no empty change behind.
    const long long length = segments.empty() ? 0 : segments.front().getLength();
    if (length < 1)
    {
        m_labels.clearAnchors();
        return;
    }

    m_clip->initChange(true, translatedText("Record audio").toStdString());
    // An empty selection selects every channel.
    const velmor::ChannelSelection all;
    velmor::types::Range<long long> crop(0, 0);
    if (overwrite)
    {
        // Take an insert position of 1000, a selection end of 3000 and a take of 5000 frames. The
        // selection leaves room for 2000, so the user is asked. Yes removes 1000 to 3000 and later
        // crops 3000 to 6000; no removes 1000 to 6000. A take of 1500 frames fits and replaces
        // 1000 to 2500 without a question, and so does a take of any length when the selection is
        // empty.
        if (m_selection.end == m_selection.start || m_selection.end - m_insertPosition >= length)
        {
            m_clip->deleteTimeRange(all, {m_insertPosition, m_insertPosition + length}, true);
        }
        else if (askCropToSelection())
        {
            crop = {m_selection.end, m_insertPosition + length};
            m_clip->deleteTimeRange(all, {m_insertPosition, m_selection.end}, true);
        }
        else
        {
            m_clip->deleteTimeRange(all, {m_insertPosition, m_insertPosition + length}, true);
        }
    }
    // The smaller count keeps the index below within the segments when the clip has more channels
    // than the take.
    const int channels = std::min<int>(m_clip->getAudioFormat().getNumChannels(), static_cast<int>(segments.size()));
    for (int c = 0; c < channels; ++c)
    {
        const auto selection = m_clip->getSingleChannelSelection(c);
        m_clip->insertSegment(selection, m_insertPosition, segments[static_cast<size_t>(c)], c == 0);
        // The crop range is given in positions after the insertion, so it must be deleted after
        // the segment is in. In the example above, the take lies at 1000 to 6000 by now, and
        // removing 3000 to 6000 leaves the 2000 frames that fit the selection.
        if (crop.end > crop.start)
            m_clip->deleteTimeRange(selection, crop, c == 0);
    }
    // Label positions count from the start of the take, so the insert position goes along to place
    // them in the clip.
    velmor::AnchorSupport::copyAnchors(m_labels, *m_clip, m_insertPosition);
    m_labels.clearAnchors();
    m_clip->commitChange();
}

// Asks only when something has been recorded and just returns the answer. The take itself is
// dropped later, when the panel is hidden.
bool RecorderComponent::queryCanClose()
{
    if (m_engine == nullptr || m_engine->m_recordedSamples.load() <= 0)
        return true;
    return askYesNo(translatedText("Are you sure?"),
                    translatedText("You will lose the recorded audio if you proceed. Are you sure you want to close "
                                   "the audio recording window?"));
}

// Hiding the panel ends its session: the count, the labels and any take that was not committed are
// dropped. After commit() there is no region left to lose. Showing it opens the input only if
// m_openInputWhenShown is set.
void RecorderComponent::visibilityChanged()
{
    if (isVisible())
    {
        if (m_openInputWhenShown)
            openInput();
        return;
    }
    if (m_engine != nullptr)
        m_engine->m_recordedSamples.store(0);
    closeInput();
    m_labels.clearAnchors();
    releaseTake();
}

void RecorderComponent::paint(juce::Graphics& g)
{
    // Embedded, nothing is painted, so the page behind shows through.
    if (m_embedded)
        return;
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
    else
        g.fillAll();
}

void RecorderComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Embedded, the buttons below are hidden; a wide, low recorder puts its input source beside
    // the transport, so that it fits under a page heading in a low window.
    const bool sideBySide = m_embedded && w >= sideBySideWidth;
    // At the standard width of 536 the column is 288 wide: the transport ends at 304 and the level
    // group starts at 320. Side by side at a width of 900, two columns of 318 span 16 to 334 and
    // 350 to 668, and the level group starts at 684. The gaps are 16 pixels in both layouts.
    const int columnWidth = sideBySide ? (w - 264) / 2 : w - 248;
    m_transportGroup->setBounds(16, 16, columnWidth, 208);
    m_timeLabel->setBounds(32, 40, columnWidth - 40, 40);
    m_levelGroup->setBounds(w - 216, 16, 200, h - (sideBySide ? 32 : 64));
    m_insertButton->setBounds(16, h - 38, 96, 28);
    m_overwriteButton->setBounds(120, h - 38, 96, 28);
    m_closeButton->setBounds(w - 112, h - 38, 96, 28);
    const auto input = sideBySide ? juce::Rectangle<int>(32 + columnWidth, 16, columnWidth, 112)
                                  : juce::Rectangle<int>(16, 240, columnWidth, 112);
    m_inputGroup->setBounds(input);
    m_inputCombo->setBounds(input.getX() + 16, input.getY() + 32, columnWidth - 32, 24);
    m_deviceSettingsButton->setBounds(input.getX() + 16, input.getY() + 64, 256, 28);
    m_levelMeter->setBounds(w - 210, 40, 188, h - (sideBySide ? 64 : 96));
    // Embedded, the warning takes the place of the hidden pre-roll row; standalone, the space
    // between the commit buttons and Close.
    if (m_embedded)
        m_warningLabel->setBounds(28, 176, columnWidth - 36, 44);
    else
        m_warningLabel->setBounds(224, h - 44, std::max(0, w - 344), 40);
}

void RecorderComponent::buttonClicked(juce::Button* button)
{
    if (button == m_recordButton.get())
    {
        startOrResume();
    }
    else if (button == m_pauseButton.get())
    {
        // Pausing stops the engine but keeps the region, the writer and the sample count, which is
        // what lets Record continue the take.
        if (m_engine != nullptr)
            m_engine->stopRecording();
    }
    else if (button == m_timerButton.get())
    {
        m_timerRecord = true;
        TimerRecordSettingsComponent dialog(m_engine);
        if (runTimerDialog(dialog) == 1)
            startTimerRecord();
    }
    else if (button == m_addLabelButton.get())
    {
        addLabel();
    }
    else if (button == m_insertButton.get() || button == m_overwriteButton.get())
    {
        // The commit must come before hiding, because visibilityChanged() discards whatever is not
        // yet in the clip.
        commit(button == m_overwriteButton.get());
        setVisible(false);
    }
    else if (button == m_closeButton.get())
    {
        if (queryCanClose())
            setVisible(false);
    }
    else if (button == m_monitorButton.get())
    {
        toggleMonitor();
    }
    else if (button == m_deviceSettingsButton.get())
    {
        openDeviceSettings();
    }
    else if (button == m_clearButton.get())
    {
        clearTake();
    }
}

void RecorderComponent::openDeviceSettings()
{
    if (m_engine == nullptr)
        return;
    // Assigning alone would build the new page before destroying the old one. The reset makes sure
    // that two pages never work on the device at the same time.
    m_deviceSettingsPage.reset();
    m_deviceSettingsPage =
        std::make_unique<AudioDeviceSettingsComponent>(m_engine, m_settings, PropertyEditor::pageMode);
    showDeviceSettingsWindow(*m_deviceSettingsPage);
    m_deviceSettingsPage->getApplyButton()->setVisible(true);
    m_deviceSettingsPage->addListener(this);
}

void RecorderComponent::showDeviceSettingsWindow(AudioDeviceSettingsComponent& page)
{
    FloatingDesktopWindow::showWindow(&page, this, page.getName(), false);
}

// Applying the settings may have changed the driver or the input, so the input list and the state
// of the record buttons are read again.
void RecorderComponent::onApply(PropertyEditor*, velmor::PropertyContainer*)
{
    updateInputLines();
}

// Matches the manager's current driver by name and falls back to the first one when no name
// matches. Null means no engine or no driver at all.
juce::AudioIODeviceType* RecorderComponent::currentDeviceType() const
{
    if (m_engine == nullptr)
        return nullptr;
    auto& manager = m_engine->getDeviceManager();
    const auto& types = manager.getAvailableDeviceTypes();
    for (auto* type : types)
        if (type->getTypeName() == manager.getCurrentAudioDeviceType())
            return type;
    return types.isEmpty() ? nullptr : types.getFirst();
}

// Opens the named input through the manager and then has the engine take the device over; if
// either fails, the message is in error. An input that is already set returns true without
// reopening anything. The engine must not be null, which comboBoxChanged() checks.
bool RecorderComponent::chooseInput(const juce::String& name, juce::String& error)
{
    auto& manager = m_engine->getDeviceManager();
    auto setup = manager.getAudioDeviceSetup();
    if (name == setup.inputDeviceName)
        return true;
    const auto previous = setup.inputDeviceName;
    setup.inputDeviceName = name;
    // Such a driver has one device for both directions, so the output has to follow the input.
    if (auto* type = currentDeviceType(); type != nullptr && !type->hasSeparateInputsAndOutputs())
        setup.outputDeviceName = name;
    error = manager.setAudioDeviceSetup(setup, true);
    if (error.isNotEmpty())
        return false;
    if (!m_engine->reinitializeDevice())
    {
        error = translatedText("Unable to initialize audio device");
        return false;
    }
    juce::ignoreUnused(previous);
    return true;
}

void RecorderComponent::comboBoxChanged(juce::ComboBox* box)
{
    // The pre-roll box reports here as well. It needs no reaction, since its text is read when a
    // take is armed.
    if (box != m_inputCombo.get() || m_engine == nullptr)
        return;
    juce::String error;
    if (chooseInput(m_inputCombo->getText(), error))
    {
        setRecordEnabled(true);
        return;
    }
    showError(error);
    // With no working input, Record and Pause stay disabled until another choice succeeds or
    // updateInputLines() finds the current input in the list.
    setRecordEnabled(false);
}

void RecorderComponent::setRecordEnabled(bool enabled)
{
    m_recordButton->setEnabled(enabled);
    m_pauseButton->setEnabled(enabled);
}

// Fills the box from a fresh scan and selects the input that the manager has set. Record and Pause
// are enabled only if that input is listed.
void RecorderComponent::updateInputLines()
{
    juce::StringArray names;
    if (auto* type = currentDeviceType())
    {
        type->scanForDevices();
        names = type->getDeviceNames(true);
    }
    m_inputCombo->clear(juce::dontSendNotification);
    for (int i = 0; i < names.size(); ++i)
        m_inputCombo->addItem(names[i], i + 1);
    const auto current =
        m_engine != nullptr ? m_engine->getDeviceManager().getAudioDeviceSetup().inputDeviceName : juce::String();
    const int index = names.indexOf(current);
    // Ids are the index plus 1, so index 2 is id 3, and 0 leaves the box on its "No recording
    // device" text. The notification arrives later in comboBoxChanged(), where chooseInput() finds
    // the name already set and reopens nothing.
    m_inputCombo->setSelectedId(index < 0 ? 0 : index + 1, juce::sendNotificationAsync);
    setRecordEnabled(index >= 0);
}

// Brings the display in line with the engine by polling, so the buttons need no code of their own
// to update it.
void RecorderComponent::timerCallback()
{
    const double rate = m_clip->getAudioFormat().getSampleRate();
    const long long recorded = m_engine != nullptr ? m_engine->m_recordedSamples.load() : 0;
    m_timeLabel->setText(velmor::TimeString::format(recorded, rate, {0, 120.0, 4}), juce::dontSendNotification);
    // Without a take nothing is being recorded, whatever the engine is doing.
    const auto state =
        m_engine != nullptr && m_takeRegion != nullptr ? m_engine->getRecordingState() : RecordingState::Idle;
    switch (state)
    {
    case RecordingState::Recording:
        m_stateLabel->setText(translatedText("Recording"), juce::dontSendNotification);
        m_timeLabel->setColour(juce::Label::textColourId, juce::Colours::orange);
        break;
    case RecordingState::Armed:
        // Armed has two meanings here: waiting for a timer recording, or counting down the
        // pre-roll. The engine cannot be null in this case, as the state would then be Idle.
        if (m_timerRecord)
        {
            m_stateLabel->setText(translatedText("Timer record"), juce::dontSendNotification);
            m_timeLabel->setColour(juce::Label::textColourId, juce::Colours::steelblue);
        }
        else
        {
            m_stateLabel->setText(translatedText("Pre-roll"), juce::dontSendNotification);
            m_timeLabel->setColour(juce::Label::textColourId, preRollColour);
            const auto& timer = m_engine->m_timerRecordSettings;
            // With a delay of 3 s, 1.25 s elapsed and a rate of 48000, 1.75 s or 84000 frames are
            // left and shown with a minus sign. Once the delay has passed, the value is held at 0.
            const double left = timer.startMode == AudioIO::TimerStartMode::AfterDelay
                                    ? timer.startDelay - m_engine->getTimerElapsedSeconds()
                                    : 0.0;
            m_timeLabel->setText(
                "-" + velmor::TimeString::format(std::max(0LL, roundHalfAway(left * rate)), rate, {0, 120.0, 4}),
                juce::dontSendNotification);
        }
        break;
    default:
        m_stateLabel->setText(translatedText("Paused"), juce::dontSendNotification);
        m_timeLabel->setColour(juce::Label::textColourId, juce::Colours::white);
        break;
    }
    // Record is lit both while armed and while recording. Clear and Timer work only when idle, so
    // a running take cannot be discarded or restarted from these buttons.
    const bool idle = state == RecordingState::Idle;
    m_recordButton->setToggleState(!idle, juce::dontSendNotification);
    m_pauseButton->setToggleState(idle, juce::dontSendNotification);
    m_clearButton->setEnabled(idle);
    m_timerButton->setEnabled(idle);
}

bool RecorderComponent::askYesNo(const juce::String& title, const juce::String& message)
{
    return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, title, message,
                                              translatedText("Yes"), translatedText("No"), this);
}

bool RecorderComponent::askCropToSelection()
{
    return juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::InfoIcon, translatedText("How to proceed"),
        translatedText("The recorded audio is longer than the selection time range. Would you like to crop the "
                       "recorded audio to fit the selection?"),
        translatedText("Yes"), translatedText("No"), this);
}

void RecorderComponent::showError(const juce::String& message)
{
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, translatedText(errorTitle), message,
                                      translatedText("OK"), this);
}

// Blocks until the dialog is closed, so buttonClicked() can keep it on its stack.
int RecorderComponent::runTimerDialog(TimerRecordSettingsComponent& dialog)
{
    dialog.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    dialog.toFront(true);
    dialog.centreWithSize(600, 400);
    dialog.setVisible(true);
    return dialog.runModalLoop();
}

// The label itself is the container being edited, so the typed text ends up directly in it.
// addLabel() keeps it when the result is 1.
int RecorderComponent::runLabelDialog(velmor::Anchor& label)
{
    const velmor::PropertyRepresentationList fields = {std::make_shared<velmor::TextEditorRepresentation>(
        velmor::Anchor::nameProperty, translatedText("Text").toStdString())};
    return PropertyEditor::showModalDialog(translatedText("Add Label"), &label, this, fields);
}

} // namespace velmor::wizard
