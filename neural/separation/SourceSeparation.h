#pragma once

#include "core/tasks/ThreadPool.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/SignalQueue.h"
#include "neural/model/NeuralModel.h"
#include "neural/separation/RandomAccessAudioProcessor.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::audio
{
namespace ss_settings
{
/** Target level of the normalised model input (56 dB). */
constexpr float modelInputGain = 630.957275f;
/** Start value of the input level follower (18 dB). */
constexpr float startRMS = 7.943282f;
} // namespace ss_settings

/** Splits music into five stems with one neural model per stem and remixes them with a gain,
    a switch and a sensitivity per stem.

    Frames are analysed on the thread that supplies the input and sent to the models in batches
    of 64, each stem's on a worker thread of its own, so the five models run in parallel and the
    caller only mixes finished frames; handing a batch over allocates nothing. Without a source
    the output lags the input by the reported processing delay (aligned with it, as the
    spectral processors are); with a source the processor reads ahead by itself and the output
    starts at the processing position.

    The five models come in stem order (vocals, piano, bass, drums, other) through setModels,
    which refuses models it cannot run. Without models the input passes through.
*/
class SourceSeparation : public RandomAccessAudioProcessor
{
public:
    static constexpr int stemCount = 5;
    /** Frames per model evaluation. */
    static constexpr int batchFrames = 64;

    /** threadCount workers (at least two) run the fill and seek tasks; the five stem workers
        are separate, so a fill task waiting for the stems it started never blocks them. */
    explicit SourceSeparation(int threadCount = ThreadPool::hardwareThreadCount());
    ~SourceSeparation() override;

    /** Takes five models in stem order and builds the format state. Refuses (false, models
        dropped, pass-through) any other count, a model whose frame or hop cannot be cut, or
        models that disagree in rate, frame or hop; getModelError says why. */
    bool setModels(std::vector<neural::NeuralModel> models);
    /** Translated: why the models given were refused (a model that failed to load gives its
        own load error), or that no models are installed when none were given; empty while
        models run. */
    std::string getModelError() const;
    bool hasModels() const noexcept { return !m_models.empty(); }

    /** Rebuilds frames, windows, transforms and resamplers from the first model and the format. */
    void updateFormatState();

    /** Refuses input and output that differ in channel count or sample rate. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Without a source, how many samples the output is held back (it stays aligned). */
    ProcessingInfo getProcessingInfo() const override;
    /** Nothing while a source is set; otherwise drops everything buffered. Raises a failure a
        model task left behind. */
    void reset() override;
    void setProcessingPosition(int64_t position) override;
    /** Keeps the reader and reads ahead from the processing position on the pool. */
    void setSource(std::shared_ptr<BaseAudioReader> reader) override;
    /** Stream mode returns every sample up to the reported delay before the input's end (with
        bypass, the input itself); with a source, the next block from the processing position,
        shorter while the models have not caught up. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;

    /** The five masks of one frame from the five model outputs: exp(z_k - mean + s_k / 50),
        normalised to sum to just under 1; sensitivities in percent. */
    static std::array<Signal32, stemCount> computeMasks(const std::array<Signal32, stemCount>& outputs,
                                                        const std::array<float, stemCount>& sensitivities);
    /** The same into masks, whose storage is kept when it has the outputs' bins. */
    static void computeMasks(const std::array<Signal32, stemCount>& outputs,
                             const std::array<float, stemCount>& sensitivities, std::array<Signal32, stemCount>& masks);

    int getFrameLength() const noexcept { return m_frameLength; }
    int getHop() const noexcept { return m_hop; }
    int getOverlapCount() const noexcept { return m_overlapCount; }
    int getRateFactor() const noexcept { return m_rateFactor; }
    bool getResampleInput() const noexcept { return m_resampleInput; }
    bool getResampleOutput() const noexcept { return m_resampleOutput; }
    float getLevel() const noexcept { return m_level; }
    int64_t getProcessingPosition() const noexcept { return m_processingPosition; }
    /** Bin below which the remix keeps every frame's own phase. */
    int getPhaseKeepBins() const noexcept { return m_phaseKeepBins; }

protected:
    /** One analysed frame in its slot of the frame ring, with the five models' outputs. */
    struct SeparationFrame
    {
        float inputGain = 0.0f;
        Signal32 magnitude;
        Signal32 phase;
        std::array<Signal32, stemCount> stemOutputs;
        bool leadIn = false;
    };

    SeparationFrame& frameAt(int64_t index) { return m_frames[static_cast<size_t>(index) % m_frames.size()]; }
    /** Slots of the frame ring and the batch inputs, made at format time. */
    void allocateFrames(int channels, int bins, size_t capacity);
    /** With the ring full: waits for the models and mixes what they finished (stream mode),
        and only when that frees nothing makes the ring larger. */
    void makeRoom();
    /** Overlaps one finished frame into the accumulator and queues its hop. */
    void mixFrame(const SeparationFrame& frame, bool bypass);

    void addFramesFromReader(int count);
    /** count samples of queue into block, keeping block's storage when it has that shape. */
    static void takeFromQueue(SignalQueue<Signal32>& queue, int count, Signal32& block);
    void addToInputQueue(const Signal32& signal);
    void addSeparationFrame(const Signal32& frame, bool leadIn);
    void processInputBlocks();
    /** Runs one stem's model on an input set; its outputs belong to the frames from that stem's
        count of finished frames on, up to limit. */
    void runStemTask(int stem, size_t inputSet, int64_t limit, int bins);
    /** count: output samples wanted in the queue, or -1 for every ready frame. */
    void mixToOutputQueue(int count, bool bypass);
    void internalReset();
    void waitForFillTask();
    void waitForStemTasks();
    /** Hands a batch to a stem's worker once its previous one has finished (and is collected). */
    void submitStemTask(int stem, size_t inputSet, int64_t limit, int bins);
    /** Waits for a stem's worker and keeps its failure for the next reset. */
    void collectStem(int stem);
    void stemWorkerLoop(int stem);
    /** Waits for a finished or running task and keeps its failure for the next reset. */
    void collect(std::future<void>& task);
    void queueFill(int64_t position, int hops);
    bool stemTasksIdle() const;
    /** How far stream mode holds its output back: more than the pipeline can lag. */
    void computeStreamDelay();

    std::array<TypedProcessorParameter<float>, stemCount> m_stemGains;
    std::array<TypedProcessorParameter<float>, stemCount> m_stemSensitivities;
    std::array<BoolProcessorParameter, stemCount> m_stemSwitches;

    std::vector<neural::NeuralModel> m_models;
    std::string m_modelError;

    /** Guards m_stemDone, which the stem tasks advance. */
    mutable std::mutex m_readyMutex;
    /** Ring of frame slots, reused in turn: frames are counted from the last reset; those
        from m_consumed to m_submitted are with the models, those up to m_written wait for
        the next batch. */
    std::vector<SeparationFrame> m_frames;
    int64_t m_written = 0;
    int64_t m_submitted = 0;
    int64_t m_consumed = 0;
    /** Per stem, how many frames have that stem's output. */
    std::array<int64_t, stemCount> m_stemDone{};
    int64_t m_batchCount = 0;
    /** The bypass of the running process call, for mixing that makeRoom does. */
    bool m_mixBypass = false;
    /** A stem's worker thread and its one job, reused batch after batch. */
    struct StemWorker
    {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable wake;
        bool queued = false;
        bool stopping = false;
        size_t inputSet = 0;
        int64_t limit = 0;
        int bins = 0;
        std::exception_ptr failure;
    };
    mutable std::array<StemWorker, stemCount> m_stemWorkers;
    std::future<void> m_fillTask;
    /** The first failure of a model, seek or fill task, raised by the next reset. */
    std::exception_ptr m_taskFailure;
    std::shared_ptr<ThreadPool> m_pool;

    bool m_firstFrame = true;
    int m_hop = 0;
    int m_frameLength = 0;
    int m_overlapCount = 0;
    int m_phaseKeepBins = 0;
    int m_streamDelay = 0;
    int64_t m_streamConsumed = 0;
    int64_t m_streamReturned = 0;
    Signal32 m_analysisWindow;
    Signal32 m_synthesisWindow;
    SignalQueue<Signal32> m_inputQueue;
    SignalQueue<Signal32> m_outputQueue;
    /** Stream mode: the input delayed alike, returned under bypass. */
    SignalQueue<Signal32> m_dryQueue;
    FourierTransform m_fft;
    FourierTransform m_doubleFft;
    Signal32 m_accumulator;
    int64_t m_processingPosition = 0;
    bool m_resampleInput = false;
    bool m_resampleOutput = false;
    SampleRateConversion m_inputResampler;
    std::unique_ptr<SampleRateConversion> m_outputResampler;
    AudioFormat m_processingFormat;
    int m_rateFactor = 1;
    float m_level = ss_settings::startRMS;
    // Working storage of the frame analysis and the mix, kept from frame to frame.
    Signal32 m_frameScratch;
    Signal32 m_windowedScratch;
    ComplexSignal32 m_spectrumScratch;
    std::array<Signal32, stemCount> m_mixMasks;
    Signal32 m_leadScratch;
    Signal32 m_remix;
    ComplexSignal32 m_doubled;
    Signal32 m_saturated;
    ComplexSignal32 m_resaturated;
    ComplexSignal32 m_mixSpectrum;
    Signal32 m_synthesised;
    Signal32 m_hopBlock;
    /** Two sets, alternating: a batch's tasks read theirs while the next batch is built. */
    std::array<std::vector<Signal32>, 2> m_batchInputs;
    /** The blocks process returns, taken from the queues into the same storage each time. */
    Signal32 m_dryBlock;
    Signal32 m_wetBlock;
};
} // namespace velmor::audio
