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
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_model = model;
    m_loadError = model.getLoadError();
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
    m_silenceFrameLimit = frames;
}

bool NeuralProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!BaseAudioProcessor::setFormat(input, output))
        return false;
    if (m_modelInputFormat.getNumChannels() < 1 || m_modelInputFormat.getSampleRate() <= 0.0 ||
        m_modelOutputFormat.getNumChannels() < 1 || m_modelOutputFormat.getSampleRate() <= 0.0)
        return false;
    if (input.getSampleRate() != output.getSampleRate() || input.getSpeakers() != output.getSpeakers())
        return false;

    int scale = 0;
    if (m_inputFormat.getNumChannels() > 0 && m_inputFormat.getSampleRate() > 0.0)
    {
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
        m_loadError = m_model.getLoadError();
        m_phaseFft.allocate(2 * m_model.m_baseFrameSize * scale);
        configureFrames(m_model.m_baseFrameSize * scale, m_model.m_baseHopSize * scale);
    }
    return true;
}

void NeuralProcessor::generateWindows()
{
    const int n = m_frameSize;
    const int h = m_hopSize;
    m_synthesisOffset = 1;
    m_overlapCount = 2;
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
        a[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / n);
        analysis.getWritePointer(0)[i] = static_cast<float>(a[static_cast<size_t>(i)]);
    }
    const int start = (n - 2 * h) / 2;
    float* s = synthesis.getWritePointer(0);
    for (int j = 0; j < 2 * h; ++j)
    {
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
    m_outputsToDiscard = 0;
    m_dryQueue.clear();
    m_model.reset();
    m_inputLevel = np_settings::startRMS;
    // A new stream starts with the gate as after construction.
    m_silent = true;
    m_silentFrameCount = 0;
}

Signal32 NeuralProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_dryQueue.add(input);
    Signal32 output = BaseSpectralProcessor::process(input, bypass);
    const int length = output.getNumSamples();
    if (!bypass)
    {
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
    return m_dryQueue.get(length);
}

void NeuralProcessor::closeGate()
{
    // Frames the model took but has not answered leave as they came; its answers to them,
    // due once it runs again, are dropped.
    for (auto& frame : m_pending)
    {
        if (!frame.passed)
        {
            frame.passed = true;
            ++m_outputsToDiscard;
        }
    }
    m_silent = true;
}

std::vector<ComplexSignal32> NeuralProcessor::process(const ComplexSignal32& spectrum, const Signal32& frame,
                                                      bool bypass)
{
    PendingFrame pending;
    pending.spectrum = spectrum;
    pending.magnitudes = spectrum.getMagnitudeSignal();

    bool passed = false;
    if (m_silenceFrameLimit > 0)
    {
        if (rmsOf(frame) >= np_settings::silenceThreshold)
        {
            m_silentFrameCount = 0;
            m_silent = false;
        }
        else
        {
            ++m_silentFrameCount;
            if (m_silent || m_silentFrameCount >= m_silenceFrameLimit)
            {
                if (!m_silent)
                    closeGate();
                passed = true;
                processModelOutput(pending.magnitudes,
                                   Signal32(spectrum.getNumChannels(), spectrum.getNumSamples(), 1.0f));
            }
        }
    }

    if (passed)
    {
        pending.passed = true;
        m_pending.push_back(std::move(pending));
    }
    else
    {
        pending.phases = spectrum.getPhaseSignal();
        const Signal32 magnitudes = pending.magnitudes;
        m_pending.push_back(std::move(pending));

        const int channels = magnitudes.getNumChannels();
        const int bins = magnitudes.getNumSamples();
        Signal32 modelInput = ensureChannelFormat(magnitudes, m_modelInputFormat.getNumChannels());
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
            if (m_inputLevel < level)
                m_inputLevel = level;
            else
                m_inputLevel = static_cast<float>((1.0 - release) * level + release * m_inputLevel);
            const double gain = std::pow(10.0, m_model.m_inputGain / 20.0) * np_settings::modelInputGain /
                                (m_inputLevel * std::sqrt(static_cast<double>(m_frameSize)) + 0.0001);
            modelInput = modelInput * static_cast<float>(gain);
        }
        for (auto& output : m_model.process(modelInput))
        {
            if (m_outputsToDiscard > 0)
                --m_outputsToDiscard;
            else
                m_modelOutputQueue.push_back(std::move(output));
        }
    }

    std::vector<ComplexSignal32> results;
    const size_t latency = static_cast<size_t>(std::max(0, m_model.m_latency));
    while (!m_pending.empty())
    {
        PendingFrame& front = m_pending.front();
        if (front.passed)
        {
            if (m_pending.size() <= latency)
                break;
            results.push_back(front.spectrum);
        }
        else
        {
            if (m_modelOutputQueue.empty())
                break;
            results.push_back(resynthesise(front, m_modelOutputQueue.front(), bypass));
            m_modelOutputQueue.pop_front();
        }
        m_pending.pop_front();
    }
    return results;
}

