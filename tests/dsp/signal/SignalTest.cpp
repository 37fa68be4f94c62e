/*
 * Checks multichannel sample containers in single, double and complex form: storage layout,
 * sharing, arithmetic, conversions and statistics. Small helpers build signals whose values are
 * known in advance, and results are compared with hand-worked numbers or a scalar formula. Storage
 * sharing runs through many tests: a copy uses the same block as its source until one of them asks
 * for a write pointer, and that request, not the later store, separates the two. Two tests use
 * threads to check that this also holds when copies are read and released elsewhere.
 */
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/ComplexSignal64.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/Signal64.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace signalTest
{
using zelvane::test::row;

using velmor::audio::ComplexSignal32;
using velmor::audio::ComplexSignal64;
using velmor::audio::Signal;
using velmor::audio::Signal32;
using velmor::audio::Signal64;

namespace
{
// Channel c, sample i holds c * 100 + i, plus offset.
Signal32 ramp(int channels, int samples, float offset = 0.0f)
{
    Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = offset + static_cast<float>(c * 100 + i);
    return s;
}

Signal32 oneChannel(const std::vector<float>& values)
{
    Signal32 s(1, static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), s.getWritePointer(0));
    return s;
}

// Searching backwards from position 0 can match only at the very start, so this tests for a prefix
// and not for the text somewhere in the message.
bool startsWithKernelPrefix(const std::runtime_error& error)
{
    return std::string(error.what()).rfind("IPP exception: ", 0) == 0;
}
} // namespace

TEST(Signal, EmptyValues)
{
    for (const Signal<float>* s : {static_cast<const Signal<float>*>(&Signal32::empty)})
    {
        EXPECT_EQ(s->getNumChannels(), 0);
        EXPECT_EQ(s->getNumSamples(), 0);
        EXPECT_FALSE(s->hasStorage());
        EXPECT_TRUE(s->isEmpty());
    }
    EXPECT_FALSE(Signal64::empty.hasStorage());
    EXPECT_FALSE(ComplexSignal32::empty.hasStorage());
    EXPECT_FALSE(ComplexSignal64::empty.hasStorage());

    // Channels without samples do have storage and are still empty, so hasStorage and isEmpty are
    // not opposites.
    const Signal32 noSamples(2, 0);
    EXPECT_TRUE(noSamples.hasStorage());
    EXPECT_TRUE(noSamples.isEmpty());
}

TEST(Signal, StrideFillsWhole64ByteUnits)
{
    struct Case
    {
        int samples;
        int floatStride;
        int doubleStride;
        int complexStride;
    };
    // Strides count elements, not bytes. A 64-byte unit holds 16 floats, 8 doubles or 8 complex
    // floats, so 17 samples take two units of floats (32) but three units of doubles (24).
    const Case cases[] = {{1, 16, 8, 8}, {9, 16, 16, 16}, {16, 16, 16, 16}, {17, 32, 24, 24}, {0, 0, 0, 0}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(Signal32(2, c.samples).getStride(), c.floatStride) << c.samples;
        EXPECT_EQ(Signal64(2, c.samples).getStride(), c.doubleStride) << c.samples;
        EXPECT_EQ(ComplexSignal32(2, c.samples).getStride(), c.complexStride) << c.samples;
    }
    // A stride of 32 floats is 128 bytes, so an aligned first row makes the rows after it aligned
    // as well.
    Signal32 s(3, 17);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.getReadPointer(c)) % 64, 0u);
}

TEST(Signal, ValueConstructorFillsEveryChannel)
{
    const Signal32 s(3, 5, 0.75f);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(row(s, c), std::vector<float>(5, 0.75f));
    const ComplexSignal32 bins(2, 3, std::complex<float>(1, 2));
    EXPECT_EQ(bins.getReadPointer(1)[2], std::complex<float>(1, 2));
}

