/*
 * Turns a speaker id into its names, its position and, for the low frequency speaker, a frequency
 * limit, by looking it up in a constant table. An id without a row keeps the position 0, 0, 0 and
 * gets fixed names that are not translated.
 */
#include "dsp/signal/SpeakerDescription.h"

#include "core/localization/Translator.h"

#include <iterator>

namespace velmor::audio
{
namespace
{
struct SpeakerEntry
{
    const char* shortName;
    const char* longName;
    float x, y, z;
};

// Indexed by the speaker id minus 1.
constexpr SpeakerEntry speakerTable[] = {
    {"M", "Mono", 0.0f, 1.0f, 0.0f},
    {"L", "Left", -1.0f, 1.0f, 0.0f},
    {"R", "Right", 1.0f, 1.0f, 0.0f},
    {"C", "Center", 0.0f, 1.0f, 0.0f},
    {"LFE", "Low frequency effects", 0.0f, -1.0f, 0.0f},
    {"LS", "Left surround", -1.0f, -1.0f, 0.0f},
    {"RS", "Right surround", 1.0f, -1.0f, 0.0f},
    {"LC", "Left of center", -0.5f, 1.0f, 0.0f},
    {"RC", "Right of center", 0.5f, 1.0f, 0.0f},
    {"S", "Surround", 0.0f, -1.0f, 0.0f},
    {"SL", "Side left", -1.0f, 0.0f, 0.0f},
    {"SR", "Side right", 1.0f, 0.0f, 0.0f},
    {"TM", "Top middle", 0.0f, 0.0f, 1.0f},
    {"TFL", "Top front left", -1.0f, 1.0f, 1.0f},
    {"TFC", "Top front center", 0.0f, 1.0f, 1.0f},
    {"TFR", "Top front right", 1.0f, 1.0f, 1.0f},
    {"TRL", "Top rear left", -1.0f, -1.0f, 1.0f},
    {"TRC", "Top rear center", 0.0f, -1.0f, 1.0f},
    {"TRR", "Top rear right", 1.0f, -1.0f, 1.0f},
    {"TSL", "Top side left", -1.0f, 0.0f, 1.0f},
    {"TSR", "Top side right", 1.0f, 0.0f, 1.0f},
};

// Only a positive limit makes isLowFrequencyOnly() true; the other speakers keep the default of
// -1.
constexpr float lowFrequencyEffectsLimit = 120.0f;
} // namespace

SpeakerDescription::SpeakerDescription(SpeakerId speakerId) : id(speakerId)
{
    // Widened before the subtraction, so that even the smallest 32-bit id cannot overflow. Id 21
    // gives 20, the last row, while ids 0 and 22 give -1 and 21, which the range check turns away.
    const auto index = static_cast<std::int64_t>(speakerId) - 1;
    if (index < 0 || index >= static_cast<std::int64_t>(std::size(speakerTable)))
    {
        shortName = "N/A";
        longName = "Undefined";
        return;
    }
    const SpeakerEntry& entry = speakerTable[index];
    x = entry.x;
    y = entry.y;
    z = entry.z;
    shortName = entry.shortName;
    longName = localization::translate(entry.longName);
    if (speakerId == SpeakerId::lowFrequencyEffects)
        upperFrequencyLimit = lowFrequencyEffectsLimit;
}
} // namespace velmor::audio
