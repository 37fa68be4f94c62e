#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/types/ListenerList.h"
#include "core/types/Range.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/SignalQueue.h"
#include "engine/EngineStates.h"
#include "engine/realtime/SampleRing.h"
#include "engine/realtime/WakeSignal.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
class BaseAudioReader;
class BaseAudioWriter;
class SampleRateConversion;
class ChannelFormatConversion;
class AudioTap;

/** The one audio engine: plays a reader chain on the chosen device, records the device input
    into a writer and hands what it plays or records to the analyzers.

    The device callback only moves finished samples: the "Audio prefetch" thread reads the chain
    about 40 ms ahead into a lock-free ring, and the "file-writing" thread takes the raw input
    from another ring, converts it, feeds the input analyzers and hands recorded audio to the
    writer in large blocks. The callback allocates nothing and takes no lock. */
class AudioIO : public juce::AudioIODeviceCallback
{
public:
    enum AudioSource
    {
        Input = 0,
        Output = 1
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sourceConnectionChanged(std::shared_ptr<velmor::audio::BaseAudioReader> reader) {}
        virtual void playbackStateChanged(std::shared_ptr<velmor::audio::BaseAudioReader> reader,
                                          velmor::audio::PlaybackState state) = 0;
        virtual void recordingStateChanged(std::shared_ptr<velmor::audio::BaseAudioWriter> writer,
                                           velmor::audio::RecordingState state)
        {
        }
        /** Recorded input was dropped: frames (at the take's rate) are missing from the take
            before its sample position. Called on the writer thread. */
        virtual void recordingInputLost(std::shared_ptr<velmor::audio::BaseAudioWriter> writer, int64_t position,
                                        int64_t frames)
        {
        }
    };

    enum class TimerStartMode : int
    {
        Immediately = 0,
        AfterDelay = 1,
        OnInputLevel = 2
    };
    enum class TimerStopMode : int
    {
        Manual = 0,
        AfterDuration = 1,
        OnSilence = 2
    };
    /** Written as a whole by the panels while no timer recording runs. Times in seconds. */
    struct TimerRecordSettings
    {
        TimerStartMode startMode = TimerStartMode::Immediately;
        double startDelay = 10.0;
        TimerStopMode stopMode = TimerStopMode::Manual;
        double stopDuration = 600.0;
        double silenceDuration = 5.0;
        /** The input level in dB that counts as signal. */
        float threshold = -48.0f;
        /** Input kept from before a level start. */
        double preRoll = 0.0;
    };

    /** With manual threads nothing is started: the caller runs the thread bodies itself with
        runPrefetchStep and runWriterStep, block by block. */
    enum class Threads
    {
        running,
        manual
    };

    /** storedSetup: the text of the stored "AUDIO-IO" element, as the properties file holds it
        (outside input: whatever is damaged falls back to defaults). Nothing opens yet. */
    AudioIO(juce::AudioDeviceManager& deviceManager, Threads threads = Threads::running,
            const juce::String& storedSetup = {});
    ~AudioIO() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Makes reader the playback source, opening or reopening the device for its format; false
        with the reason in getLastError() when that fails. */
    bool connectSource(std::shared_ptr<velmor::audio::BaseAudioReader> reader);
    void play(int64_t position, velmor::types::Range<int64_t> range, bool loop);
    /** The range that playback runs through (or loops over), without starting it; a stored
        playback start outside [start, end) moves to its start. */
    void setPlayRange(velmor::types::Range<int64_t> range);
    velmor::types::Range<int64_t> getPlayRange() const { return {m_rangeStart.load(), m_rangeEnd.load()}; }
    /** Where the last play started, and where a stop returns to. */
    int64_t getPlaybackStartPosition() const { return m_startPosition.load(); }
    void pause();
    void stopPlayback();

    /** Opens the device inputs for inputFormat and sends what is recorded to writer (none: input
        for the meters only). outputFormat is the playback side meanwhile; a connected source keeps
        its own, which must have the same rate. Armed again with the same formats on a running
        device, only the writer changes. False with the reason in getLastError(). */
    bool arm(const velmor::audio::AudioFormat& inputFormat, std::shared_ptr<velmor::audio::BaseAudioWriter> writer,
             const velmor::audio::AudioFormat& outputFormat);
    /** As above, the playback side as it is. */
    bool arm(const velmor::audio::AudioFormat& format, std::shared_ptr<velmor::audio::BaseAudioWriter> writer);
    /** False, with the reason in getLastError(), when nothing is armed. */
    bool record();
    /** Starts a take under m_timerRecordSettings; the conditions are checked sample by sample
        on the device input. False, with the reason in getLastError(), when nothing is armed. */
    bool timerRecord();
    /** Ends the take; everything recorded so far reaches the writer before this returns. */
    void stopRecording();
    void disarm();

