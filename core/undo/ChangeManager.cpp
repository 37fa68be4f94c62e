#include "core/undo/ChangeManager.h"

namespace velmor
{
ChangeManager::ContentState::ContentState(Variant content_, std::string name_)
    : content(std::move(content_)), name(std::move(name_))
{
}

ChangeManager::ContentState::ContentState(Variant content_, std::string name_,
                                          const PropertyContainer& commandInformation_)
    : content(std::move(content_)), commandInformation(commandInformation_), name(std::move(name_))
{
}

bool ChangeManager::isModified() const
{
    return m_savedPosition != static_cast<int>(m_undoList.size());
}

bool ChangeManager::initChange(bool record, const std::string& name)
{
    return openChange(record, name, nullptr);
}

bool ChangeManager::initChange(bool record, const std::string& name, const PropertyContainer& commandInformation)
{
    return openChange(record, name, &commandInformation);
}

bool ChangeManager::openChange(bool record, const std::string& name, const PropertyContainer* commandInformation)
{
    if (m_nesting.load() == 0)
    {
        if (record)
        {
            Variant snapshot = getContentAsVariant();
            if (commandInformation != nullptr)
                m_undoList.emplace_back(std::move(snapshot), name, *commandInformation);
            else
                m_undoList.emplace_back(std::move(snapshot), name);
        }
        m_outermostRecorded = record;
    }
    ++m_nesting;
    return true;
}

void ChangeManager::finishOutermostChange()
{
    m_redoList.clear();
    if (!m_undoList.empty() && m_savedPosition >= static_cast<int>(m_undoList.size()))
        m_savedPosition = -1;
}

void ChangeManager::rollbackOutermostChange()
{
    if (!m_outermostRecorded || m_undoList.empty())
        return;
    m_outermostRecorded = false;
    setContentFromVariant(m_undoList.back().content);
    m_undoList.pop_back();
}

void ChangeManager::undo(int steps)
{
    if (steps <= 0 || static_cast<int>(m_undoList.size()) < steps)
        return;
    for (int i = 0; i < steps; ++i)
    {
        ContentState& last = m_undoList.back();
        m_redoList.emplace_back(getContentAsVariant(), last.name, last.commandInformation);
        setContentFromVariant(last.content);
        m_undoList.pop_back();
    }
    onContentChanged();
}

void ChangeManager::redo(int steps)
{
    if (steps <= 0 || static_cast<int>(m_redoList.size()) < steps)
        return;
    for (int i = 0; i < steps; ++i)
    {
        ContentState& last = m_redoList.back();
        m_undoList.emplace_back(getContentAsVariant(), last.name, last.commandInformation);
        setContentFromVariant(last.content);
        m_redoList.pop_back();
    }
    onContentChanged();
}

std::list<std::string> ChangeManager::getUndoNames() const
{
    std::list<std::string> names;
    for (const auto& step : m_undoList)
        names.push_back(step.name);
    return names;
}

std::list<PropertyContainer> ChangeManager::getUndoCommandInformation() const
{
    std::list<PropertyContainer> information;
    for (const auto& step : m_undoList)
        information.push_back(step.commandInformation);
    return information;
}

std::list<std::string> ChangeManager::getRedoNames() const
{
    std::list<std::string> names;
    for (const auto& step : m_redoList)
        names.push_back(step.name);
    return names;
}
} // namespace velmor
