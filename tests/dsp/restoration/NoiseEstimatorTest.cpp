#include "dsp/restoration/denoise/NoiseEstimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

using velmor::audio::NoiseEstimator;
using velmor::audio::NoiseHistogram;
using velmor::audio::Signal32;

namespace
{
void configure(NoiseEstimator& e, int channels, double rate, int frameSize)
{
    e.speakers.assign(static_cast<size_t>(channels), velmor::audio::SpeakerId{});
    e.sampleRate = rate;
    e.frameSize = frameSize;
    e.hopSize = frameSize / 4;
}

/** Configured, in the mode, and reset. */
void start(NoiseEstimator& e, int channels, double rate, int frameSize, int mode)
{
    configure(e, channels, rate, frameSize);
    e.analysisMode = mode;
    e.reset();
}

int binTotal(const NoiseHistogram& h, int c, int b)
{
    int total = 0;
    for (int k = 0; k < h.levels; ++k)
        total += h.countAt(c, b, k);
    return total;
}
} // namespace

TEST(NoiseEstimator, ResetMakesAnEmptyHistogramOfTheFormat)
{
    NoiseEstimator e;
    configure(e, 2, 44100.0, 2048);
    e.reset();
    ASSERT_NE(e.histogram, nullptr);
    EXPECT_EQ(e.histogram->counts.size(), 2u * 1025u * 144u);
    const auto adaptive = e.getAdaptiveNoiseMagnitudes();
    EXPECT_EQ(adaptive.getNumChannels(), 2);
    EXPECT_EQ(adaptive.getNumSamples(), 1025);
    EXPECT_EQ(adaptive.getMaxLevels()[0], 0.0f);
}

TEST(NoiseEstimator, LearningCountsConstantFrames)
{
    NoiseEstimator e;
    start(e, 1, 8000.0, 8, NoiseEstimator::Learning);
    const float m = std::pow(10.0f, -60.0f / 20.0f);
    for (int i = 0; i < 5; ++i)
        e.analyze(Signal32(1, 5, m));
    EXPECT_FLOAT_EQ(e.meanMagnitudes.getReadPointer(0)[2], m);
    EXPECT_EQ(e.histogram->countAt(0, 2, 84), 5);
    EXPECT_EQ(binTotal(*e.histogram, 0, 2), 5);
}

TEST(NoiseEstimator, SlidingWindowKeepsAtMostItsFrames)
{
    NoiseEstimator e;
    start(e, 1, 44100.0, 2048, NoiseEstimator::AdaptiveCombined);
    for (int i = 0; i < 90; ++i)
        e.analyze(Signal32(1, 1025, 0.01f * static_cast<float>(i + 1)));
    EXPECT_EQ(binTotal(*e.histogram, 0, 10), 86);
    e.adaptationTime = 0.01f;
    e.analyze(Signal32(1, 1025, 0.5f));
    EXPECT_EQ(binTotal(*e.histogram, 0, 10), 1);
}

// Counting every second frame: the window spans the same time in half the frames, and analyze
// tells which frames it counted.
TEST(NoiseEstimator, ThinnedWindowCountsEverySecondFrame)
{
    for (const int mode : {NoiseEstimator::AdaptiveBroadband, NoiseEstimator::AdaptiveCombined})
    {
        NoiseEstimator e;
        start(e, 1, 8000.0, 256, mode);
        e.hopSize = 16;
        e.adaptationTime = 0.1f; // 50 frames
        e.countStride = 2;
        for (int i = 0; i < 90; ++i)
            EXPECT_EQ(e.analyze(Signal32(1, 129, 0.01f * static_cast<float>(i + 1))), i % 2 == 0) << i;
        EXPECT_EQ(e.getNumRecentFrames(), 25) << mode;
        EXPECT_EQ(binTotal(*e.histogram, 0, 10), 25) << mode;
    }
}

