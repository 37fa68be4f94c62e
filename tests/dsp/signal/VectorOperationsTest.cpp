/*
 * Compares array kernels for float, double and complex data with reference formulas worked out in
 * the tests, over lengths from one element to more than 100,000. Inputs come from a generator with
 * fixed seeds. Results are compared exactly where a single rounding decides them and with a
 * tolerance where errors can build up. Bad arguments must raise a std::runtime_error with a fixed
 * prefix, which one helper checks, whereas infinities and NaN are ordinary results. What a length
 * of zero means differs from kernel to kernel and is fixed here as well.
 */
#include "dsp/signal/VectorOperations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vectorOperationsTest
{
namespace vo = velmor::vo;

namespace
{
constexpr float pi = 3.14159265358979f;

// The same seed and length give the same values again, so a test that needs two unrelated operands
// passes two different seeds.
std::vector<float> randomValues(int n, unsigned seed, float low = -2.0f, float high = 2.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> values(low, high);
    std::vector<float> out(static_cast<std::size_t>(n));
    for (float& v : out)
        v = values(random);
    return out;
}

// Takes the call as a lambda so that it runs inside the try block. The message has to begin with
// the prefix, since rfind from position 0 looks nowhere else, and an exception of another type
// passes through uncaught.
template <typename Call> void expectKernelError(Call call)
{
    try
    {
        call();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()).rfind("IPP exception: ", 0), 0u) << error.what();
    }
}
} // namespace

// Each binary kernel against the scalar formula, over lengths that exercise the vector body and
// the tail, in place (destination = first and = second source) as well as out of place.
TEST(VectorOperations, BinaryKernelsMatchTheirFormulas)
{
    // expected gets its operands in the order the kernel takes its sources, which is why the table
    // lists b - a for subtract and b / a for divide.
    struct Case
    {
        const char* name;
        void (*kernel)(const float*, const float*, float*, int);
        float (*expected)(float a, float b);
    };
    const Case cases[] = {
        {"add", vo::add, [](float a, float b) { return a + b; }},
        {"subtract", vo::subtract, [](float a, float b) { return b - a; }},
        {"multiply", vo::multiply, [](float a, float b) { return a * b; }},
        {"divide", vo::divide, [](float a, float b) { return b / a; }},
        {"min", vo::min, [](float a, float b) { return std::fmin(a, b); }},
        {"max", vo::max, [](float a, float b) { return std::fmax(a, b); }},
    };
    for (const Case& c : cases)
        for (int n : {1, 3, 16, 37, 4096})
        {
            const auto a = randomValues(n, 1);
            const auto b = randomValues(n, 2);
            // The in-place calls overwrite one of their sources, so they work on copies; a and b
            // are still needed for the expected values.
            std::vector<float> out(n), inA = a, inB = b;
            c.kernel(a.data(), b.data(), out.data(), n);
            c.kernel(inA.data(), b.data(), inA.data(), n);
            c.kernel(a.data(), inB.data(), inB.data(), n);
            for (int i = 0; i < n; ++i)
            {
                const float want = c.expected(a[i], b[i]);
                // No tolerance is needed, because one float operation has one correctly rounded
                // result.
                ASSERT_EQ(out[i], want) << c.name << " n=" << n << " i=" << i;
                ASSERT_EQ(inA[i], want) << c.name << " in place on a";
                ASSERT_EQ(inB[i], want) << c.name << " in place on b";
            }
        }
}

// Each product is rounded before it is added (no fused multiply-add), in every build of the kernel.
TEST(VectorOperations, MultiplyAndAddAccumulatesRoundedProducts)
{
    for (int n : {1, 3, 16, 37, 4096})
    {
        const auto a = randomValues(n, 3);
        const auto b = randomValues(n, 4);
        const auto start = randomValues(n, 5);
        // The kernel adds to what the destination holds, so out begins as a copy of start.
        std::vector<float> out = start;
        vo::multiplyAndAdd(a.data(), b.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const float product = a[i] * b[i];
            // A fused operation would round only once and could differ in the last bit, which this
            // exact comparison would reveal.
            ASSERT_EQ(out[i], start[i] + product) << "n=" << n << " i=" << i;
        }
    }
    // With length 0 nothing may be written. A single step on these pointers would give 7 * 7 + 7 =
    // 56.
    float untouched = 7.0f;
    vo::multiplyAndAdd(&untouched, &untouched, &untouched, 0);
    EXPECT_EQ(untouched, 7.0f);
}

