// The recording path: arming, the input ring, pre-roll and the writer thread.

#include "engine/AudioIO.h"
#include "engine/AudioIOInternal.h"

#include "core/localization/Translator.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "engine/EngineDesktop.h"
#include "engine/analyzers/AudioTap.h"

#include <algorithm>
#include <cmath>
#include <thread>

using velmor::audio::EngineDesktop;
using velmor::audio::RecordingState;

using velmor::audio::AudioFormat;
using velmor::audio::Signal32;
using velmor::audio::audio_io_detail::isUsable;
using velmor::audio::audio_io_detail::maxCallbackChannels;

namespace velmor::audio
{

namespace
{
// Input kept from arming on for a pre-roll set later.
constexpr double preRollHistorySeconds = 10.0;
// The raw input is converted in pieces of at most this many frames.
constexpr int inputChunkFrames = 8192;

/** The same rate and the same speakers in the same order. */
bool sameFormat(const AudioFormat& a, const AudioFormat& b)
{
    return a.getSampleRate() == b.getSampleRate() && a.getSpeakers() == b.getSpeakers();
}
} // namespace

bool AudioIO::arm(const AudioFormat& format, std::shared_ptr<velmor::audio::BaseAudioWriter> writer)
{
    return arm(format, std::move(writer), m_outputFormat);
}

// Sets writer and formats and opens the device for input. A failure disarms and returns false with
// the reason as the last error. The exception is a running take, which is left untouched.
bool AudioIO::arm(const AudioFormat& inputFormat, std::shared_ptr<velmor::audio::BaseAudioWriter> writer,
                  const AudioFormat& outputFormat)
{
    // disarm() comes first, so that the message set afterwards is the one that remains.
    const auto fail = [this](const std::string& reason, const juce::String& detail)
    {
        disarm();
        auto text = juce::String(velmor::localization::translate(reason));
        if (detail.isNotEmpty())
            text << "\n" << detail;
        setLastError(text);
        return false;
    };
    if (m_recordingState.load() != RecordingState::Idle)
    {
        // Arming again would reopen the device under the running take.
        setLastError(juce::String(velmor::localization::translate(
            "The audio device cannot be changed while recording. Stop the recording first.")));
        return false;
    }
    if (!isUsable(inputFormat))
        return fail("The recording format has no channels or no sample rate.", {});
    if (!m_initialised && !initialize())
        return fail("The audio input could not be opened.", getLastError());
    bool hasSource = false;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        hasSource = m_source != nullptr;
    }
    // The playback side belongs to a connected source; without one it takes the given format.
    const AudioFormat playback = hasSource || !isUsable(outputFormat) ? m_outputFormat : outputFormat;
    // A connected source fixes the output rate: with a source at 44100 Hz, a request for 48000 Hz
    // is refused. An unusable output format counts as no request.
    if (hasSource && isUsable(outputFormat) && outputFormat.getSampleRate() != m_outputFormat.getSampleRate())
        return fail("Input sample rate doesn't match output sample rate.", {});
    auto* device = m_deviceManager.getCurrentAudioDevice();
    if (device != nullptr && device->isPlaying() && m_inputActive.load() && sameFormat(inputFormat, m_inputFormat) &&
        sameFormat(playback, m_outputFormat))
    {
        // Armed for these formats already: only the writer changes, and the input meters go on
        // without a gap (and so does the pre-roll heard since the first arming).
        {
            std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
            m_writer = std::move(writer);
        }
        armed();
        return true;
    }
    {
        // The writer is in place before the device reopens, so it is there when the first input
        // arrives.
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        m_writer = std::move(writer);
    }
    m_inputFormat = inputFormat;
    m_outputFormat = playback;
    if (!reinitializeDevice())
        return fail("The audio input could not be opened.", getLastError());
    device = m_deviceManager.getCurrentAudioDevice();
    // A device can open with outputs alone, so a successful start does not yet mean that there is
    // input.
    if (device == nullptr || device->getActiveInputChannels().countNumberOfSetBits() == 0)
        return fail("The audio device has no input channels to record from.", {});
    updateRealtimeFormats();
    armed();
    return true;
}

