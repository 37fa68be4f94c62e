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

    /** One step of the Levinson-Durbin recursion: raises the prediction-error filter a (a[0] = 1)
        from order i - 1 to order i in place, from the correlation r and the error power of order
        i - 1, and gives the reflection coefficient k (now a[i]); the error power of order i is
        error * (1 - k * k). An error power of zero gives k = 0. */
    template <typename Correlation> static double raiseOrder(const Correlation* r, double* a, int i, double error)
    {
        double sum = r[i];
        for (int j = 1; j < i; ++j)
            sum += a[j] * r[i - j];
        const double k = error != 0.0 ? -sum / error : 0.0;
        // a_j += k a_(i-j) from the old values, in symmetric pairs.
        for (int j = 1, l = i - 1; j <= l; ++j, --l)
        {
            const double aj = a[j];
            const double al = a[l];
            a[j] = aj + k * al;
            if (j != l)
                a[l] = al + k * aj;
        }
        a[i] = k;
        return k;
    }
};
} // namespace velmor::audio
