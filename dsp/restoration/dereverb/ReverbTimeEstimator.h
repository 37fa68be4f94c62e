#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <array>
#include <vector>

namespace velmor::audio
{
/** Estimates the reverb time from the free decays of frame energies in three bands between about
    1 and 10 kHz: each stretch of falling level, once its first half (where a direct sound still
    dies away) and the frames that already hear the next sound are left out, gets a straight-line
    fit of its level in decibels, and the slope of each straight fall gives a reverb time. Free
    decays of the room agree with each other, decays mixed with a dying direct sound or a source
    still sounding scatter, so the estimate is the densest cluster of those times, weighted by
    the length of each fit. It depends on the slopes only, not on the level of the direct sound.
    A histogram of 0.1 s bins keeps the times for display. */
class ReverbTimeEstimator
{
public:
    virtual ~ReverbTimeEstimator() = default;

    /** Sizes for frames of bins bins at a hop of hopSize samples; resets. */
    void configure(const AudioFormat& format, int bins, int hopSize);
    /** Clears the decay being followed, the collected decays and the histogram; does nothing
        without a valid format. */
    void reset();
    /** Takes one frame's magnitudes (channels x bins) and returns the current estimate in
        seconds, 0.1 while nothing was accepted. */
    float process(const Signal32& magnitudes);

    const std::vector<float>& getHistogram() const noexcept { return m_histogram; }
    /** Whether any decay has been measured since the last reset. */
    bool hasEstimate() const noexcept { return !m_decays.empty(); }
    /** How many decays the estimate rests on (at most the number kept). */
    int getDecayCount() const noexcept { return static_cast<int>(m_decays.size()); }
    /** Frames in 0.2 s. */
    int getRingLength() const noexcept { return m_ringLength; }
    /** The first and one past the last bin looked at. */
    int getBandStart() const noexcept { return m_bandStart; }
    int getBandEnd() const noexcept { return m_bandEnd; }

    static constexpr float timeResolution = 0.1f;
    static constexpr int histogramSize = 120;

private:
    struct Decay
    {
        float time;
        float weight;
    };

    static constexpr int bandCount = 3;
    /** Band levels in dB since a decay's start, and where its lowest smoothed level lies. */
    struct Track
    {
        std::vector<float> levels;
        float lowest = 0.0f;
        int lowestAt = 0;
    };

    void follow(Track& track, double energy);
    void endDecay(Track& track);
    void addDecay(double time, int frames);
    float estimate();

    AudioFormat m_format;
    int m_numBins = 0;
    int m_hopSize = 0;
    int m_ringLength = 0;
    int m_bandStart = 0;
    int m_bandEnd = 0;
    double m_hopSeconds = 0.0;
    std::array<int, bandCount + 1> m_bandEdges{};
    std::array<Track, bandCount> m_tracks;
    // Accepted decays, the oldest overwritten once full.
    std::vector<Decay> m_decays;
    size_t m_nextDecay = 0;
    float m_estimate = timeResolution;
    std::vector<float> m_histogram;
};
} // namespace velmor::audio
