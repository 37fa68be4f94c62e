/*
 * Filters a multi-channel signal with one coefficient set and one running state per channel.
 * setFilter decides the channel count and whether histories survive; process then runs each
 * channel through its state into a new signal.
 */
#include "dsp/blocks/IirFilter32.h"

#include <algorithm>

namespace velmor::audio
{
void IirFilter32::setFilter(const std::vector<IirCoefficients>& sets)
{
    // Compares numerator lengths only, since these alone give the order.
    bool sameShape = sets.size() == m_sets.size();
    for (size_t c = 0; sameShape && c < sets.size(); ++c)
        sameShape = sets[c].b.size() == m_sets[c].b.size();

    if (!sameShape)
    {
        // One channel with a new order clears the history of every channel.
        m_states.assign(sets.size(), IirChannelState{});
        m_maximumOrder = 0;
        for (const IirCoefficients& set : sets)
            m_maximumOrder = std::max(m_maximumOrder, set.getOrder());
    }
    // Same orders: the states keep their delay lines and the filter continues without a gap.
    for (size_t c = 0; c < sets.size(); ++c)
        m_states[c].setCoefficients(sets[c]);
    // Stored last, because the comparison above needs the previous sets.
    m_sets = sets;
}

void IirFilter32::setFilter(int channels, const IirCoefficients& coefficients)
{
    // A negative count becomes 0, after which process returns the empty signal.
    setFilter(std::vector<IirCoefficients>(static_cast<size_t>(std::max(channels, 0)), coefficients));
}

Signal32 IirFilter32::process(const Signal32& input)
{
    if (input.isEmpty() || m_states.empty())
        return Signal32::empty;

    const int channels = getNumChannels();
    const int n = input.getNumSamples();
    Signal32 output(channels, n);
    for (int c = 0; c < channels; ++c)
        m_states[static_cast<size_t>(c)].process(input.getReadPointer(c), output.getWritePointer(c), n);
    return output;
}

void IirFilter32::reset()
{
    for (IirChannelState& state : m_states)
        state.reset();
}

std::vector<double> IirFilter32::getIppTaps(const IirCoefficients& coefficients)
{
    // Both halves hold N + 1 values, N being the order the filter runs at (the numerator's).
    const auto half = static_cast<size_t>(coefficients.getOrder()) + 1;
    // Numerator first, then denominator, not divided by a0: order 2 gives b0 b1 b2 a0 a1 a2. A
    // short denominator leaves zeros at the end.
    std::vector<double> taps(2 * half, 0.0);
    std::copy_n(coefficients.b.begin(), std::min(half, coefficients.b.size()), taps.begin());
    std::copy_n(coefficients.a.begin(), std::min(half, coefficients.a.size()), taps.begin() + static_cast<long>(half));
    return taps;
}
} // namespace velmor::audio
