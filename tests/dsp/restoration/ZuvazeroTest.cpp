#include "dsp/restoration/denoise/Zuvazero.h"

#include "core/streams/MemoryStream.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/blocks/MapScale.h"
#include "tests/dsp/processor/RecordingListener.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/dsp/restoration/TonalMaterial.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::NoiseHistogram;
using velmor::audio::NoiseProfile;
using velmor::audio::Signal32;
using velmor::audio::Zuvazero;
using velmor::files::MemoryStream;
namespace material = zelvane::test::material;
namespace metrics = zelvane::test::metrics;
using zelvane::test::defaultFormat;

namespace
{
void setMode(Zuvazero& z, Zuvazero::NoiseProfileMode mode)
{
    z.setParameterValue(Zuvazero::noiseProfileMode, static_cast<float>(static_cast<int>(mode)), nullptr, false);
}

/** A one-channel profile stream of a flat histogram at the given slot. */
std::shared_ptr<MemoryStream> flatProfile(int bins, double rate, int slot)
{
    NoiseHistogram h(1, bins, 144, rate);
    for (int b = 0; b < bins; ++b)
        h.countAt(0, b, slot) = 3;
    auto stream = std::make_shared<MemoryStream>();
    NoiseProfile::writeHistogram(h, *stream);
    stream->setPosition(0);
    return stream;
}

/** Learns a profile from the first leadIn samples of noisy ("Learn"), then cleans all of it
    ("Static"). */
material::Samples learnThenClean(const material::Samples& noisy, size_t leadIn, double rate)
{
    Zuvazero z;
    EXPECT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    setMode(z, Zuvazero::NoiseProfileMode::Learn);
    metrics::processAligned(z, {material::Samples(noisy.begin(), noisy.begin() + static_cast<long>(leadIn))});
    setMode(z, Zuvazero::NoiseProfileMode::Static);
    z.reset();
    return metrics::processAligned(z, {noisy})[0];
}
} // namespace

TEST(Zuvazero, FrameSizeDelayAndLatency)
{
    Zuvazero z;
    EXPECT_EQ(z.getName(), "DuVirur 2");
    ASSERT_TRUE(z.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 44100.0)));
    EXPECT_EQ(z.getProcessingInfo().processingDelay, 1536);
    EXPECT_EQ(z.getProcessingInfo().latency, 0);
    setMode(z, Zuvazero::NoiseProfileMode::Dynamic);
    EXPECT_EQ(z.getProcessingInfo().latency, 512);
}

