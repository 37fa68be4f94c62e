#pragma once

// Scoring of restoration output against the clean reference: the processor is run over the
// whole input, its output aligned by the reported processing delay, and compared by SNR and
// scale-invariant SDR.

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/Signal32.h"
#include "tests/support/RestorationMaterial.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace zelvane::test::metrics
{
using Samples = std::vector<float>;

/** Runs the channels through the processor in blocks, then as many zeros as its reported delay,
    and returns per channel the output aligned with the input (the same length). A processor
    that returns fewer samples than it was given holds them back and stays aligned; one that
    returns every sample puts the delay in front, which is dropped. */
inline std::vector<Samples> processAligned(velmor::audio::BaseAudioProcessor& processor,
                                           const std::vector<Samples>& channels, int blockSize = 1024)
{
    const int count = static_cast<int>(channels.size());
    const size_t length = channels.front().size();
    const size_t delay = static_cast<size_t>(std::max(0, processor.getProcessingInfo().processingDelay));
    std::vector<Samples> out(static_cast<size_t>(count));
    for (size_t start = 0; start < length + delay; start += static_cast<size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(blockSize), length + delay - start));
        velmor::audio::Signal32 block(count, n, 0.0f);
        for (int c = 0; c < count; ++c)
            for (int i = 0; i < n; ++i)
                if (start + static_cast<size_t>(i) < length)
                    block.getWritePointer(c)[i] = channels[static_cast<size_t>(c)][start + static_cast<size_t>(i)];
        const auto result = processor.process(block, false);
        for (int c = 0; c < result.getNumChannels() && c < count; ++c)
            out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(), result.getReadPointer(c),
                                               result.getReadPointer(c) + result.getNumSamples());
    }
    for (auto& o : out)
    {
        const size_t offset = o.size() == length + delay ? delay : 0;
        o.erase(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(offset));
        o.resize(length, 0.0f);
    }
    return out;
}

/** Clean over error energy in dB, from sample `from` on. */
inline double snrDb(const Samples& reference, const Samples& estimate, size_t from = 0)
{
    double signal = 0.0;
    double error = 0.0;
    for (size_t i = from; i < reference.size() && i < estimate.size(); ++i)
    {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double e = static_cast<double>(estimate[i]) - reference[i];
        error += e * e;
    }
    return 10.0 * std::log10(signal / std::max(error, 1e-30));
}

/** Power of the harmonics h x fundamental (h = 1 .. harmonics) in x from sample `from` on: the
    sum of their squared Fourier values over that span. */
inline double harmonicPower(const Samples& x, double fundamental, int harmonics, double rate, size_t from = 0)
{
    double sum = 0.0;
    for (int h = 1; h <= harmonics; ++h)
    {
        std::complex<double> bin = 0.0;
        const std::complex<double> step = std::polar(1.0, -2.0 * 3.14159265358979323846 * h * fundamental / rate);
        std::complex<double> w = 1.0;
        for (size_t i = from; i < x.size(); ++i)
        {
            bin += static_cast<double>(x[i]) * w;
            w *= step;
            if (i % 4096 == 0)
                w /= std::abs(w);
        }
        sum += std::norm(bin);
    }
    return sum;
}

/** Scale-invariant signal-to-distortion ratio in dB, from sample `from` on. */
inline double siSdrDb(const Samples& reference, const Samples& estimate, size_t from = 0)
{
    double dot = 0.0;
    double norm = 0.0;
    for (size_t i = from; i < reference.size() && i < estimate.size(); ++i)
    {
        dot += static_cast<double>(estimate[i]) * reference[i];
        norm += static_cast<double>(reference[i]) * reference[i];
    }
    const double alpha = norm > 0.0 ? dot / norm : 0.0;
    double target = 0.0;
    double distortion = 0.0;
    for (size_t i = from; i < reference.size() && i < estimate.size(); ++i)
    {
        const double t = alpha * reference[i];
        target += t * t;
        const double d = estimate[i] - t;
        distortion += d * d;
    }
    return 10.0 * std::log10(std::max(target, 1e-30) / std::max(distortion, 1e-30));
}
/** SNR in dB over the samples within halfWidth of the given positions only: how well damage at
    known places was repaired. */
