/*
 * Checks linear prediction from three sides: known processes whose coefficients must be recovered,
 * border cases of order and length, and bit-exact agreement with plainly written loops. The
 * analysis first sums the correlation of the samples at each lag and then runs a recursion that
 * raises the predictor's order one by one; the tests look at the two stages separately by having
 * lpa hand out its correlation. The same work can be spread over several calls through Steps,
 * which must not change a single bit of the result.
 */
#include "dsp/blocks/LinearPrediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using velmor::audio::LinearPrediction;
using velmor::audio::Signal;
using velmor::audio::Signal32;

namespace
{
// x[n] = -a1 x[n-1] - a2 x[n-2] + e[n], from a seed.
std::vector<float> autoregressive(double a1, double a2, int n, unsigned seed)
{
    // The fixed seed gives the same signal on each run. The recursion starts 1000 samples early
    // from zero and discards them, so that the part returned is already stationary: with a pole at
    // 0.95 the start has faded by 0.95^1000.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<float> x(static_cast<size_t>(n));
    double y1 = 0.0, y2 = 0.0;
    for (int i = -1000; i < n; ++i)
    {
        const double y = -a1 * y1 - a2 * y2 + noise(random);
        // The older value has to be moved first; the other way round, both would hold the new
        // sample.
        y2 = y1;
        y1 = y;
        if (i >= 0)
            x[static_cast<size_t>(i)] = static_cast<float>(y);
    }
    return x;
}
} // namespace

TEST(LinearPrediction, ConstantSignalOfFourSamples)
{
    const float x[] = {1, 1, 1, 1};
    double a[2];
    // The correlation is 4 at lag 0 and 3 at lag 1, so the one coefficient is -3/4. The array
    // holds order + 1 values because a[0] = 1 is stored too.
    ASSERT_TRUE(LinearPrediction::lpa(x, 4, a, 1));
    EXPECT_DOUBLE_EQ(a[0], 1.0);
    EXPECT_DOUBLE_EQ(a[1], -0.75);
}

TEST(LinearPrediction, RecoversAutoregressiveProcesses)
{
    struct Case
    {
        double a1;
        double a2;
        int order;
    };
    // AR(1) with pole 0.9; AR(2) with poles 0.95 e^(+-i pi/5), analysed at a higher order too.
    const double r = 0.95, theta = M_PI / 5.0;
    // The second process has a1 = -1.9 cos(36 degrees) = -1.537 and a2 = 0.9025. Where the order
    // exceeds that of the process, the surplus coefficients must come out near 0.
    const Case cases[] = {
        {-0.9, 0.0, 1}, {-0.9, 0.0, 3}, {-2.0 * r * std::cos(theta), r * r, 2}, {-2.0 * r * std::cos(theta), r * r, 6}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.order);
        const std::vector<float> x = autoregressive(c.a1, c.a2, 400000, 11);
        Signal32 s(2, static_cast<int>(x.size()));
        for (int ch = 0; ch < 2; ++ch)
            std::copy(x.begin(), x.end(), s.getWritePointer(ch));
        // analyse takes the number of coefficients including the leading 1, hence order + 1, while
        // lpa takes the order itself.
        const Signal<float> a = LinearPrediction::analyse(s, c.order + 1);
        ASSERT_EQ(a.getNumChannels(), 2);
        ASSERT_EQ(a.getNumSamples(), c.order + 1);
        const float* coefficients = a.getReadPointer(1);
        EXPECT_EQ(coefficients[0], 1.0f);
        EXPECT_NEAR(coefficients[1], c.a1, 0.01);
        if (c.order >= 2)
        {
            EXPECT_NEAR(coefficients[2], c.a2, 0.01);
        }
        for (int k = 3; k <= c.order; ++k)
            EXPECT_NEAR(coefficients[k], 0.0, 0.01);
    }
}

TEST(LinearPrediction, SilentChannelGivesTheTrivialPredictor)
{
    Signal32 s(2, 64, 0.0f);
    for (int i = 0; i < 64; ++i)
        s.getWritePointer(1)[i] = std::sin(0.3f * i);
    // With no energy at lag 0 the recursion has nothing to divide by and must leave 1, 0, 0, 0, 0
    // instead of NaN. The second channel shows that one silent channel does not stop the analysis
    // of the others.
    const Signal<float> a = LinearPrediction::analyse(s, 5);
    EXPECT_EQ(a.getReadPointer(0)[0], 1.0f);
    for (int k = 1; k < 5; ++k)
        EXPECT_EQ(a.getReadPointer(0)[k], 0.0f);
    EXPECT_NE(a.getReadPointer(1)[1], 0.0f);
}