// A refused format must neither be stored nor announced.
TEST(Zuvazero, RefusedFormatIsNotStoredOrAnnounced)
{
    Zuvazero z;
    ASSERT_TRUE(z.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    zelvane::test::RecordingListener listener;
    z.addListener(&listener);
    struct Case
    {
        AudioFormat in;
        AudioFormat out;
    };
    const Case refused[] = {{defaultFormat(1, 44100.0), defaultFormat(2, 44100.0)},
                            {defaultFormat(2, 44100.0), defaultFormat(2, 48000.0)},
                            {defaultFormat(0, 44100.0), defaultFormat(0, 44100.0)},
                            {defaultFormat(1, 10.0), defaultFormat(1, 10.0)}};
    for (const auto& c : refused)
        EXPECT_FALSE(z.setFormat(c.in, c.out));
    EXPECT_TRUE(listener.m_events.empty());
    EXPECT_EQ(z.getInputFormat(), defaultFormat(2, 48000.0));
    EXPECT_EQ(z.getProcessingInfo().processingDelay, 1536);
    z.removeListener(&listener);
}

// Half an octave is a real step on a 0.1 - 3 octave range.
TEST(Zuvazero, BandwidthsTakeHalfOctaveSteps)
{
    Zuvazero z;
    for (int id : {Zuvazero::lowMidBandwidth, Zuvazero::highMidBandwidth})
    {
        z.setParameterValue(id, 1.5f, nullptr, false);
        EXPECT_FLOAT_EQ(z.getParameterValue(id), 1.5f);
    }
}

TEST(Zuvazero, ProfileOfAnotherVersionIsRefusedAndThePreviousKept)
{
    Zuvazero z;
    ASSERT_TRUE(z.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    setMode(z, Zuvazero::NoiseProfileMode::Static);
    ASSERT_TRUE(z.loadHistogramFromStream(flatProfile(1025, 48000.0, 60).get()));
    const float before = z.getCurrentNoiseThresholds().getReadPointer(0)[100];
    EXPECT_NEAR(before, std::pow(10.0f, -84.0f / 20.0f), 1e-9f);

    MemoryStream version2;
    const uint64_t tag = NoiseProfile::magnitudeTag;
    const int32_t version = 2;
    version2.write(&tag, 8);
    version2.write(&version, 4);
    version2.setPosition(0);
    EXPECT_FALSE(z.loadHistogramFromStream(&version2));
    EXPECT_NE(z.getProfileError().find("newer version"), std::string::npos);
    EXPECT_EQ(z.getCurrentNoiseThresholds().getReadPointer(0)[100], before);

    // A damaged histogram and a magnitude frame of the wrong size are refused alike.
    MemoryStream cut;
    NoiseProfile::writeHistogram(NoiseHistogram(1, 1025, 144, 48000.0), cut);
    cut.setPosition(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(cut.getLength() - 1));
    cut.read(bytes.data(), static_cast<int>(bytes.size()));
    MemoryStream shorter;
    shorter.write(bytes.data(), static_cast<int>(bytes.size()));
    shorter.setPosition(0);
    EXPECT_FALSE(z.loadHistogramFromStream(&shorter));
    MemoryStream frame;
    NoiseProfile::writeMagnitudes(Signal32(1, 513, 0.5f), frame);
    frame.setPosition(0);
    EXPECT_FALSE(z.loadHistogramFromStream(&frame));
    EXPECT_NE(z.getProfileError().find("does not fit"), std::string::npos);
    EXPECT_EQ(z.getCurrentNoiseThresholds().getReadPointer(0)[100], before);
}

// A profile made at a rate no audio has is refused with its reason and the previous one kept:
// a tiny positive rate would map the bins by an infinite factor.
TEST(Zuvazero, ProfileOfAnImpossibleRateIsRefused)
{
    Zuvazero z;
    ASSERT_TRUE(z.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    setMode(z, Zuvazero::NoiseProfileMode::Static);
    ASSERT_TRUE(z.loadHistogramFromStream(flatProfile(1025, 48000.0, 60).get()));
    const float before = z.getCurrentNoiseThresholds().getReadPointer(0)[100];
    for (double rate : {1e-300, 4.9e-324, 1.0, 49.0, 768001.0, 1e300})
    {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(z.loadHistogramFromStream(flatProfile(1025, rate, 60).get()));
        EXPECT_NE(z.getProfileError().find("sample rate"), std::string::npos) << z.getProfileError();
        EXPECT_EQ(z.getCurrentNoiseThresholds().getReadPointer(0)[100], before);
    }
    for (double rate : {50.0, 768000.0})
        EXPECT_TRUE(z.loadHistogramFromStream(flatProfile(1025, rate, 60).get())) << rate;
}

TEST(Zuvazero, MagnitudeProfileOfTheFormatIsUsed)
{
    Zuvazero z;
    ASSERT_TRUE(z.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    MemoryStream frame;
    NoiseProfile::writeMagnitudes(Signal32(1, 1025, 0.125f), frame);
    frame.setPosition(0);
    ASSERT_TRUE(z.loadHistogramFromStream(&frame));
    EXPECT_EQ(z.getCurrentNoiseThresholds().getReadPointer(0)[7], 0.125f);
}

TEST(Zuvazero, NoAttenuationAndLearnModePassTheInput)
{
    const auto input = material::whiteNoise(3, 48000);
    for (int variant = 0; variant < 2; ++variant)
    {
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
        if (variant == 0)
            z.setParameterValue(Zuvazero::maximumAttenuation, 0.0f, nullptr, false);
        else
            setMode(z, Zuvazero::NoiseProfileMode::Learn);
        const auto out = metrics::processAligned(z, {input});
        EXPECT_GT(metrics::snrDb(input, out[0]), 80.0) << variant;
    }
}

TEST(Zuvazero, SoloAndNormalOutputsAddUpToTheInput)
{
    const double rate = 48000.0;
    const auto noisy = material::add(
        material::tone(1000.0, 0.3, rate, 48000),
        material::scaledToSnr(material::tone(1000.0, 0.3, rate, 48000), material::whiteNoise(5, 48000), 10.0));
    std::vector<material::Samples> outs;
    for (bool solo : {false, true})
    {
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        z.setParameterValue(Zuvazero::soloNoise, solo ? 1.0f : 0.0f, nullptr, false);
        outs.push_back(metrics::processAligned(z, {noisy})[0]);
    }
    EXPECT_GT(metrics::snrDb(noisy, material::add(outs[0], outs[1])), 60.0);
}

// A profile learned from a noise-only lead-in, then applied, must clean the rest.
TEST(Zuvazero, LearnedProfileRemovesWhiteNoise)
{
    const double rate = 48000.0;
    const size_t leadIn = 96000;
    const auto clean = material::withLeadIn(material::multitone(11, rate, 144000), leadIn);
    const auto noise = material::scaledToSnr(clean, material::whiteNoise(12, clean.size()), 10.0, leadIn);
    const auto noisy = material::add(clean, noise);
    const auto out = learnThenClean(noisy, leadIn, rate);
    const double before = metrics::siSdrDb(clean, noisy, leadIn);
    const double after = metrics::siSdrDb(clean, out, leadIn);
    EXPECT_GT(after - before, 2.0) << before << " -> " << after;
    // Past the first frames of the lead-in the noise alone is pushed down by the knee.
    const size_t settled = 24000;
    const double noiseIn = material::energy(material::Samples(noisy.begin() + settled, noisy.begin() + leadIn));
    const double noiseOut = material::energy(material::Samples(out.begin() + settled, out.begin() + leadIn));
    EXPECT_LT(10.0 * std::log10(noiseOut / noiseIn), -20.0);
}

// Partials well above the noise keep their level: neither the smoothing across frequency (with
// the gains of quiet neighbouring bins) nor the one over frames (with the gains from before a
// note began) may pull them down, so the SI-SDR gains several dB even at high SNRs.
TEST(Zuvazero, PartialsAboveTheNoiseKeepTheirLevel)
{
    struct Case
    {
        bool pink;
        double snr;
        double minimumGain;
    };
    const Case cases[] = {{false, 10.0, 8.0}, {false, 20.0, 7.0}, {true, 20.0, 2.0}};
    const double rate = 48000.0;
    const size_t leadIn = 48000;
    const auto clean = material::withLeadIn(material::multitone(31, rate, 96000), leadIn);
    for (const auto& c : cases)
    {
        const auto raw = c.pink ? material::pinkNoise(32, clean.size()) : material::whiteNoise(32, clean.size());
        const auto noisy = material::add(clean, material::scaledToSnr(clean, raw, c.snr, leadIn));
        const auto out = learnThenClean(noisy, leadIn, rate);
        const double before = metrics::siSdrDb(clean, noisy, leadIn);
        const double after = metrics::siSdrDb(clean, out, leadIn);
        EXPECT_GT(after - before, c.minimumGain)
            << (c.pink ? "pink " : "white ") << c.snr << " dB: " << before << " -> " << after;
    }
}

// Following the noise must not take a clean signal's own quieter bins for noise, in either
// estimation mode, while noise under the same material is still removed.
TEST(Zuvazero, AdaptiveModeLeavesCleanInputNearlyUntouched)
{
    const double rate = 48000.0;
    const auto clean = material::multitone(21, rate, 192000);
    const auto noisy = material::add(clean, material::scaledToSnr(clean, material::whiteNoise(22, clean.size()), 10.0));
    // Past the first adaptation window.
    const size_t from = 72000;
    struct Case
    {
        float estimation;
        bool withNoise;
        double least;
    };
    const Case cases[] = {{0.0f, false, 25.0}, {1.0f, false, 21.0}, {0.0f, true, 13.0}, {1.0f, true, 14.5}};
    for (const auto& c : cases)
    {
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        z.setParameterValue(Zuvazero::estimationMode, c.estimation, nullptr, false);
        const auto out = metrics::processAligned(z, {c.withNoise ? noisy : clean})[0];
        EXPECT_GT(metrics::siSdrDb(clean, out, from), c.least) << c.estimation << " " << c.withNoise;
    }
}

TEST(Zuvazero, NotANumberInputDoesNotBreakTheStream)
{
    const double rate = 48000.0;
    auto input = material::whiteNoise(8, 24000);
    input[5000] = std::nanf("");
    Zuvazero z;
    ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    const auto out = metrics::processAligned(z, {input})[0];
    EXPECT_EQ(out.size(), input.size());
}

// "Dynamic" holds one frame back, which its reported latency of one hop says.
TEST(Zuvazero, DynamicModeTrailsByOneHop)
{
    const auto input = material::whiteNoise(4, 24000);
    Zuvazero z;
    ASSERT_TRUE(z.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    setMode(z, Zuvazero::NoiseProfileMode::Dynamic);
    z.setParameterValue(Zuvazero::maximumAttenuation, 0.0f, nullptr, false);
    const int hop = z.getProcessingInfo().latency;
    ASSERT_EQ(hop, 512);
    const auto out = metrics::processAligned(z, {input})[0];
    const material::Samples shifted(input.begin(), input.end() - hop);
    const material::Samples trailing(out.begin() + hop, out.end());
    // The first frame is output twice (once at once, once as the held-back frame).
    EXPECT_GT(metrics::snrDb(shifted, trailing, 2048), 80.0);
}

// Once running, a block allocates nothing in any profile mode, with the tonal bins, solo output
// and bypass too, as long as the caller lets go of the previous output.
TEST(Zuvazero, ProcessingAllocatesNothingOnceRunning)
{
    struct Case
    {
        Zuvazero::NoiseProfileMode mode;
        float estimation;
        bool solo;
        bool bypass;
        bool midSide = false;
    };
    using Mode = Zuvazero::NoiseProfileMode;
    const Case cases[] = {{Mode::Adaptive, 0.0f, false, false},      {Mode::Adaptive, 1.0f, false, false},
                          {Mode::Adaptive, 0.0f, true, false},       {Mode::Adaptive, 0.0f, false, true},
                          {Mode::Learn, 0.0f, false, false},         {Mode::Static, 0.0f, false, false},
                          {Mode::Dynamic, 0.0f, false, false},       {Mode::Adaptive, 0.0f, false, false, true},
                          {Mode::Adaptive, 0.0f, false, true, true}, {Mode::Static, 0.0f, false, false, true}};
    const double rate = 48000.0;
    const auto left = material::add(
        material::multitone(3, rate, 24000),
        material::scaledToSnr(material::multitone(3, rate, 24000), material::pinkNoise(5, 24000), 10.0, 0));
    const auto right = material::whiteNoise(6, 24000);
    for (const auto& c : cases)
    {
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        z.setParameterValue(Zuvazero::estimationMode, c.estimation, nullptr, false);
        z.setParameterValue(Zuvazero::soloNoise, c.solo ? 1.0f : 0.0f, nullptr, false);
        z.setParameterValue(Zuvazero::msMode, c.midSide ? 1.0f : 0.0f, nullptr, false);
        if (c.mode != Mode::Adaptive)
        {
            setMode(z, Mode::Learn);
            metrics::processAligned(z, {left, right});
        }
        setMode(z, c.mode);
        Signal32 block(2, 1000);
        const auto run = [&](int blocks)
        { zelvane::test::processLoopedStereo(z, block, left, right, blocks, c.bypass); };
        // Past the adaptation window, so that the estimator holds all the frames it keeps.
        run(120);
        EXPECT_EQ(zelvane::test::allocationsDuring([&] { run(30); }), 0)
            << static_cast<int>(c.mode) << " " << c.estimation << " " << c.solo << " " << c.bypass << " " << c.midSide;
    }
}

// Sustained tones are not noise: held chords over a bass line, decaying piano notes after a
// silent start and speech pass the adaptive defaults (stereo, 48 kHz) nearly untouched.
TEST(Zuvazero, AdaptiveDefaultsLeaveCleanTonalMaterialUntouched)
{
    const double rate = 48000.0;
    const size_t length = 12 * 48000;
    struct Case
    {
        const char* what;
        material::Samples left;
        material::Samples right;
    };
    const Case cases[] = {
        {"sustained music", material::sustainedMusic(3, rate, length), material::sustainedMusic(4, rate, length)},
        {"piano", material::decayingPiano(5, rate, length, 1.0), material::decayingPiano(6, rate, length, 1.0)}};
    for (const auto& c : cases)
    {
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        const auto out = metrics::processAligned(z, {c.left, c.right});
        EXPECT_GT(metrics::siSdrDb(c.left, out[0]), 40.0) << c.what;
        EXPECT_GT(metrics::siSdrDb(c.right, out[1]), 40.0) << c.what;
    }
}

namespace
{
/** Material under white or pink noise at an SNR, after a noise-only lead-in. */
struct FollowedNoiseCase
{
    const char* what;
    material::Samples clean;
    double snr;
    bool pink;
};

/** A case of followedNoiseScores and the least SI-SDR (dB) the adaptive defaults must reach. */
struct FollowedNoiseFloor
{
    FollowedNoiseCase material;
    double leastSiSdr;
};

/** The SI-SDR of the input, of the adaptive defaults and of a profile learned from the lead-in. */
struct FollowedNoiseScores
{
    double input;
    double adaptive;
    double learned;
};

FollowedNoiseScores followedNoiseScores(const FollowedNoiseCase& c, size_t leadIn, double rate)
{
    const auto clean = material::withLeadIn(c.clean, leadIn);
    const auto noise = c.pink ? material::pinkNoise(17, clean.size()) : material::whiteNoise(17, clean.size());
    const auto noisy = material::add(clean, material::scaledToSnr(clean, noise, c.snr, leadIn));
    Zuvazero z;
    EXPECT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    return {metrics::siSdrDb(clean, noisy, leadIn),
            metrics::siSdrDb(clean, metrics::processAligned(z, {noisy})[0], leadIn),
            metrics::siSdrDb(clean, learnThenClean(noisy, leadIn, rate), leadIn)};
}
} // namespace

// Followed noise is taken at its level, not at the lowest level it dips to: white noise under
// piano and held chords, followed by the adaptive defaults, is taken off within 2.25 dB SI-SDR of
// what a profile learned from a noise-only lead-in reached with the plain soft knee (the floors
// below), and 20 dB input comes out better, not worse.
TEST(Zuvazero, AdaptiveDefaultsRemoveWhiteNoiseNearlyAsWellAsALearnedProfile)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    const FollowedNoiseFloor cases[] = {
        {{"piano, 0 dB", material::decayingPiano(9, rate, length, 1.0), 0.0, false}, 12.09},
        {{"held chords, 10 dB", material::sustainedMusic(8, rate, length), 10.0, false}, 20.03},
        {{"piano, 20 dB", material::decayingPiano(9, rate, length, 1.0), 20.0, false}, 30.41}};
    for (const auto& c : cases)
    {
        const auto scores = followedNoiseScores(c.material, 48000, rate);
        EXPECT_GT(scores.adaptive, c.leastSiSdr) << c.material.what;
        EXPECT_GT(scores.adaptive, scores.input + 3.0) << c.material.what;
    }
}

// Pink noise falls by 3 dB an octave, and the followed floor falls with it down to the lowest
// bins instead of lying several decibels below it there, where pink noise has most of its
// energy: pink noise under piano, a multitone and held chords, followed by the adaptive defaults,
// is taken off within 1.5 dB SI-SDR of a profile learned from a noise-only lead-in.
TEST(Zuvazero, AdaptiveDefaultsRemovePinkNoiseNearlyAsWellAsALearnedProfile)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    const FollowedNoiseCase cases[] = {{"piano, 0 dB", material::decayingPiano(9, rate, length, 1.0), 0.0, true},
                                       {"multitone, 10 dB", material::multitone(7, rate, length), 10.0, true},
                                       {"held chords, 10 dB", material::sustainedMusic(8, rate, length), 10.0, true}};
    for (const auto& c : cases)
    {
        const auto scores = followedNoiseScores(c, 2 * 48000, rate);
        EXPECT_GT(scores.adaptive, scores.learned - 1.5)
            << c.what << ": " << scores.adaptive << " against " << scores.learned;
    }
}

// Dense music keeps a steady layer of its own (breath, a room) some 25 dB under its level, on which
// the adaptive floor settles as on hiss: the adaptive defaults leave it (they kept 29-31 dB SI-SDR
// when they took it away). Hiss stands as far under held chords and piano, but its floor is white
// or pink, not falling off with the music: it is still taken off (leaving it, held chords in white
// noise at 30 dB SNR came out at 30 dB, not 37.5), and hiss 20 dB under the dense music itself as a
// profile learned from a noise-only lead-in takes it.
TEST(Zuvazero, AdaptiveDefaultsLeaveTheSteadyLayerOfDenseMusicButTakeHissAsFarUnderMusic)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    for (uint32_t seed : {75u, 76u})
    {
        const auto music = material::denseMusic(seed, rate, length);
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        EXPECT_GT(metrics::siSdrDb(music, metrics::processAligned(z, {music})[0], 2 * 48000), 40.0) << "seed " << seed;
    }
    const FollowedNoiseFloor quiet[] = {
        {{"held chords, white, 30 dB", material::sustainedMusic(8, rate, length), 30.0, false}, 5.0},
        {{"piano, white, 35 dB", material::decayingPiano(9, rate, length, 1.0), 35.0, false}, 5.0},
        {{"held chords, pink, 30 dB", material::sustainedMusic(8, rate, length), 30.0, true}, 1.0},
        {{"piano, pink, 35 dB", material::decayingPiano(9, rate, length, 1.0), 35.0, true}, 1.0}};
    for (const auto& c : quiet)
    {
        const auto scores = followedNoiseScores(c.material, 48000, rate);
        EXPECT_GT(scores.adaptive, scores.input + c.leastSiSdr)
            << c.material.what << ": " << scores.adaptive << " from " << scores.input;
    }
    const FollowedNoiseCase dense[] = {{"white, 20 dB", material::denseMusic(75, rate, length), 20.0, false},
                                       {"pink, 20 dB", material::denseMusic(75, rate, length), 20.0, true}};
    for (const auto& c : dense)
    {
        const auto scores = followedNoiseScores(c, 2 * 48000, rate);
        EXPECT_GT(scores.adaptive, scores.learned - 1.0)
            << c.what << ": " << scores.adaptive << " against " << scores.learned;
    }
}

// Under white hiss 30 dB under dense music the top octave's floor is the hiss, but from 250 Hz to
// 4 kHz the floor settled on the music's own layer, 7-14 dB above it, and the adaptive defaults
// took the layer and the music's quiet parts off with it: 28.2-28.4 dB SI-SDR came out of 30.
// Held down to the line of the top octave's floor carried down, 29.5-30.3 dB come out; at 35 dB
// the layer above 3 kHz still sets the depth (taken after the hold, 31.2-31.6 came out).
TEST(Zuvazero, AdaptiveDefaultsDoDenseMusicInWhiteHissFarUnderItLittleHarm)
{
    const double rate = 48000.0;
    const size_t length = 8 * 48000;
    struct Case
    {
        double snr;
        double mostLoss;
    };
    for (const Case c : {Case{30.0, 0.75}, Case{35.0, 1.0}})
        for (uint32_t seed : {41000u, 42000u, 43000u})
        {
            const auto music = material::denseMusic(seed + 11, rate, length);
            const auto noise = material::whiteNoise(seed + 17, length);
            const auto noisy = material::add(music, material::scaledToSnr(music, noise, c.snr));
            Zuvazero z;
            ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
            const double in = metrics::siSdrDb(music, noisy);
            const double out = metrics::siSdrDb(music, metrics::processAligned(z, {noisy})[0]);
            EXPECT_GT(out, in - c.mostLoss) << c.snr << " dB, seed " << seed << ": " << out << " from " << in;
        }
}

// A profile learnt from a noise-only lead-in lies at the noise's mean level, where the adaptive
// floor is lifted to: applied statically, its gains are refined alike (levels near the floor, the
// partials' prediction, noise-like regions), and it cleans held chords over a bass under 60 Hz,
// held chords and piano in white and pink noise as well as following the noise does, not 1-3 dB
// SI-SDR worse.
TEST(Zuvazero, LearntProfileCleansAsWellAsTheAdaptiveDefaults)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    const FollowedNoiseCase cases[] = {
        {"bass and drums, white, 0 dB", material::bassMusic(12, rate, length), 0.0, false},
        {"held chords, pink, 0 dB", material::sustainedMusic(8, rate, length), 0.0, true},
        {"piano, white, 10 dB", material::decayingPiano(9, rate, length, 1.0), 10.0, false},
        {"bass and drums, pink, 20 dB", material::bassMusic(13, rate, length), 20.0, true}};
    for (const auto& c : cases)
    {
        const auto scores = followedNoiseScores(c, 2 * 48000, rate);
        EXPECT_GT(scores.learned, scores.adaptive - 0.5)
            << c.what << ": " << scores.learned << " against " << scores.adaptive;
    }
}

namespace
{
void expectFollowedNoiseAbove(const std::vector<FollowedNoiseFloor>& cases, double rate)
{
    for (const auto& c : cases)
        EXPECT_GT(followedNoiseScores(c.material, 2 * 48000, rate).adaptive, c.leastSiSdr) << c.material.what;
}

/** Two spoken sentences, or nothing where espeak-ng is missing (callers skip). */
std::vector<float> spokenSentences(double rate)
{
    const auto voice = material::speech("The quick brown fox jumps over the lazy dog. A restoration "
                                        "test reads this sentence twice, slowly and clearly.",
                                        rate);
    return voice.size() < 48000 ? std::vector<float>{} : voice;
}
} // namespace

// A steady partial's bins are open, and the noise in them went through whole; drawn towards the
// previous output turned by the partial's phase step, part of it is averaged away. Held chords and
// a multitone in white noise at 10 dB SNR, followed by the adaptive defaults, come out clearly
// better than by the gains alone (21.69 and 22.07 dB SI-SDR).
TEST(Zuvazero, AdaptiveDefaultsAverageTheNoiseAwayInSteadyPartials)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove({{{"held chords", material::sustainedMusic(8, rate, length), 10.0, false}, 21.9},
                              {{"multitone", material::multitone(7, rate, length), 10.0, false}, 22.5}},
                             rate);
}

