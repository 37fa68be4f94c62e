#include "dsp/restoration/declip/ClipInterpolator.h"

#include "dsp/blocks/LinearPrediction.h"
#include "dsp/restoration/declip/ClipSolveKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Added to the power at lag 0: a noise floor 80 dB down keeps the model well conditioned on
// material as clean as synthesised tones, far below the noise of anything recorded.
constexpr double noiseFloor = 1e-8;
// Added to the normal equations' diagonal so that a cluster without sound samples around it
// still has a solution.
constexpr double diagonalLoad = 1e-9;
// The work (in multiply-adds) of an unknown's value from its mean and deviation: a complementary
// error function, an exponential and a square root.
constexpr double unknownWork = 400.0;
// The work of the rows of an unknown coupled to others in the factor and in the inverse, as they
// take the time of so many multiply-adds: the sums of a few unknowns are short, and what each
// entry takes besides them, a division, a lookup and a loop's turn, counts as much.
constexpr double factorSquareWork = 0.25;
constexpr double factorEntryWork = 70.0;
constexpr double factorRowWork = 150.0;
constexpr double inverseSquareWork = 0.65;
constexpr double inverseEntryWork = 15.0;
constexpr double inverseRowWork = 200.0;
// Of the cluster's setup: the prediction errors per tap and sample, and forming the cluster.
constexpr double setUpTapWork = 4.0;
constexpr double clusterWork = 400.0;
// Of the substitutions, per entry of the factor.
constexpr double substituteEntryWork = 12.0;
// What the solves take of solveCost's count, which counts their squares alone.
constexpr double squareShare = (factorSquareWork + inverseSquareWork) / 1.5;
// The factor's columns taken between looks at the work left.
constexpr int factorStep = 8;
} // namespace

void ClipInterpolator::prepare(int order, int window, int maxUnknowns, int span, double solveBudget)
{
    m_maxOrder = std::max(order, 1);
    m_order = m_maxOrder;
    m_maxUnknowns = std::max(maxUnknowns, 1);
    window = std::max(window, m_maxOrder + 1);
    m_window.resize(static_cast<size_t>(window));
    for (int i = 0; i < window; ++i)
        m_window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / window);
    m_weighted.assign(static_cast<size_t>(window), 0.0);
    const auto taps = static_cast<size_t>(m_maxOrder + 1);
    m_correlation.assign(taps, 0.0);
    m_coefficients.assign(taps, 0.0);
    m_work.assign(taps, 0.0);
    m_band.assign(taps, 0.0);
    m_unknowns.assign(static_cast<size_t>(m_maxUnknowns), 0);
    m_bandStart.assign(static_cast<size_t>(m_maxUnknowns), 0);
    m_bandEnd.assign(static_cast<size_t>(m_maxUnknowns), 0);
    m_factorColumns.assign(static_cast<size_t>(m_maxUnknowns) + 1, 0);
    m_inverseRows.assign(static_cast<size_t>(m_maxUnknowns) + 1, 0);
    // A column of the factor holds its unknown and those within an order after it, so a
    // cluster's columns hold at most the unknowns times the taps; a budget bounds their sum by
    // Cauchy-Schwarz: the square root of the unknowns times the sum of the squares it allows.
    // The inverse's rows hold both sides: twice as much.
    const double rows = static_cast<double>(m_maxUnknowns) * static_cast<double>(taps);
    const bool budgeted = solveBudget < rows * static_cast<double>(taps);
    m_factorRoom = static_cast<size_t>(
        budgeted ? std::min(rows, std::ceil(std::sqrt(static_cast<double>(m_maxUnknowns) * solveBudget / 1.5)) +
                                      static_cast<double>(m_maxUnknowns))
                 : rows);
    m_factor.reset(new double[m_factorRoom]);
    m_inverse.reset(new double[2 * m_factorRoom]);
    // Within a budget the room is small enough to be made ready here, so that no rebuild touches
    // memory for the first time.
    if (budgeted)
    {
        std::fill_n(m_factor.get(), m_factorRoom, 0.0);
        std::fill_n(m_inverse.get(), 2 * m_factorRoom, 0.0);
    }
    m_targets.assign(taps, nullptr);
    m_reciprocals.assign(static_cast<size_t>(m_maxUnknowns), 0.0);
    m_rowsBelow.assign(taps, nullptr);
    m_windowEnergy = clipsolve::dot(m_window.data(), m_window.data(), window);
    m_solution.assign(static_cast<size_t>(m_maxUnknowns), 0.0);
    m_kept.assign(static_cast<size_t>(m_maxUnknowns), 0.0);
    m_samples.assign(static_cast<size_t>(span + 2 * m_maxOrder + 1), 0.0);
    m_clipped.assign(static_cast<size_t>(span + 1), 0);
    m_clippedFrom.assign(static_cast<size_t>(span + 1), 0);
    m_error.assign(static_cast<size_t>(span + 2 * m_maxOrder + 1), 0.0);
    m_hasModel = false;
}

