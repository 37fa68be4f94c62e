#pragma once

#include "core/properties/Variant.h"

#include <map>
#include <string>
#include <vector>

namespace velmor
{
/** A map from int property id to Variant with change notification. Owners set
    their defaults in their constructors and load stored values over them.
    Takes no locks: its owner serialises access. */
class PropertyContainer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void propertyChanged(int id, const Variant& value) = 0;
        virtual void propertyRemoved(int id) {}
    };

    PropertyContainer() = default;
    PropertyContainer(const PropertyContainer&) = default;
    PropertyContainer& operator=(const PropertyContainer&) = default;
    virtual ~PropertyContainer() = default;

    /** Stores the value (shared, not copied), then calls onPropertyChanged and,
        when notify is true, every listener in registration order. */
    void setProperty(int id, const Variant& value, bool notify);

    template <typename T> void setProperty(int id, const T& value, bool notify)
    {
        setProperty(id, Variant(value), notify);
    }

    void setProperty(int id, const char* value, bool notify) { setProperty(id, std::string(value), notify); }

    /** The stored value when it holds exactly T, else the default; never throws. */
    template <typename T> T getProperty(int id, T defaultValue) const
    {
        const auto it = m_values.find(id);
        if (it == m_values.end() || !it->second.template holds<T>())
            return defaultValue;
        return it->second.template get<T>();
    }

    /** The value in place: writing through it changes every holder and notifies
        nobody. Throws "Variant::get: Invalid type exception." when the id is
        missing or holds another type. */
    template <typename T> T& getProperty(int id) { return findOrThrow(id).template getReference<T>(); }

    /** Like the reference form, but a copy. */
    template <typename T> T getProperty(int id) const { return findOrThrow(id).template get<T>(); }

    bool hasProperty(int id) const { return m_values.count(id) != 0; }

    /** Removes the value, telling every listener (propertyRemoved) when notify is true and the
        id was there. */
    void removeProperty(int id, bool notify);

    /** The stored Variant (sharing its value), or an empty one. */
    Variant getVariant(int id) const;

    /** Every id in ascending order. */
    std::vector<int> getPropertyIds() const;

    void addListener(Listener* listener) { m_listeners.push_back(listener); }
    /** Removes every registration of the listener. */
    void removeListener(Listener* listener);

protected:
    virtual void onPropertyChanged(int id, const Variant& value) {}

private:
    const Variant& findOrThrow(int id) const;

    std::vector<Listener*> m_listeners;
    std::map<int, Variant> m_values;
};
} // namespace velmor
