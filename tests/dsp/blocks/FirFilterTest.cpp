/*
 * Streams seeded noise through FirFilter in blocks of many lengths and compares the joined output
 * with a convolution computed separately in double. The usual path is: build a response, cut the
 * stream into blocks, push them through one filter in order, join the pieces and bound the largest
 * error. Long responses use a sparse form instead, whose reference stays cheap. Other tests
 * compare two filters with one another, or watch counters of plans, allocations and touched pages
 * around the processing calls. A filter keeps its history between calls, so block order matters,
 * and a test that wants silence must reset the filter or make a new one.
 */
#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/signal/Signal32.h"
#include "tests/support/MallocCount.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using zelvane::test::noise;

using velmor::audio::FftPlanner;
using velmor::audio::FirFilter;
using velmor::audio::Signal32;

namespace
{

// A decaying random response with unit energy per channel, so outputs stay near unit level.
Signal32 response(int channels, int length, unsigned seed)
{
    // The seed fixes the noise, so the same arguments give the same response in each run. Tests
    // that need two different signals therefore pass different seeds.
    Signal32 h = noise(channels, length, seed);
    for (int c = 0; c < channels; ++c)
    {
        // Energy is summed after the decay has been applied, so scaling by its root needs a second
        // loop once the sum is complete. A one-tap response shows it: the decay factor is 1, the
        // energy is p[0] squared, and the tap ends as 1 or -1. The sum must not be zero, as it
        // divides every sample.
        double energy = 0;
        float* p = h.getWritePointer(c);
        for (int i = 0; i < length; ++i)
        {
            // Since -3.0 is a double, the product and the division are done in floating point and
            // not truncated. The factor starts at 1, is exp(-1.5), about 0.22, halfway, and comes
            // close to exp(-3), about 0.05, at the last tap.
            p[i] *= static_cast<float>(std::exp(-3.0 * i / length));
            energy += static_cast<double>(p[i]) * p[i];
        }
        for (int i = 0; i < length; ++i)
            p[i] = static_cast<float>(p[i] / std::sqrt(energy));
    }
    return h;
}

Signal32 impulse(int length, int position)
{
    // The position must lie inside the length. The shortest response with a delay of d samples is
    // thus impulse(d + 1, d), with its single non-zero tap at the very end.
    Signal32 h(1, length, 0.0f);
    h.getWritePointer(0)[position] = 1.0f;
    return h;
}

// Causal convolution in double: y[n] = sum_k h[k] x[n - k].
std::vector<double> convolve(const float* x, int n, const float* h, int taps)
{
    std::vector<double> y(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i)
    {
        double sum = 0;
        // The second condition stops at the first input sample, so whatever came before the stream
        // counts as silence. With two taps, y[0] is h[0] x[0] and y[1] is h[0] x[1] + h[1] x[0].
        // The cost grows with n times taps, which is why the longest responses are checked in
        // other ways.
        for (int k = 0; k < taps && k <= i; ++k)
            sum += static_cast<double>(h[k]) * x[i - k];
        y[static_cast<size_t>(i)] = sum;
    }
    return y;
}

// Block lengths from a repeating pattern until total samples are covered.
std::vector<int> blocksFrom(const std::vector<int>& pattern, int total)
{
    std::vector<int> blocks;
    for (size_t i = 0; total > 0; ++i)
    {
        // The last block is cut so that the lengths add up to exactly the total. The pattern {512,
        // 500} over 6000 samples gives five pairs, 5060 samples, then 512, then 428 in place of
        // 500. The pattern must hold at least one entry, for the modulo, and positive lengths, or
        // the total would not shrink.
        const int b = std::min(pattern[i % pattern.size()], total);
        blocks.push_back(b);
        total -= b;
    }
    return blocks;
}

std::vector<int> randomBlocks(int total, unsigned seed)
{
    // A fixed seed makes the random lengths repeat from run to run with the same standard library.
    // Another library may map the generator to different lengths, so no test may rely on
    // particular values.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, 3000);
    std::vector<int> pattern;
    for (int i = 0; i < 200; ++i)
        pattern.push_back(length(random));
    return blocksFrom(pattern, total);
}

// Runs the filter block by block and joins the outputs of response r.
std::vector<Signal32> streamMultiple(FirFilter& filter, const Signal32& x, const std::vector<int>& blocks)
{
    // There is no reset here: a second call with the same filter carries on from the history the
    // first one left. Tests use this on purpose, to fill a filter with old input before they reset
    // it.
    std::vector<Signal32> joined;
    int start = 0;
    for (int b : blocks)
    {
        const auto outputs = filter.processMultiple(x.extractSection(start, b));
        // The checks inside this helper are EXPECT and not ASSERT, because a fatal assertion
        // returns without a value and so compiles only in functions that return void.
        EXPECT_EQ(static_cast<int>(outputs.size()), filter.getNumResponses());
        // The number of outputs is known once the first block has been processed, so the joined
        // signals are made then, at the full length of x. Later blocks are copied in at their own
        // offset. With no blocks at all the result is an empty vector, which is why callers check
        // its size before they index it.
        if (joined.empty())
            joined.assign(outputs.size(), Signal32(x.getNumChannels(), x.getNumSamples()));
        for (size_t r = 0; r < outputs.size(); ++r)
        {
            EXPECT_EQ(outputs[r].getNumSamples(), b);
            for (int c = 0; c < outputs[r].getNumChannels(); ++c)
                std::copy(outputs[r].getReadPointer(c), outputs[r].getReadPointer(c) + b,
                          joined[r].getWritePointer(c) + start);
        }
        start += b;
    }
    return joined;
}

double maxError(const Signal32& got, int channel, const std::vector<double>& expected)
{
    // The length of the expected vector sets how many samples are compared, so the received signal
    // must be at least that long.
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(got.getReadPointer(channel)[i] - expected[i]));
    return worst;
}

struct ConvolutionCase
{
    // The name becomes the end of the generated test's name. GoogleTest accepts only letters,
    // digits and underscores there, and no two cases of one suite may share a name.
    std::string name;
    int responseLength;
    std::vector<int> pattern; // empty: random block lengths
};

