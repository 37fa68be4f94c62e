#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/reverb/Reverberation.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <map>
#include <string>

namespace velmor::audio
{
/** The algorithmic room reverb as a processor: the reverberation core with presets, settings
    history, a processing-latency preference that moves the block computation onto a pool
    thread, and the import of the older reverb state stream and presets.

    The latency goes to the core through setProcessingLatency, which takes the core's queue
    lock before its state lock as every other caller does; this class takes no lock of its
    own, so a latency change can never wait on a block that waits on it. */
class RoomcastProcessor : public Reverberation, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("RoomcastProcessor").type;
    /** Processor property: the processing latency in samples, persisted as "Latency". */
    static constexpr int latencyProperty = 8192;

    RoomcastProcessor();
    ~RoomcastProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    /** A new RoomcastUI on this processor. */
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    /** The older 26-pair state stream, checked whole and applied only when valid (false when
        refused, nothing changed); any other stream goes to the base. */
    bool loadState(std::shared_ptr<files::InputStream> stream) override;

    void getPreferencesProperties(std::list<std::shared_ptr<BasePropertyRepresentation>>& properties) override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& properties) override;
    bool isLegacyPreset(const juce::XmlElement& root) const override;
    /** Applies an older preset onto the present settings; false, with nothing changed, when any
        entry is missing, not a number or out of range. */
    bool checkForLegacyPreset(juce::XmlElement* root) override;

    /** Writes the parameters an older settings map asks for, all of them or, when the map is
        incomplete or a value does not fit, none; error then says why. */
    bool setFromLegacySettingsMap(const std::map<int, float>& map, std::string& error);

    /** True for the latencies the preference offers (0 included). */
    static bool isOfferedLatency(int samples);

protected:
    /** Latency property: any value the preference does not offer processes on the calling
        thread, as "No latency" does. A value that is not an int throws. */
    void onPropertyChanged(int id, const Variant& value) override;
};
} // namespace velmor::audio
