/*
 * Turns the answers of a neural model into gains or target magnitudes for spectral frames and
 * rebuilds those frames in their original order. Samples enter through the time-domain process,
 * the base calls processInPlace or the list form, and both reach runFrame, which pairs queued
 * frames with queued model outputs and calls resynthesise. A separate ring of raw input serves
 * bypass. Frames are configured only once adoptModel and setFormat have both supplied their part,
 * in either order. One recursive mutex guards this state, because the locked methods call one
 * another.
 */
#include "neural/processing/NeuralProcessor.h"

#include "core/files/File.h"
#include "core/localization/Translator.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** RMS over every channel. */
float rmsOf(const Signal32& signal)
{
    const int samples = signal.getNumSamples();
    // Returning here avoids 0/0 below; an empty signal therefore counts as silent at the gate.
    if (signal.getNumChannels() == 0 || samples == 0)
        return 0.0f;
    double sum = 0.0;
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        const float* x = signal.getReadPointer(c);
        for (int i = 0; i < samples; ++i)
            sum += static_cast<double>(x[i]) * x[i];
    }
    return static_cast<float>(std::sqrt(sum / (static_cast<double>(samples) * signal.getNumChannels())));
}
} // namespace

NeuralProcessor::NeuralProcessor()
{
    m_lowLatencyWindow = false;
}

NeuralProcessor::~NeuralProcessor() = default;

bool NeuralProcessor::loadModel(const files::File& file)
{
    // The model is read into a local with no lock held, so processing can go on meanwhile. Success
    // is not tested here: adoptModel checks isLoaded and handles both outcomes.
    neural::NeuralModel model;
    model.loadModel(file);
    return adoptModel(model);
}

bool NeuralProcessor::loadModel(const std::shared_ptr<files::InputStream>& stream)
{
    neural::NeuralModel model;
    model.loadModel(stream);
    return adoptModel(model);
}

bool NeuralProcessor::adoptModel(const neural::NeuralModel& model)
{
    // The lock is held across the whole exchange, so no frame sees the new model with the old
    // frame size. It must be recursive, since setFormat and reset lock it again.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_model = model;
    m_loadError = model.getLoadError();
    // Both formats are emptied first, so that after a failed load setFormat cannot work with the
    // rates of the previous model.
    m_modelInputFormat = AudioFormat();
    m_modelOutputFormat = AudioFormat();
    if (!model.isLoaded())
    {
        // Pass-through until another model loads.
        configureFrames(0, 0);
        reset();
        return false;
    }
    m_modelInputFormat.setSampleRate(model.m_sampleRate);
    m_modelInputFormat.createDefaultChannelMapping(model.m_inputChannels);
    m_modelOutputFormat.setSampleRate(model.m_sampleRate);
    m_modelOutputFormat.createDefaultChannelMapping(model.m_outputChannels);
    // The stream formats already stored are applied again, because frame and hop depend on the
    // model as well as on the stream. This lets a model load before or after the format is set.
    if (!setFormat(m_inputFormat, m_outputFormat))
    {
        configureFrames(0, 0);
        reset();
        // Refused at the stream's rate, not merely waiting for a format.
        return m_loadError.empty();
    }
    return true;
}

void NeuralProcessor::setSilenceFrameLimit(int64_t frames)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The running count of silent frames is left as it is, so a limit lowered below that count
    // closes the gate at the next silent frame.
    m_silenceFrameLimit = frames;
}

