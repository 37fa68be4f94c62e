/*
 * Builds one restoration chain, one clip and the wizard's pages, then runs background work on the
 * clip and reports it to the pages. A task enters through startClipTask, which files its callbacks
 * under the task's address before the clip starts it. The clip's listener calls post to a queue,
 * and the matching on... handlers later run on the message thread, update the export state, call
 * the filed callbacks and pass the event to the Wizard base. Playback reads the clip through the
 * same chain as the exports, so connectPlayback depends on the export count those handlers lower.
 * queryClose relies on the same end-of-task events when a close has to wait for a cancelled task.
 */
#include "wizard/CleaningWizard.h"

#include "chain/factory/ProcessorFactory.h"
#include "core/localization/TranslatedText.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "engine/AudioIO.h"
#include "files/cd/AudioCdLayout.h"
#include "files/tasks/ExportAudioTask.h"
#include "gui/properties/PropertyEditor.h"
#include "model/readers/AudioProcessingReader.h"
#include "model/tasks/BasePreAnalysisTask.h"
#include "model/tasks/NoiseAnalysisTask.h"
#include "model/tasks/TrackSplitAnalysisTask.h"
#include "wizard/pages/CleaningWizardBurnPage.h"
#include "wizard/pages/CleaningWizardExportFilesPage.h"
#include "wizard/pages/CleaningWizardExportPage.h"
#include "wizard/pages/CleaningWizardImportFilesPage.h"
#include "wizard/pages/CleaningWizardProgressPage.h"
#include "wizard/pages/CleaningWizardRecordPage.h"
#include "wizard/pages/CleaningWizardRestorationPage.h"
#include "wizard/pages/CleaningWizardStartPage.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

using velmor::ui::PropertyEditor;

namespace velmor::wizard
{

using namespace wizardpages;

namespace
{
// Task texts travel as UTF-8 bytes in std::string. The plain char pointer constructor of
// juce::String is meant for ASCII, so accented titles and file names have to come through here.
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}

// Decided by the dynamic type, so tasks derived from the export task count as exports too. The
// handlers use it to choose between log and alert and to keep the export count.
bool isExport(const velmor::BaseTask& task)
{
    return dynamic_cast<const velmor::editing::ExportAudioTask*>(&task) != nullptr;
}
} // namespace