void AudioIO::armed()
{
    // The input heard from arming on is kept for a level start's pre-roll, which the panels may
    // set after arming.
    const double seconds = std::max(preRollHistorySeconds, m_timerRecordSettings.preRoll);
    // At 48000 Hz the ten seconds make 480000 frames, and a pre-roll of 12 s makes 576000. The
    // capacity does not shrink here, because keepPreRoll() starts an empty history whenever it
    // changes. disarm() sets it back to zero.
    const auto frames = std::llround(seconds * m_inputFormat.getSampleRate());
    if (frames > m_preRollCapacity.load())
        m_preRollCapacity.store(frames);
    // The flag pairs the calls: arming several times switches the screen saver off once, and
    // disarm() switches it on again only if it was switched off here.
    if (!m_screenSaverOff)
    {
        m_screenSaverOff = true;
        EngineDesktop::current()->setScreenSaverEnabled(false);
    }
}

// Locked because the writer thread reports its failures here too.
void AudioIO::setLastError(const juce::String& error)
{
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_lastError = error;
}

bool AudioIO::canRecord()
{
    if (m_deviceLost.load())
    {
        setLastError(juce::String(velmor::localization::translate(
            "No audio device is open: the device stopped. Recording waits until a device opens again.")));
        return false;
    }
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    if (writer != nullptr && m_inputActive.load())
        return true;
    setLastError(juce::String(velmor::localization::translate("Recording is not armed: there is no input to record.")));
    return false;
}

// The exchange lets just the caller that really changed the state tell the listeners, even when
// two threads set it at once.
void AudioIO::setRecordingState(RecordingState state)
{
    if (m_recordingState.exchange(state) == state)
        return;
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    m_listeners.call([&writer, state](Listener& l) { l.recordingStateChanged(writer, state); });
}

// Switches the timer off, so that its conditions do not interfere with a take started by hand. The
// callback sees the new state at its next block and marks the start there.
bool AudioIO::record()
{
    if (!canRecord())
        return false;
    m_timerActive.store(false);
    setRecordingState(RecordingState::Recording);
    return true;
}