bool NeuralProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!BaseAudioProcessor::setFormat(input, output))
        return false;
    // Without a loaded model these formats are the empty ones left by adoptModel. The test must
    // come before the scale, which divides by the model's rate.
    if (m_modelInputFormat.getNumChannels() < 1 || m_modelInputFormat.getSampleRate() <= 0.0 ||
        m_modelOutputFormat.getNumChannels() < 1 || m_modelOutputFormat.getSampleRate() <= 0.0)
        return false;
    if (input.getSampleRate() != output.getSampleRate() || input.getSpeakers() != output.getSpeakers())
        return false;

    // A scale of 0 means pass-through and is also the result when the input format is still unset.
    int scale = 0;
    if (m_inputFormat.getNumChannels() > 0 && m_inputFormat.getSampleRate() > 0.0)
    {
        // The ratio is rounded up to a power of two. With a 48000 Hz model, 44100 Hz gives log2 of
        // about -0.12, so p is 0 and the scale 1; 88200 Hz gives 0.88, so p is 1 and the scale 2.
        // At 24000 Hz p is -1, and 0.5 rounds to the even 0 in the default rounding mode.
        const double p = std::ceil(std::log2(m_inputFormat.getSampleRate() / m_model.m_sampleRate));
        scale = static_cast<int>(std::nearbyint(std::exp2(p)));
    }
    if (scale < 1)
    {
        configureFrames(0, 0);
        reset();
    }
    else if (static_cast<long long>(m_model.m_baseFrameSize) * scale > maxScaledFrameSize)
    {
        // A model rate far below the stream's would take a frame (and a delay) of seconds.
        m_loadError = localization::translate("Unable to load model");
        configureFrames(0, 0);
        reset();
        return false;
    }
    else
    {
        // An earlier call may have left the refusal message of another stream rate, so the model's
        // own message is put back.
        m_loadError = m_model.getLoadError();
        // The phase transform is twice the frame long, the length estimatePhases expects (4 * bins
        // - 4).
        m_phaseFft.allocate(2 * m_model.m_baseFrameSize * scale);
        configureFrames(m_model.m_baseFrameSize * scale, m_model.m_baseHopSize * scale);
        prepareBuffers();
    }
    return true;
}

void NeuralProcessor::setEstimatedBlockSize(int samples)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseSpectralProcessor::setEstimatedBlockSize(samples);
    // The dry queue and its output buffer depend on the block size, so the buffers are sized
    // again; before frames and channels are known this does nothing.
    prepareBuffers();
}

void NeuralProcessor::generateWindows()
{
    const int n = m_frameSize;
    const int h = m_hopSize;
    m_synthesisOffset = 1;
    m_overlapCount = 2;
    // The synthesis support of two hops has to fit inside the frame; otherwise start would be
    // negative and the loop would write outside the window. Both windows are left empty instead.
    if (n < 1 || h < 1 || 2 * h > n)
    {
        m_analysisWindow = Signal32();
        m_synthesisWindow = Signal32();
        return;
    }
    Signal32 analysis(1, n);
    Signal32 synthesis(1, n, 0.0f);
    std::vector<double> a(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        // The half-sample shift keeps every value above zero, which matters because the synthesis
        // window divides by it.
        a[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / n);
        analysis.getWritePointer(0)[i] = static_cast<float>(a[static_cast<size_t>(i)]);
    }
    const int start = (n - 2 * h) / 2;
    float* s = synthesis.getWritePointer(0);
    for (int j = 0; j < 2 * h; ++j)
    {
        // This Hann shape spans two hops, so values one hop apart add up to 1: the cosine changes
        // sign and cancels. Dividing by the analysis window cancels that window where the frames
        // overlap, and the factor 1/n is applied here too. Changing one window without the other
        // breaks the constant sum.
        const double g = 0.5 - 0.5 * std::cos(twoPi * (j + 0.5) / (2 * h));
        s[start + j] = static_cast<float>(g / (n * a[static_cast<size_t>(start + j)]));
    }
    m_analysisWindow = analysis.createMultichannelSignal(std::max(1, m_inputFormat.getNumChannels()));
    // Widened to every output channel whatever the model's window channel mode: a single
    // synthesis channel would silence the others.
    m_synthesisWindow = synthesis.createMultichannelSignal(std::max(1, m_outputFormat.getNumChannels()));
}

