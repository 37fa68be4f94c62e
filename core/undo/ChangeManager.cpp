/*
 * Keeps undo and redo steps as snapshots of the whole content. The outermost initChange stores the
 * content before the edit; closing the bracket drops the redo steps, while rolling back restores
 * the snapshot and keeps them. Undo and redo share stepThrough, which swaps the current content
 * with the last step of one list and appends it to the other.
 */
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
    std::lock_guard<std::mutex> lock(m_stepsMutex);
    // Compares step counts, not content: from a saved position of 0, one recorded edit reads as
    // modified, and undoing it reads as unmodified again.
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
    // Inside an open bracket, the record flag and name of further calls have no effect.
    if (m_nesting.load() == 0)
    {
        if (record)
        {
            // Taken before locking, since an override that asks for the step names would lock the
            // same non-recursive mutex twice.
            Variant snapshot = getContentAsVariant();
            std::lock_guard<std::mutex> lock(m_stepsMutex);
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
    // Declared before the lock, so it is destroyed after the unlock and the old snapshots are
    // freed without holding the mutex.
    std::list<ContentState> dropped;
    std::lock_guard<std::mutex> lock(m_stepsMutex);
    dropped.swap(m_redoList);
    // Saved at 3 steps, one undo and a new recorded edit give 3 steps again, but with different
    // content. The value -1 matches no list size.
    if (!m_undoList.empty() && m_savedPosition >= static_cast<int>(m_undoList.size()))
        m_savedPosition = -1;
}

void ChangeManager::rollbackOutermostChange()
{
    if (!m_outermostRecorded)
        return;
    Variant before;
    {
        std::lock_guard<std::mutex> lock(m_stepsMutex);
        if (m_undoList.empty())
            return;
        before = m_undoList.back().content;
    }
    m_outermostRecorded = false;
    setContentFromVariant(before);
    std::lock_guard<std::mutex> lock(m_stepsMutex);
    m_undoList.pop_back();
}

void ChangeManager::undo(int steps)
{
    stepThrough(m_undoList, m_redoList, steps);
}

void ChangeManager::redo(int steps)
{
    stepThrough(m_redoList, m_undoList, steps);
}

// With undo steps A, B and content C, undo(2) leaves content A and redo steps C, B. A request for
// 3 steps would change nothing.
void ChangeManager::stepThrough(std::list<ContentState>& from, std::list<ContentState>& to, int steps)
{
    {
        std::lock_guard<std::mutex> lock(m_stepsMutex);
        if (steps <= 0 || static_cast<int>(from.size()) < steps)
            return;
    }
    for (int i = 0; i < steps; ++i)
    {
        // Only the owner's serialised changes alter the lists, so the last step stays in place
        // while the content is set without the lock.
        ContentState& last = from.back();
        // The current content takes over the step's name and command information, so the step
        // keeps them in the other list.
        ContentState current(getContentAsVariant(), last.name, last.commandInformation);
        setContentFromVariant(last.content);
        std::lock_guard<std::mutex> lock(m_stepsMutex);
        to.push_back(std::move(current));
        from.pop_back();
    }
    onContentChanged();
}

std::list<std::string> ChangeManager::getUndoNames() const
{
    std::lock_guard<std::mutex> lock(m_stepsMutex);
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
    std::lock_guard<std::mutex> lock(m_stepsMutex);
    std::list<std::string> names;
    for (const auto& step : m_redoList)
        names.push_back(step.name);
    return names;
}
} // namespace velmor
