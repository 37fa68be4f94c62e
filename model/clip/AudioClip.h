#pragma once

#include "core/files/File.h"
#include "core/tasks/BaseTask.h"
#include "core/types/ListenerList.h"
#include "dsp/signal/NumberFormat.h"
#include "model/content/SegmentedAudio.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmor
{
class Anchor;
class Selection;
class ThreadPool;
struct Clipboard;
} // namespace velmor

namespace velmor::audio
{
class TemporaryAudio;
class TemporarySegmentManager;

/** One recording or import: segmented audio with anchors, metadata properties and undo history,
    the temporary files holding its samples, a one-thread pool on which its tasks run in start
    order, and a recovery file rewritten after every content change.

    Every content change runs under the content's recursive mutex from initChange to the close
    (lockContent), so edits on the message thread, tasks on the pool and undo never interleave.

    A clip owned by a std::shared_ptr is kept alive by its readers and by the tasks working on it.
    A clip that is not is destroyed only after the tasks started on it have ended: queued ones
    are withdrawn and report their cancel before it goes, and the running one is cancelled and
    waited for (or, when the clip is released on that task's own thread, no longer reports to
    it). Its readers must then not outlive it. */
class AudioClip : public SegmentedAudio, public BaseTask::Listener, public std::enable_shared_from_this<AudioClip>
{
public:
    /** Observes a clip. Task events arrive on the task's thread while the clip's list of running
        tasks is locked: hand them on and return, without starting tasks. A listener may add or remove
        listeners, itself included, while it is being told. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void contentChanged(AudioClip*) {}
        /** The selection the views should show; afterPaste is true after a paste. */
        virtual void requestNewSelection(AudioClip*, const Selection&, bool afterPaste) {}
        virtual void taskStarted(AudioClip*, std::shared_ptr<BaseTask>, const std::string& message) {}
        virtual void taskCompleted(AudioClip*, std::shared_ptr<BaseTask>) {}
        /** An empty message means the task was cancelled. */
        virtual void taskFailed(AudioClip*, std::shared_ptr<BaseTask>, const std::string& message) {}
        virtual void taskStatusUpdate(AudioClip*, std::shared_ptr<BaseTask>, const std::string& status, float percent)
        {
        }
    };

    /** Clip property ids read here; 4096 to 4116 hold file metadata. */
    enum PropertyIds : int
    {
        textProperty = 0,
        selectionProperty = 2,
        numberFormatProperty = 4109,
        tempoProperty = 4112
    };

    AudioClip();
    /** Copies the content (format, segments, anchors, properties); own files and task pool. */
    explicit AudioClip(const SegmentedAudio& content);
    /** Copies format, segments and anchors and shares the other clip's temporary files and task
        pool, so tasks on either run one after the other. */
    AudioClip(const AudioClip& other);
    /** Copies format, segments and anchors and shares the other clip's temporary files. */
    AudioClip& operator=(const AudioClip& other);
    /** Cancels the tasks started on the clip, waits for them to end and removes the recovery
        file. */
    ~AudioClip() override;

    void addListener(Listener* listener);
    /** Removes every registration of the listener. */
    void removeListener(Listener* listener);

    /** Queues the task on the clip's pool; its events reach the clip's listeners. */
    void startTask(std::shared_ptr<BaseTask> task);

    /** Restores an undo snapshot and re-announces the selection it carries (property 2). */
    void setContentFromVariant(const Variant& content) override;
    /** Tells the listeners and rewrites the recovery file. */
    void onContentChanged() override;
    /** A rolled-back change has restored the content: tell the listeners as for a change. */
    void onRollback(bool, const std::string&) override;

    void taskStarted(BaseTask* task, const std::string& title) override;
    void taskCompleted(BaseTask* task) override;
    void taskFailed(BaseTask* task, const std::string& message) override;
    void taskStatusUpdate(BaseTask* task, const std::string& status, float percent) override;

    /** A new region at the end of the clip's temporary files (always 32-bit float), or null when
        no temporary file can be made. */
    std::shared_ptr<TemporaryAudio> create(NumberFormat numberFormat);