std::ostream& operator<<(std::ostream& out, const ConvolutionCase& c)
{
    // GoogleTest uses this operator when it prints the parameter, so a failing case shows its name
    // and not a dump of the struct's bytes.
    return out << c.name;
}
} // namespace

class FirFilterAgainstDirectConvolution : public ::testing::TestWithParam<ConvolutionCase>
{
};

TEST_P(FirFilterAgainstDirectConvolution, StreamEqualsOneContinuousConvolution)
{
    const ConvolutionCase& c = GetParam();
    // The stream outlasts the response more than twice over, so the last taps work on real input
    // for a good part of it. With 1000 taps the 6000 minimum applies, as 2 * 1000 + 3000 is only
    // 5000; with 17000 taps the stream has 37000 samples.
    const int total = std::max(6000, 2 * c.responseLength + 3000);
    const Signal32 x = noise(2, total, 11u);
    const Signal32 h = response(2, c.responseLength, 12u);
    FirFilter filter(h);
    const auto blocks = c.pattern.empty() ? randomBlocks(total, 13u) : blocksFrom(c.pattern, total);
    const auto y = streamMultiple(filter, x, blocks);
    // This one is fatal, because y[0] is read right below and must exist.
    ASSERT_EQ(y.size(), 1u);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto expected = convolve(x.getReadPointer(ch), total, h.getReadPointer(ch), c.responseLength);
        EXPECT_LT(maxError(y[0], ch, expected), 2e-5) << c.name << " channel " << ch;
    }
}

// A room-length response: its tables and history fill whole huge pages, and a stream a few times
// the history long has its frames read in place and, where they wrap round the history, copied.
// Direct sums at samples spread over the stream check it, at a power-of-two block with its head
// partition and at uneven blocks.
TEST(FirFilter, ALongResponseOverALongStreamEqualsDirectSums)
{
    constexpr int taps = 65520;
    constexpr int total = 600000;
    const Signal32 x = noise(2, total, 21u);
    const Signal32 h = response(2, taps, 22u);
    for (const std::vector<int>& pattern : {std::vector<int>{512}, std::vector<int>{1000, 333, 4096}})
    {
        FirFilter filter(h, 512);
        const auto y = streamMultiple(filter, x, blocksFrom(pattern, total));
        ASSERT_EQ(y.size(), 1u);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* input = x.getReadPointer(ch);
            const float* taps0 = h.getReadPointer(ch);
            double worst = 0;
            // A full reference would need about 39 thousand million products per channel. Probing
            // every 1201st sample leaves 417 sums. As 1201 is odd, the probes land at changing
            // offsets within a 512-sample block, moving on by 177 each time, instead of testing
            // the same place in every block. The first probe, at 7, has fewer input samples behind
            // it than taps, so the k <= n limit matters there.
            for (int n = 7; n < total; n += 1201)
            {
                double sum = 0;
                for (int k = 0; k < taps && k <= n; ++k)
                    sum += static_cast<double>(taps0[k]) * input[n - k];
                worst = std::max(worst, std::abs(y[0].getReadPointer(ch)[n] - sum));
            }
            EXPECT_LT(worst, 1e-5) << "blocks of " << pattern.front() << ", channel " << ch;
        }
    }
}

// The lengths 128 and 129 lie on either side of what the direct taps cover alone, and the patterns
// mix powers of two, odd sizes and single samples. The lambda at the end names each test after its
// case instead of its index.
INSTANTIATE_TEST_SUITE_P(
    BlockPatterns, FirFilterAgainstDirectConvolution,
    ::testing::Values(ConvolutionCase{"taps1_block1", 1, {1}}, ConvolutionCase{"taps100_block1", 100, {1}},
                      ConvolutionCase{"taps128_block512", 128, {512}}, ConvolutionCase{"taps128_block500", 128, {500}},
                      ConvolutionCase{"taps129_block7", 129, {7}}, ConvolutionCase{"taps600_block1", 600, {1}},
                      ConvolutionCase{"taps600_block512_500", 600, {512, 500}},
                      ConvolutionCase{"taps1000_block13", 1000, {13}},
                      ConvolutionCase{"taps1000_block128", 1000, {128}},
                      ConvolutionCase{"taps3000_block4096", 3000, {4096}},
                      ConvolutionCase{"taps5000_block8192_prime", 5000, {8192, 4099}},
                      ConvolutionCase{"taps5000_mixed", 5000, {1, 1024, 257, 2048, 128, 3, 4096}},
                      ConvolutionCase{"taps9000_random", 9000, {}}, ConvolutionCase{"taps17000_block256", 17000, {256}},
                      ConvolutionCase{"taps17000_random", 17000, {}}),
    [](const ::testing::TestParamInfo<ConvolutionCase>& info) { return info.param.name; });

struct PairedCase
{
    std::string name;
    int channels;
    int responses;
    int responseLength;
    // Chooses the form under test. When false, processMultiple returns one signal per response
    // with all input channels; when true, processSummed returns one signal with one channel per
    // response.
    bool summed;
    std::vector<int> pattern; // empty: random block lengths
};

std::ostream& operator<<(std::ostream& out, const PairedCase& c)
{
    return out << c.name;
}

class FirFilterWithPairedTransforms : public ::testing::TestWithParam<PairedCase>
{
};

