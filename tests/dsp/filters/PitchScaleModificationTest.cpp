// Pitch shifting: frame sizes and delay, the measured pitch of shifted sines, voices, level and
// balance, and a phase that stays exact over minutes of audio.

#include "dsp/filters/PitchScaleModification.h"
#include "tests/dsp/filters/PitchTimeTestSupport.h"
#include "tests/support/MallocCount.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

namespace zelvane::test::pitchScaleModificationTest
{
namespace
{
using velmor::audio::PitchScaleModification;
using velmor::audio::Signal32;
using P = PitchScaleModification;

void prepare(PitchScaleModification& shifter, int channels, double rate)
{
    ASSERT_TRUE(shifter.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
}

void setInterval(PitchScaleModification& shifter, int voice, int semitones)
{
    shifter.setParameterValue(P::transposeInterval + voice, static_cast<float>(std::abs(semitones)), nullptr, false);
    shifter.setParameterValue(P::transposeDirection + voice, semitones < 0 ? P::down : P::up, nullptr, false);
}

TEST(PitchScaleModification, FrameSizesAndDelay)
{
    const struct
    {
        double rate;
        int delay;
    } cases[] = {{22050, 1536}, {32000, 1536}, {44100, 3072}, {48000, 3072}, {88200, 6144}, {96000, 6144}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        PitchScaleModification shifter;
        prepare(shifter, 2, c.rate);
        EXPECT_EQ(shifter.getProcessingInfo().processingDelay, c.delay);
        EXPECT_EQ(shifter.getProcessingInfo().lengthRatio, 1.0);
    }
    PitchScaleModification shifter;
    EXPECT_FALSE(shifter.setFormat(defaultFormat(2, 44100), defaultFormat(1, 44100)));
    EXPECT_FALSE(shifter.setFormat(defaultFormat(1, 5), defaultFormat(1, 5)));
}

TEST(PitchScaleModification, ParametersAndRatios)
{
    PitchScaleModification shifter;
    ASSERT_EQ(shifter.getNumOfParameters(), 26);
    EXPECT_EQ(shifter.getParameterDescription(0).name, "EnableVoice0");
    EXPECT_EQ(shifter.getParameterDescription(23).name, "Pan3");
    EXPECT_EQ(shifter.getParameterDescription(25).name, "TimbreSmoothing");
    EXPECT_EQ(shifter.getParameterValue(0), 1.0f);
    EXPECT_EQ(shifter.getParameterValue(1), 0.0f);
    EXPECT_EQ(shifter.getParameterValue(P::maintainTimbre), 1.0f);
    setInterval(shifter, 0, 1);
    const float semitone = shifter.getPitchRatio(0);
    setInterval(shifter, 0, 0);
    shifter.setParameterValue(P::fineTuning, 100.0f, nullptr, false);
    EXPECT_FLOAT_EQ(shifter.getPitchRatio(0), semitone);
    setInterval(shifter, 0, -12);
    shifter.setParameterValue(P::fineTuning, 0.0f, nullptr, false);
    EXPECT_FLOAT_EQ(shifter.getPitchRatio(0), 0.5f);
}

TEST(PitchScaleModification, ShiftedSineHasTheRatioOfTheInterval)
{
    const double rate = 44100;
    const double source = 440.0;
    // Without timbre: a lone sine has no envelope at the frequency it moves to.
    for (int semitones : {-12, -7, -1, 1, 7, 12})
    {
        SCOPED_TRACE(semitones);
        PitchScaleModification shifter;
        prepare(shifter, 1, rate);
        shifter.setParameterValue(P::maintainTimbre, 0.0f, nullptr, false);
        setInterval(shifter, 0, semitones);
        const Signal32 output = processInBlocks(shifter, sine(1, 3 * 44100, source, rate), 1024);
        ASSERT_GT(output.getNumSamples(), 20000 + (1 << 15));
        const double ratio = dominantFrequency(output.getReadPointer(0) + 20000, 15, rate) / source;
        const double expected = std::pow(2.0, semitones / 12.0);
        std::cout << semitones << " semitones: ratio " << ratio << " of " << expected << std::endl;
        EXPECT_NEAR(ratio / expected, 1.0, 5e-4);
    }
}

double rmsDb(const float* x, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / count + 1e-30);
}

TEST(PitchScaleModification, ShiftKeepsTheLevel)
{
    // Without timbre, a shift moves the partials and keeps their level: a 440 Hz sine and
    // harmonic notes come out within 0.5 dB of the input's level.
    const double rate = 44100;
    const int length = 4 * 44100;
    const Signal32 tone = sine(1, length, 440.0, rate);
    const Signal32 notes = harmonicNotes(1, length, rate);
    for (const Signal32* input : {&tone, &notes})
        for (int semitones : {-12, -7, -3, 3, 7, 12})
        {
            SCOPED_TRACE(::testing::Message() << (input == &tone ? "sine " : "notes ") << semitones);
            PitchScaleModification shifter;
            prepare(shifter, 1, rate);
            shifter.setParameterValue(P::maintainTimbre, 0.0f, nullptr, false);
            setInterval(shifter, 0, semitones);
            const Signal32 output = processInBlocks(shifter, *input, 1024);
            const int delay = shifter.getProcessingInfo().processingDelay;
            // Whole notes (half a second each) from the second one on, aligned with the input.
            const int first = 22050;
            const int count = 5 * 22050;
            ASSERT_GE(output.getNumSamples(), first + delay + count);
            const double change =
                rmsDb(output.getReadPointer(0) + first + delay, count) - rmsDb(input->getReadPointer(0) + first, count);
            std::cout << (input == &tone ? "sine " : "notes ") << semitones << " semitones: " << change << " dB"
                      << std::endl;
            EXPECT_NEAR(change, 0.0, 0.5);
        }
}

/** Brown noise: a leaky running sum of white noise, whose level falls 6 dB an octave from about
    70 Hz up, so that much of it lies in the lowest bins, as rumble and room noise do. */
Signal32 brownNoise(int samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> white(0.0f, 1.0f);
    Signal32 s(1, samples);
    float sum = 0.0f;
    for (int i = 0; i < samples; ++i)
    {
        sum = 0.99f * sum + 0.01f * white(random);
        s.getWritePointer(0)[i] = sum;
    }
    return s;
}

TEST(PitchScaleModification, ShiftKeepsTheLevelOfNoiseWithAStrongLowEnd)
{
    // A shift down takes the skirt of the lowest partials below 0 Hz, or the lowest partial to
    // 0 Hz; dropped, they took over 1 dB of this noise with them (5 dB of sox's brown noise).
    // Noise loses about half a decibel to the overlap of frames whose phases no longer agree,
    // shifted up as well as down, hence the wider bound than for tones.
    const double rate = 44100;
    const Signal32 input = brownNoise(4 * 44100, 7);
    for (int semitones : {-12, -7, -3, 3, 7, 12})
    {
        SCOPED_TRACE(semitones);
        PitchScaleModification shifter;
        prepare(shifter, 1, rate);
        shifter.setParameterValue(P::maintainTimbre, 0.0f, nullptr, false);
        setInterval(shifter, 0, semitones);
        const Signal32 output = processInBlocks(shifter, input, 1024);
        const int delay = shifter.getProcessingInfo().processingDelay;
        const int first = 22050;
        const int count = 3 * 44100;
        ASSERT_GE(output.getNumSamples(), first + delay + count);
        const double change =
            rmsDb(output.getReadPointer(0) + first + delay, count) - rmsDb(input.getReadPointer(0) + first, count);
        std::cout << "brown noise " << semitones << " semitones: " << change << " dB" << std::endl;
        EXPECT_NEAR(change, 0.0, 0.8);
    }
}

TEST(PitchScaleModification, UnshiftedVoiceApproximatesTheInput)
{
    const double rate = 8000;
    PitchScaleModification shifter;
    prepare(shifter, 1, rate);
    shifter.setParameterValue(P::maintainTimbre, 0.0f, nullptr, false);
    const Signal32 input = harmonicNotes(1, 4 * 8000, rate);
    const Signal32 output = processInBlocks(shifter, input, 256);
    const int count = output.getNumSamples() - 8000;
    EXPECT_GT(signalToErrorDb(output.getReadPointer(0) + 8000, input.getReadPointer(0) + 8000, count), 25.0);
}

TEST(PitchScaleModification, KeptTimbreLeavesTheFormantInPlace)
{
    // An octave up moves the harmonics to multiples of 200 Hz. With the timbre kept the formant
    // stays at 1 kHz; without, it moves with the harmonics to 2 kHz.
    const double rate = 16000;
    const Signal32 input = formantComb(4 * 16000, rate);
    for (bool timbre : {true, false})
    {
        SCOPED_TRACE(timbre);
        PitchScaleModification shifter;
        prepare(shifter, 1, rate);
        shifter.setParameterValue(P::maintainTimbre, timbre ? 1.0f : 0.0f, nullptr, false);
        setInterval(shifter, 0, 12);
        const Signal32 output = processInBlocks(shifter, input, 512);
        ASSERT_GT(output.getNumSamples(), 48000);
        const double formant = levelAt(output, 1000.0, rate, 16000, 32000);
        const double octave = levelAt(output, 2000.0, rate, 16000, 32000);
        if (timbre)
        {
            EXPECT_GT(formant, 2.0 * octave);
        }
        else
            EXPECT_LT(formant, 0.5 * octave);
    }
}

TEST(PitchScaleModification, KeptTimbreLeavesTheShiftedToneTheStrongest)
{
    // A lone sine's envelope is the sine itself: read at the frequency it moves to, it must not
    // weaken the moved tone below what the shift leaves around it.
    const double rate = 44100;
    struct Case
    {
        double source;
        int semitones;
    };
    const Case cases[] = {{440.0, -12},  {440.0, -7}, {440.0, 7},   {440.0, 12},
                          {2000.0, -12}, {2000.0, 7}, {2000.0, 12}, {150.0, 12}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.source << " Hz " << c.semitones);
        PitchScaleModification shifter;
        prepare(shifter, 1, rate);
        ASSERT_EQ(shifter.getParameterValue(P::maintainTimbre), 1.0f);
        setInterval(shifter, 0, c.semitones);
        const Signal32 output = processInBlocks(shifter, sine(1, 3 * 44100, c.source, rate), 1024);
        ASSERT_GT(output.getNumSamples(), 20000 + (1 << 15));
        const double expected = c.source * std::pow(2.0, c.semitones / 12.0);
        const double dominant = dominantFrequency(output.getReadPointer(0) + 20000, 15, rate);
        const double margin = toneMarginDb(output.getReadPointer(0) + 20000, 15, rate, expected);
        std::cout << c.source << " Hz " << c.semitones << " semitones: " << dominant << " Hz, margin " << margin
                  << " dB" << std::endl;
        EXPECT_NEAR(dominant / expected, 1.0, 5e-4);
        EXPECT_GE(margin, 20.0);
    }
}

TEST(PitchScaleModification, LevelOfMusicStaysWithAndWithoutTimbre)
{
    // Chord, drums and voice: under the same envelope an octave up holds half the partials, yet
    // the level stays within 1 dB with the timbre kept, as it does without.
    const double rate = 44100;
    const Signal32 input = musicMix(1, 4 * 44100, rate);
    struct Case
    {
        bool timbre;
        int semitones;
    };
    const Case cases[] = {{true, -12}, {true, -7}, {true, 7}, {true, 12}, {false, -12}, {false, 12}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "timbre " << c.timbre << " " << c.semitones);
        PitchScaleModification shifter;
        prepare(shifter, 1, rate);
        shifter.setParameterValue(P::maintainTimbre, c.timbre ? 1.0f : 0.0f, nullptr, false);
        setInterval(shifter, 0, c.semitones);
        const Signal32 output = processInBlocks(shifter, input, 1024);
        const int delay = shifter.getProcessingInfo().processingDelay;
        const int first = 44100;
        const int count = 2 * 44100;
        ASSERT_GE(output.getNumSamples(), first + delay + count);
        const double change =
            rmsDb(output.getReadPointer(0) + first + delay, count) - rmsDb(input.getReadPointer(0) + first, count);
        std::cout << "music, timbre " << c.timbre << ", " << c.semitones << " semitones: " << change << " dB"
                  << std::endl;
        EXPECT_NEAR(change, 0.0, 1.0);
    }
}