// Ends the take in a fixed order: the state changes, the callback is seen to have stopped, the
// queue is written, and the listeners hear of it last, when the take's end has been handed to the
// writer. The waits are bounded, so a stuck device cannot hold the caller forever.
void AudioIO::stopRecording()
{
    if (m_recordingState.exchange(RecordingState::Idle) == RecordingState::Idle)
        return;
    // A callback may be under way with the take still running: its block belongs to the take,
    // so wait until the audio thread has seen the stop before the last flush.
    if (m_threads == Threads::running)
    {
        // Up to 1000 pauses of a millisecond. A device that stopped playing ends the wait early,
        // as no further callback would clear the flag.
        auto* device = m_deviceManager.getCurrentAudioDevice();
        for (int i = 0; i < 1000 && device != nullptr && device->isPlaying() && m_callbackTookState.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    flushRecording();
    // A converter holds a few input frames back: the take's end comes with the next input.
    if (m_threads == Threads::running)
    {
        auto* device = m_deviceManager.getCurrentAudioDevice();
        // The stop mark stays pending until the converted stream reaches its frame. If it stands
        // at 48000 and the converter has given 47990 frames, only more input can bring the rest,
        // so wait and flush again.
        for (int i = 0; i < 100 && device != nullptr && device->isPlaying() && m_marksPending.load() > 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            flushRecording();
        }
    }
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    m_listeners.call([&writer](Listener& l) { l.recordingStateChanged(writer, RecordingState::Idle); });
}

// The writer is released last, after all queued audio went to it. Called while not armed, as from
// a failed arm(), it does no harm.
void AudioIO::disarm()
{
    stopRecording();
    // Needed although stopRecording() flushes: that returns early when the state is already
    // "Idle", while audio may still be queued.
    flushRecording();
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        m_writer.reset();
    }
    m_inputFormat = AudioFormat();
    updateRealtimeFormats();
    // Without capacity keepPreRoll() returns at once, and the next arming sets a new one.
    m_preRollCapacity.store(0);
    if (m_screenSaverOff)
    {
        m_screenSaverOff = false;
        EngineDesktop::current()->setScreenSaverEnabled(true);
    }
}

// Has the writer thread write out everything and waits for it, at most 30 seconds; false means
// that it did not finish in time. Without a running worker the step runs on the caller's thread.
// It must not be called on the writer thread, which would wait for itself.
bool AudioIO::flushRecording()
{
    if (m_threads == Threads::manual || !m_initialised)
    {
        runWriterStep(true);
        return true;
    }
    std::unique_lock<std::mutex> lock(m_flushMutex);
    // Read under the mutex and before the request, so a flush that ends before the wait begins
    // still shows as a changed number.
    const auto generation = m_flushGeneration;
    m_flushRequested.store(true);
    m_writerWake.post();
    return m_flushDone.wait_for(lock, std::chrono::seconds(30), [&] { return m_flushGeneration != generation; });
}

int64_t AudioIO::convertedFrameOf(int64_t deviceFrame) const
{
    // Output frame k of the converter is input time k times its step.
    if (m_inputConverter == nullptr || m_deviceRate <= 0.0)
        return deviceFrame;
    // Rounds up to the first output frame not before the input frame. From 44100 to 48000 Hz,
    // frame 441 becomes 480, and 442 gives 481.09 and becomes 482. The small subtraction keeps a
    // rounding error just above 480 from giving 481.
    return static_cast<int64_t>(
        std::ceil(static_cast<double>(deviceFrame) * m_inputFormat.getSampleRate() / m_deviceRate - 1e-6));
}

// Applies, in order, the marks at or before the given frame. The caller holds the input lock. What
// listeners should hear is collected in the events, to be told once the lock is released.
void AudioIO::applyMarksUpTo(int64_t convertedFrame, InputEvents& events)
{
    while (!m_pendingMarks.empty() && m_pendingMarks.front().frame <= convertedFrame)
    {
        const auto mark = m_pendingMarks.front();
        m_pendingMarks.pop_front();
        if (mark.lost > 0)
        {
            // The samples recorded so far are the place of the gap in the take. A loss leaves the
            // recording state alone, hence the jump to the next mark.
            events.losses.emplace_back(m_recordedSamples.load(), mark.lost);
            continue;
        }
        // Queued before recording is switched on, so the pre-roll stands ahead of the take's first
        // block. A mark that arrives while already recording adds none.
        if (mark.recording && !m_writerRecording && mark.preRoll > 0)
            queuePreRoll();
        m_writerRecording = mark.recording;
        if (mark.timer)
            events.timerChanges.push_back(mark.recording);
    }
    // stopRecording() polls this count from another thread, which may not look at the list itself.
    m_marksPending.store(static_cast<int>(m_pendingMarks.size()));
}

void AudioIO::drainInputLocked(InputEvents& events)
{
    // The callback hands a block's marks over before the block, so the input counted before the
    // marks are taken has all its marks among them; what arrives later waits for the next pass,
    // or a take's first blocks would go by as if it had not started.
    auto readable = m_inputRing.getReadableFrames();
    // Marks take effect on the converted stream, at the converted frame of their device frame:
    // a take that is converted starts and ends where the whole stream would have them.
    while (const auto* mark = m_recordingMarks.front())
    {
        auto converted = *mark;
        converted.frame = convertedFrameOf(mark->frame);
        m_pendingMarks.push_back(converted);
        m_recordingMarks.pop();
    }
    if (m_marksTaken)
        m_marksTaken();
    // Marks due at frames already converted take effect before new input is routed. Those left lie
    // ahead of m_convertedFrames, so the splitting below always moves forward.
    applyMarksUpTo(m_convertedFrames, events);
    const int channels = m_inputRing.getNumChannels();
    while (readable > 0 && channels > 0)
    {
        // 20000 readable frames are taken as 8192, 8192 and 3616, which bounds the size of the
        // temporary signals.
        const auto n = std::min<int64_t>(readable, inputChunkFrames);
        readable -= n;
        Signal32 raw(channels, static_cast<int>(n));
        float* pointers[maxCallbackChannels];
        for (int c = 0; c < channels && c < maxCallbackChannels; ++c)
            pointers[c] = raw.getWritePointer(c);
        m_inputRing.peek(pointers, std::min(channels, maxCallbackChannels), static_cast<int>(n));
        m_inputRing.skip(static_cast<int>(n));

        Signal32 block = raw;
        if (m_inputChannelConverter != nullptr)
            block = m_inputChannelConverter->process(block, false);
        if (m_inputConverter != nullptr)
            block = m_inputConverter->process(block, false);
        // The input taps are fed whether a take runs or not, so meters work from arming on. They
        // get the block after conversion, in the recording format.
        const bool silent = isSilent(block);
        {
            std::lock_guard<std::mutex> analyzerLock(m_analyzerLock);
            for (auto* analyzer : m_inputAnalyzers)
                analyzer->addAudio(block, silent, m_recordedSamples.load());
        }
        const int length = block.getNumSamples();
        for (int done = 0; done < length;)
        {
            const auto at = m_convertedFrames + done;
            // The block is cut at the next mark. With 10000 frames converted, a length of 500 and
            // a mark at 10200, the first 200 frames are routed under the old state and the other
            // 300 under the new one.
            const auto next = m_pendingMarks.empty()
                                  ? m_convertedFrames + length
                                  : std::min(m_convertedFrames + length, m_pendingMarks.front().frame);
            const int piece = static_cast<int>(next - at);
            routeConverted(piece == length ? block : slice(block, done, piece));
            done += piece;
            applyMarksUpTo(m_convertedFrames + done, events);
        }
        // Counts the whole converted stream, recorded or not, because the marks are placed on that
        // scale.
        m_convertedFrames += length;
    }
}

Signal32 AudioIO::slice(const Signal32& block, int from, int length)
{
    Signal32 piece(block.getNumChannels(), length);
    for (int c = 0; c < block.getNumChannels(); ++c)
        std::copy(block.getReadPointer(c) + from, block.getReadPointer(c) + from + length, piece.getWritePointer(c));
    return piece;
}

// Audio goes either into the take or into the pre-roll history, so the history holds no frames
// that were recorded already.
void AudioIO::routeConverted(const Signal32& block)
{
    if (block.getNumSamples() <= 0)
        return;
    if (m_writerRecording)
    {
        m_recordQueue.add(block);
        // Counts what is queued, not yet what is stored. reportWriteFailure() corrects it when a
        // write falls short.
        m_recordedSamples.fetch_add(block.getNumSamples());
    }
    else
        keepPreRoll(block);
}

// One pass of the writer: a pending device loss, then the input, the writing and the reports.
// "everything" writes out a short queue too.
void AudioIO::runWriterStep(bool everything)
{
    // The stall check belongs to the worker's own passes. A flush on the caller's thread leaves it
    // out.
    if (m_threads == Threads::running && m_writerThread->isCurrentThread())
        watchForStall();
    if (m_lossPending.load())
        finishDeviceLoss();
    // Filled under the input lock and reported after it is released: the lock is not recursive,
    // and a listener may well call back into the engine.
    InputEvents events;
    {
        std::lock_guard<std::mutex> lock(m_inputLock);
        drainInputLocked(events);
    }
    // A take that a timer condition ended is written out at once.
    const auto& changes = events.timerChanges;
    const bool timerStopped = std::find(changes.begin(), changes.end(), false) != changes.end();
    // Written before the events are reported, so a listener that hears of the end of a timed take
    // finds its audio handed over.
    writeQueued(everything || timerStopped);
    reportInputEvents(events);
}

void AudioIO::reportInputEvents(const InputEvents& events)
{
    for (const auto& [position, frames] : events.losses)
        reportInputLoss(position, frames);
    if (events.timerChanges.empty())
        return;
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    // A take may start and end within one pass. Both changes are then told, in that order.
    for (const bool recording : events.timerChanges)
    {
        const auto state = recording ? RecordingState::Recording : RecordingState::Idle;
        m_listeners.call([&writer, state](Listener& l) { l.recordingStateChanged(writer, state); });
    }
}

// Keeps the latest input in a ring with one buffer per channel; old frames are overwritten once it
// is full.
void AudioIO::keepPreRoll(const Signal32& block)
{
    const auto capacity = m_preRollCapacity.load();
    if (capacity <= 0 || block.getNumChannels() <= 0)
        return;
    // A new channel count or capacity starts with an empty history, as the old frames would not
    // fit the layout.
    if (m_preRollHistory.size() != static_cast<size_t>(block.getNumChannels()) ||
        static_cast<int64_t>(m_preRollHistory[0].size()) != capacity)
    {
        m_preRollHistory.assign(static_cast<size_t>(block.getNumChannels()),
                                std::vector<float>(static_cast<size_t>(capacity)));
        m_preRollWrite = 0;
        m_preRollFill = 0;
    }
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            m_preRollHistory[static_cast<size_t>(c)][static_cast<size_t>(m_preRollWrite)] = block.getReadPointer(c)[i];
        m_preRollWrite = (m_preRollWrite + 1) % capacity;
    }
    m_preRollFill = std::min(capacity, m_preRollFill + block.getNumSamples());
}

