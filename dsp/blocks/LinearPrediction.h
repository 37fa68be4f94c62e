#pragma once

#include "dsp/signal/Signal.h"
#include "dsp/signal/Signal32.h"

namespace velmor::audio
{
/** All-pole (linear-prediction) coefficients by the autocorrelation method and the
    Levinson-Durbin recursion. */
class LinearPrediction
{
public:
    /** Per channel the count coefficients a_0 = 1 .. a_(count-1) of the predictor of order
        count - 1 (count >= 2); a channel whose recursion fails gets the trivial predictor
        1, 0, 0, ... */
    static Signal<float> analyse(const Signal32& signal, int count);

    /** The order + 1 coefficients of the n samples x into a (order >= 1); false when the
        prediction error became negative, which leaves a incomplete. */
    static bool lpa(const float* x, int n, double* a, int order);
};
} // namespace velmor::audio
