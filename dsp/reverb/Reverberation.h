#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/FractionalDelay.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/processor/UpdateSequencer.h"
#include "dsp/restoration/SampleFifo.h"
#include "dsp/reverb/Dispersion.h"
#include "dsp/reverb/EarlyReflections.h"
#include "dsp/reverb/FdnReverb.h"
#include "dsp/reverb/InputHistory.h"
#include "dsp/reverb/Panning.h"
#include "dsp/reverb/PreDelay.h"
#include "dsp/reverb/RandomReverb.h"
#include "dsp/reverb/UpdateClock.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::audio
{
enum class ReverbAlgorithm : std::int32_t
{
    vividHall = 0,
    legacyHall = 1
};

/** The complete algorithmic reverb: early reflections and one of two late reverbs, through a
    pre-delay, stereo spread, per-channel gains and an optional dispersion all-pass, plus the dry
    input in the output layout.

    Early reflections are rebuilt on a worker thread of their own, which also runs the new filter
    over the recent input until it has caught up with the stream; the audio thread only swaps a
    caught-up filter in at the start of a block, with a one-block crossfade, and never waits for
    the worker: it tries the hand-over lock and leaves the swap to a later block when it is busy.
    With a processing latency set, blocks run on a pool thread in pieces of half that latency.
    Lock order: the queue mutex, then the state mutex, then the rebuild mutex; never the other
    way round. The hand-over, pointer, history and pool-piece locks are taken last, one at a
    time. Designs that parameter changes need (dispersion, the late reverbs' filters and curves)
    are made on a settings updater and handed over the same way, so that no change allocates
    on the audio thread. */
class Reverberation : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        dryLevel = 0,
        dryMute,
        reverbLevel,
        reverbMute,
        erBoost,
        erMute,
        algorithm,
        earlyReflectionsType,
        reverbTime,
        freeze,
        roomSize,
        preDelay,
        stereoSpread,
        dispersion,
        swirl,
        bloom,
        modulationRate,
        modulationDepth,
        decayEq = 18,
        outputEq = 37,
        numParameters = 56
    };

    Reverberation();
    ~Reverberation() override;

    /** False for unequal rates or a format without speakers; the processing setup then stays. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Also makes the paths a change can switch on ready for blocks of this size. */
    void setEstimatedBlockSize(int samples) override;
    bool allowChannelCountChange() const override { return true; }
    /** Stores the value and hands it on to the early reflections and the late reverb in use when
        they have the index. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    /** One block on the calling thread, or, with a processing latency, through the pool (the
        output then trails the input and varies in length). */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The same into outputs[0], whose storage is reused when it is large enough and not shared:
        without a processing latency, steady processing allocates nothing. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override { return "Roomcast 2"; }

    /** One block on the calling thread; what process and each pool piece run. The result is one
        of two kept blocks, so a caller that lets go of the previous result before the next call
        makes it allocate nothing. */
    Signal32 processBlock(const Signal32& input, bool bypass);
    /** The same into output, whose storage is reused when it is large enough and not shared. */
    void processBlock(const Signal32& input, bool bypass, Signal32& output);
    /** Waits for every pool piece and drops its result; abandons a waiting rebuild and drops a
        finished one. */
    void clearProcessingQueue();

    /** The processing latency in samples: 0, 512, 1024, 2048, 4096 or 8192. Any other value
        processes on the calling thread. Empties the pool's queue and input. */
    void setProcessingLatency(int samples);
    int getPoolBlockSize() const;

    /** Writers handed every returned block, under the state mutex; not owned. */
    void addOutputTap(BaseAudioWriter* writer);
    void removeOutputTap(BaseAudioWriter* writer);

    /** The input laid out as the output format. */
    Signal32 convertChannelFormat(const Signal32& input) const;
    /** Moves the full-range channels towards their mono mix: spread 0 is the mix, 1 unchanged. */
    Signal32 applyStereoSpread(const Signal32& signal, float spread) const;
    /** Each channel by its gain, gliding from current to target over the block after a change. */
    static Signal32 applySmoothScaling(const std::vector<float>& target, const std::vector<float>& current,
                                       const Signal32& signal);
    /** The same written into (or, with accumulate, added onto) output, which has signal's size;
        ramp is working storage. */
    static void applySmoothScaling(const std::vector<float>& target, const std::vector<float>& current,
                                   const Signal32& signal, Signal32& output, bool accumulate, Signal32& ramp);
    /** Designs the dispersion response for the current setting into the pending slot. */
    void updateDispersionFilter();

    BaseLateReverb* getLateReverb() const { return m_lateReverb.load(); }
    std::shared_ptr<EarlyReflections> getEarlyReflections() const;
    /** The gains the three paths move to, one per output channel. */
    std::vector<float> getDryGains() const;
    std::vector<float> getReverbGains() const;
    std::vector<float> getEarlyReflectionsGains() const;
    int getPreDelaySamples() const;

