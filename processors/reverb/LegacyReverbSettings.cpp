/*
 * Turns older reverb settings, from a state stream or a preset document, into an ordered list of
 * parameter writes. readState and readPreset each produce a map from legacy id to value; plan then
 * checks that map and translates it through the step tables. The processor itself is not changed
 * here, as plan only asks it for parameter ranges. A failed plan can leave earlier entries in the
 * list, so the writes count only when it returns true.
 */
#include "processors/reverb/LegacyReverbSettings.h"

#include "core/localization/Translator.h"
#include "dsp/reverb/Reverberation.h"
#include "gui/settings/PresetXml.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace velmor::audio
{
namespace
{
using R = Reverberation;

/** One write of a legacy map: a fixed value, or the value of a legacy id times a scale. */
struct Step
{
    int index;
    int legacyId; // -1 for a fixed value
    float scale;
    float fixed;
};

// In the order the parameters are written; the decay low-shelf enable and the
// early-reflections type are computed where they fall (after indices 8 and 4).
constexpr Step headSteps[] = {
    {R::algorithm, -1, 0, 1}, {R::dryLevel, 0, 1, 0}, {R::reverbLevel, 1, 1, 0}, {R::reverbTime, 2, 1, 0}};
constexpr int decayLowShelfEnable = 21;
// Legacy entry 5 reaches index 31 at 0.7 of its value: 10 becomes 7, and it is the 7 that is
// checked against the range.
constexpr Step middleSteps[] = {{23, 3, 1, 0},
                                {22, 4, 1, 0},
                                {30, -1, 0, 1},
                                {32, -1, 0, 50},
                                {31, 5, 0.7f, 0},
                                {R::preDelay, 6, 1, 0},
                                {R::roomSize, 7, 1, 0},
                                {R::stereoSpread, 8, 1, 0},
                                {R::modulationRate, 9, 1, 0},
                                {R::modulationDepth, 10, 1, 0},
                                {R::erBoost, 11, 1, 0}};
constexpr int typeId = 12;
// Indexed by the rounded legacy type: 1 folds into 0 and 3 into 2, while the others keep their
// number.
constexpr std::array<int, 11> typeOfLegacyType{0, 0, 2, 2, 4, 5, 6, 7, 8, 9, 10};
constexpr Step tailSteps[] = {{37, -1, 0, 1}, {38, 13, 1, 0}, {39, 14, 1, 0}, {40, -1, 0, 1}, {41, 15, 1, 0},
                              {42, 16, 1, 0}, {43, 17, 1, 0}, {49, -1, 0, 1}, {50, 18, 1, 0}, {51, 19, 1, 0},
                              {52, 20, 1, 0}, {53, -1, 0, 1}, {54, 21, 1, 0}, {55, 22, 1, 0}};

// Shifting bytes together gives the same result on any host; 1A 00 00 00 reads as 26. The unsigned
// casts keep the top byte from overflowing a signed int.
int32_t littleEndianInt(const unsigned char* b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// Copying the bits reinterprets them without breaking the aliasing rules: 00 00 80 3F becomes 1.0.
float littleEndianFloat(const unsigned char* b)
{
    const uint32_t bits = static_cast<uint32_t>(littleEndianInt(b));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/** The whole text as a number (blanks around it allowed); false for anything else. */
bool parseDouble(const juce::String& text, double& value)
{
    const std::string s = text.trim().toStdString();
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(s.c_str(), &end);
    // Trailing text such as "1.5x" fails because parsing stops early, and ERANGE rejects numbers a
    // double cannot hold. The words "nan" and "inf" do parse; plan turns them down later.
    return end == s.c_str() + s.size() && errno != ERANGE;
}

bool parseInt(const juce::String& text, int& value)
{
    const std::string s = text.trim().toStdString();
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(s.c_str(), &end, 10);
    // long can be wider than int, hence the explicit limits. "12.0" fails because parsing stops at
    // the point.
    if (end != s.c_str() + s.size() || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

juce::String textOf(const char* english, int id)
{
    // The number goes in after translation, so the lookup sees the constant text with its
    // placeholder.
    return juce::String(localization::translate(english)).replace("#ID#", juce::String(id));
}
} // namespace

bool LegacyReverbSettings::readState(files::InputStream& stream, Map& map)
{
    const long long start = stream.getPosition();
    unsigned char count[4] = {};
    // A stream with fewer than four bytes left is also treated as not being the older format and
    // is rewound.
    if (stream.read(count, 4) != 4 || littleEndianInt(count) != stateCount)
    {
        stream.setPosition(start);
        return false;
    }
    unsigned char bytes[stateCount * 8];
    if (stream.read(bytes, static_cast<int>(sizeof bytes)) != static_cast<int>(sizeof bytes))
        throw std::length_error(localization::translate("The older reverb settings end too early."));
    Map read;
    // Each pair takes 8 bytes, id first and value 4 bytes later, so pair 2 has its id at 16 and
    // its value at 20. If an id repeats, the last value wins.
    for (int i = 0; i < stateCount; ++i)
        read[littleEndianInt(bytes + 8 * i)] = littleEndianFloat(bytes + 8 * i + 4);
    map = std::move(read);
    return true;
}

bool LegacyReverbSettings::isLegacyPreset(const juce::XmlElement& root)
{
    const auto* settings = PresetXml::findParameterSettings(root);
    if (settings == nullptr)
        return false;
    for (const auto* child : settings->getChildIterator())
    {
        int id = -1;
        if (child->hasAttribute("id") && parseInt(child->getStringAttribute("id"), id) && id == 1 &&
            child->getStringAttribute("name") == "ReverbLevel")
            return true;
    }
    return false;
}

bool LegacyReverbSettings::readPreset(const juce::XmlElement& root, Map& map, std::string& error)
{
    map.clear();
    if (!isLegacyPreset(root))
    {
        error = localization::translate("The preset is not one of the older reverb presets.");
        return false;
    }
    // The settings element cannot be null here, since isLegacyPreset has already found it.
    for (const auto* child : PresetXml::findParameterSettings(root)->getChildIterator())
    {
        // An entry without an id is stored under -1, which plan does not read; one without a value
        // counts as 0. On failure the map keeps the entries read so far.
        int id = -1;
        if (child->hasAttribute("id") && !parseInt(child->getStringAttribute("id"), id))
        {
            error =
                localization::translate("An entry of the older reverb preset has an id that is not a whole number.");
            return false;
        }
        double value = 0.0;
        if (child->hasAttribute("value") && !parseDouble(child->getStringAttribute("value"), value))
        {
            error = textOf("The value of entry #ID# of the older reverb preset is not a number.", id).toStdString();
            return false;
        }
        map[id] = static_cast<float>(value);
    }
    return true;
}

bool LegacyReverbSettings::plan(const Map& map, const BaseAudioProcessor& processor, const std::set<int>& ignored,
                                Writes& writes, std::string& error)
{
    writes.clear();
    for (int id = 0; id <= lastId; ++id)
    {
        const auto found = map.find(id);
        if (found == map.end())
        {
            error = textOf("The older reverb settings lack entry #ID#.", id).toStdString();
            return false;
        }
        if (!std::isfinite(found->second))
        {
            error = textOf("Entry #ID# of the older reverb settings is not a finite number.", id).toStdString();
            return false;
        }
    }

    // Every checked value is finite from here on.
    const auto add = [&](const Step& step)
    {
        // Fixed values go in without a range check.
        if (step.legacyId < 0)
        {
            writes.emplace_back(step.index, step.fixed);
            return true;
        }
        const float value = map.at(step.legacyId) * step.scale;
        float minimum = 0.0f;
        float maximum = 0.0f;
        processor.getParameterRange(step.index, minimum, maximum);
        if (!(value >= minimum && value <= maximum))
        {
            error =
                textOf("Entry #ID# of the older reverb settings is outside its range.", step.legacyId).toStdString();
            return false;
        }
        writes.emplace_back(step.index, value);
        return true;
    };

    // A level that is skipped as ignored is not range checked either, though its legacy entry must
    // still be present and finite.
    for (const auto& step : headSteps)
        if (ignored.count(step.index) == 0 || (step.index != R::dryLevel && step.index != R::reverbLevel))
            if (!add(step))
                return false;
    // Legacy entry 3 at exactly 100 switches the shelf off; any other value switches it on. The
    // same entry is also written to index 23 by the middle steps.
    writes.emplace_back(decayLowShelfEnable, map.at(3) == 100.0f ? 0.0f : 1.0f);
    for (const auto& step : middleSteps)
        if (!add(step))
            return false;
    // Outside 0..10 the type keeps its value; halves round to even.
    const double legacyType = std::nearbyint(static_cast<double>(map.at(typeId)));
    // 10.5 rounds to 10 and is written, whereas 10.6 rounds to 11, which writes no type but does
    // not fail the plan.
    if (legacyType >= 0.0 && legacyType <= 10.0)
        writes.emplace_back(R::earlyReflectionsType,
                            static_cast<float>(typeOfLegacyType[static_cast<size_t>(legacyType)]));
    for (const auto& step : tailSteps)
        if (!add(step))
            return false;
    return true;
}
} // namespace velmor::audio