// Queues the newest frames of the history, as many as wanted or as few as there are. Right after
// arming that may be less than the wanted pre-roll.
void AudioIO::queuePreRoll()
{
    const auto length = std::min(m_preRollFill, m_preRollWanted.load());
    if (length <= 0 || m_preRollHistory.empty())
        return;
    const auto capacity = static_cast<int64_t>(m_preRollHistory[0].size());
    Signal32 block(static_cast<int>(m_preRollHistory.size()), static_cast<int>(length));
    // The oldest wanted frame. With a capacity of 1000, the write index at 300 and a length of 500
    // it is 800, so frames 800 to 999 are followed by 0 to 299. Adding the capacity keeps the
    // remainder from going negative.
    const auto first = (m_preRollWrite - length + capacity) % capacity;
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int64_t i = 0; i < length; ++i)
            block.getWritePointer(c)[i] =
                m_preRollHistory[static_cast<size_t>(c)][static_cast<size_t>((first + i) % capacity)];
    m_recordQueue.add(block);
    m_recordedSamples.fetch_add(block.getNumSamples());
    // Emptied, so that the next take cannot get the same input again. The write index may stay
    // where it is.
    m_preRollFill = 0;
}

// Collects small blocks until the threshold is passed, unless everything is asked for. The write
// itself runs without the input or source lock, so slow storage holds up neither the draining of
// input nor playback.
void AudioIO::writeQueued(bool everything)
{
    Signal32 block;
    {
        // The record queue belongs to whoever holds the input lock; the writer is called only
        // here, on the writer thread (or the caller's, with manual threads).
        std::lock_guard<std::mutex> lock(m_inputLock);
        const auto queued = m_recordQueue.getNumSamples();
        if (queued <= 0 || (!everything && queued <= writeThreshold))
            return;
        block = m_recordQueue.get(static_cast<int>(queued));
    }
    // Taken before the write: the engine may be gone once a stuck write returns.
    const WorkerThread* thread = m_writerThread->isCurrentThread() ? m_writerThread.get() : nullptr;
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        // A stuck source read may hold the lock past the engine's end.
        const auto sourceLock = m_sourceLock;
        std::lock_guard<std::recursive_mutex> lock(*sourceLock);
        // The wait for the lock may have outlasted the engine, so this comes before m_writer is
        // touched.
        if (thread != nullptr)
            thread->leaveIfAbandoned();
        // The copy keeps the writer alive through the write, even if disarm() releases it
        // meanwhile.
        writer = m_writer;
    }
    if (writer == nullptr)
        return;
    const int written = writer->write(block);
    if (thread != nullptr)
        thread->leaveIfAbandoned();
    // Fewer frames than given count as a failure and end the take; there is no second try.
    if (written < block.getNumSamples())
        reportWriteFailure(writer);
}