bool ClipInterpolator::estimate(const float* x, int order)
{
    m_hasModel = false;
    const int highest = std::clamp(order, 1, m_maxOrder);
    const int n = static_cast<int>(m_window.size());
    if (n == 0)
        return false;
    for (int i = 0; i < n; ++i)
        m_weighted[static_cast<size_t>(i)] = x[i] * m_window[static_cast<size_t>(i)];
    const double* y = m_weighted.data();
    clipsolve::correlation(y, n, highest + 1, m_correlation.data());
    const double* r = m_correlation.data();
    double power = r[0] * (1.0 + noiseFloor);
    if (!(power > 1e-30) || !std::isfinite(power))
        return false;

    // Levinson-Durbin: the prediction-error filter a (a[0] = 1) of each order up to the highest.
    // The order kept is the one whose error power, against a penalty of one per coefficient, is
    // least (the window's energy counts the samples): a few sines need few, dense music many, and
    // more than the material needs only fit the window's noise.
    double* a = m_work.data();
    std::fill(m_work.begin(), m_work.end(), 0.0);
    a[0] = 1.0;
    const double energy = m_windowEnergy;
    double bestScore = std::numeric_limits<double>::infinity();
    double bestPower = power;
    int p = 0;
    std::fill(m_coefficients.begin(), m_coefficients.end(), 0.0);
    for (int i = 1; i <= highest; ++i)
    {
        const double reflection = LinearPrediction::raiseOrder(r, a, i, power);
        power *= 1.0 - reflection * reflection;
        if (!(power > 0.0))
            return false;
        const double score = energy * std::log(power) + i;
        if (score < bestScore)
        {
            bestScore = score;
            bestPower = power;
            p = i;
            std::copy(a, a + i + 1, m_coefficients.begin());
        }
    }
    m_order = p;
    a = m_coefficients.data();
    // The window weighted the power: per sample it is over the window's energy.
    m_innovation = bestPower / energy;
    clipsolve::correlation(a, p + 1, p + 1, m_band.data());
    m_band[0] *= 1.0 + diagonalLoad;
    m_hasModel = true;
    return true;
}

int ClipInterpolator::rebuild(float* x, const float* observed, const signed char* clip, int begin, int end, int limit)
{
    startRebuild(begin, end);
    double work = std::numeric_limits<double>::infinity();
    continueRebuild(x, observed, clip, limit, false, work);
    return m_rebuiltEnd;
}

void ClipInterpolator::startRebuild(int begin, int end)
{
    m_next = begin;
    m_end = end;
    m_rebuiltEnd = begin;
    m_solveCount = 0;
}

int ClipInterpolator::formCluster(const signed char* clip, int i, int limit, int& latest, bool& open)
{
    const int p = m_order;
    // The last unknown a cluster can take: the prediction errors it enters reach p samples on.
    const int last = limit - p - 1;
    const int span = static_cast<int>(m_samples.size()) - 2 * p - 1;
    int count = 0;
    latest = i;
    // The factor's columns of a cluster stop at the room made for them: as many entries as the
    // rows counted here, of the unknowns within an order before each.
    size_t room = 0;
    int* u = m_unknowns.data();
    int j = i;
    for (int lo = 0; j <= last && j - latest <= p && j - i <= span && count < m_maxUnknowns; ++j)
        if (clip[j] != 0)
        {
            while (lo < count && j - u[lo] > p)
                ++lo;
            room += static_cast<size_t>(count - lo + 1);
            if (room > m_factorRoom)
            {
                open = false;
                return count;
            }
            u[count++] = j;
            latest = j;
        }
    open = j > last && j - latest <= p && j - i <= span && count < m_maxUnknowns;
    return count;
}