ProcessingInfo NeuralProcessor::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ProcessingInfo info = BaseSpectralProcessor::getProcessingInfo();
    // A delay of zero means that no frames are in use, so the model adds none. Otherwise its
    // latency counts in scaled hops: 3 frames at a hop of 480 add 1440 samples.
    if (info.processingDelay > 0)
        info.processingDelay += m_model.m_latency * m_hopSize;
    return info;
}

void NeuralProcessor::reset()
{
    flush();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.clear();
    m_modelOutputQueue.clear();
    m_ready.clear();
    m_readyWaiting = false;
    // Resetting the model below drops the answers it still owed, so a count left over here would
    // discard valid outputs of the new stream.
    m_outputsToDiscard = 0;
    m_dryQueue.clear();
    m_model.reset();
    m_inputLevel = np_settings::startRMS;
    // A new stream starts with the gate as after construction.
    m_silent = true;
    m_silentFrameCount = 0;
}

void NeuralProcessor::prepareBuffers()
{
    const int channels = m_inputFormat.getNumChannels();
    // This is also reached before a model or format is known; runFrame sizes its slots itself, so
    // skipping is enough.
    if (m_frameSize < 1 || channels < 1)
        return;
    // For a frame of 2048 there are 1025 bins, the doubled spectrum has 2049 and the saturation
    // frame 4096 samples. These sizes must agree with those in estimatePhases, or it allocates
    // while processing.
    const int bins = m_frameSize / 2 + 1;
    const int modelChannels = std::max(1, m_modelInputFormat.getNumChannels());
    const int outputChannels = std::max(1, m_modelOutputFormat.getNumChannels());
    // The frames that wait for the model's latency, one being added and one leaving.
    const size_t waiting = static_cast<size_t>(std::max(0, m_model.m_latency)) + 2;
    m_pending.reserve(waiting);
    for (auto& slot : m_pending.slots())
    {
        slot.spectrum.ensureDimensions(channels, bins);
        slot.magnitudes.ensureDimensions(channels, bins);
        slot.phases.ensureDimensions(channels, bins);
    }
    m_modelOutputQueue.reserve(waiting);
    for (auto& slot : m_modelOutputQueue.slots())
        slot.ensureDimensions(outputChannels, bins);
    m_model.prepare(modelChannels);
    m_ready.reserve(2);
    for (auto& slot : m_ready.slots())
        slot.ensureDimensions(channels, bins);
    // The gate hands this unit mask to processModelOutput in place of a model answer.
    m_ones.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        vo::setToValue(1.0f, m_ones.getWritePointer(c), bins);
    m_modelInput.ensureDimensions(modelChannels, bins);
    m_modelInputWork.ensureDimensions(modelChannels, bins);
    m_channelWork.ensureDimensions(channels, bins);
    m_weights.ensureDimensions(channels, bins);
    m_product.ensureDimensions(channels, bins);
    m_weighted.ensureDimensions(channels, bins);
    m_polar.ensureDimensions(channels, bins);
    m_doubled.ensureDimensions(channels, 2 * bins - 1);
    m_saturationFrame.ensureDimensions(channels, 4 * bins - 4);
    m_saturated.ensureDimensions(channels, 2 * bins - 1);
    m_saturatedPhases.ensureDimensions(channels, 2 * bins - 1);
    m_estimatedPhases.ensureDimensions(channels, bins);
    // The input that has not left yet: the delay and a large block.
    const int delay = (m_model.m_latency + 4) * m_hopSize + m_frameSize;
    const int block = std::max(8192, getEstimatedBlockSize());
    m_dryQueue.reserve(channels, delay + 2 * block);
    m_dryOutput.ensureDimensions(channels, block);
}

