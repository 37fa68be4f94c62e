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
        count - 1; a channel whose recursion fails gets the trivial predictor 1, 0, 0, ...
        A count of 1 gives that predictor, below 1 no coefficients. */
    static Signal<float> analyse(const Signal32& signal, int count);

    /** The order + 1 coefficients of the n samples x into a (order >= 1); false when the
        prediction error became negative, which leaves a incomplete. Order 0 writes a_0 = 1 only;
        a negative order writes nothing and gives false. */
    static bool lpa(const float* x, int n, double* a, int order);
    /** The same with the order + 2 autocorrelation values kept in correlation: allocates nothing. */
    static bool lpa(const float* x, int n, double* a, int order, double* correlation);
};
} // namespace velmor::audio
