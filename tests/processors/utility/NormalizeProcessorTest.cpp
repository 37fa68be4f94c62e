// The normalize processor: each of its five measures against its definition, the loudness and
// the true peak against ffmpeg's ebur128 filter, the gates, the channel selection, and a
// source without signal or without analysis keeping its level.

#include "processors/utility/NormalizeProcessor.h"
#include "core/types/ChannelSelection.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace normalizeProcessorTest
{
using velmor::audio::NormalizeProcessor;
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Normalize
{
    NormalizeProcessor processor;
    Normalize(int method, float target, int channels = 2, double rate = 48000.0)
    {
        processor.setParameterValue(NormalizeProcessor::methodIndex, static_cast<float>(method), nullptr, false);
        processor.setParameterValue(NormalizeProcessor::targetLevelIndex, target, nullptr, false);
        EXPECT_TRUE(processor.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
    }

    /** The whole signal through the analysis pass in blocks of a size; the gain it gave. */
    float analyse(const Signal32& signal, int blockSize)
    {
        processor.reset();
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            const int n = std::min(blockSize, signal.getNumSamples() - start);
            const bool last = start + n >= signal.getNumSamples();
            EXPECT_TRUE(processor.analyze(signal.extractSection(start, n), last));
        }
        return processor.getGain();
    }
};

Signal32 sine(int channels, int samples, double frequency, float amplitude, double rate = 48000.0, double phase = 0.0)
{
    Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = amplitude * static_cast<float>(std::sin(2.0 * pi * frequency * i / rate + phase));
    return s;
}

/** Ten seconds of programme-like stereo: noise through a gentle low-pass, with loud and quiet
    passages and a pause, so that both gates have something to do. */
Signal32 programme(double rate, unsigned seed)
{
    const int n = static_cast<int>(10.0 * rate);
    Signal32 s(2, n);
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        float y = 0.0f;
        float* x = s.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            y = 0.7f * y + 0.3f * normal(random);
            const double seconds = i / rate;
            float envelope = 0.25f;
            if (seconds > 3.0 && seconds < 5.0)
                envelope = 0.02f; // quiet passage
            if (seconds > 6.0 && seconds < 6.5)
                envelope = 0.0f; // pause
            x[i] = envelope * (c == 0 ? 1.0f : 0.7f) * y;
        }
    }
    return s;
}

/** ffmpeg's integrated loudness (LUFS) and true peak (dBFS) of a stereo float file, at full
    precision from the ebur128 filter's frame metadata (its summary rounds to 0.1). */
bool ffmpegLoudness(const zelvane::test::ScratchFolder& folder, const Signal32& signal, double rate, double& integrated,
                    double& truePeak)
{
    const auto input = folder.child("signal.f32");
    const auto metadata = folder.child("r128.txt");
    std::remove(metadata.c_str());
    zelvane::test::writeInterleavedFloats(input, signal);
    const int status = zelvane::test::runCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -f f32le -ar " + std::to_string(static_cast<int>(rate)) +
        " -ac 2 -i " + input + " -af ebur128=metadata=1:peak=true,ametadata=mode=print:file=" + metadata +
        " -f null -");
    if (status != 0)
        return false;
    std::ifstream in(metadata);
    std::string line;
    bool found = false;
    // The last frame's values cover the whole file.
    while (std::getline(in, line))
    {
        if (line.rfind("lavfi.r128.I=", 0) == 0)
        {
            integrated = std::stod(line.substr(13));
            found = true;
        }
        if (line.rfind("lavfi.r128.true_peak=", 0) == 0)
            truePeak = 20.0 * std::log10(std::stod(line.substr(21)));
    }
    return found;
}
} // namespace

TEST(NormalizeProcessor, PeakAndRmsGainsFollowTheirDefinitions)
{
    // Sample peak: the largest sample is 0.5, the target -1 dB.
    Signal32 half(2, 1000, 0.0f);
    half.getWritePointer(1)[321] = -0.5f;
    half.getWritePointer(0)[10] = 0.25f;
    Normalize peak(NormalizeProcessor::samplePeak, -1.0f);
    EXPECT_NEAR(peak.analyse(half, 256), std::pow(10.0, -1.0 / 20.0) / 0.5, 1e-5);

    // A full-scale sine reads 0 dB after the AES convention and -3 dB mathematically.
    const auto full = sine(2, 48000, 997.0, 1.0f);
    Normalize aes(NormalizeProcessor::rmsAes, 0.0f);
    EXPECT_NEAR(aes.analyse(full, 4800), 1.0, 1e-3);
    Normalize mathematical(NormalizeProcessor::rmsMathematical, 0.0f);
    EXPECT_NEAR(mathematical.analyse(full, 4800), std::sqrt(2.0), 1e-3);

    // Every analysis block weighs the same, whatever its length: a short loud block and a long
    // quiet one average their mean squares.
    Normalize unequal(NormalizeProcessor::rmsMathematical, 0.0f, 1);
    unequal.processor.reset();
    unequal.processor.analyze(Signal32(1, 10, 1.0f), false);
    unequal.processor.analyze(Signal32(1, 1000, 0.5f), true);
    EXPECT_NEAR(unequal.processor.getGain(), 1.0 / std::sqrt((1.0 + 0.25) / 2.0), 1e-5);

    // The gain multiplies every channel of every processed block.
    const auto out = peak.processor.process(half, false);
    EXPECT_NEAR(out.getReadPointer(1)[321], -std::pow(10.0, -1.0 / 20.0), 1e-5);
    EXPECT_TRUE(peak.processor.process(half, true).sharesStorageWith(half));
}

