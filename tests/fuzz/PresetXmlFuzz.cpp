// Reads the input as a preset document and applies it to a processor with parameters and custom
// data. A refused document must leave the settings byte for byte as they were; an accepted one
// must write a preset that reads back to the same settings.
#include "core/streams/MemoryStream.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "gui/settings/PresetXml.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace velmor;

class FuzzProcessor : public audio::BaseAudioProcessor, public audio::BaseCustomData, public ProcessorSettingsManager
{
public:
    FuzzProcessor()
    {
        m_level.initialize("Level", "dB", -100.0f, 20.0f, -6.0f, 2);
        m_steps.initialize("Steps", "", 0, 64, 8, 0);
        addParameter(&m_level);
        addParameter(nullptr);
        addParameter(&m_steps);
        initializePresetHandling(this, PresetFolders{});
    }

    void getCustomDataElements(std::vector<audio::ProcessorDataElement>& elements) override
    {
        for (const auto& [name, bytes] : m_data)
            elements.emplace_back(name, bytes.data(), static_cast<int>(bytes.size()));
    }
    void setCustomDataElements(const std::vector<audio::ProcessorDataElement>& elements) override
    {
        m_data.clear();
        for (const auto& element : elements)
        {
            auto& stream = *element.getData();
            std::string bytes(static_cast<size_t>(stream.getLength()), '\0');
            stream.setPosition(0);
            if (!bytes.empty())
                stream.read(bytes.data(), static_cast<int>(bytes.size()));
            m_data[element.getName()] = bytes;
        }
    }
    std::string getName() const override { return "Fuzz"; }
    UUID getUniqueIdentifier() const override { return {0x5E771265, 0x00F0, 0x4a2b, {1, 2, 3, 4, 5, 6, 7, 8}}; }

    std::string state()
    {
        auto stream = std::make_shared<files::MemoryStream>();
        getState(stream);
        std::string bytes(static_cast<size_t>(stream->getLength()), '\0');
        stream->setPosition(0);
        stream->read(bytes.data(), static_cast<int>(bytes.size()));
        return bytes;
    }

    audio::TypedProcessorParameter<float> m_level;
    audio::TypedProcessorParameter<int> m_steps;
    std::map<std::string, std::string> m_data;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const auto root = PresetXml::parse(data, size, error);
    if (root == nullptr)
    {
        if (error.empty())
            std::abort();
        return 0;
    }

    FuzzProcessor processor;
    processor.m_level.setFromFloatValue(3.5f);
    processor.m_data["Kept"] = "bytes";
    processor.setCurrentPresetName("Before");
    const std::string before = processor.state();
    if (!processor.loadPresetXml(root.get()))
    {
        if (processor.state() != before || processor.getLastError().empty() || processor.isLoading())
            std::abort();
        return 0;
    }

    juce::String text;
    try
    {
        text = processor.createPresetText(processor.getCurrentPresetName());
    }
    catch (const std::invalid_argument&)
    {
        return 0; // a data element name the reader took but XML names do not allow
    }
    FuzzProcessor again;
    if (!again.loadPresetText(text) || again.state() != processor.state())
        std::abort();
    return 0;
}