// Noise alone leaves low, flickering gains that the smoothings spread instead of removing; lowered
// further, they let less of it through. Piano and held chords in white noise at 0 dB SNR, followed
// by the adaptive defaults, come out clearly better than with the low gains kept (14.60 and 13.92 dB
// SI-SDR).
TEST(Zuvazero, AdaptiveDefaultsLowerTheLowGainsOfNoise)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove({{{"piano", material::decayingPiano(9, rate, length, 1.0), 0.0, false}, 14.85},
                              {{"held chords", material::sustainedMusic(8, rate, length), 0.0, false}, 14.12}},
                             rate);
}

// Held notes keep their bins busy, so those bins seldom settle at the noise and their adaptive
// floor stays above it; the floors around them, along the noise's slope, put it back. Held chords
// in white noise at 10 and 20 dB SNR, followed by the adaptive defaults, come out better than with
// each bin's own floor (22.32 and 30.83 dB SI-SDR).
TEST(Zuvazero, AdaptiveFloorOfBusyBinsFollowsTheFloorAroundThem)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove({{{"held chords, 10 dB", material::sustainedMusic(8, rate, length), 10.0, false}, 22.5},
                              {{"held chords, 20 dB", material::sustainedMusic(5, rate, length), 20.0, false}, 30.92}},
                             rate);
}