bool ClipInterpolator::continueRebuild(float* x, const float* observed, const signed char* clip, int limit, bool open,
                                       double& work)
{
    if (!m_hasModel)
        return true;
    const int last = limit - m_order - 1;
    for (;;)
    {
        if (m_solveCount > 0)
        {
            if (!solveCluster(x, observed, clip, work))
                return false;
            m_rebuiltEnd = m_solveLatest + 1;
            m_next = m_solveLatest + 1;
            m_solveCount = 0;
        }
        while (m_next < m_end && m_next <= last && clip[m_next] == 0)
            ++m_next;
        if (m_next >= m_end)
            return true;
        if (m_next > last)
            return !open;
        if (!(work > 0.0))
            return false;
        bool longer = false;
        const int count = formCluster(clip, m_next, limit, m_solveLatest, longer);
        if (open && longer)
            return false;
        m_solveCount = count;
        m_stage = 0;
    }
}

double ClipInterpolator::estimateWork(int order) const
{
    const double taps = std::clamp(order, 1, m_maxOrder) + 1.0;
    return static_cast<double>(m_window.size()) * taps + taps * taps;
}

double ClipInterpolator::setUpWork(const signed char* clip, int begin, int end, int limit, int p) const
{
    // A cluster's setup reads its stretch and an order either side once for each tap; each
    // unknown's rows take some work besides their sums (as solveCluster counts it), more the
    // more unknowns an order holds.
    double work = 0.0;
    for (int i = begin, previous = begin - 2 * p - 1; i < end && i < limit; ++i)
        if (clip[i] != 0)
        {
            const int gap = std::min(i - previous, 2 * p + 1);
            const double coupled = static_cast<double>(p) / std::max(gap, 1);
            work += setUpTapWork * (p + 1) * gap + unknownWork + factorRowWork + inverseRowWork + substituteEntryWork +
                    (factorEntryWork + inverseEntryWork + substituteEntryWork) * coupled +
                    (i - previous > p ? clusterWork : 0.0);
            previous = i;
        }
    return work;
}

void ClipInterpolator::listClipped(const signed char* clip, int begin, int limit)
{
    // The list holds a stretch as long as the one prepared for: a longer one is cut there.
    limit = std::min(limit, begin + static_cast<int>(m_clipped.size()) - 1);
    m_listBegin = begin;
    int n = 0;
    for (int i = begin; i < limit; ++i)
    {
        m_clipped[static_cast<size_t>(n)] = i;
        m_clippedFrom[static_cast<size_t>(i - begin)] = n;
        n += clip[i] != 0 ? 1 : 0;
    }
    // A stop past every position ends the last cluster.
    m_clipped[static_cast<size_t>(n)] = std::numeric_limits<int>::max();
}

double ClipInterpolator::solveCost(int end, int limit, int p, double ceiling) const
{
    // The clusters as rebuild forms them, over the clipped samples alone: the sound ones between
    // them only end clusters, and a cluster ends at the first clipped sample that one of them
    // would have ended it before.
    const int last = limit - p - 1;
    const int span = static_cast<int>(m_samples.size()) - 2 * p - 1;
    const int* u = m_clipped.data();
    const int* from = m_clippedFrom.data();
    // The factor's row and the inverse's: about one and a half times the square of the unknowns
    // within an order before. The squares are summed as whole numbers, exactly, and the sum
    // passes the ceiling when one and a half of it would: with no rounding to wait on, the count
    // takes a step per unknown.
    std::int64_t most = std::numeric_limits<std::int64_t>::max();
    if (ceiling < 1e15)
    {
        most = static_cast<std::int64_t>(std::max(std::floor(ceiling / 1.5), -1.0));
        while (1.5 * static_cast<double>(most + 1) <= ceiling)
            ++most;
        while (most >= 0 && 1.5 * static_cast<double>(most) > ceiling)
            --most;
    }
    std::int64_t squares = 0;
    int k = 0;
    while (u[k] < end && u[k] <= last)
    {
        const int first = k;
        int latest = u[k];
        for (; u[k] <= last && u[k] - latest <= p && u[k] - u[first] <= span && k - first < m_maxUnknowns; ++k)
        {
            // The first of the cluster's unknowns within an order before, looked up.
            const int lo = std::max(first, from[std::max(u[k] - p - m_listBegin, 0)]);
            const std::int64_t coupled = k - lo + 1;
            squares += coupled * coupled;
            if (squares > most)
                return 1.5 * static_cast<double>(squares);
            latest = u[k];
        }
    }
    return 1.5 * static_cast<double>(squares);
}

