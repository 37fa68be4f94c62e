#pragma once

#include <cstdint>
#include <string>

namespace velmor::audio
{
/** A loudspeaker position. Values outside 1 to 21 (0 included) are an undefined speaker. */
enum class SpeakerId : std::int32_t
{
    undefined = 0,
    mono = 1,
    left = 2,
    right = 3,
    center = 4,
    lowFrequencyEffects = 5,
    leftSurround = 6,
    rightSurround = 7,
    leftOfCenter = 8,
    rightOfCenter = 9,
    surround = 10,
    sideLeft = 11,
    sideRight = 12,
    topMiddle = 13,
    topFrontLeft = 14,
    topFrontCenter = 15,
    topFrontRight = 16,
    topRearLeft = 17,
    topRearCenter = 18,
    topRearRight = 19,
    topSideLeft = 20,
    topSideRight = 21
};

/** Names of a speaker and its place in a unit cube around the listener. */
struct SpeakerDescription
{
    /** The long name is translated when the description is made. */
    explicit SpeakerDescription(SpeakerId speakerId);

    /** True for a speaker fed only low frequencies, which loudness and panning leave out. */
    bool isLowFrequencyOnly() const noexcept { return upperFrequencyLimit > 0.0f; }

    SpeakerId id;
    /** Left (-1) to right (+1). */
    float x = 0.0f;
    /** Rear (-1) to front (+1). */
    float y = 0.0f;
    /** Ear level (0) to top (+1). */
    float z = 0.0f;
    /** In Hz; -1 for a full-range speaker. */
    float upperFrequencyLimit = -1.0f;
    std::string shortName;
    std::string longName;
};
} // namespace velmor::audio