// A bin whose own gain is near 1 keeps a power of it past the smoothings; a higher power leaves
// the bins near the knee, mostly noise, to the smoothings. Piano in white noise at 0 and 10 dB SNR,
// followed by the adaptive defaults, comes out better than with the eighth power (15.20 and
// 24.56 dB SI-SDR).
TEST(Zuvazero, AdaptiveDefaultsLeaveBinsNearTheKneeToTheSmoothings)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove({{{"piano, 0 dB", material::decayingPiano(9, rate, length, 1.0), 0.0, false}, 15.34},
                              {{"piano, 10 dB", material::decayingPiano(9, rate, length, 1.0), 10.0, false}, 24.68}},
                             rate);
}

// The bins of a steady partial are opened towards a gain of 1 by how well their phase steps agree,
// and the prediction follows the partial's decay: the prediction, not the mask, takes the noise out
// of them. Piano and held chords in white noise at 10 dB SNR and a multitone at 0 dB, followed by
// the adaptive defaults, come out better than with the mask's gains and a prediction at the
// previous level (24.80, 22.71 and 13.26 dB SI-SDR).
TEST(Zuvazero, AdaptiveDefaultsOpenSteadyPartialsAndFollowTheirDecay)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove({{{"piano, 10 dB", material::decayingPiano(9, rate, length, 1.0), 10.0, false}, 25.0},
                              {{"held chords, 10 dB", material::sustainedMusic(8, rate, length), 10.0, false}, 22.95},
                              {{"multitone, 0 dB", material::multitone(7, rate, length), 0.0, false}, 13.6}},
                             rate);
}

// Partials a few bins apart beat in the bins they share, where no one phase step predicts the
// bin; a recurrence over the two previous outputs, fitted over the bin and its neighbours, does,
// and the bins open by the trust in it. Held chords in white noise at 10 and 0 dB SNR and piano at
// 10 dB, followed by the adaptive defaults, come out better than with the phase step alone (23.07,
// 15.15 and 25.29 dB SI-SDR) and than with the bins opened by the phase steps' agreement (23.39,
// 15.52 and 25.46 dB).
TEST(Zuvazero, AdaptiveDefaultsPredictBeatingPartials)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove({{{"held chords, 10 dB", material::sustainedMusic(8, rate, length), 10.0, false}, 23.43},
                              {{"held chords, 0 dB", material::sustainedMusic(8, rate, length), 0.0, false}, 15.56},
                              {{"piano, 10 dB", material::decayingPiano(9, rate, length, 1.0), 10.0, false}, 25.48}},
                             rate);
}

// Noise's phase steps agree now and then by chance, and a bin trusted by the fourth power of the
// agreement is drawn towards a prediction of noise and opened; by the eighth power from 300 Hz up,
// piano and a multitone in white noise at 10 dB SNR, followed by the adaptive defaults, come out
// better (26.46 and 23.59 dB SI-SDR with the fourth power).
TEST(Zuvazero, AdaptiveDefaultsTrustThePredictionByTheEighthPowerOfTheAgreement)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove({{{"piano, 10 dB", material::decayingPiano(9, rate, length, 1.0), 10.0, false}, 26.51},
                              {{"multitone, 10 dB", material::multitone(7, rate, length), 10.0, false}, 23.61}},
                             rate);
}

// Three partials near one another beat in the bins they share, where a recurrence over the two
// previous outputs misses; one over the three previous outputs, fitted alike, follows them. Held
// chords and piano in white noise at 10 dB SNR and held chords in pink noise at 10 dB, followed by
// the adaptive defaults, come out better than with the fit over two outputs (23.93, 25.71 and
// 15.18 dB SI-SDR).
TEST(Zuvazero, AdaptiveDefaultsPredictThreeBeatingPartials)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove(
        {{{"held chords, white 10 dB", material::sustainedMusic(8, rate, length), 10.0, false}, 24.1},
         {{"piano, white 10 dB", material::decayingPiano(9, rate, length, 1.0), 10.0, false}, 25.95},
         {{"held chords, pink 10 dB", material::sustainedMusic(8, rate, length), 10.0, true}, 15.3}},
        rate);
}

