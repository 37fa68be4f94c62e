// DC-offset removal: the mean learnt over an analysis pass, measured again by sox stats.

#include "dsp/filters/RemoveOffset.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using velmor::audio::RemoveOffset;
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

// Every sample of every channel gets the same value, so each channel's mean is that value,
// whatever the length. A length of 0 is used too, for the empty block.
Signal32 constant(int channels, int samples, float value)
{
    return Signal32(channels, samples, value);
}

struct BlockCase
{
    const char* name;
    std::vector<std::pair<int, float>> blocks; // length, value
    double offset;
};

// googletest finds this overload by argument-dependent lookup, so a failing case is reported by
// its name and not as a dump of bytes.
void PrintTo(const BlockCase& c, std::ostream* out)
{
    *out << c.name;
}

class RemoveOffsetBlocks : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(RemoveOffsetBlocks, OffsetIsTheMeanOfEverySample)
{
    RemoveOffset processor;
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // The loop does not run for the case without blocks, which must still yield two offsets of 0.
    // An empty block has to be accepted with true, like the others.
    for (const auto& [length, value] : GetParam().blocks)
        EXPECT_TRUE(processor.analyze(constant(2, length, value), false));
    const auto offsets = processor.getOffsets();
    ASSERT_EQ(offsets.size(), 2u);
    // The inputs are floats, so the mean is slightly off the decimal value: 0.1f and 0.3f average
    // to about 0.200000007, well within 1e-7.
    EXPECT_NEAR(offsets[0], GetParam().offset, 1e-7);
    EXPECT_NEAR(offsets[1], GetParam().offset, 1e-7);
}

