#pragma once

#include "dsp/effects/Echo.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>

namespace velmor::audio
{
/** The multi-tap echo as a chain processor: the echo algorithm with presets, undo and a panel.

    The tempo (property tempoProperty) takes effect as soon as it is set, and a change of the
    time unit made through switchTimeUnit converts the tap delays from the values they had,
    before the new unit's range limits them. */
class EchoProcessor : public Echo, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("EchoProcessor").type;

    EchoProcessor();
    ~EchoProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    /** During a whole reset (a loading scope) a tap delay goes back to the default of a new
        processor, whose time unit is seconds, whatever unit it is in at the moment. */
    void resetParameterValue(int index) override;

    /** Sets the time unit and converts every tap delay to it at the current tempo, starting
        from the delays as they were: 6 beats at 120 beats per minute become 3 s, not the 5 s
        that the seconds range would first make of them. Nothing happens for the present unit. */
    void switchTimeUnit(TimeUnit unit);

    /** The time unit as it is stored. */
    TimeUnit getTimeUnit() const;

protected:
    void onPropertyChanged(int id, const Variant& value) override;
};
} // namespace velmor::audio