// Piano and held-chord partials up to 2.5 kHz still beat, and up to 3.5 kHz their phase steps still
// agree over a second; predicted up there too, and the beat fit trusted a little sooner, piano in
// white noise at 10 dB SNR (two sets of notes) and in pink noise at 10 dB, and held chords in white
// noise at 20 dB, followed by the adaptive defaults, come out better than with the beat fit below
// 2 kHz and the long agreement below 2.5 kHz (26.38, 25.17, 17.36 and 32.71 dB SI-SDR).
TEST(Zuvazero, AdaptiveDefaultsPredictTheUpperPartialsOfPianoAndHeldChords)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove(
        {{{"piano, white 10 dB", material::decayingPiano(9, rate, length, 1.0), 10.0, false}, 26.43},
         {{"other piano, white 10 dB", material::decayingPiano(5, rate, length, 1.0), 10.0, false}, 25.3},
         {{"piano, pink 10 dB", material::decayingPiano(9, rate, length, 1.0), 10.0, true}, 17.5},
         {{"held chords, white 20 dB", material::sustainedMusic(8, rate, length), 20.0, false}, 32.85}},
        rate);
}

// The weak upper partials of held chords and piano notes sit near the noise, with gains from the
// mask of 0.1-0.2; predicted too, they keep their phase steps' memory instead of losing it whenever
// the gain dips. Held chords in white noise at 20 dB SNR and in pink noise at 0 dB, and piano in
// pink noise at 0 dB, followed by the adaptive defaults, come out better than with only bins above
// a gain of 0.2 predicted (31.70, 5.35 and 7.27 dB SI-SDR).
TEST(Zuvazero, AdaptiveDefaultsPredictWeakPartials)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove(
        {{{"held chords, white 20 dB", material::sustainedMusic(8, rate, length), 20.0, false}, 31.85},
         {{"held chords, pink 0 dB", material::sustainedMusic(8, rate, length), 0.0, true}, 5.55},
         {{"piano, pink 0 dB", material::decayingPiano(9, rate, length, 1.0), 0.0, true}, 7.45}},
        rate);
}

// A weak partial near the noise gets gains too low for the prediction to take it, and its phase
// steps agree only over a long memory; predicted where they do, held chords in white noise at 10
// and 0 dB SNR and in pink noise at 0 dB, and piano in white noise at 0 dB, followed by the
// adaptive defaults, come out better than with the gain alone deciding (23.63, 15.61, 5.65 and
// 16.20 dB SI-SDR).
TEST(Zuvazero, AdaptiveDefaultsPredictPartialsWhosePhaseStepsAgreeOverALongMemory)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove(
        {{{"held chords, white 10 dB", material::sustainedMusic(8, rate, length), 10.0, false}, 23.8},
         {{"held chords, white 0 dB", material::sustainedMusic(8, rate, length), 0.0, false}, 15.8},
         {{"held chords, pink 0 dB", material::sustainedMusic(8, rate, length), 0.0, true}, 6.0},
         {{"piano, white 0 dB", material::decayingPiano(9, rate, length, 1.0), 0.0, false}, 16.4}},
        rate);
}

// In the lowest bins of pink noise the phase steps of the noise itself agree (the overlap of the
// frames turns them alike, and the steep fall of the noise keeps the neighbours from cancelling
// that); left out of the long-memory prediction, piano and held chords in pink noise at 0 dB SNR
// come out better than with those bins predicted (8.57 and 6.29 dB SI-SDR).
TEST(Zuvazero, AdaptiveDefaultsLeaveTheLowestBinsOfPinkNoiseUnpredicted)
{
    const double rate = 48000.0;
    const size_t length = 6 * 48000;
    expectFollowedNoiseAbove({{{"piano, pink 0 dB", material::decayingPiano(9, rate, length, 1.0), 0.0, true}, 8.8},
                              {{"held chords, pink 0 dB", material::sustainedMusic(8, rate, length), 0.0, true}, 6.35}},
                             rate);
}

// Speech keeps the bins it speaks in busy for longer than the adaptation window, so they seldom
// settle; the noise under it is still the noise of the pauses. Speech in white noise at 10 and
// 20 dB SNR, followed by the adaptive defaults, is cleaned within 0.75 dB SI-SDR of a profile
// learned from the noise-only lead-in.
TEST(Zuvazero, AdaptiveDefaultsFollowTheNoiseUnderSpeech)
{
    const double rate = 48000.0;
    const size_t leadIn = 2 * 48000;
    const auto voice = spokenSentences(rate);
    if (voice.empty())
        GTEST_SKIP() << "no speech without espeak-ng";
    const auto clean = material::withLeadIn(voice, leadIn);
    for (const double snr : {10.0, 20.0})
    {
        const auto noisy =
            material::add(clean, material::scaledToSnr(clean, material::whiteNoise(17, clean.size()), snr, leadIn));
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        const double adaptive = metrics::siSdrDb(clean, metrics::processAligned(z, {noisy})[0], leadIn);
        const double learned = metrics::siSdrDb(clean, learnThenClean(noisy, leadIn, rate), leadIn);
        EXPECT_GT(adaptive, learned - 0.75) << snr << " dB SNR";
    }
}

// Unvoiced speech is as flat as noise, and its bins' own gains are far too low: stretches of the
// spectrum that are noise-like but stand above the noise get their Wiener gain. With floors that
// rise slowly unless most bins rise, and a higher knee, speech in white noise at 10 dB SNR and held
// chords, followed by the adaptive defaults, come out better (18.67 and 23.93 dB SI-SDR before).
TEST(Zuvazero, AdaptiveDefaultsOpenNoiseLikeStretchesOfSpeech)
{
    const double rate = 48000.0;
    const auto voice = spokenSentences(rate);
    if (voice.empty())
        GTEST_SKIP() << "no speech without espeak-ng";
    expectFollowedNoiseAbove(
        {{{"speech, 10 dB", voice, 10.0, false}, 18.75},
         {{"held chords, 10 dB", material::sustainedMusic(8, rate, 6 * 48000), 10.0, false}, 24.0}},
        rate);
}

// At an onset the history of the gains lags and takes the first frames of a syllable down with
// the quiet frames before. Where the magnitudes above the thresholds change, the bins keep at least
// their newest smoothed gain: speech in white noise at 10 and 0 dB SNR, followed by the adaptive
// defaults, comes out better (18.85 and 11.41 dB SI-SDR with the history alone).
TEST(Zuvazero, AdaptiveDefaultsKeepTheOnsetsOfSpeech)
{
    const double rate = 48000.0;
    const auto voice = spokenSentences(rate);
    if (voice.empty())
        GTEST_SKIP() << "no speech without espeak-ng";
    expectFollowedNoiseAbove(
        {{{"speech, 10 dB", voice, 10.0, false}, 19.0}, {{"speech, 0 dB", voice, 0.0, false}, 11.5}}, rate);
}

// Noise alone flickers about the followed threshold, and a bin that rises above it for one frame
// opens and lets a burst through. Near the floor a bin's level takes part of what the previous
// frame let through, so those bins stay down: white noise alone, followed by the adaptive
// defaults, is reduced by more than 20 dB once the floor has settled (19.3 dB without).
TEST(Zuvazero, AdaptiveDefaultsKeepFlickeringNoiseDown)
{
    const double rate = 48000.0;
    const size_t length = 5 * 48000;
    const auto noise = material::whiteNoise(23, length);
    Zuvazero z;
    ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    const auto out = metrics::processAligned(z, {noise})[0];
    double in = 0.0;
    double left = 0.0;
    for (size_t i = 3 * 48000; i < length; ++i)
    {
        in += static_cast<double>(noise[i]) * noise[i];
        left += static_cast<double>(out[i]) * out[i];
    }
    const double reductionDb = 10.0 * std::log10(in / left);
    EXPECT_GT(reductionDb, 20.0);
}

