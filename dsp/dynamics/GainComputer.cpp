// The per-sample loops of the gain path vectorise at O3; errno is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-math-errno")
#endif

#include "dsp/dynamics/GainComputer.h"

#include "dsp/dynamics/LookAheadSmoothing.h"

namespace velmor::audio
{
namespace
{
} // namespace

// Prepares the state, coefficients and curve settings that the header's inline sample loops read,
// and links channel rows. States must be assigned for every channel before a run indexes them, and
// they then carry envelopes, means and gains from block to block. The curve works in dB, while its
// cached limits are linear levels.
void GainStates::assign(int channels, float envelope)
{
    const size_t n = static_cast<size_t>(std::max(0, channels));
    envelopes.assign(n, envelope);
    // The automatic release divides by the mean, so it starts above zero.
    means.assign(n, 0.1f);
    gains.assign(n, 1.0f);
}

bool GainStates::channelsAgree() const
{
    for (size_t c = 1; c < gains.size(); ++c)
        if (gains[c] != gains[0] || envelopes[c] != envelopes[0] || means[c] != means[0])
            return false;
    return true;
}

void GainComputer::setUp(double attackSeconds, double releaseSeconds, double rate, bool automaticRelease, int power,
                         bool attackWhenFalling)
{
    m_attack = onePoleCoefficient(attackSeconds, rate);
    m_release = onePoleCoefficient(releaseSeconds, rate);
    m_average = onePoleCoefficient(0.2, rate);
    m_automaticRelease = automaticRelease;
    m_power = power;
    m_attackWhenFalling = attackWhenFalling;
    // The start weight derives from m_release, so this must follow the new coefficient.
    startBlock();
}

void linkChannels(float* const* rows, int channels, int n, float linking, bool towardsMinimum, float* extreme)
{
    if (linking <= 0.0f || channels < 2)
        return;
    // The extreme is gathered from all rows before any is changed, so channel order has no effect.
    std::copy(rows[0], rows[0] + n, extreme);
    for (int c = 1; c < channels; ++c)
    {
        const float* r = rows[c];
        if (towardsMinimum)
            for (int i = 0; i < n; ++i)
                extreme[i] = std::min(extreme[i], r[i]);
        else
            for (int i = 0; i < n; ++i)
                extreme[i] = std::max(extreme[i], r[i]);
    }
    // At 50 percent towards the minimum, gains 1.0 and 0.5 become 0.75 and 0.5.
    const float share = std::min(linking, 100.0f) / 100.0f;
    for (int c = 0; c < channels; ++c)
    {
        float* r = rows[c];
        if (linking >= 100.0f)
            std::copy(extreme, extreme + n, r);
        else
            for (int i = 0; i < n; ++i)
                r[i] = (1.0f - share) * r[i] + share * extreme[i];
    }
}

void CompressorCurve::setUp(float threshold, float ratio, float knee, float minimumGain)
{
    m_threshold = threshold;
    m_ratio = ratio;
    m_knee = knee;
    m_compressor = ratio > 1.0f;
    m_floor = m_compressor ? std::pow(10.0f, (threshold - knee) / 20.0f) : detectorFloor;
    m_ceiling = std::pow(10.0f, (threshold + knee) / 20.0f);
    m_minimumGain = minimumGain;
    // Clamped levels are positive, so -1 matches none and the first gainFor recalculates with the
    // new settings.
    m_lastLevel = -1.0f;
    m_lastGain = 1.0f;
}

float CompressorCurve::outputLevel(float x, float threshold, float ratio, float knee)
{
    const float t = ratio >= 1.0f ? threshold : threshold - (1.0f - ratio) * knee;
    if (t - knee >= x)
        return ratio >= 1.0f ? x : (x - t) / ratio + t;
    if (x >= t + knee)
        return ratio >= 1.0f ? (x - t) / ratio + t : x;
    // A zero knee never gets here, as one of the returns above catches every x. With threshold
    // -20, ratio 4, knee 6 and x = -20, v is 0.5, w is 3.75 and the result is -21.125 dB.
    const float v = (x - t + knee) / (2.0f * knee);
    const float w = (1.0f / ratio + 1.0f) * (x - t + knee) / 2.0f;
    if (ratio >= 1.0f)
        return (1.0f - v) * x + v * (t - knee + w);
    return v * (t - knee / ratio + w) + (1.0f - v) * ((x - t) / ratio + t);
}
} // namespace velmor::audio
