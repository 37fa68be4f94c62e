/*
 * Checks the low-frequency waveforms of ModulationGenerator against closed forms, bounds and
 * second generators set up alike. A generator gets its channel count and sample rate first, then
 * setModulation with shape, offset, rate, depth, phase and spread, and then makes block after
 * block, carrying its phase from one to the next. Many tests therefore split a waveform over
 * uneven blocks, so that a phase lost at a boundary shows up. The last two hold the strided and
 * the joint ways of generating to the plain one.
 */
#include "dsp/blocks/ModulationGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace modulationGeneratorTest
{
using velmor::audio::ModulationGenerator;
using velmor::audio::Signal;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Channel count and sample rate are plain fields, filled in here so that they are in place before
// the tests call setModulation.
ModulationGenerator make(int channels, double rate)
{
    ModulationGenerator m;
    m.channels = channels;
    m.sampleRate = rate;
    return m;
}
} // namespace

TEST(ModulationGenerator, SinusoidalContinuesAcrossBlocks)
{
    ModulationGenerator m = make(1, 1000.0);
    m.setModulation(ModulationGenerator::Sinusoidal, 0.0f, 5.0f, 0.8f, 0.3f, 1.0f);
    std::vector<float> got;
    // The blocks add up to 400 samples, two cycles of 200 at 5 Hz. The joins at samples 37 and 137
    // fall inside a cycle, where a restarted phase would be seen at once.
    for (int n : {37, 100, 263})
    {
        const Signal<float> s = m.generate(n);
        got.insert(got.end(), s.getReadPointer(0), s.getReadPointer(0) + n);
    }
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], 0.8 * std::cos(2.0 * pi * 5.0 * k / 1000.0 + 0.3), 2e-4) << k;
}

// A spread of 1 puts the channels in phase, to the bit; a spread of 0 shares the cycle out evenly
// among them, which for four channels means a quarter cycle from one to the next.
TEST(ModulationGenerator, SpreadSetsTheChannelPhases)
{
    ModulationGenerator alike = make(3, 1000.0);
    alike.setModulation(ModulationGenerator::Sinusoidal, 0.0f, 10.0f, 1.0f, 0.0f, 1.0f);
    const Signal<float> a = alike.generate(50);
    for (int c = 1; c < 3; ++c)
        for (int k = 0; k < 50; ++k)
            EXPECT_EQ(a.getReadPointer(c)[k], a.getReadPointer(0)[k]);

    ModulationGenerator spread = make(4, 1000.0);
    spread.setModulation(ModulationGenerator::Sinusoidal, 0.0f, 10.0f, 1.0f, 0.0f, 0.0f);
    const Signal<float> s = spread.generate(200);
    // Channel c is c quarter cycles (25 samples at 10 Hz) ahead of channel 0.
    for (int c = 1; c < 4; ++c)
        for (int k = 0; k + 25 * c < 200; ++k)
            EXPECT_NEAR(s.getReadPointer(c)[k], s.getReadPointer(0)[k + 25 * c], 1e-4) << c << " " << k;
}

TEST(ModulationGenerator, TriangleFromMinusToPlusDepth)
{
    ModulationGenerator m = make(1, 4.0);
    // omega = 2 pi rate / fs = pi / 2.
    m.setModulation(ModulationGenerator::Triangular, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f);
    // With four samples to a cycle the triangle starts at its lowest point for phase 0, whereas
    // the sinusoid starts at its highest. The first block ends after the peak, so the falling 0 at
    // index 3 must come from the phase kept for the second.
    const float expected[] = {-1, 0, 1, 0, -1, 0, 1, 0, -1};
    std::vector<float> got;
    for (int n : {3, 6})
    {
        const Signal<float> s = m.generate(n);
        got.insert(got.end(), s.getReadPointer(0), s.getReadPointer(0) + n);
    }
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(got[k], expected[k], 1e-5f) << k;
}

TEST(ModulationGenerator, OffsetShiftsTheBoundedSignal)
{
    ModulationGenerator m = make(2, 48000.0);
    m.setModulation(ModulationGenerator::Sinusoidal, 1.0f, 3.0f, 0.5f, 0.0f, 0.0f);
    // Three seconds hold nine cycles of 16000 samples, so both channels reach their extremes
    // whatever their phases: offset 1 minus and plus depth 0.5.
    const Signal<float> s = m.generate(144000);
    for (int c = 0; c < 2; ++c)
    {
        // Both start beyond the expected range, on the wrong side, so the first sample replaces
        // them.
        float lo = 10.0f, hi = -10.0f;
        for (int k = 0; k < 144000; ++k)
        {
            lo = std::min(lo, s.getReadPointer(c)[k]);
            hi = std::max(hi, s.getReadPointer(c)[k]);
        }
        EXPECT_NEAR(lo, 0.5f, 1e-4f);
        EXPECT_NEAR(hi, 1.5f, 1e-4f);
    }
}

