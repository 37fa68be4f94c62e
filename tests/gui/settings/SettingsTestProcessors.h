/*
 * Supplies small processors and byte helpers for testing ProcessorSettingsManager. Each processor
 * is also a settings manager: its constructor sets up the parameters it has, if any, and then
 * passes itself to initializePresetHandling. They differ in what there is to save: parameters with
 * a gap in the list, one parameter plus named byte blocks, or nothing. stateOf asks a manager to
 * write its state and returns the bytes, while streamOf turns bytes into a stream again, so a test
 * can compare saved settings or feed them back.
 */
#pragma once

#include "core/streams/MemoryStream.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelvane::test
{
/** A gain, an empty entry, a switch and a count; its presets live in the given folders. */
class SettingsProcessor : public velmor::audio::BaseAudioProcessor, public velmor::ProcessorSettingsManager
{
public:
    static constexpr velmor::UUID m_uuid{0x5E771265, 0x0001, 0x4a2b, {0x9c, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

    explicit SettingsProcessor(const velmor::PresetFolders& folders = {}, std::string name = "Settings: Test")
        : m_name(std::move(name))
    {
        m_gain.initialize("Gain", "dB", -60.0f, 24.0f, -3.0f, 3);
        m_switch.initialize("Switch", "", std::vector<std::string>{"Off", "On"}, false);
        m_count.initialize("Count", "", 0, 100, 10, 0);
        addParameter(&m_gain);
        // A null entry between the gain and the switch, so that code walking the parameter list
        // has to cope with a gap in the middle and not just at the end.
        addParameter(nullptr);
        addParameter(&m_switch);
        addParameter(&m_count);
        initializePresetHandling(this, folders);
    }

    std::string getName() const override { return m_name; }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

    velmor::audio::TypedProcessorParameter<float> m_gain;
    velmor::audio::BoolProcessorParameter m_switch;
    velmor::audio::TypedProcessorParameter<int> m_count;

private:
    std::string m_name;
};

/** A level and named data elements; an empty list clears them. */
class CustomSettingsProcessor : public velmor::audio::BaseAudioProcessor,
                                public velmor::audio::BaseCustomData,
                                public velmor::ProcessorSettingsManager
{
public:
    static constexpr velmor::UUID m_uuid{0x5E771265, 0x0002, 0x4a2b, {0x9c, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08}};

    CustomSettingsProcessor()
    {
        m_level.initialize("Level", "%", 0.0f, 100.0f, 50.0f, 2);
        addParameter(&m_level);
        initializePresetHandling(this, velmor::PresetFolders{});
    }

    void getCustomDataElements(std::vector<velmor::audio::ProcessorDataElement>& elements) override
    {
        // Appends to the list without clearing it first. The map yields names in sorted order, so
        // the same data gives the same sequence whatever order it was set in.
        for (const auto& [name, bytes] : m_data)
            elements.emplace_back(name, bytes.data(), static_cast<int>(bytes.size()));
    }
    void setCustomDataElements(const std::vector<velmor::audio::ProcessorDataElement>& elements) override
    {
        // A list with entries merges instead of replacing: if m_data holds a and b, a list with
        // just b overwrites b and keeps a.
        if (elements.empty())
            m_data.clear();
        for (const auto& element : elements)
        {
            auto& stream = *element.getData();
            std::vector<char> bytes(static_cast<size_t>(stream.getLength()));
            // The element's stream may stand anywhere, so it is rewound before reading. A
            // zero-length element skips the read but is still stored under its name.
            stream.setPosition(0);
            if (!bytes.empty())
                stream.read(bytes.data(), static_cast<int>(bytes.size()));
            m_data[element.getName()] = bytes;
        }
        // Counts calls with an empty list too, so a test can tell such a call from no call at all.
        ++m_setCalls;
    }

    std::string getName() const override { return "Custom"; }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

    velmor::audio::TypedProcessorParameter<float> m_level;
    std::map<std::string, std::vector<char>> m_data;
    int m_setCalls = 0;
};

/** No parameters and no custom data. */
class EmptySettingsProcessor : public velmor::audio::BaseAudioProcessor, public velmor::ProcessorSettingsManager
{
public:
    EmptySettingsProcessor() { initializePresetHandling(this, velmor::PresetFolders{}); }
};

/** Every preset name the manager announced. */
class NameListener : public velmor::ProcessorSettingsManager::Listener
{
public:
    void presetNameChanged(const juce::String& name) override { m_names.push_back(name.toStdString()); }
    std::vector<std::string> m_names;
};

inline std::vector<uint8_t> streamBytes(velmor::files::MemoryStream& stream)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.getLength()));
    // Reads from the start whatever the current position is, and so moves the caller's position.
    stream.setPosition(0);
    if (!bytes.empty())
        stream.read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

inline std::shared_ptr<velmor::files::MemoryStream> streamOf(const std::vector<uint8_t>& bytes)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (!bytes.empty())
        stream->write(bytes.data(), static_cast<int>(bytes.size()));
    // Writing leaves the position behind the last byte; without the rewind a reader would start at
    // the end.
    stream->setPosition(0);
    return stream;
}

/** The settings state the manager writes now. */
inline std::vector<uint8_t> stateOf(velmor::ProcessorSettingsManager& manager)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    manager.getState(stream);
    return streamBytes(*stream);
}
} // namespace zelvane::test
