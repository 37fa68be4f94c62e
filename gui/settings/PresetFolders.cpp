/*
 * Works out where a processor's factory and user presets live, looking at the disk only for the
 * factory folder and creating neither.
 */
#include "gui/settings/PresetFolders.h"

#include "core/files/SystemFolders.h"

namespace velmor
{
juce::String PresetFolders::folderNameFor(const std::string& processorName)
{
    return juce::String::fromUTF8(processorName.c_str()).replaceCharacter(':', ' ');
}

PresetFolders PresetFolders::inside(const juce::File& resources, const juce::File& configuration,
                                    const std::string& processorName)
{
    const juce::String name = folderNameFor(processorName);
    PresetFolders folders;
    const juce::File all = resources.getChildFile("Presets");
    // A processor called "A:B" is looked up as "A B". Without such a folder, or with an empty
    // name, the whole "Presets" folder serves.
    folders.factory = name.isNotEmpty() && all.getChildFile(name).isDirectory() ? all.getChildFile(name) : all;
    folders.user = configuration.getChildFile("Presets").getChildFile(name);
    return folders;
}

PresetFolders PresetFolders::standard(const std::string& processorName)
{
    return inside(juce::File(files::SystemFolders::getResourcesFolder()),
                  juce::File(files::SystemFolders::getConfigFolder()), processorName);
}
} // namespace velmor
