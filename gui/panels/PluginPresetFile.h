#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmor::audio
{
/** Reads and writes a hosted plug-in's state as a preset file of the plug-in's own format. Only
    VST3 presets (".vstpreset") exist here; every other extension or format fails.

    A load either replaces the whole state or leaves it as it was: the file is checked whole
    before the plug-in sees it, and when the plug-in refuses part of it the state from before is
    put back. */
class PluginPresetFile
{
public:
    /** Files above this size are not read. */
    static constexpr juce::int64 maximumFileSize = 64 * 1024 * 1024;
    static constexpr int vstPresetHeaderSize = 48;
    static constexpr int vstPresetMaximumChunks = 128;

    struct Result
    {
        bool ok = false;
        /** Why it failed, for the user; empty on success. */
        juce::String reason;
    };

    /** formatCode is the plug-in's HostedPlugin format code; the extension is compared in lower
        case. */
    static Result load(juce::AudioPluginInstance* instance, int formatCode, const juce::File& file);
    static Result save(juce::AudioPluginInstance* instance, int formatCode, const juce::File& file);

    /** Gives a VST3 instance the bytes of a ".vstpreset" file, checked whole first. */
    static Result loadVstPreset(juce::AudioPluginInstance& instance, const juce::MemoryBlock& data);

    /** Empty when the bytes are a whole VST3 preset whose chunks all lie inside the file and that
        has a component state for the class; otherwise the reason. classId is the 32-character
        identifier as the header writes it; an empty one accepts any class. */
    static juce::String checkVstPreset(const void* data, size_t size, const juce::String& classId);

    /** The class identifier written in a VST3 preset's header; empty when there is none. */
    static juce::String vstPresetClassId(const void* data, size_t size);
};
} // namespace velmor::audio
