/*
 * Turns the output of a neural model into a gain for each channel and frequency bin, and steers
 * the model through a control layer inserted into it. transferParameters writes the settings to
 * that layer: offsets per bin from the three emphasis bands and one offset from the sensitivity.
 * It runs after a parameter, model or format change and before each block. processModelOutput
 * limits the model's mask by the maximum attenuation and keeps two envelopes, which takeEnvelopes
 * copies out for display. m_mutex guards the model, the layer and the envelopes; until a model is
 * adopted, blocks pass unchanged.
 */
#include "processors/neural/BaseRNAProcessor.h"

#include "core/files/File.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/Butterworth.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "dsp/signal/VectorOperations.h"
#include "neural/model/NeuralModel.h"
#include "processors/neural/BaseRNAUI.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
struct FloatRow
{
    int index;
    const char* name;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
    int decimals;
    int scale;
};

// Each row names its own parameter, so the order of the rows has no effect; parameters are
// registered in index order by the constructor. The rows in Hz pass 1 as scale, the others 0.
constexpr FloatRow floatRows[] = {
    {BaseRNAProcessor::sensitivityIndex, "Sensitivity", "%", -100.0f, 100.0f, 0.0f, 1, 0},
    {BaseRNAProcessor::maximumAttenuationIndex, "Maximum Attenuation", "dB", -60.0f, 0.0f, -60.0f, 1, 0},
    {BaseRNAProcessor::lowShelfFrequencyIndex, "Low Shelf Frequency", "Hz", 20.0f, 20000.0f, 100.0f, 0, 1},
    {BaseRNAProcessor::lowShelfEmphasisIndex, "Low Shelf Emphasis", "%", -100.0f, 100.0f, 0.0f, 0, 0},
    {BaseRNAProcessor::lowShelfSlopeIndex, "Low Shelf Slope", "% / oct.", 3.0f, 96.0f, 12.0f, 0, 0},
    {BaseRNAProcessor::peakFrequencyIndex, "Peak Frequency", "Hz", 20.0f, 20000.0f, 500.0f, 0, 1},
    {BaseRNAProcessor::peakEmphasisIndex, "Peak Emphasis", "%", -100.0f, 100.0f, 0.0f, 0, 0},
    {BaseRNAProcessor::peakBandwidthIndex, "Peak Bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 0, 0},
    {BaseRNAProcessor::peakSlopeIndex, "Peak Slope", "% / oct.", 3.0f, 96.0f, 12.0f, 0, 0},
    {BaseRNAProcessor::highShelfFrequencyIndex, "High Shelf Frequency", "Hz", 20.0f, 20000.0f, 8000.0f, 0, 1},
    {BaseRNAProcessor::highShelfEmphasisIndex, "High Shelf Emphasis", "%", -100.0f, 100.0f, 0.0f, 0, 0},
    {BaseRNAProcessor::highShelfSlopeIndex, "High Shelf Slope", "% / oct.", 3.0f, 96.0f, 12.0f, 0, 0},
};

struct SwitchRow
{
    int index;
    const char* name;
};

constexpr SwitchRow switchRows[] = {
    {BaseRNAProcessor::lowShelfEnableIndex, "Low Shelf Enable"},
    {BaseRNAProcessor::peakEnableIndex, "Peak Enable"},
    {BaseRNAProcessor::highShelfEnableIndex, "High Shelf Enable"},
    {BaseRNAProcessor::soloNoiseIndex, "Solo Noise"},
};

// The switch table alone decides the kind of a parameter. A new switch needs a row there, or the
// constructor would register the slot of the same index in m_floats, which no row has initialised.
bool isSwitch(int index)
{
    return std::any_of(std::begin(switchRows), std::end(switchRows),
                       [index](const SwitchRow& row) { return row.index == index; });
}
} // namespace