// The position is in frames of the take, the loss in device frames. With a factor of 0.5, 4800
// lost frames become 2400, shown as 0.100 s at 24000 Hz. The take itself goes on.
void AudioIO::reportInputLoss(int64_t position, int64_t frames)
{
    const auto takeFrames = std::llround(static_cast<double>(frames) * m_takeFramesPerDeviceFrame.load());
    // Without a recording format the rate is taken as 1, which avoids a division by zero.
    const double rate = m_inputFormat.getSampleRate() > 0.0 ? m_inputFormat.getSampleRate() : 1.0;
    const auto text = juce::String(velmor::localization::translate(
                                       "%1 s of the recording were lost at %2 s: the recorded audio could not be "
                                       "written fast enough."))
                          .replace("%1", juce::String(static_cast<double>(takeFrames) / rate, 3))
                          .replace("%2", juce::String(static_cast<double>(position) / rate, 3));
    setLastError(text);
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    m_listeners.call([&](Listener& l) { l.recordingInputLost(writer, position, takeFrames); });
    if (m_showDeviceAlert)
        m_showDeviceAlert(juce::String(velmor::localization::translate("Recording")), text);
}

void AudioIO::reportWriteFailure(const std::shared_ptr<velmor::audio::BaseAudioWriter>& writer)
{
    // Nothing more of this take is queued: the count is what reached storage.
    {
        // m_writerRecording belongs to the input lock. Once it is false, further input goes to the
        // pre-roll history.
        std::lock_guard<std::mutex> lock(m_inputLock);
        m_writerRecording = false;
    }
    // A negative length means that the writer cannot tell. The count then stays as it is, and the
    // message names no time.
    const auto stored = writer->getStoredLength();
    if (stored >= 0)
        m_recordedSamples.store(stored);
    m_timerActive.store(false);
    juce::String text;
    const double rate = m_inputFormat.getSampleRate();
    if (stored >= 0 && rate > 0.0)
        text = juce::String(velmor::localization::translate(
                                "The recorded audio could not be written (is the disk full?); recording stopped. "
                                "The first %1 s were kept."))
                   .replace("%1", juce::String(static_cast<double>(stored) / rate, 3));
    else
        text = juce::String(
            velmor::localization::translate("The recorded audio could not be written; recording stopped."));
    const auto detail = juce::String(writer->getFailureMessage());
    if (detail.isNotEmpty())
        text << "\n" << detail;
    setLastError(text);
    if (m_showDeviceAlert)
        m_showDeviceAlert(juce::String(velmor::localization::translate("Recording")), text);
    // If stopRecording() has already set "Idle", this write belongs to its flush, and it tells the
    // listeners itself. Returning here keeps them from hearing it twice.
    if (m_recordingState.exchange(RecordingState::Idle) == RecordingState::Idle)
        return;
    m_listeners.call([&writer](Listener& l) { l.recordingStateChanged(writer, RecordingState::Idle); });
}

} // namespace velmor::audio