TEST(LinearPrediction, OrderAboveTheSampleCountStillTerminates)
{
    const float x[] = {0.5f, -0.25f};
    std::vector<double> a(9);
    // The return value is left open here: two samples have no correlation from lag 2 on, and what
    // counts is that the call ends and sets a[0].
    LinearPrediction::lpa(x, 2, a.data(), 8);
    EXPECT_EQ(a[0], 1.0);
}

TEST(LinearPrediction, OrdersBelowOneWriteOnlyWhatTheyOwn)
{
    const float x[] = {0.5f, -0.25f, 0.125f, 1.0f};
    // Order 0 owns a[0] alone; the sentinels behind it must stay.
    std::vector<double> a(3, 7.0);
    EXPECT_TRUE(LinearPrediction::lpa(x, 4, a.data(), 0));
    EXPECT_EQ(a, (std::vector<double>{1.0, 7.0, 7.0}));
    std::vector<double> none(2, 7.0);
    // A negative order has no coefficients at all, so the call reports failure and leaves the
    // memory as it was.
    EXPECT_FALSE(LinearPrediction::lpa(x, 4, none.data(), -1));
    EXPECT_EQ(none, (std::vector<double>{7.0, 7.0}));

    Signal32 s(2, 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
            s.getWritePointer(c)[i] = x[i];
    // One coefficient means order 0, which leaves just the leading 1 in each channel; counts of 0
    // and below give channels without samples.
    const Signal<float> one = LinearPrediction::analyse(s, 1);
    ASSERT_EQ(one.getNumChannels(), 2);
    ASSERT_EQ(one.getNumSamples(), 1);
    EXPECT_EQ(one.getReadPointer(0)[0], 1.0f);
    EXPECT_EQ(one.getReadPointer(1)[0], 1.0f);
    for (int count : {0, -3})
    {
        const Signal<float> empty = LinearPrediction::analyse(s, count);
        EXPECT_EQ(empty.getNumChannels(), 2);
        EXPECT_EQ(empty.getNumSamples(), 0);
    }
}

/** The correlation kept by lpa is each lag's sum over the samples in order, to the last bit,
    whatever the lags' count against the samples' (lags beyond them stay 0). */
TEST(LinearPrediction, KeptCorrelationIsEachLagSummedInOrder)
{
    struct Case
    {
        int n;
        int order;
    };
    const Case cases[] = {{1922, 960}, {37, 5}, {9, 6}, {5, 8}, {6, 3}, {4, 1}, {7, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", order " + std::to_string(c.order));
        const std::vector<float> x = autoregressive(-1.2, 0.5, c.n, 5);
        std::vector<double> a(static_cast<size_t>(c.order) + 1);
        // The correlation has one lag more than there are coefficients, order + 2 values in all.
        // The -1 shows entries that were left unwritten, since lags beyond the samples must be 0.
        std::vector<double> r(static_cast<size_t>(c.order) + 2, -1.0);
        LinearPrediction::lpa(x.data(), c.n, a.data(), c.order, r.data());
        for (int k = 0; k <= c.order + 1; ++k)
        {
            double sum = 0.0;
            // For n = 5 and order 8 this loop does not run at lags 5 to 9, and the expected sum
            // stays 0.
            for (int i = 0; i < c.n - k; ++i)
                sum +=
                    static_cast<double>(x[static_cast<size_t>(i + k)]) * static_cast<double>(x[static_cast<size_t>(i)]);
            // Floating-point sums depend on the order of the additions, so exact equality also
            // fixes the order in which lpa adds up each lag.
            EXPECT_EQ(r[static_cast<size_t>(k)], sum) << "lag " << k;
        }
    }
}

/** An analysis spread over calls of small budgets gives lpa's values to the last bit, and a
    budget far below the whole work takes several calls. */
TEST(LinearPrediction, StepsGiveTheValuesOfOneAnalysis)
{
    const int n = 962;
    const int order = 480;
    const std::vector<float> x = autoregressive(-1.6, 0.8, n, 9);
    std::vector<double> expected(static_cast<size_t>(order) + 1);
    std::vector<double> correlation(static_cast<size_t>(order) + 2);
    ASSERT_TRUE(LinearPrediction::lpa(x.data(), n, expected.data(), order, correlation.data()));
    // Budgets are counted in the same units as this cost, so whole / 7 stands for about a seventh
    // of the analysis.
    const long long whole = LinearPrediction::Steps::costOf(n, order);
    for (const long long budget : {1ll, 1000ll, whole / 7, whole})
    {
        SCOPED_TRACE("budget " + std::to_string(budget));
        // The 9.0 makes sure that a value not written by the steps cannot pass as a result.
        std::vector<double> a(static_cast<size_t>(order) + 1, 9.0);
        LinearPrediction::Steps steps;
        steps.start(x.data(), n, a.data(), order, correlation.data());
        int calls = 0;
        // Even a budget of 1 has to make progress, and the limit on calls turns an analysis that
        // does not into a failure instead of an endless loop. The call that finishes is counted as
        // well.
        for (bool finished = false; !finished && calls < 100000; ++calls)
        {
            long long left = budget;
            finished = steps.advance(left);
        }
        EXPECT_FALSE(steps.isRunning());
        EXPECT_TRUE(steps.succeeded());
        EXPECT_EQ(a, expected);
        if (budget < whole / 2)
        {
            EXPECT_GT(calls, 2);
        }
    }
}

namespace
{
/** The recursion written out plainly: each order's sum over the filter in four parts
    (j = 1, 5, ..; 2, 6, ..; ..) added as (s0 + s1) + (s2 + s3), then the symmetric update. */
bool plainRecursion(const std::vector<double>& r, std::vector<double>& a, int order)
{
    std::fill(a.begin(), a.end(), 0.0);
    a[0] = 1.0;
    double error = r[0];
    for (int i = 1; i <= order; ++i)
    {
        // The term for j = 0 is a[0] * r[i] with a[0] = 1, so r[i] starts the first part.
        double s[4] = {r[static_cast<size_t>(i)], 0.0, 0.0, 0.0};
        // This is the end of the full groups of four. For i = 7 it is 1 + 6 / 4 * 4 = 5: j = 1 to
        // 4 go to the four parts in turn, and the remaining 5 and 6 are added to the first.
        const int whole = 1 + (i - 1) / 4 * 4;
        for (int j = 1; j < whole; ++j)
            s[(j - 1) % 4] += a[static_cast<size_t>(j)] * r[static_cast<size_t>(i - j)];
        for (int j = whole; j < i; ++j)
            s[0] += a[static_cast<size_t>(j)] * r[static_cast<size_t>(i - j)];
        const double sum = (s[0] + s[1]) + (s[2] + s[3]);
        // With no prediction error left, as for silence, k stays 0 and the coefficients found so
        // far are kept.
        const double k = error != 0.0 ? -sum / error : 0.0;
        // The update combines entry j with entry i - j of the previous order. Done in place, the
        // second half would read values the first half had already replaced.
        const std::vector<double> before = a;
        for (int j = 1; j < i; ++j)
            a[static_cast<size_t>(j)] = before[static_cast<size_t>(j)] + k * before[static_cast<size_t>(i - j)];
        a[static_cast<size_t>(i)] = k;
        // The error shrinks by 1 - k^2 with each order. It becomes negative when the magnitude of
        // k exceeds 1, and then the recursion gives up.
        error *= 1.0 - k * k;
        if (error < 0.0)
            return false;
    }
    return true;
}
} // namespace

/** The coefficients are the plain recursion's to the last bit at every order, short and long,
    whatever instructions the processor offers. */
TEST(LinearPrediction, RecursionGivesThePlainValuesToTheLastBit)
{
    struct Case
    {
        int n;
        int order;
    };
    // The orders include small ones and ones that are not multiples of four, so that full groups
    // and leftovers both occur in the sums.
    const Case cases[] = {{1922, 960}, {962, 480}, {200, 37}, {64, 13}, {40, 8}, {30, 7}, {20, 4}, {12, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", order " + std::to_string(c.order));
        const std::vector<float> x = autoregressive(-1.3, 0.6, c.n, 21);
        std::vector<double> a(static_cast<size_t>(c.order) + 1);
        std::vector<double> r(static_cast<size_t>(c.order) + 2);
        const bool succeeded = LinearPrediction::lpa(x.data(), c.n, a.data(), c.order, r.data());
        std::vector<double> expected(a.size());
        // The reference starts from the correlation that lpa itself returned, so a mismatch here
        // lies in the recursion alone. Both must also agree on whether it succeeds; coefficients
        // are compared just when it does.
        ASSERT_EQ(plainRecursion(r, expected, c.order), succeeded);
        if (succeeded)
        {
            EXPECT_EQ(a, expected);
        }
    }
}