TEST(VectorOperations, SubtractAndDivideTakeTheSecondOperandFirst)
{
    const float one = 1, five = 5, two = 2, eight = 8;
    float out = 0;
    // The result is 5 - 1 = 4, and below 8 / 2 = 4. With the operands swapped they would be -4 and
    // 0.25.
    vo::subtract(&one, &five, &out, 1);
    EXPECT_EQ(out, 4.0f);
    vo::divide(&two, &eight, &out, 1);
    EXPECT_EQ(out, 4.0f);
}

TEST(VectorOperations, ConstantAndUnaryKernelsMatchTheirFormulas)
{
    // expected works on doubles so that one type suits all rows, but the arithmetic formulas go
    // back to float for the operation itself. They then round as the kernel does and can be
    // compared exactly.
    struct Case
    {
        const char* name;
        void (*run)(const float* src, float* dst, int n);
        double (*expected)(double x);
    };
    // The lambdas fix the constant, so kernels with different parameter lists fit one function
    // pointer type. Limits of 0.1f are widened from float, because the double 0.1 is a slightly
    // different number.
    const Case cases[] = {
        {"constantAdd", [](const float* s, float* d, int n) { vo::constantAdd(s, 0.25f, d, n); },
         [](double x) { return double(float(x) + 0.25f); }},
        {"constantSubtract", [](const float* s, float* d, int n) { vo::constantSubtract(s, 0.25f, d, n); },
         [](double x) { return double(float(x) - 0.25f); }},
        {"constantMultiply", [](const float* s, float* d, int n) { vo::constantMultiply(s, -3.0f, d, n); },
         [](double x) { return double(float(x) * -3.0f); }},
        {"constantDivide", [](const float* s, float* d, int n) { vo::constantDivide(s, 3.0f, d, n); },
         [](double x) { return double(float(x) / 3.0f); }},
        {"constantDivideReversed", [](const float* s, float* d, int n) { vo::constantDivide(3.0f, s, d, n); },
         [](double x) { return double(3.0f / float(x)); }},
        {"abs", vo::abs, [](double x) { return std::fabs(x); }},
        {"sqr", vo::sqr, [](double x) { return double(float(x) * float(x)); }},
        {"bound", [](const float* s, float* d, int n) { vo::bound(s, d, -0.5f, 1.0f, n); },
         [](double x) { return x < -0.5 ? -0.5 : (x > 1.0 ? 1.0 : x); }},
        {"lowerBound", [](const float* s, float* d, int n) { vo::lowerBound(s, d, 0.1f, n); },
         [](double x) { return x < 0.1f ? double(0.1f) : x; }},
        {"upperBound", [](const float* s, float* d, int n) { vo::upperBound(s, d, 0.1f, n); },
         [](double x) { return x > 0.1f ? double(0.1f) : x; }},
    };
    for (const Case& c : cases)
    {
        for (int n : {1, 5, 64, 1001})
        {
            // Values from -2 to 2 fall on both sides of the limits -0.5, 0.1 and 1.0.
            const auto src = randomValues(n, 3);
            std::vector<float> out(n);
            c.run(src.data(), out.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[i], static_cast<float>(c.expected(src[i]))) << c.name << " i=" << i;
        }
    }
}