int ClipInterpolator::affordableOrder(const signed char* clip, int begin, int end, int limit, int highest,
                                      double budget, double* work)
{
    listClipped(clip, begin, limit);
    const auto cost = [&](int p, double ceiling) { return solveCost(end, limit, p, ceiling); };
    int low = 2;
    int high = std::clamp(highest, low, m_maxOrder);
    double lowCost = -1.0;
    const double highCost = cost(high, budget);
    if (highCost <= budget)
    {
        low = high;
        lowCost = highCost;
    }
    // The cost grows with the order: the highest order within the budget, by halving.
    while (high - low > 1)
    {
        const int middle = (low + high) / 2;
        const double middleCost = cost(middle, budget);
        if (middleCost <= budget)
        {
            low = middle;
            lowCost = middleCost;
        }
        else
            high = middle;
    }
    if (work != nullptr)
    {
        if (lowCost < 0.0)
            lowCost = cost(low, std::numeric_limits<double>::infinity());
        *work = squareShare * lowCost + setUpWork(clip, begin, end, limit, low);
    }
    return low;
}

bool ClipInterpolator::solveCluster(float* x, const float* observed, const signed char* clip, double& work)
{
    // The stages of a solve, each in parts of a few rows: the setup, the factor, the inverse's
    // rows, then the values. Work is counted by the time each takes, in multiply-adds: with few
    // unknowns coupled what each row and each unknown takes besides its sums is most of it.
    const int m = m_solveCount;
    const int* start = m_bandStart.data();
    const int* stop = m_bandEnd.data();
    const auto rowWork = [](int coupled, double square, double entry, double row)
    { return square * coupled * coupled + entry * coupled + row; };
    if (m_stage == 0)
    {
        if (!(work > 0.0))
            return false;
        setUpSolve(x, m);
        work -= setUpTapWork * (m_solveLatest - m_unknowns[0] + 2 * m_order + 1) * (m_order + 1) + clusterWork;
        m_stage = 1;
        m_row = 0;
    }
    if (m_stage == 1)
    {
        for (; m_row < m; m_row += factorStep)
        {
            if (!(work > 0.0))
                return false;
            factorColumns(m_row);
            for (int r = m_row; r < std::min(m, m_row + factorStep); ++r)
                work -= rowWork(r - start[r] + 1, factorSquareWork, factorEntryWork, factorRowWork);
        }
        substitute();
        work -= substituteEntryWork * static_cast<double>(m_factorColumns[static_cast<size_t>(m)] + m);
        m_stage = 2;
        m_row = m - 1;
    }
    if (m_stage == 2)
    {
        for (; m_row >= 0; --m_row)
        {
            if (!(work > 0.0))
                return false;
            inverseRow(m_row);
            work -= rowWork(stop[m_row] - m_row + 1, inverseSquareWork, inverseEntryWork, inverseRowWork);
        }
        m_stage = 3;
    }
    if (!(work > 0.0))
        return false;
    storeSolution(x, observed, clip);
    work -= unknownWork * m;
    return true;
}