TEST(NoiseEstimator, NotANumberNeverBecomesAnIndex)
{
    NoiseEstimator e;
    start(e, 1, 8000.0, 8, NoiseEstimator::Learning);
    Signal32 x(1, 5, std::numeric_limits<float>::quiet_NaN());
    x.getWritePointer(0)[1] = std::numeric_limits<float>::infinity();
    x.getWritePointer(0)[2] = -std::numeric_limits<float>::infinity();
    e.analyze(x);
    EXPECT_EQ(e.histogram->countAt(0, 0, 0), 1);
    EXPECT_EQ(e.histogram->countAt(0, 1, 143), 1);
    EXPECT_EQ(e.histogram->countAt(0, 2, 0), 1);
}

TEST(NoiseEstimator, BroadbandSmoothingRemovesANarrowPeak)
{
    NoiseEstimator e;
    start(e, 1, 8000.0, 64, NoiseEstimator::AdaptiveBroadband);
    Signal32 x(1, 33, 0.01f);
    for (int j = 15; j <= 17; ++j)
        x.getWritePointer(0)[j] = 0.5f;
    e.analyze(x);
    EXPECT_FLOAT_EQ(e.smoothedMagnitudes.getReadPointer(0)[16], 0.01f * 1.4125376f);
}

TEST(NoiseEstimator, FormatChangeMapsBinsByFrequency)
{
    NoiseEstimator e;
    start(e, 1, 44100.0, 2048, NoiseEstimator::Learning);
    for (int b = 0; b < 1025; ++b)
        e.histogram->countAt(0, b, b % 144) = 1;
    configure(e, 2, 88200.0, 4096);
    e.checkHistrogramFormat();
    ASSERT_EQ(e.histogram->bins, 2049);
    EXPECT_EQ(e.histogram->countAt(1, 500, 500 % 144), 1);
    EXPECT_EQ(e.histogram->countAt(0, 1500, 1024 % 144), 1);
}

// A profile learned at 48 kHz used at 44.1 kHz must keep its frequencies, not its bin numbers.
TEST(NoiseEstimator, HandedHistogramOfAnotherRateIsMappedByFrequency)
{
    NoiseHistogram learned(1, 1025, 144, 48000.0);
    for (int b = 0; b < 1025; ++b)
        learned.countAt(0, b, 20) = 1;
    learned.countAt(0, 64, 20) = 0; // 1500 Hz
    learned.countAt(0, 64, 100) = 1;
    NoiseEstimator e;
    configure(e, 1, 44100.0, 2048);
    e.setNoiseHistogram(std::make_unique<NoiseHistogram>(learned));
    EXPECT_EQ(e.histogram->sampleRate, 44100.0);
    const int at1500 = static_cast<int>(std::lround(1500.0 * 2048 / 44100.0));
    EXPECT_EQ(e.histogram->countAt(0, at1500, 100), 1);
    EXPECT_EQ(e.histogram->countAt(0, 64, 20), 1);
}

TEST(NoiseEstimator, HandedHistogramFillsChannelsInTurn)
{
    NoiseHistogram stereo(2, 1025, 144, 44100.0);
    stereo.countAt(0, 3, 10) = 1;
    stereo.countAt(1, 3, 11) = 1;
    NoiseEstimator e;
    configure(e, 3, 44100.0, 2048);
    e.setNoiseHistogram(std::make_unique<NoiseHistogram>(stereo));
    EXPECT_EQ(e.histogram->countAt(0, 3, 10), 1);
    EXPECT_EQ(e.histogram->countAt(1, 3, 11), 1);
    EXPECT_EQ(e.histogram->countAt(2, 3, 10), 1);
}

TEST(NoiseEstimator, NoiseFloorFindsTheQuietestPeak)
{
    NoiseEstimator e;
    start(e, 1, 44100.0, 2048, NoiseEstimator::NoiseFloor);
    for (int b = 0; b < 1025; ++b)
    {
        e.histogram->countAt(0, b, 0) = 50;
        e.histogram->countAt(0, b, 84) = 10;
        e.histogram->countAt(0, b, 120) = 20;
    }
    const auto floor = e.getNoiseMagnitudes();
    EXPECT_NEAR(floor.getReadPointer(0)[500], 0.001f, 1e-5f);
}