// The DC bin lies below the first Bark band and used to take the gain of the band about 40 Hz,
// which a low partial keeps open, so pink noise, strongest there, went through. A partial at
// 46.875 Hz (bin 2) and one at 100 Hz, each in pink noise at 10 dB SNR, come out of the adaptive
// defaults above these SI-SDRs (14.1 and 17.3 dB when the DC bin took the band's gain).
TEST(Zuvazero, AdaptiveDefaultsKeepPinkNoiseOutOfTheDcBinUnderALowPartial)
{
    const double rate = 48000.0;
    const size_t length = 8 * 48000;
    const size_t settled = 3 * 48000;
    struct Case
    {
        double frequency;
        double leastSiSdr;
    };
    const Case cases[] = {{46.875, 15.4}, {100.0, 17.8}};
    for (const auto& c : cases)
    {
        const auto clean = material::tone(c.frequency, 0.3, rate, length);
        const auto noise = material::scaledToSnr(clean, material::pinkNoise(29, length), 10.0, 0);
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        const auto out = metrics::processAligned(z, {material::add(clean, noise)})[0];
        EXPECT_GT(metrics::siSdrDb(clean, out, settled), c.leastSiSdr) << c.frequency << " Hz";
    }
}

// Before a sloping noise has settled in the octaves its slope is measured on, its frames were
// capped as they are, and the first floors of its lowest bins, where it is strongest, settled
// several decibels low and took another second to rise; the slope of the smoothed frame levels
// the frames from the start. Through the adaptive defaults, the settled thresholds of bins 2 to 15
// (47 - 350 Hz) lie, from 1.5 to 2 s into pink noise, less than 2.5 dB below the noise's mean
// magnitude on average (3.4 and 4.4 dB below before).
TEST(Zuvazero, AdaptiveFloorOfSlopingNoiseSettlesNearItsLevelInTheLowestBins)
{
    const double rate = 48000.0;
    const size_t length = 3 * 48000;
    struct Case
    {
        const char* what;
        material::Samples noise;
    };
    const Case cases[] = {{"pink noise", material::pinkNoise(17, length)},
                          {"pink noise, another seed", material::pinkNoise(5, length)},
                          {"white noise", material::whiteNoise(17, length)}};
    for (const auto& c : cases)
    {
        Zuvazero learner;
        ASSERT_TRUE(learner.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        setMode(learner, Zuvazero::NoiseProfileMode::Learn);
        metrics::processAligned(learner, {c.noise});
        const Signal32 mean = learner.withEstimator([](const auto& e) { return e.meanMagnitudes; });

        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        const int hop = 512;
        double sum = 0.0;
        int count = 0;
        for (size_t start = 0; start + hop <= length; start += hop)
        {
            Signal32 block(1, hop);
            std::copy_n(c.noise.begin() + static_cast<long>(start), hop, block.getWritePointer(0));
            z.process(block, false);
            if (start < 3 * 48000 / 2 || start >= 2 * 48000)
                continue;
            const Signal32 t = z.getCurrentNoiseThresholds();
            ASSERT_EQ(t.getNumSamples(), mean.getNumSamples());
            // A bin that has not settled yet has no floor (0), which is not a low one.
            for (int j = 2; j < 16; ++j)
                if (t.getReadPointer(0)[j] > 0.0f)
                {
                    sum += 20.0 * std::log10(t.getReadPointer(0)[j] / mean.getReadPointer(0)[j]);
                    ++count;
                }
        }
        ASSERT_GT(count, 0) << c.what;
        EXPECT_GT(sum / count, -2.5) << c.what;
    }
}

// Held chords and piano notes keep the lowest bins busy for longer than the adaptation window, and
// those bins settled at the level of the music; the followed floor now rises by at most 3 dB per
// adaptation time. In white noise at 10 dB SNR after a 2 s noise-only lead-in, the settled
// thresholds of bins 1 to 31 (23 - 730 Hz) lie on average less than 1.9 dB above the noise's
// mean magnitude once the music plays (2.2 and 2.4 dB before).
TEST(Zuvazero, AdaptiveFloorIsNotLiftedByHeldNotes)
{
    const double rate = 48000.0;
    const size_t leadIn = 2 * 48000;
    const size_t length = 6 * 48000;
    struct Case
    {
        const char* what;
        material::Samples music;
    };
    const Case cases[] = {{"held chords", material::sustainedMusic(8, rate, length)},
                          {"piano", material::decayingPiano(9, rate, length, 1.0)}};
    for (const auto& c : cases)
    {
        const auto clean = material::withLeadIn(c.music, leadIn);
        const auto noise = material::scaledToSnr(clean, material::whiteNoise(17, clean.size()), 10.0, leadIn);
        Zuvazero learner;
        ASSERT_TRUE(learner.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        setMode(learner, Zuvazero::NoiseProfileMode::Learn);
        metrics::processAligned(learner, {noise});
        const Signal32 mean = learner.withEstimator([](const auto& e) { return e.meanMagnitudes; });

        const auto noisy = material::add(clean, noise);
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        const int hop = 512;
        double sum = 0.0;
        int count = 0;
        for (size_t start = 0; start + hop <= noisy.size(); start += hop)
        {
            Signal32 block(1, hop);
            std::copy_n(noisy.begin() + static_cast<long>(start), hop, block.getWritePointer(0));
            z.process(block, false);
            if (start < leadIn)
                continue;
            const Signal32 t = z.getCurrentNoiseThresholds();
            ASSERT_EQ(t.getNumSamples(), mean.getNumSamples());
            for (int j = 1; j < 32; ++j)
                if (t.getReadPointer(0)[j] > 0.0f)
                {
                    sum += 20.0 * std::log10(t.getReadPointer(0)[j] / mean.getReadPointer(0)[j]);
                    ++count;
                }
        }
        ASSERT_GT(count, 0) << c.what;
        EXPECT_LT(sum / count, 1.9) << c.what;
    }
}

TEST(Zuvazero, FlatMapsGiveWhatTheMapsGive)
{
    // The gain stage's maps between bins and 128 Bark bands, both ways, for frames of these sizes.
    struct Case
    {
        double rate;
        int frameSize;
    };
    const Case cases[] = {{8000.0, 256}, {22050.0, 1024}, {44100.0, 2048}, {48000.0, 2048}, {96000.0, 4096}};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> gain(0.0f, 1.0f);
    for (const auto& test : cases)
    {
        const int bins = test.frameSize / 2 + 1;
        const velmor::HertzToBarkValueMapping bark;
        const double nyquist = test.rate / 2.0;
        const double zMax = bark.forward(nyquist);
        velmor::MapScale toBark;
        velmor::MapScale toBins;
        toBark.createInterpolationMap(bins, 128, [&](double x) { return bark.inverse(x * zMax) / nyquist; });
        toBins.createInterpolationMap(128, bins, [&](double x) { return bark.forward(x * nyquist) / zMax; });
        for (const velmor::MapScale* map : {&toBark, &toBins})
        {
            Zuvazero::FlatMap flat;
            flat.build(*map);
            Signal32 input(2, map->getInputSize());
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < map->getInputSize(); ++j)
                    input.getWritePointer(c)[j] = gain(random);
            const Signal32 expected = map->apply(input);
            Signal32 output;
            Zuvazero::applyFlatMap(*map, flat, input, output);
            ASSERT_EQ(output.getNumSamples(), expected.getNumSamples());
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < expected.getNumSamples(); ++k)
                    ASSERT_EQ(output.getReadPointer(c)[k], expected.getReadPointer(c)[k])
                        << test.rate << " Hz, " << map->getInputSize() << " in, channel " << c << ", bin " << k;
        }
    }
}