TEST(PitchScaleModification, NoVoiceGivesSilence)
{
    PitchScaleModification shifter;
    prepare(shifter, 2, 8000);
    shifter.setParameterValue(P::enableVoice, 0.0f, nullptr, false);
    const Signal32 output = processInBlocks(shifter, noise(2, 8000, 4), 256);
    ASSERT_GT(output.getNumSamples(), 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ(output.getReadPointer(c)[i], 0.0f);
}

TEST(PitchScaleModification, VolumeAndPanScaleTheVoice)
{
    const double rate = 8000;
    const Signal32 input = harmonicNotes(2, 3 * 8000, rate);
    const auto energy = [](const Signal32& s, int c)
    {
        double sum = 0.0;
        for (int i = 8000; i < s.getNumSamples(); ++i)
            sum += static_cast<double>(s.getReadPointer(c)[i]) * s.getReadPointer(c)[i];
        return sum;
    };
    PitchScaleModification plain;
    prepare(plain, 2, rate);
    const Signal32 reference = processInBlocks(plain, input, 256);

    const struct
    {
        float volume;
        float pan;
        double left;
        double right;
    } cases[] = {{-48.0f, 0.0f, 0.0039810717, 0.0039810717}, {0.0f, -100.0f, 1.0, 0.0}, {0.0f, 50.0f, 0.5, 1.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.volume) + " dB, pan " + std::to_string(c.pan));
        PitchScaleModification shifter;
        prepare(shifter, 2, rate);
        shifter.setParameterValue(P::volume, c.volume, nullptr, false);
        shifter.setParameterValue(P::pan, c.pan, nullptr, false);
        const Signal32 output = processInBlocks(shifter, input, 256);
        EXPECT_NEAR(std::sqrt(energy(output, 0) / energy(reference, 0)), c.left, 1e-3 * c.left + 1e-6);
        EXPECT_NEAR(std::sqrt(energy(output, 1) / energy(reference, 1)), c.right, 1e-3 * c.right + 1e-6);
    }
}

