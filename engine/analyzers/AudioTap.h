#pragma once

#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "engine/EngineStates.h"
#include "engine/realtime/SampleRing.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velmor::audio
{

/** What the engine feeds its input and output to: producers hand it blocks from any thread, and
    a 40 ms timer on the message thread takes them apart in analysis blocks (20 ms unless a
    subclass says otherwise) and passes each to analyze. The panels that show the analysis build
    on it from above the engine.

    Producers never wait for the analysis: blocks go through a lock-free ring sized by setFormat,
    so addAudio neither locks nor allocates. One producer at a time; setFormat and reset must not
    overlap a producer's call (the engine holds its analyzer lock for it); reset may. */
class AudioTap : public velmor::audio::BaseAudioWriter, public juce::Timer
{
public:
    AudioTap();
    ~AudioTap() override;

    /** The engine's entry; the caller has decided whether the block is silent. */
    void addAudio(const velmor::audio::Signal32& block, bool silent, int64_t position);

    /** For other producers: tests silence itself and advances the position while playing. */
    int write(const velmor::audio::Signal32& block) override;
    virtual void setFormat(const velmor::audio::AudioFormat& format);
    /** Drops what is queued; safe while a producer writes. */
    virtual void reset();
    void timerCallback() override;
    virtual void playbackStateChanged(PlaybackState oldState, PlaybackState newState);
    /** One analysis block; false when the display has nothing more to show until sound
        arrives. Runs on the message thread under m_mutex. */
    virtual bool analyze(const velmor::audio::Signal32& block, int64_t position) = 0;

    /** Frames queued and not yet analysed. */
    int64_t getQueuedFrames() const { return m_ring.getQueuedFrames(); }
    int getBlockSize() const { return m_blockSize; }
    int getHopSize() const { return m_hopSize; }
    bool isAnalysisSuspended() const { return m_analysisSuspended.load(); }
    const velmor::audio::AudioFormat& getFormat() const { return m_format; }

    /** True when the block holds no samples or its RMS over all channels is at most 1e-10. */
    static bool isSilent(const velmor::audio::Signal32& block);

    /** The engine's state as last reported; the engine writes it before it calls
        playbackStateChanged. */
    std::atomic<PlaybackState> m_playbackState{PlaybackState::Stopped};

protected:
    /** After a timer step that analysed something: a panel repaints. */
    virtual void analysisStepDone() {}

    std::atomic<int64_t> m_position{0};
    std::atomic<int> m_silentSamples{0};
    std::atomic<bool> m_analysisSuspended{true};
    std::recursive_mutex m_mutex;
    velmor::audio::AudioFormat m_format;
    int m_blockSize = 0;
    int m_hopSize = 0;

private:
    /** Sizes the ring for the format: a second of audio may be queued before it overflows. */
    void sizeQueue();
    /** Consumer side: skips what was written before the last reset. */
    void applyReset();

    velmor::audio::SampleRing m_ring;
    // The largest block a producer may hand over in one call.
    static constexpr int maxBlockFrames = 65536;
    std::atomic<int> m_overflows{0};
    // The producer's write count at the last reset not yet applied, or -1.
    std::atomic<int64_t> m_resetTo{-1};
    int m_overflowsReported = 0;
    velmor::audio::Signal32 m_analysisBlock;
};

} // namespace velmor::audio
