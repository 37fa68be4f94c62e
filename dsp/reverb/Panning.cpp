/*
 * Computes how loud each speaker of a layout plays for a given pan and divergence. setFormat
 * stores the layout and, through getSpeakersOnAxis, finds the spacing of the speakers along each
 * speaker's three axis lines. getChannelGains then gives a full-range speaker one weight per axis,
 * falling with its distance from the pan position, and multiplies the three with the level. A
 * layout without channels gives an empty result.
 */
#include "dsp/reverb/Panning.h"

#include "dsp/signal/SpeakerDescription.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
float coordinate(const SpeakerDescription& s, int axis)
{
    return axis == 0 ? s.x : (axis == 1 ? s.y : s.z);
}
} // namespace

std::vector<float> Panning::getSpeakersOnAxis(int speakerIndex, int axis) const
{
    std::vector<float> values;
    if (axis < 0 || axis > 2 || speakerIndex < 0 || speakerIndex >= m_format.getNumChannels())
        return values;
    const SpeakerDescription self = m_format.getSpeakerDescription(speakerIndex);
    for (int j = 0; j < m_format.getNumChannels(); ++j)
    {
        const auto& other = m_format.getSpeakerDescription(j);
        if (other.isLowFrequencyOnly())
            continue;
        bool onLine = true;
        // A speaker lies on the line when its other two coordinates equal this speaker's exactly;
        // no tolerance is applied.
        for (int a = 0; a < 3; ++a)
            if (a != axis && coordinate(other, a) != coordinate(self, a))
                onLine = false;
        if (onLine)
            values.push_back(coordinate(other, axis));
    }
    std::sort(values.begin(), values.end());
    // Speakers sharing a coordinate count once, otherwise the spacing taken from the first two
    // values could be zero.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

void Panning::setFormat(const AudioFormat& format)
{
    m_format = format;
    const int count = m_format.getNumChannels();
    m_spacing.assign(static_cast<size_t>(count) * 3, 2.0f);
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a)
        {
            const auto line = getSpeakersOnAxis(i, a);
            // A line with fewer than two distinct coordinates keeps the default spacing of 2.
            if (line.size() >= 2)
                m_spacing[static_cast<size_t>(i * 3 + a)] = line[1] - line[0];
        }
}

std::vector<float> Panning::getChannelGains(float gain, float leftRightPan, float backFrontPan, float bottomTopPan,
                                            float leftRightDivergence, float backFrontDivergence,
                                            float bottomTopDivergence) const
{
    std::vector<float> gains;
    getChannelGains(gains, gain, leftRightPan, backFrontPan, bottomTopPan, leftRightDivergence, backFrontDivergence,
                    bottomTopDivergence);
    return gains;
}

void Panning::getChannelGains(std::vector<float>& gains, float gain, float leftRightPan, float backFrontPan,
                              float bottomTopPan, float leftRightDivergence, float backFrontDivergence,
                              float bottomTopDivergence) const
{
    const int count = m_format.getNumChannels();
    gains.assign(static_cast<size_t>(count), 0.0f);
    if (count == 0)
        return;
    const float pans[3] = {leftRightPan * 0.01f, backFrontPan * 0.01f, bottomTopPan * 0.01f};
    const float divergences[3] = {leftRightDivergence * 0.01f + 1.0f, backFrontDivergence * 0.01f + 1.0f,
                                  bottomTopDivergence * 0.01f + 1.0f};
    for (int i = 0; i < count; ++i)
    {
        const SpeakerDescription& speaker = m_format.getSpeakerDescription(i);
        if (speaker.isLowFrequencyOnly())
        {
            gains[static_cast<size_t>(i)] = gain;
            continue;
        }
        float weights[3];
        for (int a = 0; a < 3; ++a)
        {
            const float spacing =
                static_cast<size_t>(i * 3 + a) < m_spacing.size() ? m_spacing[static_cast<size_t>(i * 3 + a)] : 2.0f;
            // The larger of divergence and spacing sets the reach. For speakers at x -1 and 1 the
            // spacing is 2: pan 0 gives 2 - 1 = 1 for both, pan 100 gives 2 - 2 = 0 at -1 and 2,
            // clamped to 1, at 1. With another speaker at 0 the spacing is 1, and pan 0 with
            // divergence 0 leaves just that one sounding.
            const float w = std::max(divergences[a], spacing) - std::fabs(coordinate(speaker, a) - pans[a]);
            weights[a] = std::clamp(w, 0.0f, 1.0f);
        }
        gains[static_cast<size_t>(i)] = weights[0] * gain * weights[1] * weights[2];
    }
}
} // namespace velmor::audio