BaseRNAProcessor::BaseRNAProcessor(const std::string& modelName, bool invertControl)
{
    for (const auto& row : floatRows)
        m_floats[static_cast<size_t>(row.index)].initialize(row.name, row.unit, row.minimum, row.maximum,
                                                            row.defaultValue, row.decimals, row.scale);
    for (const auto& row : switchRows)
        m_switches[static_cast<size_t>(row.index)].initialize(row.name, "", false);
    // Both arrays are addressed by the parameter index itself, so for a given index one of them
    // holds the parameter and the other an unused slot.
    for (int i = 0; i < numParameters; ++i)
    {
        if (isSwitch(i))
            addParameter(&m_switches[static_cast<size_t>(i)]);
        else
            addParameter(&m_floats[static_cast<size_t>(i)]);
    }
    setSilenceFrameLimit(silentFrames);
    // An empty name leaves the processor without a model. The result of loading is not passed on
    // here; after a failure getModelLoadError holds the message.
    if (!modelName.empty())
        loadModel(modelName, invertControl);
}

BaseRNAProcessor::~BaseRNAProcessor() = default;

bool BaseRNAProcessor::loadModel(const std::string& modelName, bool invertControl)
{
    const std::string path = neural::NeuralModel::getModelPath(modelName);
    {
        // The path is stored before the file is read, so after a failed load getModelFilePath
        // names the file that was tried, even if an earlier model is still at work.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_modelFilePath = path;
    }
    // Read and checked whole outside the processing lock: a slow disk never stalls a block.
    neural::NeuralModel fresh;
    fresh.loadModel(files::File(path));
    return adopt(fresh, invertControl);
}

bool BaseRNAProcessor::loadModel(const std::shared_ptr<files::InputStream>& stream, bool invertControl)
{
    // A model from a stream leaves m_modelFilePath as it was.
    neural::NeuralModel fresh;
    fresh.loadModel(stream);
    return adopt(fresh, invertControl);
}

bool BaseRNAProcessor::adopt(neural::NeuralModel& fresh, bool invertControl)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!fresh.isLoaded())
    {
        m_modelLoadError =
            fresh.getLoadError().empty() ? localization::translate("Unable to load model") : fresh.getLoadError();
        // The reader's reason: what is wrong with the file.
        if (!fresh.getLoadFailureReason().empty())
            m_modelLoadError += " (" + fresh.getLoadFailureReason() + ")";
        return false;
    }
    // The layer inserted here is the one kept later as m_controlLayer, to which transferParameters
    // writes.
    auto control = std::make_shared<neural::ControlLayer>(invertControl);
    fresh.insertLayer(steeredLayer, "control", control);

    AudioFormat modelInput;
    modelInput.setSampleRate(fresh.m_sampleRate);
    modelInput.createDefaultChannelMapping(fresh.m_inputChannels);
    AudioFormat modelOutput;
    modelOutput.setSampleRate(fresh.m_sampleRate);
    modelOutput.createDefaultChannelMapping(fresh.m_outputChannels);

    // A model that the stream's format refuses is no working model: keep the one that works.
    const neural::NeuralModel previous = m_model;
    const AudioFormat previousInput = m_modelInputFormat;
    const AudioFormat previousOutput = m_modelOutputFormat;
    m_model = fresh;
    m_modelInputFormat = modelInput;
    m_modelOutputFormat = modelOutput;
    // The base class's setFormat is called on purpose: the override goes by m_controlLayer, which
    // still belongs to the state before, and for a first model it would choose the pass-through.
    // Without a stream format yet, there is nothing to check and the model is taken.
    if (getInputFormat().getNumChannels() > 0 && !NeuralProcessor::setFormat(getInputFormat(), getOutputFormat()))
    {
        m_model = previous;
        m_modelInputFormat = previousInput;
        m_modelOutputFormat = previousOutput;
        NeuralProcessor::setFormat(getInputFormat(), getOutputFormat());
        m_modelLoadError = localization::translate("Unable to load model");
        return false;
    }

    // Set after the last failure exit, so that a refused model leaves the layer of the working one
    // in place.
    m_controlLayer = std::move(control);
    m_modelLoadError.clear();
    m_controlTensor = neural::Tensor<float>({std::max(1, m_model.m_binCount)});
    // The new layer starts steered by the present settings, not at its neutral values.
    updateBinFrequencies();
    // reset() of this class would merely zero the envelopes. Dropping them makes the next frame
    // size them anew and start from its own level.
    NeuralProcessor::reset();
    clearEnvelopes();
    return true;
}

