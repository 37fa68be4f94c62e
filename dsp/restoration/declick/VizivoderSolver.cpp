// The gap solver: the linear predictor fitted around the damage and the interpolation it gives.

#include "dsp/restoration/declick/Vizivoder.h"

#include "dsp/blocks/LinearPrediction.h"
#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/restoration/declick/VizivoderKernels.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <utility>

namespace velmor::audio
{
using namespace vizivoder;

bool Vizivoder::fitSpectralPredictor(int c)
{
    const int n = m_frameSize;
    const int p = m_order;
    if (!m_hasCorrelation)
    {
        transformRebuild();
        const int bins = n / 2 + 1;
        for (int ch = 0; ch < m_rebuilt.getNumChannels(); ++ch)
        {
            const auto* in = m_rebuilt.getReadPointer(ch);
            auto* o = m_work.getWritePointer(ch);
            for (int k = 0; k < bins; ++k)
                o[k] = std::complex<float>(in[k].real() * in[k].real() + in[k].imag() * in[k].imag(), 0.0f);
        }
        m_fft.inverseRealDestroying(m_work, m_correlation);
        m_hasCorrelation = true;
    }
    // Levinson-Durbin, with a faint floor that keeps the recursion stable. The correlation is
    // taken in single precision: where the spectrum is empty over a wide band (speech sampled
    // at a lower rate) its rounding leaves it indefinite, and a floor above the rounding is
    // tried before the model is given up.
    const float* r = m_correlation.getReadPointer(c);
    if (!(r[0] > 0.0f))
        return false;
    std::vector<double>& a = m_predictor;
    double error = 0.0;
    bool stable = false;
    for (const double floor : {1e-9, 1e-3})
    {
        std::fill(a.begin(), a.end(), 0.0);
        a[0] = 1.0;
        error = r[0] * (1.0 + floor);
        stable = true;
        for (int i = 1; i <= p && stable; ++i)
        {
            const double k = LinearPrediction::raiseOrder(r, a.data(), i, error);
            error *= 1.0 - k * k;
            stable = error > 0.0;
        }
        m_raisedFloor = floor > 1e-9;
        if (stable)
            break;
    }
    if (!stable)
        return false;
    // The transform is unnormalised (a factor n) and the analysis window's squares sum to n / 2.
    m_residualVariance = error / (0.5 * static_cast<double>(n) * n);
    correlatePredictor();
    return true;
}

bool Vizivoder::fitPredictor(const float* y, const float* w)
{
    // The covariance method over the frame's undamaged stretches: unlike the autocorrelation of a
    // windowed frame, it fits held partials closely enough to bridge a gap of 2 ms.
    const int n = m_frameSize;
    const int p = m_order;
    const int size = p + 1;
    std::vector<double>& x = m_modelInput;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
    {
        const __m128 damaged = _mm_cmpgt_ps(_mm_loadu_ps(w + i), _mm_setzero_ps());
        const __m128 kept = _mm_andnot_ps(damaged, _mm_loadu_ps(y + i));
        _mm_storeu_pd(&x[static_cast<size_t>(i)], _mm_cvtps_pd(kept));
        _mm_storeu_pd(&x[static_cast<size_t>(i + 2)], _mm_cvtps_pd(_mm_movehl_ps(kept, kept)));
        const int bits = _mm_movemask_ps(damaged);
        for (int l = 0; l < 4; ++l)
            m_damaged[static_cast<size_t>(i + l)] = static_cast<char>((bits >> l) & 1);
    }
#endif
    for (; i < n; ++i)
    {
        x[static_cast<size_t>(i)] = w[i] > 0.0f ? 0.0 : y[i];
        m_damaged[static_cast<size_t>(i)] = w[i] > 0.0f ? 1 : 0;
    }
    for (int i : m_unknowns)
    {
        x[static_cast<size_t>(i)] = 0.0;
        m_damaged[static_cast<size_t>(i)] = 1;
    }
    std::vector<double>& phi = m_covariance;
    auto at = [&](int j, int k) -> double& { return phi[static_cast<size_t>(j * size + k)]; };
    firstCovarianceRow(x.data(), n, p, phi.data());
    for (int j = 0; j < p; ++j)
        for (int k = j; k < p; ++k)
            at(j + 1, k + 1) = at(j, k) + x[static_cast<size_t>(p - 1 - j)] * x[static_cast<size_t>(p - 1 - k)] -
                               x[static_cast<size_t>(n - 1 - j)] * x[static_cast<size_t>(n - 1 - k)];
    // Rows that reach into a damaged sample are taken out again, a run of consecutive rows a to b
    // at a time: its sums C(j, k) over t of x[t - j] x[t - k] follow from its first row, as
    // C(j, k) = C(j - 1, k - 1) + x[a - j] x[a - k] - x[b + 1 - j] x[b + 1 - k], so that a run
    // costs its length times the order, not times the order squared.
    std::vector<double>& sums = m_modelRunSums;
    int rows = n - p;
    // Every lag's sum over the rows in one pass over them, and each row of sums from the one
    // before into the other half of the buffer: the lags then run side by side.
    const auto takeOut = [&](int a, int b)
    {
        double* previous = sums.data();
        double* next = previous + size;
        const double* xs = x.data();
        // Summed with the lags reversed, so that each row's products are a plain run of x.
        double* reversed = next;
        std::fill(reversed, reversed + size, 0.0);
        accumulateProductsWide<false>(reversed, size, xs + a - p, xs + a, 1, b - a + 1);
        for (int k = 0; k <= p; ++k)
            previous[k] = reversed[p - k];
        for (int k = 0; k <= p; ++k)
            at(0, k) -= previous[k];
        for (int j = 1; j <= p; ++j)
        {
            // previous[k] holds C(j - 1, k), next[k] takes C(j, k).
            const double headJ = xs[a - j];
            const double tailJ = xs[b + 1 - j];
            double* row = &at(j, 0);
            for (int k = j; k <= p; ++k)
            {
                next[k] = previous[k - 1] + headJ * xs[a - k] - tailJ * xs[b + 1 - k];
                row[k] -= next[k];
            }
            std::swap(previous, next);
        }
        rows -= b - a + 1;
    };
    int next = p;
    int runStart = -1;
    int runEnd = -1;
    for (i = 0; i < n; ++i)
    {
        // Undamaged samples are passed eight at a time.
        std::uint64_t eight = 1;
        if (i + 8 <= n)
            std::memcpy(&eight, &m_damaged[static_cast<size_t>(i)], sizeof eight);
        if (eight == 0)
        {
            i += 7;
            continue;
        }
        if (m_damaged[static_cast<size_t>(i)] == 0)
            continue;
        const int a = std::max(next, i);
        const int b = std::min(n - 1, i + p);
        if (a <= b)
        {
            if (runStart >= 0 && a == runEnd + 1)
                runEnd = b;
            else
            {
                if (runStart >= 0)
                    takeOut(runStart, runEnd);
                runStart = a;
                runEnd = b;
            }
        }
        next = std::max(next, i + p + 1);
    }
    if (runStart >= 0)
        takeOut(runStart, runEnd);
    // Cholesky of rows and columns 1 to p, with a faint floor that keeps it definite.
    const double floor = 1e-9 * at(0, 0) + 1e-30;
    if (!(at(0, 0) > 0.0))
        return false;
    // A row at a time: each entry of a row is its own chain of subtractions, in the same order as
    // entry by entry, but the row's chains run side by side instead of waiting on each other.
    for (int k = 1; k <= p; ++k)
    {
        double* rowK = &at(k, 0);
        // Adding 0 as well keeps the sign that a zero sum had.
        for (int j = k; j <= p; ++j)
            rowK[j] += j == k ? floor : 0.0;
        accumulateProductsWide<true>(rowK + k, p + 1 - k, &at(1, k), &at(1, k), size, k - 1);
        if (!(rowK[k] > 0.0))
            return false;
        rowK[k] = std::sqrt(rowK[k]);
        for (int j = k + 1; j <= p; ++j)
            rowK[j] /= rowK[k];
    }
    // Solve for a with phi(1..p, 1..p) a = -phi(0, 1..p); L is in the upper triangle as L^T.
    std::vector<double>& a = m_predictor;
    a[0] = 1.0;
    for (int j = 1; j <= p; ++j)
    {
        double sum = -at(0, j);
        for (int l = 1; l < j; ++l)
            sum -= at(l, j) * a[static_cast<size_t>(l)];
        a[static_cast<size_t>(j)] = sum / at(j, j);
    }
    for (int j = p; j >= 1; --j)
    {
        double sum = a[static_cast<size_t>(j)];
        for (int l = j + 1; l <= p; ++l)
            sum -= at(j, l) * a[static_cast<size_t>(l)];
        a[static_cast<size_t>(j)] = sum / at(j, j);
    }
    double residual = at(0, 0);
    for (int j = 1; j <= p; ++j)
        residual += a[static_cast<size_t>(j)] * at(0, j);
    m_residualVariance = std::max(residual, 0.0) / std::max(rows, 1);
    correlatePredictor();
    return true;
}

void Vizivoder::correlatePredictor()
{
    // The normal equations of the interpolation only need the predictor's own autocorrelation.
    const int p = m_order;
    m_runLength = 0;
    const std::vector<double>& a = m_predictor;
    int k = 0;
#if defined(__SSE2__)
    // Four lags at a time, each summed in the same order: their chains of additions overlap.
    for (; k + 3 <= p; k += 4)
    {
        __m128d low = _mm_setzero_pd();
        __m128d high = _mm_setzero_pd();
        int j = 0;
        for (; j + k + 3 <= p; ++j)
        {
            const __m128d aj = _mm_set1_pd(a[static_cast<size_t>(j)]);
            low = _mm_add_pd(low, _mm_mul_pd(aj, _mm_loadu_pd(&a[static_cast<size_t>(j + k)])));
            high = _mm_add_pd(high, _mm_mul_pd(aj, _mm_loadu_pd(&a[static_cast<size_t>(j + k + 2)])));
        }
        double sums[4];
        _mm_storeu_pd(sums, low);
        _mm_storeu_pd(sums + 2, high);
        for (int l = 0; l < 4; ++l)
        {
            for (int i = j; i + k + l <= p; ++i)
                sums[l] += a[static_cast<size_t>(i)] * a[static_cast<size_t>(i + k + l)];
            m_predictorCorrelation[static_cast<size_t>(k + l)] = sums[l];
        }
    }
#endif
    for (; k <= p; ++k)
    {
        double sum = 0.0;
        for (int j = 0; j + k <= p; ++j)
            sum += a[static_cast<size_t>(j)] * a[static_cast<size_t>(j + k)];
        m_predictorCorrelation[static_cast<size_t>(k)] = sum;
    }
}

bool Vizivoder::factorGaps(int start, int end)
{
    // Row a of the Cholesky factor holds columns a - p to a (those before the cluster are 0).
    const int p = m_order;
    const int width = p + 1;
    const auto& u = m_unknowns;
    const auto& ra = m_predictorCorrelation;
    // A run of consecutive unknowns has a Toeplitz system, the leading part of any longer run's:
    // the factor of the longest run so far under this model serves every shorter one.
    const int m = end - start;
    const auto rows = static_cast<std::ptrdiff_t>(m) * width;
    const bool run = u[static_cast<size_t>(end - 1)] - u[static_cast<size_t>(start)] == m - 1;
    if (run && m <= m_runLength)
    {
        std::copy(m_runBand.get(), m_runBand.get() + rows, m_band.get());
        return true;
    }
    const auto rowOf = [&](int a)
    { return m_band.get() + static_cast<size_t>(a - start) * static_cast<size_t>(width); };
    const auto entry = [&](int a, int b)
    {
        const int distance = u[static_cast<size_t>(a)] - u[static_cast<size_t>(b)];
        return distance <= p ? ra[static_cast<size_t>(distance)] : 0.0;
    };
    for (int a = start; a < end; ++a)
    {
        double* row = rowOf(a);
        for (int b = std::max(start, a - p); b <= a; ++b)
            row[a - b] = entry(a, b);
    }
    // A column at a time, each of its products taken at once from the entries after it: every
    // entry still loses its products in the order of the columns, but they no longer form one
    // chain that waits on itself.
    double* column = m_bandColumn.data();
    for (int b = start; b < end; ++b)
    {
        double* diagonal = rowOf(b);
        if (!(diagonal[0] > 0.0))
            return false;
        diagonal[0] = std::sqrt(diagonal[0]);
        const int last = std::min(end - 1, b + p);
        // Column b below the diagonal, its values also kept rows last down to b + 1 in a row.
        for (int a = b + 1; a <= last; ++a)
        {
            double* row = rowOf(a);
            row[a - b] /= diagonal[0];
            column[last - a] = row[a - b];
        }
#if VELMOR_DECLICK_AVX2
        if (haveAvx2)
            takeColumnAvx2(m_band.get(), width, b - start, last - start, column);
        else
#endif
            takeColumn(m_band.get(), width, b - start, last - start, column);
    }
    if (run)
    {
        std::copy(m_band.get(), m_band.get() + rows, m_runBand.get());
        m_runLength = m;
    }
    return true;
}

void Vizivoder::substituteGaps(int start, int end, float* y)
{
    const int p = m_order;
    const int width = p + 1;
    const auto& u = m_unknowns;
    const auto& ra = m_predictorCorrelation;
    const int m = end - start;
    // The known samples' shares first, several unknowns at a time: their chains of subtractions
    // then overlap instead of waiting on themselves.
    int a = 0;
    for (; a + 8 <= m; a += 8)
        knownShares<8>(m_known.data(), ra.data(), p, &u[static_cast<size_t>(start + a)],
                       &m_rhs[static_cast<size_t>(a)]);
    for (; a + 4 <= m; a += 4)
        knownShares<4>(m_known.data(), ra.data(), p, &u[static_cast<size_t>(start + a)],
                       &m_rhs[static_cast<size_t>(a)]);
    for (; a + 2 <= m; a += 2)
        knownShares<2>(m_known.data(), ra.data(), p, &u[static_cast<size_t>(start + a)],
                       &m_rhs[static_cast<size_t>(a)]);
    for (; a < m; ++a)
        knownShares<1>(m_known.data(), ra.data(), p, &u[static_cast<size_t>(start + a)],
                       &m_rhs[static_cast<size_t>(a)]);
    for (a = 0; a < m; ++a)
    {
        double rhs = m_rhs[static_cast<size_t>(a)];
        const double* row = m_band.get() + static_cast<size_t>(a) * static_cast<size_t>(width);
        for (int b = std::max(0, a - p); b < a; ++b)
            rhs -= row[a - b] * m_rhs[static_cast<size_t>(b)];
        m_rhs[static_cast<size_t>(a)] = rhs / row[0];
    }
    for (int a = m - 1; a >= 0; --a)
    {
        double sum = m_rhs[static_cast<size_t>(a)];
        for (int b = a + 1; b <= std::min(m - 1, a + p); ++b)
            sum -= m_band[static_cast<size_t>(b) * static_cast<size_t>(width) + static_cast<size_t>(b - a)] *
                   m_rhs[static_cast<size_t>(b)];
        m_rhs[static_cast<size_t>(a)] = sum / m_band[static_cast<size_t>(a) * static_cast<size_t>(width)];
    }
    for (int a = 0; a < m; ++a)
        y[u[static_cast<size_t>(start + a)]] = static_cast<float>(m_rhs[static_cast<size_t>(a)]);
}

int Vizivoder::groupEnd(int start, int reach) const
{
    const int count = static_cast<int>(m_unknowns.size());
    int end = start + 1;
    while (end < count && m_unknowns[static_cast<size_t>(end)] - m_unknowns[static_cast<size_t>(end - 1)] <= reach)
        ++end;
    return end;
}

void Vizivoder::solveGaps(float* y, ErrorVariances variances)
{
    // Least-squares interpolation: the unknown samples minimise the model's prediction error
    // over the frame, which gives one banded system per cluster of gaps closer than the order.
    const int p = m_order;
    const int width = p + 1;
    const auto& u = m_unknowns;
    const int count = static_cast<int>(u.size());
    int start = 0;
    while (start < count)
    {
        int end = start + 1;
        while (end < count && u[static_cast<size_t>(end)] - u[static_cast<size_t>(end - 1)] <= p)
            ++end;
        // The known samples a group's equations reach, within the order of its unknowns: no
        // other group's unknowns lie there, so that earlier groups' fills do not reach them.
        const int from = std::max(0, u[static_cast<size_t>(start)] - p);
        const int to = std::min(m_frameSize, u[static_cast<size_t>(end - 1)] + p + 1);
        std::copy(y + from, y + to, m_known.begin() + from);
        for (int a = start; a < end; ++a)
            m_known[static_cast<size_t>(u[static_cast<size_t>(a)])] = 0.0;
        if (factorGaps(start, end))
        {
            const int m = end - start;
            substituteGaps(start, end, y);
            // The error variance of each interpolated sample in units of the model's residual
            // variance: the diagonal of the inverse, column norms of the factor's inverse. Its cost
            // grows with the square of the group's length; where it is not wanted it is 0.
            const bool wanted = variances == ErrorVariances::all ||
                                (variances == ErrorVariances::notNearLevel &&
                                 m_nearLevel[static_cast<size_t>(u[static_cast<size_t>(start)])] == 0);
            if (!wanted)
                std::fill(m_errorVariance.begin() + start, m_errorVariance.begin() + end, 0.0);
            else
                inverseColumnNorms(m_band.get(), width, m, p, m_column.data(),
                                   &m_errorVariance[static_cast<size_t>(start)]);
        }
        else
            for (int a = start; a < end; ++a)
                m_errorVariance[static_cast<size_t>(a)] = std::numeric_limits<double>::infinity();
        start = end;
    }
}
} // namespace velmor::audio