    void addAnalyzer(AudioSource source, velmor::audio::AudioTap* analyzer);
    void removeAnalyzer(velmor::audio::AudioTap* analyzer);

    /** The "AUDIO-IO" element to store (owned by the caller): both maps and the device set-up. */
    juce::XmlElement* createStateXml() const;
    void setSampleRateFixed(bool fixed) { m_fixedSampleRate = fixed; }
    bool isSampleRateFixed() const { return m_fixedSampleRate; }

    /** Opens the stored device, or the default one when that fails, and starts the threads;
        false with the reason in getLastError(). */
    bool initialize();
    /** Reopens the device for the current formats. */
    bool reinitializeDevice();

    /** Reads the device's channel counts, validates both maps and works out which device
        channels each side opens. */
    void updateChannelRouting();
    /** Points every entry that names a channel the device lacks at one it has (its default
        when that exists, else the last channel), or nowhere (-1) on a device without channels. */
    static void validateChannelMap(velmor::PropertyContainer& map, int channels);
    /** The device channels that the current routing opens. */
    const juce::BigInteger& getRoutedInputChannels() const { return m_routedInputs; }
    const juce::BigInteger& getRoutedOutputChannels() const { return m_routedOutputs; }

    /** Hands every recorded sample still queued to the writer, on the writer thread. */
    bool flushRecording();

    // Device callback.
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    /** A device that stops by itself (not closed on purpose) is a lost device. */
    void audioDeviceStopped() override;
    /** The device failed: it counts as lost. May be called on any thread. */
    void audioDeviceError(const juce::String& message) override;
    /** The device stopped or failed while in use and none has started since: record and play
        refuse meanwhile. */
    bool isDeviceLost() const { return m_deviceLost.load(); }

    /** One pass of the prefetch thread: tops the playback ring up to a block ahead. */
    void runPrefetchStep();
    /** One pass of the writer thread: converts the input that arrived, feeds the input
        analyzers, queues what was recorded and writes once more than 65536 samples wait. With
        everything set, writes whatever is queued. */
    void runWriterStep(bool everything = false);

    /** The prefetch block: the power of two nearest to 40 ms (a tie takes the smaller), at
        least the device block. */
    static int computePrefetchBlockSize(double sampleRate, int deviceBlockSize);
    /** RMS over all channels at most 1e-10, or no samples. */
    static bool isSilent(const velmor::audio::Signal32& block);

