/*
 * Runs noise and sine tones through FilteringProcessor and checks what the selection, the two
 * gains and the hosted region processor do to them. Tests on whole signals build a processor with
 * configured(), set gains or a region afterwards, pass the input through stream() and compare the
 * result with the input at the same sample index, as the output has to line up with the first
 * input sample. The output may be shorter than the input, so these tests also check a minimum
 * length. Small region processors that add latency or count format calls take the place of real
 * effects.
 */
#include "neural/selection/FilteringProcessor.h"

#include "tests/neural/selection/SelectionTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace filteringProcessorTest
{
using namespace velmor::audio;
using namespace zelvane::test;

namespace
{
// At this rate the filter has to report a delay of 4 * 512 = 2048 samples, which the time margins
// in the tests below build on.
constexpr double rate = 44100.0;

/** Passes blocks through late by a fixed number of samples and says so as a plug-in latency. */
class LatentProcessor : public BaseAudioProcessor
{
public:
    explicit LatentProcessor(int latency) : m_latency(latency) {}

    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.latency = m_latency;
        return info;
    }

    // Joins the kept tail to the new block, returns as many samples as came in and keeps the last
    // m_latency samples for the next call. With a latency of 100 and a block of 1000, the output
    // is the 100 kept samples and then the first 900 of the block. Blocks shorter than the latency
    // work too, because the new tail is cut from the joined signal, not from the input.
    Signal32 process(const Signal32& input, bool) override
    {
        // The first call, or a change of channel count, starts again from silence, so the next
        // m_latency output samples are zeros.
        if (m_history.getNumChannels() != input.getNumChannels())
            m_history = Signal32(input.getNumChannels(), m_latency, 0.0f);
        const auto joined = Signal32::concatenate(m_history, input);
        m_history = joined.extractSection(input.getNumSamples(), m_latency);
        return joined.extractSection(0, input.getNumSamples());
    }

    int m_latency;
    Signal32 m_history;
};

// Counts the format calls but still forwards them to the base class, so that getInputFormat() and
// getOutputFormat() show which formats arrived.
class FormatRecorder : public BaseAudioProcessor
{
public:
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override
    {
        ++m_calls;
        return BaseAudioProcessor::setFormat(input, output);
    }
    int m_calls = 0;
};

// Reaches well past the test signals in time, below 0 Hz and above the Nyquist limit of 22050 Hz,
// so that no frame or bin at an edge falls outside. The arguments are start sample, lowest
// frequency, end sample and highest frequency.
TimeFrequencyGeometry everything()
{
    return selectionRectangle(-1000000, -10.0f, 100000000, 100000.0f);
}

// Puts the first input sample at position 0, so selection times can be read as sample indices of
// the input. The gains keep their defaults, dry 0 and processed 1: unless a test sets them, it
// gets just the selected part.
std::unique_ptr<FilteringProcessor> configured(const TimeFrequencyGeometry& geometry, int channels = 2)
{
    auto p = std::make_unique<FilteringProcessor>();
    p->setFilterGeometry(geometry);
    EXPECT_TRUE(p->setFormat(makeFormat(channels, rate), makeFormat(channels, rate)));
    p->reset();
    p->setProcessingPosition(0);
    return p;
}

// Compares from sample first up to the end of the shorter signal and returns the largest absolute
// difference over the channels of a. With no common samples the result is 0, which would pass an
// upper bound, hence the separate length checks in the tests. b needs at least as many channels as
// a.
double maxDifference(const Signal32& a, const Signal32& b, int first = 0)
{
    double worst = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = first; i < std::min(a.getNumSamples(), b.getNumSamples()); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(a.getReadPointer(c)[i]) - b.getReadPointer(c)[i]));
    return worst;
}
} // namespace

