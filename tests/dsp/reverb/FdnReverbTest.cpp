/*
 * Checks the feedback delay network reverb from its setup to its sound: accepted formats, line
 * lengths and gains, channel mapping, decay times, freeze, restarts and allocations. A reverb is
 * given its parameters, then setFormat, then blocks through process; parameters changed afterwards
 * are picked up by the next block. Most sound checks feed an impulse or noise and compare energies
 * in windows given as a start and a length. Where state must carry on or be cleared, two reverbs
 * get the same input and their outputs are compared. The last test only writes responses for
 * listening.
 */
#include "dsp/reverb/FdnReverb.h"

#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/dsp/reverb/ReverbMeasures.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::BaseLateReverb;
using velmor::audio::FdnReverb;
using velmor::audio::Signal32;
using velmor::audio::SpeakerId;

namespace zelvane::test
{
namespace
{
// Builds a format whose channels are the given speakers in the given order, for layouts that the
// tests spell out themselves.
AudioFormat speakers(std::vector<SpeakerId> ids, double rate = 48000.0)
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.setSpeakers(std::move(ids));
    return format;
}

// With no format set, the output takes its channel count and length from the input block.
TEST(FdnReverb, UnconfiguredProcessReturnsSilenceOfTheBlock)
{
    FdnReverb reverb;
    // Before a format there is no line to cut the block by; it must return, not loop.
    auto result = std::async(std::launch::async, [&] { return reverb.process(noise(2, 1000, 1), false); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto out = result.get();
    EXPECT_EQ(out.getNumChannels(), 2);
    EXPECT_EQ(out.getNumSamples(), 1000);
    EXPECT_EQ(windowEnergy(out, 0, 1000), 0.0);
}

TEST(FdnReverb, RefusesUnusableRatesAndEmptyFormats)
{
    for (const double rate : {0.0, -48000.0, std::nan(""), HUGE_VAL, 1.0e9})
    {
        FdnReverb reverb;
        EXPECT_FALSE(reverb.setFormat(defaultFormat(2, rate), defaultFormat(2, rate))) << rate;
        // A refused format must leave process usable: it still returns a block of the length it
        // was given.
        EXPECT_EQ(reverb.process(noise(2, 100, 1), false).getNumSamples(), 100);
    }
    FdnReverb reverb;
    EXPECT_FALSE(reverb.setFormat(defaultFormat(2, 44100), defaultFormat(2, 48000)));
    EXPECT_FALSE(reverb.setFormat(defaultFormat(0, 48000), defaultFormat(2, 48000)));
    EXPECT_FALSE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(0, 48000)));
    // Zero network channels means that none of the refused formats configured the network even in
    // part.
    EXPECT_EQ(reverb.getNumNetworkChannels(), 0);
}

TEST(FdnReverb, LineLengthsFollowRoomSizeAndStretch)
{
    FdnReverb reverb;
    const AudioFormat surround =
        speakers({SpeakerId::left, SpeakerId::right, SpeakerId::center, SpeakerId::lowFrequencyEffects,
                  SpeakerId::leftSurround, SpeakerId::rightSurround});
    // Stereo into 5.1 runs on a network of four channels, so it has to map on the way in and on
    // the way out.
    ASSERT_TRUE(reverb.setFormat(speakers({SpeakerId::left, SpeakerId::right}), surround));
    EXPECT_EQ(reverb.getNumNetworkChannels(), 4);
    EXPECT_TRUE(reverb.mapsChannels());
    const int line0[] = {4159, 4234, 4197, 4272};
    const int line15[] = {8729, 8885, 8807, 8964};
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ(reverb.getLineLength(0, j), line0[j]) << j;
        EXPECT_EQ(reverb.getLineLength(15, j), line15[j]) << j;
    }
    EXPECT_NEAR(reverb.getLineGain(0), 0.18533f, 1e-5f);
    EXPECT_NEAR(reverb.getLineGain(15), 0.13340f, 1e-5f);
    // Blocks are cut at the shortest line, so nothing written within a frame is due to be read in
    // that same frame: 4159 + 4159 + 1682 = 10000. A block of 4158 fits in one piece.
    EXPECT_EQ(reverb.getFrameLengths(10000), (std::vector<int>{4159, 4159, 1682}));
    EXPECT_EQ(reverb.getFrameLengths(4158), (std::vector<int>{4158}));