    velmor::audio::PlaybackState getPlaybackState() const { return m_playbackState.load(); }
    velmor::audio::RecordingState getRecordingState() const { return m_recordingState.load(); }
    /** Seconds of input the current timer recording has waited and run, for a countdown. */
    double getTimerElapsedSeconds() const
    {
        const double rate = m_deviceRate > 0.0 ? m_deviceRate : m_inputFormat.getSampleRate();
        return rate > 0.0 ? static_cast<double>(m_timerElapsedShown.load(std::memory_order_relaxed)) / rate : 0.0;
    }
    int64_t getCurrentPosition() const { return m_currentPosition.load(); }
    juce::String getLastError() const
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        return m_lastError;
    }
    bool isInitialised() const { return m_initialised; }
    juce::AudioDeviceManager& getDeviceManager() const { return m_deviceManager; }
    const velmor::audio::AudioFormat& getOutputFormat() const { return m_outputFormat; }
    const velmor::audio::AudioFormat& getInputFormat() const { return m_inputFormat; }
    /** Recorded input frames lost because the writer thread fell seconds behind. */
    int64_t getLostInputFrames() const { return m_lostInputFrames.load(); }
    int getPrefetchChannels() const { return m_prefetchChannels; }
    /** Device frames (counted over every callback since the engine was made) at which the
        current playback was first heard and at which the current take began: with the take's
        frames, they measure the round trip from output to input. */
    int64_t getPlaybackStartDeviceFrame() const { return m_playStartDeviceFrame.load(); }
    int64_t getRecordingStartDeviceFrame() const { return m_recordStartDeviceFrame.load(); }

    std::atomic<bool> m_monitoring{false};
    /** Applied to everything played, in dB. */
    std::atomic<float> m_outputGain{0.0f};
    /** Samples recorded since the recorder last set it to 0. */
    std::atomic<int64_t> m_recordedSamples{0};

    /** Shows the warning when the first device opening fails, or when recorded input is lost
        (title, message). By default the current EngineDesktop service. */
    std::function<void(const juce::String&, const juce::String&)> m_showDeviceAlert;

    TimerRecordSettings m_timerRecordSettings;
    /** Speaker id to device channel (-1: nowhere), edited by the settings page. */
    velmor::PropertyContainer m_inputChannelMap;
    velmor::PropertyContainer m_outputChannelMap;

    static constexpr int writeThreshold = 65536;
    /** How long the destructor waits for its threads: a writer stuck in a write gives the queued
        audio up as lost, a prefetch stuck in a source read is left to end on its own. */
    std::chrono::milliseconds m_shutdownWait{3000};
    /** Expire once the writer's or the prefetch's thread and the engine have both let go of its
        worker: a thread that quitting gave up waiting for holds it until its stuck call returns. */
    std::weak_ptr<const void> writerThreadLifetime() const;
    std::weak_ptr<const void> prefetchThreadLifetime() const;
    /** A running ALSA device that has called nothing for this long has failed: its thread ends
        on a read or write error without telling anybody. */
    std::atomic<int> m_stallLimitMilliseconds{4000};
    /** Runs on the writer's side after it took the marks the callback handed over and before it
        takes the input; tests let a callback in there. */
    std::function<void()> m_marksTaken;

