#pragma once

// Shared by the engine's audio I/O files only: constants, small helpers and the worker thread.

#include "engine/AudioIO.h"

#include "core/tasks/FloatingPointMode.h"
#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/signal/ChannelFormatConversion.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace velmor::audio
{

namespace audio_io_detail
{
using velmor::audio::AudioFormat;
using velmor::audio::Signal32;

constexpr int maxCallbackChannels = 64;

inline bool isUsable(const AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.getSampleRate() > 0.0;
}

} // namespace audio_io_detail

/** A worker that runs its body after every wake-up, and once more on the way out. Its thread
    holds it too: one that the engine gave up waiting for frees it once its stuck call returns. */
class AudioIO::WorkerThread : public std::enable_shared_from_this<AudioIO::WorkerThread>
{
public:
    WorkerThread(const juce::String& name, velmor::audio::WakeSignal& wake, std::function<void()> body,
                 std::function<void()> last)
        : m_name(name), m_wake(wake), m_body(std::move(body)), m_last(std::move(last))
    {
    }

    /** Thrown on a worker that the engine gave up waiting for, once its stuck call returns: it
        leaves at once, without touching the engine that is gone. */
    struct Abandoned
    {
    };

    void startThread()
    {
        if (m_started)
            return;
        m_started = juce::Thread::launch([self = shared_from_this()] { self->run(); });
    }

    void signalThreadShouldExit() { m_shouldExit.store(true); }

    bool threadShouldExit() const { return m_shouldExit.load(); }

    /** True once the body has run for the last time, or when the thread never started. */
    bool waitForThreadToExit(int milliseconds) { return !m_started || m_finished.wait(milliseconds); }

    bool isCurrentThread() const { return s_current == this; }

    /** Called by the worker itself after a call that may block for long. */
    void leaveIfAbandoned() const
    {
        if (m_abandoned.load())
            throw Abandoned{};
    }

    std::atomic<bool> m_abandoned{false};

private:
    void run()
    {
        s_current = this;
        juce::Thread::setCurrentThreadName(m_name);
        velmor::enableFlushToZero();
        // Told even when the body throws, as the engine waits for this.
        struct Finished
        {
            juce::WaitableEvent& event;
            ~Finished() { event.signal(); }
        } finished{m_finished};
        try
        {
            while (!threadShouldExit())
            {
                // The timeout only guards against a lost wake-up.
                m_wake.wait(50);
                if (threadShouldExit())
                    break;
                m_body();
            }
            if (m_last && !m_abandoned.load())
                m_last();
        }
        catch (const Abandoned&)
        {
        }
    }

    static inline thread_local const WorkerThread* s_current = nullptr;

    juce::String m_name;
    velmor::audio::WakeSignal& m_wake;
    std::function<void()> m_body;
    std::function<void()> m_last;
    std::atomic<bool> m_shouldExit{false};
    bool m_started = false;
    juce::WaitableEvent m_finished{true};
};

} // namespace velmor::audio