void ClipInterpolator::setUpSolve(float* x, int count)
{
    const int p = m_order;
    const int taps = p + 1;
    const int m = count;
    const int* u = m_unknowns.data();
    const int first = u[0];
    const int lastUnknown = u[m - 1];

    // The stretch the prediction errors read, from p before the first unknown to p after the
    // last, with the unknowns zeroed: their values enter only through the solution.
    const int offset = first - p;
    const int length = lastUnknown + p + 1 - offset;
    double* s = m_samples.data();
    for (int t = 0; t < length; ++t)
        s[t] = x[offset + t];
    for (int r = 0; r < m; ++r)
    {
        m_kept[static_cast<size_t>(r)] = x[u[r]];
        s[u[r] - offset] = 0.0;
    }
    // The prediction error of the known samples at each t from the first unknown on.
    const double* a = m_coefficients.data();
    const int errors = length - p;
    double* e = m_error.data();
    const double** shifted = m_rowsBelow.data();
    for (int k = 0; k <= p; ++k)
        shifted[k] = s + p - k;
    clipsolve::rowSums(e, a, shifted, taps, errors);
    // Right-hand side: minus the correlation of each unknown's taps with the known error.
    double* b = m_solution.data();
    for (int r = 0; r < m; r += clipsolve::sideBySide)
    {
        const int count = std::min(clipsolve::sideBySide, m - r);
        const double* taps4[clipsolve::sideBySide];
        const double* errors4[clipsolve::sideBySide];
        int lengths[clipsolve::sideBySide];
        for (int k = 0; k < count; ++k)
        {
            const int at = u[r + k] - first;
            taps4[k] = a;
            errors4[k] = e + at;
            lengths[k] = std::min(taps, errors - at);
        }
        clipsolve::dots(count, taps4, errors4, lengths, b + r);
        for (int k = 0; k < count; ++k)
            b[r + k] = -b[r + k];
    }

    // The normal equations couple unknowns less than an order apart: column c of the factor holds
    // rows c to m_bandEnd[c], and row r of the inverse columns m_bandStart[r] to m_bandEnd[r], each
    // at an offset from its first, one after the other.
    int* start = m_bandStart.data();
    int* stop = m_bandEnd.data();
    size_t* factorColumn = m_factorColumns.data();
    size_t* inverseRow = m_inverseRows.data();
    for (int r = 0, lo = 0; r < m; ++r)
    {
        while (u[r] - u[lo] > p)
            ++lo;
        start[r] = lo;
    }
    for (int r = m - 1, hi = m - 1; r >= 0; --r)
    {
        while (u[hi] - u[r] > p)
            --hi;
        stop[r] = hi;
    }
    for (int r = 0; r < m; ++r)
    {
        factorColumn[r + 1] = factorColumn[r] + static_cast<size_t>(stop[r] - r + 1);
        inverseRow[r + 1] = inverseRow[r] + static_cast<size_t>(stop[r] - start[r] + 1);
    }
    // The factor starts as the lower half of the normal equations, column by column.
    const double* band = m_band.data();
    double* f = m_factor.get();
    for (int c = 0; c < m; ++c)
    {
        double* column = f + factorColumn[c];
        for (int r = c; r <= stop[c]; ++r)
            column[r - c] = band[u[r] - u[c]];
    }
}

void ClipInterpolator::factorColumns(int c0)
{
    // Column by column from the left, each finished column taken off every column its band reaches
    // at once: one pass of products per column, with no sum that waits on the one before.
    const int m = m_solveCount;
    const int* stop = m_bandEnd.data();
    const size_t* factorColumn = m_factorColumns.data();
    double* f = m_factor.get();
    double* reciprocal = m_reciprocals.data();
    double** targets = m_targets.data();
    const auto finish = [&](int c)
    {
        double* column = f + factorColumn[c];
        column[0] = std::sqrt(std::max(column[0], 1e-300));
        reciprocal[c] = 1.0 / column[0];
        clipsolve::scale(column + 1, reciprocal[c], stop[c] - c);
    };
    const int end = std::min(m, c0 + factorStep);
    for (int c = c0; c < end;)
    {
        const double* column = f + factorColumn[c];
        const int n = stop[c] - c + 1;
        finish(c);
        if (n < 2 || c + 1 == end)
        {
            for (int k = 1; k < n; ++k)
                targets[k - 1] = f + factorColumn[c + k];
            clipsolve::subtractOuter(targets, column, n);
            ++c;
            continue;
        }
        // The next column, finished as soon as this one is taken off it, goes with this one over
        // the columns after: each of them is read and written once for both.
        double* next = f + factorColumn[c + 1];
        for (int j = 0; j < n - 1; ++j)
            next[j] -= column[1] * column[1 + j];
        finish(c + 1);
        const int nextCount = stop[c + 1] - c;
        for (int k = 2; k <= nextCount; ++k)
            targets[k - 2] = f + factorColumn[c + k];
        clipsolve::subtractOuterPair(targets, column, n, next, nextCount);
        c += 2;
    }
}

