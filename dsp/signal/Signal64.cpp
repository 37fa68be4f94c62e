/*
 * Narrows double samples to float, row by row, into a new signal of the same channel and sample
 * counts.
 */
#include "dsp/signal/Signal64.h"

#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorOperations.h"

namespace velmor::audio
{
const Signal64 Signal64::empty;

Signal32 Signal64::toSignal32() const
{
    Signal32 result(m_channels, m_samples);
    for (int c = 0; c < m_channels; ++c)
        vo::convert(getReadPointer(c), result.getWritePointer(c), m_samples);
    return result;
}
} // namespace velmor::audio