CleaningWizard::CleaningWizard(Services services)
{
    m_audio = services.audio;
    m_pluginFormats = services.pluginFormats;
    m_knownPlugins = services.knownPlugins;
    m_settings = services.settings;
    m_wizardName = services.wizardName;
    m_formats = services.formats;
    m_clipboard = services.clipboard;
    m_name = "Wizard";
    // Complete this format before it is handed on: the restoration chain and the clip are both
    // given it below and have to agree on stereo at 44.1 kHz.
    m_audioFormat.createDefaultChannelMapping(2);
    m_audioFormat.setSampleRate(44100.0);
    m_audioFormat.updateSpeakerDescriptions();

    // The fallback serves two cases: no settings object at all, and a settings object without the
    // key.
    const auto stored = [this](const char* key, const juce::String& fallback)
    { return m_settings != nullptr ? m_settings->getValue(key, fallback) : fallback; };
    // getChildFile returns an absolute path unchanged and resolves a relative one against the
    // working directory, so either form of stored text gives a usable File.
    m_destinationFolder = juce::File::getCurrentWorkingDirectory().getChildFile(
        stored(destinationFolderKey, juce::File::getSpecialLocation(juce::File::userMusicDirectory).getFullPathName()));
    m_albumName = stored(albumNameKey, translatedText("Untitled Album"));
    // atoi yields 0 for text that is not a number, which is also the fallback index.
    m_fileFilterIndex = std::atoi(stored(fileFilterIndexKey, "0").toStdString().c_str());

    // Both chains receive only a raw pointer to the factory; ownership stays with this member, so
    // it must not be replaced while the chains still use it.
    m_processorFactory = std::make_unique<velmor::audio::ProcessorFactory>(m_pluginFormats, m_knownPlugins);
    m_userChain = std::make_shared<velmor::audio::CompositeAudioProcessor>();
    m_restorationChain = std::make_shared<velmor::audio::CompositeAudioProcessor>();
    m_userChain->setProcessorFactory(m_processorFactory.get());
    m_restorationChain->setProcessorFactory(m_processorFactory.get());
    m_cdLayout = std::make_shared<velmor::editing::AudioCdLayout>();
    m_durureper = std::make_shared<velmor::audio::Durureper>();
    m_vizivoder = std::make_shared<velmor::audio::Vizivoder>();
    m_dehummer = std::make_shared<velmor::audio::Dehummer>();
    m_duvirurr = std::make_shared<velmor::audio::Zuvazero>();
    m_dehummer->setParameterValue(velmor::audio::Dehummer::harmonics, 20.0f, nullptr, false);
    // A harmonic's measurement under music moves more from block to block than on its own: at half
    // the range it is still followed, where the default would hold it and miss the hum.
    m_dehummer->setParameterValue(velmor::audio::Dehummer::sensitivity, 50.0f, nullptr, false);

    // The index constants used here are the ones setBypass takes below, so a processor added under
    // another index would have the wrong slot bypassed. The user chain is itself a composite,
    // nested as a single processor of the outer chain.
    m_restorationChain->addProcessor(durureperIndex, m_durureper);
    m_restorationChain->addProcessor(vizivoderIndex, m_vizivoder);
    m_restorationChain->addProcessor(dehummerIndex, m_dehummer);
    m_restorationChain->addProcessor(duvirurrIndex, m_duvirurr);
    m_restorationChain->addProcessor(userChainIndex, m_userChain);
    m_restorationChain->setFormat(m_audioFormat, m_audioFormat);
    // Three processors start bypassed as a whole. The Vizivoder stays in the path with its two
    // enable parameters at 0 instead, so that each can be switched on without the other.
    m_restorationChain->setBypass(durureperIndex, true);
    m_restorationChain->setBypass(dehummerIndex, true);
    m_restorationChain->setBypass(duvirurrIndex, true);
    m_vizivoder->setParameterValue(velmor::audio::Vizivoder::enableVizivod, 0.0f, nullptr, false);
    m_vizivoder->setParameterValue(velmor::audio::Vizivoder::enableDecrackle, 0.0f, nullptr, false);

    m_clip = std::make_shared<velmor::audio::AudioClip>();
    m_clip->setFormat(m_audioFormat);
    setName(m_wizardName);

    // Pages receive this in their constructors, so they are created after the clip, the chain and
    // the stored settings exist. The start page is also kept in a member because the audio status
    // calls forward to it.
    m_startPage = new CleaningWizardStartPage(this);
    addWizardPage(m_startPage, true);
    addWizardPage(new CleaningWizardImportFilesPage(this), false);
    addWizardPage(new CleaningWizardRecordPage(this), false);
    addWizardPage(new CleaningWizardRestorationPage(this), true);
    addWizardPage(new CleaningWizardExportPage(this), true);
    addWizardPage(new CleaningWizardBurnPage(this), false);
    addWizardPage(new CleaningWizardExportFilesPage(this), false);
    addWizardPage(new CleaningWizardProgressPage(this), false);

    // Registered last, so no task notification can arrive for a half-built wizard.
    m_clip->addListener(this);
}

CleaningWizard::~CleaningWizard()
{
    // Unregister before clearing: in the reverse order the worker could post one more notification
    // after the queue was emptied. The queued functions capture this, and the filed callbacks may
    // refer to pages, so both are dropped here.
    m_clip->removeListener(this);
    m_notifications.clear();
    m_completions.clear();
    m_failures.clear();
}

