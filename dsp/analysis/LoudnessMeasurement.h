#pragma once

#include "dsp/blocks/ItuLoudness.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <cstddef>
#include <vector>

namespace velmor::audio
{
/** The measurement behind the loudness meter: momentary and short-term loudness with their
    maxima (from ItuLoudness), the gated integrated loudness and the loudness range, and the
    recent history as normalised curve points. No GUI needed; used on one thread at a time. */
class LoudnessMeasurement
{
public:
    /** Absolute gate in LUFS; a value exactly on a gate does not count. */
    static constexpr float absoluteGate = -70.0f;

    /** Reconfigures and starts a new measurement; a rate that cannot be measured leaves the
        measurement without a format, measuring nothing. */
    void setFormat(const AudioFormat& format);
    /** Starts a new measurement: the windows begin filled with silence. */
    void reset();
    void measure(const Signal32& block);
    bool hasFormat() const { return m_hasFormat; }

    /** Newest value, minus infinity while there is none. */
    float getMomentary() const;
    float getShortTerm() const;
    float getMaximumMomentary() const { return m_loudness.getMaximumMomentary(); }
    float getMaximumShortTerm() const { return m_loudness.getMaximumShortTerm(); }
    /** Gated over every momentary value that covers only audio measured since the last reset. */
    float getIntegrated() const;
    /** In LU, over the short-term values that cover only audio since the last reset. */
    float getLoudnessRange() const;
    const std::vector<float>& getMomentaryValues() const { return m_loudness.getMomentaryValues(); }
    const std::vector<float>& getShortTermValues() const { return m_loudness.getShortTermValues(); }

    /** Two-pass gating of loudness values (LUFS): the absolute gate, then 10 LU below the mean
        of what passed it; both gates hold in the second pass. Minus infinity when nothing passes. */
    static float integrate(const std::vector<float>& levels, std::size_t first = 0);
    /** The spread between the 10th and 95th percentile of the values that pass the absolute gate
        and the gate 20 LU below their mean; 0 with fewer than two. */
    static float loudnessRange(const std::vector<float>& levels, std::size_t first = 0);
    /** The last points values of levels, right-aligned (minus infinity in front when there are
        fewer), each mapped from minimum ... maximum onto 0 ... 1 and clamped. */
    static std::vector<float> curve(const std::vector<float>& levels, int points, double minimum, double maximum);

private:
    /** Values at the start of a measurement whose window still reaches into the silence the
        windows start with. */
    std::size_t partialValues(int windowLength) const;

    ItuLoudness m_loudness;
    bool m_hasFormat = false;
};
} // namespace velmor::audio