TEST(VectorOperations, TranscendentalKernelsAreAccurate)
{
    const int n = 777;
    // Root and logarithm get positive input only, while exp gets both signs and reaches about
    // 4.9e8 at 20. That is why exp is checked relative to its size, and the logarithm, which
    // passes through 0 at x = 1, by an absolute difference.
    const auto positive = randomValues(n, 4, 1e-3f, 10.0f);
    const auto any = randomValues(n, 5, -20.0f, 20.0f);
    std::vector<float> root(n), logarithm(n), exponential(n);
    vo::sqrt(positive.data(), root.data(), n);
    vo::ln(positive.data(), logarithm.data(), n);
    vo::exp(any.data(), exponential.data(), n);
    for (int i = 0; i < n; ++i)
    {
        EXPECT_FLOAT_EQ(root[i], float(std::sqrt(double(positive[i]))));
        EXPECT_NEAR(logarithm[i], std::log(double(positive[i])), 1e-6);
        EXPECT_FLOAT_EQ(exponential[i], float(std::exp(double(any[i]))));
    }
}

TEST(VectorOperations, NonFiniteResultsAreNotErrors)
{
    const float zero = 0.0f, negative = -1.0f, one = 1.0f;
    float out = 0;
    EXPECT_NO_THROW(vo::ln(&zero, &out, 1));
    EXPECT_EQ(out, -std::numeric_limits<float>::infinity());
    vo::ln(&negative, &out, 1);
    EXPECT_TRUE(std::isnan(out));
    // A zero inside the divisor array is data and gives infinity. Only a zero passed as the scalar
    // divisor is treated as an error.
    vo::divide(&zero, &one, &out, 1);
    EXPECT_EQ(out, std::numeric_limits<float>::infinity());
    vo::constantDivide(1.0f, &zero, &out, 1);
    EXPECT_EQ(out, std::numeric_limits<float>::infinity());
}

TEST(VectorOperations, ReverseAndMultiplyAndAdd)
{
    const std::vector<float> src = {1, 2, 3, 4, 5};
    std::vector<float> out(5);
    vo::reverse(src.data(), out.data(), 5);
    EXPECT_EQ(out, (std::vector<float>{5, 4, 3, 2, 1}));
    std::vector<float> acc = {1, 1, 1, 1, 1};
    // Adds twice the source to what acc already holds, so the last element is 1 + 2 * 5 = 11.
    vo::constantMultiplyAndAdd(src.data(), 2.0f, acc.data(), 5);
    EXPECT_EQ(acc, (std::vector<float>{3, 5, 7, 9, 11}));
}

TEST(VectorOperations, ZeroDivisorIsAnErrorOnlyWhenThereIsWork)
{
    std::vector<float> src = {1, 2}, dst(2);
    // The length decides first: the same zero divisor is an error for 2 elements and accepted for
    // 0 or -3.
    expectKernelError([&] { vo::constantDivide(src.data(), 0.0f, dst.data(), 2); });
    EXPECT_NO_THROW(vo::constantDivide(src.data(), 0.0f, dst.data(), 0));
    EXPECT_NO_THROW(vo::constantDivide(src.data(), 0.0f, dst.data(), -3));
}

TEST(VectorOperations, NullArrayWithWorkIsAnError)
{
    float value = 1;
    // One null pointer among the three is enough to fail when there is an element to process; with
    // length 0 all three may be null. The cast in that last call names the element type, which a
    // bare nullptr does not carry.
    expectKernelError([&] { vo::add(nullptr, &value, &value, 1); });
    expectKernelError([&] { vo::calcSum(nullptr, 4); });
    EXPECT_NO_THROW(vo::add(static_cast<const float*>(nullptr), nullptr, nullptr, 0));
}

TEST(VectorOperations, ReductionsOfNothing)
{
    const float value = 3.0f;
    // Sum, RMS and dot product of nothing are 0, and a negative length counts as nothing too.
    EXPECT_EQ(vo::calcSum(&value, 0), 0.0f);
    EXPECT_EQ(vo::calcRms(&value, 0), 0.0f);
    EXPECT_EQ(vo::dotProduct(&value, &value, 0), 0.0f);
    const double d = 2.0;
    EXPECT_EQ(vo::dotProduct(&d, &d, -1), 0.0);
    // An extreme value of nothing does not exist, so these three fail where the sums above return
    // 0.
    expectKernelError([&] { vo::calcMax(&value, 0); });
    expectKernelError([&] { vo::calcMin(&value, -1); });
    expectKernelError([&] { vo::calcMaxAbs(&value, 0); });
}

