// The playback path: the source, its prefetch thread and the device callback.

#include "engine/AudioIO.h"
#include "engine/AudioIOInternal.h"

#include "core/editing/EditingProperties.h"
#include "core/localization/Translator.h"
#include "dsp/processor/BaseAudioReader.h"
#include "engine/EngineDesktop.h"
#include "engine/analyzers/AudioTap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using velmor::audio::AudioTap;
using velmor::audio::PlaybackState;
using velmor::audio::RecordingState;

using velmor::audio::AudioFormat;
using velmor::audio::Signal32;
using velmor::audio::audio_io_detail::isUsable;
using velmor::audio::audio_io_detail::maxCallbackChannels;

namespace velmor::audio
{

namespace
{
// Prefetch blocks the playback ring is topped up to.
constexpr int prefetchLeadBlocks = 2;

// Silences the frames from "from" to the end in all channels. Earlier frames stay, so a block that
// was partly filled from the source keeps its audio. With "from" equal to the block's length
// nothing is written.
void zero(Signal32& block, int from)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        float* data = block.getWritePointer(c);
        std::fill(data + from, data + block.getNumSamples(), 0.0f);
    }
}
} // namespace

// Makes the reader the playback source. A device already playing with the same rate and speakers
// is kept; otherwise it is reopened for the new format. A null reader just drops the source:
// formats, playback state and device stay, and listeners are not called. When opening fails, the
// output format is left empty and the result is false.
bool AudioIO::connectSource(std::shared_ptr<velmor::audio::BaseAudioReader> reader)
{
    if (reader == nullptr)
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        m_source.reset();
        return true;
    }
    const auto format = reader->getFormat();
    // Compared before m_outputFormat is overwritten below, as afterwards the two would be equal.
    const bool changed = format.getSampleRate() != m_outputFormat.getSampleRate() ||
                         format.getSpeakers() != m_outputFormat.getSpeakers();
    m_outputFormat = format;
    if (!m_initialised && !initialize())
    {
        m_outputFormat = AudioFormat();
        updateRealtimeFormats();
        return false;
    }
    reader->setPaused(true);
    auto* device = m_deviceManager.getCurrentAudioDevice();
    if (!changed && device != nullptr && device->isPlaying())
    {
        // The prefetch thread holds this lock through a whole read, so the swap falls between two
        // reads.
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        m_source = reader;
    }
    else
    {
        {
            // The lock covers the assignment alone. It is free again while the device reopens, so
            // a prefetch read is not held up by that.
            std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
            m_source = reader;
        }
        // Without a usable input format the input side takes the output's rate with zero channels,
        // so the device is opened for playback without asking for input.
        if (!isUsable(m_inputFormat))
            m_inputFormat = m_outputFormat.withNumOfChannels(0);
        if (!reinitializeDevice())
        {
            // Kept before the cleanup and set again after it, so that the caller finds the reason
            // why the device did not open.
            const auto error = getLastError();
            m_outputFormat = AudioFormat();
            updateRealtimeFormats();
            std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
            m_source.reset();
            setLastError(error);
            return false;
        }
    }
    updateRealtimeFormats();
    m_prefetchWake.post();
    m_listeners.call([&reader](Listener& l) { l.sourceConnectionChanged(reader); });
    return true;
}

// Starts at the given position, also when coming from a pause, so a caller that resumes has to
// pass the paused position. Without a source, or when already playing, nothing happens. A range
// whose end is not above its start means no limit, see readSourceBlock().
void AudioIO::play(int64_t position, velmor::types::Range<int64_t> range, bool loop)
{
    std::shared_ptr<velmor::audio::BaseAudioReader> source;
    {
        // The prefetch thread reads the source under this lock, so position, range, loop flag and
        // epoch change together between two blocks.
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        if (m_source == nullptr || m_playbackState.load() == PlaybackState::Playing)
            return;
        if (m_deviceLost.load())
        {
            // A dead device would hold the state at "Playing" with the position standing still.
            setLastError(juce::String(velmor::localization::translate(
                "No audio device is open: the device stopped. Playback waits until a device opens again.")));
            return;
        }
        source = m_source;
        // Recorded input is never touched here: a take goes on while playback starts.
        source->setPosition(position);
        source->setPaused(false);
        // The start position stays put while the current one advances: stopPlayback() goes back to
        // it.
        m_startPosition.store(position);
        m_currentPosition.store(position);
        m_rangeStart.store(range.start);
        m_rangeEnd.store(range.end);
        m_loop.store(loop);
        // What was queued before belongs to the old position: the callback plays silence until
        // the prefetch thread has refilled the ring for this epoch.
        m_playEpoch.fetch_add(1);
        // Set under the same lock as the epoch: the read that picks up the new epoch also finds
        // the state at "Playing" and moves the position on.
        m_playbackState.store(PlaybackState::Playing);
    }
    m_listeners.call([&source](Listener& l) { l.playbackStateChanged(source, PlaybackState::Playing); });
    tellAnalyzers();
}

