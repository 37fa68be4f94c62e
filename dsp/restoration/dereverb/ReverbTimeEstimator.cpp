#include "dsp/restoration/dereverb/ReverbTimeEstimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::audio
{
namespace
{
constexpr double levelFloor = 3.16227779e-5;
/** A decay ends where the smoothed level rises this far above its lowest point. */
constexpr float endingRise = 1.5f;
/** Left out at the start of a decay: a direct sound dies away within about a frame. */
constexpr double settleSeconds = 0.06;
constexpr double settleFraction = 0.5;
/** What a fit needs: its length, its fall, and how straight it is. */
constexpr double shortestFitSeconds = 0.06;
constexpr double smallestFallDb = 3.0;
constexpr double largestResidualDb = 1.0;
constexpr double longestDecaySeconds = 3.0;
constexpr size_t keptDecays = 512;
/** Width of a cluster of decay times, on the natural-log scale (about 12 %). */
constexpr double clusterWidth = 0.12;
} // namespace

void ReverbTimeEstimator::configure(const AudioFormat& format, int bins, int hopSize)
{
    m_format = format;
    m_numBins = std::max(0, bins);
    m_hopSize = std::max(1, hopSize);
    const double rate = format.getSampleRate();
    m_ringLength = rate > 0.0 ? 2 * static_cast<int>(std::nearbyint(timeResolution * rate / m_hopSize)) : 0;
    m_ringLength = std::max(m_ringLength, 2);
    m_hopSeconds = rate > 0.0 ? m_hopSize / rate : 0.0;
    if (rate > 0.0)
    {
        const auto edge = [&](double hz)
        { return std::min(m_numBins, static_cast<int>(std::nearbyint(2.0 * hz * (m_numBins - 1) / rate))); };
        m_bandStart = edge(1000.0);
        m_bandEnd = edge(10000.0);
        // Three bands of about an octave each decay on their own: more decays to compare.
        m_bandEdges = {m_bandStart, edge(2200.0), edge(4700.0), m_bandEnd};
    }
    reset();
}

void ReverbTimeEstimator::reset()
{
    const int channels = m_format.getNumChannels();
    if (channels < 1 || !(m_format.getSampleRate() > 0.0))
        return;
    const auto longest = static_cast<size_t>(std::ceil(longestDecaySeconds / m_hopSeconds)) + 1;
    for (auto& track : m_tracks)
    {
        track.levels.clear();
        track.levels.reserve(longest);
        track.lowest = std::numeric_limits<float>::max();
        track.lowestAt = 0;
    }
    m_decays.clear();
    m_decays.reserve(keptDecays);
    m_nextDecay = 0;
    m_estimate = timeResolution;
    m_histogram.assign(histogramSize, 0.0f);
}

float ReverbTimeEstimator::process(const Signal32& magnitudes)
{
    const int channels = m_format.getNumChannels();
    if (channels < 1 || m_histogram.empty() || magnitudes.getNumChannels() < channels ||
        magnitudes.getNumSamples() < m_numBins)
        return m_estimate;

    std::array<double, bandCount> band{};
    double all = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = magnitudes.getReadPointer(c);
        for (int k = 0; k < m_numBins; ++k)
            all += static_cast<double>(x[k]) * x[k];
        for (int b = 0; b < bandCount; ++b)
            for (int k = m_bandEdges[static_cast<size_t>(b)]; k < m_bandEdges[static_cast<size_t>(b) + 1]; ++k)
                band[static_cast<size_t>(b)] += static_cast<double>(x[k]) * x[k];
    }
    const bool audible = std::sqrt(all / (channels * m_numBins)) > levelFloor;
    for (int b = 0; b < bandCount; ++b)
        follow(m_tracks[static_cast<size_t>(b)], audible ? band[static_cast<size_t>(b)] : 0.0);
    return m_estimate;
}