Signal32 NeuralProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The input is queued before the base runs, so the samples this very call may release are
    // already there for a bypassed output.
    m_dryQueue.add(input);
    Signal32 output = BaseSpectralProcessor::process(input, bypass);
    const int length = output.getNumSamples();
    if (!bypass)
    {
        // As many dry samples are dropped as processed ones leave, which keeps the queue aligned
        // and lets bypass be switched between calls without a jump in delay.
        m_dryQueue.skip(length);
        // However a model's stored values combine, no non-finite sample leaves.
        for (int c = 0; c < output.getNumChannels(); ++c)
        {
            const float* samples = output.getReadPointer(c);
            for (int i = 0; i < length; ++i)
                if (!std::isfinite(samples[i]))
                    output.getWritePointer(c)[i] = 0.0f;
        }
        return output;
    }
    // No block with channels has arrived yet, so there is nothing to delay.
    if (!m_dryQueue.hasChannels())
        return Signal32();
    // Only the length of the base's output is used; its samples are replaced by the same number of
    // queued input samples.
    m_dryQueue.get(length, m_dryOutput);
    return m_dryOutput;
}

void NeuralProcessor::closeGate()
{
    // Frames the model took but has not answered leave as they came; its answers to them,
    // due once it runs again, are dropped. The newest slot is the frame in hand, not yet taken.
    for (size_t i = 0; i + 1 < m_pending.size(); ++i)
    {
        auto& frame = m_pending[i];
        if (!frame.passed)
        {
            frame.passed = true;
            ++m_outputsToDiscard;
        }
    }
    m_silent = true;
}

bool NeuralProcessor::processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    runFrame(spectrum, frame, bypass);
    // Zero spectra happen while the latency fills, and more than one can leave when a frame
    // releases others queued behind it. The flag tells the list form that this frame has already
    // run, so the model does not take it twice.
    if (m_ready.size() != 1)
    {
        m_readyWaiting = true;
        return false;
    }
    // Storage is exchanged, not copied: the base's spectrum becomes the next ready slot.
    std::swap(spectrum, m_ready.front());
    m_ready.clear();
    return true;
}

std::vector<ComplexSignal32> NeuralProcessor::process(const ComplexSignal32& spectrum, const Signal32& frame,
                                                      bool bypass)
{
    // After processInPlace returned false the results already lie in m_ready; only a direct call
    // runs the frame here.
    if (!m_readyWaiting)
        runFrame(spectrum, frame, bypass);
    m_readyWaiting = false;
    std::vector<ComplexSignal32> results;
    for (size_t i = 0; i < m_ready.size(); ++i)
    {
        // Copies: the slots keep their own storage.
        const ComplexSignal32& ready = m_ready[i];
        ComplexSignal32 copy(ready.getNumChannels(), ready.getNumSamples());
        for (int c = 0; c < ready.getNumChannels(); ++c)
            vo::copy(ready.getReadPointer(c), copy.getWritePointer(c), ready.getNumSamples());
        results.push_back(std::move(copy));
    }
    m_ready.clear();
    return results;
}

