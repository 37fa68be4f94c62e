#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/types/Range.h"

namespace velmor
{
/** What the user has selected in a clip: a time range, channels (property 0), and optionally a
    frequency band or a free-form time-frequency region (property 1), possibly repeated at
    harmonics (property 3). */
class Selection : public PropertyContainer
{
public:
    enum PropertyIds : int
    {
        channelsProperty = 0,       // ChannelSelection
        geometryProperty = 1,       // audio::TimeFrequencyGeometry
        frequencyScaleProperty = 2, // the view's frequency scale; linear when absent
        harmonicsProperty = 3       // int, counting the fundamental; 1 when absent
    };

    Selection() = default;
    Selection(const Selection&) = default;
    Selection& operator=(const Selection&) = default;
    ~Selection() override = default;

    /** True when the selection covers nothing. */
    bool isEmpty() const;
    /** The frequency extent, all harmonics included. */
    types::Range<float> getFrequencyRange() const;
    /** A copy whose spectral part is one geometry holding every harmonic; latestTime stands for
        the end when there is no time range. Applying it again changes nothing. */
    Selection applyHarmonics(long long latestTime) const;

    bool m_hasTimeRange = false;
    bool m_hasFrequencyRange = false;
    types::Range<long long> m_timeRange;
    types::Range<float> m_frequencyRange;
};
} // namespace velmor
