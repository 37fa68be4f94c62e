/*
 * Filters the channels of a double signal with one shared coefficient set, where an
 * IirChannelState per channel carries the memory from block to block. setFilter with at least one
 * channel has to come before process; until then both forms yield the empty signal. The two
 * process forms do the same work and advance the same memory, so a given block should go through
 * just one of them.
 */
#include "dsp/blocks/IirFilter64.h"

#include "dsp/blocks/IirFilter32.h"

#include <algorithm>

namespace velmor::audio
{
void IirFilter64::setFilter(int channels, const IirCoefficients& coefficients)
{
    channels = std::max(channels, 0);
    // With order and count unchanged the states survive, and the loop below only swaps their
    // coefficients.
    if (channels != m_channels || coefficients.getOrder() != m_order ||
        m_states.size() != static_cast<size_t>(channels))
    {
        m_states.assign(static_cast<size_t>(channels), IirChannelState{});
        m_channels = channels;
        m_order = coefficients.getOrder();
    }
    for (IirChannelState& state : m_states)
        state.setCoefficients(coefficients);
    m_coefficients = coefficients;
}

Signal64 IirFilter64::process(const Signal64& input)
{
    if (input.isEmpty() || m_states.empty())
        return Signal64::empty;

    const int n = input.getNumSamples();
    Signal64 output(m_channels, n);
    for (int c = 0; c < m_channels; ++c)
        m_states[static_cast<size_t>(c)].process(input.getReadPointer(c), output.getWritePointer(c), n);
    return output;
}

void IirFilter64::process(const Signal64& input, Signal64& output)
{
    if (input.isEmpty() || m_states.empty())
    {
        output = Signal64::empty;
        return;
    }
    const int n = input.getNumSamples();
    output.ensureDimensions(m_channels, n);
    for (int c = 0; c < m_channels; ++c)
        m_states[static_cast<size_t>(c)].process(input.getReadPointer(c), output.getWritePointer(c), n);
}

void IirFilter64::reset()
{
    for (IirChannelState& state : m_states)
        state.reset();
}

std::vector<double> IirFilter64::getIppTaps(const IirCoefficients& coefficients)
{
    return IirFilter32::getIppTaps(coefficients);
}
} // namespace velmor::audio
