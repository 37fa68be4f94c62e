#pragma once

#include "core/streams/InputStream.h"
#include "dsp/processor/BaseAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmor::audio
{
/** The one reader of the older reverb settings: a state stream of 26 (id, value) pairs and a
    preset document whose entry with id 1 is named "ReverbLevel". Both become a map from legacy
    id to value, and the map becomes the list of parameter writes only when every id from 0 to
    22 is there and every value fits the parameter it sets; otherwise nothing is written. */
class LegacyReverbSettings
{
public:
    using Map = std::map<int, float>;
    using Writes = std::vector<std::pair<int, float>>;

    /** The pair count that marks the older state stream; a current state starts with its
        parameter count, which is never 26 for the reverbs. */
    static constexpr int stateCount = 26;
    /** Legacy ids 0 .. lastId are read; other ids are ignored. */
    static constexpr int lastId = 22;

    /** Reads the older state stream: false, with the stream back where it was, when it does
        not start with the older count. Throws std::length_error when the stream ends before
        all the pairs, leaving map as it was. */
    static bool readState(files::InputStream& stream, Map& map);

    /** Whether the document is a preset of the older format (checked without changing it). */
    static bool isLegacyPreset(const juce::XmlElement& root);
    /** The preset's (id, value) entries; false with a reason when an id or value is not a
        number. */
    static bool readPreset(const juce::XmlElement& root, Map& map, std::string& error);

    /** The parameter writes, in order, that the map asks of a reverb processor; false with a
        reason when an id is missing or a value is not finite or outside the range of the
        parameter it sets. Indices in ignored are not written (only the two levels consult
        it). */
    static bool plan(const Map& map, const BaseAudioProcessor& processor, const std::set<int>& ignored, Writes& writes,
                     std::string& error);
};
} // namespace velmor::audio