// The lowest slots followed while frames enter and leave the window must be those a walk of the
// histogram finds, in every mode that counts.
TEST(NoiseEstimator, FollowedLowestLevelsMatchTheHistogram)
{
    for (const int mode :
         {NoiseEstimator::AdaptiveBroadband, NoiseEstimator::AdaptiveCombined, NoiseEstimator::Learning})
    {
        NoiseEstimator e;
        start(e, 2, 8000.0, 64, mode);
        e.adaptationTime = 0.02f; // a window of 10 frames
        uint32_t seed = 7;
        Signal32 followed;
        for (int frame = 0; frame < 200; ++frame)
        {
            Signal32 x(2, 33);
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < 33; ++j)
                {
                    seed = seed * 1664525u + 1013904223u;
                    x.getWritePointer(c)[j] = std::pow(10.0f, -static_cast<float>(seed >> 20) / 50.0f);
                }
            if (frame == 120)
                e.adaptationTime = 0.008f; // the window shrinks to 4 frames
            e.analyze(x);
            e.getAdaptiveNoiseMagnitudes(followed);
            const Signal32 walked = e.getAdaptiveNoiseMagnitudes();
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < 33; ++j)
                    ASSERT_EQ(followed.getReadPointer(c)[j], walked.getReadPointer(c)[j])
                        << mode << " frame " << frame << " bin " << j;
        }
        EXPECT_EQ(e.getNumRecentFrames(), mode == NoiseEstimator::Learning ? 0 : 4);
    }
}

// In the adaptive modes a bin's lowest level is its noise floor only once most of the window has
// stayed near it: a steady bin qualifies after 35 of its 50 frames, a bin that keeps falling
// (as a decaying signal does) never does. The cumulative modes always take the lowest level. The
// steady and the falling bins lie far apart, beyond the reach of the cap at held partials.
TEST(NoiseEstimator, AdaptiveFloorNeedsASettledBin)
{
    const float steady = std::pow(10.0f, -60.0f / 20.0f);
    for (const int mode :
         {NoiseEstimator::AdaptiveBroadband, NoiseEstimator::AdaptiveCombined, NoiseEstimator::Learning})
    {
        NoiseEstimator e;
        start(e, 1, 8000.0, 256, mode);
        e.hopSize = 16;
        e.adaptationTime = 0.1f; // a window of 50 frames
        const bool adaptive = mode != NoiseEstimator::Learning;
        // The broadband smoothing lifts the level by 3 dB.
        const float floor = std::pow(10.0f, (mode == NoiseEstimator::AdaptiveBroadband ? -57.0f : -60.0f) / 20.0f);
        Signal32 followed;
        for (int frame = 0; frame < 80; ++frame)
        {
            // Bins 0..63 steady, bins 64..128 falling by 1 dB a frame.
            Signal32 x(1, 129, steady);
            for (int j = 64; j < 129; ++j)
                x.getWritePointer(0)[j] = std::pow(10.0f, -static_cast<float>(20 + frame) / 20.0f);
            e.analyze(x);
            e.getAdaptiveNoiseMagnitudes(followed);
            const Signal32 walked = e.getAdaptiveNoiseMagnitudes();
            const bool settled = !adaptive || frame + 1 >= 35;
            EXPECT_FLOAT_EQ(walked.getReadPointer(0)[3], settled ? floor : 0.0f) << mode << " frame " << frame;
            EXPECT_EQ(walked.getReadPointer(0)[100] > 0.0f, !adaptive) << mode << " frame " << frame;
            for (int j = 0; j < 129; ++j)
                ASSERT_EQ(followed.getReadPointer(0)[j], walked.getReadPointer(0)[j]) << mode << " bin " << j;
        }
    }
}

