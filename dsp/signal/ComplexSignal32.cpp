/*
 * Converts between complex bins and separate magnitude and phase signals, channel by channel.
 * Splitting allocates a new real signal of the same shape; joining can write into an existing
 * complex signal.
 */
#include "dsp/signal/ComplexSignal32.h"

#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorOperations.h"

namespace velmor::audio
{
const ComplexSignal32 ComplexSignal32::empty;

Signal32 ComplexSignal32::getMagnitudeSignal() const
{
    Signal32 result(m_channels, m_samples);
    for (int c = 0; c < m_channels; ++c)
        vo::calcMagnitudes(getReadPointer(c), result.getWritePointer(c), m_samples);
    return result;
}

Signal32 ComplexSignal32::getPhaseSignal() const
{
    Signal32 result(m_channels, m_samples);
    for (int c = 0; c < m_channels; ++c)
        vo::calcPhases(getReadPointer(c), result.getWritePointer(c), m_samples);
    return result;
}

ComplexSignal32 ComplexSignal32::fromPolar(const Signal32& magnitudes, const Signal32& phases)
{
    ComplexSignal32 result;
    result.setFromPolar(magnitudes, phases);
    return result;
}

void ComplexSignal32::setFromPolar(const Signal32& magnitudes, const Signal32& phases)
{
    // Matching dimensions alone are not enough, as a signal without storage has nothing to write
    // into. Only the magnitudes set the shape, so phases needs at least as many channels and
    // samples.
    if (m_channels != magnitudes.getNumChannels() || m_samples != magnitudes.getNumSamples() || !m_storage)
        *this = ComplexSignal32(magnitudes.getNumChannels(), magnitudes.getNumSamples());
    for (int c = 0; c < m_channels; ++c)
        vo::convertPolarToCartesian(magnitudes.getReadPointer(c), phases.getReadPointer(c), getWritePointer(c),
                                    m_samples);
}
} // namespace velmor::audio
