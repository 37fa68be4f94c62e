#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace velmor
{
/** A reference-counted handle to one typed value. Copies share the value; the
    text and byte conversions act on the shared value in place. Scalars, strings
    and enumerations have a text and a byte form; every other held type has none. */
class Variant
{
public:
    class BaseVariantImpl
    {
    public:
        virtual ~BaseVariantImpl() = default;
        virtual std::string toString() const { return {}; }
        virtual void fromString(const std::string& text) {}
        virtual std::vector<unsigned char> toBinary() const { return {}; }
        virtual void fromBinary(const std::vector<unsigned char>& bytes) {}
    };

    template <typename T, typename Unused = void> class VariantImpl;

    Variant() = default;

    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Variant>>>
    Variant(const T& value);

    /** A copy of the held value; throws "Variant::get: Invalid type exception." when
        empty or holding another type than exactly T. */
    template <typename T> T get() const { return getReference<T>(); }

    /** The held value in place, for the reference getters of PropertyContainer. */
    template <typename T> T& getReference() const;

    /** True when a value of exactly type T is held. */
    template <typename T> bool holds() const;

    bool isEmpty() const { return m_impl == nullptr; }

    std::string toString() const { return m_impl ? m_impl->toString() : std::string(); }
    void fromString(const std::string& text) const
    {
        if (m_impl)
            m_impl->fromString(text);
    }
    std::vector<unsigned char> toBinary() const { return m_impl ? m_impl->toBinary() : std::vector<unsigned char>(); }
    void fromBinary(const std::vector<unsigned char>& bytes) const
    {
        if (m_impl)
            m_impl->fromBinary(bytes);
    }

    /** True when both handles share one value. */
    bool sharesValueWith(const Variant& other) const { return m_impl == other.m_impl; }

    static constexpr const char* invalidTypeMessage = "Variant::get: Invalid type exception.";

private:
    std::shared_ptr<BaseVariantImpl> m_impl;
};

namespace detail
{
// Text and byte forms of the scalar kinds; defined in Variant.cpp.
std::string intToString(int value);
int intFromString(const std::string& text);
std::string realToString(double value);
double doubleFromString(const std::string& text);
float floatFromString(const std::string& text);
void copyBytesOver(void* value, std::size_t size, const std::vector<unsigned char>& bytes);

template <typename T> std::vector<unsigned char> bytesOf(const T& value)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    return std::vector<unsigned char>(p, p + sizeof(T));
}

template <typename T>
constexpr bool hasTextForm = std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
                             std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_enum_v<T>;
} // namespace detail

template <typename T, typename Unused> class Variant::VariantImpl : public Variant::BaseVariantImpl
{
public:
    // Copy-constructed: for heavy records (clips) a default object first would start
    // resources only to throw them away.
    explicit VariantImpl(const T& value) : m_value(value) {}

    T m_value{};

    std::string toString() const override
    {
        if constexpr (std::is_same_v<T, std::string>)
            return m_value;
        else if constexpr (std::is_same_v<T, bool>)
            return m_value ? "1" : "0";
        else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
            return detail::realToString(static_cast<double>(m_value));
        else if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>)
            return detail::intToString(static_cast<int>(m_value));
        else
            return {};
    }

    void fromString(const std::string& text) override
    {
        if constexpr (std::is_same_v<T, std::string>)
            m_value = text;
        else if constexpr (std::is_same_v<T, bool>)
            m_value = detail::intFromString(text) != 0;
        else if constexpr (std::is_same_v<T, float>)
            m_value = detail::floatFromString(text);
        else if constexpr (std::is_same_v<T, double>)
            m_value = detail::doubleFromString(text);
        else if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>)
            m_value = static_cast<T>(detail::intFromString(text));
    }

    std::vector<unsigned char> toBinary() const override
    {
        if constexpr (std::is_same_v<T, std::string>)
            return std::vector<unsigned char>(m_value.begin(), m_value.end());
        else if constexpr (std::is_same_v<T, bool>)
            return {static_cast<unsigned char>(m_value ? 1 : 0)};
        else if constexpr (std::is_enum_v<T>)
            return detail::bytesOf(static_cast<int>(m_value));
        else if constexpr (detail::hasTextForm<T>)
            return detail::bytesOf(m_value);
        else
            return {};
    }

    void fromBinary(const std::vector<unsigned char>& bytes) override
    {
        if constexpr (std::is_same_v<T, std::string>)
            m_value.assign(bytes.begin(), bytes.end());
        else if constexpr (std::is_same_v<T, bool>)
        {
            if (!bytes.empty())
                m_value = bytes[0] != 0;
        }
        else if constexpr (std::is_enum_v<T>)
        {
            int raw = static_cast<int>(m_value);
            detail::copyBytesOver(&raw, sizeof(raw), bytes);
            m_value = static_cast<T>(raw);
        }
        else if constexpr (detail::hasTextForm<T>)
            detail::copyBytesOver(&m_value, sizeof(T), bytes);
    }
};

template <typename T, typename> Variant::Variant(const T& value) : m_impl(std::make_shared<VariantImpl<T>>(value)) {}

template <typename T> T& Variant::getReference() const
{
    auto* impl = dynamic_cast<VariantImpl<T>*>(m_impl.get());
    if (impl == nullptr)
        throw std::runtime_error(invalidTypeMessage);
    return impl->m_value;
}

template <typename T> bool Variant::holds() const
{
    return dynamic_cast<VariantImpl<T>*>(m_impl.get()) != nullptr;
}
} // namespace velmor