// Takes effect with the next block, as readSourceBlock() loads the bounds once per block. The end
// is exclusive: with a range of 1000 to 5000, a start position of 200 or of 5000 becomes 1000,
// while 4999 stays. An empty range moves any start position to its start.
void AudioIO::setPlayRange(velmor::types::Range<int64_t> range)
{
    std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
    m_rangeStart.store(range.start);
    m_rangeEnd.store(range.end);
    const int64_t start = m_startPosition.load();
    if (start < range.start || start >= range.end)
        m_startPosition.store(range.start);
}

// Keeps the current position and the epoch, so what the ring already holds still plays out. From
// "Stopped" this also leads to "Paused".
void AudioIO::pause()
{
    std::shared_ptr<velmor::audio::BaseAudioReader> source;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        if (m_source == nullptr || m_playbackState.load() == PlaybackState::Paused)
            return;
        source = m_source;
        source->setPaused(true);
        m_playbackState.store(PlaybackState::Paused);
    }
    tellAnalyzers();
    m_listeners.call([&source](Listener& l) { l.playbackStateChanged(source, PlaybackState::Paused); });
}

// Also called by readSourceBlock() when the play range ends, on the prefetch thread and with the
// source lock held. That lock must therefore stay recursive, and listeners may be called on that
// thread.
void AudioIO::stopPlayback()
{
    std::shared_ptr<velmor::audio::BaseAudioReader> source;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        if (m_source == nullptr || m_playbackState.load() == PlaybackState::Stopped)
            return;
        source = m_source;
        source->setPaused(true);
        const bool keep = velmor::editing::properties::_gPropertiesContainer.getProperty<bool>(
            velmor::editing::properties::keepPlaybackPositionOnStop, false);
        // Started at 48000 and stopped at 96000, the position goes back to 48000, or stays at
        // 96000 when the property is set. The source itself is not moved: the next play() does
        // that.
        if (!keep)
            m_currentPosition.store(m_startPosition.load());
        m_playbackState.store(PlaybackState::Stopped);
    }
    m_listeners.call([&source](Listener& l) { l.playbackStateChanged(source, PlaybackState::Stopped); });
    tellAnalyzers();
}

// Compares the state with the one stored in each tap, so a repeated call tells nobody twice. The
// taps are called with m_analyzerLock held, which is not recursive: playbackStateChanged() must
// not add or remove analyzers.
void AudioIO::tellAnalyzers()
{
    const auto state = m_playbackState.load();
    std::lock_guard<std::mutex> lock(m_analyzerLock);
    for (auto* list : {&m_inputAnalyzers, &m_outputAnalyzers})
        for (auto* analyzer : *list)
        {
            const auto old = analyzer->m_playbackState.load();
            if (old != state)
            {
                analyzer->m_playbackState.store(state);
                analyzer->playbackStateChanged(old, state);
            }
        }
}

// Stores the plain pointer without owning it, so the tap has to be removed before it is destroyed.
// Adding a tap twice is not checked for: it would get its audio twice.
void AudioIO::addAnalyzer(AudioSource source, AudioTap* analyzer)
{
    if (analyzer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_analyzerLock);
    AudioFormat format = source == Output ? m_outputFormat : m_inputFormat;
    if (!isUsable(format))
    {
        // Before a usable format is known the tap starts with two speakers at 48 kHz, so that it
        // does not have to deal with zero channels or a zero rate.
        format = AudioFormat();
        format.setSpeakers({velmor::audio::SpeakerId(2), velmor::audio::SpeakerId(3)});
        format.updateSpeakerDescriptions();
        format.setSampleRate(48000.0);
    }
    // The format is set before the tap enters the list, and under the lock, so its first audio
    // cannot come ahead of its format.
    analyzer->setFormat(format);
    (source == Output ? m_outputAnalyzers : m_inputAnalyzers).push_back(analyzer);
}

