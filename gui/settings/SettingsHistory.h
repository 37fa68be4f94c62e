#pragma once

#include "core/streams/MemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmor
{
/** The undo and redo lists of settings states, bounded so that long sessions cannot exhaust
    memory: at most maxSteps undo steps, and the distinct bytes of both lists together take at
    most maxBytes (the newest undo step is always kept). The oldest undo steps go first.

    States are kept as pieces cut where their content says (not at fixed offsets), and a piece
    equal to one already held is shared: steps that differ in one parameter share their custom
    data (noise profiles, curves, impulse responses), and so do the two copies of the custom
    data inside one state. */
class SettingsHistory
{
public:
    using State = std::shared_ptr<files::MemoryStream>;

    static constexpr int defaultMaxSteps = 200;
    static constexpr std::size_t defaultMaxBytes = 64 * 1024 * 1024;

    SettingsHistory() = default;
    SettingsHistory(const SettingsHistory&) = delete;
    SettingsHistory& operator=(const SettingsHistory&) = delete;

    void setLimits(int maxSteps, std::size_t maxBytes);
    int getMaxSteps() const { return m_maxSteps; }
    std::size_t getMaxBytes() const { return m_maxBytes; }

    /** A new undo step; the redo list is emptied. */
    void pushUndo(const State& state);
    /** A new undo step from a redo, which keeps the redo list. */
    void pushUndoKeepingRedo(const State& state);
    void pushRedo(const State& state);
    /** The newest step, removed, as a new stream; null when there is none. */
    State popUndo();
    State popRedo();
    void clear();
    /** Exchanges the undo and redo steps with another history (each A/B slot keeps its own);
        the limits stay with each history. */
    void swapSteps(SettingsHistory& other);

    int getNumUndoSteps() const { return static_cast<int>(m_undo.size()); }
    int getNumRedoSteps() const { return static_cast<int>(m_redo.size()); }
    /** Bytes held by the distinct pieces of both lists. */
    std::size_t getBytesHeld() const { return m_bytesHeld; }

private:
    using Piece = std::shared_ptr<const std::string>;
    using Stored = std::vector<Piece>;

    struct Held
    {
        std::weak_ptr<const std::string> piece;
        std::size_t size = 0;
    };

    Stored store(const State& state);
    static State restore(const Stored& stored);
    void trim();
    /** Forgets pieces no step holds any more. */
    void release();

    std::list<Stored> m_undo;
    std::list<Stored> m_redo;
    // Every distinct piece held, by content hash, and their bytes; released ones are dropped
    // whenever the lists shrink.
    std::unordered_multimap<std::size_t, Held> m_pieces;
    std::size_t m_bytesHeld = 0;
    int m_maxSteps = defaultMaxSteps;
    std::size_t m_maxBytes = defaultMaxBytes;
};
} // namespace velmor