TEST(Zuvazero, HistoryGainsAreSummedAsTwoToAPass)
{
    // The sum as it was made before: the rows added oldest first, two to a pass over the bins.
    const auto twoToAPass =
        [](const float* newest, const std::vector<const float*>& rows, const float* weights, float* gain, int bins)
    {
        std::copy(newest, newest + bins, gain);
        const int count = static_cast<int>(rows.size());
        int i = 0;
        for (; i + 1 < count; i += 2)
            for (int j = 0; j < bins; ++j)
                gain[j] = (gain[j] + rows[static_cast<size_t>(i)][j] * weights[i]) +
                          rows[static_cast<size_t>(i + 1)][j] * weights[i + 1];
        if (i < count)
            for (int j = 0; j < bins; ++j)
                gain[j] = gain[j] + rows[static_cast<size_t>(i)][j] * weights[i];
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const int bins : {1, 7, 8, 13, 64, 71, 1025})
        for (int count = 0; count <= 13; ++count)
        {
            const int keep = std::max(count, 1);
            std::vector<std::vector<float>> history(static_cast<size_t>(count), std::vector<float>(bins));
            std::vector<const float*> rows;
            std::vector<float> weights;
            for (int i = 0; i < count; ++i)
            {
                for (float& g : history[static_cast<size_t>(i)])
                    g = unit(random);
                rows.push_back(history[static_cast<size_t>(i)].data());
                weights.push_back(Zuvazero::historyWeight(i, keep));
            }
            std::vector<float> newest(bins);
            for (float& g : newest)
                g = unit(random);
            std::vector<float> expected(bins);
            std::vector<float> gain(bins);
            twoToAPass(newest.data(), rows, weights.data(), expected.data(), bins);
            Zuvazero::addHistory(newest.data(), rows.data(), weights.data(), count, gain.data(), bins);
            for (int j = 0; j < bins; ++j)
                ASSERT_EQ(gain[static_cast<size_t>(j)], expected[static_cast<size_t>(j)])
                    << bins << " bins, " << count << " frames, bin " << j;
        }
}

// Everything a stream leaves behind (the histogram, the floors and their logarithms, the partials'
// phase steps) is forgotten or taken anew: after reset the output is exactly that of a fresh
// processor, whether or not the new stream's floors match the old one's.
// The adaptive floor's window spans its second (the default adaptation time) in every fourth
// frame: 94 hops of 512 samples at 48 kHz, 24 of them counted, so counting and capping the floor
// cost a quarter of what every frame would.
TEST(Zuvazero, AdaptiveFloorCountsEveryFourthFrameOfItsSecond)
{
    const double rate = 48000.0;
    for (const int channels : {1, 2})
    {
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
        metrics::processAligned(
            z, std::vector<material::Samples>(static_cast<size_t>(channels), material::whiteNoise(4, 3 * 48000)));
        EXPECT_EQ(z.withEstimator([](const auto& e) { return e.getNumRecentFrames(); }), 24) << channels;
    }
}

TEST(Zuvazero, AfterResetTheOutputIsExactlyAFreshProcessors)
{
    struct Case
    {
        int channels;
        bool solo;
        bool sameStream;
    };
    const Case cases[] = {{1, false, false}, {2, false, false}, {2, true, false}, {2, false, true}};
    const double rate = 48000.0;
    const size_t length = 96000;
    const auto tonal = material::multitone(3, rate, length);
    const std::vector<material::Samples> before = {
        material::add(tonal, material::scaledToSnr(tonal, material::pinkNoise(5, length), 10.0, 0)),
        material::add(material::tone(220.0, 0.2, rate, length), material::whiteNoise(6, length))};
    const auto voice = material::tone(440.0, 0.3, rate, length);
    const std::vector<material::Samples> after = {
        material::add(voice, material::scaledToSnr(voice, material::whiteNoise(7, length), 5.0, 0)),
        material::pinkNoise(8, length)};
    for (const auto& c : cases)
    {
        const auto first = c.sameStream ? after : before;
        const std::vector<material::Samples> second(after.begin(), after.begin() + c.channels);
        std::vector<std::vector<material::Samples>> outs;
        for (const bool used : {true, false})
        {
            Zuvazero z;
            ASSERT_TRUE(z.setFormat(defaultFormat(c.channels, rate), defaultFormat(c.channels, rate)));
            z.setParameterValue(Zuvazero::soloNoise, c.solo ? 1.0f : 0.0f, nullptr, false);
            if (used)
            {
                metrics::processAligned(z, std::vector<material::Samples>(first.begin(), first.begin() + c.channels));
                z.reset();
            }
            outs.push_back(metrics::processAligned(z, second));
        }
        for (int ch = 0; ch < c.channels; ++ch)
            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ(outs[0][static_cast<size_t>(ch)][i], outs[1][static_cast<size_t>(ch)][i])
                    << c.channels << " channels, solo " << c.solo << ", same stream " << c.sameStream << ", channel "
                    << ch << ", sample " << i;
    }
}