// The held floor: 0 until a bin first settles, then the settled floor through a busy stretch
// that never settles (levels rising 30 dB and back every 25 frames, never below the floor), and
// the bin's lowest level as soon as that falls below it.
TEST(NoiseEstimator, HeldFloorBridgesBusyStretches)
{
    NoiseEstimator e;
    start(e, 1, 8000.0, 256, NoiseEstimator::AdaptiveBroadband);
    e.hopSize = 16;
    e.adaptationTime = 0.1f; // a window of 50 frames
    const auto frameAt = [](float decibels) { return Signal32(1, 129, std::pow(10.0f, decibels / 20.0f)); };
    Signal32 held;
    Signal32 plain;
    float floor = 0.0f;
    for (int frame = 0; frame < 60; ++frame)
    {
        e.analyze(frameAt(-60.0f));
        e.getHeldNoiseMagnitudes(held);
        if (frame + 1 < 35)
        {
            EXPECT_EQ(held.getReadPointer(0)[3], 0.0f) << frame;
        }
        floor = held.getReadPointer(0)[3];
    }
    ASSERT_GT(floor, 0.0f);
    int busy = 0;
    for (int frame = 0; frame < 150; ++frame)
    {
        e.analyze(frameAt((frame / 25) % 2 == 0 ? -30.0f : -60.0f));
        e.getHeldNoiseMagnitudes(held);
        e.getAdaptiveNoiseMagnitudes(plain);
        if (plain.getReadPointer(0)[3] == 0.0f)
        {
            ++busy;
            EXPECT_EQ(held.getReadPointer(0)[3], floor) << frame;
        }
    }
    EXPECT_GT(busy, 50);
    for (int frame = 0; frame < 20; ++frame)
        e.analyze(frameAt(-80.0f));
    e.getHeldNoiseMagnitudes(held);
    e.getAdaptiveNoiseMagnitudes(plain);
    EXPECT_EQ(plain.getReadPointer(0)[3], 0.0f);
    EXPECT_GT(held.getReadPointer(0)[3], 0.0f);
    EXPECT_LT(held.getReadPointer(0)[3], 0.5f * floor);
}

// A noise floor that falls with frequency is followed at its level down to the lowest bins. The
// cap that keeps held partials out compares a bin with the least of its neighbourhood, which on
// a sloping floor lies on the neighbourhood's high side: below 400 Hz, where a neighbourhood
// spans octaves, that set a pink floor 5 - 12 dB too low. Frames of Rayleigh-distributed
// magnitudes on level, pink (-3 dB an octave) and steeper (-6 dB an octave) floors, 48 kHz: the
// held floor between 47 and 400 Hz stays within 2 dB of its offset from the true floor at 1 - 4 kHz
// (3 dB on the steep floor, whose two lowest bins the broadband smoothing pulls down).
TEST(NoiseEstimator, HeldFloorFollowsASlopingFloorBelow400Hz)
{
    struct Case
    {
        const char* what;
        float slope; // magnitude ~ f^slope
        double tolerance;
    };
    const Case cases[] = {{"level", 0.0f, 2.0}, {"pink", -0.5f, 2.0}, {"-6 dB an octave", -1.0f, 3.0}};
    const double rate = 48000.0;
    const int frameSize = 2048;
    const int bins = frameSize / 2 + 1;
    const auto binOf = [&](double hertz) { return static_cast<int>(hertz * frameSize / rate); };
    for (const auto& c : cases)
    {
        NoiseEstimator e;
        start(e, 1, rate, frameSize, NoiseEstimator::AdaptiveBroadband);
        std::vector<float> level(static_cast<size_t>(bins));
        for (int j = 0; j < bins; ++j)
            level[static_cast<size_t>(j)] = 0.01f * std::pow(static_cast<float>(std::max(j, 1)) / 100.0f, c.slope);
        std::mt19937 random(41);
        std::normal_distribution<float> gauss;
        Signal32 frame(1, bins);
        Signal32 held;
        for (int n = 0; n < 400; ++n)
        {
            for (int j = 0; j < bins; ++j)
                frame.getWritePointer(0)[j] = level[static_cast<size_t>(j)] * std::hypot(gauss(random), gauss(random));
            e.analyze(frame);
            e.getHeldNoiseMagnitudes(held);
        }
        ASSERT_EQ(held.getNumSamples(), bins);
        const auto offset = [&](int j)
        { return 20.0 * std::log10(held.getReadPointer(0)[j] / level[static_cast<size_t>(j)]); };
        double reference = 0.0;
        for (int j = binOf(1000.0); j < binOf(4000.0); ++j)
            reference += offset(j);
        reference /= binOf(4000.0) - binOf(1000.0);
        for (int j = 2; j <= binOf(400.0); ++j)
            EXPECT_NEAR(offset(j), reference, c.tolerance) << c.what << ", bin " << j;
    }
}