TEST(Signal, WritingACopySeparatesItFromTheSource)
{
    Signal32 source = ramp(2, 10);
    Signal32 copy = source;
    EXPECT_TRUE(copy.sharesStorageWith(source));
    // The write pointer request gives copy a block of its own before the store happens. Source
    // therefore keeps 1 * 100 + 3 = 103 at this place, and the samples of copy that are not
    // written keep their values.
    copy.getWritePointer(1)[3] = -1.0f;
    EXPECT_FALSE(copy.sharesStorageWith(source));
    EXPECT_EQ(source.getReadPointer(1)[3], 103.0f);
    EXPECT_EQ(copy.getReadPointer(1)[3], -1.0f);
    EXPECT_EQ(copy.getReadPointer(0)[9], 9.0f);

    // The only holder writes into its own block.
    const float* before = copy.getReadPointer(0);
    EXPECT_EQ(copy.getWritePointer(0), before);
}

TEST(Signal, CopiesInOtherThreadsNeverSeeTheWriter)
{
    Signal32 shared(1, 4096, 1.0f);
    std::vector<std::thread> readers;
    std::vector<double> sums(4, 0.0);
    // The copies are captured on this thread while the lambdas are built, so all four hold the old
    // block before the writing loop begins, however late the threads start to run.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back(
            [copy = Signal32(shared), &sums, t]
            {
                for (int round = 0; round < 50; ++round)
                    for (int i = 0; i < copy.getNumSamples(); ++i)
                        sums[t] += copy.getReadPointer(0)[i];
            });
    // While a reader still holds the block, a request for a write pointer has to move shared to
    // another one. Were the store to land in the common block, a reader could add a 2 and its sum
    // would exceed 50 * 4096 = 204800.
    for (int round = 0; round < 50; ++round)
        shared.getWritePointer(0)[round] = 2.0f;
    for (auto& reader : readers)
        reader.join();
    for (double sum : sums)
        EXPECT_EQ(sum, 50.0 * 4096);
}

