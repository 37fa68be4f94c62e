// The gain stage: the soft knee's gains smoothed across the Bark scale and over frames.

#include "dsp/restoration/denoise/Zuvazero.h"

#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/denoise/ZuvazeroKernels.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
using namespace zuvazero;

Signal32 Zuvazero::createGainFactors(const Signal32& x, const Signal32& thresholds, const Signal32* before) const
{
    Signal32 gains;
    gainFactors(x, thresholds, gains, before);
    return gains;
}

void Zuvazero::gainFactors(const Signal32& x, const Signal32& thresholds, Signal32& gains, const Signal32* before) const
{
    const float k = 100.0f / value(softKnee);
    const float kappa = 1.4142135f * (2.0f / k + 1.0f) * (refinedGains(profileMode()) ? refinedKnee : 1.0f);
    const float floor = fromDecibels(value(maximumAttenuation));
    gains.ensureDimensions(x.getNumChannels(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
        softKneeGains(x.getReadPointer(c), thresholds.getReadPointer(c),
                      before != nullptr ? before->getReadPointer(c) : nullptr, gains.getWritePointer(c),
                      x.getNumSamples(), k, kappa, floor);
}
VELMOR_CLONES_AVX2 void Zuvazero::duvirurBlock(ComplexSignal32& spectrum, const Signal32& x, const Signal32& t)
{
    if (!sameShape(x, t))
        return;
    const int channels = x.getNumChannels();
    const int bins = x.getNumSamples();
    const bool current = &t == &m_currentNoiseThresholds;
    const float reductionGain = fromDecibels(value(reduction)) * (current ? adaptiveDepth() : 1.0f);
    const bool emphasised = value(emphasis) >= 0.5f && sameShape(t, m_emphasisGains);
    // While the held floor stands, so do its scaled thresholds, unless the reduction or depth moved.
    const bool kept = current && m_floorStill && m_scaledCurrent && !emphasised && m_scaledReduction == reductionGain &&
                      sameShape(m_scaledThresholds, t);
    m_scaledThresholds.ensureDimensions(channels, bins);
    m_scaledCurrent = current && !emphasised;
    m_scaledReduction = reductionGain;
    for (int c = 0; c < channels && !kept; ++c)
    {
        const float* in = t.getReadPointer(c);
        float* out = m_scaledThresholds.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
            out[j] = (thresholdFloor > in[j] ? thresholdFloor : in[j]) * reductionGain;
        if (emphasised)
        {
            const float* emphasis = m_emphasisGains.getReadPointer(c);
            for (int j = 0; j < bins; ++j)
                out[j] = out[j] * emphasis[j];
        }
        out[0] *= dcThresholdScale;
    }
    // Levels near the floor take part of the previous frame's output (see kneeLevel).
    const bool smoothLevels = refinedGains(profileMode());
    const bool withBefore = smoothLevels && m_havePreviousOutput && sameShape(m_previousOutput, x);
    gainFactors(x, m_scaledThresholds, m_rawGains, withBefore ? &m_previousOutput : nullptr);

    bool tonal = false;
    if (!m_noiseEstimator.meanMagnitudes.isEmpty() &&
        m_noiseEstimator.analysisMode != NoiseEstimator::AdaptiveBroadband)
    {
        const Signal32* r = &m_noiseEstimator.meanMagnitudes;
        if (m_noiseEstimator.analysisMode == NoiseEstimator::AdaptiveCombined)
        {
            m_noiseEstimator.getAdaptiveNoiseMagnitudes(m_tonalReference);
            r = &m_tonalReference;
        }
        m_tonalMask.ensureDimensions(channels, bins);
        if (sameShape(*r, x) && m_frameSize >= 4)
            for (int c = 0; c < channels; ++c)
            {
                const float* ref = r->getReadPointer(c);
                float* mk = m_tonalMask.getWritePointer(c);
                vo::setToZero(mk, bins);
                for (int j = 0; j + 2 < bins; ++j)
                    if (ref[j + 1] > std::max(ref[j], ref[j + 2]) && ref[j + 1] > 0.6f * (ref[j] + ref[j + 2]))
                    {
                        mk[j] = mk[j + 1] = mk[j + 2] = 1.0f;
                        tonal = true;
                    }
            }
    }

    applyMap(m_binsToBark, m_binsToBarkFlat, m_rawGains, m_bands);
    smoothAcrossBins(m_bands, m_barkSmoothingKernel, true, m_smoothingRow);
    applyMap(m_barkToBins, m_barkToBinsFlat, m_bands, m_smoothedGains);
    for (int c = 0; c < channels; ++c)
        m_smoothedGains.getWritePointer(c)[0] = m_rawGains.getReadPointer(c)[0];
    if (tonal)
        for (int c = 0; c < channels; ++c)
        {
            const float* g0 = m_rawGains.getReadPointer(c);
            const float* mk = m_tonalMask.getReadPointer(c);
            float* g1 = m_smoothedGains.getWritePointer(c);
            for (int j = 0; j < bins; ++j)
                g1[j] = g1[j] + (g0[j] - g1[j]) * mk[j];
        }

    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        sum += &x == &m_magnitudes ? m_magnitudeSums[static_cast<size_t>(c)] : vo::calcSum(x.getReadPointer(c), bins);
    const float r = 2.0f * std::abs(sum - m_previousFrameSum) / std::max(m_previousFrameSum + sum, thresholdFloor);
    m_previousFrameSum = sum;
    bool onset = false;
    if (smoothLevels)
    {
        float above = 0.0f;
        float floors = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            float channelAbove = 0.0f;
            float channelFloors = 0.0f;
            aboveThresholdSums(x.getReadPointer(c), m_scaledThresholds.getReadPointer(c), bins, channelAbove,
                               channelFloors);
            above += channelAbove;
            floors += channelFloors;
        }
        const float change =
            2.0f * std::abs(above - m_previousAboveSum) / std::max(m_previousAboveSum + above + floors, thresholdFloor);
        onset = change > onsetChange;
        m_previousAboveSum = above;
    }
    const float frames = static_cast<float>(static_cast<double>(value(reactionTime)) * m_inputFormat.getSampleRate() /
                                            (static_cast<float>(m_hopSize) * 1000.0f));
    const float n = std::nearbyint(frames / (r * frames + 1.0f));
    const int capacity = static_cast<int>(m_gainHistory.size());
    const int keep = std::isfinite(n) && n > 0.0f ? static_cast<int>(std::min(n, static_cast<float>(capacity - 1))) : 0;
    if (m_gainHistoryCount > keep)
    {
        // The oldest gains move behind the kept ones, whose order stays, rather than the start
        // moving on: the ring then keeps using the same few signals, not every one of its
        // capacity in turn, and they stay in the cache.
        const auto begin = m_gainHistory.begin() + m_gainHistoryStart;
        std::rotate(begin, begin + (m_gainHistoryCount - keep), begin + m_gainHistoryCount);
        m_gainHistoryCount = keep;
    }
    const float* weights = m_historyWeights.data() + static_cast<size_t>(keep) * static_cast<size_t>(keep - 1) / 2;
    float weightSum = 1.0f;
    for (int i = 0; i < m_gainHistoryCount; ++i)
        weightSum += weights[i];
    const float scale = 1.0f / weightSum;
    const bool solo = value(soloNoise) >= 0.5f;
    if (smoothLevels)
        m_previousOutput.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        // The gains of the recent frames are added oldest first.
        float* gain = m_gains.getWritePointer(c);
        for (int i = 0; i < m_gainHistoryCount; ++i)
            m_historyRows[static_cast<size_t>(i)] =
                m_gainHistory[static_cast<size_t>((m_gainHistoryStart + i) % capacity)].getReadPointer(c);
        // Scaling the complex bins by the gain keeps their phases without taking them apart; as
        // the gain never exceeds 1, the removed part is the spectrum times 1 - gain.
        // The smoothings average a bin's gain with those of quiet neighbours and of earlier
        // frames, which pulls down bins that stand clearly above the noise (a partial, the onset
        // of a syllable). A bin whose own gain is near 1 keeps at least its eighth power, which
        // leaves bins near the knee to the smoothings; with the refinements its sixteenth, which
        // leaves them more (white noise gains 0.05-0.15 dB SI-SDR, pink stays).
        // Noise alone leaves low gains that flicker where single frames rose above the knee; the
        // smoothings spread them rather than remove them. Gains below the bound fall with the
        // square of their share of it (with the refinements).
        historyGains(m_smoothedGains.getReadPointer(c), m_historyRows.data(), weights, m_gainHistoryCount,
                     m_rawGains.getReadPointer(c), scale, smoothLevels, smoothLevels, gain, bins);
        if (onset && m_upperFrom < bins)
            raiseToNewest(m_smoothedGains.getReadPointer(c) + m_upperFrom, gain + m_upperFrom, bins - m_upperFrom);
        if (smoothLevels)
        {
            openNoiseLikeRegions(x.getReadPointer(c), m_scaledThresholds.getReadPointer(c), gain);
            wienerBound(x.getReadPointer(c), m_scaledThresholds.getReadPointer(c), gain, c, bins);
        }
        auto* bin = reinterpret_cast<float*>(spectrum.getWritePointer(c));
        // The prediction also takes the output's magnitudes for the next frame's levels, as it
        // passes each bin; with solo those of the output without solo, so that the gains, and the
        // two outputs, stay each other's complement.
        if (smoothLevels)
            predictPartials(bin, gain, m_scaledThresholds.getReadPointer(c), x.getReadPointer(c),
                            m_previousOutput.getWritePointer(c), c, bins, solo);
        if (solo)
            for (int j = 0; j < bins; ++j)
            {
                const float g = gain[j] * -1.0f + 1.0f;
                gain[j] = 0.0f > g ? 0.0f : g;
            }
        if (!smoothLevels)
            for (int j = 0; j < bins; ++j)
            {
                bin[2 * j] *= gain[j];
                bin[2 * j + 1] *= gain[j];
            }
    }
    m_havePreviousOutput = smoothLevels;
    m_haveLastFrame = smoothLevels;
    // The newest gains take the place of the ring's free entry, whose storage serves the next frame.
    std::swap(m_gainHistory[static_cast<size_t>((m_gainHistoryStart + m_gainHistoryCount) % capacity)],
              m_smoothedGains);
    ++m_gainHistoryCount;
}

