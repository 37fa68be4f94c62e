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

    /** Every channel, with the targets already in gains (gains[c][i] is replaced by the gain).
        Two channels run side by side when the second does not need the release weight that the
        first leaves behind: without the automatic release, or when the second's first sample
        sets the weight anew. */
    void runPrecomputed(const float* const* levels, float* const* gains, int channels, int n, GainStates& states)
    {
        if (!m_automaticRelease)
            m_attackWhenFalling ? runAllPrecomputed<false, 1, true>(levels, gains, channels, n, states)
                                : runAllPrecomputed<false, 1, false>(levels, gains, channels, n, states);
        else if (m_power == 2)
            m_attackWhenFalling ? runAllPrecomputed<true, 2, true>(levels, gains, channels, n, states)
                                : runAllPrecomputed<true, 2, false>(levels, gains, channels, n, states);
        else
            m_attackWhenFalling ? runAllPrecomputed<true, 1, true>(levels, gains, channels, n, states)
                                : runAllPrecomputed<true, 1, false>(levels, gains, channels, n, states);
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

    /** The running values of one channel within a block. */
    struct Running
    {
        float envelope;
        float mean;
        float state;
        float releaseWeight;
    };

    Running start(const GainStates& states, size_t c, float releaseWeight) const noexcept
    {
        return {states.envelopes[c], states.means[c], states.gains[c], releaseWeight};
    }

    static void finish(const Running& r, GainStates& states, size_t c) noexcept
    {
        states.envelopes[c] = r.envelope;
        states.means[c] = r.mean;
        states.gains[c] = r.state;
    }

    /** The mean after level x: the one value that decides whether a channel's first sample sets
        the release weight. */
    float nextMean(float mean, float x) const noexcept { return mean * m_average + x * (1.0f - m_average); }

    /** One sample of one channel; target t at level x. */
    template <bool automaticRelease, int power, bool falling> float step(Running& r, float x, float t) const noexcept
    {
        if (automaticRelease)
        {
            r.mean = nextMean(r.mean, x);
            // (envelope / mean)^power * (1 - release) as envelope^power * ((1 - release) /
            // mean^power): the division depends on the mean alone and leaves the envelope's
            // sample-to-sample chain. envelope / mean > 1 exactly when envelope > mean.
            const float scale = (1.0f - m_release) / (power == 2 ? r.mean * r.mean : r.mean);
            if (r.envelope > r.mean)
                r.releaseWeight = minimum((power == 2 ? r.envelope * r.envelope : r.envelope) * scale, 1.0f);
            // The release as one step towards x: the weight enters the chain once.
            r.envelope = x > r.envelope ? r.envelope * m_attack + x * (1.0f - m_attack)
                                        : r.envelope + r.releaseWeight * (x - r.envelope);
        }
        const float attacked = r.state * m_attack + t * (1.0f - m_attack);
        const float released = t * r.releaseWeight + r.state * (1.0f - r.releaseWeight);
        r.state = falling ? pick(r.state, t, attacked, released) : pick(t, r.state, attacked, released);
        return r.state;
    }

    template <bool automaticRelease, int power, bool falling, typename Target>
    void loop(const float* levels, float* gains, int n, GainStates& states, int channel, Target& target)
    {
        const size_t c = static_cast<size_t>(channel);
        Running r = start(states, c, m_releaseWeight);
        for (int i = 0; i < n; ++i)
        {
            const float x = levels[i];
            gains[i] = step<automaticRelease, power, falling>(r, x, target(x, i));
        }
        finish(r, states, c);
        m_releaseWeight = r.releaseWeight;
    }

    /** Channels c and c + 1 side by side, targets in gains; the second starts from its own first
        sample's weight, so the weight the first leaves behind is not needed. */
    template <bool automaticRelease, int power, bool falling>
    void loopPair(const float* const* levels, float* const* gains, int n, GainStates& states, int channel)
    {
        const size_t c = static_cast<size_t>(channel);
        Running a = start(states, c, m_releaseWeight);
        Running b = start(states, c + 1, m_releaseWeight);
        const float* xa = levels[channel];
        const float* xb = levels[channel + 1];
        float* ga = gains[channel];
        float* gb = gains[channel + 1];
        for (int i = 0; i < n; ++i)
        {
            ga[i] = step<automaticRelease, power, falling>(a, xa[i], ga[i]);
            gb[i] = step<automaticRelease, power, falling>(b, xb[i], gb[i]);
        }
        finish(a, states, c);
        finish(b, states, c + 1);
        m_releaseWeight = b.releaseWeight;
    }

    template <bool automaticRelease, int power, bool falling>
    void runAllPrecomputed(const float* const* levels, float* const* gains, int channels, int n, GainStates& states)
    {
        for (int c = 0; c < channels;)
        {
            const size_t next = static_cast<size_t>(c + 1);
            const bool independent =
                c + 1 < channels && n > 0 &&
                (!automaticRelease || states.envelopes[next] > nextMean(states.means[next], levels[c + 1][0]));
            if (independent)
            {
                loopPair<automaticRelease, power, falling>(levels, gains, n, states, c);
                c += 2;
            }
            else
            {
                float* g = gains[c];
                auto target = [g](float, int i) { return g[i]; };
                loop<automaticRelease, power, falling>(levels[c], g, n, states, c, target);
                c += 1;
            }
        }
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
