/*
 * Widens float signals to complex values or to doubles, one channel row at a time, into a newly
 * allocated result that shares no storage with the source.
 */
#include "dsp/signal/Signal32.h"

#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal64.h"
#include "dsp/signal/VectorOperations.h"

namespace velmor::audio
{
// The constexpr constructor makes this a constant initialisation, so initialisers in other files
// may already use it.
const Signal32 Signal32::empty;

ComplexSignal32 Signal32::toComplex() const
{
    ComplexSignal32 result(m_channels, m_samples);
    for (int c = 0; c < m_channels; ++c)
        vo::convertRealToComplex(getReadPointer(c), result.getWritePointer(c), m_samples);
    return result;
}

Signal64 Signal32::toSignal64() const
{
    Signal64 result(m_channels, m_samples);
    for (int c = 0; c < m_channels; ++c)
        vo::convert(getReadPointer(c), result.getWritePointer(c), m_samples);
    return result;
}
} // namespace velmor::audio
