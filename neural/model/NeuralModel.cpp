/*
 * Builds, loads and runs a graph of named layers that pass frames on to their successors. The map
 * m_layers shares ownership of the layers while successor lists hold raw pointers, so a layer must
 * stay owned as long as another one points to it. A spectrum is copied into m_input and pushed
 * into the input layer, and what reaches the output layer is joined into one tensor. The
 * conversion methods translate between signals, read channel by channel, and tensors, where the
 * channels of one bin lie side by side.
 */
#include "neural/model/NeuralModel.h"

#include "core/files/File.h"
#include "core/files/SystemFolders.h"
#include "core/localization/Translator.h"
#include "core/streams/FileStream.h"
#include "dsp/signal/VectorOperations.h"
#include "neural/model/ModelReader.h"
#include "neural/tensor/FormatError.h"

#include <algorithm>
#include <new>

namespace velmor::neural
{
NeuralModel::NeuralModel()
    : m_inputLayer(std::make_shared<InputLayer>()), m_outputLayer(std::make_shared<OutputLayer>())
{
    m_inputLayer->addSuccessor(m_outputLayer.get());
    m_layers["input"] = m_inputLayer;
    m_layers["output"] = m_outputLayer;
}

std::string NeuralModel::getModelFolder()
{
    return files::SystemFolders::getSharedDataFolder() + "/AIModels";
}

std::string NeuralModel::getModelPath(const std::string& fileName)
{
    return getModelFolder() + "/" + fileName;
}

// Each failed load ends here; returning false lets loadModel pass the result straight on.
bool NeuralModel::fail(const std::string& reason)
{
    *this = NeuralModel();
    // Both texts are set after the reset, which would otherwise wipe them.
    m_loadFailureReason = reason;
    m_loadError = localization::translate("Unable to load model");
    return false;
}

bool NeuralModel::loadModel(const files::File& file)
{
    auto stream = std::make_shared<files::FileStream>();
    if (!stream->open(file, files::FileStream::FileAccess::Read, files::FileStream::FileOpenMode::OpenExisting))
        return fail("cannot open " + file.getPath());
    return loadModel(stream);
}

bool NeuralModel::loadModel(const std::shared_ptr<files::InputStream>& stream)
{
    try
    {
        if (stream == nullptr)
            return fail("no stream");
        // Reading into a local model keeps a half-read graph out of this one: when the reader
        // throws, the local model is destroyed and fail empties this one.
        NeuralModel fresh;
        ModelReader(*stream).read(fresh);
        // Set before the move so that the flag travels along. The move also replaces the error
        // texts of an earlier failure with empty ones, and the layers keep their heap addresses,
        // so the raw successor pointers stay valid.
        fresh.m_loaded = true;
        *this = std::move(fresh);
        return true;
    }
    catch (const FormatError& error)
    {
        return fail(error.what());
    }
    catch (const std::bad_alloc&)
    {
        // A std::bad_alloc is also a std::exception, so this handler must come before the general
        // one to give its own reason.
        return fail("out of memory");
    }
    catch (const std::exception& error)
    {
        return fail(error.what());
    }
    catch (...)
    {
        return fail("unknown failure");
    }
}

void NeuralModel::insertLayer(const std::string& existing, const std::string& name, std::shared_ptr<BaseLayer> layer)
{
    try
    {
        auto found = m_layers.find(existing);
        // A taken name would release a layer that successor lists still point to.
        if (found == m_layers.end() || layer == nullptr || m_layers.count(name) != 0)
            return;
        // The new layer takes over the old successors before the existing one is redirected to it.
        // In the other order it would copy a list that holds itself and become its own successor.
        layer->getSuccessors() = found->second->getSuccessors();
        found->second->getSuccessors() = {layer.get()};
        m_layers[name] = std::move(layer);
    }
    catch (...)
    {
        // A failed splice leaves the graph as it was at worst missing the new layer.
    }
}

std::vector<audio::Signal32> NeuralModel::process(const audio::Signal32& spectrum)
{
    // The frames are copied out before the output layer's results are cleared, because the tensor
    // is only a reference handed out by that layer.
    auto frames = tensorToSignals(processFrame(spectrum), spectrum.getNumSamples());
    m_outputLayer->clearResults();
    return frames;
}

const Tensor<float>& NeuralModel::processFrame(const audio::Signal32& spectrum)
{
    // The previous results stay in place after a call so that the returned reference can be read;
    // they are dropped here, before new frames arrive.
    m_outputLayer->clearResults();
    fillInput(spectrum);
    m_inputLayer->push(m_input, nullptr);
    return m_outputLayer->joinResults();
}

void NeuralModel::fillInput(const audio::Signal32& spectrum)
{
    const int channels = spectrum.getNumChannels();
    const int samples = spectrum.getNumSamples();
    const int bins = m_binCount;
    m_input.ensureShape({1, bins, channels});
    // Copies of the model may share this storage, so it is made unique before it is written.
    m_input.ensureUnique();
    float* out = m_input.getData();
    // Bins past the spectrum's samples are written as zero, not skipped, since m_input may still
    // hold the previous frame. With two channels, bin 3 of channel 1 lands at 3 * 2 + 1 = 7.
    const int usable = std::min(bins, samples);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = spectrum.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            out[static_cast<long>(k) * channels + c] = in != nullptr && k < usable ? in[k] : 0.0f;
    }
}

