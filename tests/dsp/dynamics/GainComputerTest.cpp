/*
 * Checks that running several channels of a gain computer together gives exactly the gains and
 * states of running them one after the other. Two instances get the same settings and equal
 * starting states. One goes through run, with a callback that looks up the target gain; the other
 * through runPrecomputed, which finds the targets in its output buffers and replaces them with the
 * gains. Both states carry over from the first block to the second and are compared after it.
 */
#include "dsp/dynamics/GainComputer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zelvane::test
{
namespace
{
using velmor::audio::GainComputer;
using velmor::audio::GainStates;

struct SideBySideCase
{
    bool automaticRelease;
    int power;
    bool attackWhenFalling;
    float firstEnvelope; // of the second channel: above its mean it sets the weight at once
};

class GainComputerSideBySide : public ::testing::TestWithParam<SideBySideCase>
{
};

// Channels run side by side give exactly what one channel after the other gives, the release
// weight carried from channel to channel included.
TEST_P(GainComputerSideBySide, MatchesChannelAfterChannel)
{
    const SideBySideCase k = GetParam();
    constexpr int channels = 3;
    constexpr int n = 4000;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> levels(0.0f, 2.0f);
    std::vector<std::vector<float>> x(channels, std::vector<float>(n));
    std::vector<std::vector<float>> targets(channels, std::vector<float>(n));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            // Quiet stretches and bursts, so that the envelope falls below its mean at times.
            x[c][i] = (i / 500) % 2 == 0 ? 0.01f * levels(random) : levels(random);
            // A level of 2 asks for a gain of 0.5; levels up to 1 ask for 1.
            targets[c][i] = 1.0f / std::max(1.0f, x[c][i]);
        }

    GainComputer one;
    GainComputer sideBySide;
    for (GainComputer* g : {&one, &sideBySide})
        g->setUp(0.002, 0.05, 48000.0, k.automaticRelease, k.power, k.attackWhenFalling);
    GainStates a;
    a.assign(channels, 0.5f);
    a.envelopes[1] = k.firstEnvelope;
    // Copied after the envelope is set, so both ways start from equal states.
    GainStates b = a;

    std::vector<std::vector<float>> expected(channels, std::vector<float>(n));
    for (int block = 0; block < 2; ++block)
    {
        const int offset = block * (n / 2);
        // Once per block, not per channel: the release weight has to pass from one channel to the
        // next.
        one.startBlock();
        sideBySide.startBlock();
        for (int c = 0; c < channels; ++c)
        {
            const float* t = targets[c].data() + offset;
            one.run(x[c].data() + offset, expected[c].data() + offset, n / 2, a, c, [t](float, int i) { return t[i]; });
        }
        // A fresh copy for each block, since the targets are overwritten in place and the second
        // block still needs its own.
        std::vector<std::vector<float>> gains = targets;
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int c = 0; c < channels; ++c)
        {
            in.push_back(x[c].data() + offset);
            out.push_back(gains[c].data() + offset);
        }
        sideBySide.runPrecomputed(in.data(), out.data(), channels, n / 2, b);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n / 2; ++i)
                ASSERT_EQ(gains[c][offset + i], expected[c][offset + i]) << "channel " << c << " sample " << i;
    }
    // Equal gains alone could hide a state that drifts and shows up later.
    EXPECT_EQ(a.gains, b.gains);
    EXPECT_EQ(a.envelopes, b.envelopes);
    EXPECT_EQ(a.means, b.means);
}

INSTANTIATE_TEST_SUITE_P(Modes, GainComputerSideBySide,
                         ::testing::Values(SideBySideCase{false, 1, true, 0.5f}, SideBySideCase{true, 1, true, 0.5f},
                                           SideBySideCase{true, 1, true, 0.001f}, SideBySideCase{true, 2, false, 0.5f},
                                           SideBySideCase{true, 2, true, 0.001f}));
} // namespace
} // namespace zelvane::test
