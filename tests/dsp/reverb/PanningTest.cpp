/*
 * Checks how Panning turns a level, three pans and three divergences into one gain per speaker, in
 * the order of the layout's speakers. A table of whole layouts fixes the expected gains, and
 * separate tests cover the speaker positions behind them, the LFE, a missing layout and sweeps
 * across the front. Each test sets a format first, except the one that expects no gains without
 * it.
 */
#include "dsp/reverb/Panning.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace panningTest
{
using velmor::audio::AudioFormat;
using velmor::audio::Panning;
using velmor::audio::SpeakerId;

namespace
{
AudioFormat layout(std::vector<SpeakerId> speakers)
{
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.setSpeakers(std::move(speakers));
    return format;
}

const std::vector<SpeakerId> stereo{SpeakerId::left, SpeakerId::right};
const std::vector<SpeakerId> mono{SpeakerId::mono};
// The order matters: the tests index gains and speakers by it, with the LFE at 3 and the surrounds
// at 4 and 5.
const std::vector<SpeakerId> surround51{SpeakerId::left,         SpeakerId::right,
                                        SpeakerId::center,       SpeakerId::lowFrequencyEffects,
                                        SpeakerId::leftSurround, SpeakerId::rightSurround};

// One row of the table. Pans run from -100 (left, back) to 100 and divergences from 0 to 100, with
// left/right first and front/back second; expected follows the order of speakers.
struct GainCase
{
    std::string name;
    std::vector<SpeakerId> speakers;
    float pans[3];
    float divergences[3];
    std::vector<float> expected;
};

class PanningGains : public ::testing::TestWithParam<GainCase>
{
};

TEST_P(PanningGains, MatchTheTable)
{
    const auto& c = GetParam();
    Panning panning;
    panning.setFormat(layout(c.speakers));
    const auto gains = panning.getChannelGains(1.0f, c.pans[0], c.pans[1], c.pans[2], c.divergences[0],
                                               c.divergences[1], c.divergences[2]);
    // Stops here on a wrong count, since the loop indexes expected by the size of gains.
    ASSERT_EQ(gains.size(), c.expected.size());
    for (size_t i = 0; i < gains.size(); ++i)
        EXPECT_NEAR(gains[i], c.expected[i], 1e-6f) << "speaker " << i;
}

// In SurroundHalfLeft the pan of -50 lies midway between left at -1 and centre at 0, so each gets
// 0.5 and right gets 0. The rear line has no centre: its left stays at 1 and its right drops to
// 0.5. The names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PanningGains,
    ::testing::Values(GainCase{"StereoCentredFullDivergence", stereo, {0, 0, 0}, {100, 100, 100}, {1, 1}},
                      GainCase{"MonoCentredFullDivergence", mono, {0, 0, 0}, {100, 100, 100}, {1}},
                      GainCase{
                          "SurroundCentredFullDivergence", surround51, {0, 0, 0}, {100, 100, 100}, {1, 1, 1, 1, 1, 1}},
                      GainCase{"StereoHardLeft", stereo, {-100, 0, 0}, {0, 100, 100}, {1, 0}},
                      GainCase{"StereoHalfRight", stereo, {50, 0, 0}, {100, 100, 100}, {0.5f, 1}},
                      GainCase{"StereoToTheBack", stereo, {0, -100, 0}, {100, 100, 100}, {0, 0}},
                      GainCase{"MonoIgnoresLeftRight", mono, {100, 0, 0}, {100, 100, 100}, {1}},
                      GainCase{"MonoIgnoresLeftRightOtherSide", mono, {-100, 0, 0}, {0, 0, 0}, {1}},
                      GainCase{"MonoHalfBack", mono, {0, -50, 0}, {100, 100, 100}, {0.5f}},
                      GainCase{"SurroundNoDivergence", surround51, {0, 0, 0}, {0, 100, 100}, {0, 0, 1, 1, 1, 1}},
                      GainCase{"SurroundHalfLeft", surround51, {-50, 0, 0}, {0, 100, 100}, {0.5f, 0, 0.5f, 1, 1, 0.5f}},
                      GainCase{"SurroundToTheBack", surround51, {0, -100, 0}, {100, 100, 100}, {0, 0, 0, 1, 1, 1}}),
    [](const auto& info) { return info.param.name; });

TEST(Panning, SpeakersOnAxisFollowTheLines)
{
    Panning panning;
    panning.setFormat(layout(surround51));
    EXPECT_EQ(panning.getSpeakersOnAxis(0, 0), (std::vector<float>{-1, 0, 1}));
    // The left surround shares its line with the right surround alone, while the front line above
    // also holds the centre.
    EXPECT_EQ(panning.getSpeakersOnAxis(4, 0), (std::vector<float>{-1, 1}));
    // No speaker stands behind the centre, so its front/back line has a single position.
    EXPECT_EQ(panning.getSpeakersOnAxis(2, 1), (std::vector<float>{1}));
    for (const int i : {0, 1, 2, 4, 5})
        EXPECT_EQ(panning.getSpeakersOnAxis(i, 2), (std::vector<float>{0})) << i;
    EXPECT_TRUE(panning.getSpeakersOnAxis(0, 3).empty());
    EXPECT_TRUE(panning.getSpeakersOnAxis(0, -1).empty());
}

TEST(Panning, LfeTakesTheLevelWhateverThePlacement)
{
    Panning panning;
    panning.setFormat(layout(surround51));
    // Index 3 is the LFE. Exact equality holds because no pan or divergence may scale its level.
    for (const float pan : {-100.0f, -30.0f, 0.0f, 70.0f, 100.0f})
        EXPECT_EQ(panning.getChannelGains(0.7f, pan, -pan, pan, 0, 30, 100)[3], 0.7f) << pan;
    for (const float g : panning.getChannelGains(0.0f, 0, 0, 0, 100, 100, 100))
        EXPECT_EQ(g, 0.0f);
}

TEST(Panning, EmptyLayoutGivesNoGains)
{
    Panning panning;
    EXPECT_TRUE(panning.getChannelGains(1.0f, 0, 0, 0, 100, 100, 100).empty());
}

// A pan across an evenly spaced line crossfades two neighbours linearly, so their amplitude sum
// (not their power) stays 1: the stated behaviour of the weights.
TEST(Panning, PanAcrossTheFrontLineKeepsTheAmplitudeSum)
{
    Panning panning;
    panning.setFormat(layout(surround51));
    // Steps of 12.5 are exact in binary, so the sweep hits -100, 0 and 100 precisely.
    for (float pan = -100.0f; pan <= 100.0f; pan += 12.5f)
    {
        const auto g = panning.getChannelGains(1.0f, pan, 0, 0, 0, 100, 100);
        // Left, right and centre: at a pan of -50 they are 0.5, 0 and 0.5.
        EXPECT_NEAR(g[0] + g[1] + g[2], 1.0f, 1e-6f) << pan;
    }
    panning.setFormat(layout(stereo));
    for (float pan = -100.0f; pan <= 100.0f; pan += 12.5f)
    {
        const auto g = panning.getChannelGains(1.0f, pan, 0, 0, 0, 100, 100);
        // Stereo's spacing of 2 keeps one side at full weight while the other fades.
        EXPECT_FLOAT_EQ(std::max(g[0], g[1]), 1.0f) << pan;
    }
}
} // namespace
} // namespace panningTest