// In ShortLastBlock, averaging the two block means would give 0.5, while weighing by samples gives
// 1 / 4097, about 0.000244. The names become part of the test names, so they must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveOffsetBlocks,
                         ::testing::Values(BlockCase{"TwoFullBlocks", {{4096, 0.1f}, {4096, 0.3f}}, 0.2},
                                           // A short last block weighs by its samples, not as a whole block.
                                           BlockCase{"ShortLastBlock", {{4096, 0.0f}, {1, 1.0f}}, 1.0 / 4097.0},
                                           BlockCase{"EmptyBlockIgnored", {{100, 0.5f}, {0, 0.0f}, {100, 0.5f}}, 0.5},
                                           BlockCase{"Nothing", {}, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoveOffset, WithoutAnalysisOrWithBypassTheSignalPasses)
{
    RemoveOffset processor;
    ASSERT_TRUE(processor.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    const auto input = zelvane::test::noise(1, 512, 3);
    EXPECT_EQ(zelvane::test::row(processor.process(input, false), 0), zelvane::test::row(input, 0));
    // An offset of 0.25 is learnt first, so that bypass has something to leave out. Shared storage
    // then shows that the block was handed back without a copy.
    processor.analyze(constant(1, 64, 0.25f), true);
    const auto bypassed = processor.process(input, true);
    EXPECT_TRUE(bypassed.sharesStorageWith(input));
}

TEST(RemoveOffset, ResetKeepsTheOffsetsAndASecondPassReplacesThem)
{
    RemoveOffset processor;
    ASSERT_TRUE(processor.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    processor.analyze(constant(1, 1000, 0.25f), true);
    processor.reset();
    EXPECT_NEAR(processor.getOffsets()[0], 0.25, 1e-9);
    EXPECT_NEAR(processor.process(constant(1, 4, 0.25f), false).getReadPointer(0)[3], 0.0f, 1e-7f);
    // If the second pass were added to the first, 1000 samples of 0.25 and 1000 of -0.5 would give
    // -0.125.
    processor.analyze(constant(1, 1000, -0.5f), true);
    EXPECT_NEAR(processor.getOffsets()[0], -0.5, 1e-9);
}

TEST(RemoveOffset, ChannelCountChangeKeepsTheRemainingChannels)
{
    RemoveOffset processor;
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // The channels hold different values, so offsets that were swapped or mixed by the format
    // change would show.
    Signal32 block(2, 10);
    for (int i = 0; i < 10; ++i)
    {
        block.getWritePointer(0)[i] = 0.1f;
        block.getWritePointer(1)[i] = 0.2f;
    }
    processor.analyze(block, true);
    ASSERT_TRUE(processor.setFormat(defaultFormat(3, 48000.0), defaultFormat(3, 48000.0)));
    const auto offsets = processor.getOffsets();
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_NEAR(offsets[0], 0.1, 1e-7);
    EXPECT_NEAR(offsets[1], 0.2, 1e-7);
    // The added channel has learnt nothing and starts at exactly 0, hence the comparison without a
    // tolerance.
    EXPECT_EQ(offsets[2], 0.0);
    const auto info = processor.getProcessingInfo();
    EXPECT_EQ(info.processingKind, velmor::audio::ProcessingInfo::needsAnalysis);
    EXPECT_EQ(info.length, -1);
}

/** sox's "DC offset" of a raw mono float file. */
double soxDcOffset(const zelvane::test::ScratchFolder& folder, const std::string& name)
{
    const std::string stats = folder.child(name + ".stats");
    // A raw file has no header, so type, rate and channel count are given here. The stats go to
    // stderr, which is why stream 2 is redirected to the file.
    EXPECT_EQ(
        zelvane::test::runCommand("sox -D -V1 -t f32 -r 48000 -c 1 " + folder.child(name) + " -n stats 2> " + stats),
        0);
    std::ifstream in(stats);
    std::string line;
    // The match counts only at the start of a line. The label is nine characters long, and stod
    // skips the blanks between it and the number.
    while (std::getline(in, line))
        if (line.rfind("DC offset", 0) == 0)
            return std::stod(line.substr(9));
    // The 0.0 returned below would satisfy the check of the processed file, so the missing line
    // has to be recorded as a failure of its own.
    ADD_FAILURE() << "no DC offset in the sox stats";
    return 0.0;
}

TEST(RemoveOffset, SoxMeasuresNoOffsetAfterRemoval)
{
    if (!zelvane::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    zelvane::test::ScratchFolder folder;
    // Noise around 0.2, in blocks of uneven length as an editing task hands them over.
    const int lengths[] = {4096, 4096, 1000, 4096, 17};
    std::vector<Signal32> blocks;
    unsigned seed = 11;
    for (int length : lengths)
        blocks.push_back(zelvane::test::noise(1, length, seed++, 0.5f) + 0.2f);

    RemoveOffset processor;
    ASSERT_TRUE(processor.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    // The whole stream is analysed before any block is processed, because the mean is known only
    // after the last sample.
    for (const auto& block : blocks)
        processor.analyze(block, false);
    processor.reset();
    std::ofstream before(folder.child("before.f32"), std::ios::binary);
    std::ofstream after(folder.child("after.f32"), std::ios::binary);
    for (const auto& block : blocks)
    {
        const auto out = processor.process(block, false);
        before.write(reinterpret_cast<const char*>(block.getReadPointer(0)),
                     static_cast<std::streamsize>(block.getNumSamples() * sizeof(float)));
        after.write(reinterpret_cast<const char*>(out.getReadPointer(0)),
                    static_cast<std::streamsize>(out.getNumSamples() * sizeof(float)));
    }
    // Closing flushes the buffered samples. sox opens the files by name, and without this it could
    // miss their ends.
    before.close();
    after.close();
    // Noise of finite length need not average to exactly zero, so the measurement is compared with
    // the learnt offset and not with 0.2.
    EXPECT_NEAR(soxDcOffset(folder, "before.f32"), processor.getOffsets()[0], 1e-4);
    EXPECT_NEAR(soxDcOffset(folder, "after.f32"), 0.0, 1e-5);
}
} // namespace