void BaseRNAProcessor::updateBinFrequencies()
{
    // Before a format has set m_frameSize, the model's base frame size serves. A frame of 2048 at
    // 48000 Hz gives 1025 bins, 23.4375 Hz apart, the last at 24000 Hz. If both sizes are 0, a
    // single bin at 0 Hz remains and the loop's second condition prevents a division by zero.
    const int frameSize = m_frameSize > 0 ? m_frameSize : m_model.m_baseFrameSize;
    const int bins = frameSize / 2 + 1;
    m_binFrequencies.assign(static_cast<size_t>(bins), 0.0f);
    for (int k = 0; k < bins && frameSize > 0; ++k)
        m_binFrequencies[static_cast<size_t>(k)] =
            static_cast<float>(k * m_model.m_sampleRate / static_cast<double>(frameSize));
    // Forced, because the offsets depend on the bin frequencies even when no parameter has
    // changed.
    transferParameters(true);
}

bool BaseRNAProcessor::hasModel() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_controlLayer != nullptr;
}

std::string BaseRNAProcessor::getModelFilePath() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_modelFilePath;
}

std::string BaseRNAProcessor::getModelLoadError() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_modelLoadError;
}

Signal32 BaseRNAProcessor::getEmphasisOffsets(const std::vector<float>& frequencies) const
{
    auto value = [this](int index) { return m_floats[static_cast<size_t>(index)].getValue(); };
    const Signal32 low =
        Butterworth::evaluateLowShelfFilter(frequencies, value(lowShelfEmphasisIndex) / 10.0f,
                                            value(lowShelfFrequencyIndex), value(lowShelfSlopeIndex) / 6.0f, 0.0f);
    const Signal32 peak = Butterworth::evaluatePeakFilter(frequencies, value(peakEmphasisIndex) / 10.0f,
                                                          value(peakFrequencyIndex), value(peakBandwidthIndex), 2.0f);
    const Signal32 high =
        Butterworth::evaluateHighShelfFilter(frequencies, value(highShelfEmphasisIndex) / 10.0f,
                                             value(highShelfFrequencyIndex), value(highShelfSlopeIndex) / 6.0f, 0.0f);
    Signal32 offsets(1, static_cast<int>(frequencies.size()));
    float* out = offsets.getWritePointer(0);
    for (int k = 0; k < offsets.getNumSamples(); ++k)
    {
        // Multiplying the three responses adds up their decibels. The offset is minus half of the
        // sum: a product of 10 (20 dB) gives -10, a product of 0.1 gives 10. The floor of 1e-30
        // keeps the logarithm finite and limits the offset to 300.
        const double magnitude =
            static_cast<double>(low.getReadPointer(0)[k]) * peak.getReadPointer(0)[k] * high.getReadPointer(0)[k];
        out[k] = static_cast<float>(-0.5 * 20.0 * std::log10(std::max(magnitude, 1e-30)));
    }
    return offsets;
}

// Callers hold m_mutex, since this writes to the layer that the model runs with. With force, both
// the emphasis and the sensitivity are written whether or not they have changed.
void BaseRNAProcessor::transferParameters(bool force)
{
    bool emphasisChanged = force;
    // fetchChanged stands left of the || so that every band parameter is asked; the other way
    // round, the first change would skip the rest.
    for (int i = lowShelfEnableIndex; i <= highShelfSlopeIndex; ++i)
        emphasisChanged = parameterAt(i)->fetchChanged() || emphasisChanged;
    const bool sensitivityChanged = parameterAt(sensitivityIndex)->fetchChanged() || force;
    for (int i = 0; i < numParameters; ++i)
        parameterAt(i)->fetchChanged();
    // The changes have been fetched by now even without a layer. Nothing is lost, as adopt forces
    // a full transfer for a new model.
    if (m_controlLayer == nullptr)
        return;
    if (emphasisChanged)
    {
        m_emphasisOffsets = getEmphasisOffsets(m_binFrequencies);
        const bool anyBand = m_switches[lowShelfEnableIndex].getValue() || m_switches[peakEnableIndex].getValue() ||
                             m_switches[highShelfEnableIndex].getValue();
        if (anyBand)
        {
            // The tensor is assigned to the layer below, so its storage may still be shared from
            // the previous call; it must be its own before it is written.
            m_controlTensor.ensureUnique();
            // The model's bin count and the frame's can differ. With 513 elements and 1025 offsets
            // the first 513 are used; with more elements than offsets the rest stays at 0.
            const int count = std::min(m_controlTensor.getNumElements(), m_emphasisOffsets.getNumSamples());
            float* data = m_controlTensor.getData();
            vo::setToValue(0.0f, data, m_controlTensor.getNumElements());
            vo::copy(m_emphasisOffsets.getReadPointer(0), data, count);
            m_controlLayer->m_control = m_controlTensor;
        }
        else
        {
            // With all three bands switched off the layer gets an empty tensor, for which
            // getControlOffsets returns an empty list.
            m_controlLayer->m_control = neural::Tensor<float>();
        }
    }
    // A sensitivity of 100 % gives an offset of -5, and -100 % gives 5.
    if (sensitivityChanged)
        m_controlLayer->m_offset = -0.05f * m_floats[sensitivityIndex].getValue();
}

