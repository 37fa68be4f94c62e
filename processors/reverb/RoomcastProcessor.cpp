/*
 * Adds a selectable processing latency and the reading of legacy settings to the reverberation it
 * derives from. The latency is a property that reaches the engine through onPropertyChanged(),
 * which accepts only the offered sizes. Legacy states and legacy presets are both read into a map
 * of numbers and meet in setFromLegacySettingsMap(), which plans all writes before it makes one.
 */
#include "processors/reverb/RoomcastProcessor.h"

#include "core/localization/Translator.h"
#include "processors/reverb/LegacyReverbSettings.h"
#include "processors/reverb/RoomcastUI.h"

#include <algorithm>

namespace velmor::audio
{
namespace
{
// getPreferencesProperties() lists the same sizes for the user. The two have to stay in step,
// since a choice missing here would be turned into 0.
constexpr int offeredLatencies[] = {0, 512, 1024, 2048, 4096, 8192};
} // namespace

RoomcastProcessor::RoomcastProcessor()
{
    setProperty(latencyProperty, 0, true);
    initializePresetHandling(this);
}

RoomcastProcessor::~RoomcastProcessor() = default;

std::shared_ptr<ProcessorUI> RoomcastProcessor::createUserInterface()
{
    return std::make_shared<RoomcastUI>(this);
}

bool RoomcastProcessor::isOfferedLatency(int samples)
{
    return std::find(std::begin(offeredLatencies), std::end(offeredLatencies), samples) != std::end(offeredLatencies);
}

void RoomcastProcessor::onPropertyChanged(int id, const Variant& value)
{
    if (id != latencyProperty)
        return;
    const int requested = value.get<int>();
    // A stored preference is outside input: an odd value must not cut the stream into pieces
    // of no length.
    const int latency = isOfferedLatency(requested) ? requested : 0;
    // The latency is set only when it differs from the current block size, so repeating a value
    // does not set up the processing again.
    if (latency == getPoolBlockSize())
        return;
    setProcessingLatency(latency);
}

bool RoomcastProcessor::loadState(std::shared_ptr<files::InputStream> stream)
{
    LegacyReverbSettings::Map map;
    // A stream that does not hold a legacy state goes on to the base class's own loader.
    if (!LegacyReverbSettings::readState(*stream, map))
        return Reverberation::loadState(stream);
    std::string error;
    setLoading(true);
    const bool applied = setFromLegacySettingsMap(map, error);
    // Loading is ended on failure too, and before the single notification, which is sent only when
    // the settings were applied.
    setLoading(false);
    if (applied)
        notifySettingsChanged();
    return applied;
}

void RoomcastProcessor::getPreferencesProperties(std::list<std::shared_ptr<BasePropertyRepresentation>>& properties)
{
    properties.push_back(std::make_shared<HeaderRepresentation>(0, localization::translate("Processing Settings")));
    properties.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(
        latencyProperty, localization::translate("Processing latency (samples)"),
        std::vector<std::tuple<int, std::string>>{{0, localization::translate("No latency")},
                                                  {512, "512"},
                                                  {1024, "1024"},
                                                  {2048, "2048"},
                                                  {4096, "4096"},
                                                  {8192, "8192"}}));
}

void RoomcastProcessor::getPersistentProperties(std::list<std::tuple<int, std::string>>& properties)
{
    properties.emplace_back(latencyProperty, "Latency");
}

bool RoomcastProcessor::isLegacyPreset(const juce::XmlElement& root) const
{
    return LegacyReverbSettings::isLegacyPreset(root);
}

bool RoomcastProcessor::checkForLegacyPreset(juce::XmlElement* root)
{
    if (root == nullptr)
        return false;
    LegacyReverbSettings::Map map;
    std::string error;
    // The map is applied only if the preset could be read; the error text is not passed on, so the
    // caller learns just the outcome.
    return LegacyReverbSettings::readPreset(*root, map, error) && setFromLegacySettingsMap(map, error);
}

bool RoomcastProcessor::setFromLegacySettingsMap(const std::map<int, float>& map, std::string& error)
{
    LegacyReverbSettings::Writes writes;
    // The plan is complete before the first write, so a map that is refused leaves every parameter
    // as it was. The parameters presets must leave alone are handed to the plan.
    if (!LegacyReverbSettings::plan(map, *this, getPresetParametersToIgnore(), writes, error))
        return false;
    for (const auto& [index, value] : writes)
        setParameterValue(index, value, nullptr, true);
    return true;
}
} // namespace velmor::audio