void NeuralProcessor::runFrame(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    m_ready.clear();
    const int channels = spectrum.getNumChannels();
    const int bins = spectrum.getNumSamples();
    // Every frame gets a slot, gated or not, because the queue alone fixes the order of leaving.
    // The slot is reused, so the passed mark of its former frame must be cleared.
    PendingFrame& pending = m_pending.pushBack();
    pending.passed = false;
    pending.spectrum.ensureDimensions(channels, bins);
    pending.magnitudes.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        vo::copy(spectrum.getReadPointer(c), pending.spectrum.getWritePointer(c), bins);
        vo::calcMagnitudes(spectrum.getReadPointer(c), pending.magnitudes.getWritePointer(c), bins);
    }

    bool passed = false;
    if (m_silenceFrameLimit > 0)
    {
        // A single frame at or above the threshold opens the gate at once and restarts the count.
        if (rmsOf(frame) >= np_settings::silenceThreshold)
        {
            m_silentFrameCount = 0;
            m_silent = false;
        }
        else
        {
            ++m_silentFrameCount;
            // With a limit of 100, the first 99 silent frames after sound still go to the model
            // and the 100th closes the gate. While it is closed, silent frames pass without
            // waiting for the limit, as they do at the start of a stream.
            if (m_silent || m_silentFrameCount >= m_silenceFrameLimit)
            {
                if (!m_silent)
                    closeGate();
                passed = true;
                if (m_ones.getNumChannels() != channels || m_ones.getNumSamples() != bins)
                {
                    m_ones.ensureDimensions(channels, bins);
                    for (int c = 0; c < channels; ++c)
                        vo::setToValue(1.0f, m_ones.getWritePointer(c), bins);
                }
                // The return value is ignored, since a passed frame leaves unchanged; the call
                // lets an override see gated frames too.
                processModelOutput(pending.magnitudes, m_ones);
            }
        }
    }

    if (passed)
    {
        pending.passed = true;
    }
    else
    {
        // Phases are computed only for frames the model takes; passed frames leave as copies of
        // their spectrum and never need them.
        pending.phases.ensureDimensions(channels, bins);
        for (int c = 0; c < channels; ++c)
            vo::calcPhases(spectrum.getReadPointer(c), pending.phases.getWritePointer(c), bins);
        const Signal32& magnitudes = pending.magnitudes;

        const Signal32* modelInput =
            &ensureChannelFormat(magnitudes, m_modelInputFormat.getNumChannels(), m_modelInputWork);
        if (m_model.m_normalise && channels > 0 && bins > 0)
        {
            double energy = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const float* m = magnitudes.getReadPointer(c);
                for (int k = 0; k < bins; ++k)
                    energy += static_cast<double>(m[k]) * m[k];
            }
            const float level = static_cast<float>(std::sqrt(energy / (static_cast<double>(bins) * channels)));
            const double release = std::exp2(-static_cast<double>(m_model.m_baseHopSize) /
                                             (m_model.m_levelTimeConstant * m_inputFormat.getSampleRate()));
            // The follower jumps up to a louder frame at once and falls gradually, so a sudden
            // onset is not multiplied by the high gain of a quiet passage.
            if (m_inputLevel < level)
                m_inputLevel = level;
            else
                m_inputLevel = static_cast<float>((1.0 - release) * level + release * m_inputLevel);
            // The small constant keeps the gain finite when the level reaches zero. With an input
            // gain of 0 dB, a level of 1 and a frame of 1024, the gain is 446.68 / 32.0001, about
            // 13.96.
            const double gain = std::pow(10.0, m_model.m_inputGain / 20.0) * np_settings::modelInputGain /
                                (m_inputLevel * std::sqrt(static_cast<double>(m_frameSize)) + 0.0001);
            // The scaled input goes to its own buffer because modelInput may point at the pending
            // magnitudes, which resynthesise later needs unscaled.
            m_modelInput.ensureDimensions(modelInput->getNumChannels(), modelInput->getNumSamples());
            for (int c = 0; c < modelInput->getNumChannels(); ++c)
                vo::constantMultiply(modelInput->getReadPointer(c), static_cast<float>(gain),
                                     m_modelInput.getWritePointer(c), modelInput->getNumSamples());
            modelInput = &m_modelInput;
        }
        const neural::Tensor<float>& outputs = m_model.processFrame(*modelInput);
        // One call may answer no frame or several; the first extent is their number. An empty
        // tensor is tested first, so its extent is not asked for.
        const int ready = outputs.getNumElements() == 0 ? 0 : outputs.getExtent(0);
        for (int i = 0; i < ready; ++i)
        {
            // Answers arrive in the order the model took the frames, so the ones owed to frames
            // passed by closeGate come first and are dropped before any is queued.
            if (m_outputsToDiscard > 0)
                --m_outputsToDiscard;
            else
                m_model.readFrame(outputs, i, bins, m_modelOutputQueue.pushBack());
        }
    }

    const size_t latency = static_cast<size_t>(std::max(0, m_model.m_latency));
    // Only the front may leave, so a frame still waiting holds back all behind it and the order is
    // kept.
    while (!m_pending.empty())
    {
        PendingFrame& front = m_pending.front();
        if (front.passed)
        {
            // A passed frame has no answer to wait for, so the queue length stands in for the
            // latency: with latency 3 it leaves once three newer frames are behind it, and with
            // latency 0 at once.
            if (m_pending.size() <= latency)
                break;
            ComplexSignal32& result = m_ready.pushBack();
            result.ensureDimensions(front.spectrum.getNumChannels(), front.spectrum.getNumSamples());
            for (int c = 0; c < front.spectrum.getNumChannels(); ++c)
                vo::copy(front.spectrum.getReadPointer(c), result.getWritePointer(c), front.spectrum.getNumSamples());
        }
        else
        {
            if (m_modelOutputQueue.empty())
                break;
            // The result is built before either queue is popped, because resynthesise reads both
            // front slots in place.
            resynthesise(front, m_modelOutputQueue.front(), bypass, m_ready.pushBack());
            m_modelOutputQueue.popFront();
        }
        m_pending.popFront();
    }
}