TEST(Signal, TheLastOtherCopyReleasedOnAnotherThreadLetsTheHolderWriteInPlace)
{
    // The readers signal their release through a relaxed counter only: whatever orders their
    // reads before the write must come from the signal's own count of holders.
    Signal32 shared(1, 4096, 1.0f);
    const float* block = shared.getReadPointer(0);
    std::atomic<int> released{0};
    std::vector<double> sums(4, 0.0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back(
            [copy = Signal32(shared), &sums, &released, t]() mutable
            {
                for (int i = 0; i < copy.getNumSamples(); ++i)
                    sums[t] += copy.getReadPointer(0)[i];
                // Assigning a new signal drops this thread's hold on the block before the counter
                // goes up, so a count of 4 means that shared is the only holder left. The lambda
                // is mutable because it changes its captured copy.
                copy = Signal32();
                released.fetch_add(1, std::memory_order_relaxed);
            });
    // Waits on the counter and not on join, because join would itself order the readers' reads
    // before the write and so hide a missing ordering in the holder count.
    while (released.load(std::memory_order_relaxed) < 4)
        std::this_thread::yield();
    float* written = shared.getWritePointer(0);
    // The same address shows that no new block was made once the other holders were gone.
    EXPECT_EQ(written, block);
    written[0] = 2.0f;
    for (auto& reader : readers)
        reader.join();
    for (double sum : sums)
        EXPECT_EQ(sum, 4096.0);
}

TEST(Signal, RowPointerListCoversEveryAllocatedChannel)
{
    Signal32 s = ramp(3, 4);
    Signal32 other = s;
    // Asking for the list of rows is a request to write, so it separates s from other first. The
    // listed addresses must belong to the new block; pointers gathered before the separation would
    // still lead into the block that other holds.
    float* const* rows = s.getArrayOfWritePointers();
    EXPECT_FALSE(s.sharesStorageWith(other));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(rows[c], s.getReadPointer(c));
}

TEST(Signal, EnsureDimensionsReusesALargeEnoughBlock)
{
    Signal32 s = ramp(2, 20);
    const float* block = s.getReadPointer(0);
    // The return value tells whether a new block was needed. One channel of 8 samples fits into
    // the block made for 2 x 20, so only the dimensions change and the address stays.
    EXPECT_FALSE(s.ensureDimensions(1, 8));
    EXPECT_EQ(s.getNumChannels(), 1);
    EXPECT_EQ(s.getNumSamples(), 8);
    EXPECT_EQ(s.getReadPointer(0), block);
    // Going back to the full size still fits, and the old content is there again: 100 + 19 = 119
    // closes channel 1. Shrinking therefore neither moved nor cleared the samples.
    EXPECT_FALSE(s.ensureDimensions(2, 20));
    EXPECT_EQ(s.getReadPointer(1)[19], 119.0f);
    // Padding does not count as room: 20 floats have a stride of 32, yet asking for 21 samples
    // needs a new block.
    EXPECT_TRUE(s.ensureDimensions(2, 21));
    EXPECT_EQ(s.getNumSamples(), 21);
    // The channel count is a limit of its own. Three samples in all are far fewer than the block
    // holds, but a third channel still calls for a new one.
    EXPECT_TRUE(s.ensureDimensions(3, 1));

    Signal32 fresh;
    EXPECT_TRUE(fresh.ensureDimensions(1, 1));
}

TEST(Signal, ArithmeticWithSignals)
{
    // The offsets of 1 and 2 keep zero out of both operands, so the division has no zero divisor.
    const Signal32 a = ramp(2, 5, 1.0f);
    const Signal32 b = ramp(3, 7, 2.0f); // larger right operand: only a's part is used
    // Pairs a finished result with the scalar formula that its samples must equal exactly.
    struct Case
    {
        const char* name;
        Signal<float> result;
        float (*expected)(float, float);
    };
    const Case cases[] = {
        {"+", a + b, [](float x, float y) { return x + y; }},
        {"-", a - b, [](float x, float y) { return x - y; }},
        {"*", a * b, [](float x, float y) { return x * y; }},
        {"/", a / b, [](float x, float y) { return x / y; }},
        {"min", Signal32::min(a, b), [](float x, float y) { return std::fmin(x, y); }},
        {"max", Signal32::max(a, b), [](float x, float y) { return std::fmax(x, y); }},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(c.result.getNumChannels(), 2) << c.name;
        ASSERT_EQ(c.result.getNumSamples(), 5) << c.name;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(c.result.getReadPointer(ch)[i], c.expected(a.getReadPointer(ch)[i], b.getReadPointer(ch)[i]))
                    << c.name;
    }
}

TEST(Signal, ArithmeticWithScalars)
{
    // The smallest sample is 1, so the reciprocal 2.0f / s does not divide by zero.
    const Signal32 s = ramp(2, 6, 1.0f);
    const Signal32 plus = s + 2.0f, minus = s - 2.0f, times = s * 3.0f, over = s / 4.0f, negated = -s,
                   reciprocal = 2.0f / s;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 6; ++i)
        {
            const float x = s.getReadPointer(c)[i];
            EXPECT_EQ(plus.getReadPointer(c)[i], x + 2.0f);
            EXPECT_EQ(minus.getReadPointer(c)[i], x - 2.0f);
            EXPECT_EQ(times.getReadPointer(c)[i], x * 3.0f);
            EXPECT_EQ(over.getReadPointer(c)[i], x / 4.0f);
            EXPECT_EQ(negated.getReadPointer(c)[i], -x);
            EXPECT_EQ(reciprocal.getReadPointer(c)[i], 2.0f / x);
        }
}

TEST(Signal, DivisionByScalarZeroRaisesTheKernelError)
{
    // A scalar divisor of zero has to surface as a std::runtime_error carrying the kernel's
    // prefix, not as a signal full of infinities.
    try
    {
        (void)(ramp(1, 3) / 0.0f);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_TRUE(startsWithKernelPrefix(error)) << error.what();
    }
}