void AudioIO::removeAnalyzer(AudioTap* analyzer)
{
    // The worker threads feed the taps under this lock. Once this returns, no addAudio() from them
    // is under way for the removed tap, and it may be destroyed.
    std::lock_guard<std::mutex> lock(m_analyzerLock);
    for (auto* list : {&m_inputAnalyzers, &m_outputAnalyzers})
        list->erase(std::remove(list->begin(), list->end(), analyzer), list->end());
}

// Gives the power of two nearest to 40 ms of audio, but at least one device block, since the
// callback plays whole device blocks.
int AudioIO::computePrefetchBlockSize(double sampleRate, int deviceBlockSize)
{
    const auto d = static_cast<long long>(sampleRate / 25.0);
    long long p = 1;
    while (p < d)
        p *= 2;
    // p is the first power of two not below d. At 48000 Hz d is 1920 and p 2048, which is nearer
    // than 1024, so 2048 is taken. At 32000 Hz d is 1280: 1024 is nearer than 2048. A tie goes to
    // the smaller one, and a rate of zero still gives 1.
    const long long block = std::llabs(p - d) < std::llabs(p / 2 - d) ? p : std::max(1LL, p / 2);
    return static_cast<int>(std::max<long long>(block, deviceBlockSize));
}

bool AudioIO::isSilent(const Signal32& block)
{
    return AudioTap::isSilent(block);
}

