#pragma once

#include "dsp/blocks/IirFilter32.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/SignalQueue.h"

#include <limits>
#include <vector>

namespace velmor::audio
{
/** Loudness in the manner of ITU-R BS.1770: K-weights every channel, squares it and computes,
    every 100 ms, the momentary (last 400 ms) and short-term (last 3 s) loudness in LUFS. Keeps
    every value and the maximum of each kind; integrated loudness and range are left to the
    owners, which read the values. */
class ItuLoudness
{
public:
    virtual ~ItuLoudness() = default;

    /** Designs the filters for the format and resets. Throws std::invalid_argument for a sample
        rate too low (or not finite) to give a 100 ms step of at least one sample. */
    void setFormat(const AudioFormat& format);
    /** Forgets every value; the windows start filled with silence. */
    void reset();
    /** Filters, squares and queues the block and computes every value that became complete.
        Throws std::logic_error before a format has been set. */
    void measure(const Signal32& block);
    /** Channel-weighted mean square of squared samples: low-frequency effects channels left
        out, rear channels weighted 1.41. */
    float calculateBlockLevel(const Signal32& squaredBlock) const;

    const std::vector<float>& getMomentaryValues() const noexcept { return m_momentaryValues; }
    const std::vector<float>& getShortTermValues() const noexcept { return m_shortTermValues; }
    float getMaximumMomentary() const noexcept { return m_maximumMomentary; }
    float getMaximumShortTerm() const noexcept { return m_maximumShortTerm; }
    /** dB that makes the K-weighting 0 dB at 1 kHz. */
    float getCorrection() const noexcept { return m_correction; }
    int getMomentaryBlock() const noexcept { return m_momentaryBlock; }
    int getShortTermBlock() const noexcept { return m_shortTermBlock; }
    int getStep() const noexcept { return m_step; }

    /** Mean power of the loudness values from first on (LUFS) that lie above both gates, as a
        loudness; minus infinity when none passes. A value exactly on a gate does not count. */
    static double gatedMean(const std::vector<float>& levels, std::size_t first, double absoluteGate, double gate);
    /** Integrated loudness by two-pass gating: the mean of the values above the absolute gate,
        then of those also above relativeGate (LU) under that mean; both gates hold in the second
        pass. Minus infinity when nothing passes. */
    static double integrate(const std::vector<float>& levels, std::size_t first, double absoluteGate,
                            double relativeGate);

private:
    void consume(SignalQueue<Signal32>& queue, int blockLength, float& maximum, std::vector<float>& values);

    std::vector<float> m_momentaryValues;
    std::vector<float> m_shortTermValues;
    AudioFormat m_format;
    SignalQueue<Signal32> m_momentaryQueue;
    SignalQueue<Signal32> m_shortTermQueue;
    IirFilter32 m_highPass;
    IirFilter32 m_shelf;
    int m_momentaryBlock = 0;
    int m_shortTermBlock = 0;
    int m_step = 0;
    float m_correction = 0.0f;
    float m_maximumMomentary = -std::numeric_limits<float>::infinity();
    float m_maximumShortTerm = -std::numeric_limits<float>::infinity();
};
} // namespace velmor::audio
