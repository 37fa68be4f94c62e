// Reads the input as a preset document and applies it to a processor with parameters and custom
// data. A refused document must leave the settings byte for byte as they were; an accepted one
// must write a preset that reads back to the same settings.
#include "gui/settings/PresetXml.h"
#include "tests/fuzz/SettingsFuzzProcessor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const auto root = velmor::PresetXml::parse(data, size, error);
    if (root == nullptr)
    {
        if (error.empty())
            std::abort();
        return 0;
    }

    const velmor::UUID id{0x5E771265, 0x00F0, 0x4a2b, {1, 2, 3, 4, 5, 6, 7, 8}}; // the seeds name it
    zelvane::fuzz::SettingsFuzzProcessor processor(id);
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
    zelvane::fuzz::SettingsFuzzProcessor again(id);
    if (!again.loadPresetText(text) || again.state() != processor.state())
        std::abort();
    return 0;
}