// Odd counts leave one signal without a partner; a head of the block's size writes the caller's
// blocks directly; longer responses go through the tail stages.
TEST_P(FirFilterWithPairedTransforms, StreamEqualsOneContinuousConvolution)
{
    const PairedCase& c = GetParam();
    const int total = std::max(6000, 2 * c.responseLength + 3000);
    const Signal32 x = noise(c.channels, total, 61u);
    std::vector<Signal32> responses;
    // Each response is 37 taps shorter than the one before, so every case with several responses
    // also covers unequal lengths: four responses from 720 taps have 720, 683, 646 and 609. The
    // seed moves with r too, so swapped outputs would show as errors.
    for (int r = 0; r < c.responses; ++r)
        responses.push_back(response(c.channels, c.responseLength - 37 * r, 62u + static_cast<unsigned>(r)));
    FirFilter filter(responses, 4096, FirFilter::Transforms::paired);
    const auto blocks = c.pattern.empty() ? randomBlocks(total, 63u) : blocksFrom(c.pattern, total);
    // One flat list holds the reference of every response and channel at r * channels + ch. With
    // three channels, response 1 and channel 2 are at index 5. Both forms below read it: the
    // separate form entry by entry, the summed form by adding the entries of one response.
    std::vector<std::vector<double>> expected(static_cast<size_t>(c.responses * c.channels));
    for (int r = 0; r < c.responses; ++r)
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const Signal32& h = responses[static_cast<size_t>(r)];
            expected[static_cast<size_t>(r * c.channels + ch)] =
                convolve(x.getReadPointer(ch), total, h.getReadPointer(ch), h.getNumSamples());
        }
    if (!c.summed)
    {
        const auto y = streamMultiple(filter, x, blocks);
        ASSERT_EQ(static_cast<int>(y.size()), c.responses);
        for (int r = 0; r < c.responses; ++r)
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_LT(maxError(y[static_cast<size_t>(r)], ch, expected[static_cast<size_t>(r * c.channels + ch)]),
                          2e-5)
                    << "response " << r << " channel " << ch;
        return;
    }
    // In the summed form a channel of the output stands for a response and no longer for an input
    // channel. The signal joined here therefore has as many channels as there are responses,
    // whatever the width of x.
    Signal32 y(c.responses, total);
    int start = 0;
    for (int b : blocks)
    {
        const Signal32 out = filter.processSummed(x.extractSection(start, b));
        ASSERT_EQ(out.getNumChannels(), c.responses);
        for (int r = 0; r < c.responses; ++r)
            std::copy(out.getReadPointer(r), out.getReadPointer(r) + b, y.getWritePointer(r) + start);
        start += b;
    }
    for (int r = 0; r < c.responses; ++r)
    {
        // Output r must be the sum over input channels of that channel convolved with the same
        // channel of response r. One output can gather the rounding of several convolutions, so
        // its bound is 3e-5 where the separate form has 2e-5.
        std::vector<double> sum(static_cast<size_t>(total), 0.0);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
                sum[static_cast<size_t>(i)] +=
                    expected[static_cast<size_t>(r * c.channels + ch)][static_cast<size_t>(i)];
        EXPECT_LT(maxError(y, r, sum), 3e-5) << "output " << r;
    }
}

// Three channels with two responses give an odd number of inputs but six outputs, an even number,
// while mono with three responses gives one input and three outputs. So the unpaired signal turns
// up on the input side, the output side or both.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FirFilterWithPairedTransforms,
    ::testing::Values(PairedCase{"stereo_4responses_720taps_block1024", 2, 4, 720, false, {1024}},
                      PairedCase{"stereo_2responses_720taps_block512_500", 2, 2, 720, false, {512, 500}},
                      PairedCase{"three_channels_2responses_5000taps_random", 3, 2, 5000, false, {}},
                      PairedCase{"mono_3responses_3000taps_block256", 1, 3, 3000, false, {256}},
                      PairedCase{"mono_1response_700taps_block128", 1, 1, 700, false, {128}},
                      PairedCase{"summed_stereo_3responses_2000taps_block512", 2, 3, 2000, true, {512}},
                      PairedCase{"summed_mono_2responses_9000taps_random", 1, 2, 9000, true, {}}),
    [](const ::testing::TestParamInfo<PairedCase>& info) { return info.param.name; });

// Real transforms pack a channel's own sample pairs, never two channels: a silent channel beside
// a loud one comes out exactly silent, through every stage and with or without a head stage.
TEST(FirFilter, ASilentChannelBesideALoudOneStaysExactlySilent)
{
    for (const int blockSize : {512, 300})
    {
        FirFilter filter(response(2, 20000, 81u), 1024);
        Signal32 x = noise(2, 40000, 82u);
        std::fill_n(x.getWritePointer(1), x.getNumSamples(), 0.0f);
        // Failures are counted and reported once per block size, as a fault here could otherwise
        // print thousands of messages. The comparison below is with exact zero; a negative zero
        // compares equal to it and passes.
        int nonZeroSamples = 0;
        for (int start = 0; start < x.getNumSamples(); start += blockSize)
        {
            // The last block is shorter, as neither size divides 40000: blocks of 512 leave 64
            // samples and blocks of 300 leave 100.
            const int length = std::min(blockSize, x.getNumSamples() - start);
            const std::vector<Signal32> y = filter.processMultiple(x.extractSection(start, length));
            for (int i = 0; i < length; ++i)
            {
                if (y.front().getReadPointer(1)[i] != 0.0f)
                    ++nonZeroSamples;
            }
        }
        EXPECT_EQ(nonZeroSamples, 0) << "blocks of " << blockSize;
    }
}

TEST(FirFilter, PairedTransformsPlanAsManyTransformsAsRealOnes)
{
    const std::vector<Signal32> responses{response(2, 3000, 71u), response(2, 3000, 72u)};
    const long before = FftPlanner::getPlanCount();
    FirFilter real(responses, 1024);
    // The plan count is static and runs on across filters, so only differences mean anything. This
    // one has to be taken before the paired filter is made; the check below then covers both
    // filters, and twice the first figure means that the second planned just as many.
    const long realPlans = FftPlanner::getPlanCount() - before;
    FirFilter paired(responses, 1024, FirFilter::Transforms::paired);
    EXPECT_EQ(FftPlanner::getPlanCount() - before, 2 * realPlans);
}

