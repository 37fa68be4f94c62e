#pragma once

#include "core/ubf/UUID.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace velmor::audio
{

class ProcessorFactory;

/** The menu of the chain editor's add buttons: the built-in effects, the known plug-ins grouped
    by the plug-in menu sorting, and the recently used plug-ins.

    Every entry's meaning is captured when the menu is built: the type identifier of a built-in
    processor, the description of a plug-in. The plug-in scanner may change the known-plug-in
    list while the menu is open, so an id is never looked up in that list afterwards. */
class AddProcessorMenu
{
public:
    static constexpr int firstInternalId = 4096;
    static constexpr int firstPluginId = 8192;
    static constexpr int lastPluginId = 12286;

    struct Choice
    {
        enum Kind
        {
            none,
            builtIn,
            plugin
        };
        Kind kind = none;
        velmor::UUID type;
        juce::PluginDescription description;
    };

    /** knownPlugins may be null (no plug-in entries); sorting is the plug-in menu sorting. */
    AddProcessorMenu(const velmor::audio::ProcessorFactory& factory, juce::KnownPluginList* knownPlugins, int sorting);

    juce::PopupMenu& getMenu() { return m_menu; }
    /** What the entry with this id meant when the menu was built; kind none for any other id
        (0 for a dismissed menu among them). */
    Choice getChoice(int id) const;

private:
    juce::PopupMenu m_menu;
    std::map<int, Choice> m_choices;
};

} // namespace velmor::audio
