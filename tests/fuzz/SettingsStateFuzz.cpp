// Feeds arbitrary bytes to a settings manager's setState, as the A/B slot and the settings undo
// do with states they kept: the processor's state, its custom data and the preset name. Whatever
// it takes must come back out of getState and read back to the same state.
#include "core/streams/MemoryStream.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "gui/settings/PresetFolders.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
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
    UUID getUniqueIdentifier() const override { return {0x5E771266, 0x00F1, 0x4a2b, {1, 2, 3, 4, 5, 6, 7, 9}}; }

    std::shared_ptr<files::MemoryStream> stateStream()
    {
        auto stream = std::make_shared<files::MemoryStream>();
        getState(stream);
        return stream;
    }
    std::string state()
    {
        auto stream = stateStream();
        std::string bytes(static_cast<size_t>(stream->getLength()), '\0');
        stream->setPosition(0);
        if (!bytes.empty())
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
    if (size > (1u << 16))
        return 0;
    FuzzProcessor processor;
    auto input = std::make_shared<files::MemoryStream>();
    if (size > 0)
        input->write(data, static_cast<int>(size));
    input->setPosition(0);
    processor.setState(input);
    processor.getCurrentPresetName().toStdString();

    // What it holds now is a state of its own: it reads back whole, and stays as it is.
    const std::string settled = processor.state();
    FuzzProcessor again;
    again.setState(processor.stateStream());
    if (again.state() != settled || again.getCurrentPresetName() != processor.getCurrentPresetName())
        std::abort();
    return 0;
}