TEST(VectorOperations, ReductionsMatchDoublePrecisionReferences)
{
    for (int n : {1, 4, 15, 16, 17, 4096, 100003})
    {
        const auto a = randomValues(n, 6);
        const auto b = randomValues(n, 7);
        // The references add up in double. The extremes start far outside the data, so the first
        // element replaces them, and 0 is low enough as a start for absolute values.
        double sum = 0, squares = 0, dot = 0, largest = -1e30, smallest = 1e30, largestAbs = 0;
        std::vector<double> da(n), db(n);
        for (int i = 0; i < n; ++i)
        {
            sum += a[i];
            squares += double(a[i]) * a[i];
            dot += double(a[i]) * b[i];
            largest = std::max(largest, double(a[i]));
            smallest = std::min(smallest, double(a[i]));
            largestAbs = std::max(largestAbs, std::fabs(double(a[i])));
            da[i] = a[i];
            db[i] = b[i];
        }
        // Rounding errors of mixed sign grow roughly with the square root of the length, and so
        // does the tolerance: 1e-5 * 64 * 2 = 0.00128 for n = 4096.
        const double tolerance = 1e-5 * std::sqrt(double(n)) * 2.0;
        EXPECT_NEAR(vo::calcSum(a.data(), n), sum, tolerance) << n;
        EXPECT_NEAR(vo::calcRms(a.data(), n), std::sqrt(squares / n), 1e-5) << n;
        EXPECT_NEAR(vo::dotProduct(a.data(), b.data(), n), dot, tolerance) << n;
        EXPECT_NEAR(vo::dotProduct(da.data(), db.data(), n), dot, 1e-9 * n) << n;
        // Extremes pick an existing element and compute nothing, so they must match exactly.
        EXPECT_EQ(vo::calcMax(a.data(), n), float(largest)) << n;
        EXPECT_EQ(vo::calcMin(a.data(), n), float(smallest)) << n;
        EXPECT_EQ(vo::calcMaxAbs(a.data(), n), float(largestAbs)) << n;
    }
    const float alternating[] = {1, -1, 1, -1};
    // The values add up to 0 but their squares average 1, so the signs must be gone before the
    // mean is taken.
    EXPECT_EQ(vo::calcRms(alternating, 4), 1.0f);
}

TEST(VectorOperations, MaximumIsSignedAndFoundAnywhere)
{
    for (int position : {0, 7, 16, 31, 32})
    {
        // With only negative values, a maximum that started from 0 would return 0 instead of -1.
        std::vector<float> values(33, -5.0f);
        values[position] = -1.0f;
        EXPECT_EQ(vo::calcMax(values.data(), 33), -1.0f) << position;
        // Overwrites the same element, which is now the smallest value and also the one with the
        // largest magnitude.
        values[position] = -9.0f;
        EXPECT_EQ(vo::calcMin(values.data(), 33), -9.0f) << position;
        EXPECT_EQ(vo::calcMaxAbs(values.data(), 33), 9.0f) << position;
    }
}

TEST(VectorOperations, FillAndCopy)
{
    std::vector<float> values(21, 1.0f);
    // Fills 20 of 21 elements. The last one must keep its 1, which shows that the kernel stops at
    // n.
    vo::setToValue(2.5f, values.data(), 20);
    EXPECT_EQ(values[19], 2.5f);
    EXPECT_EQ(values[20], 1.0f);
    vo::setToZero(values.data(), 3);
    EXPECT_EQ(values[2], 0.0f);
    EXPECT_EQ(values[3], 2.5f);

    std::vector<std::complex<float>> bins(5);
    vo::setToValue(std::complex<float>(1, -2), bins.data(), 5);
    EXPECT_EQ(bins[4], std::complex<float>(1, -2));
}