    reverb.setParameterValue(BaseLateReverb::roomSize, 0.0f, nullptr, false);
    // A new room size takes effect in process, so a short silent block has to run before the
    // lengths are read.
    reverb.process(Signal32(2, 16, 0.0f), false);
    EXPECT_EQ(reverb.getLineLength(0, 0), 1600);
    reverb.setParameterValue(BaseLateReverb::roomSize, 100.0f, nullptr, false);
    reverb.process(Signal32(2, 16, 0.0f), false);
    EXPECT_EQ(reverb.getLineLength(0, 0), 8000);
}

struct MappingCase
{
    // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    std::string name;
    std::vector<SpeakerId> input;
    std::vector<SpeakerId> output;
    int networkChannels;
    bool maps;
};

// Holds no state; it only ties the parameter type to the tests below.
class FdnMapping : public ::testing::TestWithParam<MappingCase>
{
};

TEST_P(FdnMapping, ChoosesTheNetwork)
{
    const auto& c = GetParam();
    FdnReverb reverb;
    ASSERT_TRUE(reverb.setFormat(speakers(c.input), speakers(c.output)));
    EXPECT_EQ(reverb.getNumNetworkChannels(), c.networkChannels);
    // Mapping is skipped when input, output and network share one layout. Five channels in and out
    // still map, because the network has only four.
    EXPECT_EQ(reverb.mapsChannels(), c.maps);
    const auto out = reverb.process(noise(static_cast<int>(c.input.size()), 777, 3), false);
    EXPECT_EQ(out.getNumChannels(), static_cast<int>(c.output.size()));
    EXPECT_EQ(out.getNumSamples(), 777);
}

const std::vector<SpeakerId> monoIds{SpeakerId::mono};
const std::vector<SpeakerId> stereoIds{SpeakerId::left, SpeakerId::right};
const std::vector<SpeakerId> fiveIds{SpeakerId::left, SpeakerId::right, SpeakerId::center, SpeakerId::leftSurround,
                                     SpeakerId::rightSurround};

INSTANTIATE_TEST_SUITE_P(Layouts, FdnMapping,
                         ::testing::Values(MappingCase{"MonoToMono", monoIds, monoIds, 1, false},
                                           MappingCase{"StereoToStereo", stereoIds, stereoIds, 2, false},
                                           MappingCase{"MonoToStereo", monoIds, stereoIds, 2, true},
                                           MappingCase{"StereoToMono", stereoIds, monoIds, 1, true},
                                           MappingCase{"FiveToFive", fiveIds, fiveIds, 4, true}),
                         [](const auto& info) { return info.param.name; });

// The back and centre channels have no counterpart in the stereo input, so their energy can only
// come from the mapping of the network's output. The LFE at index 3 must stay at exactly zero.
TEST(FdnReverb, StereoIntoSurroundFillsTheBackAndLeavesTheLfeSilent)
{
    FdnReverb reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(6, 48000)));
    const auto ir = impulseResponse(reverb, 2, 6, 48000);
    EXPECT_EQ(windowEnergy(ir.extractChannels(3, 1), 0, 48000), 0.0);
    for (const int c : {0, 1, 2, 4, 5})
        EXPECT_GT(windowEnergy(ir.extractChannels(c, 1), 0, 48000), 0.0) << c;
}

TEST(FdnReverb, FirstOutputWaitsForTheShortestLine)
{
    FdnReverb reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
    const auto ir = impulseResponse(reverb, 1, 1, 12000, 1000);
    // The shortest line at the default room size is 4159 samples long and the output has no direct
    // path, so nothing at all may sound before that.
    EXPECT_EQ(windowEnergy(ir, 0, 4159), 0.0);
    EXPECT_GT(windowEnergy(ir, 4159, 8000), 0.0);
}

