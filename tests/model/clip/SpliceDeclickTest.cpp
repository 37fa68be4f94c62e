#include "model/clip/AudioClip.h"

#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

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

namespace
{
/** Deterministic noise in [-1, 1). */
float noiseValue(long long i)
{
    auto x = static_cast<unsigned long long>(i) * 6364136223846793005ULL + 1442695040888963407ULL;
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 32;
    return static_cast<float>(static_cast<double>(x >> 11) / 4503599627370496.0 - 1.0);
}

/** Largest step of the material on either side of the joint, the pair across the joint excluded. */
float materialStep(const Signal32& s, int joint, int reach)
{
    return std::max(maxStep(s, joint - reach, joint), maxStep(s, joint, joint + reach));
}
} // namespace

// A click is a step that the audio on either side of it does not have. The re-synthesis rewrites
// [joint - R/2, joint + R/2); every step from the sample before that window to the sample after
// it, its two edges included, must stay within the steps of the material itself.
TEST_F(SpliceDeclickTest, NoStepAnywhereInTheCorrectedWindowIncludingItsEdges)
{
    const double rate = 44100.0;
    const int length = 20000;
    const int joint = 10000;
    const int half = 512;
    const auto at = [rate](long long i) { return static_cast<double>(i) / rate; };
    // A slow, loud, band-limited noise: one-pole low-pass of white noise with a beat envelope.
    std::vector<float> music(static_cast<size_t>(length));
    {
        double state = 0.0;
        for (int i = 0; i < length; ++i)
        {
            state += 0.08 * (noiseValue(i) - state);
            const double beat = 0.6 + 0.4 * std::sin(2.0 * pi * 2.0 * at(i));
            music[static_cast<size_t>(i)] = static_cast<float>(2.2 * beat * state);
        }
    }
    const struct
    {
        const char* name;
        std::function<float(long long)> before;
        std::function<float(long long)> after;
    } cases[] = {
        {"sine phase jump", [&](long long i) { return float(0.5 * std::sin(2.0 * pi * 440.0 * at(i))); },
         [&](long long i) { return float(0.5 * std::sin(2.0 * pi * 440.0 * at(i) + 2.0)); }},
        {"music-like noise to silence", [&](long long i) { return music[static_cast<size_t>(i)]; },
         [](long long) { return 0.0f; }},
        {"DC offset jump", [&](long long i) { return float(0.3 + 0.05 * std::sin(2.0 * pi * 200.0 * at(i))); },
         [&](long long i) { return float(-0.3 + 0.05 * std::sin(2.0 * pi * 200.0 * at(i))); }},
        {"low-frequency tone", [&](long long i) { return float(0.8 * std::sin(2.0 * pi * 40.0 * at(i))); },
         [&](long long i) { return float(0.8 * std::sin(2.0 * pi * 40.0 * at(i) + pi)); }},
        {"near full scale, sign flip",
         [&](long long i) { return float(0.97 * std::cos(2.0 * pi * 300.0 * at(i - joint))); },
         [&](long long i) { return float(-0.97 * std::cos(2.0 * pi * 300.0 * at(i - joint))); }},
        {"near full scale, phase jump", [&](long long i) { return float(0.97 * std::sin(2.0 * pi * 300.0 * at(i))); },
         [&](long long i) { return float(0.97 * std::sin(2.0 * pi * 300.0 * at(i) + 2.0)); }},
        {"near full scale, 100 Hz", [&](long long i) { return float(0.97 * std::sin(2.0 * pi * 100.0 * at(i))); },
         [&](long long i) { return float(0.97 * std::sin(2.0 * pi * 100.0 * at(i) + 1.5)); }},
        {"near full scale, 1 kHz", [&](long long i) { return float(0.97 * std::sin(2.0 * pi * 1000.0 * at(i))); },
         [&](long long i) { return float(0.97 * std::sin(2.0 * pi * 1000.0 * at(i) + 2.5)); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto clip = makeClip(1, rate, length, [&](long long i, int) { return i < joint ? c.before(i) : c.after(i); });
        const Signal32 before = readClip(*clip, 0, length, 1);
        const float material = materialStep(before, joint, 2 * half);
        const float jump = std::abs(before.getReadPointer(0)[joint] - before.getReadPointer(0)[joint - 1]);
        clip->spliceVizivod(joint, {});
        const Signal32 after = readClip(*clip, 0, length, 1);
        ASSERT_EQ(maxDifference(before, after, 0, 0, joint - half), 0.0f);
        ASSERT_EQ(maxDifference(before, after, 0, joint + half, length), 0.0f);
        const float whole = maxStep(after, joint - half - 1, joint + half + 1);
        RecordProperty(std::string(c.name) + " material", std::to_string(material));
        RecordProperty(std::string(c.name) + " window", std::to_string(whole));
        // A quarter more than the material's own steps, plus room to ramp the joint's own jump
        // across the window (a DC jump has no step in the material to hide in).
        EXPECT_LE(whole, 1.25f * material + 4.0f * jump / static_cast<float>(2 * half));
    }
}
