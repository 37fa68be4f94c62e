#include "gui/settings/SettingsHistory.h"

#include "gui/settings/StreamContent.h"

#include <algorithm>
#include <set>
#include <vector>

namespace velmor
{
void SettingsHistory::setLimits(int maxSteps, std::size_t maxBytes)
{
    m_maxSteps = std::max(1, maxSteps);
    m_maxBytes = maxBytes;
    trim();
}

SettingsHistory::State SettingsHistory::shareWithNewest(State state) const
{
    // Steps are never written to after they were stored, so equal ones can be one object.
    for (const auto* list : {&m_undo, &m_redo})
    {
        if (list->empty() || list->back() == nullptr || state == nullptr)
            continue;
        const State& newest = list->back();
        if (newest->getLength() == state->getLength() && contentOf(*newest) == contentOf(*state))
            return newest;
    }
    return state;
}

void SettingsHistory::pushUndo(State state)
{
    m_redo.clear();
    pushUndoKeepingRedo(std::move(state));
}

void SettingsHistory::pushUndoKeepingRedo(State state)
{
    m_undo.push_back(shareWithNewest(std::move(state)));
    trim();
}

void SettingsHistory::pushRedo(State state)
{
    m_redo.push_back(shareWithNewest(std::move(state)));
    trim();
}

SettingsHistory::State SettingsHistory::popUndo()
{
    if (m_undo.empty())
        return nullptr;
    State state = m_undo.back();
    m_undo.pop_back();
    return state;
}

SettingsHistory::State SettingsHistory::popRedo()
{
    if (m_redo.empty())
        return nullptr;
    State state = m_redo.back();
    m_redo.pop_back();
    return state;
}

void SettingsHistory::clear()
{
    m_undo.clear();
    m_redo.clear();
}

std::size_t SettingsHistory::getBytesHeld() const
{
    std::set<const files::MemoryStream*> seen;
    std::size_t bytes = 0;
    for (const auto* list : {&m_undo, &m_redo})
        for (const auto& state : *list)
            if (state != nullptr && seen.insert(state.get()).second)
                bytes += static_cast<std::size_t>(state->getLength());
    return bytes;
}

void SettingsHistory::trim()
{
    while (static_cast<int>(m_undo.size()) > m_maxSteps)
        m_undo.pop_front();
    while (m_undo.size() > 1 && getBytesHeld() > m_maxBytes)
        m_undo.pop_front();
}
} // namespace velmor