// A bypassed block must neither move the lines on nor take in its input. Reverb a gets one
// bypassed block more than b, and their tails must still match exactly.
TEST(FdnReverb, BypassGivesSilenceAndHoldsTheTail)
{
    FdnReverb a;
    FdnReverb b;
    for (auto* r : {&a, &b})
        ASSERT_TRUE(r->setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    const auto input = noise(2, 3000, 5);
    a.process(input, false);
    b.process(input, false);
    const auto bypassed = a.process(input, true);
    EXPECT_EQ(bypassed.getNumChannels(), 2);
    EXPECT_EQ(windowEnergy(bypassed, 0, 3000), 0.0);
    const auto continued = a.process(Signal32(2, 3000, 0.0f), false);
    const auto reference = b.process(Signal32(2, 3000, 0.0f), false);
    EXPECT_EQ(row(continued, 0), row(reference, 0));
}

// Stereo to stereo runs the network on the input itself; mono to 5.1 maps both ways. The block
// after the first of its length must reuse every buffer, as long as the caller lets go of the
// previous output.
TEST(FdnReverb, ProcessAllocatesNothingOnceRunning)
{
    for (const auto& [inputs, outputs] : {std::pair{2, 2}, std::pair{1, 6}})
    {
        FdnReverb reverb;
        ASSERT_TRUE(reverb.setFormat(defaultFormat(inputs, 48000), defaultFormat(outputs, 48000)));
        const auto in = noise(inputs, 512, 4, 0.5f);
        // Two blocks of the measured length run first, so that buffers created or resized on first
        // use are not counted.
        reverb.process(in, false);
        reverb.process(in, false);
        long count = 0;
        {
            // The counter lives only around the measured blocks, and its value is read before the
            // check, whose message may allocate. Each returned block is dropped at once, which
            // lets its buffer be used again.
            const AllocationCount allocations;
            for (int block = 0; block < 20; ++block)
                reverb.process(in, false);
            count = allocations.get();
        }
        EXPECT_EQ(count, 0) << inputs << " to " << outputs;
    }
}

TEST(FdnReverb, EarlyReflectionsPartIsSilence)
{
    FdnReverb reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(6, 48000)));
    EXPECT_EQ(reverb.getMinimumEarlyReflectionLength(), 0);
    const auto irs = reverb.getEarlyReflectionsIRs({Signal32(2, 9000, 1.0f), Signal32(2, 9000, 1.0f)});
    // There is one response for each of the six outputs, with the input's two channels and the
    // length of the responses passed in. All are silent although those were filled with ones.
    ASSERT_EQ(irs.size(), 6u);
    for (const auto& ir : irs)
    {
        EXPECT_EQ(ir.getNumChannels(), 2);
        EXPECT_EQ(ir.getNumSamples(), 9000);
        EXPECT_EQ(windowEnergy(ir, 0, 9000), 0.0);
    }
}