// A true peak between the samples: a sine at a quarter of the rate with a phase that puts its
// samples at 0.707 of its crest.
TEST(NormalizeProcessor, TruePeakFindsTheCrestBetweenTheSamples)
{
    const auto between = sine(1, 48000, 12000.0, 0.5f, 48000.0, pi / 4.0);
    Normalize sample(NormalizeProcessor::samplePeak, 0.0f, 1);
    EXPECT_NEAR(sample.analyse(between, 1000), 1.0 / (0.5 * std::sqrt(0.5)), 1e-3);
    Normalize truePeak(NormalizeProcessor::truePeak, 0.0f, 1);
    truePeak.analyse(between, 1000);
    EXPECT_NEAR(truePeak.processor.getMeasuredLevel(), 20.0 * std::log10(0.5), 0.1);
    EXPECT_NEAR(truePeak.processor.getGain(), std::pow(10.0, -truePeak.processor.getMeasuredLevel() / 20.0), 1e-4);
}

TEST(NormalizeProcessor, LoudnessAndTruePeakAgreeWithFfmpeg)
{
    if (!zelvane::test::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    zelvane::test::ScratchFolder folder;
    for (double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        const auto source = programme(rate, 7);
        double integrated = 0.0, truePeak = 0.0;
        ASSERT_TRUE(ffmpegLoudness(folder, source, rate, integrated, truePeak));

        Normalize loudness(NormalizeProcessor::ituLoudness, -23.0f, 2, rate);
        loudness.analyse(source, 4096);
        EXPECT_NEAR(loudness.processor.getMeasuredLevel(), integrated, 0.1);
        // The processed source reads the target.
        const auto normalised = loudness.processor.process(source, false);
        double after = 0.0, afterPeak = 0.0;
        ASSERT_TRUE(ffmpegLoudness(folder, normalised, rate, after, afterPeak));
        EXPECT_NEAR(after, -23.0, 0.1);

        Normalize peak(NormalizeProcessor::truePeak, -1.0f, 2, rate);
        peak.analyse(source, 1000);
        EXPECT_NEAR(peak.processor.getMeasuredLevel(), truePeak, 0.1);
        const auto limited = peak.processor.process(source, false);
        ASSERT_TRUE(ffmpegLoudness(folder, limited, rate, after, afterPeak));
        EXPECT_NEAR(afterPeak, -1.0, 0.1);
        std::cout << "at " << rate << " Hz: loudness " << loudness.processor.getMeasuredLevel() << " LUFS (ffmpeg "
                  << integrated << "), true peak " << peak.processor.getMeasuredLevel() << " dBFS (ffmpeg " << truePeak
                  << ")\n";
    }
}

// Silence never counts, even with both gates off; the gates move the loudness as they should.
TEST(NormalizeProcessor, GatesLeaveOutSilenceAndQuietBlocks)
{
    const auto tone = sine(2, 48000 * 4, 1000.0, 0.1f);
    Signal32 withSilence(2, 48000 * 8, 0.0f);
    for (int c = 0; c < 2; ++c)
        std::copy_n(tone.getReadPointer(c), tone.getNumSamples(), withSilence.getWritePointer(c));
    Normalize gated(NormalizeProcessor::ituLoudness, -23.0f);
    gated.analyse(tone, 4800);
    const float toneLoudness = gated.processor.getMeasuredLevel();
    // Stereo 1 kHz at -20 dBFS peak: -23 dBFS mean square per channel, +3 dB for two channels.
    EXPECT_NEAR(toneLoudness, -20.0 - 3.01 + 3.01 - 0.0, 0.2);

    Normalize open(NormalizeProcessor::ituLoudness, -23.0f);
    open.processor.setParameterValue(NormalizeProcessor::absoluteGateIndex, 0.0f, nullptr, false);
    open.processor.setParameterValue(NormalizeProcessor::relativeGateIndex, 0.0f, nullptr, false);
    open.analyse(withSilence, 4800);
    // Only the blocks that reach into the tone count; the silent ones are left out.
    EXPECT_LT(std::abs(open.processor.getMeasuredLevel() - toneLoudness), 1.5f);
    EXPECT_TRUE(std::isfinite(open.processor.getGain()));
}

// A relative gate set far under the mean reaches below the absolute gate: the absolute gate still
// holds in the second pass, so blocks under it never count.
TEST(NormalizeProcessor, TheAbsoluteGateHoldsUnderALowRelativeGate)
{
    const auto loud = sine(2, 48000 * 4, 1000.0, 0.001f);     // about -60 LUFS
    const auto quiet = sine(2, 48000 * 16, 1000.0, 0.00025f); // about -72 LUFS, under the gate
    Signal32 both(2, loud.getNumSamples() + quiet.getNumSamples());
    for (int c = 0; c < 2; ++c)
    {
        std::copy_n(loud.getReadPointer(c), loud.getNumSamples(), both.getWritePointer(c));
        std::copy_n(quiet.getReadPointer(c), quiet.getNumSamples(), both.getWritePointer(c) + loud.getNumSamples());
    }
    Normalize alone(NormalizeProcessor::ituLoudness, -23.0f);
    alone.analyse(loud, 4800);
    Normalize gated(NormalizeProcessor::ituLoudness, -23.0f);
    gated.processor.setParameterValue(NormalizeProcessor::relativeThresholdIndex, -20.0f, nullptr, false);
    gated.analyse(both, 4800);
    // With the quiet blocks counted it would read about -66 LUFS.
    EXPECT_NEAR(gated.processor.getMeasuredLevel(), alone.processor.getMeasuredLevel(), 0.3);
}

// No signal, no level: the gain stays finite and leaves the audio as it is.
TEST(NormalizeProcessor, ASourceWithoutSignalKeepsItsLevel)
{
    for (int method = 0; method <= 4; ++method)
    {
        SCOPED_TRACE(method);
        Normalize silent(method, -3.0f);
        EXPECT_EQ(silent.analyse(Signal32(2, 9600, 0.0f), 1024), 1.0f);
        EXPECT_TRUE(silent.processor.hasAnalysis());
        EXPECT_FALSE(std::isfinite(silent.processor.getMeasuredLevel()));
    }
    // Shorter than one 400 ms gating block: the meter has nothing to gate.
    Normalize shortSource(NormalizeProcessor::ituLoudness, -23.0f);
    EXPECT_EQ(shortSource.analyse(sine(2, 4800, 440.0, 0.5f), 1024), 1.0f);
}

TEST(NormalizeProcessor, OnlyTheSelectedChannelsAreMeasured)
{
    Signal32 four(4, 4800, 0.0f);
    four.getWritePointer(0)[5] = 0.9f;  // not selected
    four.getWritePointer(1)[7] = 0.25f; // selected
    four.getWritePointer(3)[9] = 0.1f;  // beyond the bit set: selected
    NormalizeProcessor processor;
    processor.setProperty(NormalizeProcessor::channelSelectionProperty, velmor::ChannelSelection{false, true, false},
                          false);
    processor.setParameterValue(NormalizeProcessor::methodIndex, NormalizeProcessor::samplePeak, nullptr, false);
    processor.setParameterValue(NormalizeProcessor::targetLevelIndex, 0.0f, nullptr, false);
    ASSERT_TRUE(processor.setFormat(defaultFormat(4, 48000.0), defaultFormat(4, 48000.0)));
    processor.reset();
    processor.analyze(four, true);
    EXPECT_NEAR(processor.getGain(), 4.0f, 1e-5f);
    // The gain scales all four channels.
    const auto out = processor.process(four, false);
    EXPECT_NEAR(out.getReadPointer(0)[5], 3.6f, 1e-5f);
    EXPECT_NEAR(out.getReadPointer(3)[9], 0.4f, 1e-5f);
}

// A chain that plays or exports calls process alone: without an analysis the audio keeps its
// level, and the processor asks for the pass it needs.
TEST(NormalizeProcessor, WithoutAnAnalysisTheAudioKeepsItsLevel)
{
    Normalize never(NormalizeProcessor::ituLoudness, -6.0f);
    EXPECT_EQ(never.processor.getProcessingInfo().processingKind, velmor::audio::ProcessingInfo::needsAnalysis);
    EXPECT_EQ(never.processor.getProcessingInfo().length, -1);
    EXPECT_FALSE(never.processor.hasAnalysis());
    const auto input = zelvane::test::noise(2, 512, 3, 0.1f);
    const auto out = never.processor.process(input, false);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(out.getReadPointer(0)[i], input.getReadPointer(0)[i]);
}
} // namespace normalizeProcessorTest
