#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** Estimates the reverb time from the decay of band-limited (about 1 to 10 kHz) frame energies:
    the energies of the newest and the older 0.1 s of frames are compared every frame, and the
    decay rates of frames that decay without changing their spectral shape are collected in a
    histogram of 0.1 s bins whose dominant region gives the estimate. */
class ReverbTimeEstimator
{
public:
    virtual ~ReverbTimeEstimator() = default;

    /** Sizes for frames of bins bins at a hop of hopSize samples; resets. */
    void configure(const AudioFormat& format, int bins, int hopSize);
    /** Clears ring, sums and histogram; does nothing without a valid format. */
    void reset();
    /** Takes one frame's magnitudes (channels x bins) and returns the current estimate in
        seconds, 0.1 while nothing was accepted. */
    float process(const Signal32& magnitudes);

    const std::vector<float>& getHistogram() const noexcept { return m_histogram; }
    int getRingLength() const noexcept { return m_ringLength; }
    /** The first and one past the last bin looked at. */
    int getBandStart() const noexcept { return m_bandStart; }
    int getBandEnd() const noexcept { return m_bandEnd; }

    static constexpr float timeResolution = 0.1f;
    static constexpr int histogramSize = 120;

private:
    float estimate() const;

    AudioFormat m_format;
    int m_numBins = 0;
    int m_hopSize = 0;
    int m_ringLength = 0;
    int m_ringIndex = 0;
    int m_bandStart = 0;
    int m_bandEnd = 0;
    std::vector<Signal32> m_ring;
    Signal32 m_olderSum;
    Signal32 m_newerSum;
    std::vector<float> m_histogram;
};
} // namespace velmor::audio