TEST(FdnReverb, InputEqChangeReachesThePostProcessorAtTheNextBlock)
{
    FdnReverb a;
    FdnReverb b;
    for (auto* r : {&a, &b})
    {
        // The peak band is switched on in both reverbs before setFormat, so the gain set later on
        // a alone is the only difference between them.
        r->setParameterValue(BaseLateReverb::inputEq + BaseLateReverb::peakEnable, 1.0f, nullptr, false);
        ASSERT_TRUE(r->setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
    }
    a.setParameterValue(BaseLateReverb::inputEq + BaseLateReverb::peakGain, 12.0f, nullptr, false);
    const auto ia = impulseResponse(a, 1, 1, 20000);
    const auto ib = impulseResponse(b, 1, 1, 20000);
    EXPECT_GT(windowEnergy(ia, 0, 20000), 1.5 * windowEnergy(ib, 0, 20000));
}

// The measured decay against the setting; the error is printed for the report.
TEST(FdnReverb, ReverbTimeMatchesTheSetting)
{
    for (const float time : {0.3f, 1.0f, 3.0f, 8.0f})
    {
        FdnReverb reverb;
        reverb.setParameterValue(BaseLateReverb::reverbTime, time, nullptr, false);
        ASSERT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
        // Records 1.4 times the reverb time plus 0.4 s, for example 11.6 s for a setting of 8 s,
        // so that the decay is not cut short before it has fallen by 60 dB.
        const int length = static_cast<int>((1.4 * time + 0.4) * 48000);
        const auto ir = impulseResponse(reverb, 1, 1, length);
        // Schroeder's method integrates the squared response backwards, which gives a smooth decay
        // curve from a single noisy response.
        const double measured = schroederReverbTime(ir, 48000.0);
        const double error = (measured - time) / time;
        std::printf("FDN reverb time %.1f s: measured %.3f s, error %+.1f %%\n", time, measured, 100.0 * error);
        EXPECT_LT(std::fabs(error), 0.10) << time;
    }
}

// In the decay equaliser a band's gain is a percentage of the reverb time, not a level, so 50
// halves the time of the low band.
TEST(FdnReverb, DecayShelvesShortenTheirBand)
{
    // Low shelf at 50 % of the time below 200 Hz: the low band decays about twice as fast.
    FdnReverb reverb;
    reverb.setParameterValue(BaseLateReverb::decayEq + BaseLateReverb::lowShelfEnable, 1.0f, nullptr, false);
    reverb.setParameterValue(BaseLateReverb::decayEq + BaseLateReverb::lowShelfGain, 50.0f, nullptr, false);
    reverb.setParameterValue(BaseLateReverb::outputEq + BaseLateReverb::highCutEnable, 0.0f, nullptr, false);
    ASSERT_TRUE(reverb.setFormat(defaultFormat(1, 48000), defaultFormat(1, 48000)));
    const auto ir = impulseResponse(reverb, 1, 1, 4 * 48000);
    // Energy ratio late/early in the low band falls far below the full band's.
    velmor::audio::IirChannelState low;
    // The low pass sits at 80 Hz, well below the shelf's 200 Hz, so that what it lets through is
    // mostly sound the shelf shortens fully.
    low.setCoefficients(velmor::audio::IirCoefficients::createLowPass(80.0, 48000.0, 0.7071));
    Signal32 lowBand(1, ir.getNumSamples());
    low.process(ir.getReadPointer(0), lowBand.getWritePointer(0), ir.getNumSamples());
    // Compares half a second starting at 2 s with half a second starting at 0.5 s. Over those 1.5
    // s an ideal 2 s decay loses 45 dB and a 1 s decay 90 dB, so a factor of ten leaves ample
    // room.
    const double fullRatio = windowEnergy(ir, 96000, 24000) / windowEnergy(ir, 24000, 24000);
    const double lowRatio = windowEnergy(lowBand, 96000, 24000) / windowEnergy(lowBand, 24000, 24000);
    std::printf("FDN low shelf 50 %%: late/early energy full band %.2e, below 80 Hz %.2e\n", fullRatio, lowRatio);
    EXPECT_LT(lowRatio, 0.1 * fullRatio);
}

TEST(FdnReverb, FreezeHoldsTheEnergy)
{
    FdnReverb reverb;
    ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    // Half a second of noise fills the lines before freeze is set; the first block of the loop is
    // the first to run frozen.
    reverb.process(noise(2, 24000, 9, 0.5f), false);
    reverb.setParameterValue(BaseLateReverb::freeze, 1.0f, nullptr, false);
    Signal32 tail(2, 10 * 48000, 0.0f);
    for (int offset = 0; offset < tail.getNumSamples(); offset += 4800)
    {
        const auto out = reverb.process(noise(2, 4800, 11 + offset), false); // input is shut out
        for (int c = 0; c < 2; ++c)
            std::copy(out.getReadPointer(c), out.getReadPointer(c) + 4800, tail.getWritePointer(c) + offset);
    }
    // The first second is left out so that the change into freeze can settle. The second one is
    // the reference that later ones must match within 10 %.
    const double first = windowEnergy(tail, 48000, 48000);
    for (int second = 2; second < 10; ++second)
        EXPECT_NEAR(windowEnergy(tail, second * 48000, 48000) / first, 1.0, 0.1) << second;
}

// Two reverbs end up with the same small room, one after two seconds of loud noise in the largest
// room and one new. After reset they must sound the same.
TEST(FdnReverb, NewRoomSizeRestartsFromSilenceWhateverTheLinesHeld)
{
    // Lines keep their storage across sizes: what a larger room left in them must never be
    // heard once the room shrinks and the network restarts.
    for (const int block : {7, 512, 4096})
    {
        FdnReverb used;
        used.setParameterValue(BaseLateReverb::roomSize, 100.0f, nullptr, false);
        ASSERT_TRUE(used.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        const Signal32 loud = noise(2, 96000, 3);
        for (int offset = 0; offset < loud.getNumSamples(); offset += 4096)
        {
            // The last part is shorter: 96000 samples make 23 blocks of 4096 and one of 1792.
            Signal32 part(2, std::min(4096, loud.getNumSamples() - offset));
            for (int c = 0; c < 2; ++c)
                std::copy_n(loud.getReadPointer(c) + offset, part.getNumSamples(), part.getWritePointer(c));
            used.process(part, false);
        }
        used.setParameterValue(BaseLateReverb::roomSize, 10.0f, nullptr, false);
        // The reset follows the new size, so the network restarts with the short lines while their
        // storage may still hold the loud noise.
        used.reset();

        FdnReverb fresh;
        fresh.setParameterValue(BaseLateReverb::roomSize, 10.0f, nullptr, false);
        ASSERT_TRUE(fresh.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        // The new reverb is reset as well, so that both start from the same point.
        fresh.reset();

        const Signal32 input = noise(2, 24000, 5);
        double largest = 0.0;
        for (int offset = 0; offset < input.getNumSamples(); offset += block)
        {
            Signal32 part(2, std::min(block, input.getNumSamples() - offset));
            for (int c = 0; c < 2; ++c)
                std::copy_n(input.getReadPointer(c) + offset, part.getNumSamples(), part.getWritePointer(c));
            const Signal32 a = used.process(part, false);
            const Signal32 b = fresh.process(part, false);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < part.getNumSamples(); ++i)
                    largest = std::max(largest,
                                       std::abs(static_cast<double>(a.getReadPointer(c)[i]) - b.getReadPointer(c)[i]));
        }
        // The outputs need only agree to within rounding, far below the level of anything left
        // over from the loud noise.
        EXPECT_LT(largest, 1.0e-6) << block;
    }
}

// Makes no check on the sound itself; it can fail only if the format is refused. Each response
// runs half a second past its reverb time, so the small room gives 1.1 s.
TEST(FdnReverb, WritesImpulseResponsesForListening)
{
    struct Setting
    {
        const char* name;
        float time;
        float room;
    };
    for (const auto& s :
         {Setting{"small", 0.6f, 10.0f}, Setting{"default", 2.0f, 40.0f}, Setting{"large", 6.0f, 90.0f}})
    {
        FdnReverb reverb;
        reverb.setParameterValue(BaseLateReverb::reverbTime, s.time, nullptr, false);
        reverb.setParameterValue(BaseLateReverb::roomSize, s.room, nullptr, false);
        ASSERT_TRUE(reverb.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        const auto ir = impulseResponse(reverb, 2, 2, static_cast<int>((s.time + 0.5f) * 48000));
        writeListeningFile(std::string("fdn-") + s.name, ir);
    }
}
} // namespace
} // namespace zelvane::test
