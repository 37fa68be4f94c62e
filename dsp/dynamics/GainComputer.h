#pragma once

#include <algorithm>
#include <cmath>
#include <vector>
#include <xmmintrin.h>

namespace velmor::audio
{
/** The lowest detector level (-196 dB), so that silence has a finite level. */
constexpr float detectorFloor = 1.5848925e-10f;

/** Per-channel state of a gain computer: the automatic release's peak envelope and 200 ms mean,
    and the last smoothed gain. */
struct GainStates
{
    std::vector<float> envelopes;
    std::vector<float> means;
    std::vector<float> gains;

    void assign(int channels, float envelope);
    bool channelsAgree() const;
};

/** The one-pole attack and release of a gain towards per-sample targets, with the optional
    automatic release, as the dynamics, limiter and multiband cores share it. The release weight
    is one value for a block: it starts at 1 - release and is carried from channel to channel. */
class GainComputer
{
public:
    /** Times in seconds at the rate the gain path runs at; power is the exponent of the
        envelope-to-mean ratio in the automatic release. attackWhenFalling: a falling gain is the
        attack (compressor, limiter), else a rising one (expander). */
    void setUp(double attackSeconds, double releaseSeconds, double rate, bool automaticRelease, int power,
               bool attackWhenFalling);

    /** Starts a block: the release weight goes back to 1 - release. */
    void startBlock() noexcept { m_releaseWeight = 1.0f - m_release; }

    /** One channel: levels (already floored as the caller's curve wants them) into gains, with
        target(level, i) the gain the curve asks for at sample i; channel is the index into states. */
    template <typename Target>
    void run(const float* levels, float* gains, int n, GainStates& states, int channel, Target&& target)
    {
        if (!m_automaticRelease)
            m_attackWhenFalling ? loop<false, 1, true>(levels, gains, n, states, channel, target)
                                : loop<false, 1, false>(levels, gains, n, states, channel, target);
        else if (m_power == 2)
            m_attackWhenFalling ? loop<true, 2, true>(levels, gains, n, states, channel, target)
                                : loop<true, 2, false>(levels, gains, n, states, channel, target);
        else
            m_attackWhenFalling ? loop<true, 1, true>(levels, gains, n, states, channel, target)
                                : loop<true, 1, false>(levels, gains, n, states, channel, target);
    }

    bool hasAutomaticRelease() const noexcept { return m_automaticRelease; }

private:
    /** a when lhs > rhs, else b, without a branch: whether the gain rises or falls follows the
        signal and would be mispredicted often. */
    static float pick(float lhs, float rhs, float a, float b) noexcept
    {
        // Broadcasts, not _mm_set_ss: the upper lanes are never read, and clearing them costs
        // trips through the integer registers.
        const __m128 mask = _mm_cmpgt_ss(_mm_set_ps1(lhs), _mm_set_ps1(rhs));
        return _mm_cvtss_f32(_mm_or_ps(_mm_and_ps(mask, _mm_set_ps1(a)), _mm_andnot_ps(mask, _mm_set_ps1(b))));
    }

    static float minimum(float a, float b) noexcept
    {
        return _mm_cvtss_f32(_mm_min_ss(_mm_set_ps1(a), _mm_set_ps1(b)));
    }

    template <bool automaticRelease, int power, bool falling, typename Target>
    void loop(const float* levels, float* gains, int n, GainStates& states, int channel, Target& target)
    {
        const size_t c = static_cast<size_t>(channel);
        float envelope = states.envelopes[c];
        float mean = states.means[c];
        float state = states.gains[c];
        float releaseWeight = m_releaseWeight;
        const float attack = m_attack;
        const float release = m_release;
        const float average = m_average;
        for (int i = 0; i < n; ++i)
        {
            const float x = levels[i];
            if (automaticRelease)
            {
                mean = mean * average + x * (1.0f - average);
                // (envelope / mean)^power * (1 - release) as envelope^power * ((1 - release) /
                // mean^power): the division depends on the mean alone and leaves the envelope's
                // sample-to-sample chain. envelope / mean > 1 exactly when envelope > mean.
                const float scale = (1.0f - release) / (power == 2 ? mean * mean : mean);
                if (envelope > mean)
                    releaseWeight = minimum((power == 2 ? envelope * envelope : envelope) * scale, 1.0f);
                // The release as one step towards x: the weight enters the chain once.
                envelope =
                    x > envelope ? envelope * attack + x * (1.0f - attack) : envelope + releaseWeight * (x - envelope);
            }
            const float t = target(x, i);
            const float attacked = state * attack + t * (1.0f - attack);
            const float released = t * releaseWeight + state * (1.0f - releaseWeight);
            state = falling ? pick(state, t, attacked, released) : pick(t, state, attacked, released);
            gains[i] = state;
        }
        states.envelopes[c] = envelope;
        states.means[c] = mean;
        states.gains[c] = state;
        m_releaseWeight = releaseWeight;
    }

    float m_attack = 0.0f;
    float m_release = 0.0f;
    float m_average = 0.0f;
    float m_releaseWeight = 1.0f;
    int m_power = 1;
    bool m_automaticRelease = false;
    bool m_attackWhenFalling = true;
};

/** Moves every channel towards the extreme (largest, or smallest) of all channels at each
    sample by linking percent; at 100 every channel takes the extreme. extreme is room for n
    floats. */
void linkChannels(float* const* rows, int channels, int n, float linking, bool towardsMinimum, float* extreme);

/** The compressor and expander curve as a gain for a detector level, for the dynamics and
    multiband cores: the level is floored (and, for an expander, capped at the top of the knee),
    the gain is never below the largest reduction. Consecutive equal levels, common behind a peak
    hold, reuse the last gain instead of a logarithm and a power. */
class CompressorCurve
{
public:
    void setUp(float threshold, float ratio, float knee, float minimumGain);

    /** The static curve: output level in dB for an input level in dB. */
    static float outputLevel(float level, float threshold, float ratio, float knee);

    /** The level as the gain loop sees it. */
    float clampLevel(float v) const noexcept
    {
        return m_compressor ? std::max(v, m_floor) : std::min(std::max(v, m_floor), m_ceiling);
    }

    float gainFor(float x) noexcept
    {
        if (x != m_lastLevel)
        {
            m_lastLevel = x;
            m_lastGain = m_compressor ? 1.0f : m_minimumGain;
            // The curve is the identity up to the floor of a compressor.
            if (x > 0.0f && !(m_compressor && x <= m_floor))
            {
                const float level = 20.0f * std::log10(x);
                m_lastGain = std::max(
                    std::pow(10.0f, (outputLevel(level, m_threshold, m_ratio, m_knee) - level) / 20.0f), m_minimumGain);
            }
        }
        return m_lastGain;
    }

    bool isCompressor() const noexcept { return m_compressor; }

private:
    float m_threshold = 0.0f;
    float m_ratio = 1.0f;
    float m_knee = 0.0f;
    float m_floor = 0.0f;
    float m_ceiling = 0.0f;
    float m_minimumGain = 0.0f;
    bool m_compressor = true;
    float m_lastLevel = -1.0f;
    float m_lastGain = 1.0f;
};
} // namespace velmor::audio