TEST(Zuvazero, PredictionEightBinsAtATimeGivesTheOutputOfOneAtATime)
{
    struct Case
    {
        const char* name;
        bool pink;
        double snr;
        bool solo;
    };
    const Case cases[] = {{"white, 10 dB", false, 10.0, false},
                          {"pink, 0 dB", true, 0.0, false},
                          {"white, 0 dB, solo", false, 0.0, true}};
    const double rate = 48000.0;
    const size_t length = 3 * 48000;
    // Held chords beat and keep steady partials open; piano notes decay.
    const std::vector<material::Samples> clean = {material::sustainedMusic(8, rate, length),
                                                  material::decayingPiano(9, rate, length, 1.0)};
    for (const auto& c : cases)
    {
        std::vector<material::Samples> noisy;
        for (size_t ch = 0; ch < clean.size(); ++ch)
        {
            const auto seed = static_cast<uint32_t>(11 + ch);
            const auto noise = c.pink ? material::pinkNoise(seed, length) : material::whiteNoise(seed, length);
            noisy.push_back(material::add(clean[ch], material::scaledToSnr(clean[ch], noise, c.snr, 0)));
        }
        std::vector<std::vector<material::Samples>> outs;
        for (const bool lanes : {true, false})
        {
            Zuvazero::setPredictionLanes(lanes);
            Zuvazero z;
            ASSERT_TRUE(z.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
            z.setParameterValue(Zuvazero::soloNoise, c.solo ? 1.0f : 0.0f, nullptr, false);
            outs.push_back(metrics::processAligned(z, noisy));
        }
        Zuvazero::setPredictionLanes(true);
        for (size_t ch = 0; ch < clean.size(); ++ch)
            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ(outs[0][ch][i], outs[1][ch][i]) << c.name << ", channel " << ch << ", sample " << i;
    }
}

TEST(Zuvazero, KneeGainsOfManyBinsAtATimeAreThoseOfOneAtATime)
{
    // A single bin takes the one-at-a-time path, a long frame the widest lanes the processor has;
    // magnitudes from far below to far above the threshold, and the soft knee at its extremes;
    // with and without the previous output that adaptive mode mixes into levels near the floor.
    const int bins = 1025;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> decibels(-60.0f, 60.0f);
    Signal32 x(1, bins);
    Signal32 t(1, bins);
    Signal32 before(1, bins);
    for (int j = 0; j < bins; ++j)
    {
        x.getWritePointer(0)[j] = std::pow(10.0f, decibels(random) / 20.0f);
        t.getWritePointer(0)[j] = std::pow(10.0f, decibels(random) / 60.0f);
        before.getWritePointer(0)[j] = std::pow(10.0f, decibels(random) / 20.0f);
    }
    int mixed = 0;
    for (const bool withBefore : {false, true})
        for (const float knee : {1.0f, 30.0f, 100.0f})
        {
            Zuvazero z;
            z.setParameterValue(Zuvazero::softKnee, knee, nullptr, false);
            const Signal32 many = z.createGainFactors(x, t, withBefore ? &before : nullptr);
            const Signal32 alone = z.createGainFactors(x, t);
            for (int j = 0; j < bins; ++j)
            {
                const Signal32 b(1, 1, before.getReadPointer(0)[j]);
                const Signal32 one =
                    z.createGainFactors(Signal32(1, 1, x.getReadPointer(0)[j]), Signal32(1, 1, t.getReadPointer(0)[j]),
                                        withBefore ? &b : nullptr);
                ASSERT_EQ(one.getReadPointer(0)[0], many.getReadPointer(0)[j])
                    << "knee " << knee << ", bin " << j << (withBefore ? ", with the previous output" : "");
                if (many.getReadPointer(0)[j] != alone.getReadPointer(0)[j])
                    ++mixed;
            }
        }
    // The previous output moved the gains of bins near the floor.
    EXPECT_GT(mixed, 100);
}

// The held floor stands for three frames of four, and its scaled thresholds with it; a reduction
// set in any of them must still reach that frame's gains, which the next block puts out.
TEST(Zuvazero, ReductionSetWhileTheAdaptiveFloorStandsTakesEffectAtOnce)
{
    const double rate = 48000.0;
    const int hop = 512;
    const int settled = 120;
    const auto noise = material::whiteNoise(9, (settled + 12) * hop);
    const auto run = [&](int changedAt)
    {
        Zuvazero z;
        EXPECT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        std::vector<std::vector<float>> blocks;
        Signal32 block(1, hop);
        for (int b = 0; b < settled + 12; ++b)
        {
            if (b == changedAt)
                z.setParameterValue(Zuvazero::reduction, 6.0f, nullptr, false);
            std::copy(noise.begin() + b * hop, noise.begin() + (b + 1) * hop, block.getWritePointer(0));
            const Signal32 out = z.process(block, false);
            blocks.emplace_back(out.getReadPointer(0), out.getReadPointer(0) + out.getNumSamples());
        }
        return blocks;
    };
    const auto unchanged = run(-1);
    // Blocks from the change to the first output that differs: the same for every frame.
    std::vector<int> delays;
    for (int changedAt = settled; changedAt < settled + 4; ++changedAt)
    {
        const auto changed = run(changedAt);
        int first = -1;
        for (size_t b = 0; b < changed.size() && first < 0; ++b)
            if (changed[b] != unchanged[b])
                first = static_cast<int>(b);
        ASSERT_GE(first, changedAt) << "reduction set before block " << changedAt;
        delays.push_back(first - changedAt);
    }
    EXPECT_EQ(delays, std::vector<int>(4, 1));
}

// Music that starts at once gives the adaptive floor no pause of noise alone, and its quiet held
// parts stand as still as noise: from their first sample, a bass under 60 Hz with drums and held
// chords pass the adaptive defaults with those parts not taken for noise (they kept 30.9-31.9 and
// 42.6-42.9 dB when every bin that held its level settled); dense music no worse than it was.
TEST(Zuvazero, AdaptiveDefaultsLeaveMusicThatStartsAtOnceNearlyUntouched)
{
    const double rate = 48000.0;
    const size_t length = 10 * 48000;
    struct Case
    {
        const char* what;
        material::Samples music;
        double least;
    };
    const Case cases[] = {{"bass and drums 1", material::bassMusic(1, rate, length), 32.5},
                          {"bass and drums 2", material::bassMusic(2, rate, length), 32.5},
                          {"bass and drums 3", material::bassMusic(3, rate, length), 32.5},
                          {"held chords 1", material::sustainedMusic(11, rate, length), 43.5},
                          {"held chords 2", material::sustainedMusic(12, rate, length), 43.5},
                          {"dense", material::denseMusic(13, rate, length), 29.5}};
    for (const auto& c : cases)
    {
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        const auto out = metrics::processAligned(z, {c.music})[0];
        EXPECT_GT(metrics::siSdrDb(c.music, out), c.least) << c.what;
    }
}

// The DC bin is real: a bass's skirts and a kick's sweep move it at random while the bass holds
// still, and through the adaptive defaults its floor settled on the bass, which then lost its DC
// and kept 33-35 dB. It settles only where bin 1 moves as noise too, which pink noise, strongest
// there, still does.
TEST(Zuvazero, AdaptiveDcFloorSettlesOnNoiseButNotOnABass)
{
    const double rate = 48000.0;
    const size_t length = 4 * 48000;
    const auto from = static_cast<size_t>(rate);
    for (uint32_t seed : {50u, 51u, 52u})
    {
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        const auto bass = material::bassMusic(seed, rate, length);
        const auto out = metrics::processAligned(z, {bass})[0];
        EXPECT_GT(metrics::siSdrDb(bass, out, from), 40.0) << "clean bass and drums, seed " << seed;
    }
    for (uint32_t seed : {50u, 51u})
    {
        Zuvazero z;
        ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        const auto noise =
            material::scaledToSnr(material::bassMusic(seed, rate, length), material::pinkNoise(seed, length), 20.0, 0);
        metrics::processAligned(z, {noise});
        const Signal32 t = z.getCurrentNoiseThresholds();
        ASSERT_GT(t.getNumSamples(), 2);
        const float dc = t.getReadPointer(0)[0];
        const float next = t.getReadPointer(0)[1];
        EXPECT_GT(dc, 0.25f * next) << "pink noise, seed " << seed;
        EXPECT_GT(next, 0.0f) << "pink noise, seed " << seed;
    }
}

// Under hiss 35 dB under dense music the floor's slope scatters about the bound that tells the
// music's own layer from hiss, and each update that took the floor for hiss let the gain rule
// take the layer: 32.1-33.9 dB SI-SDR came out of 35. A clean bass with drums whose level dipped
// under the depth's bound lost its quiet parts alike (39.8 dB). The depth, once its level's
// memory is full, falls at once and rises back slowly. With the learnt profile of white noise
// 10 dB under dense music, the soft knee took bins whose music stood a few decibels above the
// noise down with it (16.6 dB); each keeps at least its smoothed Wiener gain. That still left
// music near the noise far less than its share (16.9 dB, 14.9 with the adaptive floor): a busy
// bin also keeps the Wiener gain of the music's power guessed from the previous frame's output.
TEST(Zuvazero, DenseMusicJustAboveTheFloorIsNotTakenForNoise)
{
    const double rate = 48000.0;
    const size_t length = 8 * 48000;
    const size_t lead = 2 * 48000;
    struct Case
    {
        const char* what;
        material::Samples music;
        uint32_t noiseSeed; // white noise; 0 for the clean music
        double snr;         // dB
        bool learnt;        // from a lead-in of noise alone, else the adaptive defaults
        double mostLoss;    // SI-SDR under the input's, dB; or for the clean music the least SI-SDR
    };
    const auto dense = [&](uint32_t seed) { return material::denseMusic(1000u * seed + 11u, rate, length); };
    const Case cases[] = {
        {"dense, white, 35 dB, 600", dense(600), 600017u, 35.0, false, 1.5},
        {"dense, white, 35 dB, 601", dense(601), 601017u, 35.0, false, 1.5},
        {"dense, white, 35 dB, 602", dense(602), 602017u, 35.0, false, 1.5},
        {"dense, white, 35 dB, 603", dense(603), 603017u, 35.0, false, 1.5},
        {"bass and drums, clean, 43", material::bassMusic(43010u, rate, length), 0u, 0.0, false, 40.0},
        {"dense, white, 10 dB, learnt, 600", dense(600), 600017u, 10.0, true, -7.0},
        {"dense, white, 10 dB, learnt, 601", dense(601), 601017u, 10.0, true, -7.35},
        {"dense, white, 10 dB, learnt, 604", dense(604), 604017u, 10.0, true, -7.05},
        {"dense, white, 10 dB, 600", dense(600), 600017u, 10.0, false, -4.93},
        {"dense, white, 10 dB, 601", dense(601), 601017u, 10.0, false, -4.93}};
    for (const auto& c : cases)
    {
        const size_t from = c.learnt ? lead : 0;
        const auto music = c.learnt ? material::withLeadIn(c.music, lead) : c.music;
        const auto noisy =
            c.noiseSeed == 0
                ? music
                : material::add(music, material::scaledToSnr(music, material::whiteNoise(c.noiseSeed, music.size()),
                                                             c.snr, from));
        material::Samples out;
        if (c.learnt)
            out = learnThenClean(noisy, lead, rate);
        else
        {
            Zuvazero z;
            ASSERT_TRUE(z.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
            out = metrics::processAligned(z, {noisy})[0];
        }
        const double score = metrics::siSdrDb(music, out, from);
        if (c.noiseSeed == 0)
            EXPECT_GT(score, c.mostLoss) << c.what;
        else
        {
            const double in = metrics::siSdrDb(music, noisy, from);
            EXPECT_GT(score, in - c.mostLoss) << c.what << ": " << score << " from " << in;
        }
    }
}