TEST(FirFilter, ImpulsesReproduceAndDelayTheInputInEveryPattern)
{
    const Signal32 x = noise(1, 9000, 21u);
    for (const auto& pattern : std::vector<std::vector<int>>{{1}, {512}, {500}, {512, 500}, {4096}, {97, 2048}})
    {
        for (int delay : {0, 1000})
        {
            // A delay of 0 gives a single tap of 1, a plain copy of the input. A delay of 1000
            // gives 1001 taps, of which the last is 1, so the output has to come through the later
            // taps of the response.
            FirFilter filter(impulse(delay + 1, delay));
            const auto y = streamMultiple(filter, x, blocksFrom(pattern, x.getNumSamples()));
            for (int i = 0; i < x.getNumSamples(); ++i)
            {
                // Until the delay has passed, the output must be silence. With a delay of 1000,
                // sample 999 is 0 and sample 1000 is the first input sample.
                const float expected = i >= delay ? x.getReadPointer(0)[i - delay] : 0.0f;
                ASSERT_NEAR(y[0].getReadPointer(0)[i], expected, 1e-6f)
                    << "delay " << delay << " block " << pattern.front() << " sample " << i;
            }
        }
    }
}

TEST(FirFilter, HeadPartitionAndDirectHeadAgree)
{
    // A 512-sample block uses the head partition, a 500-sample block the direct path.
    const Signal32 x = noise(1, 6000, 31u);
    const Signal32 h = response(1, 1000, 32u);
    FirFilter a(h), b(h);
    // Eleven blocks of 512 make 5632 samples, so the stream ends with a block of 368, which is no
    // power of two. The other filter gets twelve whole blocks of 500.
    const auto ya = streamMultiple(a, x, blocksFrom({512}, 6000));
    const auto yb = streamMultiple(b, x, blocksFrom({500}, 6000));
    for (int i = 0; i < 6000; ++i)
        ASSERT_NEAR(ya[0].getReadPointer(0)[i], yb[0].getReadPointer(0)[i], 1e-5f) << i;
}

TEST(FirFilter, MultipleResponsesOfUnequalLengthArePadded)
{
    const Signal32 x = noise(2, 8000, 41u);
    const std::vector<Signal32> responses{response(2, 300, 42u), response(2, 2500, 43u), response(2, 50, 44u)};
    // The filter starts with one response of 300 taps and is then given three, the longest of
    // 2500, so the call must cope with a larger count and a greater length at once.
    FirFilter filter(responses.front());
    filter.setMultipleIRs(responses);
    ASSERT_EQ(filter.getNumResponses(), 3);
    const auto y = streamMultiple(filter, x, blocksFrom({333, 1024}, 8000));
    ASSERT_EQ(y.size(), 3u);
    for (size_t r = 0; r < responses.size(); ++r)
        for (int c = 0; c < 2; ++c)
        {
            // The reference uses each response at its own length. The padded taps must therefore
            // add nothing: the 50-tap response has to sound as if it were alone in the filter.
            const auto expected =
                convolve(x.getReadPointer(c), 8000, responses[r].getReadPointer(c), responses[r].getNumSamples());
            EXPECT_LT(maxError(y[r], c, expected), 2e-5) << "response " << r << " channel " << c;
        }
}

TEST(FirFilter, SummedFormIsAMatrixOfFilters)
{
    // Two input channels, four two-channel responses: four output channels.
    const int total = 7000;
    const Signal32 x = noise(2, total, 51u);
    std::vector<Signal32> responses;
    // The responses have 700, 1100, 1500 and 1900 taps, so the rows of the matrix differ in length
    // as well as in content.
    for (unsigned r = 0; r < 4; ++r)
        responses.push_back(response(2, 700 + 400 * static_cast<int>(r), 52u + r));
    FirFilter filter(responses.front());
    filter.setMultipleIRs(responses);
    for (const auto& pattern : std::vector<std::vector<int>>{{512}, {311, 64}})
    {
        // The same filter serves both patterns. Without this reset the second stream would start
        // on the tail of the first, and the reference assumes silence before sample 0.
        filter.reset();
        Signal32 y(4, total);
        int start = 0;
        for (int b : blocksFrom(pattern, total))
        {
            const Signal32 out = filter.processSummed(x.extractSection(start, b));
            ASSERT_EQ(out.getNumChannels(), 4);
            ASSERT_EQ(out.getNumSamples(), b);
            for (int r = 0; r < 4; ++r)
                std::copy(out.getReadPointer(r), out.getReadPointer(r) + b, y.getWritePointer(r) + start);
            start += b;
        }
        for (int r = 0; r < 4; ++r)
        {
            auto expected = convolve(x.getReadPointer(0), total, responses[static_cast<size_t>(r)].getReadPointer(0),
                                     responses[static_cast<size_t>(r)].getNumSamples());
            const auto second =
                convolve(x.getReadPointer(1), total, responses[static_cast<size_t>(r)].getReadPointer(1),
                         responses[static_cast<size_t>(r)].getNumSamples());
            // Output r is channel 0 through the first channel of response r plus channel 1 through
            // its second, so the two references are added before the comparison.
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] += second[i];
            EXPECT_LT(maxError(y, r, expected), 3e-5) << "output " << r << " block " << pattern.front();
        }
    }
}

TEST(FirFilter, ResetAndNewResponseCountRestartFromSilence)
{
    const Signal32 x = noise(1, 5000, 61u);
    const Signal32 h = response(1, 1500, 62u);
    FirFilter fresh(h);
    const auto expected = streamMultiple(fresh, x, blocksFrom({256}, 5000));

    FirFilter used(h);
    // Whole blocks of the size used after the reset: the head partition stays and holds history.
    streamMultiple(used, noise(1, 3072, 63u), blocksFrom({256}, 3072));
    used.reset();
    const auto afterReset = streamMultiple(used, x, blocksFrom({256}, 5000));
    for (int i = 0; i < 5000; ++i)
        ASSERT_NEAR(afterReset[0].getReadPointer(0)[i], expected[0].getReadPointer(0)[i], 1e-6f) << i;

    // Going to two responses empties the history: the stream starts again from silence.
    used.setMultipleIRs({h, h});
    // No reset is called between setting the two responses and this stream, so the match with the
    // fresh filter rests on the change of count alone.
    const auto restarted = streamMultiple(used, x, blocksFrom({256}, 5000));
    ASSERT_EQ(restarted.size(), 2u);
    // Response 1 is compared and not response 0, because it is the one that was just added. Both
    // hold the same taps, so it must equal the output of the one-response filter.
    for (int i = 0; i < 5000; ++i)
        ASSERT_NEAR(restarted[1].getReadPointer(0)[i], expected[0].getReadPointer(0)[i], 1e-6f) << i;
}

