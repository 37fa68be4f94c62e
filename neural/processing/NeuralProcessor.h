#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/signal/AudioFormat.h"
#include "neural/model/NeuralModel.h"
#include "neural/tensor/SlotRing.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velmor::files
{
class File;
class InputStream;
} // namespace velmor::files

namespace velmor::audio
{
namespace np_settings
{
/** Target level of the normalised model input (53 dB). */
constexpr float modelInputGain = 446.68369f;
/** Start value of the input level follower (18 dB). */
constexpr float startRMS = 7.943282f;
/** A frame below this RMS level (-192 dB) counts as silent. */
constexpr float silenceThreshold = 2.5118843e-10f;
} // namespace np_settings

/** Runs a streaming neural model on the magnitude spectrum of every frame and resynthesises
    the frame from the mask or magnitudes it returns.

    Frame and hop follow the model's own sizes, scaled to the sample rate by a power of two.
    Every frame, whether the model answers it or the silence gate passes it, leaves the same
    model latency later, so the reported delay holds on both paths and across the gate's
    changes. Until a model has loaded and the format is set, audio passes through untouched;
    a failed load returns it to that state and keeps a translated message.

    Frames, queues and work buffers are kept between frames and sized when the format is set,
    so that steady processing allocates nothing.
*/
class NeuralProcessor : public BaseSpectralProcessor
{
public:
    /** Largest frame a model may take at the stream's rate; a model whose frame, scaled to
        the stream, is longer is refused with "Unable to load model". */
    static constexpr int maxScaledFrameSize = 65536;

    NeuralProcessor();
    ~NeuralProcessor() override;

    /** Loads a model and fills the model formats; on failure the processor passes audio
        through and getLoadError says why. Never throws. */
    bool loadModel(const files::File& file);
    bool loadModel(const std::shared_ptr<files::InputStream>& stream);
    const std::string& getLoadError() const noexcept { return m_loadError; }

    /** Consecutive silent frames after which frames pass the model by; 0 or less: never. */
    void setSilenceFrameLimit(int64_t frames);

    /** False when the base refuses, no model is loaded, or input and output differ in rate or
        speakers. An input rate at most half the model's passes audio through. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Sizes the bypass queue for blocks this large. */
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Starts a new stream: queues, model state, level follower and silence gate. */
    void reset() override;
    /** With bypass the model still runs, and the output is the input itself, delayed alike. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    /** Runs the frame; when it makes exactly one spectrum (the steady state), that spectrum
        replaces this one. Otherwise the spectra wait for the list form, which the base calls
        next. */
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    /** Hann analysis; a Hann synthesis support of two hops centred in the frame. */
    void generateWindows() override;

    /** Turns one model output frame (in the input's channel count) into the gain mask or the
        magnitudes for the paired input frame. The base returns the model output. A result
        sharing a buffer that the processor keeps is read before the next frame and let go. */
    virtual Signal32 processModelOutput(const Signal32& inputMagnitudes, const Signal32& modelOutput);
    /** Phases to resynthesise with: weights 1 keep the input phase, weights 0 take the phase of
        a soft-saturated resynthesis; below 1 kHz the input phase always stays. The result
        shares a work buffer of the processor, overwritten by the next call. */
    virtual Signal32 estimatePhases(const Signal32& weights, const Signal32& magnitudes, const Signal32& phases);

    /** The signal itself with that many channels, else the mean of its channels in each. */
    static Signal32 ensureChannelFormat(const Signal32& signal, int channels);
    /** The same without allocating once work is large enough: the signal itself, or work
        holding the mean of its channels in each of channels. */
    static const Signal32& ensureChannelFormat(const Signal32& signal, int channels, Signal32& work);

    const neural::NeuralModel& getModel() const noexcept { return m_model; }

protected:
    neural::NeuralModel m_model;
    AudioFormat m_modelInputFormat;
    AudioFormat m_modelOutputFormat;
    int64_t m_silenceFrameLimit = -1;
    FourierTransform m_phaseFft;
    float m_inputLevel = np_settings::startRMS;
    bool m_silent = true;
    int64_t m_silentFrameCount = 0;

private:
    /** One input frame waiting for its turn to leave. */
    struct PendingFrame
    {
        ComplexSignal32 spectrum;
        Signal32 magnitudes;
        Signal32 phases;
        /** Passed by the silence gate: leaves unchanged, the latency later. */
        bool passed = false;
    };

    /** The raw input, from which a bypassed stream is taken exactly: a ring of samples that
        grows only past the largest backlog seen. */
    class DryDelay
    {
    public:
        /** Room for this many samples of channels without growing. */
        void reserve(int channels, int samples);
        /** Ignores empty blocks; a block of another channel count discards what was queued. */
        void add(const Signal32& block);
        void skip(int n);
        /** Removes n samples into out (its storage kept when large enough). */
        void get(int n, Signal32& out);
        void clear() noexcept;
        /** False until a block has set the channel count. */
        bool hasChannels() const noexcept { return m_channels > 0; }

    private:
        void grow(int samples);

        Signal32 m_ring;
        int m_channels = -1;
        int m_start = 0;
        int m_count = 0;
    };

    bool adoptModel(const neural::NeuralModel& model);
    void closeGate();
    /** Runs one frame; the spectra that became ready are left in m_ready. */
    void runFrame(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass);
    void resynthesise(const PendingFrame& frame, const Signal32& modelOutput, bool bypass, ComplexSignal32& result);
    /** Sizes the queues and work buffers for the present model and format. */
    void prepareBuffers();

    neural::SlotRing<PendingFrame> m_pending;
    neural::SlotRing<Signal32> m_modelOutputQueue;
    /** Spectra made by the last frame, and whether the list form still has to hand them on. */
    neural::SlotRing<ComplexSignal32> m_ready;
    bool m_readyWaiting = false;
    /** Model outputs still owed for frames that the gate passed on after the model took them. */
    int64_t m_outputsToDiscard = 0;
    DryDelay m_dryQueue;
    Signal32 m_dryOutput;
    // Work buffers of the frame path, kept between frames.
    Signal32 m_ones;
    Signal32 m_modelInput;
    Signal32 m_modelInputWork;
    Signal32 m_channelWork;
    Signal32 m_weights;
    Signal32 m_product;
    Signal32 m_weighted;
    ComplexSignal32 m_polar;
    ComplexSignal32 m_doubled;
    Signal32 m_saturationFrame;
    ComplexSignal32 m_saturated;
    Signal32 m_saturatedPhases;
    Signal32 m_estimatedPhases;
    std::string m_loadError;
};
} // namespace velmor::audio
