#include "dsp/restoration/declip/ClipSolveKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace clipSolveKernelsTest
{
namespace clipsolve = velmor::audio::clipsolve;

namespace
{
/** Values over many orders of magnitude, so that a sum taken in any other order or lanes rounds
    differently. */
std::vector<double> spreadValues(int n, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::vector<double> x(static_cast<size_t>(n));
    for (auto& v : x)
        v = std::ldexp(mantissa(random), exponent(random));
    return x;
}

/** The plain arithmetic: four partial sums of products i mod 4 apart, the last n mod 4 products
    into the first, then (s0 + s1) + (s2 + s3). */
double plainDot(const double* a, const double* b, int n)
{
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l)
            s[l] += a[i + l] * b[i + l];
    for (; i < n; ++i)
        s[0] += a[i] * b[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

std::uint64_t bitsOf(double v)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

const int lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 99, 225};
} // namespace

TEST(ClipSolveKernels, DotIsThePlainSumToTheBit)
{
    const auto a = spreadValues(260, 1);
    const auto b = spreadValues(260, 2);
    for (int n : lengths)
        for (int offset = 0; offset < 4; ++offset)
            EXPECT_EQ(bitsOf(clipsolve::dot(a.data() + offset, b.data() + 3 - offset, n)),
                      bitsOf(plainDot(a.data() + offset, b.data() + 3 - offset, n)))
                << n << ", " << offset;
}

// Sums side by side, of equal lengths, of lengths falling row by row as a band's do, and mixed
// with empty ones: each is the plain sum of its own.
TEST(ClipSolveKernels, SumsSideBySideAreEachThePlainSum)
{
    const auto a = spreadValues(1300, 3);
    const auto b = spreadValues(1300, 4);
    const std::vector<std::vector<int>> cases = {{0},
                                                 {5},
                                                 {64, 64},
                                                 {33, 32, 31},
                                                 {40, 38, 36, 33},
                                                 {3, 17, 0, 9},
                                                 {0, 0, 0, 0},
                                                 {225, 1, 224, 2},
                                                 {16, 16, 16, 16},
                                                 {7, 100, 4, 250},
                                                 {31, 30, 29, 28, 27},
                                                 {40, 39, 38, 37, 36, 35, 34, 33},
                                                 {8, 8, 8, 8, 8, 8, 8, 8},
                                                 {9, 3, 64, 0, 17, 1, 33, 120},
                                                 {2, 2, 1, 3, 2, 1},
                                                 {100, 8, 7, 6, 5, 4, 3}};
    for (const auto& n : cases)
    {
        const int count = static_cast<int>(n.size());
        const double* as[clipsolve::sideBySide];
        const double* bs[clipsolve::sideBySide];
        double out[clipsolve::sideBySide] = {};
        for (int k = 0; k < count; ++k)
        {
            as[k] = a.data() + 131 * k + k % 3;
            bs[k] = b.data() + 130 * k + 1;
        }
        clipsolve::dots(count, as, bs, n.data(), out);
        for (int k = 0; k < count; ++k)
            EXPECT_EQ(bitsOf(out[k]), bitsOf(plainDot(as[k], bs[k], n[static_cast<size_t>(k)])))
                << "sum " << k << " of " << count << ", length " << n[static_cast<size_t>(k)];
    }
}

TEST(ClipSolveKernels, CorrelationIsThePlainSumAtEveryLag)
{
    const int sizes[] = {1, 2, 5, 37, 225, 2048};
    for (int n : sizes)
    {
        const auto x = spreadValues(n, 5);
        for (int lags : {1, 3, 4, 9, 226})
        {
            if (lags > n + 1)
                continue;
            std::vector<double> r(static_cast<size_t>(lags), -1.0);
            clipsolve::correlation(x.data(), n, lags, r.data());
            for (int k = 0; k < lags; ++k)
                EXPECT_EQ(bitsOf(r[static_cast<size_t>(k)]), bitsOf(plainDot(x.data(), x.data() + k, n - k)))
                    << n << " samples, lag " << k << " of " << lags;
        }
    }
}

// Each element takes the rows' products one after the other from 0, as plain loops over the
// rows in turn would, then (scaled) one product with the factor, and nothing past the n elements
// is written.
TEST(ClipSolveKernels, RowSumsAddAsThePlainLoopsInTurn)
{
    const int rowCounts[] = {0, 1, 3, 17, 50, 225};
    const int widths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 19, 31, 32, 33, 50, 63, 64, 65, 71, 1100};
    for (const double factor : {1.0, -1.0 / 0.7316598124})
        for (int count : rowCounts)
            for (int n : widths)
            {
                const auto scales = spreadValues(count, 6);
                const auto data = spreadValues((count + 1) * (n + 3), 7);
                std::vector<const double*> rows;
                for (int k = 0; k < count; ++k)
                    rows.push_back(data.data() + static_cast<size_t>(k) * static_cast<size_t>(n + 3) + k % 3);
                auto sums = spreadValues(n + 4, 8);
                auto expected = sums;
                std::fill(expected.begin(), expected.begin() + n, 0.0);
                for (int k = 0; k < count; ++k)
                    for (int j = 0; j < n; ++j)
                        expected[static_cast<size_t>(j)] +=
                            scales[static_cast<size_t>(k)] * rows[static_cast<size_t>(k)][j];
                for (int j = 0; j < n; ++j)
                    expected[static_cast<size_t>(j)] = expected[static_cast<size_t>(j)] * factor;
                if (factor == 1.0)
                    clipsolve::rowSums(sums.data(), scales.data(), rows.data(), count, n);
                else
                    clipsolve::scaledRowSums(sums.data(), scales.data(), rows.data(), count, n, factor);
                for (int j = 0; j < n + 4; ++j)
                    EXPECT_EQ(bitsOf(sums[static_cast<size_t>(j)]), bitsOf(expected[static_cast<size_t>(j)]))
                        << count << " rows of " << n << ", element " << j << ", factor " << factor;
            }
}

