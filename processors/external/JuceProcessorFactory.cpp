/*
 * Looks an identifier up in the known-plug-in list, then has the format named in the description
 * load it, or turns that name into a HostedPlugin code. Failure comes back as null or notHosted.
 */
#include "processors/external/JuceProcessorFactory.h"

#include "gui/panels/HostedPlugin.h"

namespace velmor::audio
{
std::unique_ptr<juce::AudioPluginInstance> JuceProcessorFactory::createInstance(const juce::String& identifier,
                                                                                double sampleRate, int blockSize) const
{
    if (m_knownPluginList == nullptr || m_formatManager == nullptr || identifier.isEmpty())
        return nullptr;
    const auto description = m_knownPluginList->getTypeForIdentifierString(identifier);
    if (description == nullptr)
        return nullptr;
    for (auto* format : m_formatManager->getFormats())
    {
        if (format->getName() != description->pluginFormatName)
            continue;
        if (!format->fileMightContainThisPluginType(description->fileOrIdentifier))
            continue;
        juce::String error;
        // The first format to pass both checks decides: if it returns null, no later format is
        // tried.
        return format->createInstanceFromDescription(*description, sampleRate, blockSize, error);
    }
    return nullptr;
}

int JuceProcessorFactory::getFormatCode(const juce::String& identifier) const
{
    // The format manager is not needed here, so a listed plug-in has a code even when
    // createInstance returns null for it.
    if (m_knownPluginList == nullptr)
        return HostedPlugin::notHosted;
    const auto description = m_knownPluginList->getTypeForIdentifierString(identifier);
    return description != nullptr ? HostedPlugin::formatCodeForName(description->pluginFormatName)
                                  : HostedPlugin::notHosted;
}
} // namespace velmor::audio
