#pragma once

#include "dsp/signal/AudioFormat.h"

#include <vector>

namespace velmor::audio
{
/** Turns a level and a placement (pan and divergence in percent on the left/right, back/front
    and bottom/top axes) into one gain per speaker of a layout. LFE speakers always get the
    level unchanged. Not synchronised: each owner keeps its own object. */
class Panning
{
public:
    /** Also works out each speaker's neighbour spacing, so that gains need no allocation. */
    void setFormat(const AudioFormat& format);
    const AudioFormat& getFormat() const { return m_format; }

    /** The distinct coordinates, ascending, on axis 0 (x), 1 (y) or 2 (z) of the full-range
        speakers on the line through the given speaker along that axis. */
    std::vector<float> getSpeakersOnAxis(int speakerIndex, int axis) const;

    /** One gain per speaker, in channel order. */
    std::vector<float> getChannelGains(float gain, float leftRightPan, float backFrontPan, float bottomTopPan,
                                       float leftRightDivergence, float backFrontDivergence,
                                       float bottomTopDivergence) const;
    /** The same into gains, which keeps its storage when it already has one per speaker. */
    void getChannelGains(std::vector<float>& gains, float gain, float leftRightPan, float backFrontPan,
                         float bottomTopPan, float leftRightDivergence, float backFrontDivergence,
                         float bottomTopDivergence) const;

private:
    AudioFormat m_format;
    /** Per speaker and axis: the distance between the first two speakers on its line, or 2. */
    std::vector<float> m_spacing;
};
} // namespace velmor::audio
