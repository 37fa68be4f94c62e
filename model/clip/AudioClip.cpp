/*
 * Carries a clip through construction, copying, its tasks, the closing of changes and the recovery
 * file. Task events come in through the four task callbacks, go through relayTaskEvent to the
 * listeners and take ended tasks off the running list, which the destructor waits on. A change
 * closed by commitChange or abortChange ends in onContentChanged, which tells the listeners and
 * then rewrites the recovery file. Two mutexes divide the state: the recursive m_mutex guards
 * content, the plain m_listenerMutex guards the running tasks and their thread id.
 */
#include "model/clip/AudioClip.h"

#include "core/editing/EditingProperties.h"
#include "core/streams/FileStream.h"
#include "core/tasks/ThreadPool.h"
#include "core/ubf/UbfWriter.h"
#include "model/content/Selection.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

namespace velmor::audio
{
namespace
{
// Shifts the bytes out lowest first, so the file looks the same whatever the byte order of the
// machine: 0x1234 with two bytes gives 34 12. The buffer holds eight bytes, so bytes must not
// exceed 8.
void writeLittleEndian(files::OutputStream& stream, uint64_t value, int bytes)
{
    unsigned char buffer[8];
    for (int i = 0; i < bytes; ++i)
        buffer[i] = static_cast<unsigned char>(value >> (8 * i));
    stream.write(buffer, bytes);
}

void writeInt16(files::OutputStream& stream, int value)
{
    writeLittleEndian(stream, static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>(value))), 2);
}

void writeInt32(files::OutputStream& stream, int32_t value)
{
    writeLittleEndian(stream, static_cast<uint32_t>(value), 4);
}

void writeInt64(files::OutputStream& stream, long long value)
{
    writeLittleEndian(stream, static_cast<uint64_t>(value), 8);
}

void writeFloat32(files::OutputStream& stream, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    writeLittleEndian(stream, bits, 4);
}

void writeFloat64(files::OutputStream& stream, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    writeLittleEndian(stream, bits, 8);
}

// The length comes first and counts bytes, not characters, so an empty text still takes four zero
// bytes.
void writeText(files::OutputStream& stream, const std::string& text)
{
    writeInt32(stream, static_cast<int32_t>(text.size()));
    if (!text.empty())
        stream.write(text.data(), static_cast<int>(text.size()));
}

/** A shared pointer to a clip that does not own it, for clips not owned by a shared pointer. */
std::shared_ptr<AudioClip> unownedPointer(AudioClip* clip)
{
    return std::shared_ptr<AudioClip>(std::shared_ptr<AudioClip>(), clip);
}

/** Keeps a shared clip alive while its content is read. */
class OwningAudioReader : public SegmentedAudio::AudioReader
{
public:
    // The base is set up before the member, so clip.get() is read before the pointer is moved
    // from.
    explicit OwningAudioReader(std::shared_ptr<const AudioClip> clip)
        : SegmentedAudio::AudioReader(clip.get()), m_clip(std::move(clip))
    {
    }

private:
    std::shared_ptr<const AudioClip> m_clip;
};

class OwningEnvelopeReader : public SegmentedAudio::EnvelopeReader
{
public:
    explicit OwningEnvelopeReader(std::shared_ptr<const AudioClip> clip)
        : SegmentedAudio::EnvelopeReader(clip.get()), m_clip(std::move(clip))
    {
    }

private:
    std::shared_ptr<const AudioClip> m_clip;
};
} // namespace

// An empty folder property selects the system folder. Failure gives an empty File, which is why
// writeRecoveryFile and the destructor test the path before they use it.
files::File AudioClip::makeRecoveryPath()
{
    const auto folder = editing::properties::_gPropertiesContainer.getProperty<std::string>(
        editing::properties::temporaryFolder, std::string());
    try
    {
        return files::File::createTemporaryFile(folder.empty() ? files::File::getSystemFolder() : files::File(folder),
                                                "clip");
    }
    catch (const std::exception&)
    {
        // Without a usable temporary folder the clip simply keeps no recovery file.
        return files::File();
    }
}

AudioClip::AudioClip()
    : m_recoveryFile(makeRecoveryPath()), m_taskPool(std::make_shared<ThreadPool>(1)),
      m_temporaryManager(std::make_shared<TemporarySegmentManager>())
{
}

