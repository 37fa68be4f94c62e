#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <list>

namespace velmor
{
/** The plug-ins chosen most recently from the add menu, newest first, for this run only. */
class RecentPlugInsList
{
public:
    static constexpr int maximumSize = 10;

    /** Moves the plug-in to the front (once), dropping the oldest beyond maximumSize. */
    void add(const juce::PluginDescription& description);
    const std::list<juce::PluginDescription>& getEntries() const { return m_entries; }
    void clear() { m_entries.clear(); }

    /** The list recent entries are resolved against; not owned. */
    juce::KnownPluginList* knownPluginList = nullptr;

private:
    std::list<juce::PluginDescription> m_entries;
};

extern RecentPlugInsList g_recentPlugInsList;
} // namespace velmor