// analyzeAndHold counts a frame in and out and reads the held floor in one pass over the
// histogram: it must leave the estimator and the floor exactly as analyze followed by
// getHeldNoiseMagnitudes does, through window changes, a signal coming and going, two channels,
// both adaptive modes (floor spreads of 3 and 4 slots), and every frame or every second counted.
TEST(NoiseEstimator, AnalyzeAndHoldMatchesAnalyzeThenHeld)
{
    struct Case
    {
        int mode;
        int channels;
        float shorterWindow; // adaptation time from frame 150 on
        int stride;
    };
    const Case cases[] = {{NoiseEstimator::AdaptiveBroadband, 1, 0.1f, 1},
                          {NoiseEstimator::AdaptiveBroadband, 2, 0.25f, 1},
                          {NoiseEstimator::AdaptiveCombined, 2, 0.1f, 1},
                          {NoiseEstimator::AdaptiveBroadband, 2, 0.1f, 2},
                          {NoiseEstimator::AdaptiveCombined, 1, 0.25f, 2}};
    for (const auto& test : cases)
    {
        NoiseEstimator fused;
        NoiseEstimator separate;
        for (NoiseEstimator* e : {&fused, &separate})
        {
            start(*e, test.channels, 48000.0, 2048, test.mode);
            e->adaptationTime = 0.3f;
            e->countStride = test.stride;
        }
        std::mt19937 random(5);
        std::exponential_distribution<float> power(1.0f);
        Signal32 frame(test.channels, 1025);
        Signal32 fusedHeld;
        Signal32 separateHeld;
        for (int n = 0; n < 300; ++n)
        {
            if (n == 150)
                fused.adaptationTime = separate.adaptationTime = test.shorterWindow;
            if (n == 220)
                fused.adaptationTime = separate.adaptationTime = 0.3f;
            // Pink noise, with a tone and a loud stretch that come and go.
            for (int c = 0; c < test.channels; ++c)
                for (int j = 0; j < 1025; ++j)
                {
                    float m = 1.0e-3f / std::sqrt(1.0f + static_cast<float>(j)) * std::sqrt(power(random));
                    if (j == 300 && n % 90 < 40)
                        m += 0.1f;
                    if (n >= 100 && n < 130)
                        m *= 30.0f;
                    frame.getWritePointer(c)[j] = m;
                }
            // A frame left uncounted leaves the held floor as it was.
            const bool counted = fused.analyzeAndHold(frame, fusedHeld);
            ASSERT_EQ(counted, separate.analyze(frame)) << n;
            if (counted)
                separate.getHeldNoiseMagnitudes(separateHeld);
            ASSERT_EQ(fusedHeld.getNumChannels(), separateHeld.getNumChannels());
            ASSERT_EQ(fusedHeld.getNumSamples(), separateHeld.getNumSamples());
            for (int c = 0; c < test.channels; ++c)
                for (int j = 0; j < 1025; ++j)
                    ASSERT_EQ(fusedHeld.getReadPointer(c)[j], separateHeld.getReadPointer(c)[j])
                        << "mode " << test.mode << " frame " << n << " channel " << c << " bin " << j;
            ASSERT_EQ(fused.getNumRecentFrames(), separate.getNumRecentFrames()) << n;
        }
        ASSERT_TRUE(*fused.histogram == *separate.histogram);
        Signal32 fusedFloor;
        Signal32 separateFloor;
        fused.getAdaptiveNoiseMagnitudes(fusedFloor);
        separate.getAdaptiveNoiseMagnitudes(separateFloor);
        for (int c = 0; c < test.channels; ++c)
            for (int j = 0; j < 1025; ++j)
                ASSERT_EQ(fusedFloor.getReadPointer(c)[j], separateFloor.getReadPointer(c)[j]);
    }
}