bool BaseRNAProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bool taken = false;
    if (m_controlLayer != nullptr)
    {
        taken = NeuralProcessor::setFormat(input, output);
        // The new format can change the frame size, and with it the frequency of each bin.
        if (taken)
            updateBinFrequencies();
    }
    else if (input.getSampleRate() == output.getSampleRate() && input.getSpeakers() == output.getSpeakers() &&
             BaseAudioProcessor::setFormat(input, output))
    {
        // No model: the stream passes through untouched, without delay.
        configureFrames(0, 0);
        NeuralProcessor::reset();
        taken = true;
    }
    if (taken)
        clearEnvelopes();
    return taken;
}

void BaseRNAProcessor::setParameterValue(int index, float value, void* sender, bool notify)
{
    // Listeners are told before the lock is taken.
    NeuralProcessor::setParameterValue(index, value, sender, notify);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    transferParameters(false);
}

void BaseRNAProcessor::clearEnvelopes()
{
    // An empty envelope is what processModelOutput recognises as a fresh start.
    m_inputEnvelope = Signal32();
    m_removedEnvelope = Signal32();
}

void BaseRNAProcessor::reset()
{
    NeuralProcessor::reset();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Zeroed in place with the dimensions kept, so the next frame is not a fresh start; as a rise
    // is followed at once, the envelope still reaches the level in that frame.
    for (Signal32* envelope : {&m_inputEnvelope, &m_removedEnvelope})
    {
        envelope->ensureUnique();
        for (int c = 0; c < envelope->getNumChannels(); ++c)
            vo::setToValue(0.0f, envelope->getWritePointer(c), envelope->getNumSamples());
    }
}

Signal32 BaseRNAProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Values set past setParameterValue (a loaded state) arrive here.
    transferParameters(false);
    // Without a model the stream passes untouched, and without the engine's queues.
    if (m_controlLayer == nullptr)
        return input;
    return NeuralProcessor::process(input, bypass);
}

void BaseRNAProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