// Preview plays on a filter that has played before, export on a new one: after a reset the
// stream must be the new filter's to the last bit, whatever output the stages had computed ahead.
TEST(FirFilter, AfterAResetTheStreamIsANewFiltersSampleForSample)
{
    struct Case
    {
        int channels;
        int length;
        // These two describe the stream played before the reset, and block the one compared after
        // it. In four of the five cases they use different block sizes or end in a cut block, so
        // the reset may come at varied points of the stages' work: 7000 samples in blocks of 300
        // end with one of 100.
        int usedBlock;
        int usedSamples;
        int block;
    };
    for (const Case& c : {Case{1, 1500, 256, 3072, 256}, Case{2, 20000, 300, 7000, 512},
                          Case{2, 20000, 512, 48128, 512}, Case{1, 6000, 1000, 9000, 1024}, Case{2, 3000, 7, 2000, 7}})
    {
        SCOPED_TRACE(std::to_string(c.length) + " taps, used in blocks of " + std::to_string(c.usedBlock) + " for " +
                     std::to_string(c.usedSamples) + ", then blocks of " + std::to_string(c.block));
        const Signal32 h = response(c.channels, c.length, 81u);
        const Signal32 x = noise(c.channels, 12000, 82u);
        FirFilter fresh(h);
        const auto expected = streamMultiple(fresh, x, blocksFrom({c.block}, 12000));
        FirFilter used(h);
        // The output is thrown away; the call is there to fill the history and any output computed
        // ahead. Its noise has another seed than x, so whatever the reset leaves behind would
        // change the samples compared below.
        streamMultiple(used, noise(c.channels, c.usedSamples, 83u), blocksFrom({c.usedBlock}, c.usedSamples));
        used.reset();
        const auto afterReset = streamMultiple(used, x, blocksFrom({c.block}, 12000));
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 12000; ++i)
                ASSERT_EQ(afterReset[0].getReadPointer(ch)[i], expected[0].getReadPointer(ch)[i])
                    << "channel " << ch << " sample " << i;
    }
}

TEST(FirFilter, NewTapsWithAHeadPartitionDoNotCountSectionsTwice)
{
    // Changing the taps while a 512-sample head partition covers the first sections must leave
    // those sections inactive.
    const Signal32 x = noise(1, 12000, 71u);
    const Signal32 first = response(1, 2000, 72u);
    const Signal32 second = response(1, 2000, 73u);
    FirFilter filter(first);
    streamMultiple(filter, noise(1, 4096, 74u), blocksFrom({512}, 4096));
    // Both responses have 2000 taps, so the new one differs in its values and not in its length. A
    // section that ran beside the head partition covering it would add its share twice, an error
    // far above the bound at the end.
    filter.setImpulseResponse(second);
    filter.reset();
    const auto y = streamMultiple(filter, x, blocksFrom({512}, 12000));
    const auto expected = convolve(x.getReadPointer(0), 12000, second.getReadPointer(0), 2000);
    EXPECT_LT(maxError(y[0], 0, expected), 2e-5);
}