TEST(VectorOperations, CopyHandlesOverlapInBothDirections)
{
    std::vector<float> forward = {0, 1, 2, 3, 4, 5, 6, 7};
    // The destination lies ahead of the source, so a plain ascending loop would read values it had
    // just overwritten and repeat 0, 1 to the end.
    vo::copy(forward.data(), forward.data() + 2, 6);
    EXPECT_EQ(forward, (std::vector<float>{0, 1, 0, 1, 2, 3, 4, 5}));
    std::vector<float> backward = {0, 1, 2, 3, 4, 5, 6, 7};
    // Here the destination lies before the source and a descending loop would be the wrong one.
    // The last two elements are outside the destination and stay 6 and 7.
    vo::copy(backward.data() + 2, backward.data(), 6);
    EXPECT_EQ(backward, (std::vector<float>{2, 3, 4, 5, 6, 7, 6, 7}));
    std::vector<double> doubles = {1, 2, 3};
    vo::copy(doubles.data(), doubles.data() + 1, 2);
    EXPECT_EQ(doubles, (std::vector<double>{1, 1, 2}));
}

TEST(VectorOperations, ComplexKernelsMatchTheirFormulas)
{
    using C = std::complex<float>;
    const int n = 19;
    // Holds the real parts in its first half and the imaginary parts in its second.
    const auto re = randomValues(2 * n, 8);
    std::vector<C> a(n), b(n);
    for (int i = 0; i < n; ++i)
    {
        a[i] = C(re[i], re[n + i]);
        b[i] = C(re[n + i] * 0.5f, -re[i]);
    }
    std::vector<C> sum(n), difference(n), product(n), scaled(n);
    vo::add(a.data(), b.data(), sum.data(), n);
    // As with floats, the first operand is taken from the second, so the result is b - a.
    vo::subtract(a.data(), b.data(), difference.data(), n);
    vo::multiply(a.data(), b.data(), product.data(), n);
    // Multiplying by i turns x + yi into -y + xi. That needs no rounding, so it is compared
    // exactly, unlike the general product.
    vo::constantMultiply(a.data(), C(0, 1), scaled.data(), n);
    std::vector<float> magnitude(n), phase(n);
    vo::calcMagnitudes(a.data(), magnitude.data(), n);
    vo::calcPhases(a.data(), phase.data(), n);
    std::vector<C> polar(n);
    // Rebuilds a from its own magnitudes and phases, so the final comparison covers the whole
    // round trip.
    vo::convertPolarToCartesian(magnitude.data(), phase.data(), polar.data(), n);
    for (int i = 0; i < n; ++i)
    {
        EXPECT_EQ(sum[i], a[i] + b[i]);
        EXPECT_EQ(difference[i], b[i] - a[i]);
        EXPECT_NEAR(product[i].real(), (a[i] * b[i]).real(), 1e-6);
        EXPECT_NEAR(product[i].imag(), (a[i] * b[i]).imag(), 1e-6);
        EXPECT_EQ(scaled[i], C(-a[i].imag(), a[i].real()));
        EXPECT_FLOAT_EQ(magnitude[i], std::abs(a[i]));
        EXPECT_FLOAT_EQ(phase[i], std::atan2(a[i].imag(), a[i].real()));
        EXPECT_NEAR(polar[i].real(), a[i].real(), 2e-6);
        EXPECT_NEAR(polar[i].imag(), a[i].imag(), 2e-6);
    }
    // The imaginary parts start at 9, so a kernel that wrote only the real parts would be noticed.
    std::vector<C> complexOfReal(3, C(9, 9));
    vo::convertRealToComplex(re.data(), complexOfReal.data(), 3);
    EXPECT_EQ(complexOfReal[2], C(re[2], 0));
}

