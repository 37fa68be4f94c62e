/*
 * Builds a noise profile from a stream of magnitude frames. Each frame given to analyze updates a
 * plain running mean and a smoothed spectrum, and the smoothed spectrum is counted into a
 * histogram of levels per channel and bin. The two adaptive modes also queue the counted spectra,
 * so that old ones can be subtracted once they leave the time window. The getters read either the
 * mean or the histogram, where slot k stands for k - levelCount decibels. The format fields decide
 * the histogram's shape, so checkHistrogramFormat or reset has to run after they change and before
 * the next frame.
 */
#include "dsp/restoration/NoiseEstimator.h"

#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/blocks/MapScale.h"
#include "dsp/restoration/BinSmoothing.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
/** 0.5 (x[j - d] + x[j + d]) with the edge values repeated beyond the ends. */
float pairMean(const float* x, int bins, int j, int d)
{
    return 0.5f * (x[std::max(0, j - d)] + x[std::min(bins - 1, j + d)]);
}

} // namespace

void NoiseEstimator::reset()
{
    frameCount = 0;
    meanMagnitudes = Signal32();
    smoothedMagnitudes = Signal32();
    // Without a known format there is no shape for a new histogram, so the old one stays.
    if (hasFormat())
        histogram = std::make_unique<NoiseHistogram>(getNumChannels(), getNumBins(), levelCount, sampleRate);
    recentFrames.clear();
}

std::unique_ptr<NoiseHistogram> NoiseEstimator::remapped(const NoiseHistogram& h, bool clampChannels) const
{
    const int channels = getNumChannels();
    const int bins = getNumBins();
    auto result = std::make_unique<NoiseHistogram>(channels, bins, levelCount, sampleRate);
    if (h.channels < 1 || h.bins < 1 || h.levels < 1)
        return result;
    const int levels = std::min(h.levels, levelCount);
    // Without a known rate the bins can only be taken as they are.
    const double scale = h.sampleRate > 0.0 ? static_cast<double>(2 * h.bins - 2) * sampleRate /
                                                  (static_cast<double>(frameSize) * h.sampleRate)
                                            : 1.0;
    for (int i = 0; i < channels; ++i)
    {
        // Four channels filled from a two-channel source read 0, 1, 1, 1 when clamped and 0, 1, 0,
        // 1 with the modulo.
        const int source = clampChannels ? std::min(i, h.channels - 1) : i % h.channels;
        for (int j = 0; j < bins; ++j)
        {
            // Bin j lies at j * sampleRate / frameSize Hz, and scale turns j into the source's
            // index for that frequency. A source of 513 bins at the same rate with a frameSize of
            // 2048 gives 1024 / 2048 = 0.5, so bin 100 reads source bin 50. Bins above the
            // source's top frequency take its last bin.
            const double nearest = std::nearbyint(static_cast<double>(j) * scale);
            const int from = static_cast<int>(std::clamp(nearest, 0.0, static_cast<double>(h.bins - 1)));
            for (int k = 0; k < levels; ++k)
                result->countAt(i, j, k) = h.countAt(source, from, k);
        }
    }
    return result;
}

void NoiseEstimator::checkHistrogramFormat()
{
    if (!hasFormat())
        return;
    if (!histogram)
    {
        reset();
        return;
    }
    if (histogram->channels == getNumChannels() && histogram->sampleRate == sampleRate &&
        histogram->bins == getNumBins() && histogram->levels == levelCount)
        return;
    // What was learned survives a format change: the counts are carried over, and the mean is
    // derived from them again so that both describe the new format.
    histogram = remapped(*histogram, true);
    meanMagnitudes = histogram->getMeanMagnitudes();
}