void ReverbTimeEstimator::follow(Track& track, double energy)
{
    if (energy <= 0.0)
    {
        endDecay(track);
        return;
    }
    const auto level = static_cast<float>(10.0 * std::log10(energy));
    auto& levels = track.levels;
    if (levels.empty() || level >= levels.front())
    {
        // Still rising towards the start of a decay.
        endDecay(track);
        levels.push_back(level);
        return;
    }
    levels.push_back(level);
    const size_t n = levels.size();
    const size_t from = n >= 3 ? n - 3 : 0;
    float smoothed = 0.0f;
    for (size_t i = from; i < n; ++i)
        smoothed += levels[i];
    smoothed /= static_cast<float>(n - from);
    if (smoothed < track.lowest)
    {
        track.lowest = smoothed;
        track.lowestAt = static_cast<int>(n) - 1;
    }
    if (smoothed > track.lowest + endingRise || levels.size() == levels.capacity())
    {
        endDecay(track);
        levels.push_back(level);
    }
}

void ReverbTimeEstimator::endDecay(Track& track)
{
    const auto& levels = track.levels;
    // The last frames before the lowest point already hear the next sound through their window.
    const int trim = static_cast<int>(std::lround((m_numBins - 1) / static_cast<double>(m_hopSize)));
    const int length = std::min(static_cast<int>(levels.size()), track.lowestAt + 1) - trim;
    const int settle =
        std::max(static_cast<int>(std::ceil(settleSeconds / m_hopSeconds)), static_cast<int>(settleFraction * length));
    const int count = length - settle;
    if (count * m_hopSeconds >= shortestFitSeconds && count >= 3)
    {
        // Least-squares line through the levels after the settling frames.
        double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double y = levels[static_cast<size_t>(settle + i)];
            sx += i;
            sy += y;
            sxx += static_cast<double>(i) * i;
            sxy += i * y;
        }
        const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
        const double offset = (sy - slope * sx) / count;
        double residual = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double d = levels[static_cast<size_t>(settle + i)] - (offset + slope * i);
            residual += d * d;
        }
        residual = std::sqrt(residual / count);
        const double fall = -slope * (count - 1);
        if (slope < 0.0 && fall >= smallestFallDb && residual <= largestResidualDb)
            addDecay(-60.0 * m_hopSeconds / slope, count);
    }
    track.levels.clear();
    track.lowest = std::numeric_limits<float>::max();
    track.lowestAt = 0;
}

void ReverbTimeEstimator::addDecay(double time, int frames)
{
    const Decay decay{static_cast<float>(time), static_cast<float>(frames)};
    if (m_decays.size() < keptDecays)
        m_decays.push_back(decay);
    else
        m_decays[m_nextDecay] = decay;
    m_nextDecay = (m_nextDecay + 1) % keptDecays;
    const double bin = time / timeResolution;
    if (bin < histogramSize - 1)
    {
        const auto low = static_cast<size_t>(bin);
        const double above = bin - static_cast<double>(low);
        m_histogram[low] += static_cast<float>(frames * (1.0 - above));
        m_histogram[low + 1] += static_cast<float>(frames * above);
    }
    m_estimate = estimate();
}

float ReverbTimeEstimator::estimate()
{
    if (m_decays.empty())
        return timeResolution;
    // The densest cluster of decay times on a logarithmic scale: free decays of the room agree,
    // while decays that carry a dying direct sound (too fast) or a source still sounding (too
    // slow) scatter to either side.
    const double width = clusterWidth;
    double bestDensity = -1.0;
    double best = timeResolution;
    const double lowest = std::log(static_cast<double>(timeResolution));
    const double highest = std::log(12.0);
    const int points = 240;
    for (int i = 0; i <= points; ++i)
    {
        const double at = lowest + (highest - lowest) * i / points;
        double density = 0.0;
        for (const auto& d : m_decays)
        {
            const double z = (std::log(static_cast<double>(d.time)) - at) / width;
            if (std::abs(z) < 3.0)
                density += d.weight * std::exp(-0.5 * z * z);
        }
        if (density > bestDensity)
        {
            bestDensity = density;
            best = at;
        }
    }
    // Refined by the weighted mean of the decays near the peak.
    double sum = 0.0;
    double weights = 0.0;
    for (const auto& d : m_decays)
    {
        const double z = (std::log(static_cast<double>(d.time)) - best) / width;
        if (std::abs(z) < 1.5)
        {
            sum += d.weight * std::log(static_cast<double>(d.time));
            weights += d.weight;
        }
    }
    const double centre = weights > 0.0 ? sum / weights : best;
    return std::max(static_cast<float>(std::exp(centre)), timeResolution);
}
} // namespace velmor::audio