Signal32 BaseRNAProcessor::processModelOutput(const Signal32& inputMagnitudes, const Signal32& modelOutput)
{
    const int channels = modelOutput.getNumChannels();
    const int bins = modelOutput.getNumSamples();
    // The maximum attenuation is the lowest gain a bin can get. At -20 dB, a is 0.1, so a mask of
    // 0.5 gives a gain of 0.55 and a removed share of 0.45; at 0 dB the gain is 1 whatever the
    // mask says.
    const float a = std::pow(10.0f, m_floats[maximumAttenuationIndex].getValue() / 20.0f);
    m_gain.ensureDimensions(channels, bins);
    m_removed.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* mask = modelOutput.getReadPointer(c);
        float* g = m_gain.getWritePointer(c);
        float* n = m_removed.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            // NaN needs its own test because std::clamp would let it through. Such a bin keeps its
            // full level.
            const float m = std::isnan(mask[k]) ? 1.0f : std::clamp(mask[k], 0.0f, 1.0f);
            g[k] = a + (1.0f - a) * m;
            n[k] = 1.0f - g[k];
        }
    }

    const double rate = getInputFormat().getSampleRate();
    // In silence the envelope falls by 96 dB per second. A hop of 480 samples at 48000 Hz is 0.96
    // dB, a factor of about 0.895 per frame. Without a sample rate the factor is 0 and the
    // envelope follows the level directly.
    const float release = rate > 0.0 ? static_cast<float>(std::pow(10.0, -(m_hopSize * 96.0 / rate) / 20.0)) : 0.0f;
    const float scale = m_frameSize > 0 ? 4.0f / static_cast<float>(m_frameSize) : 0.0f;
    // Both envelopes are created and dropped together, so looking at one of them is enough.
    const bool fresh = m_inputEnvelope.getNumChannels() != inputMagnitudes.getNumChannels() ||
                       m_inputEnvelope.getNumSamples() != inputMagnitudes.getNumSamples() ||
                       m_inputEnvelope.getNumSamples() == 0;
    if (fresh)
    {
        // Sized once per format; the panel copies the values out.
        m_inputEnvelope = Signal32(inputMagnitudes.getNumChannels(), inputMagnitudes.getNumSamples());
        m_removedEnvelope = Signal32(inputMagnitudes.getNumChannels(), inputMagnitudes.getNumSamples());
    }
    m_inputEnvelope.ensureUnique();
    m_removedEnvelope.ensureUnique();
    for (int c = 0; c < m_inputEnvelope.getNumChannels(); ++c)
    {
        const float* x = inputMagnitudes.getReadPointer(c);
        float* e = m_inputEnvelope.getWritePointer(c);
        float* r = m_removedEnvelope.getWritePointer(c);
        // If the model delivers fewer channels than the input has, the remaining ones use its last
        // channel: a mono mask serves both sides of a stereo input.
        const float* n = m_removed.getReadPointer(std::min(c, channels - 1));
        for (int k = 0; k < m_inputEnvelope.getNumSamples(); ++k)
        {
            const float level = x[k] * scale;
            if (fresh)
                e[k] = level;
            else
            {
                // A rise is taken over in full, a fall by the share 1 - release: with a release of
                // 0.9, an envelope of 1 drops to 0.9 when the level becomes 0.
                const float d = level - e[k];
                e[k] += std::max(d, 0.0f) + (1.0f - release) * std::min(d, 0.0f);
            }
            // The removed level is the smoothed input times this frame's removed share; bins the
            // model does not cover show 0.
            r[k] = k < bins ? e[k] * n[k] : 0.0f;
        }
    }
    // The two results add up to 1 in each bin, so the solo switch lets through exactly the share
    // that the normal gain takes away.
    return m_switches[soloNoiseIndex].getValue() ? m_removed : m_gain;
}

namespace
{
/** A copy in to's own storage: a shared block would make the next frame copy it. */
void copyEnvelope(const Signal32& from, Signal32& to)
{
    if (!from.hasStorage())
    {
        to = Signal32();
        return;
    }
    to.ensureDimensions(from.getNumChannels(), from.getNumSamples());
    for (int c = 0; c < from.getNumChannels(); ++c)
        vo::copy(from.getReadPointer(c), to.getWritePointer(c), from.getNumSamples());
}
} // namespace

bool BaseRNAProcessor::takeEnvelopes(Signal32& input, Signal32& removed) const
{
    // The caller never waits for a block in progress or a model being adopted: if another thread
    // holds the lock, it gets false and both signals stay as they were. One lock covers both
    // copies, so they belong to the same frame.
    std::unique_lock<std::recursive_mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    copyEnvelope(m_inputEnvelope, input);
    copyEnvelope(m_removedEnvelope, removed);
    return true;
}

float BaseRNAProcessor::getControlValue() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Without a model this is 0, the same value that a sensitivity of 0 % gives.
    return m_controlLayer != nullptr ? m_controlLayer->m_offset : 0.0f;
}

std::vector<float> BaseRNAProcessor::getControlOffsets() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_controlLayer == nullptr || !m_controlLayer->m_control.hasStorage())
        return {};
    const auto& control = m_controlLayer->m_control;
    // Copied while the lock is held, so the caller's list stays valid when the layer gets new
    // offsets.
    return std::vector<float>(control.getData(), control.getData() + control.getNumElements());
}

std::shared_ptr<ProcessorUI> BaseRNAProcessor::createUserInterface()
{
    return std::make_shared<BaseRNAUI>(this);
}
} // namespace velmor::audio
