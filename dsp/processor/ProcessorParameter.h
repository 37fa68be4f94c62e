#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace velmor::audio
{
/** Everything an editor needs to show one parameter. A default-constructed description is
    the empty one, returned for an index without a parameter. */
struct ParameterDescription
{
    std::string name;
    std::string unit;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float defaultValue = 0.0f;
    int decimalPlaces = 2;
    int scale = 0;
    bool discrete = false;
    bool present = false;
    bool meta = false;
    bool automatable = true;
};

/** One setting of a processor, read and written as a float whatever its real type.

    The owning processor sets the fields up in its constructor; afterwards only the value
    (inside the typed subclass) and the two flags change. The value is atomic, so the message
    thread may set it while the audio thread reads it.
*/
class ProcessorParameter
{
public:
    using Formatter = std::function<std::string(float)>;

    ProcessorParameter() = default;
    virtual ~ProcessorParameter() = default;

    virtual float getAsFloatValue() const = 0;
    virtual float getDefaultValueAsFloat() const = 0;
    /** Limits the value to the range (and to whole steps for discrete types). Values that are
        not finite are refused: the value stays as it was. */
    virtual void setFromFloatValue(float value) = 0;
    virtual void getFloatParameterRange(float& minimum, float& maximum) const = 0;
    virtual int getNumOfDecimalPlaces() const { return m_decimalPlaces; }

    /** The formatter's text, or the value with the parameter's decimal places, a blank and
        the unit. */
    std::string formatFloatValue(float value) const;
    ParameterDescription getDescription() const;

    /** True once since the last call when the value was set; for the processing code that
        rebuilds what depends on the parameters. */
    bool fetchChanged()
    {
        // Read before cleared: processing asks every parameter every block, and a locked exchange
        // each time costs more than the rare change it finds.
        return m_changed.load(std::memory_order_acquire) && m_changed.exchange(false);
    }

    std::string m_name;
    std::string m_unit;
    /** 1 for filter and band frequencies in Hz, 0 otherwise. */
    int m_scale = 0;
    Formatter m_formatter;
    int m_decimalPlaces = 0;
    bool m_discrete = false;
    /** Changing it changes other parameters of the same processor. */
    bool m_meta = false;
    bool m_automatable = true;
    std::atomic<bool> m_changed{false};
    /** An interactive change (slider drag) is in progress; message thread only. */
    bool m_gestureActive = false;

protected:
    /** Copies serve as settings snapshots: they take over the texts, formatter, decimal places
        and meta flag, but start with their own flags and no scale. */
    ProcessorParameter(const ProcessorParameter& other);
    ProcessorParameter& operator=(const ProcessorParameter& other);
};
} // namespace velmor::audio
