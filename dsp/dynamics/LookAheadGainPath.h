#pragma once

#include "dsp/dynamics/GainComputer.h"
#include "dsp/dynamics/Oversampler.h"
#include "dsp/dynamics/PeakHold.h"
#include "dsp/dynamics/RaisedCosineSmoothing.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
/** What the dynamics and limiter cores share around their gain curves: the oversampling
    converters, the delayed dry signal, the sliding extreme of the detector, the per-channel gain
    states and the raised-cosine smoothing over the look-ahead, with the working blocks they need
    made when the format is set, so that a block at the input rate needs no allocation. */
class LookAheadGainPath
{
public:
    /** The converters and buffers for the input format, the factor (1 to 4) and blocks of up to
        maximumBlockSize input samples; the states start from envelope. */
    void prepare(const AudioFormat& input, int factor, int maximumBlockSize, float envelope);
    /** lookAhead in samples at the oversampled rate (the dry delay and smoothing length) and the
        detector window that ends at the current sample. */
    void setLookAhead(int lookAhead, int detectorWindow, PeakHold::Mode mode);
    void setDetectorWindow(int detectorWindow);
    /** After prepare: room for look-aheads and detector windows up to these, so that setting
        them while processing allocates nothing. */
    void reserve(int maximumLookAhead, int maximumDetectorWindow);
    /** Converters, delay, detector and states from the start; the smoothing continues from the
        states' gains. */
    void reset(float envelope);
    /** Converters, delay and detector from the start, the states kept. */
    void clearHistory();

    bool isPrepared() const noexcept { return m_hasLookAhead; }
    int getFactor() const noexcept { return m_oversampler.getFactor(); }
    double getRate() const noexcept { return m_rate; }
    int getNumChannels() const noexcept { return m_channels; }
    int getLookAheadLength() const noexcept { return m_lookAhead; }
    int getOversamplingDelay() const noexcept { return m_oversampler.getDelay(); }
    const std::vector<float>& getDecimator() const noexcept { return m_oversampler.getDecimator(); }
    const std::vector<float>& getRoundTrip() const noexcept { return m_oversampler.getRoundTrip(); }
    /** What the output lags the input by, in input samples. */
    int getLatency() const noexcept { return m_lookAhead / std::max(1, getFactor()) + getOversamplingDelay(); }

    /** The block at the oversampled rate (the input itself at factor 1, shared, not copied). */
    const Signal32& upsample(const Signal32& input);
    /** x delayed by the look-ahead, into dry (sized like x). */
    void delay(const Signal32& x, Signal32& dry);
    /** The sliding extreme of each channel of s, in place. */
    void hold(Signal32& s);
    /** Channel linking in place (see linkChannels). */
    void link(Signal32& s, float linking, bool towardsMinimum);
    /** The gains smoothed over the look-ahead. */
    const Signal32& smooth(const Signal32& gains);
    /** length input samples of y back at the input rate. */
    Signal32& downsample(Signal32& y, int length) { return m_oversampler.downsample(y, length); }
    const Signal32& upsampleSideChain(const Signal32& x) { return m_oversampler.upsampleSideChain(x); }

    /** A working block of the oversampled length, one of a few kept for the process path. */
    Signal32& work(int index, int samples);

    GainStates states;
    GainComputer computer;

private:
    Oversampler m_oversampler;
    RaisedCosineSmoothing m_smoothing;
    Signal32 m_smoothed;
    PeakHold m_hold;
    Signal32 m_delayLine; // the last lookAhead samples, then room for a block
    std::vector<Signal32> m_work;
    std::vector<float*> m_rows;
    std::vector<const float*> m_readRows;
    std::vector<float> m_extreme;
    double m_rate = 0.0;
    int m_channels = 0;
    int m_lookAhead = 0;
    int m_maximumBlock = 0;
    bool m_hasLookAhead = false;
};
} // namespace velmor::audio