// Runs on the audio thread. It trades data with the workers through the rings and atomics and
// locks none of the engine's mutexes itself, as waiting here would cause dropouts. Input is
// handled first, then output and its gain, and monitoring last.
void AudioIO::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&)
{
    m_deviceBlockSize.store(numSamples, std::memory_order_relaxed);
    m_callbackCount.fetch_add(1, std::memory_order_relaxed);

    // Input: raw device frames go to the writer thread, which converts them.
    if (numInputs > 0 && m_inputActive.load(std::memory_order_relaxed) && m_inputRing.getNumChannels() > 0)
    {
        const bool recording = m_recordingState.load(std::memory_order_relaxed) == RecordingState::Recording;
        // The mark carries the count of frames written to the ring so far, so the change applies
        // from this block's first frame: after ten blocks of 512 that is frame 5120. If the mark
        // queue is full, m_callbackRecording stays as it was and the next callback tries again.
        if (recording != m_callbackRecording && m_recordingMarks.push({m_inputFramesSeen, recording}))
        {
            m_callbackRecording = recording;
            if (recording)
                m_recordStartDeviceFrame.store(m_deviceFrames, std::memory_order_relaxed);
        }
        if (m_timerActive.load(std::memory_order_acquire))
            runTimer(inputs, numInputs, numSamples);
        // A loss is marked where the input goes on, so that the writer thread can say where the
        // take has its gap.
        if (m_callbackPendingLoss > 0 && m_inputRing.getFreeFrames() >= numSamples &&
            m_recordingMarks.push({m_inputFramesSeen, m_callbackRecording, 0, false, m_callbackPendingLoss}))
            m_callbackPendingLoss = 0;
        // A block that does not fit is left out of m_inputFramesSeen, so the marks keep matching
        // the ring's content. Two refused blocks of 512 during a take add up to a pending loss of
        // 1024, sent as one mark once there is room.
        if (m_inputRing.write(inputs, numInputs, numSamples))
            m_inputFramesSeen += numSamples;
        else if (m_callbackRecording)
        {
            m_lostInputFrames.fetch_add(numSamples, std::memory_order_relaxed);
            m_callbackPendingLoss += numSamples;
        }
        // Stored after the block went into the ring: when stopRecording() reads false here, the
        // take's last block is already there for the writer thread.
        m_callbackTookState.store(m_callbackRecording, std::memory_order_release);
        m_writerWake.post();
    }

    // Output: play a whole device block from the ring or silence; a partial remainder waits.
    const bool active = m_outputActive.load(std::memory_order_relaxed);
    bool played = false;
    const int ringChannels = m_playbackRing.getNumChannels();
    if (active && m_queuedEpoch.load(std::memory_order_acquire) == m_playEpoch.load(std::memory_order_acquire) &&
        m_playbackRing.getReadableFrames() >= numSamples)
    {
        m_playbackRing.peek(outputs, std::min(numOutputs, ringChannels), numSamples);
        m_playbackRing.skip(numSamples);
        played = true;
        const auto epoch = m_queuedEpoch.load(std::memory_order_relaxed);
        // The first block heard of an epoch notes the device frame at which playback began. The
        // recording start is taken from the same counter, so the two can be compared.
        if (epoch != m_playedEpoch)
        {
            m_playedEpoch = epoch;
            m_playStartDeviceFrame.store(m_deviceFrames, std::memory_order_relaxed);
        }
    }
    // With two ring channels and eight outputs, channels 2 to 7 are silenced after playing. If
    // nothing was played, all of them are, as the device's buffers may hold old data.
    for (int c = played ? ringChannels : 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            std::fill(outputs[c], outputs[c] + numSamples, 0.0f);
    if (active)
        m_prefetchWake.post();

    const float gainDb = m_outputGain.load(std::memory_order_relaxed);
    if (gainDb != 0.0f)
    {
        // Decibels become a factor: 20 dB gives 10, and -6 dB about 0.5.
        const float gain = std::pow(10.0f, gainDb / 20.0f);
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    outputs[c][i] *= gain;
    }

    // Advanced after both start frames were taken, so they name the first frame of their block.
    // Lost input counts here too, unlike in m_inputFramesSeen.
    m_deviceFrames += numSamples;

    // The input is added after the output gain and so is not changed by it. The matrix is laid out
    // for m_monitorInputs columns, so another input count would read the wrong cells.
    if (m_monitoring.load(std::memory_order_relaxed) && numInputs == m_monitorInputs &&
        m_inputSpeakers.load(std::memory_order_relaxed) == m_outputSpeakers.load(std::memory_order_relaxed))
    {
        const int outs = std::min(numOutputs, m_monitorOutputs);
        for (int o = 0; o < outs; ++o)
            for (int i = 0; i < numInputs; ++i)
            {
                // One row per output: with two inputs, output 1 takes input 0 from cell 2.
                const float g = m_monitorMatrix[static_cast<size_t>(o * numInputs + i)];
                if (g == 0.0f || outputs[o] == nullptr || inputs[i] == nullptr)
                    continue;
                for (int s = 0; s < numSamples; ++s)
                    outputs[o][s] += g * inputs[i][s];
            }
    }
}

// Fills the block with the next frames of the source and wraps or stops at the end of the play
// range. The caller holds the source lock. The source is read while paused too, but then the
// position stands still. "thread" is null outside the prefetch worker.
void AudioIO::readSourceBlock(Signal32& block, Signal32& chunk, const WorkerThread* thread)
{
    const int size = block.getNumSamples();
    // Kept here: a read may outlast the engine.
    const auto source = m_source;
    if (source == nullptr)
    {
        zero(block, 0);
        return;
    }
    const auto read = [&source, thread](Signal32& into)
    {
        // The read may block for long. If the engine gave up meanwhile, the exception leaves
        // before a member of the engine is touched.
        source->read(into);
        if (thread != nullptr)
            thread->leaveIfAbandoned();
    };
    const auto rangeStart = m_rangeStart.load();
    const auto rangeEnd = m_rangeEnd.load();
    if (rangeEnd <= rangeStart)
    {
        read(block);
        if (m_playbackState.load() == PlaybackState::Playing)
            m_currentPosition.fetch_add(size);
        return;
    }
    // Met when playback starts at or past the range's end, or when the range was moved. The loop
    // flag is not asked here: playback stops.
    if (m_currentPosition.load() >= rangeEnd)
    {
        zero(block, 0);
        if (m_playbackState.load() != PlaybackState::Stopped)
            stopPlayback();
        return;
    }
    int offset = 0;
    while (offset < size)
    {
        const auto current = m_currentPosition.load();
        // Frames up to the range's end. With a block of 2048, a range of 0 to 5000 and the
        // position at 4096, k is 904. When looping, the second pass reads the other 1144 frames
        // from position 0.
        const int k = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(size - offset, rangeEnd - current)));
        if (k == size)
            read(block);
        else if (k > 0)
        {
            // A signal of exactly k frames keeps the source from reading past the range. It is
            // kept between calls, so a new one is made just when the size changes.
            if (chunk.getNumChannels() != block.getNumChannels() || chunk.getNumSamples() != k)
                chunk = Signal32(block.getNumChannels(), k);
            read(chunk);
            for (int c = 0; c < block.getNumChannels(); ++c)
                std::copy(chunk.getReadPointer(c), chunk.getReadPointer(c) + k, block.getWritePointer(c) + offset);
        }
        if (m_playbackState.load() == PlaybackState::Playing)
            m_currentPosition.store(std::min(rangeEnd, source->getPosition()));
        offset += k;
        if (m_currentPosition.load() == rangeEnd)
        {
            if (m_loop.load())
            {
                // The wrap happens inside the block, so the loop has no gap. The range is not
                // empty here, so the next pass has frames to read.
                source->setPosition(rangeStart);
                m_currentPosition.store(rangeStart);
                continue;
            }
            zero(block, offset);
            m_currentPosition.store(rangeEnd);
            if (m_playbackState.load() != PlaybackState::Stopped)
                stopPlayback();
            break;
        }
        if (k == 0)
        {
            // The source gave no more than it had: nothing advances, so fill with silence.
            zero(block, offset);
            break;
        }
    }
}

