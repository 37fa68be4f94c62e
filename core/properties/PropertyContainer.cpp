/*
 * Keeps Variant handles in a map by id and tells listeners of changes. The value lock is released
 * before any callback, so a listener can read or set properties without blocking on it. The lock
 * guards the map and its handles, not the shared values behind them.
 */
#include "core/properties/PropertyContainer.h"

#include <algorithm>

namespace velmor
{
PropertyContainer::PropertyContainer(const PropertyContainer& other) : m_listeners(other.m_listeners)
{
    std::lock_guard<std::mutex> lock(other.m_valuesMutex);
    m_values = other.m_values;
}

PropertyContainer& PropertyContainer::operator=(const PropertyContainer& other)
{
    if (this == &other)
        return *this;
    m_listeners = other.m_listeners;
    // Going through a local map means the two value locks are not held together, so opposite
    // assignments on two threads cannot deadlock on them.
    std::map<int, Variant> values;
    {
        std::lock_guard<std::mutex> lock(other.m_valuesMutex);
        values = other.m_values;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_values = std::move(values);
    return *this;
}

void PropertyContainer::setProperty(int id, const Variant& value, bool notify)
{
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        // Replaces this container's handle, not the shared value, so container copies keep the old
        // one.
        m_values[id] = value;
    }
    onPropertyChanged(id, value);
    if (!notify)
        return;
    m_listeners.call([&](Listener& listener) { listener.propertyChanged(id, value); });
}

void PropertyContainer::removeProperty(int id, bool notify)
{
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        if (m_values.erase(id) == 0)
            return;
    }
    if (notify)
        m_listeners.call([&](Listener& listener) { listener.propertyRemoved(id); });
}

Variant PropertyContainer::getVariant(int id) const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    const auto it = m_values.find(id);
    return it == m_values.end() ? Variant() : it->second;
}

std::vector<int> PropertyContainer::getPropertyIds() const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    std::vector<int> ids;
    ids.reserve(m_values.size());
    for (const auto& entry : m_values)
        ids.push_back(entry.first);
    return ids;
}

Variant& PropertyContainer::findOrThrow(int id)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    const auto it = m_values.find(id);
    if (it == m_values.end())
        throw std::runtime_error(Variant::invalidTypeMessage);
    // Inserting into a std::map moves no other entry, so the reference outlasts the lock until the
    // id is removed or the map replaced.
    return it->second;
}

Variant PropertyContainer::copyOrThrow(int id) const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    const auto it = m_values.find(id);
    if (it == m_values.end())
        throw std::runtime_error(Variant::invalidTypeMessage);
    // The copied handle keeps the value alive even if another thread then removes the id.
    return it->second;
}

} // namespace velmor