namespace
{
void copySpectrum(const ComplexSignal32& from, ComplexSignal32& to)
{
    to.ensureDimensions(from.getNumChannels(), from.getNumSamples());
    for (int c = 0; c < from.getNumChannels(); ++c)
        vo::copy(from.getReadPointer(c), to.getWritePointer(c), from.getNumSamples());
}
} // namespace

void NeuralProcessor::resynthesise(const PendingFrame& frame, const Signal32& modelOutput, bool bypass,
                                   ComplexSignal32& result)
{
    const Signal32& m = frame.magnitudes;
    const int channels = m.getNumChannels();
    const int bins = m.getNumSamples();
    const Signal32& output = ensureChannelFormat(modelOutput, m_inputFormat.getNumChannels(), m_channelWork);
    if (output.getNumSamples() != bins || output.getNumChannels() != channels)
    {
        // A model frame of another size cannot be paired: the frame leaves unchanged.
        copySpectrum(frame.spectrum, result);
        return;
    }
    // This runs before the bypass test, so an override with state of its own keeps receiving
    // frames while bypassed.
    const Signal32 gains = processModelOutput(m, output);
    if (bypass)
    {
        copySpectrum(frame.spectrum, result);
        return;
    }
    // For kind 1 the gains are the output magnitudes themselves; otherwise they are a mask
    // multiplied by the input magnitudes.
    if (m_model.m_outputKind == 1)
    {
        m_weights.ensureDimensions(channels, bins);
        for (int c = 0; c < channels; ++c)
        {
            const float* input = m.getReadPointer(c);
            const float* target = gains.getReadPointer(c);
            float* w = m_weights.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
            {
                // The weight says how much of the target the input already accounts for. Input 0.5
                // and target 1 give 0.5; input 1 and target 0.5 give 2, clamped to 1. A zero
                // target under a nonzero input gives infinity, which also clamps to 1.
                const float v = input[k] / target[k] + 1e-12f;
                // 0/0 keeps the input phase.
                w[k] = std::isnan(v) ? 1.0f : std::clamp(v, 0.0f, 1.0f);
            }
        }
        result.setFromPolar(gains, estimatePhases(m_weights, m, frame.phases));
        return;
    }
    m_product.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        vo::multiply(m.getReadPointer(c), gains.getReadPointer(c), m_product.getWritePointer(c), bins);
    result.setFromPolar(m_product, estimatePhases(gains, m, frame.phases));
}

Signal32 NeuralProcessor::processModelOutput(const Signal32&, const Signal32& modelOutput)
{
    return modelOutput;
}