void ClipInterpolator::substitute()
{
    const int m = m_solveCount;
    const int* stop = m_bandEnd.data();
    const double* f = m_factor.get();
    const size_t* factorColumn = m_factorColumns.data();
    const auto at = [f, factorColumn](int column) { return f + factorColumn[column]; };
    const double* reciprocal = m_reciprocals.data();
    double* b = m_solution.data();
    for (int c = 0; c < m; ++c)
    {
        const double* column = at(c);
        const double value = b[c] * reciprocal[c];
        b[c] = value;
        double* below = b + c + 1;
        for (int k = 0; k < stop[c] - c; ++k)
            below[k] -= column[k + 1] * value;
    }
    for (int r = m - 1; r >= 0; --r)
        b[r] = (b[r] - clipsolve::dot(at(r) + 1, b + r + 1, stop[r] - r)) * reciprocal[r];
}

void ClipInterpolator::inverseRow(int i)
{
    const int* start = m_bandStart.data();
    const int* stop = m_bandEnd.data();
    const double* f = m_factor.get();
    const size_t* factorColumn = m_factorColumns.data();
    const size_t* inverseRow = m_inverseRows.data();
    // The variance of each unknown under the model: the diagonal of the inverse of the normal
    // equations (times the prediction error power), worked out from the factor over its band
    // only, a row at a time from the last up: Z(i, j) = (δ(i, j) / L(i, i) - Σ L(k, i) Z(k, j)) / L(i, i), k > i.
    // Rows of Z hold both sides of the diagonal, so that each term is a run of contiguous samples.
    double* z = m_inverse.get();
    // Where column c of row r of the inverse is.
    const auto entry = [z, inverseRow, start](int r, int c) { return z + inverseRow[r] + (c - start[r]); };
    const double* column = f + factorColumn[i];
    const double** below = m_rowsBelow.data();
    // Column i of each row below: where the row is read from, and its entry written.
    double** own = m_targets.data();
    const int count = stop[i] - i;
    // Off the diagonal first: they use rows below only.
    for (int k = 1; k <= count; ++k)
    {
        own[k - 1] = entry(i + k, i);
        below[k - 1] = own[k - 1] + 1;
    }
    const double reciprocal = m_reciprocals[static_cast<size_t>(i)];
    double* zi = entry(i, i);
    clipsolve::scaledRowSums(zi + 1, column + 1, below, count, count, -reciprocal);
    for (int j = 1; j <= count; ++j)
        *own[j - 1] = zi[j];
    zi[0] = (reciprocal - clipsolve::dot(column + 1, zi + 1, count)) * reciprocal;
}

void ClipInterpolator::storeSolution(float* x, const float* observed, const signed char* clip)
{
    const int m = m_solveCount;
    const int* u = m_unknowns.data();
    const int* start = m_bandStart.data();
    const size_t* inverseRow = m_inverseRows.data();
    const double* z = m_inverse.get();
    const auto entry = [z, inverseRow, start](int r, int c) { return z + inverseRow[r] + (c - start[r]); };
    const double* b = m_solution.data();
    // The clipping only lowered the originals' magnitude: each sample becomes its expected value
    // given that it lay at or beyond what was observed. A failed solve keeps what was there.
    for (int r = 0; r < m; ++r)
    {
        const int q = u[r];
        const double sign = clip[q] > 0 ? 1.0 : -1.0;
        const double level = std::abs(static_cast<double>(observed[q]));
        const double mean = sign * b[r];
        const double deviation = std::sqrt(std::max(m_innovation * *entry(r, r), 0.0));
        if (!std::isfinite(mean))
        {
            x[q] = static_cast<float>(m_kept[static_cast<size_t>(r)]);
            continue;
        }
        double v = mean;
        if (deviation > 0.0 && std::isfinite(deviation))
        {
            // The mean of a Gaussian cut below at the bound: the inverse Mills ratio, with its
            // asymptote far in the tail where the complementary error function underflows.
            const double alpha = (level - mean) / deviation;
            const double tail = 0.5 * std::erfc(alpha / std::sqrt(2.0));
            const double ratio = alpha > 30.0 || tail < 1e-300
                                     ? alpha + 1.0 / alpha
                                     : std::exp(-0.5 * alpha * alpha) / std::sqrt(2.0 * pi) / tail;
            v = mean + deviation * ratio;
        }
        x[q] = static_cast<float>(sign * std::max(v, level));
    }
}
} // namespace velmor::audio
