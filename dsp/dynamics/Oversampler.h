#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** Runs a gain path at a whole multiple K of the input rate: an up-converter for the main signal,
    one for a side chain, and a down-converter back to the input rate, all polyphase FIRs of one
    Kaiser-windowed sinc prototype cut off just below half the input rate,
    which keeps the peaks between output samples close to the sample peaks.

    Each converter is linear-phase and late by half its prototype, so the round trip is late by a
    whole number of input samples (getDelay), and every block comes back with as many samples as
    it had: K times as many from upsample, a K-th from downsample. A factor of 1 passes everything
    through without delay. Buffers are sized by prepare for blocks of up to the given length;
    the converters then allocate nothing. */
class Oversampler
{
public:
    /** The converters for the input format, the factor (1 to 4) and blocks of up to
        maximumBlockSize input samples, from silence. */
    void prepare(const AudioFormat& input, int factor, int maximumBlockSize = 4096);
    /** Silences the converters' history. */
    void reset();

    int getFactor() const noexcept { return m_factor; }
    /** Input samples by which downsample(upsample(x)) lags x. */
    int getDelay() const noexcept { return m_factor < 2 ? 0 : 2 * m_halfTaps; }
    /** The down-converter's taps at K times the rate (reversed; empty at factor 1). */
    const std::vector<float>& getDecimator() const noexcept { return m_decimator; }
    /** The up- and the down-converter in one, at the input rate (reversed; empty at factor 1):
        over the last 4 T + 1 input samples, what downsample(upsample(x)) gives, up to rounding. */
    const std::vector<float>& getRoundTrip() const noexcept { return m_roundTrip; }

    /** x at K times the rate; x itself at factor 1. */
    const Signal32& upsample(const Signal32& x);
    /** The side chain, through its own converter so that it stays aligned with upsample. */
    const Signal32& upsampleSideChain(const Signal32& x);
    /** The gain path's output back at the input rate, length samples of it (y holds K times as
        many); y itself at factor 1. The block stays the converter's until the next call. */
    Signal32& downsample(Signal32& y, int length);

    /** One polyphase interpolator: the last taps of input per channel, then room for a block. */
    struct Interpolator
    {
        std::vector<float> lines;
        Signal32 output;
    };

private:
    void interpolate(Interpolator& converter, const Signal32& x);

    std::vector<float> m_phases;    // K rows of taps + 1, each reversed, for the up-converters
    std::vector<float> m_decimator; // the prototype reversed, scaled by 1/K, for the down-converter
    std::vector<float> m_roundTrip; // the two converters' product at the input rate, reversed
    Interpolator m_main;
    Interpolator m_sideChain;
    std::vector<float> m_downLines; // per channel: prototype - 1 samples at the high rate, then a block
    Signal32 m_downsampled;
    int m_channels = 0;
    int m_factor = 1;
    int m_halfTaps = 0; // T: the prototype has 2 K T + 1 taps, each up-converter phase 2 T + 1
    int m_maximumBlock = 1;
};
} // namespace velmor::audio
