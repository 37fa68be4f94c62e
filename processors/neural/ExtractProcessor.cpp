/*
 * Picks one of three model files by the value of a property and loads that file when the property
 * is set. The constructor sets choice 0, and the change handler turns a choice into a file name
 * and a load. The numbers offered in the settings list and the cases of the file name switch must
 * stay in step.
 */
#include "processors/neural/ExtractProcessor.h"

#include "core/localization/Translator.h"

namespace velmor::audio
{
ExtractProcessor::ExtractProcessor() : BaseRNAProcessor(std::string(), true)
{
    setProperty(modelChoiceId, 0, true);
    initializePresetHandling(this);
}

ExtractProcessor::~ExtractProcessor() = default;

const char* ExtractProcessor::getModelFileName(int choice)
{
    switch (choice)
    {
    case 1:
        return "VadizezAdivirud1_1_0.rna";
    case 2:
        return "VadizezAdivirud1_0_0.rna";
    default:
        return "VadizezAdivirud.rna";
    }
}

void ExtractProcessor::onPropertyChanged(int id, const Variant& value)
{
    // Other properties arrive here as well and must not cause a model load.
    if (id != modelChoiceId)
        return;
    loadModel(getModelFileName(value.get<int>()), false);
}

void ExtractProcessor::getPreferencesProperties(std::list<std::shared_ptr<BasePropertyRepresentation>>& properties)
{
    properties.push_back(std::make_shared<HeaderRepresentation>(0, localization::translate("Processing Settings")));
    properties.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(
        modelChoiceId, localization::translate("Deep learning model"),
        std::vector<std::tuple<int, std::string>>{
            {0, localization::translate("Lastest version")}, {1, "Version 1.1.x"}, {2, "Version 1.0.x"}}));
}

void ExtractProcessor::getPersistentProperties(std::list<std::tuple<int, std::string>>& properties)
{
    properties.emplace_back(modelChoiceId, "ModelID");
}
} // namespace velmor::audio
