/*
 * Holds the 32-bit and 64-bit IIR filters against a difference equation written out in double
 * precision, and checks what becomes of the state they carry from one process call to the next.
 * Coefficients go in through setFilter, then the signal goes through process in one or several
 * blocks, and the output is compared with the reference or with a second filter. The state must
 * survive a block end and a coefficient change of equal order, but must start from zero after a
 * reset or a change of order. Copies of the 64-bit filter must each hold a state of their own.
 */
#include "dsp/blocks/IirFilter32.h"
#include "dsp/blocks/IirFilter64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace iirFilterTest
{
using velmor::audio::IirCoefficients;
using velmor::audio::IirFilter32;
using velmor::audio::IirFilter64;
using velmor::audio::Signal32;
using velmor::audio::Signal64;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The phase is taken from start + i, so a call with start = 4920 continues exactly where an
// earlier call of 4920 samples stopped, and a signal made in two pieces has no jump at the joint.
Signal32 sine(int channels, int n, double frequency, double rate, int start = 0)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(std::sin(2.0 * pi * frequency * (start + i) / rate));
    return s;
}

// y[n] = (sum b x - sum_{k>=1} a y) / a0, straight from the definition.
std::vector<double> directForm(const IirCoefficients& c, const std::vector<double>& x)
{
    // Input and output before the first sample count as zero: the k <= n conditions below leave
    // those terms out. The sets {0.8} over {1.25} have no feedback terms, so each output is just
    // 0.8 / 1.25 = 0.64 times the input.
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double acc = 0.0;
        for (size_t k = 0; k < c.b.size() && k <= n; ++k)
            acc += c.b[k] * x[n - k];
        for (size_t k = 1; k < c.a.size() && k <= n; ++k)
            acc -= c.a[k] * y[n - k];
        // The quotient is stored, not the sum, because later samples feed back y after the
        // division by a0.
        y[n] = acc / c.a[0];
    }
    return y;
}
} // namespace

TEST(IirFilter, EveryOrderMatchesTheDifferenceEquationAcrossBlocks)
{
    // Pairs of sets with a0 != 1, in blocks of uneven length, so that the state carried over a
    // block end is used at once. Order 2 runs a path of its own.
    const std::vector<std::vector<IirCoefficients>> pairs = {
        {{{0.2, 0.1, -0.05, 0.3}, {2.0, -0.4, 0.3, 0.1}},
         {{1.0, 0.5, 0.25, 0.125, 0.0625}, {1.5, 0.2, 0.1, -0.05, 0.02}}},
        {{{0.3, -0.2, 0.4}, {1.5, -0.6, 0.35}}, IirCoefficients::createLowPass(3000.0, 48000.0, 2.0)},
        {{{0.5, 0.4}, {2.0, -0.9}}, {{0.8}, {1.25}}},
    };
    std::vector<double> x(300);
    // Rounding to float here means that the 32-bit filter, the 64-bit filters and the reference
    // all see identical numbers, so the tolerances below cover the filters' arithmetic and not a
    // difference in the input.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(0.37 * i) + 0.3 * std::cos(1.9 * i));
    for (const auto& sets : pairs)
    {
        SCOPED_TRACE("order " + std::to_string(sets[0].getOrder()));
        IirFilter32 filter;
        // This overload takes one set per channel, so channels with different orders share one
        // filter; in the first pair the orders are 3 and 4. The 64-bit filters below use the other
        // overload, with one channel and one set each.
        filter.setFilter(sets);
        IirFilter64 filter64[2];
        for (int c = 0; c < 2; ++c)
            filter64[c].setFilter(1, sets[static_cast<size_t>(c)]);
        EXPECT_EQ(filter.getNumChannels(), 2);
        EXPECT_EQ(filter.getMaximumOrder(), std::max(sets[0].getOrder(), sets[1].getOrder()));

        Signal32 input(2, 300);
        Signal64 input64(1, 300);
        for (int i = 0; i < 300; ++i)
        {
            for (int c = 0; c < 2; ++c)
                input.getWritePointer(c)[i] = static_cast<float>(x[static_cast<size_t>(i)]);
            input64.getWritePointer(0)[i] = x[static_cast<size_t>(i)];
        }

        std::vector<std::vector<double>> got(2), got64(2);
        // The lengths run 1, 3, 7, 15, 31, 63, 127, which makes 247 samples, and the last block is
        // cut to the remaining 53. Blocks shorter than the order are included, so the state has to
        // hold samples from more than one earlier block.
        for (int start = 0, len = 1; start < 300; start += len, len = len * 2 + 1)
        {
            const int n = std::min(len, 300 - start);
            const Signal32 out = filter.process(input.extractSection(start, n));
            ASSERT_EQ(out.getNumSamples(), n);
            for (int c = 0; c < 2; ++c)
            {
                Signal64 part(1, n);
                std::copy_n(input64.getReadPointer(0) + start, n, part.getWritePointer(0));
                const Signal64 out64 = filter64[c].process(part);
                ASSERT_EQ(out64.getNumSamples(), n);
                // The blocks are joined again, so that sample i of the result lines up with sample
                // i of the reference, which is computed in one pass.
                got[c].insert(got[c].end(), out.getReadPointer(c), out.getReadPointer(c) + n);
                got64[c].insert(got64[c].end(), out64.getReadPointer(0), out64.getReadPointer(0) + n);
            }
        }
        for (int c = 0; c < 2; ++c)
        {
            const std::vector<double> expected = directForm(sets[static_cast<size_t>(c)], x);
            for (int i = 0; i < 300; ++i)
            {
                ASSERT_NEAR(got[c][i], expected[i], 1e-5) << c << " " << i;
                ASSERT_NEAR(got64[c][i], expected[i], 1e-12) << c << " " << i;
            }
        }
    }
}

