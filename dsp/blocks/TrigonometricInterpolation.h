#pragma once

#include "dsp/blocks/BaseInterpolation.h"

namespace velmor::audio
{
/** Each interval is a piece of a cosine whose end angles follow the neighbouring intervals, so
    the curve never leaves the range of the points; constant before the first point and from the
    last one on. */
class TrigonometricInterpolation : public BaseInterpolation
{
public:
    using BaseInterpolation::BaseInterpolation;

    double evaluate(double x) const override;
};
} // namespace velmor::audio
