#pragma once

#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/SignalQueue.h"

namespace velmor::audio
{
/** Runs a gain path at a whole multiple of the input rate: an up-converter for the main signal,
    one for a side chain, and a down-converter back to the input rate.

    The converters keep the stream aligned but hold samples back, so downsample alone would
    return fewer samples than were given. A queue primed with getDelay samples of silence gives
    back exactly as many samples as upsample took, late by getDelay input samples; a factor of 1
    passes everything through without delay. */
class Oversampler
{
public:
    Oversampler();

    /** Builds the converters for the input format and factor (1 to 4) and resets them. */
    void prepare(const AudioFormat& input, int factor);
    /** Empties the converters and the padding. */
    void reset();

    int getFactor() const noexcept { return m_factor; }
    /** Input samples by which downsample(upsample(x)) lags x. */
    int getDelay() const noexcept { return m_delay; }

    Signal32 upsample(const Signal32& x);
    /** The side chain, through its own converter so that it stays aligned with upsample. */
    Signal32 upsampleSideChain(const Signal32& x);
    /** The gain path's output back at the input rate, length samples of it. */
    Signal32 downsample(const Signal32& y, int length);

private:
    static void setUp(SampleRateConversion& converter, const AudioFormat& input, const AudioFormat& output);

    SampleRateConversion m_upsampler;
    SampleRateConversion m_sideChainUpsampler;
    SampleRateConversion m_downsampler;
    SignalQueue<Signal32> m_output;
    int m_channels = 0;
    int m_factor = 1;
    int m_delay = 0;
};
} // namespace velmor::audio