TEST(VectorOperations, DecimateWritesEveryFactorthValueFromThePhase)
{
    const float src[] = {0, 1, 2, 3, 4};
    std::vector<float> dst(4, -1.0f);
    // Takes indices 0, 2 and 4 and so writes three values, where the signal class's own decimate
    // keeps floor(5 / 2) = 2. The destination needs room for the rounded-up count; the -1 behind
    // it must stay.
    vo::decimate(src, 5, dst.data(), 2, 0);
    EXPECT_EQ(dst, (std::vector<float>{0, 2, 4, -1}));
    std::fill(dst.begin(), dst.end(), -1.0f);
    vo::decimate(src, 5, dst.data(), 2, 1);
    EXPECT_EQ(dst, (std::vector<float>{1, 3, -1, -1}));
    // A factor of 0 passes only when there is nothing to do. The phase must be smaller than the
    // factor, so a phase of 2 is refused for a factor of 2.
    EXPECT_NO_THROW(vo::decimate(src, 0, dst.data(), 0, 0));
    expectKernelError([&] { vo::decimate(src, 5, dst.data(), 0, 0); });
    expectKernelError([&] { vo::decimate(src, 5, dst.data(), 2, 2); });
}

TEST(VectorOperations, DecimateByTwoOverLongRowsTakesEverySecondValue)
{
    for (int length : {8, 9, 15, 16, 17, 1001})
        for (int phase : {0, 1})
        {
            const auto src = randomValues(length, 9);
            std::vector<float> dst(static_cast<size_t>(length / 2 + 2), -7.0f);
            vo::decimate(src.data(), length, dst.data(), 2, phase);
            // Counts the indices phase, phase + 2 and so on below length: a length of 9 gives 5
            // values for phase 0 and 4 for phase 1.
            const int count = (length - phase + 1) / 2;
            for (int j = 0; j < count; ++j)
                ASSERT_EQ(dst[static_cast<size_t>(j)], src[static_cast<size_t>(2 * j + phase)])
                    << length << " phase " << phase << " j " << j;
            // The element right behind the last value must still hold its marker.
            EXPECT_EQ(dst[static_cast<size_t>(count)], -7.0f) << length << " phase " << phase;
        }
}

