/*
 * Wraps a loaded network as a voice mask that can be steered. Both load overloads fill a local
 * model and leave the verdict to adopt, which rejects it or splices in the control layer. Frames
 * then run through the model and are bounded to valid fractions. The control value is kept in the
 * layer itself, which m_control shares with the model's graph.
 */
#include "neural/processing/DereverbVoiceModel.h"

#include "core/files/File.h"
#include "core/localization/Translator.h"

#include <algorithm>
#include <cmath>

namespace velmor::neural
{
files::File DereverbVoiceModel::getDefaultFile()
{
    return files::File(NeuralModel::getModelPath(fileName));
}

std::shared_ptr<DereverbVoiceModel> DereverbVoiceModel::load(const files::File& file, std::string& error)
{
    NeuralModel model;
    const bool loaded = model.loadModel(file);
    return adopt(model, loaded, error);
}

std::shared_ptr<DereverbVoiceModel> DereverbVoiceModel::load(const std::shared_ptr<files::InputStream>& stream,
                                                             std::string& error)
{
    NeuralModel model;
    // A null stream skips the load and leaves the model's error text empty, which is why adopt has
    // a message of its own to fall back on.
    const bool loaded = stream != nullptr && model.loadModel(stream);
    return adopt(model, loaded, error);
}

std::shared_ptr<DereverbVoiceModel> DereverbVoiceModel::adopt(NeuralModel& model, bool loaded, std::string& error)
{
    error.clear();
    if (!loaded)
    {
        error = model.getLoadError().empty() ? localization::translate("Unable to load model") : model.getLoadError();
        return nullptr;
    }
    // The sensitivity steers the model through its "uconv0" layer; a model without it would run
    // unsteered and is not the voice model.
    if (model.m_layers.count(steeredLayer) == 0)
    {
        error = localization::translate("Unable to load model");
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<DereverbVoiceModel> voice(new DereverbVoiceModel());
    // The copy shares its layers with the caller's model, so the splice below also changes the
    // successors seen there; both callers pass a local they then drop.
    voice->m_model = model;
    voice->m_control = std::make_shared<ControlLayer>();
    voice->m_model.insertLayer(steeredLayer, "control", voice->m_control);
    return voice;
}

std::vector<audio::Signal32> DereverbVoiceModel::process(const audio::Signal32& magnitudes)
{
    auto frames = m_model.process(magnitudes);
    for (auto& frame : frames)
        for (int c = 0; c < frame.getNumChannels(); ++c)
        {
            float* x = frame.getWritePointer(c);
            // NaN would pass through the clamp, so non-finite values are caught first and become
            // 1, fully direct. Otherwise -0.2 gives 0 and 1.7 gives 1.
            for (int k = 0; k < frame.getNumSamples(); ++k)
                x[k] = std::isfinite(x[k]) ? std::clamp(x[k], 0.0f, 1.0f) : 1.0f;
        }
    return frames;
}

void DereverbVoiceModel::reset()
{
    m_model.reset();
}

int DereverbVoiceModel::getLatencyFrames() const
{
    return std::max(0, m_model.m_latency);
}

void DereverbVoiceModel::setControlValue(float value)
{
    // Values outside the range are stored at its edge, so after setting 3.5 getControlValue
    // returns 2.
    m_control->m_offset = std::clamp(value, -2.0f, 2.0f);
}

float DereverbVoiceModel::getControlValue() const
{
    return m_control->m_offset;
}
} // namespace velmor::neural