    /** Readers that keep the clip alive when it is owned by a std::shared_ptr. */
    std::shared_ptr<BaseAudioReader> createAudioReader(int) const override;
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() const override;

    /** Re-synthesises the audio around an edit point on the selected channels so that the joint
        does not click. Belongs to the change of its caller; opens none of its own. */
    void spliceVizivod(long long position, const ChannelSelection& channels);

    /** Puts the selected audio on the clipboard; a spectral selection does so through a task
        whose completion callback fills the clipboard. */
    void copy(const Selection& selection, Clipboard& clipboard);
    /** Copies, then removes the selected audio (through a task for a spectral selection). */
    void cut(const Selection& selection, Clipboard& clipboard, bool createUndoStep);
    /** Inserts the clipboard's audio at position, replacing the selection's time range when it
        is not empty; audio of another channel count or sample rate goes through a task. */
    void paste(const Selection& selection, long long position, Clipboard& clipboard, bool createUndoStep, bool);
    /** Appends the anchor as an undo step, naming it when it has no name. */
    void addAnchor(std::shared_ptr<Anchor> anchor, bool);
    /** Replaces the anchor list by what edit makes of it, as one undo step named name, holding
        the content meanwhile. Without wait it gives false and changes nothing while another
        thread holds the content. */
    bool editAnchors(const std::string& name, const std::function<void(AnchorList&)>& edit, bool wait);

    /** Holds the content for a whole change: take it before initChange and keep it until the
        change is closed. */
    std::unique_lock<std::recursive_mutex> lockContent() const;
    /** As lockContent, without waiting: the lock owns nothing while another thread changes the
        content (the message thread must not wait for a task that may wait for it). */
    std::unique_lock<std::recursive_mutex> tryLockContent() const
    {
        return std::unique_lock<std::recursive_mutex>(m_mutex, std::try_to_lock);
    }
    /** Closes the innermost open change: the redo list goes at the outermost level, and the
        listeners and the recovery file hear of it. False, changing nothing, when no change is
        open; tasks then report commitFailedMessage. */
    bool commitChange();
    static constexpr const char* commitFailedMessage = "Unable to commit changes to target";
    /** Closes the innermost open change and puts back the content it started from. */
    void abortChange(const Variant& contentBefore);
    /** Undo and redo under the content lock, so they never meet a change in progress. */
    void undo(int steps);
    void redo(int steps);

    /** requestNewSelection on every listener, in order. */
    void notifyNewSelection(const Selection& selection, bool afterPaste);

    bool isSpliceVizivodEnabled() const { return m_spliceVizivod; }
    int getProcessingBlockSize() const { return m_processingBlockSize; }
    const std::shared_ptr<TemporarySegmentManager>& getTemporaryManager() const { return m_temporaryManager; }
    const files::File& getRecoveryFile() const { return m_recoveryFile; }
    /** The owning pointer when the clip is owned by one, else a pointer that owns nothing. */
    std::shared_ptr<AudioClip> getSharedPointer();
    /** Tasks started on the clip that have not ended yet. */
    int getNumOfRunningTasks() const;

private:
    enum class TaskEvent
    {
        started,
        completed,
        failed,
        statusUpdate
    };

    static files::File makeRecoveryPath();
    void relayTaskEvent(BaseTask* task, TaskEvent event, const std::string& text, float percent);
    void writeRecoveryFile();
    void cancelAndWaitForTasks();

    files::File m_recoveryFile;
    mutable std::mutex m_listenerMutex;
    std::condition_variable m_tasksEnded;
    std::list<std::shared_ptr<BaseTask>> m_runningTasks;
    std::thread::id m_taskThread;
    std::shared_ptr<ThreadPool> m_taskPool;
    bool m_spliceVizivod = true;
    int m_processingBlockSize = 2048;
    ListenerList<Listener, std::mutex> m_listeners;
    std::shared_ptr<TemporarySegmentManager> m_temporaryManager;
    // Set by onContentChanged, so that commitChange can tell a closed change from none.
    bool m_changeClosed = false;
};
} // namespace velmor::audio