Signal32 NeuralProcessor::estimatePhases(const Signal32& weights, const Signal32& magnitudes, const Signal32& phases)
{
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    const int length = 4 * bins - 4;
    // Without at least two bins and a transform of matching length there is no resynthesis to take
    // phases from, so the input phases serve unchanged.
    if (channels == 0 || bins < 2 || m_phaseFft.getLength() != length)
        return phases;

    m_weighted.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        vo::multiply(weights.getReadPointer(c), magnitudes.getReadPointer(c), m_weighted.getWritePointer(c), bins);
    m_polar.setFromPolar(m_weighted, phases);
    // The upper half of the doubled spectrum is zero, so the inverse transform yields the frame at
    // twice the sampling density. This gives harmonics made by the saturation room above the
    // original band, while bin i still stands for the same frequency.
    m_doubled.ensureDimensions(channels, 2 * bins - 1);
    for (int c = 0; c < channels; ++c)
    {
        auto* z = m_doubled.getWritePointer(c);
        vo::copy(m_polar.getReadPointer(c), z, bins);
        vo::setToValue(std::complex<float>(0.0f, 0.0f), z + bins, bins - 1);
    }
    Signal32& x = m_saturationFrame;
    x.ensureDimensions(channels, length);
    m_phaseFft.inverseReal(m_doubled, x);
    // Dividing by the RMS drives the arctangent equally hard for quiet and loud frames. The tiny
    // addend keeps k finite for an all-zero frame, whose samples then stay zero.
    const float k = 1.1885022f / (rmsOf(x) + 1e-12f);
    for (int c = 0; c < channels; ++c)
    {
        float* samples = x.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            samples[i] = std::atan(samples[i] * k);
    }
    m_saturated.ensureDimensions(channels, length / 2 + 1);
    m_phaseFft.forwardReal(x, m_saturated);
    m_saturatedPhases.ensureDimensions(channels, length / 2 + 1);
    for (int c = 0; c < channels; ++c)
        vo::calcPhases(m_saturated.getReadPointer(c), m_saturatedPhases.getWritePointer(c), length / 2 + 1);

    // This is the bin nearest 1 kHz: for a frame of 2048 at 48000 Hz, 42.67 rounds to 43, so bins
    // 0 to 42 keep the input phase. The minimum holds the limit within the spectrum at very low
    // rates.
    const int lowBins =
        std::min(m_frameSize / 2, static_cast<int>(std::lround(m_frameSize * 1000.0 / m_inputFormat.getSampleRate())));
    m_estimatedPhases.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* w = weights.getReadPointer(c);
        const float* s = m_saturatedPhases.getReadPointer(c);
        const float* p = phases.getReadPointer(c);
        float* out = m_estimatedPhases.getWritePointer(c);
        for (int i = 0; i < bins; ++i)
        {
            const float blend = i < lowBins ? 1.0f : w[i];
            out[i] = (1.0f - blend) * s[i] + blend * p[i];
        }
    }
    return m_estimatedPhases;
}

Signal32 NeuralProcessor::ensureChannelFormat(const Signal32& signal, int channels)
{
    // A signal without channels is returned as it is, which also keeps the channel count out of
    // the division below.
    if (signal.getNumChannels() == channels || signal.getNumChannels() == 0)
        return signal;
    if (signal.getNumChannels() == 1)
        return signal.createMultichannelSignal(channels);
    // Averaging rather than summing keeps the level: stereo samples 0.2 and 0.6 become 0.4 in
    // every output channel.
    const Signal32 mono = Signal32::sumChannels(signal) * (1.0f / static_cast<float>(signal.getNumChannels()));
    return mono.createMultichannelSignal(channels);
}

const Signal32& NeuralProcessor::ensureChannelFormat(const Signal32& signal, int channels, Signal32& work)
{
    const int from = signal.getNumChannels();
    const int samples = signal.getNumSamples();
    if (from == channels || from == 0)
        return signal;
    // At least one channel is made, since the mean is built in the first row even when channels is
    // 0. The returned reference to work holds only until work is used again.
    work.ensureDimensions(std::max(1, channels), samples);
    float* first = work.getWritePointer(0);
    vo::copy(signal.getReadPointer(0), first, samples);
    if (from > 1)
    {
        // The mean as sumChannels and a scale make it, rounding alike.
        for (int c = 1; c < from; ++c)
            vo::add(first, signal.getReadPointer(c), first, samples);
        vo::constantMultiply(first, 1.0f / static_cast<float>(from), first, samples);
    }
    for (int c = 1; c < channels; ++c)
        vo::copy(first, work.getWritePointer(c), samples);
    return work;
}