private:
    using Updater = UpdateSequencer<bool>;

    /** A rebuilt filter that has run over the input up to position; what the audio thread
        answers is left in the flags. */
    struct Offer
    {
        std::shared_ptr<EarlyReflections> filter;
        std::int64_t position = 0;
        std::uint64_t generation = 0;
        /** The stream has moved past position: the worker catches up and offers again. */
        bool stale = false;
        /** Settings or format changed since the build: the worker drops it. */
        bool rejected = false;
        /** The filter swapped out, left for the worker to free. */
        std::shared_ptr<EarlyReflections> retired;
    };

    /** A piece of pool processing, kept from call to call so that the pool allocates nothing. */
    struct PoolPiece
    {
        Signal32 input;
        Signal32 output;
        bool bypass = false;
        std::exception_ptr error;
    };

    void initialiseParameters();
    /** Sizes the pieces and rings of the pool for the formats and the piece length. */
    void preparePool();
    void runPool();
    /** Waits for the oldest piece not collected yet; appends its output to the pool's output
        when keep is true. Rethrows what the piece threw. */
    void collectOldestPiece(bool keep);
    void resetState();
    void updateState();
    /** Makes the late reverb the one "Algorithm" chooses and brings it up to date; the update
        pass also resets one it switches to. */
    void followAlgorithm(bool updatePass);
    void postRebuild();
    /** Hands the settings rebuild (the late reverb's designs, the dispersion stage) to its
        updater. */
    void postSettings();
    /** On the settings updater: what was asked for, designed for the current settings and
        handed to the audio thread at a block boundary; what it replaced is freed here. */
    bool rebuildSettings();
    bool rebuildEarlyReflections();
    /** Runs the filter over the held input from position primed on; returns the new position. */
    std::int64_t catchUp(EarlyReflections& filter, std::int64_t primed, std::uint64_t generation, Signal32& chunk);
    bool isAbandoned(std::uint64_t generation) const;
    /** Into gains, which keeps its storage once it has one entry per output channel. */
    void gainsFor(float level, int firstPlacement, std::vector<float>& gains) const;
    void computeDryGains();
    void computeReverbGains();
    void computeEarlyReflectionsGains();
    void updateModulation();
    bool isModulating() const;
    /** Runs the unheard modulation delay once over silence at a new block size and clears it,
        so that switching it on allocates nothing. */
    void primeModulationDelay(int blockSize);
    /** Makes the idle late reverb and the unheard modulation delay ready for blocks of
        blockSize, so that switching either on allocates nothing. */
    void prepareIdlePaths(int blockSize);
    void swapInEarlyReflections(std::int64_t blockStart, const Signal32& input, Signal32& early);
    Signal32 tap(const Signal32& block);
    /** The input laid out as the output format: input itself when the layouts agree, else
        converted into the kept block. */
    const Signal32& convertChannelFormat(const Signal32& input, Signal32& converted) const;
    /** Moves the full-range channels of signal towards their mono mix, in place. */
    void applyStereoSpreadInPlace(Signal32& signal, float spread);
    float value(int index) const { return getParameterValue(index); }
    bool isOn(int index) const { return getParameterValue(index) != 0.0f; }

    mutable std::recursive_mutex m_mutex;
    std::recursive_mutex m_queueMutex;
    /** Held while a rebuild reads the late reverbs and while setFormat changes them. */
    std::mutex m_rebuildMutex;
    /** Guards the early-reflections pointer, which other threads read while it is swapped. */
    mutable std::mutex m_earlyPointerMutex;
    std::unique_ptr<Updater> m_earlyReflectionsUpdater;
    /** Rebuilds of other settings, beside the early reflections' (whose jobs wait for hand-over). */
    std::unique_ptr<Updater> m_settingsUpdater;
    /** Advanced by a format change: a settings rebuild begun before it is dropped. */
    std::uint64_t m_settingsGeneration = 0;
    /** What the next settings rebuild is asked to make. */
    std::atomic<bool> m_dispersionRequested{false}, m_lateRebuildRequested{false};
    std::mutex m_offerMutex;
    Offer m_offer;
    /** Advanced whenever a rebuild in progress no longer fits (a discard, a format change). */
    std::atomic<std::uint64_t> m_rebuildGeneration{0};
    std::atomic<bool> m_closing{false};
    std::atomic<int> m_lastBlockSize{0};
    /** Parameter values set so far, and their count when setFormat built the early reflections
        (-1 once an update pass has looked at it): marks with no value set since then ask for
        the reflections setFormat made already. */
    std::atomic<long> m_parameterSets{0};
    long m_setsAtFormat = -1;
    /** The same count when a reset last designed the dispersion from the values. */
    long m_setsAtReset = -1;
    /** The formats a rebuild builds for, under the rebuild mutex. */
    AudioFormat m_rebuildInput, m_rebuildOutput;

    InputHistory m_inputHistory;
    SampleFifo m_poolInput;
    SampleFifo m_poolOutput;
    std::array<PoolPiece, 8> m_pieces;
    /** Pieces handed to the pool thread, finished by it and collected, counted from the start;
        under the piece mutex. */
    long m_piecesQueued = 0, m_piecesDone = 0, m_piecesCollected = 0;
    bool m_poolStop = false;
    std::mutex m_pieceMutex;
    std::condition_variable m_pieceQueued, m_pieceDone;
    std::thread m_poolThread;
    std::array<Signal32, 2> m_poolResults;
    int m_lastPoolResult = 0;
    std::vector<BaseAudioWriter*> m_outputTaps;
    std::vector<float> m_dryGainsTarget, m_reverbGainsTarget, m_erGainsTarget;
    std::vector<float> m_dryGainsCurrent, m_reverbGainsCurrent, m_erGainsCurrent;
    std::atomic<int> m_poolBlockSize{0};
    bool m_wasBypassed = false;
    float m_silenceSeconds = 0.0f;
    UpdateClock m_sinceUpdate;
    bool m_ready = false;

    std::shared_ptr<EarlyReflections> m_earlyReflections;
    std::atomic<BaseLateReverb*> m_lateReverb{nullptr};
    RandomReverb m_randomReverb;
    FdnReverb m_fdnReverb;
    Signal32 m_pendingDispersionIR;
    /** Planned where the format is set, for the dispersion designs. */
    FourierTransform m_dispersionTransform;
    int m_dispersionTransformSize = 0;
    Dispersion m_dispersionFilter;
    FractionalDelay m_modulationDelay;
    /** The block size the unheard modulation delay was last run at. */
    int m_modulationPreparedFor = 0;
    PreDelay m_lateReverbPreDelay;
    PreDelay m_earlyReflectionsPreDelay;
    Panning m_panning;
    /** Working blocks of the audio thread, kept so that steady processing allocates nothing. */
    Signal32 m_silentInput, m_modulated, m_lateOut, m_earlyOut, m_freshEarly, m_converted, m_mix, m_ramp;
    std::array<Signal32, 2> m_returned;
    int m_lastReturned = 0;

    std::array<TypedProcessorParameter<float>, 40> m_floats;
    std::array<BoolProcessorParameter, 14> m_switches;
    TypedProcessorParameter<ReverbAlgorithm> m_algorithm;
    TypedProcessorParameter<EarlyReflectionsType> m_type;
    /** Dry, reverb and early-reflection placement (pans then divergences); outside the table. */
    std::array<TypedProcessorParameter<float>, 18> m_placement;
};
} // namespace velmor::audio
