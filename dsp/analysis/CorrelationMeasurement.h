#pragma once

#include "dsp/signal/Signal32.h"

namespace velmor::audio
{
/** The phase correlation behind the correlation meter: per block the mean angle of the samples
    in the mid/side plane, turned into -1 (opposite) ... 0 (unrelated) ... +1 (identical), and
    smoothed from block to block. It is measured from the samples alone, whether or not anything
    draws them. No GUI needed. */
class CorrelationMeasurement
{
public:
    /** Measures one block and returns the block's own correlation; a block without channels or
        samples changes nothing and returns the smoothed value. */
    float measure(const Signal32& block);
    void reset() { m_correlation = 0.0f; }
    float getCorrelation() const { return m_correlation; }

    /** The scale that brings the block's largest mid or side value to the edge of a scope. */
    static float scopeScale(const Signal32& block);

private:
    float m_correlation = 0.0f;
};
} // namespace velmor::audio