TEST(Signal, InPlaceAddition)
{
    Signal32 sum = ramp(2, 4);
    // Channel 1 begins with 100 + 101 = 201 and rises by 2 for each sample.
    sum += ramp(2, 4, 1.0f);
    EXPECT_EQ(row(sum, 1), (std::vector<float>{201, 203, 205, 207}));

    Signal32 empty;
    const Signal32 right = ramp(2, 4);
    // With nothing on the left, += takes over the right operand by sharing its block. The next +=
    // must then separate the two before it adds, otherwise right would be doubled along with the
    // sum.
    empty += right;
    EXPECT_TRUE(empty.sharesStorageWith(right));
    EXPECT_EQ(empty.getNumChannels(), 2);
    empty += right;
    EXPECT_FALSE(empty.sharesStorageWith(right));
    EXPECT_EQ(row(empty, 0), (std::vector<float>{0, 2, 4, 6}));
    EXPECT_EQ(row(right, 0), (std::vector<float>{0, 1, 2, 3}));

    // Two channels without samples count as nothing too, so the result takes on the 4 samples of
    // the right operand.
    Signal32 noSamples(2, 0);
    noSamples += right;
    EXPECT_EQ(noSamples.getNumSamples(), 4);
}

TEST(Signal, ElementWiseFunctions)
{
    const Signal32 s = oneChannel({-4, -0.5f, 0.25f, 1, 9});
    EXPECT_EQ(row(Signal32::abs(s), 0), (std::vector<float>{4, 0.5f, 0.25f, 1, 9}));
    EXPECT_EQ(row(Signal32::sqr(s), 0), (std::vector<float>{16, 0.25f, 0.0625f, 1, 81}));
    EXPECT_EQ(row(Signal32::reverse(s), 0), (std::vector<float>{9, 1, 0.25f, -0.5f, -4}));
    EXPECT_EQ(row(Signal32::bound(s, -1, 2), 0), (std::vector<float>{-1, -0.5f, 0.25f, 1, 2}));
    // lowerBound raises what lies below the limit and upperBound lowers what lies above it, so
    // with a limit of 0 one clears the negative values and the other the positive ones.
    EXPECT_EQ(row(Signal32::lowerBound(s, 0), 0), (std::vector<float>{0, 0, 0.25f, 1, 9}));
    EXPECT_EQ(row(Signal32::upperBound(s, 0), 0), (std::vector<float>{-4, -0.5f, 0, 0, 0}));
    // abs comes first because -4 and -0.5 have no real root. The logarithm further down gets them
    // unchanged and must answer with NaN instead of an error.
    const auto roots = row(Signal32::sqrt(Signal32::abs(s)), 0);
    EXPECT_EQ(roots[0], 2.0f);
    EXPECT_EQ(roots[4], 3.0f);
    const auto logs = row(Signal32::log(s), 0);
    EXPECT_TRUE(std::isnan(logs[0]));
    EXPECT_FLOAT_EQ(logs[4], std::log(9.0f));
}

TEST(Signal, DecibelConversions)
{
    // Decibels are 20 * log10(gain): 1 gives 0, 10 gives 20 and 0.5 gives about -6.0206. A gain of
    // 0 gives minus infinity; it is neither an error nor clamped to a floor.
    const Signal32 s = oneChannel({1, 0, 10, 0.5f});
    const auto decibels = row(Signal32::toDecibel(s), 0);
    EXPECT_EQ(decibels[0], 0.0f);
    EXPECT_EQ(decibels[1], -INFINITY);
    EXPECT_NEAR(decibels[2], 20.0f, 1e-5);
    EXPECT_NEAR(decibels[3], -6.0206f, 1e-4);
    // The way back is 10^(dB / 20). Only 0 dB is expected to be exact, the other two leave room
    // for rounding.
    const auto gains = row(Signal32::fromDecibel(oneChannel({20, 0, -6.0206f})), 0);
    EXPECT_NEAR(gains[0], 10.0f, 1e-5);
    EXPECT_EQ(gains[1], 1.0f);
    EXPECT_NEAR(gains[2], 0.5f, 1e-5);
}

