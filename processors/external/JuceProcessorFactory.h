#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmor::audio
{
/** Makes plug-in instances from the identifier strings of the known-plug-in list. Shared by the
    plug-in processors that use it; holds neither list nor format manager. */
class JuceProcessorFactory
{
public:
    JuceProcessorFactory(juce::KnownPluginList* knownPlugins, juce::AudioPluginFormatManager* formatManager)
        : m_knownPluginList(knownPlugins), m_formatManager(formatManager)
    {
    }

    /** A new instance, or none when the identifier is not in the list or no format loads it. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance(const juce::String& identifier, double sampleRate,
                                                              int blockSize) const;
    /** The HostedPlugin format code of the listed plug-in; 0 (not hosted) when it is not listed. */
    int getFormatCode(const juce::String& identifier) const;

private:
    juce::KnownPluginList* m_knownPluginList;
    juce::AudioPluginFormatManager* m_formatManager;
};
} // namespace velmor::audio
