#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmor::audio
{
/** What the processor window needs of a processor that runs a hosted plug-in: the instance and
    the kind of preset file it reads and writes. The plug-in wrapper of the chain mixes it in. */
class HostedPlugin
{
public:
    /** Format codes, from the plug-in description's format name. */
    enum FormatCode : int
    {
        notHosted = 0,
        otherFormat = 1,
        vst = 2,
        vst3 = 3,
        audioUnit = 4
    };

    virtual ~HostedPlugin() = default;

    /** The running instance; null when the plug-in failed to instantiate. */
    virtual juce::AudioPluginInstance* getPluginInstance() const = 0;
    virtual int getPluginFormatCode() const = 0;

    /** "vst" gives vst, "vst3" vst3, "AudioUnit" audioUnit (any letter case), anything else
        otherFormat. */
    static int formatCodeForName(const juce::String& formatName);
};
} // namespace velmor::audio