void Zuvazero::wienerBound(const float* x, const float* t, float* gain, int c, int n)
{
    if (m_binPower.size() < static_cast<size_t>(c + 1) * static_cast<size_t>(n) || n < 3)
        return;
    float* p = m_binPower.data() + static_cast<size_t>(c) * static_cast<size_t>(n);
    for (int j = 0; j < n; ++j)
        p[j] = p[j] * wienerMemory + x[j] * x[j] * (1.0f - wienerMemory);
    const float noise = wienerNoiseScale * regionNoisePower;
    const float* before = m_havePreviousOutput && sameShape(m_previousOutput, m_magnitudes)
                              ? m_previousOutput.getReadPointer(c)
                              : nullptr;
    for (int j = 1; j + 1 < n; ++j)
    {
        // The bin and its neighbours, over the recent frames and in this one: the lower, so that
        // the bound falls at once where a note or a syllable ends.
        const float kept = (p[j - 1] + p[j + 1]) * 0.25f + p[j] * 0.5f;
        const float now = (x[j - 1] * x[j - 1] + x[j + 1] * x[j + 1]) * 0.25f + x[j] * x[j] * 0.5f;
        const float power = std::max(kept < now ? kept : now, thresholdFloor * thresholdFloor);
        float w = 1.0f - noise * t[j] * t[j] / power;
        const float floorPower = regionNoisePower * t[j] * t[j];
        if (before != nullptr && kept > busyPower * floorPower)
        {
            // The music's power this frame, guessed mostly from what the previous frame let out,
            // which counts for no more than a share of this frame's power: where a note ends, the
            // guess falls with it.
            const float level = priorNoiseScale * floorPower + thresholdFloor * thresholdFloor;
            const float own = x[j] * x[j];
            const float excess = own / level - 1.0f;
            const float out = before[j] * before[j];
            const float last = out < priorShare * own ? out : priorShare * own;
            const float prior = last / level * priorMemory + (excess > 0.0f ? excess : 0.0f) * (1.0f - priorMemory);
            const float v = prior / (1.0f + prior);
            w = v > w ? v : w;
        }
        gain[j] = w > gain[j] ? w : gain[j];
    }
}
} // namespace velmor::audio
