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

    /** lpa in steps of bounded work, for a caller that spreads one analysis over its calls: the
        values are lpa's. The samples and the storage stay the caller's until it is finished. */
    class Steps
    {
    public:
        /** Begins the analysis of lpa(x, n, a, order, correlation); order >= 1. */
        void start(const float* x, int n, double* a, int order, double* correlation);
        /** Works on until finished or until about budget multiply-adds are spent (taken off
            budget; a step begun is completed); true once finished. */
        bool advance(long long& budget);
        bool isRunning() const noexcept { return m_stage != Stage::idle; }
        /** After the last step: whether the prediction error stayed positive (lpa's result). */
        bool succeeded() const noexcept { return m_succeeded; }
        void cancel() noexcept { m_stage = Stage::idle; }
        /** The multiply-adds of a whole analysis, as advance counts them. */
        static long long costOf(int n, int order);

    private:
        enum class Stage
        {
            idle,
            correlating,
            recursing
        };
        const float* m_x = nullptr;
        int m_n = 0;
        double* m_a = nullptr;
        int m_order = 0;
        double* m_r = nullptr;
        Stage m_stage = Stage::idle;
        /** The next lag to correlate, or the next order to raise to. */
        int m_next = 0;
        double m_error = 0.0;
        bool m_succeeded = false;
    };

    /** One step of the Levinson-Durbin recursion: raises the prediction-error filter a (a[0] = 1)
        from order i - 1 to order i in place, from the correlation r and the error power of order
        i - 1, and gives the reflection coefficient k (now a[i]); the error power of order i is
        error * (1 - k * k). An error power of zero gives k = 0. */
    template <typename Correlation> static double raiseOrder(const Correlation* r, double* a, int i, double error)
    {
        double sum = r[i];
        for (int j = 1; j < i; ++j)
            sum += a[j] * r[i - j];
        return reflect(a, i, sum, error);
    }

    /** The rest of raiseOrder once the sum of r[i] and a[j] r[i - j] over the filter is known,
        however it was added up. */
    static double reflect(double* a, int i, double sum, double error)
    {
        const double k = error != 0.0 ? -sum / error : 0.0;
        reflectPairs(a, 1, i - 1, k);
        a[i] = k;
        return k;
    }

    /** a_j += k a_l and a_l += k a_j from the old values, for the symmetric pairs from (j, l)
        inward until they meet. */
    static void reflectPairs(double* a, int j, int l, double k)
    {
        for (; j <= l; ++j, --l)
        {
            const double aj = a[j];
            const double al = a[l];
            a[j] = aj + k * al;
            if (j != l)
                a[l] = al + k * aj;
        }
    }
};
} // namespace velmor::audio
