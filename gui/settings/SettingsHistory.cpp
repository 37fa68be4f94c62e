/*
 * Undo and redo steps are held as lists of shared pieces instead of whole streams. A pushed state
 * is cut by pieceLength, and store looks each piece up by hash so that equal content is held once;
 * restore joins the pieces again when a step is popped. The steps own the pieces while m_pieces
 * only observes them, so release has to follow the dropping of steps to bring m_bytesHeld up to
 * date.
 */
#include "gui/settings/SettingsHistory.h"

#include "gui/settings/StreamContent.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

namespace velmor
{
namespace
{
// Content-defined cutting: a cut falls where a rolling hash of the last bytes has its low bits
// clear, so an insertion moves the cuts only near it and equal runs of data are cut alike
// wherever they lie in the state.
constexpr std::size_t minimumPiece = 2 * 1024;
constexpr std::size_t maximumPiece = 64 * 1024;
constexpr uint64_t cutMask = (8 * 1024) - 1; // pieces of about 8 KiB beyond the minimum

const std::array<uint64_t, 256>& gearTable()
{
    static const std::array<uint64_t, 256> table = []
    {
        std::array<uint64_t, 256> values{};
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        for (auto& value : values)
        {
            // splitmix64: fixed, well-mixed values, the same in every run.
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            value = z ^ (z >> 31);
        }
        return values;
    }();
    return table;
}

// Hashing starts after the minimum, so a cut by hash gives at least 2049 bytes; only the tail of a
// state can be shorter.
std::size_t pieceLength(const char* data, std::size_t available)
{
    if (available <= minimumPiece)
        return available;
    const auto& gear = gearTable();
    const std::size_t end = std::min(available, maximumPiece);
    uint64_t hash = 0;
    for (std::size_t i = minimumPiece; i < end; ++i)
    {
        hash = (hash << 1) + gear[static_cast<unsigned char>(data[i])];
        // The shifted mask tests bits 16 to 28. A byte moves up one bit per step, so at most the
        // last 29 bytes decide a cut.
        if ((hash & (cutMask << 16)) == 0)
            return i + 1;
    }
    return end;
}

} // namespace

void SettingsHistory::setLimits(int maxSteps, std::size_t maxBytes)
{
    m_maxSteps = std::max(1, maxSteps);
    m_maxBytes = maxBytes;
    trim();
}

SettingsHistory::Stored SettingsHistory::store(const State& state)
{
    Stored stored;
    // A null state becomes a step without pieces, which pops as an empty stream, not as null.
    if (state == nullptr)
        return stored;
    const auto bytes = contentOf(*state);
    std::size_t at = 0;
    while (at < bytes.size())
    {
        const std::size_t length = pieceLength(bytes.data() + at, bytes.size() - at);
        const std::string_view content(bytes.data() + at, length);
        const std::size_t hash = std::hash<std::string_view>{}(content);
        Piece piece;
        const auto [first, last] = m_pieces.equal_range(hash);
        // Equal hashes do not prove equal content, so the bytes are compared too; an expired entry
        // fails to lock and is passed over.
        for (auto it = first; it != last && piece == nullptr; ++it)
            if (auto held = it->second.piece.lock(); held != nullptr && *held == content)
                piece = held;
        if (piece == nullptr)
        {
            piece = std::make_shared<const std::string>(content);
            m_pieces.emplace(hash, Held{piece, length});
            m_bytesHeld += length;
        }
        stored.push_back(std::move(piece));
        at += length;
    }
    return stored;
}

SettingsHistory::State SettingsHistory::restore(const Stored& stored)
{
    auto state = std::make_shared<files::MemoryStream>();
    for (const auto& piece : stored)
        state->write(piece->data(), static_cast<int>(piece->size()));
    state->setPosition(0);
    return state;
}

void SettingsHistory::pushUndo(const State& state)
{
    m_redo.clear();
    release();
    pushUndoKeepingRedo(state);
}

void SettingsHistory::pushUndoKeepingRedo(const State& state)
{
    m_undo.push_back(store(state));
    trim();
}

void SettingsHistory::pushRedo(const State& state)
{
    m_redo.push_back(store(state));
    trim();
}

SettingsHistory::State SettingsHistory::popUndo()
{
    if (m_undo.empty())
        return nullptr;
    // Copy before removal: this step may be the last owner of some pieces.
    auto state = restore(m_undo.back());
    m_undo.pop_back();
    release();
    return state;
}

SettingsHistory::State SettingsHistory::popRedo()
{
    if (m_redo.empty())
        return nullptr;
    auto state = restore(m_redo.back());
    m_redo.pop_back();
    release();
    return state;
}

void SettingsHistory::clear()
{
    m_undo.clear();
    m_redo.clear();
    m_pieces.clear();
    m_bytesHeld = 0;
}

void SettingsHistory::swapSteps(SettingsHistory& other)
{
    m_undo.swap(other.m_undo);
    m_redo.swap(other.m_redo);
    // The index and byte count must travel with the lists, since they describe the pieces those
    // steps own.
    m_pieces.swap(other.m_pieces);
    std::swap(m_bytesHeld, other.m_bytesHeld);
    trim();
    other.trim();
}

// Drops undo steps only, though redo pieces count towards the bytes as well.
void SettingsHistory::trim()
{
    while (static_cast<int>(m_undo.size()) > m_maxSteps)
        m_undo.pop_front();
    release();
    while (m_undo.size() > 1 && m_bytesHeld > m_maxBytes)
    {
        m_undo.pop_front();
        // Dropping a step frees just the pieces no other step shares, so the count is renewed each
        // round before the limit is tested again.
        release();
    }
}

void SettingsHistory::release()
{
    for (auto it = m_pieces.begin(); it != m_pieces.end();)
    {
        if (it->second.piece.expired())
        {
            // The content is already gone here, which is why Held keeps its size separately.
            m_bytesHeld -= it->second.size;
            it = m_pieces.erase(it);
        }
        else
            ++it;
    }
}
} // namespace velmor