Tensor<float> NeuralModel::signalsToTensor(const std::vector<audio::Signal32>& frames) const
{
    if (frames.empty())
        return {};
    const int channels = frames.front().getNumChannels();
    const int samples = frames.front().getNumSamples();
    const int bins = m_binCount;
    const int count = static_cast<int>(frames.size());
    Tensor<float> tensor({count, bins, channels});
    float* data = tensor.getData();
    for (int i = 0; i < count; ++i)
    {
        const auto& frame = frames[static_cast<size_t>(i)];
        // The first frame's sample count limits the later ones too: with 513 bins and a first
        // frame of 400 samples, a later frame of 513 still fills only 400 bins.
        const int usable = std::min({bins, samples, frame.getNumSamples()});
        const int frameChannels = std::min(channels, frame.getNumChannels());
        float* out = data + static_cast<long>(i) * bins * channels;
        for (int c = 0; c < channels; ++c)
        {
            const float* in = c < frameChannels ? frame.getReadPointer(c) : nullptr;
            for (int k = 0; k < bins; ++k)
                out[static_cast<long>(k) * channels + c] = in != nullptr && k < usable ? in[k] : 0.0f;
        }
    }
    return tensor;
}

std::vector<audio::Signal32> NeuralModel::tensorToSignals(const Tensor<float>& tensor, int samples) const
{
    std::vector<audio::Signal32> frames;
    // The rank is tested first because a tensor without a shape has no extents to ask for.
    if (tensor.getRank() == 0 || tensor.getNumElements() == 0)
        return frames;
    const int count = tensor.getExtent(0);
    for (int i = 0; i < count; ++i)
    {
        audio::Signal32 frame(tensor.getExtent(2), samples);
        readFrame(tensor, i, samples, frame);
        frames.push_back(std::move(frame));
    }
    return frames;
}

void NeuralModel::readFrame(const Tensor<float>& tensor, int index, int samples, audio::Signal32& frame) const
{
    const int channels = tensor.getExtent(2);
    const int bins = m_binCount;
    // A tensor narrower than the header's bins is read only as far as it reaches.
    const int width = tensor.getExtent(1);
    const int usable = std::min({bins, samples, width});
    // One 64th of the bins, but at least one: 513 bins give 8, so bins 505 to 512 are averaged,
    // while 32 bins give 1 and only the last counts.
    const int top = std::max(1, bins / 64);
    frame.ensureDimensions(channels, samples);
    // Frames lie width apart in the tensor, not bins apart, so the offset uses the tensor's own
    // extent.
    const float* in = tensor.getData() + static_cast<long>(index) * width * channels;
    for (int c = 0; c < channels; ++c)
    {
        float* out = frame.getWritePointer(c);
        for (int k = 0; k < usable; ++k)
            out[k] = in[static_cast<long>(k) * channels + c];
        // The frame's storage may be reused, so the gap left by a narrow tensor is zeroed; the
        // mean below reads these bins as well.
        for (int k = usable; k < std::min(bins, samples); ++k)
            out[k] = 0.0f;
        if (bins < samples)
        {
            float sum = 0.0f;
            for (int k = std::max(0, bins - top); k < bins; ++k)
                sum += out[k];
            vo::setToValue(sum / static_cast<float>(top), out + bins, samples - bins);
        }
    }
}

void NeuralModel::prepare(int channels)
{
    // The same shape fillInput asks for, so a frame with this channel count finds its storage
    // ready.
    m_input.ensureShape({1, m_binCount, channels});
    m_input.ensureUnique();
    m_inputLayer->prepare(m_binCount, channels, nullptr);
}

void NeuralModel::reset()
{
    // The map also holds layers added through insertLayer, so spliced ones are reset too.
    for (auto& entry : m_layers)
        entry.second->reset();
}
} // namespace velmor::neural