// Both filters get the same history and just one is retuned, so the difference between them shows
// what the coefficient change did to the state.
TEST(IirFilter, CoefficientChangeOfTheSameOrderContinuesWithoutAClick)
{
    constexpr double rate = 48000.0;
    // Switch at a crest of the 100 Hz sine (sample 4920 = 10.25 periods).
    constexpr int switchAt = 4920;
    IirFilter32 steady, retuned;
    steady.setFilter(1, IirCoefficients::createLowPass(2000.0, rate, 0.7071));
    retuned.setFilter(1, IirCoefficients::createLowPass(2000.0, rate, 0.7071));
    steady.process(sine(1, switchAt, 100.0, rate));
    retuned.process(sine(1, switchAt, 100.0, rate));

    retuned.setFilter(1, IirCoefficients::createLowPass(2200.0, rate, 0.7071));
    const Signal32 expected = steady.process(sine(1, 10, 100.0, rate, switchAt));
    const Signal32 after = retuned.process(sine(1, 10, 100.0, rate, switchAt));
    for (int i = 0; i < 10; ++i)
    {
        // Ten samples are 1/48 of a period, so the steady output stays close to its crest. This
        // bound makes the next comparison meaningful: near a zero crossing, a filter restarted
        // from silence could pass it too.
        EXPECT_GT(expected.getReadPointer(0)[i], 0.9f);
        // A restart from silence would drop towards 0.
        EXPECT_NEAR(after.getReadPointer(0)[i], expected.getReadPointer(0)[i], 0.01f) << i;
    }
}

TEST(IirFilter, OrderChangeRestartsFromSilence)
{
    constexpr double rate = 48000.0;
    IirFilter32 filter;
    filter.setFilter(1, IirCoefficients::createLowPass(2000.0, rate, 0.7071));
    filter.process(sine(1, 4800, 100.0, rate));

    // Five values in each half make this order 4. Going to it and back to the low-pass changes the
    // order, and that must drop what the 4800 samples of sine left behind.
    const IirCoefficients fourth = {{0.0, 0.0, 0.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 0.0, 0.0}};
    filter.setFilter(1, fourth);
    EXPECT_EQ(filter.getMaximumOrder(), 4);
    filter.setFilter(1, IirCoefficients::createLowPass(2000.0, rate, 0.7071));
    // Fresh state: the first output sample is b0 / a0 times the input.
    const IirCoefficients lp = IirCoefficients::createLowPass(2000.0, rate, 0.7071);
    Signal32 one(1, 1, 1.0f);
    EXPECT_NEAR(filter.process(one).getReadPointer(0)[0], lp.b[0] / lp.a[0], 1e-7);
}