AudioClip::AudioClip(const SegmentedAudio& content)
    : SegmentedAudio(content), m_recoveryFile(makeRecoveryPath()), m_taskPool(std::make_shared<ThreadPool>(1)),
      m_temporaryManager(std::make_shared<TemporarySegmentManager>())
{
}

// The base is default constructed and filled by copySegmentsFrom, and listeners and running tasks
// start out empty. The recovery file is a new one: if the copies shared it, each would overwrite
// the other's content and the first to go would delete it.
AudioClip::AudioClip(const AudioClip& other)
    : SegmentedAudio(), BaseTask::Listener(), std::enable_shared_from_this<AudioClip>(),
      m_recoveryFile(makeRecoveryPath()), m_taskPool(other.m_taskPool), m_spliceVizivod(other.m_spliceVizivod),
      m_processingBlockSize(other.m_processingBlockSize), m_temporaryManager(other.m_temporaryManager)
{
    copySegmentsFrom(other);
    m_format.updateSpeakerDescriptions();
    AnchorSupport::copyAnchors(other, *this, 0);
}

AudioClip& AudioClip::operator=(const AudioClip& other)
{
    // Without this return clearAnchors would empty the very list that copyAnchors is about to
    // read.
    if (this == &other)
        return *this;
    copySegmentsFrom(other);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_format.updateSpeakerDescriptions();
        m_temporaryManager = other.m_temporaryManager;
    }
    clearAnchors();
    AnchorSupport::copyAnchors(other, *this, 0);
    return *this;
}

// Tasks are ended before anything is torn down, since a task that closes a change writes the
// recovery file and would bring it back after its removal.
AudioClip::~AudioClip()
{
    cancelAndWaitForTasks();
    if (!m_recoveryFile.getPath().empty())
        std::remove(m_recoveryFile.getPath().c_str());
    m_temporaryManager.reset();
    m_listeners.clear();
    m_taskPool.reset();
    m_runningTasks.clear();
}

void AudioClip::cancelAndWaitForTasks()
{
    std::list<std::shared_ptr<BaseTask>> tasks;
    bool onTaskThread = false;
    {
        // The lock is given up before any task is cancelled, because a withdrawn task reports at
        // once through relayTaskEvent, which takes this mutex, and it is not recursive.
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        tasks = m_runningTasks;
        // Until the first event m_taskThread holds the default id, which matches no running
        // thread, so the clip then counts as released elsewhere.
        onTaskThread = std::this_thread::get_id() == m_taskThread;
    }
    // Every task is told first: taking one out of the queue lets the worker start the next, which
    // must find itself cancelled rather than run to its end.
    for (const auto& task : tasks)
        task->cancel();
    for (const auto& task : tasks)
    {
        // A queued task never starts, so it cannot touch the clip once it is gone; it reports
        // its cancel now, while the clip is still whole.
        if (!m_taskPool->cancelQueuedTask(task.get()) && onTaskThread)
            task->removeListener(this);
    }
    std::unique_lock<std::mutex> lock(m_listenerMutex);
    // Released on its own task thread, the clip cannot wait for the task running there, which
    // is the one releasing it; that task no longer reports to the clip.
    if (onTaskThread)
    {
        m_runningTasks.clear();
        return;
    }
    m_tasksEnded.wait(lock, [this] { return m_runningTasks.empty(); });
}

void AudioClip::addListener(Listener* listener)
{
    m_listeners.add(listener);
}

void AudioClip::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

void AudioClip::startTask(std::shared_ptr<BaseTask> task)
{
    // Registered before the listener mutex is taken: relays take the task's mutex first and then
    // the listener mutex, and the task cannot report before it is queued below.
    task->addListener(this);
    // relayTaskEvent holds this mutex while it calls the listeners, so a listener that started a
    // task from a task event would lock itself out.
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    // The task is listed before it is queued, as relayTaskEvent drops events of tasks it cannot
    // find in the list.
    m_runningTasks.push_back(task);
    m_taskPool->addTask(std::move(task));
}

int AudioClip::getNumOfRunningTasks() const
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    return static_cast<int>(m_runningTasks.size());
}

