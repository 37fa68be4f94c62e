#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace velmor
{
/** The two folders a processor's presets come from. */
struct PresetFolders
{
    /** Shipped presets; never created. A default File lists nothing. */
    juce::File factory;
    /** The user's presets; created when a settings manager is bound. A default File lists
        nothing and is not created. */
    juce::File user;

    /** The processor's name with every ":" made a blank, as folder names cannot hold it
        everywhere. */
    static juce::String folderNameFor(const std::string& processorName);

    /** Factory: the resources' "Presets/<name>/" when it exists, else "Presets/" itself.
        User: "Presets/<name>/" in the configuration folder. */
    static PresetFolders inside(const juce::File& resources, const juce::File& configuration,
                                const std::string& processorName);

    /** The folders of the installed program and the user's configuration. */
    static PresetFolders standard(const std::string& processorName);
};
} // namespace velmor
