#pragma once

#include "dsp/blocks/IirCoefficients.h"
#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** Runs one IIR filter per channel over float signals, keeping the filter memory between blocks.
    Changing only the coefficients keeps the memory; a change of order or channel count restarts
    from silence. */
class IirFilter32
{
public:
    /** One set per channel. */
    void setFilter(const std::vector<IirCoefficients>& sets);
    /** The same set for every channel. */
    void setFilter(int channels, const IirCoefficients& coefficients);

    /** The filter's channels (the input has at least as many) and the input's length; the input
        is not changed. Empty for an input without samples or a filter without sets. */
    Signal32 process(const Signal32& input);
    /** Every delay line to zero. */
    void reset();

    int getNumChannels() const noexcept { return static_cast<int>(m_sets.size()); }
    int getMaximumOrder() const noexcept { return m_maximumOrder; }
    const std::vector<IirCoefficients>& getCoefficients() const noexcept { return m_sets; }

    /** b0..bN followed by a0..aN. */
    static std::vector<double> getIppTaps(const IirCoefficients& coefficients);

private:
    std::vector<IirCoefficients> m_sets;
    int m_maximumOrder = 0;
    std::vector<IirChannelState> m_states;
};
} // namespace velmor::audio