// The random shape draws from a sequence seeded by the phase parameter, and setModulation starts
// that sequence afresh even when nothing has changed.
TEST(ModulationGenerator, RandomRepeatsAfterEverySetModulation)
{
    ModulationGenerator m = make(2, 48000.0);
    m.setModulation(ModulationGenerator::Random, 0.0f, 2.0f, 0.01f, 0.25f, 1.0f);
    const Signal<float> first = m.generate(144000);
    // Moves the generator on, so that the repeat below can only come from the restart in
    // setModulation.
    m.generate(1000);
    m.setModulation(ModulationGenerator::Random, 0.0f, 2.0f, 0.01f, 0.25f, 1.0f);
    const Signal<float> again = m.generate(144000);
    // The smoothing filter keeps its memory (no jump when a parameter changes), so the repeated
    // sequence joins the first one once that memory has decayed.
    for (int k = 96000; k < 144000; ++k)
        ASSERT_NEAR(again.getReadPointer(0)[k], first.getReadPointer(0)[k], 1e-7f) << k;

    // Equal sequences would also be had from silence, so the signal must show some energy while
    // staying within its depth of 0.01.
    double energy = 0.0;
    for (int k = 0; k < 144000; ++k)
    {
        // spread 1: all channels equal.
        ASSERT_EQ(first.getReadPointer(1)[k], first.getReadPointer(0)[k]);
        ASSERT_LE(std::abs(first.getReadPointer(0)[k]), 0.01f);
        energy += first.getReadPointer(0)[k] * first.getReadPointer(0)[k];
    }
    EXPECT_GT(energy, 0.0);

    // Another phase value seeds another sequence.
    m.setModulation(ModulationGenerator::Random, 0.0f, 2.0f, 0.01f, 0.5f, 1.0f);
    const Signal<float> other = m.generate(144000);
    double difference = 0.0;
    for (int k = 96000; k < 144000; ++k)
        difference = std::max(difference, std::abs(double(other.getReadPointer(0)[k]) - first.getReadPointer(0)[k]));
    // The threshold is a thousand times the tolerance used for the repeat above, so a different
    // sequence can't be mistaken for rounding or leftover filter memory.
    EXPECT_GT(difference, 1e-4);
}

TEST(ModulationGenerator, RandomIsSmoothAndAboutATenthOfTheDepth)
{
    ModulationGenerator m = make(1, 1000.0);
    m.setModulation(ModulationGenerator::Random, 0.0f, 1.0f, 1.0f, 0.1f, 1.0f);
    // Five seconds are thrown away so that the smoothing filter's start does not count in the
    // level measured next.
    m.generate(5000);
    const Signal<float> s = m.generate(100000);
    double sum = 0.0, maxStep = 0.0;
    for (int k = 0; k < s.getNumSamples(); ++k)
    {
        sum += s.getReadPointer(0)[k] * s.getReadPointer(0)[k];
        if (k > 0)
            maxStep = std::max(maxStep, std::abs(double(s.getReadPointer(0)[k]) - s.getReadPointer(0)[k - 1]));
    }
    // Accepts an RMS level from 0.06 to 0.14 for a depth of 1. The step limit of 0.01 between
    // neighbouring samples is what tells smoothed noise from raw random values.
    EXPECT_NEAR(std::sqrt(sum / s.getNumSamples()), 0.1, 0.04);
    EXPECT_LT(maxStep, 0.01);
}

TEST(ModulationGenerator, NoneIsSilentAndTooFastSinusoidThrows)
{
    ModulationGenerator m = make(2, 1000.0);
    m.setModulation(ModulationGenerator::None, 0.0f, 5.0f, 1.0f, 0.0f, 1.0f);
    const Signal<float> s = m.generate(10);
    ASSERT_EQ(s.getNumChannels(), 2);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(s.getReadPointer(1)[k], 0.0f);

    // 600 Hz lies above half the sample rate of 1000 Hz. Setting it must not throw, as this call
    // stands outside the expectation; the error comes from generate.
    m.setModulation(ModulationGenerator::Sinusoidal, 0.0f, 600.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_THROW(m.generate(10), std::runtime_error);
}

// A rate of zero or below must not lead to a division that yields infinities or NaN. The offset is
// 0, so the depth of 0.5 bounds the output by itself.
TEST(ModulationGenerator, ARateOfZeroStaysFiniteAndBounded)
{
    const struct
    {
        ModulationGenerator::ModulationType type;
        float rate;
    } cases[] = {{ModulationGenerator::Random, 0.0f},
                 {ModulationGenerator::Random, -1.0f},
                 {ModulationGenerator::Sinusoidal, 0.0f},
                 {ModulationGenerator::Triangular, 0.0f}};
    for (const auto& c : cases)
    {
        // Copied out because the channel loop below reuses the name c and hides the case, while
        // the failure message still needs its type and rate.
        const auto type = c.type;
        const float rate = c.rate;
        ModulationGenerator m = make(2, 48000.0);
        m.setModulation(type, 0.0f, rate, 0.5f, 0.2f, 0.5f);
        const Signal<float> s = m.generate(4800);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < s.getNumSamples(); ++k)
            {
                const float v = s.getReadPointer(c)[k];
                ASSERT_TRUE(std::isfinite(v)) << type << " rate " << rate << " at " << k;
                ASSERT_LE(std::abs(v), 0.5f);
            }
    }
}