inline double snrDbAround(const Samples& reference, const Samples& estimate, const std::vector<size_t>& positions,
                          size_t halfWidth)
{
    double signal = 0.0;
    double error = 0.0;
    const size_t length = std::min(reference.size(), estimate.size());
    for (size_t p : positions)
        for (size_t i = p > halfWidth ? p - halfWidth : 0; i <= p + halfWidth && i < length; ++i)
        {
            signal += static_cast<double>(reference[i]) * reference[i];
            const double e = static_cast<double>(estimate[i]) - reference[i];
            error += e * e;
        }
    return 10.0 * std::log10(std::max(signal, 1e-30) / std::max(error, 1e-30));
}
/** The estimate shifted by the lag (within +-range samples) at which it best matches the input
    over [start, end): programs that do not compensate their delay are scored aligned. */
inline Samples alignedByLag(const Samples& input, const Samples& estimate, size_t start, size_t end, int range,
                            int& lag)
{
    lag = 0;
    double best = -1e300;
    for (int l = -range; l <= range && end + static_cast<size_t>(range) < estimate.size(); ++l)
    {
        double sum = 0.0;
        for (size_t i = start; i < end; ++i)
            sum += static_cast<double>(input[i]) * estimate[static_cast<size_t>(static_cast<long>(i) + l)];
        if (sum > best)
        {
            best = sum;
            lag = l;
        }
    }
    Samples out(input.size(), 0.0f);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const long j = static_cast<long>(i) + lag;
        if (j >= 0 && static_cast<size_t>(j) < estimate.size())
            out[i] = estimate[static_cast<size_t>(j)];
    }
    return out;
}
/** Squared error of x against reference over [from, to). */
inline double errorEnergy(const Samples& reference, const Samples& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to && i < reference.size() && i < x.size(); ++i)
        sum += (static_cast<double>(x[i]) - reference[i]) * (static_cast<double>(x[i]) - reference[i]);
    return sum;
}

/** Clicks whose error over the click and `around` samples on either side fell by 6 dB or more. */
inline int clickHits(const Samples& clean, const Samples& damaged, const Samples& estimate,
                     const std::vector<material::Click>& clicks, size_t around)
{
    int hits = 0;
    for (const auto& c : clicks)
    {
        const size_t a = c.position > around ? c.position - around : 0;
        const size_t b = c.position + c.length + around;
        if (errorEnergy(clean, estimate, a, b) * 4.0 <= errorEnergy(clean, damaged, a, b))
            ++hits;
    }
    return hits;
}

/** False alarms per minute: segments of `segment` samples from `from` on, more than `guard`
    samples from every click, in which the estimate differs from the damaged input by more than
    -30 dB of the clean segment's energy. */
inline double falseAlarmsPerMinute(const Samples& clean, const Samples& damaged, const Samples& estimate,
                                   const std::vector<material::Click>& clicks, double rate, size_t segment,
                                   size_t guard, size_t from)
{
    std::vector<bool> near(clean.size() / segment + 1, false);
    for (const auto& c : clicks)
        for (size_t s = (c.position > guard ? c.position - guard : 0) / segment;
             s <= (c.position + c.length + guard) / segment && s < near.size(); ++s)
            near[s] = true;
    int alarms = 0;
    for (size_t s = (from + segment - 1) / segment; (s + 1) * segment <= clean.size(); ++s)
    {
        if (near[s])
            continue;
        const size_t a = s * segment;
        double signal = 0.0;
        for (size_t i = a; i < a + segment; ++i)
            signal += static_cast<double>(clean[i]) * clean[i];
        if (errorEnergy(damaged, estimate, a, a + segment) > 1e-3 * std::max(signal, 1e-12))
            ++alarms;
    }
    return alarms * 60.0 * rate / static_cast<double>(clean.size() - from);
}
} // namespace zelvane::test::metrics