// False can mean "not yet" as well as "no": after an agreed cancel this keeps returning false
// until the task has ended, then true without another question. The order of the checks matters,
// as the early ones spare the user a question already answered.
bool CleaningWizard::queryClose()
{
    // The user agreed to close and to cancel the task; the frame asks again once it has ended.
    if (m_closingAfterCancel)
        return !isTaskRunning();
    // "Finish" asked already, and the application asks again on its way out.
    if (std::exchange(m_closeAgreed, false) && !isTaskRunning())
        return true;
    // Nothing imported or recorded, and nothing on its way: there is no audio to lose.
    if (!isTaskRunning() && m_clip->getLength() == 0)
        return true;
    // Stays empty when everything was exported, and an empty text means nothing is asked. A
    // running task still leads to the cancel offer below in that case.
    juce::String question;
    if (!m_exported)
        question = translatedText("No audio was exported, are you sure you want to close #WIZARDNAME#?",
                                  {{"#WIZARDNAME#", m_wizardName}});
    else if (m_exportIncomplete)
        question = translatedText("Not every track was exported, are you sure you want to close #WIZARDNAME#?",
                                  {{"#WIZARDNAME#", m_wizardName}});
    if (question.isNotEmpty() && !askCloseWithoutExport(translatedText("You might lose some changes!"), question))
        return false;
    if (!isTaskRunning())
    {
        // Set only if a question was really asked. The next call that reaches the exchange above
        // consumes it, so one agreement spares one repeated question and a later close asks again.
        m_closeAgreed = question.isNotEmpty();
        return true;
    }
    // The frame offers to cancel the task and closes when it has ended; a task that was cancelled
    // means the user agreed.
    Wizard::queryClose();
    // The task may have ended and been released while the offer was open. The weak pointer then
    // gives null, the flag stays false and the next close goes through the checks afresh.
    const auto task = m_runningTask.lock();
    m_closingAfterCancel = task != nullptr && task->isCancelled();
    return false;
}

// Without a callback the box runs its own message loop until answered, so other messages can be
// handled while queryClose waits here.
bool CleaningWizard::askCloseWithoutExport(const juce::String& title, const juce::String& message)
{
    return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, message,
                                              translatedText("Yes"), translatedText("No"), this);
}

void CleaningWizard::showTaskFailure(const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message, translatedText("OK"),
                                      this);
}

// Each call makes a new reader, but all of them share the one chain and its processors' state. Two
// readers pulled at once would therefore disturb each other.
std::shared_ptr<velmor::audio::BaseAudioReader> CleaningWizard::createRestoredReader() const
{
    return std::make_shared<velmor::audio::AudioProcessingReader>(m_clip->createAudioReader(0), m_restorationChain);
}

bool CleaningWizard::connectPlayback()
{
    // The tests short-circuit in order: without an engine, or during an export, no reader is
    // created and the chain is left untouched.
    return m_audio != nullptr && !isExporting() && m_audio->connectSource(createRestoredReader());
}

void CleaningWizard::startClipTask(std::shared_ptr<velmor::BaseTask> task, std::function<void()> onCompleted,
                                   std::function<void()> onFailed)
{
    if (task == nullptr)
        return;
    // Both callbacks are filed before the task starts, since it may finish on the worker at once.
    // The address works as a key because the queued notification holds the task until its entries
    // are erased, so no new task can take the same address meanwhile.
    if (onCompleted)
        m_completions[task.get()] = std::move(onCompleted);
    if (onFailed)
        m_failures[task.get()] = std::move(onFailed);
    m_clip->startTask(std::move(task));
}

namespace
{
/** Over the whole recording, the range is the clip as it is when the analysis runs: queued
    behind an import, it learns from the imported audio. */
class NoiseProfileAnalysis final : public velmor::editing::NoiseAnalysisTask
{
public:
    using NoiseAnalysisTask::NoiseAnalysisTask;

    void beginAnalysis(const velmor::audio::AudioFormat& format) override
    {
        // The range is replaced before the base class begins, so it works with the new one. If the
        // clip was empty at queuing and an import then added 441000 samples, the range becomes 0
        // to 441000.
        if (m_wholeClip)
        {
            m_selection.m_hasTimeRange = true;
            m_selection.m_timeRange = {0, m_clip->getLength()};
        }
        NoiseAnalysisTask::beginAnalysis(format);
    }
};
} // namespace

