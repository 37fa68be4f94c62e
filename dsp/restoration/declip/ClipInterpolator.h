#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

namespace velmor::audio
{
/** Rebuilds clipped samples by autoregressive interpolation. An all-pole model is estimated from a
    stretch of the signal; the clipped samples of each cluster (clipped samples less than an order
    apart, solved together) get the values that make the model's prediction error over the cluster
    smallest given the samples around them: the mean of what the model expects there. The clipping
    says more: each original had the sign of its run and at least the magnitude observed (the clip
    level, for hard clipping). Each sample is therefore moved to its expected value given that
    bound, from its mean and its uncertainty under the model (a Gaussian cut at the bound), which
    lifts peaks that the plain mean leaves too low. Work storage is sized by prepare; estimate and rebuild allocate
   nothing. */
class ClipInterpolator
{
public:
    /** Room for models of up to order taps estimated over window samples (window > order),
        clusters of up to maxUnknowns samples and stretches of up to span samples handed to rebuild.
        With a solve budget (multiply-adds, as affordableOrder takes it), the room for the solves is
        what a cluster within it needs, made ready here; a cluster that would need more stops short. */
    void prepare(int order, int window, int maxUnknowns, int span,
                 double solveBudget = std::numeric_limits<double>::infinity());

    /** The order of the current model. */
    int getOrder() const noexcept { return m_order; }
    int getWindow() const noexcept { return static_cast<int>(m_window.size()); }

    /** Estimates the model from the window samples from x on, Hann-weighted, of the order up to
        the given one (at most the prepared one) that predicts them best for its count of
        coefficients. False, and no model, for silence or a model that cannot be found. A solve
        costs about the unknowns times the order squared. */
    bool estimate(const float* x, int order);

    /** The highest order, from 2 up to highest, at which the solves of rebuilding the clusters that
        start in [begin, end) (as rebuild would form them) take about budget multiply-adds or fewer:
        the order squared per unknown when the samples of a long stretch are nearly all clipped. */
    int affordableOrder(const signed char* clip, int begin, int end, int limit, int highest, double budget);

    /** Rebuilds, with the current model, every cluster that starts in [begin, end) of x: clip[i] is
        +1 or -1 for a sample clipped with that sign, 0 for a sound one, and observed[i] what the
        clipped sample was before any rebuild (its original had at least that magnitude). x, observed
        and clip are read from begin - order on and up to limit; a cluster stops before it would need
        samples beyond limit. Returns where the last rebuilt cluster ends (one past its last sample),
        or begin when there was none. */
    int rebuild(float* x, const float* observed, const signed char* clip, int begin, int end, int limit);

private:
    /** About the multiply-adds of the solves that rebuilding with a model of order p takes, or
        more than ceiling once it is clear that they take more. */
    double solveCost(const signed char* clip, int begin, int end, int limit, int p, double ceiling);
    /** Solves one cluster: the first count samples of m_unknowns. */
    void solveCluster(float* x, const float* observed, const signed char* clip, int count);

    int m_maxOrder = 0;
    int m_order = 0;
    int m_maxUnknowns = 0;
    bool m_hasModel = false;
    std::vector<double> m_window;
    std::vector<double> m_weighted;
    std::vector<double> m_correlation;
    std::vector<double> m_coefficients;
    /** The recursion's filter of each order in turn. */
    std::vector<double> m_work;
    /** Autocorrelation of the coefficients: the normal equations' band. */
    std::vector<double> m_band;
    std::vector<int> m_unknowns;
    /** For each unknown, the first unknown within an order before it and the last within an order
        after it. */
    std::vector<int> m_bandStart;
    std::vector<int> m_bandEnd;
    /** Where each row of the factor and of the inverse starts. */
    std::vector<size_t> m_factorRows;
    std::vector<size_t> m_inverseRows;
    /** The entries the factor's rows of one cluster may take (the inverse's: twice as many). */
    size_t m_factorRoom = 0;
    /** The factor's rows and the inverse's are left uninitialised without a budget: a solve writes
        every entry it reads, in the rows of its own unknowns only, so the pages that room for the
        largest cluster takes (megabytes) are never touched by the usual small ones. */
    std::unique_ptr<double[]> m_factor;
    /** The band of the inverse of the normal equations, row by row, both sides of the diagonal. */
    std::unique_ptr<double[]> m_inverse;
    /** One column of the factor below the diagonal. */
    std::vector<double> m_column;
    /** Rows handed to the sums side by side: the stretch shifted by each tap for the prediction
        errors, then the rows of the inverse below one row, from the column after that row's own. */
    std::vector<const double*> m_rowsBelow;
    /** The window's energy: its weights squared, summed. */
    double m_windowEnergy = 0.0;
    /** The model's prediction error power per sample. */
    double m_innovation = 0.0;
    std::vector<double> m_solution;
    std::vector<double> m_kept;
    std::vector<double> m_samples;
    std::vector<double> m_error;
};
} // namespace velmor::audio
