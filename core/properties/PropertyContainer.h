#pragma once

#include "core/properties/Variant.h"
#include "core/types/ListenerList.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmor
{
/** A map from int property id to Variant with change notification. Owners set
    their defaults in their constructors and load stored values over them.
    Values and listeners may be used from several threads: each has its own short lock, which
    is never held while a listener is told. A listener is told on the thread that sets. */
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
    PropertyContainer(const PropertyContainer& other);
    PropertyContainer& operator=(const PropertyContainer& other);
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
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        const auto it = m_values.find(id);
        if (it == m_values.end() || !it->second.template holds<T>())
            return defaultValue;
        return it->second.template get<T>();
    }

    /** The value in place: writing through it changes every holder, notifies
        nobody and is not guarded: for the thread that owns the value. Throws "Variant::get: Invalid type exception."
       when the id is missing or holds another type. */
    template <typename T> T& getProperty(int id) { return findOrThrow(id).template getReference<T>(); }

    /** Like the reference form, but a copy. */
    template <typename T> T getProperty(int id) const { return copyOrThrow(id).template get<T>(); }

    bool hasProperty(int id) const
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        return m_values.count(id) != 0;
    }

    /** Removes the value, telling every listener (propertyRemoved) when notify is true and the
        id was there. */
    void removeProperty(int id, bool notify);

    /** The stored Variant (sharing its value), or an empty one. */
    Variant getVariant(int id) const;

    /** Every id in ascending order. */
    std::vector<int> getPropertyIds() const;

    /** Appends; a listener added twice is told twice. A listener may add or remove listeners
        while being told. */
    void addListener(Listener* listener) { m_listeners.add(listener); }
    /** Removes every registration of the listener. */
    void removeListener(Listener* listener) { m_listeners.remove(listener); }

protected:
    virtual void onPropertyChanged(int id, const Variant& value) {}

private:
    Variant& findOrThrow(int id);
    /** A copy taken under the lock, sharing the value. */
    Variant copyOrThrow(int id) const;

    ListenerList<Listener, std::mutex> m_listeners;
    mutable std::mutex m_valuesMutex;
    std::map<int, Variant> m_values;
};
} // namespace velmor
