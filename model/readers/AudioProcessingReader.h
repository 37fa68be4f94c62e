#pragma once

#include "dsp/processor/BaseAudioReader.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/SignalQueue.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace velmor::audio
{
class BaseAudioProcessor;

/** Puts a processor between a source reader and whoever pulls audio: pulls 1024-sample blocks
    from the source, runs each through the processor and hands out exactly what is asked for.

    The output stays aligned with the source: output reported as latency is dropped at the start
    of every stream (construction, seek, resume), and what the processor holds back is pushed out
    by the following source blocks, so no audio is shifted or cut. The position counts source
    samples and advances by the processor's length ratio.

    read runs on the pulling thread; setPosition, setPaused and setBypass may come from another. */
class AudioProcessingReader : public BaseAudioReader
{
public:
    /** processor may be empty: the reader then passes the source through. A processor without
        formats is set to the source's format on both sides; one that is set up already keeps its
        formats and must take the source's sample rate and channel count, else
        std::invalid_argument is thrown; it may be shared with other readers that take turns,
        so the first read of every stream flushes it. */
    AudioProcessingReader(std::shared_ptr<BaseAudioReader> source, std::shared_ptr<BaseAudioProcessor> processor);
    ~AudioProcessingReader() override;

    bool canSeek() const override;
    /** Drops queued output, flushes the processor and tells it the position (again at the first
        read, in case another reader used it since); returns the source's answer. */
    bool setPosition(int64_t position) override;
    /** The position in source samples, rounded. */
    int64_t getPosition() const override;
    /** The source's length times the processor's length ratio. */
    int64_t getNumOfSourceSamples() const override;
    /** Fills the whole block and returns its length. */
    int read(Signal32& out) override;
    /** While paused the source stays where it is and the processor gets silence. */
    void setPaused(bool paused) override;

    /** Handed to every process call; the position then advances as if the ratio were 1. */
    void setBypass(bool bypass) { m_bypass.store(bypass); }
    bool getBypass() const { return m_bypass.load(); }
    bool isPaused() const { return m_isPaused.load(); }

    static constexpr int blockSize = 1024;

private:
    /** Call with m_lock held: forget queued output and drop the next latency samples again. */
    void restartStream();

    AudioFormat m_sourceFormat;
    mutable std::mutex m_lock;
    double m_outputPosition = 0.0;
    SignalQueue<Signal32> m_queue;
    Signal32 m_workBuffer;
    std::shared_ptr<BaseAudioReader> m_source;
    std::shared_ptr<BaseAudioProcessor> m_processor;
    std::atomic<bool> m_bypass{false};
    // The base's flag is a plain bool; the pulling thread reads this one while another sets it.
    std::atomic<bool> m_isPaused{false};
    long long m_samplesToSkip = 0;
    // Set when a stream starts (construction over a processor set up already, seek); the first
    // read then flushes the processor, since readers may share it and take turns.
    bool m_flushPending = false;
    int64_t m_streamStart = -1;
};
} // namespace velmor::audio