void NoiseEstimator::count(const Signal32& frame, int step)
{
    if (!histogram || frame.getNumChannels() < 1 || frame.getNumSamples() < 1)
        return;
    const int channels = std::min(frame.getNumChannels(), histogram->channels);
    const int bins = std::min(frame.getNumSamples(), histogram->bins);
    const int levels = std::min(levelCount, histogram->levels);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        for (int j = 0; j < bins; ++j)
        {
            int& n = histogram->countAt(c, j, NoiseHistogram::slotOf(x[j], levels));
            // The floor at 0 matters when step is -1 and the frame was counted into a histogram
            // that setNoiseHistogram has since replaced.
            n = std::max(0, n + step);
        }
    }
}

void NoiseEstimator::analyze(const Signal32& x)
{
    if (frameCount > 0 && meanMagnitudes.getNumChannels() == x.getNumChannels() &&
        meanMagnitudes.getNumSamples() == x.getNumSamples())
    {
        // Weights for a mean over all frames so far: the third frame finds n = 2, so the old mean
        // counts 2/3 and the new frame 1/3.
        const auto n = static_cast<float>(frameCount);
        meanMagnitudes = meanMagnitudes * (n / (n + 1.0f)) + x * (1.0f / (n + 1.0f));
    }
    else
        meanMagnitudes = x;
    ++frameCount;

    Signal32 xs = x;
    if (analysisMode == AdaptiveBroadband || analysisMode == NoiseFloor)
    {
        xs = Signal32(x.getNumChannels(), x.getNumSamples());
        const int bins = x.getNumSamples();
        for (int c = 0; c < x.getNumChannels(); ++c)
        {
            const float* in = x.getReadPointer(c);
            float* out = xs.getWritePointer(c);
            // A narrow peak is pulled down to the level around it, so that tones do not pass for
            // broadband noise: a bin of 10 whose neighbours 6 and 9 bins away are 1 gives 1.41.
            // Reading from in and writing to xs keeps lowered bins out of later neighbour means.
            for (int j = 0; j < bins; ++j)
                out[j] = 1.4125376f *
                         std::min(in[j], std::min(pairMean(in, bins, j, 6), pairMean(in, bins, j, 9)));
        }
    }

    if (!smoothedMagnitudes.isEmpty() && smoothedMagnitudes.getNumChannels() == xs.getNumChannels() &&
        smoothedMagnitudes.getNumSamples() == xs.getNumSamples())
        smoothedMagnitudes = xs * 0.1f + smoothedMagnitudes * 0.9f;
    else
        smoothedMagnitudes = xs;

    count(smoothedMagnitudes, 1);

    if (analysisMode == AdaptiveBroadband || analysisMode == AdaptiveCombined)
    {
        // The queue holds the smoothed spectrum exactly as it was counted, so that subtracting it
        // later hits the same slots.
        recentFrames.push_back(smoothedMagnitudes);
        const double window = hopSize > 0 ? static_cast<double>(adaptationTime) * sampleRate / hopSize : 0.0;
        // One second at 48000 Hz and a hop of 512 is 93.75, cut to 93 frames. At least one frame
        // stays, so the newest is not subtracted right after being counted.
        const size_t frames = window >= 1.0 ? static_cast<size_t>(window) : 1;
        while (recentFrames.size() > frames)
        {
            count(recentFrames.front(), -1);
            recentFrames.pop_front();
        }
    }
}

Signal32 NoiseEstimator::getNoiseMagnitudes() const
{
    return analysisMode == NoiseFloor ? estimateNoiseFloor() : meanMagnitudes;
}

Signal32 NoiseEstimator::getAdaptiveNoiseMagnitudes() const
{
    if (!histogram || histogram->channels < 1 || histogram->bins < 1)
        return Signal32();
    Signal32 result(histogram->channels, histogram->bins, 0.0f);
    const int levels = std::min(levelCount, histogram->levels);
    for (int c = 0; c < histogram->channels; ++c)
    {
        float* out = result.getWritePointer(c);
        for (int j = 0; j < histogram->bins; ++j)
            for (int k = 0; k < levels; ++k)
                if (histogram->countAt(c, j, k) > 0)
                {
                    // With 144 levels, k = 84 is -60 dB and gives 0.001. The scan runs upwards, so
                    // the first slot with a count is the quietest.
                    out[j] = std::pow(10.0f, static_cast<float>(k - levelCount) / 20.0f);
                    break;
                }
    }
    return result;
}