TEST(Signal, ExtractSectionAndChannels)
{
    const Signal32 s = ramp(3, 10);
    // The arguments are the first sample and the length, so samples 4 to 6 are taken from all
    // three channels.
    const Signal32 section = s.extractSection(4, 3);
    EXPECT_EQ(section.getNumChannels(), 3);
    EXPECT_EQ(row(section, 2), (std::vector<float>{204, 205, 206}));
    const Signal32 channels = s.extractChannels(1, 2);
    EXPECT_EQ(channels.getNumChannels(), 2);
    EXPECT_EQ(row(channels, 0), row(s, 1));
    EXPECT_EQ(row(channels, 1), row(s, 2));
}

TEST(Signal, CreateMultichannelSignal)
{
    const Signal32 s = ramp(3, 4);
    // A count of 1 hands back the signal itself with all its channels and shared storage. It does
    // not reduce three channels to one.
    const Signal32 same = s.createMultichannelSignal(1);
    EXPECT_EQ(same.getNumChannels(), 3);
    EXPECT_TRUE(same.sharesStorageWith(s));
    const Signal32 copies = ramp(1, 4).createMultichannelSignal(3);
    EXPECT_EQ(copies.getNumChannels(), 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(row(copies, c), (std::vector<float>{0, 1, 2, 3}));
}

TEST(Signal, Concatenate)
{
    const Signal32 joined = Signal32::concatenate(ramp(2, 3), ramp(2, 2, 50.0f));
    EXPECT_EQ(joined.getNumSamples(), 5);
    EXPECT_EQ(row(joined, 1), (std::vector<float>{100, 101, 102, 150, 151}));

    // The channel count comes from the left operand while the lengths add up, so an empty left
    // side gives 0 channels with 0 + 5 samples.
    const Signal32 fromEmpty = Signal32::concatenate(Signal32::empty, ramp(2, 5));
    EXPECT_EQ(fromEmpty.getNumChannels(), 0);
    EXPECT_EQ(fromEmpty.getNumSamples(), 5);

    const Signal32 withEmpty = Signal32::concatenate(ramp(2, 3), Signal32::empty);
    EXPECT_EQ(row(withEmpty, 1), (std::vector<float>{100, 101, 102}));
}

TEST(Signal, CombineChannels)
{
    Signal32 s(3, 3);
    // The last column is negative in all channels, so a maximum that started from 0 would give 0
    // there and not -1.
    const float values[3][3] = {{1, 5, -2}, {3, 0, -1}, {2, 4, -3}};
    for (int c = 0; c < 3; ++c)
        std::copy(values[c], values[c] + 3, s.getWritePointer(c));
    const Signal32 sum = Signal32::sumChannels(s);
    EXPECT_EQ(sum.getNumChannels(), 1);
    EXPECT_EQ(row(sum, 0), (std::vector<float>{6, 9, -6}));
    EXPECT_EQ(row(Signal32::getPointwiseMaxOfChannels(s), 0), (std::vector<float>{3, 5, -1}));
}

TEST(Signal, Decimate)
{
    const Signal32 s = oneChannel({0, 1, 2, 3, 4});
    // The length is floor(5 / 2) = 2, so sample 4 is left out although its index is a multiple of
    // the factor. With factor 3 one value remains for the same reason, and factor 1 returns a
    // sharing copy.
    EXPECT_EQ(row(s.decimate(2), 0), (std::vector<float>{0, 2}));
    EXPECT_TRUE(s.decimate(1).sharesStorageWith(s));
    EXPECT_EQ(row(s.decimate(3), 0), (std::vector<float>{0}));

    // floor(33 / 2) = 16 fills a row exactly: the 17th value must not spill into the next row.
    Signal32 two = ramp(2, 33);
    const Signal32 halved = two.decimate(2);
    EXPECT_EQ(halved.getNumSamples(), 16);
    EXPECT_EQ(halved.getReadPointer(1)[0], 100.0f);
    EXPECT_EQ(halved.getReadPointer(0)[15], 30.0f);
}

TEST(Signal, Statistics)
{
    const Signal32 s = oneChannel({3, 1, 2, 4});
    // For an even count the median is the upper of the two middle values and not their mean:
    // sorted 1, 2, 3, 4 gives 3, not 2.5.
    EXPECT_EQ(s.getMedianValues(), std::vector<float>{3});
    EXPECT_EQ(row(s, 0), (std::vector<float>{3, 1, 2, 4})); // the median sorts a copy
    EXPECT_EQ(oneChannel({3, 1, 2}).getMedianValues(), std::vector<float>{2});
    EXPECT_EQ(s.getSums(), std::vector<float>{10});
    // The squares 9 + 1 + 4 + 16 make 30, divided by 4 samples.
    EXPECT_FLOAT_EQ(s.getRmsLevels()[0], std::sqrt(30.0f / 4));

    Signal32 two(2, 2);
    two.getWritePointer(0)[0] = 3;
    two.getWritePointer(0)[1] = 3;
    two.getWritePointer(1)[0] = 1;
    two.getWritePointer(1)[1] = -1;
    // The overall level averages the channels' mean squares, not their levels: (9 + 1) / 2 = 5
    // under the root, whereas averaging the levels 3 and 1 would give 2.
    EXPECT_FLOAT_EQ(two.getRmsLevel(), std::sqrt(5.0f));
    EXPECT_EQ(two.getMaxLevels(), (std::vector<float>{3, 1}));
    EXPECT_EQ(two.getMinLevels(), (std::vector<float>{3, -1}));
    // The maximum is signed, so -5 does not count as 5.
    EXPECT_EQ(oneChannel({-5, 1}).getMaxLevels(), std::vector<float>{1});
}

TEST(Signal, StatisticsOfSignalsWithoutSamples)
{
    // Without channels the overall level is NaN, while channels that exist but have no samples
    // report a level and a sum of 0 each.
    EXPECT_TRUE(std::isnan(Signal32::empty.getRmsLevel()));
    const Signal32 noSamples(2, 0);
    EXPECT_EQ(noSamples.getRmsLevels(), (std::vector<float>{0, 0}));
    EXPECT_EQ(noSamples.getSums(), (std::vector<float>{0, 0}));
    // A maximum, minimum or median of no samples has no value to report, so these throw.
    EXPECT_THROW(noSamples.getMaxLevels(), std::runtime_error);
    EXPECT_THROW(noSamples.getMinLevels(), std::runtime_error);
    EXPECT_THROW(noSamples.getMedianValues(), std::runtime_error);
    // Without channels there is no row that could fail, so the result is just an empty list.
    EXPECT_TRUE(Signal32::empty.getMaxLevels().empty());
}

TEST(Signal, PrecisionConversions)
{
    Signal64 wide(2, 3);
    wide.getWritePointer(1)[2] = 1.0 / 3.0;
    // 1e300 lies beyond the range of float, so narrowing turns it into infinity instead of raising
    // an error.
    wide.getWritePointer(0)[0] = 1e300;
    const Signal32 narrow = wide.toSignal32();
    EXPECT_EQ(narrow.getNumChannels(), 2);
    EXPECT_EQ(narrow.getReadPointer(1)[2], 1.0f / 3.0f);
    EXPECT_EQ(narrow.getReadPointer(0)[0], INFINITY);
    const Signal64 back = narrow.toSignal64();
    // Widening brings no digits back: the result is one third as rounded to float, not 1.0 / 3.0.
    EXPECT_EQ(back.getReadPointer(1)[2], double(1.0f / 3.0f));
    EXPECT_EQ(Signal32(3, 0).toSignal64().getNumChannels(), 3);
}

TEST(Signal, ComplexConversions)
{
    const Signal32 real = oneChannel({1, -2, 0.5f});
    const ComplexSignal32 complex = real.toComplex();
    EXPECT_EQ(complex.getReadPointer(0)[1], std::complex<float>(-2, 0));

    ComplexSignal32 bins(1, 2);
    // 3 + 4i has magnitude 5, and its phase is atan2(imaginary, real). The second bin, -i, points
    // straight down with magnitude 1.
    bins.getWritePointer(0)[0] = {3, 4};
    bins.getWritePointer(0)[1] = {0, -1};
    EXPECT_EQ(row(bins.getMagnitudeSignal(), 0), (std::vector<float>{5, 1}));
    EXPECT_EQ(row(bins.getPhaseSignal(), 0), (std::vector<float>{std::atan2(4.0f, 3.0f), std::atan2(-1.0f, 0.0f)}));

    // Going through cosine and sine rounds again, so the round trip is compared with a tolerance.
    const ComplexSignal32 polar = ComplexSignal32::fromPolar(bins.getMagnitudeSignal(), bins.getPhaseSignal());
    EXPECT_NEAR(polar.getReadPointer(0)[0].real(), 3.0f, 1e-6);
    EXPECT_NEAR(polar.getReadPointer(0)[0].imag(), 4.0f, 1e-6);
}

TEST(Signal, SetFromPolarKeepsOrReplacesStorage)
{
    const Signal32 magnitudes = oneChannel({2, 1});
    const Signal32 phases = oneChannel({0, 1.5707963f});
    ComplexSignal32 target(1, 2);
    const auto* block = target.getReadPointer(0);
    // Its only task is to hold target's block, which forces setFromPolar to find new storage.
    const ComplexSignal32 sharer = target;
    target.setFromPolar(magnitudes, phases);
    EXPECT_NE(target.getReadPointer(0), block); // shared, so separated before writing
    EXPECT_EQ(target.getReadPointer(0)[0], std::complex<float>(2, 0));

    // A target of another shape takes on the shape of its inputs, so 3 x 7 becomes 1 x 2. The
    // phase of a quarter turn puts the second value at about 0 + 1i.
    ComplexSignal32 other(3, 7);
    other.setFromPolar(magnitudes, phases);
    EXPECT_EQ(other.getNumChannels(), 1);
    EXPECT_EQ(other.getNumSamples(), 2);
    EXPECT_NEAR(other.getReadPointer(0)[1].imag(), 1.0f, 1e-6);
}

TEST(Signal, ComplexArithmetic)
{
    using C = std::complex<float>;
    ComplexSignal32 a(1, 2), b(1, 2);
    a.getWritePointer(0)[0] = {1, 2};
    a.getWritePointer(0)[1] = {0, 1};
    b.getWritePointer(0)[0] = {3, -1};
    b.getWritePointer(0)[1] = {0, 1};
    // (1 + 2i)(3 - i) = 3 - i + 6i + 2 = 5 + 5i, and i * i = -1 for the second bin.
    const ComplexSignal32 product = a * b, difference = a - b;
    EXPECT_EQ(product.getReadPointer(0)[0], C(5, 5));
    EXPECT_EQ(product.getReadPointer(0)[1], C(-1, 0));
    EXPECT_EQ(difference.getReadPointer(0)[0], C(-2, 3));
    ComplexSignal32 sum;
    // As with real signals, the first += only shares a's block, so the second must separate before
    // adding or a would change.
    sum += a;
    EXPECT_TRUE(sum.sharesStorageWith(a));
    sum += b;
    EXPECT_EQ(sum.getReadPointer(0)[0], C(4, 1));
    EXPECT_EQ(a.getReadPointer(0)[0], C(1, 2));
}
} // namespace signalTest
