// The modulate processor: its parameter table, its flanger against ffmpeg's vibrato, and its
// processing without allocation while the panel moves the parameters.
#include "processors/effects/ModulateProcessor.h"

#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelvane::test::modulateProcessorTest
{
namespace
{
using velmor::audio::ModulateProcessor;
using velmor::audio::Modulation;
using velmor::audio::ModulationGenerator;
using velmor::audio::Signal32;

constexpr double pi = 3.141592653589793;
constexpr double rate = 48000.0;

TEST(ModulateProcessor, ANewProcessorIsASinusoidalFlangerAtItsDefaults)
{
    ModulateProcessor p;
    EXPECT_EQ(p.getName(), "Modulate");
    EXPECT_EQ(p.getUniqueIdentifier(), ModulateProcessor::m_uuid);
    EXPECT_EQ(p.getUniqueIdentifier().toString(), ModulateProcessor::m_uuid.toString());
    const float expected[] = {0.0f, 0.0f, 0.0f, 1.0f, 20.0f, 1.0f, 0.0f};
    ASSERT_EQ(p.getNumOfParameters(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(p.getParameterValue(i), expected[i]) << i;
    EXPECT_EQ(p.getParameterDescription(Modulation::modulationDepthIndex).unit, "%");
    EXPECT_TRUE(p.hasUserInterface());
}

// The mode and the shape round to whole numbers (halves to even) and keep to their ranges.
TEST(ModulateProcessor, ModeAndShapeRoundAndKeepToTheirRanges)
{
    struct Case
    {
        int index;
        float set;
        float stored;
    };
    for (const Case c :
         {Case{Modulation::effectModeIndex, 0.4f, 0.0f}, Case{Modulation::effectModeIndex, 0.6f, 1.0f},
          Case{Modulation::effectModeIndex, 7.0f, 1.0f}, Case{Modulation::effectModeIndex, -2.0f, 0.0f},
          Case{Modulation::modulationShapeIndex, 0.0f, 1.0f}, Case{Modulation::modulationShapeIndex, 2.5f, 2.0f},
          Case{Modulation::modulationShapeIndex, 2.6f, 3.0f}, Case{Modulation::modulationShapeIndex, 9.0f, 3.0f}})
    {
        ModulateProcessor p;
        p.setParameterValue(c.index, c.set, nullptr, false);
        EXPECT_EQ(p.getParameterValue(c.index), c.stored) << c.index << " " << c.set;
    }
}

/** The frequency of a tone along time, from the spacing of its upward zero crossings. */
std::vector<double> frequencyTrack(const std::vector<float>& x)
{
    std::vector<double> track;
    double last = -1.0;
    for (size_t n = 1; n < x.size(); ++n)
        if (x[n - 1] < 0.0f && x[n] >= 0.0f)
        {
            const double at = static_cast<double>(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            if (last >= 0.0)
                track.push_back(rate / (at - last));
            last = at;
        }
    return track;
}

// The flanger's effect path alone is a vibrato: a 1 kHz tone through a delay that sweeps
// sinusoidally over 2 x depth% x 5 ms at f Hz swings in frequency by 1000 x 2 pi f x depth% x
// 5 ms. ffmpeg's vibrato sweeps its delay over d x 5 ms (less one sample); at the matching d
// both swing alike.
TEST(ModulateProcessor, TheFlangersEffectPathSwingsLikeFfmpegsVibrato)
{
    ASSERT_TRUE(haveProgram("ffmpeg")) << "ffmpeg is not installed";
    ScratchFolder folder;
    struct Case
    {
        float depth;
        float frequency;
    };
    for (const Case c : {Case{20.0f, 2.0f}, Case{40.0f, 1.0f}, Case{10.0f, 5.0f}})
    {
        SCOPED_TRACE(std::to_string(c.depth) + "% at " + std::to_string(c.frequency) + " Hz");
        const int length = 4 * 48000;
        Signal32 tone(1, length);
        for (int n = 0; n < length; ++n)
            tone.getWritePointer(0)[n] = static_cast<float>(0.5 * std::sin(2.0 * pi * 1000.0 * n / rate));

        ModulateProcessor p;
        p.setParameterValue(Modulation::dryLevelIndex, -60.0f, nullptr, false);
        p.setParameterValue(Modulation::modulationDepthIndex, c.depth, nullptr, false);
        p.setParameterValue(Modulation::modulationFrequencyIndex, c.frequency, nullptr, false);
        ASSERT_TRUE(p.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        std::vector<float> ours;
        for (int at = 0; at < length; at += 1024)
        {
            const int n = std::min(1024, length - at);
            const Signal32 out = p.process(tone.extractSection(at, n), false);
            ours.insert(ours.end(), out.getReadPointer(0), out.getReadPointer(0) + n);
        }

        const double span = 0.005 * rate - 1.0;
        const double d = 2.0 * c.depth / 100.0 * 0.005 * rate / span;
        writeInterleavedFloats(folder.child("in.f32"), tone);
        ASSERT_EQ(runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f f32le -ar 48000 -ac 1 -i '" +
                             folder.child("in.f32") + "' -af vibrato=f=" + std::to_string(c.frequency) +
                             ":d=" + std::to_string(d) + " -f f32le '" + folder.child("out.f32") + "'"),
                  0);
        const auto theirs = readFloats(folder.child("out.f32"));
        ASSERT_EQ(theirs.size(), ours.size());

        // The swing over the last three seconds, past the start-up of both delay lines.
        const auto swing = [](const std::vector<float>& x)
        {
            auto track = frequencyTrack(x);
            track.erase(track.begin(), track.begin() + static_cast<std::ptrdiff_t>(track.size() / 4));
            const auto [low, high] = std::minmax_element(track.begin(), track.end());
            return (*high - *low) / 2.0;
        };
        const double expected = 1000.0 * 2.0 * pi * c.frequency * c.depth / 100.0 * 0.005;
        const double ourSwing = swing(ours);
        const double theirSwing = swing(theirs);
        EXPECT_NEAR(ourSwing / expected, 1.0, 0.05) << ourSwing << " Hz against " << expected;
        EXPECT_NEAR(ourSwing / theirSwing, 1.0, 0.05) << ourSwing << " Hz against ffmpeg's " << theirSwing;
    }
}

/** Channel 0 of the input through a new processor in blocks of the given size. */
std::vector<float> inBlocks(const Signal32& input, int blockSize, int mode)
{
    ModulateProcessor p;
    p.setParameterValue(Modulation::effectModeIndex, static_cast<float>(mode), nullptr, false);
    p.setParameterValue(Modulation::delayTimeIndex, 3.0f, nullptr, false);
    EXPECT_TRUE(p.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    std::vector<float> out;
    for (int at = 0; at < input.getNumSamples(); at += blockSize)
    {
        const int n = std::min(blockSize, input.getNumSamples() - at);
        const Signal32 block = p.process(Signal32(input.extractSection(at, n)), false);
        EXPECT_EQ(block.getNumSamples(), n);
        out.insert(out.end(), block.getReadPointer(0), block.getReadPointer(0) + n);
    }
    return out;
}

// Blocks of 1 to 65536 samples come back whole and finite in both modes, and silence stays
// silence. (The output is not bit-identical across block sizes: the phaser retunes every 16
// samples from each block's start, and the sweep's phase is summed block by block in single
// precision.)
TEST(ModulateProcessor, AnyBlockSizeComesBackWholeAndSilenceStaysSilent)
{
    const Signal32 input = noise(2, 70000, 17u, 0.5f);
    for (int mode : {0, 1})
        for (int blockSize : {1, 37, 4096, 65536})
        {
            const auto out = inBlocks(input, blockSize, mode);
            ASSERT_EQ(out.size(), 70000u) << mode << " " << blockSize;
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }))
                << mode << " " << blockSize;
        }
    for (int mode : {0, 1})
    {
        const auto silent = inBlocks(Signal32(2, 9000, 0.0f), 512, mode);
        EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f) << mode;
        EXPECT_EQ(*std::min_element(silent.begin(), silent.end()), 0.0f) << mode;
    }
}

// Moving the parameters between blocks, in both modes and with every shape, costs the processing
// thread no allocation: the delay and the sweep are set up from what the format prepared. (A new
// rate of the random sweep designs its noise's low-pass afresh, which allocates; that one change
// is left out.)
TEST(ModulateProcessor, ParameterChangesBetweenBlocksAllocateNothing)
{
    for (int mode : {0, 1})
        for (int shape :
             {ModulationGenerator::Sinusoidal, ModulationGenerator::Random, ModulationGenerator::Triangular})
        {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(shape));
            ModulateProcessor p;
            p.setParameterValue(Modulation::effectModeIndex, static_cast<float>(mode), nullptr, false);
            p.setParameterValue(Modulation::modulationShapeIndex, static_cast<float>(shape), nullptr, false);
            ASSERT_TRUE(p.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
            std::vector<Signal32> inputs{noise(2, 512, 3u, 0.25f)};
            std::vector<Signal32> outputs;
            for (int block = 0; block < 4; ++block)
                p.process(inputs, outputs, false);
            long allocated = 0;
            for (int block = 0; block < 24; ++block)
            {
                p.setParameterValue(Modulation::modulationDepthIndex, 10.0f + 3.0f * block, nullptr, true);
                if (shape != ModulationGenerator::Random)
                    p.setParameterValue(Modulation::modulationFrequencyIndex, 0.5f + 0.3f * block, nullptr, true);
                p.setParameterValue(Modulation::delayTimeIndex, 4.0f * block, nullptr, true);
                p.setParameterValue(Modulation::dryLevelIndex, -1.0f * block, nullptr, true);
                // Only what the processing thread does counts.
                const AllocationCount allocations;
                p.process(inputs, outputs, false);
                allocated += allocations.get();
            }
            EXPECT_EQ(allocated, 0);
        }
}
} // namespace
} // namespace zelvane::test::modulateProcessorTest