TEST(PitchScaleModification, TwoVoicesAddUp)
{
    const double rate = 8000;
    const Signal32 input = harmonicNotes(1, 3 * 8000, rate);
    const auto run = [&](bool first, bool second)
    {
        PitchScaleModification shifter;
        prepare(shifter, 1, rate);
        shifter.setParameterValue(P::maintainTimbre, 0.0f, nullptr, false);
        setInterval(shifter, 1, 7);
        shifter.setParameterValue(P::enableVoice, first ? 1.0f : 0.0f, nullptr, false);
        shifter.setParameterValue(P::enableVoice + 1, second ? 1.0f : 0.0f, nullptr, false);
        return processInBlocks(shifter, input, 256);
    };
    const Signal32 both = run(true, true);
    const Signal32 sum = run(true, false) + run(false, true);
    EXPECT_GT(signalToErrorDb(both.getReadPointer(0), sum.getReadPointer(0), both.getNumSamples()), 100.0);
}

TEST(PitchScaleModification, PhaseStaysExactOverMinutes)
{
    // Five minutes of a high sine at 8 kHz: the synthesis phase of the upper bins advances by
    // some 180 rad per frame, so a phase kept unwrapped in single precision is off by a large
    // fraction of a radian at the end, and the output no longer follows the input.
    const double rate = 8000;
    PitchScaleModification shifter;
    prepare(shifter, 1, rate);
    shifter.setParameterValue(P::maintainTimbre, 0.0f, nullptr, false);
    const int total = 5 * 60 * 8000;
    const int block = 4000;
    const int measured = 2 * 8000;
    std::vector<float> head;
    std::vector<float> tail;
    int produced = 0;
    for (int start = 0; start < total; start += block)
    {
        Signal32 x(1, block);
        for (int i = 0; i < block; ++i)
            x.getWritePointer(0)[i] =
                0.5f * static_cast<float>(std::sin(2.0 * pitchTestPi * 3600.0 / rate * static_cast<double>(start + i)));
        const Signal32 y = shifter.process(x, false);
        for (int i = 0; i < y.getNumSamples(); ++i, ++produced)
        {
            if (produced >= 8000 && produced < 8000 + measured)
                head.push_back(y.getReadPointer(0)[i]);
            if (produced >= total - 2 * measured && produced < total - measured)
                tail.push_back(y.getReadPointer(0)[i]);
        }
    }
    ASSERT_EQ(static_cast<int>(tail.size()), measured);
    const auto reference = [&](int first)
    {
        std::vector<float> r(static_cast<size_t>(measured));
        for (int i = 0; i < measured; ++i)
            r[static_cast<size_t>(i)] =
                0.5f * static_cast<float>(std::sin(2.0 * pitchTestPi * 3600.0 / rate * static_cast<double>(first + i)));
        return r;
    };
    const double atStart = signalToErrorDb(head.data(), reference(8000).data(), measured);
    const double atEnd = signalToErrorDb(tail.data(), reference(total - 2 * measured).data(), measured);
    std::cout << "signal to error after one second " << atStart << " dB, after five minutes " << atEnd << " dB"
              << std::endl;
    EXPECT_GT(atStart, 30.0);
    EXPECT_GT(atEnd, atStart - 1.0);
}
} // namespace
// The frames' buffers are made with the format: neither the first frames nor the frames after a
// change of a voice's pitch, its switching on or the timbre's width call the allocator.
TEST(PitchScaleModification, FramesAllocateNothingFromTheFirstOn)
{
    PitchScaleModification shifter;
    prepare(shifter, 2, 48000.0);
    shifter.setEstimatedBlockSize(512);
    const Signal32 block = noise(2, 512, 11u, 0.1f);
    struct Change
    {
        int index;
        float value;
    };
    const std::vector<Change> changes = {{-1, 0.0f},
                                         {P::fineTuning, 37.0f},
                                         {P::transposeInterval, 7.0f},
                                         {P::transposeDirection, static_cast<float>(P::down)},
                                         {P::enableVoice + 2, 1.0f},
                                         {P::fineTuning + 2, -100.0f},
                                         {P::timbreSmoothing, 2000.0f},
                                         {P::maintainTimbre, 0.0f}};
    int returned = 0;
    Signal32 out;
    for (const Change& change : changes)
    {
        if (change.index >= 0)
            shifter.setParameterValue(change.index, change.value, nullptr, false);
        for (int b = 0; b < 12; ++b)
        {
            // The last block let go first, as a chain does, so that its storage serves again.
            out = Signal32();
            const zelvane::test::MallocCount count;
            out = shifter.process(block, false);
            EXPECT_EQ(count.getAllocations(), 0) << "change of " << change.index << ", block " << b;
            returned += out.getNumSamples();
        }
    }
    EXPECT_GT(returned, 80 * 512) << "the blocks were processed";
}

} // namespace zelvane::test::pitchScaleModificationTest
