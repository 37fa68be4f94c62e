// Time stretching: frame sizes and delay, the timing of the first hops, output length against
// the factor, pitch kept, attacks, silence, refused formats, and bypass keeping the stream whole.

#include "dsp/filters/TimeScaleModification.h"
#include "tests/dsp/filters/PitchTimeTestSupport.h"
#include "tests/support/MallocCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <vector>

namespace zelvane::test
{
namespace
{
using velmor::audio::Signal32;
using velmor::audio::TimeScaleModification;

void prepare(TimeScaleModification& stretch, int channels, double rate, float factor)
{
    ASSERT_TRUE(stretch.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
    stretch.setParameterValue(TimeScaleModification::timeScaleFactor, factor, nullptr, false);
}

TEST(TimeScaleModification, FrameSizesAndDelay)
{
    const struct
    {
        double rate;
        int frame;
    } cases[] = {{8000, 512},   {11025, 1024}, {16000, 1024}, {22050, 2048},   {32000, 2048},  {44100, 4096},
                 {48000, 4096}, {88200, 8192}, {96000, 8192}, {176400, 16384}, {192000, 16384}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        TimeScaleModification stretch;
        ASSERT_TRUE(stretch.setFormat(defaultFormat(2, c.rate), defaultFormat(2, c.rate)));
        EXPECT_EQ(stretch.getFrameSize(), c.frame);
        EXPECT_EQ(stretch.getProcessingInfo().processingDelay, c.frame + c.frame / 8);
        EXPECT_EQ(stretch.getProcessingInfo().lengthRatio, 1.0);
    }
}

TEST(TimeScaleModification, RefusesFormatsItCannotKeep)
{
    TimeScaleModification stretch;
    EXPECT_FALSE(stretch.setFormat(defaultFormat(2, 44100), defaultFormat(1, 44100)));
    EXPECT_FALSE(stretch.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
    EXPECT_FALSE(stretch.setFormat(defaultFormat(1, 10), defaultFormat(1, 10)));
    // Unformatted, the stream passes as it is.
    const Signal32 block = noise(1, 100, 1);
    EXPECT_EQ(row(stretch.process(block, false), 0), row(block, 0));
}

TEST(TimeScaleModification, FirstHopsArriveAsTheFramesFill)
{
    // Stretching, the first frame already fills the slots up to its own stretched centre;
    // compressing, the first slot waits for the frame centred at its compressed time.
    const struct
    {
        float factor;
        int first;
        int second;
    } cases[] = {{100.0f, 0, 512}, {200.0f, 2048, 1024}, {50.0f, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.factor);
        TimeScaleModification stretch;
        prepare(stretch, 1, 44100, c.factor);
        EXPECT_EQ(stretch.process(noise(1, 4608, 2), false).getNumSamples(), c.first);
        EXPECT_EQ(stretch.process(noise(1, 1, 3), false).getNumSamples(), c.second);
    }
}

TEST(TimeScaleModification, LengthRatioFollowsTheFactor)
{
    const struct
    {
        float factor;
        double ratio;
    } cases[] = {{25.0f, 0.25}, {50.0f, 0.5}, {100.0f, 1.0}, {200.0f, 2.0}, {400.0f, 4.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.factor);
        TimeScaleModification stretch;
        prepare(stretch, 2, 8000, c.factor);
        EXPECT_DOUBLE_EQ(stretch.getProcessingInfo().lengthRatio, c.ratio);

        // Steady state: the output grows by the factor times the input.
        const int frame = stretch.getFrameSize();
        const Signal32 material = harmonicNotes(2, 16 * 8000, 8000);
        const int first = processInBlocks(stretch, material.extractSection(0, 2 * frame), 256).getNumSamples();
        const int total =
            first +
            processInBlocks(stretch, material.extractSection(2 * frame, 16 * 8000 - 2 * frame), 256).getNumSamples();
        const double grown = static_cast<double>(total - first) / (16 * 8000 - 2 * frame);
        std::cout << "factor " << c.factor << ": output grew by " << grown << " times the input" << std::endl;
        EXPECT_NEAR(grown, c.ratio, 0.01 * c.ratio);
    }
}

TEST(TimeScaleModification, FactorOneHundredReproducesTheInputInPlace)
{
    TimeScaleModification stretch;
    prepare(stretch, 2, 8000, 100.0f);
    const Signal32 input = harmonicNotes(2, 8 * 8000, 8000);
    const Signal32 output = processInBlocks(stretch, input, 333);
    ASSERT_GT(output.getNumSamples(), 6 * 8000);
    const int hop = stretch.getFrameSize() / 8;
    // The first three hops come from the pre-roll frames only.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3 * hop; ++i)
            ASSERT_NEAR(output.getReadPointer(c)[i], input.getReadPointer(c)[i], 1e-5f) << c << " " << i;
    for (int c = 0; c < 2; ++c)
        EXPECT_GT(signalToErrorDb(output.getReadPointer(c), input.getReadPointer(c), output.getNumSamples()), 20.0)
            << "channel " << c;
}

TEST(TimeScaleModification, StretchingKeepsThePitch)
{
    const double rate = 44100;
    for (float factor : {50.0f, 200.0f})
    {
        SCOPED_TRACE(factor);
        TimeScaleModification stretch;
        prepare(stretch, 1, rate, factor);
        const Signal32 output = processInBlocks(stretch, sine(1, 5 * 44100, 440.0, rate), 1024);
        ASSERT_GT(output.getNumSamples(), 20000 + (1 << 15));
        const double frequency = dominantFrequency(output.getReadPointer(0) + 20000, 15, rate);
        EXPECT_NEAR(frequency, 440.0, 0.5);
    }
}

TEST(TimeScaleModification, StretchingKeepsTheLevel)
{
    // Frames whose phases do not fit (noise, a chord's mixed partials, drums) lose energy to the
    // cut-off half of the transform and to the overlap; stretched, the level stays within 0.5 dB
    // anyway.
    const double rate = 44100;
    const int length = 5 * 44100;
    const Signal32 music = musicMix(1, length, rate);
    Signal32 noise(1, length);
    std::mt19937 random(11);
    std::normal_distribution<float> white(0.0f, 0.1f);
    for (int i = 0; i < length; ++i)
        noise.getWritePointer(0)[i] = white(random);
    const auto rms = [](const float* x, int count)
    {
        double sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        return 10.0 * std::log10(sum / count + 1e-30);
    };
    // Compressed, music plays its attacks at their own speed and so rises with their share:
    // that is not measured here.
    const struct
    {
        const Signal32* input;
        float factor;
    } cases[] = {{&music, 150.0f}, {&music, 200.0f}, {&noise, 50.0f}, {&noise, 150.0f}, {&noise, 200.0f}};
    for (const auto& c : cases)
    {
        const Signal32* input = c.input;
        const float factor = c.factor;
        SCOPED_TRACE(::testing::Message() << (input == &music ? "music " : "noise ") << factor);
        TimeScaleModification stretch;
        prepare(stretch, 1, rate, factor);
        const Signal32 output = processInBlocks(stretch, *input, 1024);
        const double ratio = factor / 100.0;
        const int first = 44100;
        const int count = 3 * 44100;
        const int delay = stretch.getProcessingInfo().processingDelay;
        const int from = delay + static_cast<int>(ratio * first);
        const int span = static_cast<int>(ratio * count);
        ASSERT_GE(output.getNumSamples(), from + span);
        const double change = rms(output.getReadPointer(0) + from, span) - rms(input->getReadPointer(0) + first, count);
        std::cout << (input == &music ? "music " : "noise ") << factor << " %: " << change << " dB" << std::endl;
        EXPECT_NEAR(change, 0.0, 0.5);
    }
}

TEST(TimeScaleModification, ClicksLandAtTheStretchedTimeAndStayOne)
{
    // A click at input time t comes out at factor x t (within 3 ms), and once: nothing within
    // 40 ms of it reaches a third of its peak.
    const double rate = 44100;
    const int clicks = 24;
    const int length = 6 * 44100;
    Signal32 input = noise(1, length, 21, 0.001f);
    std::vector<int> at;
    for (int i = 0; i < clicks; ++i)
    {
        // Spaced 0.22 s apart and shifted by odd sample counts so they fall everywhere in a hop.
        at.push_back(13230 + i * 9702 + (i * 173) % 512);
        input.getWritePointer(0)[at.back()] = 0.8f;
    }
    const int tolerance = static_cast<int>(0.003 * rate);
    const int reach = static_cast<int>(0.040 * rate);
    for (float factor : {25.0f, 50.0f, 80.0f, 125.0f, 200.0f, 400.0f})
    {
        SCOPED_TRACE(factor);
        TimeScaleModification stretch;
        prepare(stretch, 1, rate, factor);
        const Signal32 output = processInBlocks(stretch, input, 1000);
        const float* y = output.getReadPointer(0);
        double worstShift = 0.0;
        double worstEcho = 0.0;
        for (int i = 0; i < clicks; ++i)
        {
            const int expected = static_cast<int>(std::lround(at[static_cast<size_t>(i)] * factor / 100.0));
            if (expected + 2 * reach >= output.getNumSamples())
                break;
            int peak = expected - reach;
            for (int j = expected - reach; j < expected + reach; ++j)
                if (std::abs(y[j]) > std::abs(y[peak]))
                    peak = j;
            float echo = 0.0f;
            for (int j = peak - reach; j < peak + reach; ++j)
                if (std::abs(j - peak) > tolerance)
                    echo = std::max(echo, std::abs(y[j]));
            const double shift = 1000.0 * (peak - expected) / rate;
            const double ratio = echo / std::abs(y[peak]);
            if (std::abs(shift) > std::abs(worstShift))
                worstShift = shift;
            worstEcho = std::max(worstEcho, ratio);
            EXPECT_LE(std::abs(peak - expected), tolerance) << "click " << i << " is " << shift << " ms off";
            EXPECT_LT(ratio, 1.0 / 3.0) << "click " << i << " has a copy at " << ratio << " of its peak";
        }
        std::cout << "factor " << factor << ": worst shift " << worstShift << " ms, worst copy " << worstEcho
                  << " of the peak" << std::endl;
    }
}

/** Each click of the input at the sample in at comes out at factor x its time (within 3 ms) and
    once (nothing else within reach, 40 ms unless given, reaches a third of its peak), found on the
    second difference of the output, which keeps clicks and all but removes low tones. */
void expectClicksLandOnce(const Signal32& input, const std::vector<int>& at, float factor, double reachSeconds = 0.040)
{
    const double rate = 44100;
    TimeScaleModification stretch;
    prepare(stretch, 1, rate, factor);
    const Signal32 output = processInBlocks(stretch, input, 1000);
    std::vector<float> edge(static_cast<size_t>(output.getNumSamples()), 0.0f);
    const float* y = output.getReadPointer(0);
    for (size_t j = 2; j < edge.size(); ++j)
        edge[j] = std::abs(y[j] - 2.0f * y[j - 1] + y[j - 2]);
    const int tolerance = static_cast<int>(0.003 * rate);
    const int reach = static_cast<int>(reachSeconds * rate);
    double worstShift = 0.0;
    double worstEcho = 0.0;
    for (size_t i = 0; i < at.size(); ++i)
    {
        const int expected = static_cast<int>(std::lround(at[i] * factor / 100.0));
        if (expected + 2 * reach >= output.getNumSamples())
            break;
        int peak = expected - reach;
        for (int j = expected - reach; j < expected + reach; ++j)
            if (edge[static_cast<size_t>(j)] > edge[static_cast<size_t>(peak)])
                peak = j;
        float echo = 0.0f;
        for (int j = peak - reach; j < peak + reach; ++j)
            if (std::abs(j - peak) > tolerance)
                echo = std::max(echo, edge[static_cast<size_t>(j)]);
        const double shift = 1000.0 * (peak - expected) / rate;
        const double ratio = echo / edge[static_cast<size_t>(peak)];
        if (std::abs(shift) > std::abs(worstShift))
            worstShift = shift;
        worstEcho = std::max(worstEcho, ratio);
        EXPECT_LE(std::abs(peak - expected), tolerance) << "click " << i << " is " << shift << " ms off";
        EXPECT_LT(ratio, 1.0 / 3.0) << "click " << i << " has a copy at " << ratio << " of its peak";
    }
    std::cout << "factor " << factor << ": worst shift " << worstShift << " ms, worst copy " << worstEcho
              << " of the peak" << std::endl;
}

TEST(TimeScaleModification, ClicksOverASteadyToneLandAtTheStretchedTimeAndStayOne)
{
    // A loud 300 Hz tone hides the clicks from the broadband level; the phase vocoder alone
    // would place each where its first trace enters a frame, tens of milliseconds early.
    Signal32 input = sine(1, 6 * 44100, 300.0, 44100, 0.25f);
    std::vector<int> at;
    for (int i = 0; i < 24; ++i)
    {
        at.push_back(13230 + i * 9702 + (i * 173) % 512);
        input.getWritePointer(0)[at.back()] += 0.8f;
    }
    for (float factor : {50.0f, 80.0f, 125.0f, 200.0f})
    {
        SCOPED_TRACE(factor);
        expectClicksLandOnce(input, at, factor);
    }
}

TEST(TimeScaleModification, ClicksCloseTogetherEachLandAtTheirOwnTime)
{
    // Pairs of clicks 50 ms apart, so that both are near the frames around either: each must be
    // placed by its own time, not by its neighbour's. Within 3 ms of every factor x t the output
    // has a click of at least 70 % of the input's, and nowhere else near the pairs a third of one.
    const double rate = 44100;
    Signal32 input = noise(1, 6 * 44100, 21, 0.001f);
    std::vector<int> at;
    for (int i = 0; i < 12; ++i)
        for (int second : {0, 2205})
        {
            at.push_back(13230 + i * 19404 + (i * 173) % 512 + second);
            input.getWritePointer(0)[at.back()] = 0.8f;
        }
    const float click = 1.6f; // the second difference of a 0.8 impulse
    const int tolerance = static_cast<int>(0.003 * rate);
    const int reach = static_cast<int>(0.060 * rate);
    for (float factor : {50.0f, 80.0f, 125.0f, 200.0f})
    {
        SCOPED_TRACE(factor);
        TimeScaleModification stretch;
        prepare(stretch, 1, rate, factor);
        const Signal32 output = processInBlocks(stretch, input, 1000);
        const float* y = output.getReadPointer(0);
        const auto edge = [&](int j) { return std::abs(y[j] - 2.0f * y[j - 1] + y[j - 2]); };
        std::vector<int> expected;
        for (int t : at)
            if (std::lround(t * factor / 100.0) + reach < output.getNumSamples())
                expected.push_back(static_cast<int>(std::lround(t * factor / 100.0)));
        ASSERT_GE(expected.size(), 8u);
        int misplaced = 0;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            float own = 0.0f;
            for (int j = expected[i] - tolerance; j <= expected[i] + tolerance; ++j)
                own = std::max(own, edge(j));
            EXPECT_GT(own, 0.7f * click) << "click " << i << " is missing at its stretched time";
            for (int j = expected[i] - reach; j <= expected[i] + reach; ++j)
            {
                bool nearOne = false;
                for (int e : expected)
                    nearOne = nearOne || std::abs(j - e) <= tolerance;
                if (!nearOne && edge(j) > click / 3.0f)
                    ++misplaced;
            }
        }
        EXPECT_EQ(misplaced, 0) << "samples with a click away from every stretched time";
    }
}

TEST(TimeScaleModification, SilenceGivesSilence)
{
    TimeScaleModification stretch;
    prepare(stretch, 2, 8000, 150.0f);
    const Signal32 output = processInBlocks(stretch, Signal32(2, 20000, 0.0f), 500);
    ASSERT_GT(output.getNumSamples(), 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ(output.getReadPointer(c)[i], 0.0f);
}

TEST(TimeScaleModification, AnAttackKeepsTheHopCount)
{
    // At 400 % every frame yields four hops, an attack's too: the frames around it are played
    // at the input's speed, which takes exactly as many hops as stretching them would.
    const double rate = 8000;
    TimeScaleModification stretch;
    prepare(stretch, 1, rate, 400.0f);
    const int n = stretch.getFrameSize();
    const int hop = n / 8;
    stretch.process(Signal32(1, 4 * n, 0.0f), false);
    EXPECT_EQ(stretch.process(sine(1, hop, 1000.0, rate, 0.9f), false).getNumSamples(), 4 * hop);
    std::vector<int> hops;
    for (int i = 0; i < 6; ++i)
        hops.push_back(stretch.process(Signal32(1, hop, 0.0f), false).getNumSamples() / hop);
    EXPECT_EQ(hops, (std::vector<int>{4, 4, 4, 4, 4, 4}));
}

TEST(TimeScaleModification, BypassReturnsWhatTheStreamOwedWithoutJumpOrRepeat)
{
    const double rate = 8000;
    TimeScaleModification stretch;
    prepare(stretch, 1, rate, 100.0f);
    const int delay = stretch.getProcessingInfo().processingDelay;
    const Signal32 input = noise(1, 24000, 11, 0.5f);
    std::vector<float> output;
    std::vector<bool> bypassed;
    const int block = 100;
    for (int b = 0; b * block < input.getNumSamples(); ++b)
    {
        const bool bypass = b >= 80 && b < 160;
        const auto y = stretch.process(input.extractSection(b * block, block), bypass);
        output.insert(output.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumSamples());
        bypassed.insert(bypassed.end(), static_cast<size_t>(y.getNumSamples()), bypass);
    }
    ASSERT_LE(output.size(), static_cast<size_t>(input.getNumSamples()));
    EXPECT_GE(output.size() + static_cast<size_t>(delay), static_cast<size_t>(input.getNumSamples()));
    // Every sample stays at its own place: the dry samples exactly, the processed ones closely.
    const float* x = input.getReadPointer(0);
    int dry = 0;
    for (size_t j = 0; j < output.size(); ++j)
        if (bypassed[j])
        {
            ASSERT_EQ(output[j], x[j]) << "sample " << j;
            ++dry;
        }
    EXPECT_GE(dry, 80 * block - delay);
    const int resumed = 160 * block + delay;
    ASSERT_GT(static_cast<int>(output.size()), resumed + 2000);
    EXPECT_GT(signalToErrorDb(output.data() + resumed, x + resumed, 2000), 15.0);
}
// Paced, a restart's first frame hands its extra synthesis frames to the next calls: no call
// makes more than a whole factor's worth of frames for each frame its input completes, plus one,
// and the samples are those of the stretcher left unpaced, the whole stream through.
TEST(TimeScaleModification, PacedCallsMakeTheSameSamplesAFrameAtATime)
{
    const struct
    {
        float factor;
        int block;
    } cases[] = {{200.0f, 512}, {400.0f, 512}, {150.0f, 512}, {200.0f, 100}, {400.0f, 3000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "factor " << c.factor << ", calls of " << c.block);
        TimeScaleModification paced;
        TimeScaleModification unpaced;
        prepare(paced, 2, 48000.0, c.factor);
        prepare(unpaced, 2, 48000.0, c.factor);
        paced.setPaced(true);
        const int n = paced.getFrameSize();
        const int hop = n / 8;
        const auto wholeFrames = [&](int held) { return held > n ? (held - n - 1) / hop + 1 : 0; };
        const int perFrame = static_cast<int>(std::ceil(c.factor / 100.0f));
        const Signal32 input = noise(2, 3 * 48000, 23u, 0.2f);
        std::vector<float> pacedOut;
        std::vector<float> unpacedOut;
        int held = 0;
        for (int start = 0; start + c.block <= input.getNumSamples(); start += c.block)
        {
            // Half way through both start again, as after a change that restarts the frames.
            if (start <= input.getNumSamples() / 2 && start + c.block > input.getNumSamples() / 2)
            {
                paced.reset();
                unpaced.reset();
                held = 0;
            }
            const Signal32 block = input.extractSection(start, c.block);
            const Signal32 a = paced.process(block, false);
            const Signal32 b = unpaced.process(block, false);
            const int frames = wholeFrames(held + c.block) - wholeFrames(held);
            held += c.block;
            // Each synthesis frame completes one hop.
            ASSERT_LE(a.getNumSamples(), (frames * perFrame + 1) * hop) << "call at " << start;
            pacedOut.insert(pacedOut.end(), a.getReadPointer(1), a.getReadPointer(1) + a.getNumSamples());
            unpacedOut.insert(unpacedOut.end(), b.getReadPointer(1), b.getReadPointer(1) + b.getNumSamples());
        }
        // Caught up by the end, sample for sample.
        ASSERT_EQ(pacedOut.size(), unpacedOut.size());
        const auto differ = std::mismatch(pacedOut.begin(), pacedOut.end(), unpacedOut.begin());
        EXPECT_EQ(differ.first - pacedOut.begin(), pacedOut.end() - pacedOut.begin())
            << "the first sample that differs";
    }
}

// The frames' buffers and the room for the largest factor are made with the format: neither the
// first frames nor the frames after a change of factor call the allocator.
TEST(TimeScaleModification, FramesAllocateNothingFromTheFirstOn)
{
    TimeScaleModification stretch;
    prepare(stretch, 2, 48000.0, 100.0f);
    stretch.setEstimatedBlockSize(512);
    const Signal32 block = noise(2, 512, 17u, 0.1f);
    int returned = 0;
    Signal32 out;
    for (float factor : {100.0f, 400.0f, 25.0f, 212.5f, 100.0f})
    {
        stretch.setParameterValue(TimeScaleModification::timeScaleFactor, factor, nullptr, false);
        for (int b = 0; b < 16; ++b)
        {
            // The last block let go first, as a chain does.
            out = Signal32();
            const MallocCount count;
            out = stretch.process(block, false);
            EXPECT_EQ(count.getAllocations(), 0) << "factor " << factor << ", block " << b;
            returned += out.getNumSamples();
        }
    }
    EXPECT_GT(returned, 60 * 512) << "the blocks were processed";
}
} // namespace
} // namespace zelvane::test
