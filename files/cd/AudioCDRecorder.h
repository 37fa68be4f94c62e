#pragma once

#include "core/tasks/BaseTask.h"
#include "files/cd/DiscWriter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor
{
class ThreadPool;
}

namespace velmor::editing
{
class AudioCdLayout;
}

namespace velmor::cd
{
/** The burn settings and the one thread that burns: the burning panel sets the drive, the
    speed and the layout, then queues a RecordingTask. */
class AudioCDRecorder
{
public:
    using WriterFactory = std::function<std::unique_ptr<DiscWriter>(const std::string& address)>;

    AudioCDRecorder();
    ~AudioCDRecorder();
    AudioCDRecorder(const AudioCDRecorder&) = delete;
    AudioCDRecorder& operator=(const AudioCDRecorder&) = delete;

    /** Looks for drives again; the device index counts in this list. */
    void scanDevices();
    void setDevices(std::vector<std::string> addresses) { m_devices = std::move(addresses); }
    const std::vector<std::string>& getDevices() const { return m_devices; }

    /** How a drive is written; libburn unless a test puts another writer in. */
    void setWriterFactory(WriterFactory factory) { m_writerFactory = std::move(factory); }

    void addTaskListener(BaseTask::Listener* listener);
    /** Queues the task, with the recorder's listeners, on the burning thread. */
    void addTask(std::shared_ptr<BaseTask> task);

    std::vector<BaseTask::Listener*> m_taskListeners;
    int m_speed = 0; // blocks per second; 75 is single speed
    int m_deviceIndex = 0;
    std::shared_ptr<editing::AudioCdLayout> m_layout;

private:
    friend class RecordingTask;
    std::vector<std::string> m_devices;
    WriterFactory m_writerFactory;
    std::unique_ptr<ThreadPool> m_threadPool;
};

/** One burn of the recorder's layout. The layout is checked against what an audio CD can hold
    before anything is written. */
class RecordingTask : public BaseTask
{
public:
    /** Takes the recorder's layout, drive, speed and writer as they are now: the panel may change
        them while the burn runs on the recorder's thread. */
    RecordingTask(AudioCDRecorder* recorder, bool eject);
    void run() override;

    /** What keeps the layout from an audio CD (translated), or empty: tracks of 4 s or more,
        99 tracks at most, 80 minutes with the pre-gaps, a catalog number of 13 digits. */
    static std::string checkLayout(const editing::AudioCdLayout& layout);

    static constexpr const char* deviceMessage = "Couldn't open or write to the CD device";
    /** How long a cancelled burn is waited for before the task lets it go. */
    static constexpr int cancelWaitMilliseconds = 5000;

private:
    std::shared_ptr<editing::AudioCdLayout> m_layout;
    std::string m_device; // empty when the recorder's index names no drive
    int m_speed;
    AudioCDRecorder::WriterFactory m_writerFactory;
    bool m_eject;
};
} // namespace velmor::cd
