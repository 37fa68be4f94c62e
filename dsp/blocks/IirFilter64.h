#pragma once

#include "dsp/blocks/IirCoefficients.h"
#include "dsp/signal/Signal64.h"

#include <vector>

namespace velmor::audio
{
/** Runs one IIR filter, shared by all channels, over double signals, keeping the filter memory
    between blocks. Changing only the coefficients keeps the memory; a change of order or channel
    count restarts from silence. Copies own their own memory. */
class IirFilter64
{
public:
    IirFilter64() = default;
    IirFilter64(const IirFilter64&) = default;
    IirFilter64& operator=(const IirFilter64&) = default;

    void setFilter(int channels, const IirCoefficients& coefficients);

    /** The filter's channels (the input has at least as many) and the input's length. */
    Signal64 process(const Signal64& input);
    /** The same into output, whose storage is reused when it is large enough and not shared
        (the empty signal where the other returns it). */
    void process(const Signal64& input, Signal64& output);
    void reset();

    int getNumChannels() const noexcept { return m_channels; }
    int getOrder() const noexcept { return m_order; }
    const IirCoefficients& getCoefficients() const noexcept { return m_coefficients; }

    /** b0..bN followed by a0..aN. */
    static std::vector<double> getIppTaps(const IirCoefficients& coefficients);

private:
    IirCoefficients m_coefficients;
    int m_order = 0;
    int m_channels = 0;
    std::vector<IirChannelState> m_states;
};
} // namespace velmor::audio
