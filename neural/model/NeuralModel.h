#pragma once

#include "dsp/signal/Signal32.h"
#include "neural/layers/BaseLayer.h"
#include "neural/layers/OutputLayer.h"
#include "neural/tensor/Tensor.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmor::files
{
class File;
class InputStream;
} // namespace velmor::files

namespace velmor::neural
{
/** A trained network run frame by frame on spectra: a graph of named layers from "input" to
    "output" and a header that tells the owner how to feed it, read from a ".rna" file.

    A load reads and checks the whole file into a fresh model and takes it over only when
    everything is sound; after a failed load the model is the empty pass-through graph with
    header values 0, and getLoadError says why. Not safe for concurrent use; copies share
    their layers.
*/
class NeuralModel
{
public:
    /** The graph input -> output, header values 0. */
    NeuralModel();

    /** Where the shared ".rna" files lie: "AIModels" in the maker's shared data folder. */
    static std::string getModelFolder();
    /** The one place a model file name becomes a path: that name inside getModelFolder(). */
    static std::string getModelPath(const std::string& fileName);

    bool loadModel(const files::File& file);
    /** Reads a whole model from position 0 of the stream. Never throws. */
    bool loadModel(const std::shared_ptr<files::InputStream>& stream);
    /** The translated message of the last failed load; empty after a success. */
    const std::string& getLoadError() const noexcept { return m_loadError; }
    /** Which field of the file failed, for logs and tests (English). */
    const std::string& getLoadFailureReason() const noexcept { return m_loadFailureReason; }
    bool isLoaded() const noexcept { return m_loaded; }

    /** Splices layer in right behind the layer named existing; nothing changes when there is
        no such layer. */
    void insertLayer(const std::string& existing, const std::string& name, std::shared_ptr<BaseLayer> layer);

    /** Runs one spectrum frame; the output frames that became ready, oldest first. */
    std::vector<audio::Signal32> process(const audio::Signal32& spectrum);
    /** The same without allocating once the model has run a frame or two: the ready frames as
        one tensor [frames, width, channels] (no shape when none), valid until the next call.
        Read them with readFrame. */
    const Tensor<float>& processFrame(const audio::Signal32& spectrum);
    /** Frame index of a tensor as tensorToSignals gives it, written into frame, whose storage is
        kept when it is large enough. */
    void readFrame(const Tensor<float>& tensor, int index, int samples, audio::Signal32& frame) const;
    /** [frames, bins, channels] of the first frame's channel count, zero above a frame's samples. */
    Tensor<float> signalsToTensor(const std::vector<audio::Signal32>& frames) const;
    /** One signal of samples per frame; above the model's bins each channel continues at the
        mean of its top bins. */
    std::vector<audio::Signal32> tensorToSignals(const Tensor<float>& tensor, int samples) const;
    /** Clears the streaming state of every layer. */
    void reset();
    /** Sizes every layer's buffers for frames of channels channels, so that the first frames
        allocate nothing. */
    void prepare(int channels);

    std::map<std::string, std::shared_ptr<BaseLayer>> m_layers;
    std::shared_ptr<InputLayer> m_inputLayer;
    std::shared_ptr<OutputLayer> m_outputLayer;

    double m_sampleRate = 0.0;
    int m_inputChannels = 0;
    int m_secondInputByte = 0;
    int m_outputChannels = 0;
    int m_windowChannelMode = 0;
    /** 1: the model returns magnitudes; otherwise a gain mask. */
    int m_outputKind = 0;
    int m_baseFrameSize = 0;
    int m_baseHopSize = 0;
    int m_binCount = 0;
    /** Frames by which the output lags the input. */
    int m_latency = 0;
    bool m_normalise = false;
    float m_inputGain = 0.0f;
    /** Seconds. */
    float m_levelTimeConstant = 0.0f;

private:
    friend class ModelReader;

    /** One spectrum as the tensor [1, bins, channels] that signalsToTensor makes of it. */
    void fillInput(const audio::Signal32& spectrum);

    /** The input frame, kept between frames (copies of the model share it until one writes). */
    Tensor<float> m_input;

    bool fail(const std::string& reason);

    bool m_loaded = false;
    std::string m_loadError;
    std::string m_loadFailureReason;
};
} // namespace velmor::neural