void NoiseEstimator::setNoiseHistogram(std::unique_ptr<NoiseHistogram> newHistogram)
{
    histogram = std::move(newHistogram);
    if (hasFormat() && histogram &&
        (histogram->channels != getNumChannels() || histogram->bins != getNumBins() ||
         histogram->sampleRate != sampleRate || histogram->levels != levelCount))
        histogram = remapped(*histogram, false);
    meanMagnitudes = histogram ? histogram->getMeanMagnitudes() : Signal32();
}

void NoiseEstimator::setFromNoiseMagnitudes(const Signal32& magnitudes, double rate)
{
    meanMagnitudes = magnitudes;
    // Nothing is fitted to the current format here; that is left to checkHistrogramFormat.
    histogram = std::make_unique<NoiseHistogram>(magnitudes, rate);
}

Signal32 NoiseEstimator::estimateNoiseFloor() const
{
    if (!histogram || histogram->channels < 1 || histogram->bins < 1)
        return Signal32();
    const int channels = histogram->channels;
    const int bins = histogram->bins;
    const int levels = std::min(levelCount, histogram->levels);
    Signal32 floor(channels, bins, 0.0f);
    std::vector<float> smoothed(static_cast<size_t>(levels));
    for (int c = 0; c < channels; ++c)
    {
        float* out = floor.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
        {
            // Slot 0 reads as empty, so frames counted at the very bottom of the scale cannot form
            // the floor's peak.
            auto at = [&](int k) { return k >= 1 && k < levels ? static_cast<float>(histogram->countAt(c, j, k)) : 0.0f; };
            float largest = 0.0f;
            for (int k = 0; k < levels; ++k)
            {
                smoothed[static_cast<size_t>(k)] = 0.25f * at(k - 1) + at(k) + 0.25f * at(k + 1);
                largest = std::max(largest, smoothed[static_cast<size_t>(k)]);
            }
            // Stray counts are ignored: below a peak of 400, a lone slot of 8 misses the limit of
            // 0.025 * 400 = 10.
            const float least = 0.025f * largest;
            for (int k = 1; k < levels - 1; ++k)
            {
                const float v = smoothed[static_cast<size_t>(k)];
                // The comparisons with the neighbours are strict, so an empty bin, where all
                // values are 0, finds no peak and keeps 0.
                if (v > smoothed[static_cast<size_t>(k - 1)] && v > smoothed[static_cast<size_t>(k + 1)] && v >= least)
                {
                    out[j] = std::pow(10.0f, static_cast<float>(k - levelCount) / 20.0f);
                    break;
                }
            }
        }
    }
    if (sampleRate <= 0.0 || bins < 2)
        return floor;

    const HertzToBarkValueMapping bark;
    const double nyquist = sampleRate / 2.0;
    const double zMax = bark.forward(nyquist);
    // Four bands per Bark: a Nyquist frequency at 24 Bark gives 96 bands.
    const int bands = static_cast<int>(std::nearbyint(4.0 * zMax));
    if (bands < 2)
        return floor;
    MapScale toBands;
    MapScale toBins;
    // Both functions take a position from 0 to 1 on the target grid and return the matching
    // position on the source grid, which is why the way to the bands uses the inverse mapping.
    toBands.createInterpolationMap(bins, bands, [&](double x) { return bark.inverse(x * zMax) / nyquist; });
    toBins.createInterpolationMap(bands, bins, [&](double x) { return bark.forward(x * nyquist) / zMax; });
    Signal32 banded = toBands.apply(floor);
    // Smoothing on the band grid makes its width follow the Bark scale, so it spans more hertz at
    // high frequencies than at low ones.
    smoothAcrossBins(banded, normalisedHann(7), true);
    return toBins.apply(banded);
}
} // namespace velmor::audio
