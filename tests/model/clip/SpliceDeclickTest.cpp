#include "model/clip/AudioClip.h"

#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelvane::test;

namespace
{
class SpliceDeclickTest : public ::testing::Test
{
protected:
    TemporaryFolderScope m_folder;
};

float maxDifference(const Signal32& a, const Signal32& b, int channel, int from, int to)
{
    float worst = 0.0f;
    for (int i = from; i < to; ++i)
        worst = std::max(worst, std::abs(a.getReadPointer(channel)[i] - b.getReadPointer(channel)[i]));
    return worst;
}

/** The largest jump between neighbouring samples in [from, to). */
float maxStep(const Signal32& s, int from, int to)
{
    float worst = 0.0f;
    for (int i = from + 1; i < to; ++i)
        worst = std::max(worst, std::abs(s.getReadPointer(0)[i] - s.getReadPointer(0)[i - 1]));
    return worst;
}
} // namespace

TEST_F(SpliceDeclickTest, BlockLengthFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int blockLength;
    };
    for (const Case& c : {Case{44100.0, 1024}, Case{48000.0, 1024}, Case{22050.0, 512}, Case{96000.0, 2048}})
    {
        auto clip = makeClip(1, c.rate, 20000, rampValue);
        const auto before = clip->getSegmentList(0);
        clip->spliceVizivod(10000, {});
        const auto after = clip->getSegmentList(0);
        ASSERT_EQ(after.size(), 3u) << c.rate;
        EXPECT_EQ(after[1].getLength(), c.blockLength) << c.rate;
        EXPECT_EQ(after[0].getLength(), 10000 - c.blockLength / 2) << c.rate;
        EXPECT_EQ(clip->getLength(), 20000) << c.rate;
    }
}

TEST_F(SpliceDeclickTest, InsideAContinuousSineAlmostNothingChanges)
{
    const double rate = 44100.0;
    auto clip = makeClip(1, rate, 20000, sine(440.0, rate));
    const Signal32 before = readClip(*clip, 0, 20000, 1);
    clip->spliceVizivod(3000, {});
    const Signal32 after = readClip(*clip, 0, 20000, 1);
    EXPECT_EQ(maxDifference(before, after, 0, 0, 2488), 0.0f);
    EXPECT_EQ(maxDifference(before, after, 0, 3512, 20000), 0.0f);
    // The re-synthesised stretch of a 0.5-amplitude sine stays within -80 dB of it.
    const float change = maxDifference(before, after, 0, 2488, 3512);
    RecordProperty("largestChange", std::to_string(change));
    EXPECT_LT(change, 1e-4f);
}

TEST_F(SpliceDeclickTest, AJumpAtTheJointBecomesSmooth)
{
    const double rate = 44100.0;
    auto clip = makeClip(1, rate, 20000,
                         [&](long long i, int)
                         {
                             // A cosine that flips sign at the joint: a jump of about 1.0 there.
                             const double sign = i < 10000 ? 1.0 : -1.0;
                             return static_cast<float>(
                                 sign * 0.5 * std::cos(2.0 * pi * 300.0 * static_cast<double>(i - 10000) / rate));
                         });
    const Signal32 before = readClip(*clip, 0, 20000, 1);
    const float stepBefore = maxStep(before, 9990, 10010);
    clip->spliceVizivod(10000, {});
    const Signal32 after = readClip(*clip, 0, 20000, 1);
    // A 300 Hz sine of amplitude 0.5 moves at most 0.0214 per sample.
    const float stepAfter = maxStep(after, 9488, 10512);
    RecordProperty("stepAfter", std::to_string(stepAfter));
    EXPECT_GT(stepBefore, 0.9f);
    EXPECT_LT(stepAfter, 0.05f);
}

TEST_F(SpliceDeclickTest, EditPointsNearTheEndsAreLeftAlone)
{
    for (const long long position : {500LL, 1023LL, 20000LL - 1023LL})
    {
        auto clip = makeClip(1, 44100.0, 20000, rampValue);
        const auto segments = segmentKeys(*clip);
        clip->spliceVizivod(position, {});
        EXPECT_EQ(segmentKeys(*clip), segments) << position;
    }
}

TEST_F(SpliceDeclickTest, OnlySelectedChannelsAreRewritten)
{
    auto clip = makeClip(2, 44100.0, 20000, sine(440.0, 44100.0));
    const auto before = segmentKeys(*clip);
    velmor::ChannelSelection onlySecond{false, true};
    clip->spliceVizivod(5000, onlySecond);
    const auto after = segmentKeys(*clip);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1].size(), 3u);
    EXPECT_EQ(clip->getAnchorList().size(), 0u);
}
