/*
 * Keeps a value, its default and its range in the type T behind the float interface of
 * ProcessorParameter, so that callers can handle parameters of different types alike. One of the
 * two initialize forms, picked by T, sets the range; until it has run, minimum and maximum are
 * both T() and setFromFloatValue can store nothing but zero. After that, incoming floats are
 * rounded if T needs it, limited to the range, stored and flagged in m_changed. Only the value is
 * atomic among the members declared here, so set-up must not overlap with use from another thread.
 */
#pragma once

#include "dsp/processor/ProcessorParameter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

namespace velmor::audio
{
namespace detail
{
/** The label of the value rounded to the nearest whole number (halves to even), or the
    translated "Invalid" outside the labels. */
ProcessorParameter::Formatter makeLabelFormatter(std::vector<std::string> labels);
} // namespace detail

/** A parameter whose value has the type T: float, int, bool or an enumeration (stored as
    a 32-bit integer). Every T but float takes whole steps only. */
template <typename T> class TypedProcessorParameter : public ProcessorParameter
{
    // Enumerations must be 32 bits wide because they are converted through int in both directions.
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int> || std::is_same_v<T, bool> ||
                      (std::is_enum_v<T> && sizeof(T) == 4),
                  "a parameter holds float, int, bool or a 32-bit enumeration");

public:
    TypedProcessorParameter() { m_discrete = !std::is_same_v<T, float>; }

    // Written by hand because std::atomic has no copy constructor. The members are read one after
    // another, so the source must not be in the middle of initialize.
    TypedProcessorParameter(const TypedProcessorParameter& other)
        : ProcessorParameter(other), m_value(other.m_value.load()), m_default(other.m_default),
          m_minimum(other.m_minimum), m_maximum(other.m_maximum)
    {
        m_discrete = std::is_same_v<T, float> ? false : other.m_discrete;
    }

    TypedProcessorParameter& operator=(const TypedProcessorParameter& other)
    {
        if (this == &other)
            return *this;
        ProcessorParameter::operator=(other);
        m_value.store(other.m_value.load());
        m_default = other.m_default;
        m_minimum = other.m_minimum;
        m_maximum = other.m_maximum;
        if (!std::is_same_v<T, float>)
            m_discrete = other.m_discrete;
        return *this;
    }

    /** Float and integer set-up: the value starts at the default. */
    template <typename U = T, typename = std::enable_if_t<std::is_same_v<U, float> || std::is_same_v<U, int>>>
    void initialize(const std::string& name, const std::string& unit, T minimum, T maximum, T defaultValue,
                    int decimalPlaces, int scale = 0)
    {
        m_name = name;
        m_unit = unit;
        m_minimum = minimum;
        m_maximum = maximum;
        m_default = defaultValue;
        // Stored directly, without the limiting of setFromFloatValue and without raising
        // m_changed, so the default must already lie within the range.
        m_value.store(defaultValue);
        m_decimalPlaces = std::is_same_v<T, float> ? decimalPlaces : 0;
        m_scale = scale;
    }

    /** Choice set-up for bool and enumerations: the range is 0 .. labels - 1 and the labels
        format the values. */
    template <typename U = T, typename = std::enable_if_t<std::is_same_v<U, bool> || std::is_enum_v<U>>>
    void initialize(const std::string& name, const std::string& unit, const std::vector<std::string>& labels,
                    T defaultValue)
    {
        m_name = name;
        m_unit = unit;
        m_minimum = T(0);
        // Two labels give false to true. A single label leaves the maximum at false, so the
        // parameter can then only be false. For an enumeration, three labels give 0 to 2, which
        // requires its values to count up from 0 in label order.
        if constexpr (std::is_same_v<T, bool>)
            m_maximum = labels.size() != 1;
        else
            m_maximum = static_cast<T>(static_cast<int>(labels.size()) - 1);
        m_default = defaultValue;
        m_value.store(defaultValue);
        m_formatter = detail::makeLabelFormatter(labels);
    }

    T getValue() const { return m_value.load(); }
    T getDefaultValue() const { return m_default; }
    T getMinimum() const { return m_minimum; }
    T getMaximum() const { return m_maximum; }

    float getAsFloatValue() const override { return toFloat(m_value.load()); }
    float getDefaultValueAsFloat() const override { return toFloat(m_default); }

    void getFloatParameterRange(float& minimum, float& maximum) const override
    {
        minimum = toFloat(m_minimum);
        maximum = toFloat(m_maximum);
    }

    void setFromFloatValue(float value) override
    {
        // NaN and infinities leave both the value and m_changed as they were.
        if (!std::isfinite(value))
            return;
        if constexpr (std::is_same_v<T, float>)
        {
            m_value.store(value < m_minimum ? m_minimum : std::min(value, m_maximum));
        }
        else
        {
            // The current rounding mode is to nearest with halves to even.
            const double rounded = std::nearbyint(static_cast<double>(value));
            // Whatever rounds to zero selects the minimum: 0.5 goes to the even 0, while 0.6
            // becomes 1 and selects the maximum.
            if constexpr (std::is_same_v<T, bool>)
            {
                m_value.store(rounded != 0.0 ? m_maximum : m_minimum);
            }
            else
            {
                // Limited as double before the cast, since converting a double beyond the range of
                // int is undefined. With a range of 0 to 10, 2.5 stores 2, 3.5 stores 4 and 1e20
                // stores 10.
                const double low = static_cast<double>(static_cast<int>(m_minimum));
                const double high = static_cast<double>(static_cast<int>(m_maximum));
                const double clamped = rounded < low ? low : std::min(rounded, high);
                m_value.store(static_cast<T>(static_cast<int>(clamped)));
            }
        }
        // Raised after the store, so that the new value is in place first, and also when the
        // limited value equals the old one.
        m_changed.store(true);
    }

private:
    // Integers beyond 2^24 in magnitude may lose their last digits here: 16777217 becomes
    // 16777216.
    static float toFloat(T value)
    {
        if constexpr (std::is_same_v<T, bool>)
            return value ? 1.0f : 0.0f;
        else
            return static_cast<float>(static_cast<std::conditional_t<std::is_enum_v<T>, int, T>>(value));
    }

    std::atomic<T> m_value{T()};
    T m_default = T();
    T m_minimum = T();
    T m_maximum = T();
};
} // namespace velmor::audio
