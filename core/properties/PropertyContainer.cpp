#include "core/properties/PropertyContainer.h"

#include <algorithm>

namespace velmor
{
void PropertyContainer::setProperty(int id, const Variant& value, bool notify)
{
    m_values[id] = value;
    onPropertyChanged(id, value);
    if (!notify)
        return;
    // Indexing the live list stays valid when a listener adds or removes
    // listeners while being told, and never calls one already removed.
    for (std::size_t i = 0; i < m_listeners.size(); ++i)
        m_listeners[i]->propertyChanged(id, value);
}

void PropertyContainer::removeProperty(int id, bool notify)
{
    if (m_values.erase(id) == 0 || !notify)
        return;
    for (std::size_t i = 0; i < m_listeners.size(); ++i)
        m_listeners[i]->propertyRemoved(id);
}

Variant PropertyContainer::getVariant(int id) const
{
    const auto it = m_values.find(id);
    return it == m_values.end() ? Variant() : it->second;
}

std::vector<int> PropertyContainer::getPropertyIds() const
{
    std::vector<int> ids;
    ids.reserve(m_values.size());
    for (const auto& entry : m_values)
        ids.push_back(entry.first);
    return ids;
}

void PropertyContainer::removeListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

const Variant& PropertyContainer::findOrThrow(int id) const
{
    const auto it = m_values.find(id);
    if (it == m_values.end())
        throw std::runtime_error(Variant::invalidTypeMessage);
    return it->second;
}
} // namespace velmor