// The held floor after a step in steady noise, with every frame, every second and every fourth
// frame counted: it follows a fall of 10 dB as soon as the smoothed frames get there, and a rise of
// 10 dB once the louder noise fills the window, then at its 3 dB per adaptation time. A thinned
// window may lag by up to its stride of frames, no more.
TEST(NoiseEstimator, HeldFloorFollowsAStepInTheNoise)
{
    struct Step
    {
        const char* what;
        float from; // dB
        float to;
        int within; // frames after the step by which the floor is within 1 dB of its new level
    };
    const Step steps[] = {{"fall", -60.0f, -70.0f, 40}, {"rise", -60.0f, -50.0f, 220}};
    for (const auto& step : steps)
    {
        int reached[5] = {};
        for (const int stride : {1, 2, 4})
        {
            NoiseEstimator e;
            start(e, 1, 8000.0, 256, NoiseEstimator::AdaptiveBroadband);
            e.hopSize = 16;
            e.adaptationTime = 0.1f; // 50 frames
            e.countStride = stride;
            const auto frameAt = [](float decibels) { return Signal32(1, 129, std::pow(10.0f, decibels / 20.0f)); };
            Signal32 held;
            for (int frame = 0; frame < 100; ++frame)
                e.analyzeAndHold(frameAt(step.from), held);
            // The broadband smoothing lifts the level by 3 dB.
            const auto offset = [&](float decibels)
            { return std::abs(20.0f * std::log10(held.getReadPointer(0)[3]) - (decibels + 3.0f)); };
            ASSERT_LT(offset(step.from), 1.0f) << step.what << ", stride " << stride;
            int frame = 0;
            for (; frame < 400 && !(frame > 0 && offset(step.to) < 1.0f); ++frame)
                e.analyzeAndHold(frameAt(step.to), held);
            reached[stride] = frame;
            EXPECT_LE(frame, step.within) << step.what << ", stride " << stride;
        }
        for (const int stride : {2, 4})
            EXPECT_LE(std::abs(reached[stride] - reached[1]), stride)
                << step.what << ", stride " << stride << ": " << reached[stride] << " against " << reached[1];
    }
}

// With requireFluctuation a bin settles only while its magnitude moves from frame to frame as
// noise does: steady levels (the skirts of held notes) leave the adaptive floor empty however
// long they stand, Rayleigh-distributed magnitudes of the same level settle as before, by either
// way to the floor (fused and separate).
TEST(NoiseEstimator, RequiredFluctuationKeepsSteadyBinsFromSettling)
{
    const float level = std::pow(10.0f, -60.0f / 20.0f);
    struct Case
    {
        const char* what;
        int mode;
        bool noise;
        bool settles;
    };
    const Case cases[] = {{"steady broadband", NoiseEstimator::AdaptiveBroadband, false, false},
                          {"steady combined", NoiseEstimator::AdaptiveCombined, false, false},
                          {"noise broadband", NoiseEstimator::AdaptiveBroadband, true, true},
                          {"noise combined", NoiseEstimator::AdaptiveCombined, true, true}};
    for (const auto& c : cases)
        for (const bool fused : {false, true})
        {
            NoiseEstimator e;
            configure(e, 1, 8000.0, 256);
            e.analysisMode = c.mode;
            e.adaptationTime = 0.1f; // 50 frames
            e.requireFluctuation = true;
            e.reset();
            std::mt19937 random(7);
            std::normal_distribution<float> gauss(0.0f, 1.0f);
            Signal32 held;
            for (int frame = 0; frame < 400; ++frame)
            {
                Signal32 x(1, 129, level);
                if (c.noise)
                    for (int j = 0; j < 129; ++j)
                        x.getWritePointer(0)[j] = level * std::hypot(gauss(random), gauss(random)) / 1.2533141f;
                if (fused)
                    e.analyzeAndHold(x, held);
                else
                {
                    e.analyze(x);
                    e.getHeldNoiseMagnitudes(held);
                }
            }
            ASSERT_EQ(held.getNumSamples(), 129) << c.what;
            const Signal32 floor = e.getAdaptiveNoiseMagnitudes();
            int settled = 0;
            for (int j = 20; j < 109; ++j)
                settled += held.getReadPointer(0)[j] > 0.0f || floor.getReadPointer(0)[j] > 0.0f ? 1 : 0;
            EXPECT_EQ(settled, c.settles ? 89 : 0) << c.what << " fused " << fused;
        }
}