TEST(FirFilter, ApplyDirectlyRemovesTheDelayOfALinearPhaseResponse)
{
    Signal32 h(1, 5);
    // The taps are symmetric and sum to 1, so a constant passes unchanged where all five of them
    // meet input. Their centre is tap 2, which makes 2 samples the delay to remove.
    const float taps[] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    std::copy(taps, taps + 5, h.getWritePointer(0));
    FirFilter filter(h);
    const Signal32 constant(1, 300, 0.75f);

    // With the flag true, the constant keeps its level right up to both ends, as though it went on
    // beyond them.
    const Signal32 extended = filter.applyDirectly(constant, true, 0);
    ASSERT_EQ(extended.getNumSamples(), 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_NEAR(extended.getReadPointer(0)[i], 0.75f, 1e-6f) << i;

    // With the flag false, silence lies beyond the ends. At sample 0 the centred taps meet two
    // samples before the start, so 0.1 + 0.2 + 0.4 = 0.7 of the level remains. At sample 1 one tap
    // is lost, which leaves 0.9. The far end mirrors this, and sample 150 is too far from both
    // ends to lose anything.
    const Signal32 zeroPadded = filter.applyDirectly(constant, false, 0);
    EXPECT_NEAR(zeroPadded.getReadPointer(0)[0], 0.75f * 0.7f, 1e-6f);
    EXPECT_NEAR(zeroPadded.getReadPointer(0)[1], 0.75f * 0.9f, 1e-6f);
    EXPECT_NEAR(zeroPadded.getReadPointer(0)[150], 0.75f, 1e-6f);
    EXPECT_NEAR(zeroPadded.getReadPointer(0)[298], 0.75f * 0.9f, 1e-6f);
    EXPECT_NEAR(zeroPadded.getReadPointer(0)[299], 0.75f * 0.7f, 1e-6f);

    // Aligned with the input: an impulse comes out centred where it went in.
    const Signal32 spike = impulse(301, 200);
    const Signal32 y = filter.applyDirectly(spike, false, 0);
    // With the delay removed, the spike at 200 spreads over 198 to 202, and the largest tap, 0.4,
    // stays at 200.
    for (int i = 198; i <= 202; ++i)
        EXPECT_NEAR(y.getReadPointer(0)[i], taps[i - 198], 1e-6f);
}

namespace
{
// A long response that is zero except at the given taps, and its convolution, cheap to compute
// exactly however long the response is.
struct SparseResponse
{
    // Positions and gains are parallel lists: gains[j] belongs to the tap at positions[j].
    // Positions must be distinct, since toSignal sets a tap while convolve adds one, so a
    // duplicate would count once in the filter and twice in the reference.
    std::vector<int> positions;
    std::vector<float> gains;
    int length;

    Signal32 toSignal(int channels) const
    {
        Signal32 h(channels, length, 0.0f);
        // Every channel after the first has its taps scaled by -0.5, so swapped channels would
        // differ in sign and level. The factor is repeated in convolve and has to stay the same in
        // both places.
        for (int c = 0; c < channels; ++c)
            for (size_t j = 0; j < positions.size(); ++j)
                h.getWritePointer(c)[positions[j]] = gains[j] * (c == 0 ? 1.0f : -0.5f);
        return h;
    }

    std::vector<double> convolve(const float* x, int n, int channel) const
    {
        std::vector<double> y(static_cast<size_t>(n), 0.0);
        for (size_t j = 0; j < positions.size(); ++j)
        {
            const double gain = gains[j] * (channel == 0 ? 1.0 : -0.5);
            // The loop starts at the tap's own position, because earlier outputs would need input
            // from before the stream. The work grows with the number of taps set and not with the
            // length of the response.
            for (int i = positions[j]; i < n; ++i)
                y[static_cast<size_t>(i)] += gain * x[i - positions[j]];
        }
        return y;
    }
};

// Taps on both sides of every section boundary a partition plan could use, up to the length.
SparseResponse sparseResponse(int length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> gain(0.2f, 0.6f);
    SparseResponse h{{}, {}, length};
    for (int boundary = 1; boundary < length; boundary *= 2)
        for (int position : {boundary - 1, boundary, boundary + 1, 3 * boundary - 1})
            if (position < length && (h.positions.empty() || position > h.positions.back()))
                h.positions.push_back(position);
    // The final tap is always present, so the response really reaches its full length. It may
    // already be in the list: for a length of 12 the loop has placed 11. The sort and the removal
    // of duplicates below then leave it there once.
    h.positions.push_back(length - 1);
    std::sort(h.positions.begin(), h.positions.end());
    h.positions.erase(std::unique(h.positions.begin(), h.positions.end()), h.positions.end());
    // This runs after duplicates are gone, so there is one gain per position and the count is
    // final. Each gain is at most about 0.6 divided by the count, so the gains sum to no more than
    // about 0.6 and the output stays below the peak of the input.
    for (size_t j = 0; j < h.positions.size(); ++j)
        h.gains.push_back(gain(random) / static_cast<float>(h.positions.size()));
    return h;
}

struct LongResponseCase
{
    std::string name;
    int responseLength;
    std::vector<int> pattern; // empty: random block lengths
};

std::ostream& operator<<(std::ostream& out, const LongResponseCase& c)
{
    return out << c.name;
}
} // namespace

class FirFilterWithLongResponses : public ::testing::TestWithParam<LongResponseCase>
{
};

TEST_P(FirFilterWithLongResponses, EveryTapLandsOnItsSampleAndResetStartsAgain)
{
    const LongResponseCase& c = GetParam();
    // The stream runs 12000 samples past the response, so even the last tap, at responseLength -
    // 1, contributes to the final 12001 outputs.
    const int total = c.responseLength + 12000;
    const Signal32 x = noise(2, total, 81u);
    const SparseResponse sparse = sparseResponse(c.responseLength, 82u);
    FirFilter filter(sparse.toSignal(2));
    const auto blocks = c.pattern.empty() ? randomBlocks(total, 83u) : blocksFrom(c.pattern, total);
    // Both passes are held to the same reference. The second one passes only if the reset after
    // the first has cleared the history and every output still waiting from the long sections.
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto y = streamMultiple(filter, x, blocks);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LT(maxError(y[0], ch, sparse.convolve(x.getReadPointer(ch), total, ch)), 2e-5)
                << c.name << " pass " << pass << " channel " << ch;
        filter.reset();
    }
}

// The switching pattern moves between sizes with a head, such as 512 and 1024, and sizes without
// one, such as 500 and 37, in the same stream. At 65536 a block is far larger than in the other
// patterns, and the 162000-sample stream ends with one of 30928.
INSTANTIATE_TEST_SUITE_P(
    BlockPatterns, FirFilterWithLongResponses,
    ::testing::Values(
        LongResponseCase{"taps40000_block512", 40000, {512}}, LongResponseCase{"taps40000_block500", 40000, {500}},
        LongResponseCase{"taps40000_block128", 40000, {128}}, LongResponseCase{"taps40000_block2048", 40000, {2048}},
        LongResponseCase{"taps40000_switching", 40000, {512, 512, 500, 1024, 1024, 4096, 37, 512}},
        LongResponseCase{"taps40000_random", 40000, {}}, LongResponseCase{"taps150000_block512", 150000, {512}},
        LongResponseCase{"taps150000_block65536", 150000, {65536}},
        LongResponseCase{"taps200000_block256", 200000, {256}}, LongResponseCase{"taps200000_random", 200000, {}}),
    [](const ::testing::TestParamInfo<LongResponseCase>& info) { return info.param.name; });

TEST(FirFilter, SummedFormWithLongResponses)
{
    const int total = 60000;
    const Signal32 x = noise(2, total, 91u);
    std::vector<SparseResponse> sparse;
    std::vector<Signal32> responses;
    for (unsigned r = 0; r < 3; ++r)
    {
        // The positions depend on the length alone, so the three responses have their taps at the
        // same places. The seed changes the gains, and these tell the outputs apart.
        sparse.push_back(sparseResponse(45000, 92u + r));
        responses.push_back(sparse.back().toSignal(2));
    }
    FirFilter filter(responses.front());
    filter.setMultipleIRs(responses);
    for (const auto& pattern : std::vector<std::vector<int>>{{512}, {700}, {512, 1024, 300}})
    {
        filter.reset();
        Signal32 y(3, total);
        int start = 0;
        for (int b : blocksFrom(pattern, total))
        {
            const Signal32 out = filter.processSummed(x.extractSection(start, b));
            ASSERT_EQ(out.getNumChannels(), 3);
            for (int r = 0; r < 3; ++r)
                std::copy(out.getReadPointer(r), out.getReadPointer(r) + b, y.getWritePointer(r) + start);
            start += b;
        }
        for (int r = 0; r < 3; ++r)
        {
            auto expected = sparse[static_cast<size_t>(r)].convolve(x.getReadPointer(0), total, 0);
            const auto second = sparse[static_cast<size_t>(r)].convolve(x.getReadPointer(1), total, 1);
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] += second[i];
            EXPECT_LT(maxError(y, r, expected), 3e-5) << "output " << r << " block " << pattern.front();
        }
    }
}

