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
    /** The current model's prediction-error filter: getOrder() + 1 coefficients, the first 1. */
    const double* getCoefficients() const noexcept { return m_coefficients.data(); }
    /** The current model's prediction error power per sample. */
    double getInnovation() const noexcept { return m_innovation; }

    /** Estimates the model from the window samples from x on, Hann-weighted, of the order up to
        the given one (at most the prepared one) that predicts them best for its count of
        coefficients. False, and no model, for silence or a model that cannot be found. A solve
        costs about the unknowns times the order squared. */
    bool estimate(const float* x, int order);

    /** The highest order, from 2 up to highest, at which the solves of rebuilding the clusters that
        start in [begin, end) (as rebuild would form them) take about budget multiply-adds or fewer:
        the order squared per unknown when the samples of a long stretch are nearly all clipped.
        With work, also about the work of rebuilding at that order: the solves and their setup.
        A stretch [begin, limit) longer than the span prepared is taken as that long. */
    int affordableOrder(const signed char* clip, int begin, int end, int limit, int highest, double budget,
                        double* work = nullptr);

    /** Rebuilds, with the current model, every cluster that starts in [begin, end) of x: clip[i] is
        +1 or -1 for a sample clipped with that sign, 0 for a sound one, and observed[i] what the
        clipped sample was before any rebuild (its original had at least that magnitude). x, observed
        and clip are read from begin - order on and up to limit; a cluster stops before it would need
        samples beyond limit. Returns where the last rebuilt cluster ends (one past its last sample),
        or begin when there was none. */
    int rebuild(float* x, const float* observed, const signed char* clip, int begin, int end, int limit);

    /** The work, in the units of affordableOrder's budget, that estimate takes at the given order. */
    double estimateWork(int order) const;

    /** Starts a rebuild of the clusters that start in [begin, end) with the current model, to be
        taken in parts by continueRebuild; estimate must not be called until it is done. */
    void startRebuild(int begin, int end);
    /** Goes on with the rebuild started, as rebuild would take it, while work (in the units of
        estimateWork) is left, a large cluster a few rows at a time, and takes the work done off it.
        With open, samples after limit are still to come: a cluster that would take some of them
        waits. True once every cluster is rebuilt. */
    bool continueRebuild(float* x, const float* observed, const signed char* clip, int limit, bool open, double& work);
    /** Where the last cluster rebuilt since startRebuild ends, or its begin when none was. */
    int rebuiltEnd() const noexcept { return m_rebuiltEnd; }

private:
    /** Lists the clipped samples of [begin, limit) in m_clipped, then a stop past them. */
    void listClipped(const signed char* clip, int begin, int limit);
    double setUpWork(const signed char* clip, int begin, int end, int limit, int p) const;
    /** About the multiply-adds of the solves that rebuilding the clusters listed that start
        before end takes with a model of order p, or more than ceiling once it is clear that they
        take more. */
    double solveCost(int end, int limit, int p, double ceiling) const;
    /** Forms the cluster that starts at the clipped sample i into m_unknowns, as rebuild does;
        open is set when more samples after limit could make it longer. Returns its size. */
    int formCluster(const signed char* clip, int i, int limit, int& latest, bool& open);
    /** Goes on solving the cluster of m_solveCount unknowns while work is left; true once solved. */
    bool solveCluster(float* x, const float* observed, const signed char* clip, double& work);
    void setUpSolve(float* x, int count);
    void factorColumns(int c0);
    void substitute();
    void inverseRow(int i);
    void storeSolution(float* x, const float* observed, const signed char* clip);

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
    /** The clipped samples of a stretch, then a stop past them. */
    std::vector<int> m_clipped;
    /** For each position of the stretch listed from m_listBegin on, the first clipped sample there
        or after it, as its place in the list. */
    std::vector<int> m_clippedFrom;
    int m_listBegin = 0;
    /** For each unknown, the first unknown within an order before it and the last within an order
        after it. */
    std::vector<int> m_bandStart;
    std::vector<int> m_bandEnd;
    /** Where each column of the factor and each row of the inverse starts. */
    std::vector<size_t> m_factorColumns;
    std::vector<size_t> m_inverseRows;
    /** The entries the factor's columns of one cluster may take (the inverse's: twice as many). */
    size_t m_factorRoom = 0;
    /** The factor's columns and the inverse's rows are left uninitialised without a budget: a solve
        writes every entry it reads, in those of its own unknowns only, so the pages that room for the
        largest cluster takes (megabytes) are never touched by the usual small ones. */
    std::unique_ptr<double[]> m_factor;
    /** The band of the inverse of the normal equations, row by row, both sides of the diagonal. */
    std::unique_ptr<double[]> m_inverse;
    /** One over each diagonal entry of the factor: its divisions, taken once per row. */
    std::vector<double> m_reciprocals;
    /** The columns of the factor that one column is taken off. */
    std::vector<double*> m_targets;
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
    // The rebuild taken in parts: where the next cluster is looked for, the end of the clusters'
    // starts, where the last rebuilt one ends, and the cluster being solved (its unknowns, its
    // last one, the stage of its solve and the row that stage goes on from).
    int m_next = 0;
    int m_end = 0;
    int m_rebuiltEnd = 0;
    int m_solveCount = 0;
    int m_solveLatest = 0;
    int m_stage = 0;
    int m_row = 0;
};
} // namespace velmor::audio
