/*
 * Estimates how fast sound dies away by comparing the band energies of a newer and an older
 * stretch of frames. configure derives the ring length and the band edges and then calls reset,
 * which allocates the ring, both sums and the histogram, so it has to come before process. Each
 * frame that process accepts replaces the oldest ring slot, moves the two running sums on by whole
 * slots and may add one weighted vote for a decay time. estimate turns the votes gathered since
 * the last reset into seconds.
 */
#include "dsp/restoration/ReverbTimeEstimator.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr double logFloor = 1.5848925e-10;
constexpr double levelFloor = 3.16227779e-5;
constexpr double maximumShapeChange = 0.06;

void addInto(Signal32& sum, const Signal32& x, float sign)
{
    for (int c = 0; c < sum.getNumChannels(); ++c)
    {
        float* s = sum.getWritePointer(c);
        const float* v = x.getReadPointer(c);
        for (int k = 0; k < sum.getNumSamples(); ++k)
            s[k] += sign * v[k];
    }
}

double total(const Signal32& x)
{
    double sum = 0.0;
    for (int c = 0; c < x.getNumChannels(); ++c)
        for (int k = 0; k < x.getNumSamples(); ++k)
            sum += x.getReadPointer(c)[k];
    return sum;
}
} // namespace

void ReverbTimeEstimator::configure(const AudioFormat& format, int bins, int hopSize)
{
    m_format = format;
    m_numBins = std::max(0, bins);
    m_hopSize = std::max(1, hopSize);
    const double rate = format.getSampleRate();
    // Two halves of about 0.1 s each: 48000 Hz and a hop of 512 give 9.375, rounded to 9, so 18
    // slots.
    m_ringLength = rate > 0.0 ? 2 * static_cast<int>(std::nearbyint(timeResolution * rate / m_hopSize)) : 0;
    m_ringLength = std::max(m_ringLength, 2);
    if (rate > 0.0)
    {
        const auto edge = [&](double hz) {
            // Bin numbers run from 0 at 0 Hz to m_numBins - 1 at half the rate: with 1025 bins at
            // 48000 Hz, 1000 Hz is bin 43 and 10000 Hz bin 427. The limit keeps the band inside
            // the spectrum at low rates.
            return std::min(m_numBins, static_cast<int>(std::nearbyint(2.0 * hz * (m_numBins - 1) / rate)));
        };
        m_bandStart = edge(1000.0);
        m_bandEnd = edge(10000.0);
    }
    reset();
}

void ReverbTimeEstimator::reset()
{
    const int channels = m_format.getNumChannels();
    if (channels < 1 || !(m_format.getSampleRate() > 0.0))
        return;
    m_olderSum = Signal32(channels, m_numBins, 0.0f);
    m_newerSum = Signal32(channels, m_numBins, 0.0f);
    m_ringIndex = 0;
    m_ring.assign(static_cast<size_t>(m_ringLength), Signal32());
    for (auto& frame : m_ring)
        frame = Signal32(channels, m_numBins, 0.0f);
    m_histogram.assign(histogramSize, 0.0f);
}

float ReverbTimeEstimator::process(const Signal32& magnitudes)
{
    const int channels = m_olderSum.getNumChannels();
    if (channels < 1 || m_ring.empty() || magnitudes.getNumChannels() < channels ||
        magnitudes.getNumSamples() < m_numBins)
        return estimate();
    const int y = m_ringLength;
    const int half = y / 2;
    addInto(m_olderSum, m_ring[static_cast<size_t>((m_ringIndex + half - 1) % y)], 1.0f);
    // The oldest slot has to leave the sum before the new frame overwrites it below, or its energy
    // would stay in the sum for good.
    addInto(m_olderSum, m_ring[static_cast<size_t>(m_ringIndex)], -1.0f);

    Signal32& slot = m_ring[static_cast<size_t>(m_ringIndex)];
    double levelSum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = magnitudes.getReadPointer(c);
        float* e = slot.getWritePointer(c);
        for (int k = 0; k < m_numBins; ++k)
        {
            levelSum += static_cast<double>(x[k]) * x[k];
            e[k] = k >= m_bandStart && k < m_bandEnd ? x[k] * x[k] : 0.0f;
        }
    }
    addInto(m_newerSum, slot, 1.0f);
    addInto(m_newerSum, m_ring[static_cast<size_t>((m_ringIndex + half) % y)], -1.0f);

    const double newer = total(m_newerSum);
    const double older = total(m_olderSum);
    // The root turns the energy ratio into an amplitude ratio. Running float sums can end slightly
    // below zero, hence the floor; without older energy the ratio is 1, which casts no vote.
    const double r = older > 0.0 ? std::sqrt(std::max(newer, 0.0) / older) : 1.0;

    // Shape change: the rms difference of the two windows' log spectra, each scaled to unit rms.
    const int count = channels * m_numBins;
    std::vector<double> ln(static_cast<size_t>(count));
    std::vector<double> lo(static_cast<size_t>(count));
    double lnSquares = 0.0;
    double loSquares = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < m_numBins; ++k)
        {
            const size_t i = static_cast<size_t>(c * m_numBins + k);
            // Bins outside the band are 0 in both sums, and the floor keeps their logarithms
            // finite.
            ln[i] = std::log(std::max<double>(m_newerSum.getReadPointer(c)[k], logFloor));
            lo[i] = std::log(std::max<double>(m_olderSum.getReadPointer(c)[k], logFloor));
            lnSquares += ln[i] * ln[i];
            loSquares += lo[i] * lo[i];
        }
    const double lnRms = std::sqrt(lnSquares / count);
    const double loRms = std::sqrt(loSquares / count);
    double deviation = 0.0;
    for (size_t i = 0; i < ln.size(); ++i)
    {
        const double d = ln[i] / lnRms - lo[i] / loRms;
        deviation += d * d;
    }
    deviation = std::sqrt(deviation / count);
    const double level = std::sqrt(levelSum / count);

    if (r < 1.0 && deviation < maximumShapeChange && level > levelFloor)
    {
        // A fall of 60 dB is a factor of 0.001, and r is the fall over one 0.1 s step. For r = 0.5
        // this is 3 / 0.301 = 9.97, so bin 10 or 1.0 s, with a vote of 1 / (10 * 0.5) = 0.2. A
        // slow decay such as r = 0.95 gives 135 and is dropped as out of range.
        const double t = std::nearbyint(-3.0 / std::log10(r));
        if (t >= 0.0 && t < histogramSize)
            m_histogram[static_cast<size_t>(t)] +=
                static_cast<float>(1.0 / (std::max(t, 1.0) * std::max(r, 0.01)));
    }
    m_ringIndex = (m_ringIndex + 1) % y;
    return estimate();
}

float ReverbTimeEstimator::estimate() const
{
    if (m_histogram.empty())
        return timeResolution;
    const float peak = *std::max_element(m_histogram.begin(), m_histogram.end());
    double weighted = 0.0;
    double sum = 0.0;
    // Only bins above a fifth of the peak enter the weighted mean, so scattered votes do not shift
    // it. In an all-zero histogram no bin passes, and the fallback is returned.
    for (size_t i = 0; i < m_histogram.size(); ++i)
        if (m_histogram[i] > 0.2f * peak)
        {
            weighted += static_cast<double>(i) * timeResolution * m_histogram[i];
            sum += m_histogram[i];
        }
    return sum > 0.0 ? static_cast<float>(weighted / sum) : timeResolution;
}
} // namespace velmor::audio
