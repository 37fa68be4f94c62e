/*
 * Loads one separation model per stem and hands the full set to the separation core, or an empty
 * set as soon as one fails. Loading happens in the constructor, and file names, models and stems
 * share one order, so a model's place in the list decides its stem.
 */
#include "processors/neural/RemixProcessor.h"

#include "core/files/File.h"
#include "core/localization/Translator.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "neural/model/NeuralModel.h"
#include "processors/neural/RemixUI.h"

#include <juce_core/juce_core.h>

namespace velmor::audio
{
RemixProcessor::RemixProcessor(long long)
{
    loadModels();
    initializePresetHandling(this);
}

RemixProcessor::~RemixProcessor() = default;

std::string RemixProcessor::getModelFileName(int stem)
{
    // Stem 0 gives "Vocals.rna". An index outside the table, negative ones included, makes at()
    // throw std::out_of_range.
    return std::string(stemNames.at(static_cast<size_t>(stem))) + ".rna";
}

std::vector<std::string> RemixProcessor::getModelFileNames()
{
    std::vector<std::string> names;
    for (int stem = 0; stem < stemCount; ++stem)
        names.push_back(getModelFileName(stem));
    return names;
}

bool RemixProcessor::loadModels()
{
    std::vector<neural::NeuralModel> models;
    for (const auto& name : getModelFileNames())
    {
        const std::string path = neural::NeuralModel::getModelPath(name);
        neural::NeuralModel model;
        if (!model.loadModel(files::File(path)))
        {
            // No partial set: the core passes audio through, and the error says which file.
            setModels({});
            // Only a file that exists but fails to load gets this message; for a missing one,
            // m_modelError stays as setModels left it.
            if (juce::File(juce::String::fromUTF8(path.c_str())).existsAsFile())
                m_modelError = localization::translate("The separation models cannot be used.") + " (" + path + ": " +
                               model.getLoadFailureReason() + ")";
            return false;
        }
        // Models loaded so far stay in this local list, so an early return discards them.
        models.push_back(std::move(model));
    }
    return setModels(std::move(models));
}

std::shared_ptr<ProcessorUI> RemixProcessor::createUserInterface()
{
    return std::make_shared<RemixUI>(this);
}

void RemixProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}
} // namespace velmor::audio
