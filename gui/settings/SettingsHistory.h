#pragma once

#include "core/streams/MemoryStream.h"

#include <cstddef>
#include <list>
#include <memory>

namespace velmor
{
/** The undo and redo lists of settings states, bounded so that long sessions cannot exhaust
    memory: at most maxSteps undo steps, and the distinct states of both lists together take
    at most maxBytes (the newest undo step is always kept). A state equal to the newest undo
    step is shared with it instead of stored again. The oldest undo steps go first. */
class SettingsHistory
{
public:
    using State = std::shared_ptr<files::MemoryStream>;

    static constexpr int defaultMaxSteps = 200;
    static constexpr std::size_t defaultMaxBytes = 64 * 1024 * 1024;

    void setLimits(int maxSteps, std::size_t maxBytes);
    int getMaxSteps() const { return m_maxSteps; }
    std::size_t getMaxBytes() const { return m_maxBytes; }

    /** A new undo step; the redo list is emptied. */
    void pushUndo(State state);
    /** A new undo step from a redo, which keeps the redo list. */
    void pushUndoKeepingRedo(State state);
    void pushRedo(State state);
    /** The newest step, removed; null when there is none. */
    State popUndo();
    State popRedo();
    void clear();

    int getNumUndoSteps() const { return static_cast<int>(m_undo.size()); }
    int getNumRedoSteps() const { return static_cast<int>(m_redo.size()); }
    /** Bytes held by distinct states of both lists. */
    std::size_t getBytesHeld() const;

private:
    State shareWithNewest(State state) const;
    void trim();

    std::list<State> m_undo;
    std::list<State> m_redo;
    int m_maxSteps = defaultMaxSteps;
    std::size_t m_maxBytes = defaultMaxBytes;
};
} // namespace velmor