TEST(FirFilter, ALongerResponseMidStreamTakesOverFromTheHistory)
{
    // Silence, then noise that starts shortly before the response changes. Output computed ahead
    // with the old taps plays out first; after that the output is the new response applied to
    // everything heard so far, including the input from before the change.
    const int total = 80000, change = 20480, onset = change - 3000;
    // The noise starts at sample 17480. The last tap of the new response, at 49999, first meets it
    // at sample 67479, well inside the 80000 samples, so the whole response is tried on input from
    // before the change.
    Signal32 x = noise(1, total, 101u);
    std::fill(x.getWritePointer(0), x.getWritePointer(0) + onset, 0.0f);
    const Signal32 first = response(1, 3000, 102u);
    const SparseResponse second = sparseResponse(50000, 103u);
    for (const auto& pattern : std::vector<std::vector<int>>{{512}, {640}})
    {
        FirFilter filter(first);
        Signal32 y(1, total);
        int start = 0;
        for (int b : blocksFrom(pattern, total))
        {
            // The change happens only if a block starts exactly there. Sample 20480 is 40 blocks
            // of 512 and 32 blocks of 640, so both patterns reach it; a new pattern would have to
            // divide it as well.
            if (start == change)
                filter.setImpulseResponse(second.toSignal(1));
            const auto out = filter.processMultiple(x.extractSection(start, b));
            std::copy(out[0].getReadPointer(0), out[0].getReadPointer(0) + b, y.getWritePointer(0) + start);
            start += b;
        }
        // The reference applies the new taps to the whole input, as if they had been set from the
        // start. The comparison leaves out the first 2048 samples after the change, where output
        // made with the old taps may still be playing.
        const auto expected = second.convolve(x.getReadPointer(0), total, 0);
        double worst = 0;
        int where = -1;
        for (int i = change + 2048; i < total; ++i)
        {
            const double e = std::abs(y.getReadPointer(0)[i] - expected[static_cast<size_t>(i)]);
            if (e > worst)
            {
                worst = e;
                where = i;
            }
        }
        EXPECT_LT(worst, 2e-5) << "block " << pattern.front() << " sample " << where;
    }
}

TEST(FirFilter, BlockSizeChangesWhileProcessingNeverPlan)
{
    // Every power-of-two size up to the maximum has its head made with the response; sizes past
    // the maximum and other sizes run without a head. None of them plans while processing.
    const int total = 40000;
    const Signal32 x = noise(2, total, 111u);
    const Signal32 h = response(2, 5000, 112u);
    // Of the sizes in the pattern, a maximum of 4096 leaves 500 and 8192 without a head, 1024 adds
    // 2048 and 4096 to those, and 0 leaves none with one. The output must be the same convolution
    // in each case.
    for (int maximum : {4096, 1024, 0})
    {
        FirFilter filter(h);
        filter.setMaximumBlockSize(maximum);
        // Both counters are read after setMaximumBlockSize, as that call may plan heads itself.
        // From here to the checks only processing takes place.
        const long plans = FftPlanner::getPlanCount();
        const long whileProcessing = FftPlanner::getPlansWhileProcessing();
        const auto y = streamMultiple(filter, x, blocksFrom({512, 256, 1024, 4096, 128, 500, 8192, 2048, 512}, total));
        EXPECT_EQ(FftPlanner::getPlansWhileProcessing(), whileProcessing) << "maximum " << maximum;
        EXPECT_EQ(FftPlanner::getPlanCount(), plans) << "maximum " << maximum;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto expected = convolve(x.getReadPointer(ch), total, h.getReadPointer(ch), h.getNumSamples());
            EXPECT_LT(maxError(y[0], ch, expected), 2e-5) << "maximum " << maximum << " channel " << ch;
        }
    }
}

TEST(FirFilter, HeadsArePlannedWithTheResponseOrTheMaximumBlockSize)
{
    const Signal32 h = response(1, 3000, 113u);
    // The sections add up to the response: 128 direct taps, 3 x 128 = 384 and 5 x 512 = 2560 make
    // 3072, enough for 3000 taps. Two tail sizes and the six heads from 128 to 4096 make eight
    // sizes, so 16 plans are expected.
    long plans = FftPlanner::getPlanCount();
    FirFilter filter(h);
    // Tails 128 x 3 and 512 x 5; heads 128 to 4096: two plans each.
    EXPECT_EQ(FftPlanner::getPlanCount(), plans + 2 * (2 + 6));
    plans = FftPlanner::getPlanCount();
    // Raising the maximum keeps the heads that exist and plans the missing sizes alone, four plans
    // and not a full new set.
    filter.setMaximumBlockSize(16384);
    EXPECT_EQ(FftPlanner::getPlanCount(), plans + 2 * 2); // 8192 and 16384 added
    plans = FftPlanner::getPlanCount();
    FirFilter shortResponse(response(1, 128, 114u)); // the direct taps cover it
    EXPECT_EQ(FftPlanner::getPlanCount(), plans);
}

TEST(FirFilter, SettingTheSameResponsesMidStreamChangesNoSample)
{
    // Queued output survives a response or block-size setting in both forms.
    const int total = 30720, change = 10240;
    const Signal32 x = noise(2, total, 121u);
    const std::vector<Signal32> responses{response(2, 3000, 122u), response(2, 3000, 123u)};
    for (const bool summed : {false, true})
    {
        std::vector<Signal32> outputs[2];
        // Run 0 is the undisturbed stream and run 1 the same stream with the settings repeated at
        // sample 10240, the start of the 21st block. The two must match exactly, so output waiting
        // at that point may be neither dropped nor computed afresh with a different rounding.
        for (int run = 0; run < 2; ++run)
        {
            FirFilter filter(responses.front());
            filter.setMultipleIRs(responses);
            for (int start = 0; start < total; start += 512)
            {
                if (run == 1 && start == change)
                {
                    filter.setMultipleIRs(responses);
                    filter.setMaximumBlockSize(2048);
                }
                const Signal32 block = x.extractSection(start, 512);
                // In the separate form only the last response is kept, and its channels are the
                // input channels. In the summed form the channels are the two responses. Both give
                // two channels, so one comparison loop serves both.
                outputs[run].push_back(summed ? filter.processSummed(block) : filter.processMultiple(block).back());
            }
        }
        for (size_t b = 0; b < outputs[0].size(); ++b)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ(outputs[1][b].getReadPointer(c)[i], outputs[0][b].getReadPointer(c)[i])
                        << (summed ? "summed" : "multiple") << " block " << b << " channel " << c << " sample " << i;
    }
}

