#pragma once

#include "core/types/Range.h"
#include "model/clip/AudioClip.h"
#include "wizard/CleaningWizardState.h"
#include "wizard/LoggingWizard.h"
#include "wizard/TaskNotificationQueue.h"
#include "wizard/WizardPageIds.h"

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace velmor
{
class PropertyContainer;
class Selection;
} // namespace velmor
namespace velmor::audio
{
class BaseAudioReader;
}

namespace velmor::wizard
{
class CleaningWizardStartPage;

/** The application's document: a page-by-page wizard from the source of a recording through
    its restoration to the exported tracks. It owns the clip worked on, the restoration chain
    that every playback, export and CD burn reads the clip through, the CD layout and the export
    settings; the pages read and write these directly.

    Task notifications of the clip arrive on the clip's worker and reach the pages and the task
    log on the message thread, in arrival order. */
class CleaningWizard : public CleaningWizardState,
                       public LoggingWizard,
                       public juce::ApplicationCommandTarget,
                       public velmor::audio::AudioClip::Listener
{
public:
    /** What the application hands in; none is owned and any may be null. */
    struct Services
    {
        velmor::files::MediaFileFormatManager* formats = nullptr;
        juce::AudioPluginFormatManager* pluginFormats = nullptr;
        juce::KnownPluginList* knownPlugins = nullptr;
        velmor::audio::AudioIO* audio = nullptr;
        juce::PropertySet* settings = nullptr;
        /** The application's name, for the close question. */
        juce::String wizardName;
        velmor::Clipboard* clipboard = nullptr;
    };

    static constexpr const char* destinationFolderKey = "CleaningWizardDestinationFolder";
    static constexpr const char* albumNameKey = "CleaningWizardAlbumName";
    static constexpr const char* fileFilterIndexKey = "CleaningWizardFileFilterIndex";

    explicit CleaningWizard(Services services);
    ~CleaningWizard() override;

    /** Asks before closing while nothing has been exported; while a task runs, also whether to
        cancel it, and then closes through the container once it has ended. */
    bool queryClose() override;

    /** The clip read through the restoration chain: what playback, export and burning read. */
    std::shared_ptr<velmor::audio::BaseAudioReader> createRestoredReader() const;
    /** Makes the engine play the clip through the restoration chain; false without an engine, when
        the device cannot be opened, or while exports read the chain. */
    bool connectPlayback();
    /** Exports are queued or running: they read the restoration chain, which playback must then
        leave alone, or the two would mix their streams in it. */
    bool isExporting() const { return m_runningExports > 0; }

    /** Starts a task on the clip; onCompleted runs on the message thread when it completes,
        onFailed when it fails or is cancelled. */
    void startClipTask(std::shared_ptr<velmor::BaseTask> task, std::function<void()> onCompleted = {},
                       std::function<void()> onFailed = {});
    /** Runs the notifications that have arrived; the message thread does it by itself. */
    void deliverTaskNotifications() { m_notifications.runPending(); }

    /** Appends the file's audio to the clip through a task on the clip: converted to the CD
        format when it differs from it, beginning with a track anchor named after the file. The
        audio lands at the clip's end as it is when the task places it, so files imported one
        after the other land in that order. False, changing nothing, when the file cannot be
        opened; error then holds the reason. */
    bool importFile(const juce::File& file, juce::String& error);
    /** Imports the files in order; those that cannot be opened are listed with their reasons in
        one alert, and the others import. Returns how many imports were started. */
    int importFiles(const juce::Array<juce::File>& files);
    void importFile(const juce::File& file) { importFiles({file}); }

    /** Starts one export of the range of the clip, read through the restoration chain, into
        target with the export format, tagged with the title, the album name and the track
        number (none when 0). The file is created only when the task runs. False, logging why,
        when nothing could be started. onCompleted runs on the message thread when it completes,
        onFailed when it fails (the failure is logged). */
    bool addExportTask(const juce::File& target, const juce::String& title,
                       const velmor::types::Range<long long>& range, int trackNumber = 0,
                       std::function<void()> onCompleted = {}, std::function<void()> onFailed = {});
    /** Learns a noise profile from the selection of the clip in the background and, when that
        succeeds, gives it to the de-noiser, switched to a static profile in mid/side. Over the
        whole recording the noise floor is looked for in the mixed material; otherwise the whole
        selection counts as noise. */
    void startNoiseProfileEstimation(bool wholeRecording, const velmor::Selection& selection);
    /** Looks for the pauses of the clip in the background and marks the tracks it finds as
        track-split anchors (one undo step). With askUser the settings are asked first, and
        nothing starts when the user cancels. */
    void startTrackDetection(bool askUser);

    CleaningWizardStartPage& getStartPage() const { return *m_startPage; }
    /** The start page's line about the audio device; empty while one is there. */
    void setAudioAvailable(bool available);
    juce::String getAudioStatus() const;

    /** Besides what the page allows, the steps the user has been on stay a click away. */
    std::set<int> getSwitchableIds(WizardPage& page) override;

    // juce::ApplicationCommandTarget: every command goes to the restoration page.
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>&) override {}
    void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform(const InvocationInfo&) override { return false; }

    // velmor::audio::AudioClip::Listener, on the clip's worker.
    void taskStarted(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask>, const std::string& text) override;
    void taskCompleted(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask>) override;
    void taskFailed(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask>, const std::string& message) override;
    void taskStatusUpdate(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask>, const std::string& text,
                          float percent) override;

protected:
    /** The modal question of queryClose; true for "Yes". */
    virtual bool askCloseWithoutExport(const juce::String& title, const juce::String& message);
    /** The modal alert for a failed task that is not an export. */
    virtual void showTaskFailure(const juce::String& title, const juce::String& message);
    /** The modal alert that lists the files an import could not open. */
    virtual void showImportFailures(const juce::String& title, const juce::String& message);
    /** The modal dialog over the track detection's three settings; 1 for OK. */
    virtual int askTrackDetectionSettings(velmor::PropertyContainer& settings);

    void pageShown(WizardPage& page) override;

private:
    void onStarted(const std::shared_ptr<velmor::BaseTask>& task, const std::string& text);
    void onStatus(velmor::BaseTask& task, const std::string& text, float percent);
    void onCompleted(velmor::BaseTask& task);
    void onFailed(velmor::BaseTask& task, const std::string& message);

    CleaningWizardStartPage* m_startPage = nullptr;
    std::map<const velmor::BaseTask*, std::function<void()>> m_completions;
    std::map<const velmor::BaseTask*, std::function<void()>> m_failures;
    std::weak_ptr<velmor::BaseTask> m_runningTask;
    int m_runningExports = 0;
    std::set<int> m_reachedSteps;
    /** The user has just agreed to close; the application asks once more on its way out. */
    bool m_closeAgreed = false;
    bool m_closingAfterCancel = false;
    /** Last, so that it goes first: nothing queued runs once the members start to go. */
    TaskNotificationQueue m_notifications;
};

} // namespace velmor::wizard
