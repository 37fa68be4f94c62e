#include "dsp/restoration/declip/ClipInterpolator.h"

#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace clipInterpolatorTest
{
using velmor::audio::ClipInterpolator;

namespace
{
constexpr int order = 32;
constexpr int window = 1536;

/** Two sines, the clip signs of x clipped at level, and x clipped. */
struct Stretch
{
    std::vector<float> clean;
    std::vector<float> clipped;
    std::vector<signed char> clip;
};

Stretch clippedSines(int length, float level)
{
    Stretch s;
    for (int i = 0; i < length; ++i)
        s.clean.push_back(static_cast<float>(0.6 * std::sin(0.031 * i) + 0.4 * std::sin(0.087 * i + 1.0)));
    for (float v : s.clean)
    {
        s.clipped.push_back(std::clamp(v, -level, level));
        s.clip.push_back(v >= level ? 1 : (v <= -level ? -1 : 0));
    }
    return s;
}
} // namespace

// Sines are what an all-pole model predicts exactly: their clipped peaks come back almost exactly,
// and no rebuilt sample falls inside the level it was clipped at.
TEST(ClipInterpolator, RebuildsClippedSinesAndStaysBeyondTheClipLevel)
{
    const float levels[] = {0.8f, 0.5f};
    for (float level : levels)
    {
        auto s = clippedSines(window + 2 * order, level);
        ClipInterpolator interpolator;
        interpolator.prepare(order, window, 1024, window);
        ASSERT_TRUE(interpolator.estimate(s.clipped.data(), order));
        auto x = s.clipped;
        const int end = interpolator.rebuild(x.data(), s.clipped.data(), s.clip.data(), order, window, window + order);
        EXPECT_GT(end, order) << level;
        ASSERT_TRUE(interpolator.estimate(x.data(), order));
        interpolator.rebuild(x.data(), s.clipped.data(), s.clip.data(), order, window, window + order);
        double error = 0.0;
        double signal = 0.0;
        for (int i = order; i < window; ++i)
        {
            if (s.clip[static_cast<size_t>(i)] == 0)
            {
                ASSERT_EQ(x[static_cast<size_t>(i)], s.clipped[static_cast<size_t>(i)]) << i;
                continue;
            }
            ASSERT_GE(s.clip[static_cast<size_t>(i)] * x[static_cast<size_t>(i)], level) << i;
            const double e = x[static_cast<size_t>(i)] - s.clean[static_cast<size_t>(i)];
            error += e * e;
            signal += s.clean[static_cast<size_t>(i)] * s.clean[static_cast<size_t>(i)];
        }
        EXPECT_GT(10.0 * std::log10(signal / error), 30.0) << level;
    }
}

// The model takes as many coefficients as its material needs, up to the number allowed: more than
// that would only fit the window's edges and noise. Sums of sines need more as they grow.
TEST(ClipInterpolator, ModelOrderFollowsTheMaterial)
{
    struct Case
    {
        int sines;
        int leastOrder;
        int mostOrder;
    };
    constexpr int highest = 192;
    const Case cases[] = {{1, 2, 64}, {4, 48, 112}, {32, 120, 170}};
    for (const auto& c : cases)
    {
        std::vector<float> x(window);
        for (int i = 0; i < window; ++i)
        {
            double v = 0.0;
            for (int k = 0; k < c.sines; ++k)
                v += 0.5 / c.sines * std::sin((0.013 + 0.045 * k) * i + k);
            x[static_cast<size_t>(i)] = static_cast<float>(v);
        }
        ClipInterpolator interpolator;
        interpolator.prepare(highest, window, 1024, window);
        ASSERT_TRUE(interpolator.estimate(x.data(), highest)) << c.sines;
        EXPECT_GE(interpolator.getOrder(), c.leastOrder) << c.sines;
        EXPECT_LE(interpolator.getOrder(), c.mostOrder) << c.sines;
    }
}

// Silence and non-finite samples give no model, and without one nothing is rebuilt.
TEST(ClipInterpolator, NoModelRebuildsNothing)
{
    struct Case
    {
        const char* what;
        float value;
    };
    const Case cases[] = {{"silence", 0.0f}, {"infinity", INFINITY}, {"not a number", NAN}};
    for (const auto& c : cases)
    {
        std::vector<float> x(window + 2 * order, c.value);
        std::vector<signed char> clip(x.size(), 1);
        ClipInterpolator interpolator;
        interpolator.prepare(order, window, 1024, window);
        EXPECT_FALSE(interpolator.estimate(x.data(), order)) << c.what;
        const auto before = x;
        EXPECT_EQ(interpolator.rebuild(x.data(), before.data(), clip.data(), order, window, window + order), order)
            << c.what;
        EXPECT_EQ(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)), 0) << c.what;
    }
}

