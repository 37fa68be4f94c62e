/*
 * Checks a track layout against the limits of an audio CD and burns it on a background thread.
 * AudioCDRecorder holds the settings and a single-thread pool; a RecordingTask takes over the
 * settings when constructed and does the work in run. There each track gets a producer of CD
 * audio, the writer is opened and started, and its status is polled until the burn ends or a
 * cancelled one has been waited for long enough. Lengths are counted in CD blocks, 75 to the
 * second.
 */
#include "files/cd/AudioCDRecorder.h"

#include "core/localization/Translator.h"
#include "core/tasks/ThreadPool.h"
#include "dsp/signal/AudioFormatConversion.h"
#include "files/cd/AudioCdLayout.h"
#include "files/cd/AudioTrackProducer.h"
#include "files/cd/LibburnDiscWriter.h"
#include "model/readers/AudioProcessingReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace velmor::cd
{
namespace
{
using localization::translate;

constexpr int minimumTrackBlocks = 4 * cdBlocksPerSecond;
constexpr int maximumTracks = 99;
// 80 minutes: 80 * 60 * 75 = 360000 blocks.
constexpr int64_t discBlocks = 80 * 60 * cdBlocksPerSecond;
// Two seconds, the least that checkLayout counts before the first track.
constexpr int firstPreGapBlocks = 150;

int preGapBlocks(double seconds)
{
    // NaN, infinite and negative pauses become 0. The cap of an hour keeps the cast in range, and
    // part of a block is dropped: 2.5 s is 187.5 and gives 187.
    return std::isfinite(seconds) && seconds > 0 ? static_cast<int>(std::min(seconds, 3600.0) * cdBlocksPerSecond) : 0;
}

std::string withNumber(std::string text, const char* placeholder, int64_t number)
{
    const auto at = text.find(placeholder);
    // A translation without the placeholder is returned unchanged.
    if (at != std::string::npos)
        text.replace(at, std::strlen(placeholder), std::to_string(number));
    return text;
}

/** The track's reader, converted to what a CD holds when it is something else. */
std::shared_ptr<audio::BaseAudioReader> cdReaderFor(const std::shared_ptr<audio::BaseAudioReader>& reader)
{
    const auto cd = editing::AudioCdLayout::cdFormat();
    if (reader->getFormat() == cd)
        return reader;
    auto conversion = std::make_shared<audio::AudioFormatConversion>();
    if (!conversion->setFormat(reader->getFormat(), cd))
        throw std::runtime_error("The track's audio format cannot be converted for a CD.");
    // The processing reader drops the conversion's delay, so the track starts on time and keeps its tail.
    return std::make_shared<audio::AudioProcessingReader>(reader, conversion);
}
} // namespace

AudioCDRecorder::AudioCDRecorder()
    : m_writerFactory([](const std::string& address) { return std::make_unique<LibburnDiscWriter>(address); }),
      m_threadPool(std::make_unique<ThreadPool>(1))
{
}

AudioCDRecorder::~AudioCDRecorder()
{
    // Stopped first, while the other members of the recorder still exist.
    m_threadPool->stop();
}

void AudioCDRecorder::scanDevices()
{
    // Replaces the whole list but leaves m_deviceIndex alone, so the same index may name another
    // drive afterwards.
    m_devices = LibburnDiscWriter::scanDrives();
}

void AudioCDRecorder::addTaskListener(BaseTask::Listener* listener)
{
    m_taskListeners.push_back(listener);
}

void AudioCDRecorder::addTask(std::shared_ptr<BaseTask> task)
{
    // Listeners are attached before queuing, because the task may start at once. Those added to
    // the recorder later do not hear of this task.
    for (auto* listener : m_taskListeners)
        task->addListener(listener);
    m_threadPool->addTask(std::move(task));
}

//==============================================================================
RecordingTask::RecordingTask(AudioCDRecorder* recorder, bool eject)
    : m_layout(recorder->m_layout), m_speed(recorder->m_speed), m_writerFactory(recorder->m_writerFactory),
      m_eject(eject)
{
    const auto& devices = recorder->m_devices;
    const int index = recorder->m_deviceIndex;
    // An index out of range leaves the device empty; run reports that, since the constructor has
    // no listeners to tell.
    if (index >= 0 && index < static_cast<int>(devices.size()))
        m_device = devices[size_t(index)];
}

// Returns the first problem found, with tracks numbered from 1 in the messages.
std::string RecordingTask::checkLayout(const editing::AudioCdLayout& layout)
{
    const auto& tracks = layout.m_tracks;
    if (tracks.empty())
        return translate("There are no tracks to burn.");
    if (tracks.size() > maximumTracks)
        return withNumber(translate("An audio CD holds at most 99 tracks; there are %count%."), "%count%",
                          static_cast<int64_t>(tracks.size()));
    int64_t total = 0;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        if (!track || !track->m_reader)
            return withNumber(translate("Track %number% has no audio."), "%number%", static_cast<int64_t>(i + 1));
        const auto& format = track->m_reader->getFormat();
        const double rate = format.getSampleRate();
        // A rate of zero gives a length of zero, so such a track is refused as too short instead
        // of dividing by zero.
        const double seconds = rate > 0 ? double(track->m_reader->getNumOfSourceSamples()) / rate : 0.0;
        // Measured in time, so a reader at another rate is judged by its length on the CD. 200000
        // samples at 48000 Hz are 183750 CD frames, or 312.5 blocks of 588, counted as 313.
        const int64_t blocks = static_cast<int64_t>(std::ceil(seconds * 44100.0 / cdBlockFrames));
        if (blocks < minimumTrackBlocks)
            return withNumber(
                translate("Track %number% is shorter than 4 seconds, the shortest track an audio CD allows."),
                "%number%", static_cast<int64_t>(i + 1));
        total += blocks + std::max(preGapBlocks(track->m_preGapSeconds), i == 0 ? firstPreGapBlocks : 0);
    }
    if (total > discBlocks)
        return withNumber(
            translate("The tracks last %minutes% minutes with their pauses: more than the 80 minutes a CD holds."),
            "%minutes%", (total + 60 * cdBlocksPerSecond - 1) / (60 * cdBlocksPerSecond));
    const auto& catalog = layout.m_mediaCatalogNumber;
    // An empty catalog number is allowed and means there is none.
    if (!catalog.empty() && (catalog.size() != 13 ||
                             !std::all_of(catalog.begin(), catalog.end(), [](char c) { return c >= '0' && c <= '9'; })))
        return translate("The catalog number must have 13 digits.");
    return {};
}