TEST(IirFilter, ResetAndEmptyInputs)
{
    IirFilter32 unset;
    // A filter without coefficients has no channels to run and must answer with an empty signal.
    EXPECT_TRUE(unset.process(Signal32(1, 10, 1.0f)).isEmpty());

    const IirCoefficients lp = IirCoefficients::createLowPass(1000.0, 44100.0, 0.7071);
    IirFilter32 filter;
    filter.setFilter(2, lp);
    EXPECT_TRUE(filter.process(Signal32::empty).isEmpty());
    const Signal32 first = filter.process(Signal32(2, 64, 1.0f));
    filter.reset();
    // Equal input from an equally cleared state goes through the same arithmetic, hence the exact
    // comparison. The second channel is read, so that a reset of the first channel alone would
    // show.
    const Signal32 again = filter.process(Signal32(2, 64, 1.0f));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(first.getReadPointer(1)[i], again.getReadPointer(1)[i]);

    // More input channels than the filter has: the output has the filter's.
    EXPECT_EQ(filter.process(Signal32(3, 8, 0.0f)).getNumChannels(), 2);
}

TEST(IirFilter, TapsDescribeTheFilterThatRuns)
{
    // The tap list is 2 (N + 1) values, b0..bN then a0..aN; read back as a difference equation
    // it must give what the filter gives, also for sets whose halves differ in length.
    const std::vector<IirCoefficients> sets = {{{0.2, 0.1, -0.05}, {2.0, -0.4, 0.3}},
                                               {{0.5, 0.25, 0.125}, {1.0, 0.3}},
                                               {{0.7, 0.2}, {1.25, -0.5, 0.2}},
                                               IirCoefficients::createHighPass(700.0, 48000.0, 0.9)};
    std::vector<double> x(200);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(0.41 * i) + 0.25 * std::cos(2.3 * i));
    for (size_t s = 0; s < sets.size(); ++s)
    {
        SCOPED_TRACE(s);
        // For {0.5, 0.25, 0.125} over {1.0, 0.3} the order is 2 and six values come back, so the
        // shorter half has to be filled up with a value that leaves the equation unchanged, which
        // is zero.
        const std::vector<double> taps = IirFilter32::getIppTaps(sets[s]);
        EXPECT_EQ(IirFilter64::getIppTaps(sets[s]), taps);
        const auto order = static_cast<size_t>(sets[s].getOrder());
        // The split below steps order + 1 values into the list and would leave it if the list were
        // shorter, so a wrong length has to end the test here.
        ASSERT_EQ(taps.size(), 2 * (order + 1));
        IirCoefficients fromTaps;
        fromTaps.b.assign(taps.begin(), taps.begin() + static_cast<long>(order + 1));
        fromTaps.a.assign(taps.begin() + static_cast<long>(order + 1), taps.end());
        // Dividing by a0 is part of directForm, so the taps may be scaled by a common factor
        // without changing this reference.
        const std::vector<double> expected = directForm(fromTaps, x);

        IirFilter64 filter;
        filter.setFilter(1, sets[s]);
        Signal64 input(1, static_cast<int>(x.size()));
        std::copy(x.begin(), x.end(), input.getWritePointer(0));
        const Signal64 output = filter.process(input);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(output.getReadPointer(0)[i], expected[i], 1e-12) << i;
    }
}

TEST(IirFilter, DoubleFilterCopiesOwnTheirMemory)
{
    IirFilter64 filter;
    filter.setFilter(1, IirCoefficients::createLowPass(500.0, 48000.0, 0.7071));
    filter.process(Signal64(1, 100, 1.0));
    // The copy is taken after 100 samples, when the state is no longer zero, so it has to take
    // over the state as well as the coefficients.
    IirFilter64 copy(filter);
    const double fromCopy = copy.process(Signal64(1, 1, 1.0)).getReadPointer(0)[0];
    // The copy advanced its own state; the original continues from where it was.
    const double fromOriginal = filter.process(Signal64(1, 1, 1.0)).getReadPointer(0)[0];
    EXPECT_EQ(fromCopy, fromOriginal);
    // This is the copy's second sample since the copying and the step response is still settling,
    // so it must differ from the first. With shared memory, the comparison above would already
    // fail, as the original would continue from the copy's advanced state.
    EXPECT_NE(copy.process(Signal64(1, 1, 1.0)).getReadPointer(0)[0], fromOriginal);
}
} // namespace iirFilterTest
