#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/properties/Variant.h"

#include <atomic>
#include <list>
#include <mutex>
#include <string>

namespace velmor
{
/** Undo and redo by whole-content snapshots. A document derives from it, supplies its
    content as a Variant and takes it back. Edits are bracketed by initChange and endChange
    (or rollbackChange); brackets nest, and only the outermost records a snapshot. The owner
    serialises changes, undo and redo; the step lists have their own lock, so that the names
    and the modified flag may be read from any thread meanwhile. */
class ChangeManager
{
public:
    /** One undo or redo step. */
    struct ContentState
    {
        ContentState(Variant content, std::string name);
        ContentState(Variant content, std::string name, const PropertyContainer& commandInformation);

        Variant content;
        PropertyContainer commandInformation;
        std::string name;
    };

    ChangeManager() = default;
    virtual ~ChangeManager() = default;

    /** The undoable content as it is now. */
    virtual Variant getContentAsVariant() const = 0;
    /** Replaces the content by a snapshot. */
    virtual void setContentFromVariant(const Variant& content) = 0;
    virtual bool isModified() const;
    /** Called after content changes made through the manager. */
    virtual void onContentChanged() {}
    /** Called when a bracket is rolled back. */
    virtual void onRollback(bool, const std::string&) {}

    /** Opens a bracket; at the outermost level and with record true, the content before the
        edit becomes a new undo step. Returns true. */
    bool initChange(bool record, const std::string& name);
    bool initChange(bool record, const std::string& name, const PropertyContainer& commandInformation);

    /** Closes a bracket of a completed edit. */
    void endChange()
    {
        if (m_nesting.load() <= 0)
            return;
        if (--m_nesting == 0)
            finishOutermostChange();
        onContentChanged();
    }

    /** Closes a bracket and undoes the edit. Only a snapshot the outermost bracket recorded
        itself is restored and removed; a bracket that recorded nothing leaves every
        earlier undo step alone. */
    void rollbackChange()
    {
        if (m_nesting.load() <= 0)
            return;
        if (--m_nesting == 0)
            rollbackOutermostChange();
        onRollback(false, std::string());
    }

    /** Steps back; does nothing when fewer than steps (or no) steps are there. */
    void undo(int steps);
    void redo(int steps);

    /** Oldest step first; undo(1) acts on the last name. */
    std::list<std::string> getUndoNames() const;
    /** The step undone first is the first name; redo(1) acts on the last name. */
    std::list<std::string> getRedoNames() const;
    /** What the commands of the undo steps recorded, in the order of getUndoNames (empty
        containers for steps recorded without). */
    std::list<PropertyContainer> getUndoCommandInformation() const;

private:
    bool openChange(bool record, const std::string& name, const PropertyContainer* commandInformation);
    void finishOutermostChange();
    void rollbackOutermostChange();
    /** Moves steps from one list to the other, setting the content of each. */
    void stepThrough(std::list<ContentState>& from, std::list<ContentState>& to, int steps);

    // Guards the lists and the saved position; never held while the content is read or set.
    mutable std::mutex m_stepsMutex;
    int m_savedPosition = 0;
    std::list<ContentState> m_undoList;
    std::list<ContentState> m_redoList;
    std::atomic<int> m_nesting{0};
    bool m_outermostRecorded = false;
};
} // namespace velmor