// Turns the task's raw pointer into the shared one the listeners receive, by looking it up in the
// running list. Events of a task no longer listed are dropped, so a second end event has no
// effect.
void AudioClip::relayTaskEvent(BaseTask* task, TaskEvent event, const std::string& text, float percent)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_taskThread = std::this_thread::get_id();
    auto it = std::find_if(m_runningTasks.begin(), m_runningTasks.end(),
                           [task](const std::shared_ptr<BaseTask>& running) { return running.get() == task; });
    if (it == m_runningTasks.end())
        return;
    // Taken before the erase, which may drop the last other reference while the listeners still
    // need the task.
    std::shared_ptr<BaseTask> shared = *it;
    if (event == TaskEvent::completed || event == TaskEvent::failed)
        m_runningTasks.erase(it);
    m_listeners.call(
        [&](Listener& listener)
        {
            switch (event)
            {
            case TaskEvent::started:
                listener.taskStarted(this, shared, text);
                break;
            case TaskEvent::completed:
                listener.taskCompleted(this, shared);
                break;
            case TaskEvent::failed:
                listener.taskFailed(this, shared, text);
                break;
            case TaskEvent::statusUpdate:
                listener.taskStatusUpdate(this, shared, text, percent);
                break;
            }
        });
    // Notified with the mutex still held: a waiting destructor can go on only after this function
    // has let go of it, so the listeners are done and m_tasksEnded still exists during the call.
    if (event == TaskEvent::completed || event == TaskEvent::failed)
        m_tasksEnded.notify_all();
}

void AudioClip::taskStarted(BaseTask* task, const std::string& title)
{
    relayTaskEvent(task, TaskEvent::started, title, 0.0f);
}

void AudioClip::taskCompleted(BaseTask* task)
{
    relayTaskEvent(task, TaskEvent::completed, std::string(), 0.0f);
}

void AudioClip::taskFailed(BaseTask* task, const std::string& message)
{
    relayTaskEvent(task, TaskEvent::failed, message, 0.0f);
}

void AudioClip::taskStatusUpdate(BaseTask* task, const std::string& status, float percent)
{
    relayTaskEvent(task, TaskEvent::statusUpdate, status, percent);
}

void AudioClip::setContentFromVariant(const Variant& content)
{
    auto lock = lockContent();
    SegmentedAudio::setContentFromVariant(content);
    if (!hasProperty(selectionProperty))
        return;
    const Selection selection = getProperty<Selection>(selectionProperty);
    m_listeners.call([&](Listener& listener) { listener.requestNewSelection(this, selection, false); });
}

void AudioClip::onContentChanged()
{
    m_changeClosed = true;
    m_listeners.call([&](Listener& listener) { listener.contentChanged(this); });
    writeRecoveryFile();
}

void AudioClip::onRollback(bool, const std::string&)
{
    onContentChanged();
}

std::unique_lock<std::recursive_mutex> AudioClip::lockContent() const
{
    return std::unique_lock<std::recursive_mutex>(m_mutex);
}

bool AudioClip::commitChange()
{
    auto lock = lockContent();
    // Cleared under the lock, so that an earlier change cannot pass for this one. endChange calls
    // onContentChanged when it closes a change, which sets the flag; with no change open it stays
    // false.
    m_changeClosed = false;
    endChange();
    return m_changeClosed;
}

// Uses the base version of the restore, so the selection in the snapshot is not announced as
// setContentFromVariant would do.
void AudioClip::abortChange(const Variant& contentBefore)
{
    auto lock = lockContent();
    // Restored first, so that the listeners and the recovery file see the content as it was.
    SegmentedAudio::setContentFromVariant(contentBefore);
    // rollbackChange can reach onContentChanged through onRollback; if it did not, the call below
    // makes up for it, so the listeners hear of the restored content either way.
    m_changeClosed = false;
    rollbackChange();
    if (!m_changeClosed)
        onContentChanged();
}

void AudioClip::undo(int steps)
{
    auto lock = lockContent();
    ChangeManager::undo(steps);
}

void AudioClip::redo(int steps)
{
    auto lock = lockContent();
    ChangeManager::redo(steps);
}

void AudioClip::notifyNewSelection(const Selection& selection, bool afterPaste)
{
    m_listeners.call([&](Listener& listener) { listener.requestNewSelection(this, selection, afterPaste); });
}

std::shared_ptr<AudioClip> AudioClip::getSharedPointer()
{
    auto owned = weak_from_this().lock();
    return owned != nullptr ? owned : unownedPointer(this);
}