ComplexSignal32 NeuralProcessor::resynthesise(const PendingFrame& frame, const Signal32& modelOutput, bool bypass)
{
    const Signal32& m = frame.magnitudes;
    const int channels = m.getNumChannels();
    const int bins = m.getNumSamples();
    Signal32 output = ensureChannelFormat(modelOutput, m_inputFormat.getNumChannels());
    if (output.getNumSamples() != bins || output.getNumChannels() != channels)
    {
        // A model frame of another size cannot be paired: the frame leaves unchanged.
        return frame.spectrum;
    }
    Signal32 result = processModelOutput(m, output);
    if (m_model.m_outputKind == 1)
    {
        if (bypass)
            return frame.spectrum;
        Signal32 weights(channels, bins);
        for (int c = 0; c < channels; ++c)
        {
            const float* input = m.getReadPointer(c);
            const float* target = result.getReadPointer(c);
            float* w = weights.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
            {
                const float v = input[k] / target[k] + 1e-12f;
                // 0/0 keeps the input phase.
                w[k] = std::isnan(v) ? 1.0f : std::clamp(v, 0.0f, 1.0f);
            }
        }
        return ComplexSignal32::fromPolar(result, estimatePhases(weights, m, frame.phases));
    }
    if (bypass)
        return frame.spectrum;
    return ComplexSignal32::fromPolar(m * result, estimatePhases(result, m, frame.phases));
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
    if (channels == 0 || bins < 2 || m_phaseFft.getLength() != length)
        return phases;

    ComplexSignal32 doubled(channels, 2 * bins - 1);
    const ComplexSignal32 y = ComplexSignal32::fromPolar(weights * magnitudes, phases);
    for (int c = 0; c < channels; ++c)
    {
        auto* z = doubled.getWritePointer(c);
        vo::copy(y.getReadPointer(c), z, bins);
        vo::setToValue(std::complex<float>(0.0f, 0.0f), z + bins, bins - 1);
    }
    Signal32 x(channels, length);
    m_phaseFft.inverseReal(doubled, x);
    const float k = 1.1885022f / (rmsOf(x) + 1e-12f);
    for (int c = 0; c < channels; ++c)
    {
        float* samples = x.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            samples[i] = std::atan(samples[i] * k);
    }
    ComplexSignal32 saturated(channels, length / 2 + 1);
    m_phaseFft.forwardReal(x, saturated);
    const Signal32 saturatedPhases = saturated.getPhaseSignal();

    const int lowBins =
        std::min(m_frameSize / 2, static_cast<int>(std::lround(m_frameSize * 1000.0 / m_inputFormat.getSampleRate())));
    Signal32 result(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* w = weights.getReadPointer(c);
        const float* s = saturatedPhases.getReadPointer(c);
        const float* p = phases.getReadPointer(c);
        float* out = result.getWritePointer(c);
        for (int i = 0; i < bins; ++i)
        {
            const float blend = i < lowBins ? 1.0f : w[i];
            out[i] = (1.0f - blend) * s[i] + blend * p[i];
        }
    }
    return result;
}

Signal32 NeuralProcessor::ensureChannelFormat(const Signal32& signal, int channels)
{
    if (signal.getNumChannels() == channels || signal.getNumChannels() == 0)
        return signal;
    if (signal.getNumChannels() == 1)
        return signal.createMultichannelSignal(channels);
    const Signal32 mono = Signal32::sumChannels(signal) * (1.0f / static_cast<float>(signal.getNumChannels()));
    return mono.createMultichannelSignal(channels);
}
} // namespace velmor::audio
