#pragma once

// The sums of the de-clip solver (ClipInterpolator). Every sum is taken in the same lanes and
// order whatever the processor and however many are taken side by side, so that no output
// depends on either: the products i mod 4 apart go to four partial sums in turn, the last
// n mod 4 products to the first of them, then the sum is (s0 + s1) + (s2 + s3). Each product is
// rounded before it is added (no fused multiply-adds).

namespace velmor::audio::clipsolve
{
/** The most sums dots takes side by side. */
constexpr int sideBySide = 8;

/** The sum over i < n of a[i] b[i]. */
double dot(const double* a, const double* b, int n);

/** out[k] = dot(a[k], b[k], n[k]) for k < count (at most sideBySide): sums that do not wait on
    each other, taken together so that their additions overlap. */
void dots(int count, const double* const* a, const double* const* b, const int* n, double* out);

/** r[k] = dot(x, x + k, n - k) for k < lags (at most n + 1). */
void correlation(const double* x, int n, int lags, double* r);

/** sums[j] = the sum of scales[k] rows[k][j] over k from 0 to count - 1, for j < n: each element
    from 0 takes its products one after the other, as count plain loops over the rows in turn
    would add them to zeroed sums. */
void rowSums(double* sums, const double* scales, const double* const* rows, int count, int n);

/** rowSums, each sum then times factor (one product, rounded once). */
void scaledRowSums(double* sums, const double* scales, const double* const* rows, int count, int n, double factor);

/** targets[k - 1][j] = targets[k - 1][j] - column[k] column[k + j] for j < n - k, for k from 1 to
    n - 1: a column of a factor taken off the columns its band reaches, each element by one
    product, rounded, then its difference, rounded. */
void subtractOuter(double* const* targets, const double* column, int n);

/** Two neighbouring columns of a factor, a of na entries and b of nb (at least na - 1), taken
    off the targets that both reach, targets[k - 2] for k from 2 to nb, as subtractOuter would
    take a off its targets from the second on and then b off them: in each element a's product,
    then b's. */
void subtractOuterPair(double* const* targets, const double* a, int na, const double* b, int nb);

/** x[j] = x[j] * factor for j < n. */
void scale(double* x, double factor, int n);
} // namespace velmor::audio::clipsolve