std::shared_ptr<TemporaryAudio> AudioClip::create(NumberFormat numberFormat)
{
    return m_temporaryManager->create(m_temporaryManager, numberFormat);
}

std::shared_ptr<BaseAudioReader> AudioClip::createAudioReader(int) const
{
    if (auto owner = weak_from_this().lock())
        return std::make_shared<OwningAudioReader>(std::move(owner));
    return SegmentedAudio::createAudioReader(0);
}

std::shared_ptr<BaseEnvelopeReader> AudioClip::createEnvelopeReader() const
{
    if (auto owner = weak_from_this().lock())
        return std::make_shared<OwningEnvelopeReader>(std::move(owner));
    return SegmentedAudio::createEnvelopeReader();
}

// Writes one untagged sequence: format, own temporary manager, segments by channel, properties,
// anchors. A reader can find a field only by going through those before it, so order and widths
// must change on both sides together. If the file cannot be opened, nothing is written and no
// error is raised.
void AudioClip::writeRecoveryFile()
{
    if (m_recoveryFile.getPath().empty())
        return;
    auto stream = std::make_shared<files::FileStream>();
    if (!stream->open(m_recoveryFile, files::FileStream::FileAccess::Write,
                      files::FileStream::FileOpenMode::CreateAlways))
        return;

    auto lock = lockContent();
    writeFloat64(*stream, m_format.getSampleRate());
    writeInt16(*stream, m_format.getNumChannels());
    for (const auto speaker : m_format.getSpeakers())
        writeInt16(*stream, static_cast<int>(speaker));
    m_temporaryManager->saveState(stream);

    std::set<UUID> writtenManagers{m_temporaryManager->getId()};
    for (const auto& list : m_channels)
    {
        writeInt32(*stream, static_cast<int32_t>(list.size()));
        for (const auto& segment : list)
        {
            writeInt64(*stream, segment.m_sourceRange.start);
            writeInt64(*stream, segment.m_sourceRange.end);
            writeInt16(*stream, segment.m_sourceChannel);
            // The cast gives null for other kinds of source and for no source at all. Such a
            // segment ends with the mark 1 after 8 + 8 + 2 + 2 = 20 bytes; mark 0 announces region
            // data.
            const auto* region = dynamic_cast<const TemporaryAudio*>(segment.m_source.get());
            if (region == nullptr)
            {
                writeInt16(*stream, 1);
                continue;
            }
            writeInt16(*stream, 0);
            const auto& manager = region->getManager();
            const auto idBytes = manager->getId().toBytes();
            stream->write(idBytes.data(), static_cast<int>(idBytes.size()));
            // insert reports true on the first sight of an id, so a manager's state stands once,
            // right after that id. With segments from managers A, B and B, where A is the clip's
            // own, only the second segment carries a state.
            if (writtenManagers.insert(manager->getId()).second)
                manager->saveState(stream);
            // A manager keeps a pair of files per region open at the same time.
            writeInt32(*stream, manager->getFilePairIndex(*region));
            writeInt16(*stream, static_cast<int>(region->getNumberFormat()));
            writeInt64(*stream, region->getAudioOffset());
            writeInt64(*stream, region->getEnvelopeOffset());
            writeInt64(*stream, region->getLength());
            writeInt64(*stream, region->getNumOfEnvelopeLevels());
        }
    }

    // Twelve texts in a row; a missing property becomes an empty text, so that the ones after it
    // keep their place.
    for (int id = 4096; id <= 4107; ++id)
        writeText(*stream, getProperty<std::string>(id, std::string()));
    writeInt16(*stream, static_cast<int>(getProperty<NumberFormat>(numberFormatProperty, NumberFormat::float32)));
    writeInt32(*stream, getProperty<int>(4110, 4));
    writeInt32(*stream, getProperty<int>(4111, 4));
    writeFloat32(*stream, getProperty<float>(tempoProperty, 120.0f));
    writeInt32(*stream, getProperty<int>(4113, 69));
    writeFloat32(*stream, getProperty<float>(4114, 0.0f));
    writeInt32(*stream, getProperty<int>(4115, 0));
    writeInt32(*stream, getProperty<int>(4116, 0));
    writeText(*stream, getProperty<std::string>(textProperty, std::string()));

    {
        // The inner scope ends the writer before its stream is closed.
        files::UbfWriter writer(stream);
        writeAnchorList(writer);
    }
    stream->close();
}
} // namespace velmor::audio
