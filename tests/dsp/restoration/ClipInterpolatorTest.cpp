#include "dsp/restoration/declip/ClipInterpolator.h"

#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