void CleaningWizard::startNoiseProfileEstimation(bool wholeRecording, const velmor::Selection& selection)
{
    std::shared_ptr<velmor::editing::NoiseAnalysisTask> task =
        std::make_shared<NoiseProfileAnalysis>(m_clip, selection, nullptr, wholeRecording);
    // The queued completion holds the task until this has run, so a weak reference is enough.
    startClipTask(task,
                  [this, weak = std::weak_ptr<velmor::editing::NoiseAnalysisTask>(task), wholeRecording]
                  {
                      const auto analysis = weak.lock();
                      // A clip that was still empty when the analysis ran has no profile to give.
                      if (analysis == nullptr || (wholeRecording && analysis->m_selection.m_timeRange.end <= 0))
                          return;
                      using velmor::audio::Zuvazero;
                      // The de-noiser is touched only in this completion, so a failed or cancelled
                      // analysis leaves its mode and profile as they were.
                      m_duvirurr->setParameterValue(Zuvazero::noiseProfileMode,
                                                    static_cast<float>(Zuvazero::NoiseProfileMode::Static), nullptr,
                                                    true);
                      m_duvirurr->setParameterValue(Zuvazero::msMode, 1.0f, nullptr, true);
                      // Refers into the task, which the locked pointer keeps alive for this scope.
                      // The profile built from it is a separate object whose ownership passes to
                      // the de-noiser.
                      auto& estimator = analysis->m_estimator;
                      std::unique_ptr<velmor::audio::NoiseHistogram> profile;
                      if (wholeRecording)
                          profile = std::make_unique<velmor::audio::NoiseHistogram>(estimator.getNoiseMagnitudes(),
                                                                                    analysis->m_sampleRate);
                      else if (estimator.histogram != nullptr)
                          profile = std::make_unique<velmor::audio::NoiseHistogram>(*estimator.histogram);
                      if (profile != nullptr)
                          m_duvirurr->setNoiseHistogram(std::move(profile));
                  });
}

void CleaningWizard::startTrackDetection(bool askUser)
{
    using Task = velmor::editing::TrackSplitAnalysisTask;
    auto task = std::make_shared<Task>(m_clip, nullptr);
    // Starting values in the units the dialog labels name: 2 s of pause, 20 s of track, -30 dB.
    // They are set before the dialog opens because it edits this same task, which then carries the
    // user's changes.
    task->setProperty(Task::minimumPauseDuration, 2.0f, false);
    task->setProperty(Task::minimumTrackDuration, 20.0f, false);
    task->setProperty(Task::silenceThreshold, -30.0f, false);
    // Any result but 1 drops the task here, before the clip has heard of it, so there is nothing
    // to undo.
    if (askUser && askTrackDetectionSettings(*task) != 1)
        return;
    startClipTask(std::move(task));
}

int CleaningWizard::askTrackDetectionSettings(velmor::PropertyContainer& settings)
{
    using Task = velmor::editing::TrackSplitAnalysisTask;
    const velmor::PropertyRepresentationList fields = {
        std::make_shared<velmor::TextEditorRepresentation>(Task::minimumPauseDuration,
                                                           translatedText("Minimum pause duration (s)").toStdString()),
        std::make_shared<velmor::TextEditorRepresentation>(Task::minimumTrackDuration,
                                                           translatedText("Minimum track duration (s)").toStdString()),
        std::make_shared<velmor::TextEditorRepresentation>(Task::silenceThreshold,
                                                           translatedText("Silence threshold (dB)").toStdString())};
    return PropertyEditor::showModalDialog(translatedText("Automatic Track Splitting"), &settings, this, fields);
}

void CleaningWizard::setAudioAvailable(bool available)
{
    m_startPage->setAudioAvailable(available);
}

juce::String CleaningWizard::getAudioStatus() const
{
    return m_startPage->getAudioStatus();
}

std::set<int> CleaningWizard::getSwitchableIds(WizardPage& page)
{
    // A set, so overlaps collapse: a page offering restoration, after import and restoration were
    // visited, yields those two ids once each.
    auto ids = page.getIdsOfAvailablePages();
    ids.insert(m_reachedSteps.begin(), m_reachedSteps.end());
    return ids;
}

void CleaningWizard::pageShown(WizardPage& page)
{
    if (isStep(&page))
        m_reachedSteps.insert(page.getPageId());
}

juce::ApplicationCommandTarget* CleaningWizard::getNextCommandTarget()
{
    // Looked up by id, whichever page is current. If that page is not a command target the cast
    // gives null, which ends the chain here.
    return dynamic_cast<juce::ApplicationCommandTarget*>(findPage(restoration));
}

// The notifications only queue; texts are converted when they run, on the message thread.
void CleaningWizard::taskStarted(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask> task,
                                 const std::string& text)
{
    // Everything is captured by value: the handler runs after this call has returned, when the
    // text reference may be gone. The shared pointer keeps the task alive until then, which also
    // lets the other handlers take it by plain reference.
    m_notifications.post([this, task, text] { onStarted(task, text); });
}