TEST(ClipSolveKernels, ScaledValuesAreThePlainOnes)
{
    for (int n : lengths)
    {
        auto x = spreadValues(n + 2, 9);
        const double factor = -1.0 / 0.7316598124;
        auto expected = x;
        for (int j = 0; j < n; ++j)
            expected[static_cast<size_t>(j)] = expected[static_cast<size_t>(j)] * factor;
        clipsolve::scale(x.data(), factor, n);
        for (int j = 0; j < n + 2; ++j)
            EXPECT_EQ(bitsOf(x[static_cast<size_t>(j)]), bitsOf(expected[static_cast<size_t>(j)])) << n << ", " << j;
    }
}
// Every element of the columns a column reaches takes its one product off, rounded, as the plain
// loops would, and nothing past the n - k elements of column k is written.
TEST(ClipSolveKernels, ColumnTakenOffAsThePlainLoops)
{
    const int heights[] = {0, 1, 2, 3, 5, 8, 9, 16, 17, 31, 32, 33, 64, 65, 225};
    for (int n : heights)
    {
        const auto column = spreadValues(n + 1, 10);
        const int stride = n + 4;
        auto data = spreadValues(std::max(n, 1) * stride, 11);
        auto expected = data;
        std::vector<double*> targets;
        for (int k = 1; k < n; ++k)
        {
            targets.push_back(data.data() + static_cast<size_t>(k - 1) * static_cast<size_t>(stride) + k % 3);
            double* target = expected.data() + static_cast<size_t>(k - 1) * static_cast<size_t>(stride) + k % 3;
            for (int j = 0; j < n - k; ++j)
                target[j] = target[j] - column[static_cast<size_t>(k)] * column[static_cast<size_t>(k + j)];
        }
        clipsolve::subtractOuter(targets.data(), column.data(), n);
        for (size_t j = 0; j < data.size(); ++j)
            EXPECT_EQ(bitsOf(data[j]), bitsOf(expected[j])) << n << ", element " << j;
    }
}
// Two columns taken off in one pass give each element of the targets what two passes give: the
// first column's product, rounded, taken off, then the second's; nothing past each target's end
// is written. The second column reaches as far as the first or one further, or beyond.
TEST(ClipSolveKernels, TwoColumnsTakenOffAsTwoPlainPassesInTurn)
{
    struct Case
    {
        int first;
        int second;
    };
    const Case cases[] = {{2, 1},   {2, 2},   {3, 2},   {3, 3},   {9, 8},   {9, 9},   {9, 12},
                          {17, 16}, {17, 17}, {31, 30}, {31, 33}, {64, 64}, {65, 64}, {100, 120}};
    for (const auto& c : cases)
    {
        const auto a = spreadValues(c.first + 1, 14);
        const auto b = spreadValues(c.second + 1, 15);
        const int stride = std::max(c.first, c.second) + 4;
        auto data = spreadValues((c.second + 1) * stride, 16);
        auto expected = data;
        std::vector<double*> targets;
        for (int k = 2; k <= c.second; ++k)
        {
            const size_t at = static_cast<size_t>(k - 2) * static_cast<size_t>(stride) + static_cast<size_t>(k % 3);
            targets.push_back(data.data() + at);
            double* target = expected.data() + at;
            for (int j = 0; j < c.first - k; ++j)
                target[j] = target[j] - a[static_cast<size_t>(k)] * a[static_cast<size_t>(k + j)];
            for (int j = 0; j < c.second - k + 1; ++j)
                target[j] = target[j] - b[static_cast<size_t>(k - 1)] * b[static_cast<size_t>(k - 1 + j)];
        }
        clipsolve::subtractOuterPair(targets.data(), a.data(), c.first, b.data(), c.second);
        for (size_t j = 0; j < data.size(); ++j)
            EXPECT_EQ(bitsOf(data[j]), bitsOf(expected[j])) << c.first << " and " << c.second << ", element " << j;
    }
}
} // namespace clipSolveKernelsTest
