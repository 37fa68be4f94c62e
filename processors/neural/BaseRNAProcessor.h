#pragma once

#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "neural/layers/ControlLayer.h"
#include "neural/processing/NeuralProcessor.h"
#include "neural/tensor/Tensor.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** The common base of the model-based restoration processors: a ".rna" model from the shared
    model folder runs in the neural spectral processor, steered by a control layer spliced in
    behind its layer "uconv0". The sensitivity and a three-band emphasis curve become that
    layer's control value and per-bin offsets; the model's mask becomes a gain no lower than
    the maximum attenuation. Two smoothed spectra (input and removed part) feed the panel.

    Without its model the processor stays usable: it takes any format with equal input and
    output, passes audio through unchanged with no delay, and keeps its parameters. */
class BaseRNAProcessor : public NeuralProcessor, public ProcessorSettingsManager
{
public:
    enum Parameters
    {
        sensitivityIndex = 0,
        maximumAttenuationIndex,
        lowShelfEnableIndex,
        lowShelfFrequencyIndex,
        lowShelfEmphasisIndex,
        lowShelfSlopeIndex,
        peakEnableIndex,
        peakFrequencyIndex,
        peakEmphasisIndex,
        peakBandwidthIndex,
        peakSlopeIndex,
        highShelfEnableIndex,
        highShelfFrequencyIndex,
        highShelfEmphasisIndex,
        highShelfSlopeIndex,
        soloNoiseIndex,
        numParameters
    };

    /** Consecutive silent frames after which the model is skipped. */
    static constexpr int silentFrames = 36;
    /** The layer behind which the control layer is spliced in. */
    static constexpr const char* steeredLayer = "uconv0";

    /** Loads modelName from the model folder unless it is empty. */
    BaseRNAProcessor(const std::string& modelName, bool invertControl);
    ~BaseRNAProcessor() override;

    /** Loads a model file of the shared model folder. A file that is missing, unreadable or
        damaged (a reader exception or a short read included) changes nothing: the model that
        worked before keeps working, with its control layer, sizes and settings. On success the
        current sensitivity and emphasis steer the new model from its first frame. */
    bool loadModel(const std::string& modelName, bool invertControl);
    /** The same from a stream (a model not in the model folder, and the tests). */
    bool loadModel(const std::shared_ptr<files::InputStream>& stream, bool invertControl);

    bool hasModel() const;
    /** The full path of the last model file asked for, loaded or not. */
    std::string getModelFilePath() const;
    /** Why the last load failed (translated), empty after a success. */
    std::string getModelLoadError() const;

    /** The offsets the emphasis curve adds per listed frequency (Hz): -0.5 times the dB of
        the product of the three bands at a tenth of their emphasis. */
    Signal32 getEmphasisOffsets(const std::vector<float>& frequencies) const;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Hands a new sensitivity or emphasis to the model at once, on the calling thread: the
        emphasis curve is evaluated here rather than by the processing, which then allocates
        nothing for it. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The form chains call: the single-block form on the first input. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    using NeuralProcessor::process;
    Signal32 processModelOutput(const Signal32& inputMagnitudes, const Signal32& modelOutput) override;

    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    /** Copies of the input and removed envelopes (channels by bins, empty before the first
        frame) in the callers' own storage, so that the processing never has to separate a
        shared block; false, with nothing copied, while the processing holds them. */
    bool takeEnvelopes(Signal32& input, Signal32& removed) const;
    /** The control value and control offsets the model is steered with now (for tests). */
    float getControlValue() const;
    std::vector<float> getControlOffsets() const;

private:
    bool adopt(neural::NeuralModel& fresh, bool invertControl);
    /** Hands the parameters to the control layer; holds m_mutex. force: every one. */
    void transferParameters(bool force);
    void clearEnvelopes();
    /** Bin frequencies for the present frame, then every parameter handed on; holds m_mutex. */
    void updateBinFrequencies();

    std::array<TypedProcessorParameter<float>, numParameters> m_floats;
    std::array<BoolProcessorParameter, numParameters> m_switches;

    std::string m_modelFilePath;
    std::string m_modelLoadError;
    std::shared_ptr<neural::ControlLayer> m_controlLayer;
    std::vector<float> m_binFrequencies;
    Signal32 m_emphasisOffsets;
    neural::Tensor<float> m_controlTensor;
    Signal32 m_inputEnvelope;
    Signal32 m_removedEnvelope;
    Signal32 m_gain;
    Signal32 m_removed;
};

/** A model-based remover that is its model file and nothing more: its row of processorTypeTable
    gives its identifier, its model file, whether its control runs inverted, and its name. */
template <std::size_t row> class OneModelProcessor : public BaseRNAProcessor
{
public:
    static constexpr UUID m_uuid = processorTypeTable[row].type;
    static constexpr const char* modelFileName = processorTypeTable[row].modelFile;
    static constexpr bool invertControl = (processorTypeTable[row].flags & invertedControl) != 0;

    OneModelProcessor() : BaseRNAProcessor(modelFileName, invertControl) { initializePresetHandling(this); }

    std::string getName() const override { return processorTypeTable[row].englishName; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
};
} // namespace velmor::audio