TEST(VectorOperations, GenerateSinusoidal)
{
    std::vector<float> tone(64, 1.0f);
    // The arguments are amplitude, frequency in cycles per sample, start phase in radians,
    // destination and length. An amplitude of 0 still has to overwrite the ones in the array.
    vo::generateSinusoidal(0.0f, 0.1f, 0.0f, tone.data(), 64);
    for (float v : tone)
        EXPECT_EQ(v, 0.0f);

    vo::generateSinusoidal(0.5f, 0.1f, 0.3f, tone.data(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(tone[i], 0.5 * std::cos(2 * M_PI * 0.1 * i + 0.3), 1e-6) << i;

    // A cosine that starts a quarter turn back is a sine, and 0.25 cycles per sample moves it on
    // by another quarter turn each time: 0 first, then the full amplitude of 2.
    vo::generateSinusoidal(2.0f, 0.25f, -pi / 2, tone.data(), 4);
    EXPECT_NEAR(tone[0], 0.0f, 1e-6);
    EXPECT_NEAR(tone[1], 2.0f, 1e-6);

    // Phases far outside one turn are wrapped first.
    vo::generateSinusoidal(1.0f, 0.0f, 100.0f, tone.data(), 2);
    EXPECT_NEAR(tone[0], std::cos(100.0), 1e-5);

    // The frequency must be at least 0 and less than 0.5: 0 was accepted above, while 0.5 itself
    // and -0.1 are errors.
    expectKernelError([&] { vo::generateSinusoidal(1.0f, 0.5f, 0.0f, tone.data(), 4); });
    expectKernelError([&] { vo::generateSinusoidal(1.0f, -0.1f, 0.0f, tone.data(), 4); });
}

TEST(VectorOperations, SinusoidsTurnedTogetherEqualEachAlone)
{
    // Whole, partial and odd run counts, one channel to more than eight lanes' worth of runs.
    struct Case
    {
        int channels;
        int n;
    };
    for (const Case& t :
         {Case{1, 100}, Case{1, 512}, Case{1, 1024}, Case{2, 512}, Case{2, 1024}, Case{3, 1000}, Case{2, 3000}})
    {
        // The rows start at 9, well outside the amplitude of 0.8, so a sample left unwritten
        // cannot pass as correct.
        std::vector<std::vector<float>> together(static_cast<size_t>(t.channels), std::vector<float>(t.n, 9.0f));
        std::vector<float*> rows;
        std::vector<float> phases;
        for (int c = 0; c < t.channels; ++c)
        {
            rows.push_back(together[static_cast<size_t>(c)].data());
            // The phases are -7.0, -4.1 and -1.2. The first is more than a full turn, and as they
            // all differ, mixed-up channels would show.
            phases.push_back(-7.0f + 2.9f * static_cast<float>(c));
        }
        vo::generateSinusoids(0.8f, 0.013f, phases.data(), rows.data(), t.channels, t.n);
        for (int c = 0; c < t.channels; ++c)
        {
            std::vector<float> alone(static_cast<size_t>(t.n));
            // Channels made in one call must equal those made alone exactly, not just closely, so
            // the result for a channel may not depend on how many are generated with it.
            vo::generateSinusoidal(0.8f, 0.013f, phases[static_cast<size_t>(c)], alone.data(), t.n);
            for (int i = 0; i < t.n; ++i)
                ASSERT_EQ(together[static_cast<size_t>(c)][static_cast<size_t>(i)], alone[static_cast<size_t>(i)])
                    << t.channels << " channels of " << t.n << ", channel " << c << ", sample " << i;
        }
    }
    std::vector<float> row(8);
    float* rows[] = {row.data()};
    const float phase = 0.0f;
    expectKernelError([&] { vo::generateSinusoids(1.0f, 0.5f, &phase, rows, 1, 8); });
}

TEST(VectorOperations, SortIgnoresNotANumberInTheOrdering)
{
    // Comparisons with NaN are false, which breaks the ordering a sort relies on. The numbers must
    // come out as -4, 1, 2, 3 with both NaN values behind them.
    std::vector<float> values = {3, NAN, 1, 2, NAN, -4};
    vo::sortAscending(values.data(), 6);
    EXPECT_EQ(values[0], -4.0f);
    EXPECT_EQ(values[3], 3.0f);
    EXPECT_TRUE(std::isnan(values[4]) && std::isnan(values[5]));
    // Sorting nothing is an error here, whereas adding, summing or dividing nothing is accepted.
    expectKernelError([&] { vo::sortAscending(values.data(), 0); });
}

TEST(VectorOperations, AlignedAllocation)
{
    // The sizes lie on both sides of 64 bytes, so the alignment may not depend on the size being a
    // multiple of it.
    for (std::size_t bytes : {1u, 63u, 64u, 65u, 100000u})
    {
        void* block = vo::allocateAligned(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
        vo::freeAligned(block);
    }
    // Zero bytes give a null pointer and freeAligned accepts null, so a caller needs no special
    // case for an empty block.
    EXPECT_EQ(vo::allocateAligned(0), nullptr);
    vo::freeAligned(nullptr);
}

TEST(VectorOperations, LargeBlocksStartOnAHugePageBoundaryAndAreWhole)
{
    // One byte below the threshold, the threshold itself, and a size that is no multiple of it.
    for (std::size_t bytes : {vo::largeBlockBytes - 1, vo::largeBlockBytes, 3 * vo::largeBlockBytes / 2 + 3})
    {
        auto* block = static_cast<unsigned char*>(vo::allocateAligned(bytes));
        ASSERT_NE(block, nullptr);
        // From largeBlockBytes on, a block has to start at a multiple of that size; below it, 64
        // bytes are enough.
        const std::size_t alignment = bytes >= vo::largeBlockBytes ? vo::largeBlockBytes : 64;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << bytes;
        // Touches both ends of the block, since moving the start to a boundary must not cost
        // usable bytes at the end.
        block[0] = 1;
        block[bytes - 1] = 2;
        EXPECT_EQ(block[0] + block[bytes - 1], 3) << bytes;
        vo::freeAligned(block);
    }
}
} // namespace vectorOperationsTest