// Room for the largest cluster at the program's order is megabytes that the usual small clusters
// never reach: preparing leaves it untouched, and what an earlier stretch left in it changes no
// later rebuild.
TEST(ClipInterpolator, PreparingLeavesTheLargestClustersRoomUntouched)
{
    constexpr int programOrder = 224;
    constexpr int programWindow = 2048;
    constexpr int programUnknowns = 1024;
    ClipInterpolator used;
    const long before = zelvane::test::touchedPages();
    used.prepare(programOrder, programWindow, programUnknowns, programWindow);
    // The factor's and the inverse's rows take 5.5 MB (about 1350 pages); the rest a few dozen.
    if (zelvane::test::touchedPagesAreTheCodes)
        EXPECT_LT(zelvane::test::touchedPages() - before, 200);
    else
        RecordProperty("pages", zelvane::test::touchedPagesInflated);

    const auto rebuilt = [](ClipInterpolator& interpolator, float level)
    {
        auto s = clippedSines(window + 2 * order, level);
        interpolator.prepare(order, window, 1024, window);
        EXPECT_TRUE(interpolator.estimate(s.clipped.data(), order));
        interpolator.rebuild(s.clipped.data(), s.clipped.data(), s.clip.data(), order, window, window + order);
        return s.clipped;
    };
    rebuilt(used, 0.3f);
    ClipInterpolator fresh;
    EXPECT_EQ(rebuilt(used, 0.6f), rebuilt(fresh, 0.6f));
}
} // namespace clipInterpolatorTest

namespace clipInterpolatorTest
{
namespace
{
/** Clip signs of a stretch with a run of clipped samples of the given length in its middle and
    every other sample clipped around it. */
std::vector<signed char> clipSigns(int length, int run, bool sparseAround)
{
    std::vector<signed char> clip(static_cast<size_t>(length), 0);
    const int from = (length - run) / 2;
    for (int i = 0; i < length; ++i)
        if ((i >= from && i < from + run) || (sparseAround && i % 2 == 0))
            clip[static_cast<size_t>(i)] = 1;
    return clip;
}

/** The multiply-adds the solves of the clusters of clip take at order p, counted as the
    interpolator counts them: one and a half times the square of the unknowns an order apart. */
double solveCost(const std::vector<signed char>& clip, int begin, int end, int p)
{
    double total = 0.0;
    for (int j = begin; j < static_cast<int>(clip.size()) && j < end; ++j)
    {
        if (clip[static_cast<size_t>(j)] == 0)
            continue;
        int coupled = 1;
        for (int k = std::max(begin, j - p); k < j; ++k)
            coupled += clip[static_cast<size_t>(k)] != 0 ? 1 : 0;
        total += 1.5 * coupled * coupled;
    }
    return total;
}
} // namespace

// A stretch whose solves fit the budget keeps the highest order; a long run of clipped samples,
// whose solves cost the order squared per sample, gets the highest order whose solves fit.
TEST(ClipInterpolator, OrderWithinTheSolveBudget)
{
    struct Case
    {
        const char* what;
        int run;
        bool sparseAround;
        double budget;
        bool keepsTheHighest;
    };
    constexpr int highest = 96;
    constexpr int length = 1024;
    const Case cases[] = {{"short run, large budget", 16, false, 1e7, true},
                          {"long run, large budget", 600, false, 1e9, true},
                          {"long run, small budget", 600, false, 2e5, false},
                          {"every other sample clipped, small budget", 0, true, 1e5, false}};
    for (const auto& c : cases)
    {
        const auto clip = clipSigns(length + 2 * highest, c.run, c.sparseAround);
        ClipInterpolator interpolator;
        interpolator.prepare(highest, window, length, length + 2 * highest);
        const int begin = highest;
        const int end = begin + length - 2 * highest;
        const int limit = static_cast<int>(clip.size());
        const int order = interpolator.affordableOrder(clip.data(), begin, end, limit, highest, c.budget);
        if (c.keepsTheHighest)
        {
            EXPECT_EQ(order, highest) << c.what;
            continue;
        }
        EXPECT_LT(order, highest) << c.what;
        EXPECT_GE(order, 2) << c.what;
        // Within the budget, and the next order up is not.
        EXPECT_LE(solveCost(clip, begin, limit - order - 1, order), c.budget) << c.what;
        EXPECT_GT(solveCost(clip, begin, limit - order - 2, order + 1), c.budget) << c.what;
    }
}

// With a solve budget the solves' room is sized by it (and made ready when preparing): a rebuild
// within the budget gives exactly what it gives without one.
TEST(ClipInterpolator, RebuildWithinTheBudgetIsTheSameAsWithout)
{
    const double budgets[] = {2e5, 2e6};
    const float levels[] = {0.3f, 0.6f};
    for (double budget : budgets)
        for (float level : levels)
        {
            auto s = clippedSines(window + 2 * order, level);
            const auto rebuilt = [&](ClipInterpolator& interpolator)
            {
                auto x = s.clipped;
                const int highest =
                    interpolator.affordableOrder(s.clip.data(), order, window, window + order, order, budget);
                EXPECT_TRUE(interpolator.estimate(x.data(), highest));
                interpolator.rebuild(x.data(), s.clipped.data(), s.clip.data(), order, window, window + order);
                return x;
            };
            ClipInterpolator budgeted;
            budgeted.prepare(order, window, 1024, window, budget);
            ClipInterpolator plain;
            plain.prepare(order, window, 1024, window);
            EXPECT_EQ(rebuilt(budgeted), rebuilt(plain)) << budget << ", " << level;
        }
}
} // namespace clipInterpolatorTest