void NeuralProcessor::DryDelay::reserve(int channels, int samples)
{
    // A ring with the same channels and enough room is kept together with its queued samples. A
    // replacement starts empty, and the next add sets the channel count.
    if (m_ring.getNumChannels() != channels || m_ring.getNumSamples() < samples)
    {
        m_ring = Signal32(channels, samples);
        m_channels = -1;
        m_start = 0;
        m_count = 0;
    }
}

void NeuralProcessor::DryDelay::grow(int samples)
{
    // The new size must be at least m_count. Samples are unwrapped to the front: with size 8,
    // start 6 and count 4, slots 6, 7, 0 and 1 move to 0 to 3, so m_start becomes 0.
    Signal32 larger(m_channels, samples);
    const int size = m_ring.getNumSamples();
    for (int c = 0; c < m_channels; ++c)
        for (int i = 0; i < m_count; ++i)
            larger.getWritePointer(c)[i] = m_ring.getReadPointer(c)[(m_start + i) % size];
    m_ring = std::move(larger);
    m_start = 0;
}

void NeuralProcessor::DryDelay::add(const Signal32& block)
{
    const int n = block.getNumSamples();
    if (n == 0 || block.getNumChannels() == 0)
        return;
    if (block.getNumChannels() != m_channels)
    {
        m_channels = block.getNumChannels();
        m_start = 0;
        m_count = 0;
        // A ring with more channels than needed is reused; only the first m_channels rows are then
        // read and written.
        if (m_ring.getNumChannels() < m_channels)
            m_ring = Signal32(m_channels, std::max(m_ring.getNumSamples(), 2 * n));
    }
    // Growing comes before end is computed, since it moves the queued samples and changes the
    // size. Doubling the need keeps further growth rare, and it also gives a ring of size 0 its
    // first room.
    if (m_count + n > m_ring.getNumSamples())
        grow(2 * (m_count + n));
    const int size = m_ring.getNumSamples();
    const int end = (m_start + m_count) % size;
    // The block is written in up to two parts. With size 8, start 3, count 4 and 3 new samples,
    // end is 7: one sample goes to slot 7 and two go to slots 0 and 1.
    const int first = std::min(n, size - end);
    for (int c = 0; c < m_channels; ++c)
    {
        float* ring = m_ring.getWritePointer(c);
        vo::copy(block.getReadPointer(c), ring + end, first);
        if (n > first)
            vo::copy(block.getReadPointer(c) + first, ring, n - first);
    }
    m_count += n;
}

void NeuralProcessor::DryDelay::skip(int n)
{
    // Asking for more than is queued empties the queue and no further, so m_count cannot become
    // negative.
    const int skipped = std::clamp(n, 0, m_count);
    // A ring without storage would make the modulo divide by zero.
    if (m_ring.getNumSamples() > 0)
        m_start = (m_start + skipped) % m_ring.getNumSamples();
    m_count -= skipped;
}

void NeuralProcessor::DryDelay::get(int n, Signal32& out)
{
    const int channels = std::max(0, m_channels);
    const int taken = std::clamp(n, 0, m_count);
    out.ensureDimensions(channels, n);
    const int size = m_ring.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        float* destination = out.getWritePointer(c);
        const int first = std::min(taken, size - m_start);
        vo::copy(m_ring.getReadPointer(c) + m_start, destination, first);
        if (taken > first)
            vo::copy(m_ring.getReadPointer(c), destination + first, taken - first);
        // When fewer than n samples are queued, the rest is silence, so the output always has the
        // length asked for.
        if (n > taken)
            vo::setToZero(destination + taken, n - taken);
    }
    // The read position moves only after the loop, because every channel has to start from the
    // same m_start.
    skip(taken);
}

void NeuralProcessor::DryDelay::clear() noexcept
{
    // The storage stays for reuse; the count of -1 makes the next block set the channels anew.
    m_channels = -1;
    m_start = 0;
    m_count = 0;
}
} // namespace velmor::audio