private:
    struct RecordingMark
    {
        int64_t frame = 0;
        bool recording = false;
        /** Device frames from before the start that belong to the take. */
        int64_t preRoll = 0;
        /** Set by a timer condition, which the writer thread reports. */
        bool timer = false;
        /** Above 0: a loss mark, the device frames dropped just before frame; the state stays. */
        int64_t lost = 0;
    };
    /** The timer settings in device frames, as the callback uses them. */
    struct TimerFrames
    {
        TimerStartMode startMode = TimerStartMode::Immediately;
        TimerStopMode stopMode = TimerStopMode::Manual;
        int64_t delay = 0;
        int64_t duration = 0;
        int64_t silence = 0;
        int64_t preRoll = 0;
        float level = 0.0f;
    };

    /** One side's routing: the device channels it uses, ascending, and a 0/1 matrix. */
    struct Routing
    {
        juce::BigInteger channels;
        /** Rows by columns, row-major: speakers by channels (input), channels by speakers (output). */
        velmor::audio::Signal32 matrix;
        bool identity = true;
    };
    /** Waits until the device shows the channels it was opened with as active; false when it
        did not in time. */
    bool settleActiveChannels(const juce::BigInteger& inputs, const juce::BigInteger& outputs);
    void updateInputRouting();
    void updateOutputRouting();
    void setLastError(const juce::String& error);
    bool canRecord();
    /** After a successful arm: prepares the pre-roll history and keeps the screen saver off. */
    void armed();
    void setRecordingState(velmor::audio::RecordingState state);
    /** On the audio thread: scans one input block against the timer conditions and marks where
        the take starts and stops. */
    void runTimer(const float* const* inputs, int numInputs, int numSamples);
    void keepPreRoll(const velmor::audio::Signal32& block);
    void queuePreRoll();

    void notifyPlaybackState();
    void tellAnalyzers();
    class WorkerThread;
    void readSourceBlock(velmor::audio::Signal32& block, velmor::audio::Signal32& chunk, const WorkerThread* thread);
    void startThreads();
    void stopThreads();
    void updateRealtimeFormats();
    void writeQueued(bool everything);
    void reportWriteFailure(const std::shared_ptr<velmor::audio::BaseAudioWriter>& writer);
    void reportInputLoss(int64_t position, int64_t frames);
    void reportAbandonedInput();
    /** What one pass over the input ring found to report once the input lock is released. */
    struct InputEvents
    {
        std::vector<bool> timerChanges;
        std::vector<std::pair<int64_t, int64_t>> losses; // take position, device frames
    };
    /** Moves the input that arrived into the record queue (or the pre-roll); m_inputLock held. */
    void drainInputLocked(InputEvents& events);
    /** The frame of the converted input stream at which device frame deviceFrame begins. */
    int64_t convertedFrameOf(int64_t deviceFrame) const;
    void applyMarksUpTo(int64_t convertedFrame, InputEvents& events);
    /** Into the record queue while recording, else into the pre-roll history. */
    void routeConverted(const velmor::audio::Signal32& block);
    static velmor::audio::Signal32 slice(const velmor::audio::Signal32& block, int from, int length);
    void reportInputEvents(const InputEvents& events);
    juce::String noDeviceError() const;
    /** Any thread: stops taking input and lets the writer thread end the take and tell. */
    void deviceLost(const juce::String& reason);
    /** Writer thread: writes what the lost device delivered, stops the transport and tells the
        user once. */
    void finishDeviceLoss();
    /** Writer thread: a running ALSA device whose callbacks stopped counts as lost. */
    void watchForStall();

    juce::AudioDeviceManager& m_deviceManager;
    const Threads m_threads;
    bool m_initialised = false;
    bool m_deviceAlertShown = false;
    bool m_fixedSampleRate = false;
    // The stored device set-up, as stored; written back as long as no device has opened.
    std::unique_ptr<juce::XmlElement> m_storedDeviceSetup;
    bool m_deviceOpened = false;
    // The device loss: set when it is noticed, until a device starts again.
    std::atomic<bool> m_deviceRunning{false};
    std::atomic<bool> m_deviceLost{false};
    std::atomic<bool> m_lossPending{false};
    std::atomic<bool> m_lossEndedTake{false};
    juce::String m_lossReason; // under m_errorLock
    std::atomic<bool> m_closing{false};
    // Stall watch: callbacks so far, and the device start they belong to.
    std::atomic<bool> m_watchStall{false};
    std::atomic<uint64_t> m_callbackCount{0};
    std::atomic<uint32_t> m_deviceStarts{0};
    uint32_t m_stallStarts = 0;
    uint64_t m_stallCount = 0;
    std::chrono::steady_clock::time_point m_stallSince{};
    velmor::ListenerList<Listener, std::mutex> m_listeners;

    std::atomic<velmor::audio::RecordingState> m_recordingState{velmor::audio::RecordingState::Idle};
    std::atomic<velmor::audio::PlaybackState> m_playbackState{velmor::audio::PlaybackState::Stopped};
    std::atomic<bool> m_loop{false};
    std::atomic<int64_t> m_rangeStart{0};
    std::atomic<int64_t> m_rangeEnd{0};
    std::atomic<int64_t> m_startPosition{0};
    std::atomic<int64_t> m_currentPosition{0};

    velmor::audio::AudioFormat m_inputFormat;
    velmor::audio::AudioFormat m_outputFormat;
    // What the callback needs of the formats, readable without a lock.
    std::atomic<bool> m_outputActive{false};
    std::atomic<bool> m_inputActive{false};
    std::atomic<int> m_inputSpeakers{0};
    std::atomic<int> m_outputSpeakers{0};
    std::atomic<double> m_outputRate{0.0};

    mutable std::mutex m_errorLock;
    juce::String m_lastError;
    std::shared_ptr<velmor::audio::BaseAudioWriter> m_writer;
    std::shared_ptr<velmor::audio::BaseAudioReader> m_source;

    std::atomic<int> m_deviceBlockSize{0};
    int m_prefetchChannels = 2;

    // Playback: the prefetch thread writes, the callback reads. A play bumps the epoch; the
    // callback plays only a ring that the prefetch thread has refilled for that epoch.
    velmor::audio::SampleRing m_playbackRing;
    std::atomic<uint32_t> m_playEpoch{0};
    std::atomic<uint32_t> m_queuedEpoch{0};
    uint32_t m_prefetchEpoch = 0;

    // Input: the callback writes raw device frames, the writer thread converts them. Marks say
    // from which frame on the take runs or stops.
    velmor::audio::SampleRing m_inputRing;
    velmor::audio::SpscQueue<RecordingMark, 256> m_recordingMarks;
    bool m_callbackRecording = false;
    // Audio thread only: frames of every callback so far, and the epoch last heard.
    int64_t m_deviceFrames = 0;
    uint32_t m_playedEpoch = 0;
    std::atomic<int64_t> m_playStartDeviceFrame{-1};
    std::atomic<int64_t> m_recordStartDeviceFrame{-1};
    // What the audio thread last acted on, so that a stop can wait for the take's last block.
    std::atomic<bool> m_callbackTookState{false};
    bool m_writerRecording = false;
    // Writer side, under m_inputLock: marks in frames of the converted input stream, and how
    // far that stream has come since the device started.
    std::deque<RecordingMark> m_pendingMarks;
    int64_t m_convertedFrames = 0;
    std::atomic<int> m_marksPending{0};
    // Timer recording: timerRecord fills m_timerFrames and bumps the generation; the callback
    // takes the new settings at its next block and counts in device frames from there.
    std::atomic<bool> m_timerActive{false};
    std::atomic<uint32_t> m_timerGeneration{0};
    TimerFrames m_timerFrames;
    uint32_t m_callbackTimerGeneration = 0;
    TimerFrames m_callbackTimer;
    int64_t m_timerElapsed = 0;
    std::atomic<int64_t> m_timerElapsedShown{0};
    int64_t m_timerRecorded = 0;
    int64_t m_timerSilent = 0;
    // The writer thread keeps the latest converted input for a pre-roll.
    std::vector<std::vector<float>> m_preRollHistory;
    std::atomic<int64_t> m_preRollCapacity{0};
    // Frames of the history that a level start puts before the take.
    std::atomic<int64_t> m_preRollWanted{0};
    bool m_screenSaverOff = false;
    int64_t m_preRollWrite = 0;
    int64_t m_preRollFill = 0;
    int64_t m_inputFramesSeen = 0;
    // Recorded device frames dropped since the last loss mark went out (audio thread only).
    int64_t m_callbackPendingLoss = 0;
    // Take frames per device frame, for reporting a loss at the take's rate.
    std::atomic<double> m_takeFramesPerDeviceFrame{1.0};
    std::atomic<int64_t> m_lostInputFrames{0};
    velmor::audio::SignalQueue<velmor::audio::Signal32> m_recordQueue;

    std::unique_ptr<velmor::audio::SampleRateConversion> m_inputConverter;
    std::unique_ptr<velmor::audio::SampleRateConversion> m_outputConverter;
    std::unique_ptr<velmor::audio::ChannelFormatConversion> m_inputChannelConverter;
    std::unique_ptr<velmor::audio::ChannelFormatConversion> m_outputChannelConverter;
    // Device input to device output for monitoring: the input routing followed by the output
    // routing, without rate conversion.
    std::vector<float> m_monitorMatrix;
    int m_monitorInputs = 0;
    int m_monitorOutputs = 0;
    int m_deviceInputs = 0;
    int m_deviceInputCount = 2;
    int m_deviceOutputCount = 2;
    Routing m_inputRouting;
    Routing m_outputRouting;
    juce::BigInteger m_routedInputs;
    juce::BigInteger m_routedOutputs;
    double m_deviceRate = 0.0;

    std::vector<velmor::audio::AudioTap*> m_inputAnalyzers;
    std::vector<velmor::audio::AudioTap*> m_outputAnalyzers;

    // Shared with a source read in progress, which may outlast the engine.
    std::shared_ptr<std::recursive_mutex> m_sourceLock = std::make_shared<std::recursive_mutex>();
    std::mutex m_analyzerLock;
    // Held by the prefetch thread while it converts and queues, and while the output side is
    // rebuilt; never by the callback.
    std::mutex m_playbackLock;
    // Held by the writer thread while it converts input, and while the input side is rebuilt.
    std::mutex m_inputLock;

    // The prefetch thread's read buffers, shared with a read that may outlast the engine.
    struct PrefetchBuffers
    {
        velmor::audio::Signal32 block;
        velmor::audio::Signal32 chunk;
    };
    std::shared_ptr<PrefetchBuffers> m_prefetchBuffers = std::make_shared<PrefetchBuffers>();

    velmor::audio::WakeSignal m_prefetchWake;
    velmor::audio::WakeSignal m_writerWake;
    std::atomic<bool> m_flushRequested{false};
    std::mutex m_flushMutex;
    std::condition_variable m_flushDone;
    uint64_t m_flushGeneration = 0;
    // Shared with the threads, which outlive the engine when quitting gives up waiting for them.
    std::shared_ptr<WorkerThread> m_writerThread;
    std::shared_ptr<WorkerThread> m_prefetchThread;
};

} // namespace velmor::audio
