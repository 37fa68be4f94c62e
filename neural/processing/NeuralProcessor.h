#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/SignalQueue.h"
#include "neural/model/NeuralModel.h"

#include <cstdint>
#include <deque>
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
    ProcessingInfo getProcessingInfo() const override;
    /** Starts a new stream: queues, model state, level follower and silence gate. */
    void reset() override;
    /** With bypass the model still runs, and the output is the input itself, delayed alike. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    /** Hann analysis; a Hann synthesis support of two hops centred in the frame. */
    void generateWindows() override;

    /** Turns one model output frame (in the input's channel count) into the gain mask or the
        magnitudes for the paired input frame. The base returns the model output. */
    virtual Signal32 processModelOutput(const Signal32& inputMagnitudes, const Signal32& modelOutput);
    /** Phases to resynthesise with: weights 1 keep the input phase, weights 0 take the phase of
        a soft-saturated resynthesis; below 1 kHz the input phase always stays. */
    virtual Signal32 estimatePhases(const Signal32& weights, const Signal32& magnitudes, const Signal32& phases);

    /** The signal itself with that many channels, else the mean of its channels in each. */
    static Signal32 ensureChannelFormat(const Signal32& signal, int channels);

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

    bool adoptModel(const neural::NeuralModel& model);
    void closeGate();
    ComplexSignal32 resynthesise(const PendingFrame& frame, const Signal32& modelOutput, bool bypass);

    std::deque<PendingFrame> m_pending;
    std::deque<Signal32> m_modelOutputQueue;
    /** Model outputs still owed for frames that the gate passed on after the model took them. */
    int64_t m_outputsToDiscard = 0;
    /** The raw input, from which a bypassed stream is taken exactly. */
    SignalQueue<Signal32> m_dryQueue;
    std::string m_loadError;
};
} // namespace velmor::audio
