/*
 * Gives the fuzzers one object whose settings they can change directly, load from input and
 * compare as bytes. Parameters and the entries of m_data make up its own content, with the two
 * element methods moving m_data out and back in. state() flattens what getState writes into a
 * string, so two objects built with the same identifier can be checked for equality, or one object
 * before and after a refused load.
 */
#pragma once

// A processor with parameters, a gap in its parameter list and free-form custom data, that
// keeps its settings through a settings manager: the target of the settings and preset fuzzers.
#include "core/streams/MemoryStream.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "gui/settings/PresetFolders.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelvane::fuzz
{
class SettingsFuzzProcessor : public velmor::audio::BaseAudioProcessor,
                              public velmor::audio::BaseCustomData,
                              public velmor::ProcessorSettingsManager
{
public:
    // Each fuzzer's seeds name their own identifier.
    explicit SettingsFuzzProcessor(const velmor::UUID& id) : m_id(id)
    {
        m_level.initialize("Level", "dB", -100.0f, 20.0f, -6.0f, 2);
        m_steps.initialize("Steps", "", 0, 64, 8, 0);
        addParameter(&m_level);
        addParameter(nullptr);
        addParameter(&m_steps);
        // The object is both the processor and its own settings manager, so it hands over itself,
        // after its parameters have been added.
        initializePresetHandling(this, velmor::PresetFolders{});
    }

    void getCustomDataElements(std::vector<velmor::audio::ProcessorDataElement>& elements) override
    {
        // The map yields names in sorted order, so equal contents give the same element order
        // whatever order they were inserted in, and byte comparisons of the state stay meaningful.
        for (const auto& [name, bytes] : m_data)
            elements.emplace_back(name, bytes.data(), static_cast<int>(bytes.size()));
    }
    void setCustomDataElements(const std::vector<velmor::audio::ProcessorDataElement>& elements) override
    {
        // A load replaces the custom data instead of merging it: names missing from the list
        // disappear, and an empty list leaves none.
        m_data.clear();
        for (const auto& element : elements)
        {
            auto& stream = *element.getData();
            std::string bytes(static_cast<size_t>(stream.getLength()), '\0');
            stream.setPosition(0);
            if (!bytes.empty())
                stream.read(bytes.data(), static_cast<int>(bytes.size()));
            // An empty element is stored too, so its name is kept; for a repeated name the last
            // bytes win.
            m_data[element.getName()] = bytes;
        }
    }
    std::string getName() const override { return "Fuzz"; }
    velmor::UUID getUniqueIdentifier() const override { return m_id; }

    std::shared_ptr<velmor::files::MemoryStream> stateStream()
    {
        auto stream = std::make_shared<velmor::files::MemoryStream>();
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

    velmor::audio::TypedProcessorParameter<float> m_level;
    velmor::audio::TypedProcessorParameter<int> m_steps;
    std::map<std::string, std::string> m_data;

private:
    const velmor::UUID m_id;
};
} // namespace zelvane::fuzz