TEST(FilteringProcessorTest, ParametersNameAndFraming)
{
    FilteringProcessor p;
    EXPECT_EQ(p.getName(), "Dynamic Filter");
    ASSERT_EQ(p.getNumOfParameters(), 3);
    const auto dry = p.getParameterDescription(0);
    EXPECT_EQ(dry.name, "Dry Gain");
    EXPECT_EQ(dry.unit, "Linear");
    EXPECT_EQ(dry.defaultValue, 0.0f);
    EXPECT_EQ(dry.maximum, std::numeric_limits<float>::max());
    EXPECT_EQ(dry.decimalPlaces, 2);
    const auto processed = p.getParameterDescription(1);
    EXPECT_EQ(processed.name, "Processed Gain");
    EXPECT_EQ(processed.defaultValue, 1.0f);
    const auto scale = p.getParameterDescription(2);
    EXPECT_EQ(scale.name, "FrequencyScale");
    EXPECT_EQ(scale.unit, "");
    EXPECT_TRUE(scale.discrete);
    EXPECT_EQ(scale.minimum, 0.0f);
    EXPECT_EQ(scale.maximum, 3.0f);
    EXPECT_EQ(scale.defaultValue, 2.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(p.getParameterDescription(i).automatable);

    // The frame has to grow with the sample rate so that its duration stays similar: 256 samples
    // at 8 kHz last 32 ms, 2048 at 44.1 kHz about 46 ms and 4096 at 96 kHz about 43 ms.
    struct Case
    {
        double rate;
        int delay;
    };
    for (const Case c : {Case{44100.0, 4 * 512}, Case{48000.0, 4 * 512}, Case{8000.0, 4 * 64}, Case{96000.0, 4 * 1024}})
    {
        FilteringProcessor q;
        ASSERT_TRUE(q.setFormat(makeFormat(1, c.rate), makeFormat(1, c.rate)));
        EXPECT_EQ(q.getProcessingInfo().processingDelay, c.delay) << c.rate;
    }
}

TEST(FilteringProcessorTest, FormatsThatDifferInRateOrChannelsAreRefused)
{
    FilteringProcessor p;
    EXPECT_FALSE(p.setFormat(makeFormat(2, 44100.0), makeFormat(2, 48000.0)));
    EXPECT_FALSE(p.setFormat(makeFormat(2, 44100.0), makeFormat(1, 44100.0)));
    // The same instance must still accept a matching pair after two refusals.
    EXPECT_TRUE(p.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
}

TEST(FilteringProcessorTest, IdentityRegionOverAFullSelectionIsTheIdentity)
{
    auto p = configured(everything());
    // With the default gains the whole output passes through the region processor, so this checks
    // the transform, its inverse and the overlap-add together. The tolerance leaves room for float
    // rounding on that path.
    p->setRegionProcessor(std::make_shared<BaseAudioProcessor>());
    const auto input = noise(2, 30000, 7, 0.5f);
    const auto output = stream(*p, input);
    ASSERT_GT(output.getNumSamples(), 30000 - 4 * 512 - 5000);
    EXPECT_LT(maxDifference(output, input), 1e-5);
}

TEST(FilteringProcessorTest, GainsMixTheOutsideAndTheProcessedInside)
{
    struct Case
    {
        TimeFrequencyGeometry geometry;
        float dryGain, processedGain;
        // Follows from the selection: a full one leaves nothing for the dry gain and an empty one
        // nothing for the processed gain, so the remaining gain alone sets the factor.
        double scaleOfInput; // the output is this times the input
    };
    const Case cases[] = {
        {everything(), 1.0f, 0.0f, 0.0},            // full selection, only the outside: silence
        {TimeFrequencyGeometry(), 0.0f, 1.0f, 0.0}, // empty selection, only the inside: silence
        {TimeFrequencyGeometry(), 1.0f, 1.0f, 1.0}, // everything is outside
        {everything(), 0.0f, 2.5f, 2.5},
    };
    const auto input = noise(2, 30000, 3, 0.5f);
    for (const auto& c : cases)
    {
        auto p = configured(c.geometry);
        p->setParameterValue(0, c.dryGain, nullptr, false);
        p->setParameterValue(1, c.processedGain, nullptr, false);
        const auto output = stream(*p, input);
        ASSERT_GT(output.getNumSamples(), 20000);
        // The tolerance grows with the expected gain, as rounding errors are scaled too: 2e-5 for
        // silence, 7e-5 for a gain of 2.5.
        EXPECT_LT(maxDifference(output, input * static_cast<float>(c.scaleOfInput)), 2e-5 * (1.0 + c.scaleOfInput))
            << c.dryGain << " " << c.processedGain;
    }
}

TEST(FilteringProcessorTest, GainsWeighTheTwoPartsOfASplitSelection)
{
    // A selection that splits the signal: each gain alone gives one part, the two parts add up
    // to the input, and any other pair of gains weighs the parts, each by its own gain.
    const auto selection = selectionRectangle(3000, 500.0f, 20000, 9000.0f);
    const auto input = noise(2, 30000, 3, 0.5f);
    // Each run gets its own processor, so that no frames or gains carry over between the pairs
    // being compared.
    auto run = [&](float dry, float processed)
    {
        auto p = configured(selection);
        p->setParameterValue(0, dry, nullptr, false);
        p->setParameterValue(1, processed, nullptr, false);
        const auto output = stream(*p, input);
        EXPECT_GT(output.getNumSamples(), 20000);
        return output;
    };
    const auto outside = run(1.0f, 0.0f);
    const auto inside = run(0.0f, 1.0f);
    EXPECT_LT(maxDifference(outside + inside, input), 4e-5);
    // Both parts are substantial, and before the selection starts (less a frame) everything is
    // outside: swapped gains could not pass.
    EXPECT_GT(maxDifference(outside, input), 0.1);
    EXPECT_GT(maxDifference(inside, input), 0.1);
    const int before = 3000 - 2048;
    EXPECT_LT(maxDifference(outside.extractSection(0, before), input.extractSection(0, before)), 2e-5);
    EXPECT_LT(maxDifference(inside.extractSection(0, before), Signal32(2, before, 0.0f)), 2e-5);
    // If a sample splits into 0.2 outside and 0.1 inside, these gains must give 0.5 * 0.2 + 2.0 *
    // 0.1 = 0.3, while swapped gains would give 0.45.
    EXPECT_LT(maxDifference(run(0.5f, 2.0f), outside * 0.5f + inside * 2.0f), 1e-4);
}

TEST(FilteringProcessorTest, AnEmptySelectionLeavesTheDryPartBitIdentical)
{
    auto p = configured(TimeFrequencyGeometry());
    p->setParameterValue(0, 1.0f, nullptr, false);
    const auto input = noise(1, 20000, 11, 0.5f);
    const auto output = stream(*p, input);
    ASSERT_GT(output.getNumSamples(), 15000);
    // Exact equality is the point here: a dry part that went through the transform and back would
    // pick up rounding errors. The processed gain is still 1, so the empty inside must add exact
    // zeros.
    for (int i = 0; i < output.getNumSamples(); ++i)
        ASSERT_EQ(output.getReadPointer(0)[i], input.getReadPointer(0)[i]) << i;
}

TEST(FilteringProcessorTest, OnlyTheSelectedBandReachesTheOutput)
{
    // Everything below 2 kHz from 0.5 s on; 500 Hz and 5 kHz in the input.
    const long long start = 22050;
    auto p = configured(selectionRectangle(start, 0.0f, 10000000, 2000.0f), 1);
    const auto input = sinusoids(1, 88200, rate, {{500.0, 0.5}, {5000.0, 0.5}});
    const auto output = stream(*p, input);
    ASSERT_GT(output.getNumSamples(), 80000);
    // Two frames of 2048 samples are kept clear on either side of the selection start, since
    // frames that straddle it hold both parts. The measured ranges are thus 26146 to 80000 and 0
    // to 17954.
    const int late = static_cast<int>(start) + 4096;
    EXPECT_NEAR(amplitudeAt(output, 0, 500.0, rate, late, 80000), 0.5, 0.005);
    EXPECT_LT(amplitudeAt(output, 0, 5000.0, rate, late, 80000), 0.005);
    EXPECT_LT(amplitudeAt(output, 0, 500.0, rate, 0, static_cast<int>(start) - 4096), 0.005) << "before the selection";
}

TEST(FilteringProcessorTest, RegionLatencyIsDiscardedSoTheOutputLinesUp)
{
    auto p = configured(everything());
    auto region = std::make_shared<LatentProcessor>(100);
    p->setRegionProcessor(region);
    // configured() did its reset before this region was set, so the filter is reset again with the
    // region in place. If the 100 samples of latency were not dropped, the noise would be shifted
    // against the input and the difference would be far above the bound.
    p->reset();
    const auto input = noise(2, 30000, 5, 0.5f);
    const auto output = stream(*p, input);
    ASSERT_GT(output.getNumSamples(), 20000);
    EXPECT_LT(maxDifference(output, input), 1e-5);
}

TEST(FilteringProcessorTest, RegionProcessorGetsTheFormatsWhenTheyAreKnown)
{
    FilteringProcessor p;
    auto region = std::make_shared<FormatRecorder>();
    p.setRegionProcessor(region);
    EXPECT_EQ(region->m_calls, 0) << "no formats yet";
    ASSERT_TRUE(p.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    EXPECT_EQ(region->getInputFormat(), makeFormat(2, 48000.0));
    // A region set after the formats must receive them at once and exactly once, without another
    // setFormat() on the filter.
    auto second = std::make_shared<FormatRecorder>();
    p.setRegionProcessor(second);
    EXPECT_EQ(second->m_calls, 1);
    EXPECT_EQ(second->getOutputFormat(), makeFormat(2, 48000.0));
}

TEST(FilteringProcessorTest, NothingComesOutUntilTheFirstFramesAreOverlapAdded)
{
    auto p = configured(everything(), 1);
    // The first two blocks add up to 1100 samples, fewer than the delay of 2048, so both must
    // return empty signals. The third brings the total to 2648, enough for output to start.
    const auto input = noise(1, 4 * 512 + 600, 2, 0.5f);
    EXPECT_EQ(p->process(input.extractSection(0, 100), false).getNumSamples(), 0);
    EXPECT_EQ(p->process(input.extractSection(100, 1000), false).getNumSamples(), 0);
    const auto later = p->process(input.extractSection(1100, input.getNumSamples() - 1100), false);
    ASSERT_GT(later.getNumSamples(), 0);
    EXPECT_NEAR(later.getReadPointer(0)[0], input.getReadPointer(0)[0], 1e-5f) << "aligned with the first input sample";
}

TEST(FilteringProcessorTest, ChangingTheFrequencyScaleRebuildsTheMaskBeforeTheNextFrame)
{
    // A narrow low band rasterises differently on the linear and the logarithmic scale.
    const auto band = selectionRectangle(0, 50.0f, 10000000, 60.0f);
    const auto input = noise(1, 40000, 9, 0.5f);

    // Two processors keep one scale throughout, value 1 and the default 2, and the third changes
    // from 2 to 1 after 10000 samples. From then on it has to match the first and differ from the
    // second.
    auto switched = configured(band, 1);
    auto logarithmic = configured(band, 1);
    auto linear = configured(band, 1);
    logarithmic->setParameterValue(2, 1.0f, nullptr, false);

    const auto head = input.extractSection(0, 10000);
    const auto tail = input.extractSection(10000, 30000);
    switched->process(head, false);
    logarithmic->process(head, false);
    linear->process(head, false);
    switched->setParameterValue(2, 1.0f, nullptr, false);
    const auto a = switched->process(tail, false);
    const auto b = logarithmic->process(tail, false);
    const auto c = linear->process(tail, false);
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    // Output samples that only frames after the switch contribute to.
    const int first = 4 * 512;
    EXPECT_EQ(maxDifference(a, b, first), 0.0);
    // Guards against a scale without effect, which would let the equality above pass for the wrong
    // reason.
    EXPECT_GT(maxDifference(a, c, first), 1e-4);
}
} // namespace filteringProcessorTest
