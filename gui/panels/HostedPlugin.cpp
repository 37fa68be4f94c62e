/*
 * Turns a format name into its code by comparing whole names, so that "vst3" is never taken for
 * "vst".
 */
#include "gui/panels/HostedPlugin.h"

namespace velmor::audio
{
int HostedPlugin::formatCodeForName(const juce::String& formatName)
{
    if (formatName.equalsIgnoreCase("vst"))
        return vst;
    if (formatName.equalsIgnoreCase("vst3"))
        return vst3;
    if (formatName.equalsIgnoreCase("AudioUnit"))
        return audioUnit;
    return otherFormat;
}
} // namespace velmor::audio
