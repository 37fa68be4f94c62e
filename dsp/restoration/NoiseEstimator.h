#pragma once

#include "dsp/restoration/NoiseHistogram.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace velmor::audio
{
/** Learns a noise profile from magnitude spectra: a running mean and a level histogram per bin,
    cumulative or over a sliding window. The owner writes the format fields and then calls
    checkHistrogramFormat or reset; it serialises all calls. */
class NoiseEstimator
{
public:
    enum AnalysisMode
    {
        Learning = 0,
        Dynamic = 1,
        AdaptiveBroadband = 2,
        AdaptiveCombined = 3,
        NoiseFloor = 4
    };

    NoiseEstimator() = default;
    virtual ~NoiseEstimator() = default;

    /** Forgets all frames; a new all-zero histogram when the format is known. */
    void reset();
    /** Rebuilds the histogram for the current format, mapping bins by frequency, when its
        channels, bins or rate differ. */
    void checkHistrogramFormat();
    /** Adds one frame of C x B magnitudes. */
    void analyze(const Signal32& magnitudes);
    Signal32 getNoiseMagnitudes() const;
    /** Per bin the lowest level with a count, 0 for an empty bin. */
    Signal32 getAdaptiveNoiseMagnitudes() const;
    /** Takes the histogram and brings it to the current channels, bins (by frequency), rate and
        144 levels. Must not be null. */
    void setNoiseHistogram(std::unique_ptr<NoiseHistogram> newHistogram);
    void setFromNoiseMagnitudes(const Signal32& magnitudes, double rate);
    /** The level of the quietest distinct peak of each bin's level distribution, smoothed on a
        quarter-Bark grid. */
    Signal32 estimateNoiseFloor() const;

    int getNumChannels() const { return static_cast<int>(speakers.size()); }
    int getNumBins() const { return frameSize / 2 + 1; }

    std::vector<SpeakerId> speakers;
    double sampleRate = 0.0;
    int hopSize = 0;
    int frameSize = 0;
    int64_t frameCount = 0;
    int analysisMode = AdaptiveBroadband;
    float adaptationTime = 1.0f;
    Signal32 meanMagnitudes;
    Signal32 smoothedMagnitudes;
    std::deque<Signal32> recentFrames;
    int levelCount = NoiseHistogram::standardLevels;
    std::unique_ptr<NoiseHistogram> histogram;

private:
    bool hasFormat() const { return !speakers.empty() && sampleRate > 0.0 && frameSize > 0; }
    /** h rebuilt for the current format: source channel by clampChannels (min(i, C_h - 1)) or
        modulo, source bin the nearest by frequency. */
    std::unique_ptr<NoiseHistogram> remapped(const NoiseHistogram& h, bool clampChannels) const;
    void count(const Signal32& frame, int step);
};
} // namespace velmor::audio
