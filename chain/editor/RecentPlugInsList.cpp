/*
 * Keeps one shared list of recently chosen plug-ins; a repeated choice is matched by identifier,
 * and its earlier entry goes before the new one is added.
 */
#include "chain/editor/RecentPlugInsList.h"

namespace velmor
{
RecentPlugInsList g_recentPlugInsList;

void RecentPlugInsList::add(const juce::PluginDescription& description)
{
    const auto identifier = description.createIdentifierString();
    m_entries.remove_if([&](const juce::PluginDescription& entry)
                        { return entry.matchesIdentifierString(identifier); });
    m_entries.push_front(description);
    while (static_cast<int>(m_entries.size()) > maximumSize)
        m_entries.pop_back();
}
} // namespace velmor
