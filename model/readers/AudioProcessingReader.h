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

    A source that delivers fewer samples than asked has ended (a decoder at the end of its data):
    the reader then pushes the processor's held-back output out with silence, up to the source
    samples read times the length ratio, and from there returns short reads as well, so that
    whoever pulls sees where the audio really ends.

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
    /** Fills the whole block; returns its length, or fewer once the source has ended (the rest
        of the block is then silence). */
    int read(Signal32& out) override;
    /** While paused the source stays where it is and the processor gets silence. */
    void setPaused(bool paused) override;

    /** Handed to every process call; the position then advances as if the ratio were 1. */
    void setBypass(bool bypass) { m_bypass.store(bypass); }
    bool getBypass() const { return m_bypass.load(); }
    bool isPaused() const { return m_isPaused.load(); }
    /** The reader this one pulls from, so that callers can reach a decoder's notes. */
    const std::shared_ptr<BaseAudioReader>& getSource() const { return m_source; }

    static constexpr int blockSize = 1024;

private:
    /** Call with m_lock held: forget queued output and drop the next latency samples again. */
    void restartStream();
    /** Call with m_lock held: the output the source samples read so far stand for. */
    long long endOfOutput(double ratio) const;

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
    // Source samples read and output samples queued since the stream started; once the source
    // has ended, the first bounds the second.
    long long m_sourceRead = 0;
    long long m_outputQueued = 0;
    bool m_sourceEnded = false;
};
} // namespace velmor::audio