void RecordingTask::run()
{
    notifyTaskStarted(translate("Initializing burning engine"));
    const auto& layout = m_layout;
    if (!layout)
    {
        notifyTaskFailed(translate("There are no tracks to burn."));
        return;
    }
    // Comes before the loop below, which dereferences each track and its reader without testing
    // them.
    if (const auto problem = checkLayout(*layout); !problem.empty())
    {
        notifyTaskFailed(problem);
        return;
    }
    if (m_device.empty())
    {
        notifyTaskFailed(translate(deviceMessage));
        return;
    }

    // The producers are prepared before the drive is opened, so their lengths are known when the
    // burn starts.
    DiscBurn burn;
    for (size_t i = 0; i < layout->m_tracks.size(); ++i)
    {
        const auto& track = *layout->m_tracks[i];
        DiscTrack discTrack;
        discTrack.producer = std::make_shared<AudioTrackProducer>(cdReaderFor(track.m_reader));
        discTrack.producer->prepare();
        discTrack.lengthInBlocks = discTrack.producer->getLengthInBlocks();
        discTrack.preGapBlocks = preGapBlocks(track.m_preGapSeconds);
        burn.tracks.push_back(discTrack);
    }
    // Blocks per second to kilobytes of 1000 bytes per second: single speed is 75 * 2352 / 1000 =
    // 176.4.
    burn.speedKilobytesPerSecond = static_cast<float>(m_speed) * cdBlockBytes / 1000.0f;
    burn.mediaCatalogNumber = layout->m_mediaCatalogNumber;

    auto writer = m_writerFactory(m_device);
    std::string error;
    if (!writer || !writer->open(error))
    {
        notifyTaskFailed(translate(deviceMessage));
        return;
    }
    if (!writer->start(burn, error))
    {
        notifyTaskFailed(error.empty() ? translate("Write operation failed") : error);
        // The writer was opened, so it is closed here, without ejecting the disc.
        writer->close(false);
        return;
    }

    const auto writing = translate("Writing to CD");
    notifyTaskStatusUpdate(writing, 0.0f);
    bool cancelled = false;
    std::chrono::steady_clock::time_point giveUp;
    bool completed = false, failed = false;
    std::string failure;
    for (;;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto status = writer->getStatus();
        notifyTaskStatusUpdate(writing, status.percent);
        // Tested before the writer's state, so a cancel wins over an ending seen in the same
        // round. The flag makes abort and the message happen once; polling then goes on so that
        // the drive can finish stopping.
        if (isCancelled() && !cancelled)
        {
            cancelled = true;
            writer->abort();
            notifyTaskCancelled();
            giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(cancelWaitMilliseconds);
        }
        // A drive that ignores the cancel must not hold its owner's teardown for ever.
        if (cancelled && std::chrono::steady_clock::now() >= giveUp)
            break;
        // After a cancel the burn's own ending says nothing more: the user was told once.
        if (status.state == DiscStatus::failed)
        {
            failed = !cancelled;
            failure = status.error.empty() ? translate("Write operation failed") : status.error;
            break;
        }
        if (status.state == DiscStatus::done)
        {
            completed = !cancelled;
            break;
        }
    }
    // The disc is closed before its end is told: whoever is told may take the writer away.
    writer->close(m_eject);
    // After a cancel both flags are false, so no second ending is reported.
    if (failed)
        notifyTaskFailed(failure);
    else if (completed)
        notifyTaskCompleted();
}
} // namespace velmor::cd