void CleaningWizard::taskCompleted(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask> task)
{
    m_notifications.post([this, task] { onCompleted(*task); });
}

void CleaningWizard::taskFailed(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask> task,
                                const std::string& message)
{
    m_notifications.post([this, task, message] { onFailed(*task, message); });
}

void CleaningWizard::taskStatusUpdate(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask> task,
                                      const std::string& text, float percent)
{
    m_notifications.post([this, task, text, percent] { onStatus(*task, text, percent); });
}

void CleaningWizard::onStarted(const std::shared_ptr<velmor::BaseTask>& task, const std::string& text)
{
    if (isExport(*task))
    {
        logMessage(information, fromUtf8(text), translatedText("Started export to file."));
        // Kept because a failure brings only its message; onFailed logs it under this text.
        m_currentExportText = fromUtf8(text);
    }
    // Held weakly so the wizard does not prolong the task's life; queryClose uses it to see
    // whether the task was cancelled.
    m_runningTask = task;
    // The qualified name selects the frame's hook. The listener function of the same name would
    // only queue again. The cancel function holds the task weakly, so using it after the end does
    // nothing.
    Wizard::taskStarted(fromUtf8(text),
                        [weak = std::weak_ptr<velmor::BaseTask>(task)]
                        {
                            if (const auto running = weak.lock())
                                running->cancel();
                        });
}

void CleaningWizard::onStatus(velmor::BaseTask& task, const std::string& text, float percent)
{
    // Percent becomes a fraction kept below 1: 50 gives 0.5, 100 gives 0.99999 and -5 gives 0.
    // Progress alone thus never counts as a whole finished track. The pages still get the
    // unclamped value.
    if (isExport(task))
        m_trackExportProgress = std::clamp(static_cast<double>(percent) / 100.0, 0.0, 0.99999);
    Wizard::taskProgressChanged(fromUtf8(text), percent);
}

void CleaningWizard::onCompleted(velmor::BaseTask& task)
{
    // Lowered before any callback runs, so one that calls connectPlayback after the last export (1
    // to 0) is no longer refused. The count cannot go below 0.
    if (isExport(task))
        m_runningExports = std::max(0, m_runningExports - 1);
    if (auto* analysis = dynamic_cast<velmor::editing::BasePreAnalysisTask*>(&task);
        analysis != nullptr && analysis->getCompletionCallback())
        analysis->getCompletionCallback()();
    m_failures.erase(&task);
    if (const auto found = m_completions.find(&task); found != m_completions.end())
    {
        // Moved out and erased before the call, because the callback may start another task and so
        // change the map. The function must not live in an entry that could vanish while it runs.
        const auto callback = std::move(found->second);
        m_completions.erase(found);
        callback();
    }
    // Last, so pages that react to the end already see what the callbacks changed.
    Wizard::taskEnded();
}

void CleaningWizard::onFailed(velmor::BaseTask& task, const std::string& message)
{
    if (isExport(task))
        m_runningExports = std::max(0, m_runningExports - 1);
    // Only one of the two callbacks can ever run, so the completion is discarded here, as
    // onCompleted discards the failure callback.
    m_completions.erase(&task);
    std::function<void()> failed;
    if (const auto found = m_failures.find(&task); found != m_failures.end())
    {
        // Taken out before the alert below, which can handle other messages while it is open, and
        // those may alter the map.
        failed = std::move(found->second);
        m_failures.erase(found);
    }
    if (isExport(task))
    {
        // Export failures go to the log, so no modal box interrupts the exports queued behind this
        // one.
        logMessage(error, m_currentExportText, fromUtf8(message));
        m_currentExportText.clear();
    }
    else if (!(m_closingAfterCancel && message.empty()))
    {
        // Skipped only for an empty message while a close waits on a cancelled task. A real
        // message such as "disk full" is still shown during that wait.
        showTaskFailure(translatedText("Sorry, an error occurred :("), fromUtf8(message));
    }
    // Runs once the alert is dismissed and before the frame hears of the end, the same order as on
    // completion.
    if (failed)
        failed();
    // The frame hears of the end too, so that a close that waits for a cancelled task goes on.
    Wizard::taskEnded();
}

} // namespace velmor::wizard