// With empty wisdom and measured planning, a new response is planned at once by estimate; each
// stage takes its measured plans over at the start of a block in which it runs, and the output
// is the same convolution throughout.
TEST(FirFilter, AFirstUseRunsOnQuickPlansAndTakesThePatientOnesAtABlockStart)
{
    zelvane::test::ScratchFolder folder;
    // The planner's settings are static and outlast this test, so the old rigour is kept here to
    // be put back at the end. The settings have to be made before the filter exists, because its
    // constructor already plans.
    const auto rigour = FftPlanner::getRigour();
    FftPlanner::setWisdomFile(folder.child("fftwf-wisdom"));
    FftPlanner::setRigour(FftPlanner::Rigour::measure);
    FftPlanner::loadWisdom(folder.child("fftwf-wisdom"));
    FftPlanner::setFirstUse(FftPlanner::FirstUse::quickThenPatient);

    const int total = 24000;
    const int block = 1000;
    const Signal32 x = noise(1, total, 121u);
    const Signal32 h = response(1, 5000, 122u);
    // Read before the filter is made, so that measured plans finished at any time from here on
    // count towards the later check.
    const long measured = FftPlanner::getMeasuredPlanCount();
    FirFilter filter(h);
    EXPECT_FALSE(filter.hasFinalPlans());
    Signal32 y(1, total);
    bool waited = false;
    const auto run = [&](int start)
    {
        const auto out = filter.processMultiple(x.extractSection(start, block));
        std::copy(out[0].getReadPointer(0), out[0].getReadPointer(0) + block, y.getWritePointer(0) + start);
    };
    for (int start = 0; start < total; start += block)
    {
        FftPlanner::ProcessingScope scope;
        run(start);
        // Waiting after the fifth block makes the takeover certain and not a matter of timing: 19
        // blocks are still to come, in which the stages can pick up the finished plans. The joined
        // output covers the time before and after, so a jump at the change would exceed the error
        // bound.
        if (start == 4 * block)
        {
            FftPlanner::waitForPatientPlans();
            waited = true;
        }
    }
    ASSERT_TRUE(waited);
    EXPECT_TRUE(filter.hasFinalPlans());
    EXPECT_GT(FftPlanner::getMeasuredPlanCount(), measured);
    const auto expected = convolve(x.getReadPointer(0), total, h.getReadPointer(0), h.getNumSamples());
    EXPECT_LT(maxError(y, 0, expected), 2e-5);

    FftPlanner::setRigour(rigour);
    FftPlanner::loadWisdom(folder.child("missing"));
    FftPlanner::setWisdomFile("");
}

// Everything a block up to the maximum size needs is made with the responses: the first block
// (and every one after) calls no allocator, for direct-only, head-partition and long responses,
// at the block sizes a stream uses (a power of two with its head, an odd one on the direct path).
TEST(FirFilter, TheFirstBlockAllocatesNothing)
{
    struct Case
    {
        int channels;
        int length;
        int block;
    };
    for (const Case& c : {Case{1, 64, 512}, Case{2, 64, 7}, Case{2, 1000, 512}, Case{2, 1000, 300}, Case{1, 20000, 512},
                          Case{2, 20000, 4096}, Case{2, 20000, 1}})
    {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.length) + " taps, blocks of " +
                     std::to_string(c.block));
        FirFilter filter(response(c.channels, c.length, 5));
        const Signal32 input = noise(c.channels, c.block, 9);
        // The output is made beforehand with one signal of the right shape, as the filter has one
        // response. The form of the call that writes into it is used because returning signals by
        // value would itself allocate.
        std::vector<Signal32> outputs(1, Signal32(c.channels, c.block));
        for (int b = 0; b < 3; ++b)
        {
            // The counter is created after the filter, the signals and the trace text, whose
            // allocations are not under test. A new one for each block shows which of the three
            // allocated.
            const zelvane::test::MallocCount count;
            filter.processMultiple(input, outputs);
            EXPECT_EQ(count.getAllocations(), 0) << "block " << b;
        }
    }
}

// The storage of the long sections is written with the responses: their first frames, and the
// frames that wrap round the history, come many blocks into the stream, where a first touch
// would fault on the processing thread. After the first block, a stream several times the
// response long touches no new page, in either form.
TEST(FirFilter, ALongStreamTouchesNoNewPageAfterItsFirstBlock)
{
    // GTEST_SKIP returns from the test, so no page count is compared when this flag is false.
    if (!zelvane::test::touchedPagesAreTheCodes)
        GTEST_SKIP() << zelvane::test::touchedPagesInflated;
    const int length = 65536;
    const int block = 512;
    const Signal32 input = noise(2, block, 9);
    for (const bool summed : {false, true})
    {
        SCOPED_TRACE(summed ? "summed" : "multiple");
        FirFilter filter(std::vector<Signal32>{response(2, length, 5), response(2, length, 6)});
        // Both outputs start empty and live outside the lambda. The first run gives them their
        // storage before the page count is taken, and later runs write to the same objects.
        std::vector<Signal32> outputs;
        Signal32 output;
        const auto run = [&]
        {
            if (summed)
                filter.processSummed(input, output);
            else
                filter.processMultiple(input, outputs);
        };
        run();
        const long pages = zelvane::test::touchedPagesOfThisThread();
        // Four times 65536 samples in blocks of 512 make 512 further blocks, enough for the long
        // sections to run and for the history to wrap several times.
        for (int b = 0; b < 4 * length / block; ++b)
            run();
        EXPECT_EQ(zelvane::test::touchedPagesOfThisThread() - pages, 0);
    }
}
