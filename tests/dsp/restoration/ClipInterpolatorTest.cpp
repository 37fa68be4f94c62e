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