// Tops the ring up block by block and feeds the output taps. The source lock is released before
// the playback lock is taken, so a slow read does not keep others from the ring.
void AudioIO::runPrefetchStep()
{
    if (!m_outputActive.load())
        return;
    // The formats belong to the message thread; this thread reads their copies.
    const int size = computePrefetchBlockSize(m_outputRate.load(), m_deviceBlockSize.load());
    const int speakers = m_outputSpeakers.load();
    // Taken before the reads: a stuck read may outlast the engine.
    const auto sourceLock = m_sourceLock;
    const auto buffers = m_prefetchBuffers;
    const WorkerThread* thread = m_prefetchThread->isCurrentThread() ? m_prefetchThread.get() : nullptr;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_playbackLock);
            // Two blocks ahead: a chain that stalls for a block's time now and then still plays
            // without a gap.
            if (m_queuedEpoch.load() == m_playEpoch.load() &&
                m_playbackRing.getQueuedFrames() >= prefetchLeadBlocks * size)
                return;
        }
        if (buffers->block.getNumChannels() != speakers || buffers->block.getNumSamples() != size)
            buffers->block = Signal32(speakers, size);
        uint32_t epoch = 0;
        {
            // Epoch and audio are taken under one lock. play() raises the epoch under it as well,
            // so the block surely belongs to the epoch read here.
            std::lock_guard<std::recursive_mutex> lock(*sourceLock);
            epoch = m_playEpoch.load();
            readSourceBlock(buffers->block, buffers->chunk, thread);
        }
        const Signal32 block = buffers->block;
        {
            std::lock_guard<std::mutex> lock(m_playbackLock);
            // The first block after a play() drops the old queue and the converter's leftovers,
            // which would otherwise sound at the new position. If the epoch goes from 4 to 5, the
            // callback stays silent until 5 is stored here, and then until a device block is
            // readable.
            if (epoch != m_prefetchEpoch)
            {
                m_playbackRing.discardQueued();
                if (m_outputConverter != nullptr)
                    m_outputConverter->reset();
                m_prefetchEpoch = epoch;
                m_queuedEpoch.store(epoch, std::memory_order_release);
            }
            Signal32 converted = block;
            if (m_outputConverter != nullptr)
                converted = m_outputConverter->process(converted, false);
            if (m_outputChannelConverter != nullptr)
                converted = m_outputChannelConverter->process(converted, false);
            const float* channels[maxCallbackChannels];
            const int count = std::min(converted.getNumChannels(), maxCallbackChannels);
            for (int c = 0; c < count; ++c)
                channels[c] = converted.getReadPointer(c);
            m_playbackRing.write(channels, count, converted.getNumSamples());
        }
        // The taps get the block as read, before conversion, because addAnalyzer() gave them the
        // source's format and not the device's.
        const bool silent = isSilent(block);
        const auto position = m_currentPosition.load();
        {
            // Held through the calls, so removeAnalyzer() cannot return while a tap is still being
            // fed.
            std::lock_guard<std::mutex> lock(m_analyzerLock);
            for (auto* analyzer : m_outputAnalyzers)
                analyzer->addAudio(block, silent, position);
        }
        if (m_prefetchThread->threadShouldExit())
            return;
    }
}

} // namespace velmor::audio