namespace clipInterpolatorTest
{
namespace
{
/** The values rebuild gives the unknowns u (one cluster) of x with the current model, from its
    normal equations solved densely in long double: the mean and the variance of each unknown,
    then the mean of the Gaussian cut at the observed level, as the interpolator takes it. */
std::vector<double> denseRebuild(const ClipInterpolator& model, const std::vector<float>& x,
                                 const std::vector<float>& observed, const std::vector<signed char>& clip,
                                 const std::vector<int>& u)
{
    const int p = model.getOrder();
    const double* a = model.getCoefficients();
    const int m = static_cast<int>(u.size());
    const int first = u.front() - p;
    const int last = u.back() + p;
    std::vector<double> known(static_cast<size_t>(last + 1 - first));
    for (int t = first; t <= last; ++t)
        known[static_cast<size_t>(t - first)] = x[static_cast<size_t>(t)];
    for (int q : u)
        known[static_cast<size_t>(q - first)] = 0.0;
    // Prediction errors from the first unknown to an order past the last.
    const auto tap = [&](int t, int q) { return t - q >= 0 && t - q <= p ? a[t - q] : 0.0; };
    std::vector<long double> matrix(static_cast<size_t>(m * m), 0.0L);
    std::vector<long double> rhs(static_cast<size_t>(m), 0.0L);
    for (int t = u.front(); t <= u.back() + p; ++t)
    {
        long double error = 0.0L;
        for (int k = 0; k <= p; ++k)
            error += a[k] * known[static_cast<size_t>(t - k - first)];
        for (int r = 0; r < m; ++r)
        {
            rhs[static_cast<size_t>(r)] -= tap(t, u[static_cast<size_t>(r)]) * error;
            for (int c = 0; c < m; ++c)
                matrix[static_cast<size_t>(r * m + c)] +=
                    static_cast<long double>(tap(t, u[static_cast<size_t>(r)])) * tap(t, u[static_cast<size_t>(c)]);
        }
    }
    for (int r = 0; r < m; ++r)
        matrix[static_cast<size_t>(r * m + r)] *= 1.0L + 1e-9L;
    // Cholesky, then the solution and each column of the inverse.
    std::vector<long double> l(matrix.size(), 0.0L);
    for (int r = 0; r < m; ++r)
        for (int c = 0; c <= r; ++c)
        {
            long double v = matrix[static_cast<size_t>(r * m + c)];
            for (int k = 0; k < c; ++k)
                v -= l[static_cast<size_t>(r * m + k)] * l[static_cast<size_t>(c * m + k)];
            l[static_cast<size_t>(r * m + c)] = r == c ? std::sqrt(v) : v / l[static_cast<size_t>(c * m + c)];
        }
    const auto solve = [&](std::vector<long double> y)
    {
        for (int r = 0; r < m; ++r)
        {
            for (int k = 0; k < r; ++k)
                y[static_cast<size_t>(r)] -= l[static_cast<size_t>(r * m + k)] * y[static_cast<size_t>(k)];
            y[static_cast<size_t>(r)] /= l[static_cast<size_t>(r * m + r)];
        }
        for (int r = m - 1; r >= 0; --r)
        {
            for (int k = r + 1; k < m; ++k)
                y[static_cast<size_t>(r)] -= l[static_cast<size_t>(k * m + r)] * y[static_cast<size_t>(k)];
            y[static_cast<size_t>(r)] /= l[static_cast<size_t>(r * m + r)];
        }
        return y;
    };
    const auto mean = solve(rhs);
    std::vector<double> values;
    for (int r = 0; r < m; ++r)
    {
        std::vector<long double> unit(static_cast<size_t>(m), 0.0L);
        unit[static_cast<size_t>(r)] = 1.0L;
        const double variance = model.getInnovation() * static_cast<double>(solve(unit)[static_cast<size_t>(r)]);
        const int q = u[static_cast<size_t>(r)];
        const double sign = clip[static_cast<size_t>(q)] > 0 ? 1.0 : -1.0;
        const double level = std::abs(static_cast<double>(observed[static_cast<size_t>(q)]));
        const double centre = sign * static_cast<double>(mean[static_cast<size_t>(r)]);
        const double deviation = std::sqrt(variance);
        const double alpha = (level - centre) / deviation;
        const double tail = 0.5 * std::erfc(alpha / std::sqrt(2.0));
        const double ratio = alpha > 30.0 || tail < 1e-300
                                 ? alpha + 1.0 / alpha
                                 : std::exp(-0.5 * alpha * alpha) / std::sqrt(2.0 * 3.14159265358979323846) / tail;
        values.push_back(sign * std::max(centre + deviation * ratio, level));
    }
    return values;
}
} // namespace

// The band's factor and inverse give what a dense solve of the same normal equations gives, for
// clusters of a few unknowns and of hundreds, with gaps and without, at low orders and high.
TEST(ClipInterpolator, RebuildIsTheDenseSolveOfTheNormalEquations)
{
    struct Case
    {
        const char* what;
        int highest;
        float level;
        /** Every this many samples one is left sound within the clipping, or 0. */
        int gapEvery;
    };
    const Case cases[] = {{"short peaks, order 8", 8, 0.45f, 0},       {"short peaks, order 40", 40, 0.4f, 0},
                          {"long runs, order 4", 4, 0.15f, 0},         {"long runs, order 24", 24, 0.1f, 0},
                          {"runs with gaps, order 16", 16, 0.1f, 7},   {"runs with gaps, order 64", 64, 0.05f, 5},
                          {"nearly all clipped, order 2", 2, 0.01f, 0}};
    constexpr int length = 420;
    for (const auto& c : cases)
    {
        std::mt19937 random(11);
        std::normal_distribution<double> noise(0.0, 0.02);
        std::vector<float> clean(length);
        for (int i = 0; i < length; ++i)
            clean[static_cast<size_t>(i)] =
                static_cast<float>(0.4 * std::sin(0.05 * i) + 0.2 * std::sin(0.31 * i + 1.0) + noise(random));
        std::vector<signed char> clip(length, 0);
        std::vector<float> observed = clean;
        for (int i = 0; i < length; ++i)
        {
            const float v = clean[static_cast<size_t>(i)];
            if (std::abs(v) < c.level || (c.gapEvery > 0 && i % c.gapEvery == 0))
                continue;
            clip[static_cast<size_t>(i)] = v > 0.0f ? 1 : -1;
            observed[static_cast<size_t>(i)] = std::clamp(v, -c.level, c.level);
        }
        ClipInterpolator interpolator;
        // The model's window lies inside the signal, the highest order's too.
        const int window = 2 * c.highest + 200;
        interpolator.prepare(c.highest, window, length, length);
        ASSERT_TRUE(interpolator.estimate(clean.data() + std::min(100, length - window), c.highest)) << c.what;
        const int p = interpolator.getOrder();
        auto x = observed;
        const int begin = c.highest;
        const int end = length - 3 * c.highest;
        interpolator.rebuild(x.data(), observed.data(), clip.data(), begin, end, length);
        // The clusters as rebuild forms them: clipped samples an order apart at most, up to the
        // last one whose prediction errors are all in.
        int clusters = 0;
        for (int i = begin; i < end; ++i)
        {
            if (clip[static_cast<size_t>(i)] == 0)
                continue;
            std::vector<int> u{i};
            for (int j = i + 1; j <= length - p - 1 && j - u.back() <= p; ++j)
                if (clip[static_cast<size_t>(j)] != 0)
                    u.push_back(j);
            const auto expected = denseRebuild(interpolator, observed, observed, clip, u);
            for (size_t r = 0; r < u.size(); ++r)
                ASSERT_NEAR(x[static_cast<size_t>(u[r])], expected[r], 1e-4 * (1.0 + std::abs(expected[r])))
                    << c.what << ": cluster at " << i << " of " << u.size() << ", unknown " << r;
            ++clusters;
            i = u.back();
        }
        EXPECT_GT(clusters, 0) << c.what;
        for (int i = 0; i < length; ++i)
            ASSERT_TRUE(clip[static_cast<size_t>(i)] != 0 ||
                        x[static_cast<size_t>(i)] == observed[static_cast<size_t>(i)])
                << c.what << ", " << i;
    }
}
} // namespace clipInterpolatorTest