// Every stride-th sample alone (the phaser's notches read no others) is what the whole block
// holds there, for every shape, across blocks of any length, and the waveform runs on alike.
TEST(ModulationGenerator, EveryStrideThSampleIsTheWholeBlocksSample)
{
    for (auto shape : {ModulationGenerator::Sinusoidal, ModulationGenerator::Triangular, ModulationGenerator::Random})
        for (int stride : {16, 7})
        {
            ModulationGenerator whole = make(3, 48000.0);
            ModulationGenerator every = make(3, 48000.0);
            // A spread of 0 gives the three channels different phases, so a stride applied to the
            // wrong channel would not pass.
            for (ModulationGenerator* m : {&whole, &every})
                m->setModulation(shape, 1.0f, 7.0f, 0.9f, 2.5f, 0.0f);
            Signal<float> full;
            Signal<float> strided;
            for (int n : {1, 15, 16, 300, 1024, 5000, 33})
            {
                whole.generate(n, full);
                every.generateEvery(n, stride, strided);
                // Rounds up, since sample 0 of a block counts too: 15 samples with a stride of 7
                // give 3, at 0, 7 and 14, and a block of 1 still gives 1.
                ASSERT_EQ(strided.getNumSamples(), (n + stride - 1) / stride);
                for (int c = 0; c < 3; ++c)
                    for (int j = 0; j < strided.getNumSamples(); ++j)
                        ASSERT_NEAR(strided.getReadPointer(c)[j], full.getReadPointer(c)[j * stride], 1e-6)
                            << shape << " every " << stride << ", block of " << n << ", channel " << c << ", " << j;
                // The phase moves on by the whole block and not by the samples written: a block of
                // 15 with a stride of 16 writes one sample and advances by 15.
                EXPECT_EQ(every.getPhase(), whole.getPhase());
            }
        }
}
// Generators made together give what each gives alone, block after block: sinusoids alike (turned
// in one call) and a set that differs in rate (each made on its own).
TEST(ModulationGenerator, GeneratedTogetherEachGetsWhatItWouldAlone)
{
    struct Case
    {
        // Goes to generator 1 alone; the others stay at 1.5 Hz. So 1.5 makes the set alike in rate
        // and 2.5 makes it differ.
        float secondRate;
        float spread;
    };
    for (const Case& t : {Case{1.5f, 1.0f}, Case{2.5f, 1.0f}, Case{1.5f, 0.0f}})
    {
        constexpr int count = 4;
        std::vector<ModulationGenerator> together;
        std::vector<ModulationGenerator> alone;
        for (int i = 0; i < count; ++i)
            for (auto* set : {&together, &alone})
            {
                set->push_back(make(2, 48000.0));
                set->back().setModulation(ModulationGenerator::Sinusoidal, 0.5f, i == 1 ? t.secondRate : 1.5f, 96.0f,
                                          0.9f * static_cast<float>(i), t.spread);
            }
        // Sized up front, and the generators are complete by now as well: the pointers gathered
        // below would dangle if either vector grew afterwards.
        std::vector<Signal<float>> blocks(count);
        std::vector<ModulationGenerator*> generators;
        std::vector<Signal<float>*> into;
        for (int i = 0; i < count; ++i)
        {
            generators.push_back(&together[static_cast<size_t>(i)]);
            into.push_back(&blocks[static_cast<size_t>(i)]);
        }
        for (int n : {1024, 1024, 700, 3000})
        {
            ModulationGenerator::generateTogether(generators.data(), into.data(), count, n);
            for (int i = 0; i < count; ++i)
            {
                // The lone generators advance through the same block lengths, so exact equality in
                // the later blocks also shows that the joint call left the right state behind.
                const Signal<float> expected = alone[static_cast<size_t>(i)].generate(n);
                ASSERT_EQ(blocks[static_cast<size_t>(i)].getNumSamples(), n);
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < n; ++k)
                        ASSERT_EQ(blocks[static_cast<size_t>(i)].getReadPointer(c)[k], expected.getReadPointer(c)[k])
                            << "rate " << t.secondRate << ", spread " << t.spread << ", generator " << i << ", channel "
                            << c << ", sample " << k;
            }
        }
    }
}
} // namespace modulationGeneratorTest
