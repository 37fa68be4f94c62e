/*
 * Checks a delay effect with several taps, mostly by sending in a single impulse and reading
 * where, how loud and on which channel it returns. The tests cover delays in seconds and beats,
 * feedback, channel swapping, the high cut filter, saved states and refused input. Delays depend
 * on rate, time unit and tempo together, so tests using beats set tempo and unit before the delay.
 * Parameter changes reach the delay lines with the next block that is not bypassed or with
 * setFormat, which is why some tests process a short silent block before reading a tap's length.
 */
#include "dsp/effects/Echo.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/dsp/effects/EffectMeasures.h"
#include "tests/dsp/processor/StateBytes.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace zelvane::test::echoTest
{
namespace
{
using velmor::audio::Echo;
using velmor::audio::Signal32;

float gainOf(float dB)
{
    return std::pow(10.0f, dB / 20.0f);
}

// The impulse sits at sample 0, so the index of a later output sample equals its delay. A negative
// onlyChannel puts it in every channel.
Signal32 impulse(int channels, int length, int onlyChannel = -1)
{
    Signal32 s(channels, length, 0.0f);
    for (int c = 0; c < channels; ++c)
        if (onlyChannel < 0 || c == onlyChannel)
            s.getWritePointer(c)[0] = 1.0f;
    return s;
}

/** Beats mode at a tempo: the tempo is read when the time unit is applied. */
void useBeats(Echo& e, float tempo)
{
    e.setProperty(Echo::tempoProperty, tempo, false);
    set(e, Echo::timeUnitIndex, 1.0f);
}

struct TapCase
{
    const char* name;
    double rate;
    float tempo; // 0: seconds
    float delay;
    int expectedSamples;
};

// A length in beats is delay x 60 x rate / tempo, rounded to the nearest sample.
const TapCase tapCases[] = {
    {"Seconds48k", 48000.0, 0.0f, 0.1f, 4800},         {"Seconds44k", 44100.0, 0.0f, 0.0125f, 551},
    {"SecondsLongest", 48000.0, 0.0f, 5.0f, 240000},   {"OneBeatAt120", 48000.0, 120.0f, 1.0f, 24000},
    {"HalfBeatAt90", 48000.0, 90.0f, 0.5f, 16000},     {"ThreeQuartersAt140", 44100.0, 140.0f, 0.75f, 14175},
    {"ThreeBeatsAt400", 48000.0, 400.0f, 3.0f, 21600}, {"EightBeatsAt20", 8000.0, 20.0f, 8.0f, 192000},
};

class EchoTaps : public ::testing::TestWithParam<TapCase>
{
};

TEST_P(EchoTaps, AnImpulseReturnsAtTheTapDelayWithTheTapGain)
{
    const TapCase& t = GetParam();
    Echo e;
    // Beats have to be chosen before the delay is set, because the range depends on the unit: 8
    // beats would not fit the range in seconds.
    if (t.tempo > 0.0f)
        useBeats(e, t.tempo);
    ASSERT_TRUE(e.setFormat(defaultFormat(2, t.rate), defaultFormat(2, t.rate)));
    set(e, Echo::tapDelayIndex, t.delay);
    set(e, Echo::tapGainIndex, -12.0f);
    set(e, Echo::echoLevelIndex, -3.0f);
    set(e, Echo::dryLevelIndex, -6.0f);
    // The extra 100 samples are fewer than any delay in the table, so a second repeat would fall
    // outside the output. That is what allows every other sample to be required to be exactly
    // zero. Both channels carry the impulse, which hides the channel swap from this test.
    const Signal32 out = processInBlocks(e, impulse(2, t.expectedSamples + 100));
    EXPECT_EQ(e.getTapDelaySamples(0), t.expectedSamples);
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float> y = row(out, c);
        EXPECT_FLOAT_EQ(y[0], gainOf(-6.0f));
        // An echo passes the tap gain and then the common echo level: -12 and -3 dB multiply to
        // -15 dB, about 0.178. The dry level does not act on it.
        EXPECT_FLOAT_EQ(y[static_cast<size_t>(t.expectedSamples)], gainOf(-12.0f) * gainOf(-3.0f));
        for (size_t k = 1; k < y.size(); ++k)
        {
            if (k != static_cast<size_t>(t.expectedSamples))
            {
                ASSERT_EQ(y[k], 0.0f) << "sample " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoTaps, ::testing::ValuesIn(tapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Echo, EnabledTapsAddUpEachAtItsOwnDelayAndGain)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    // The parameters of tap k sit k places after those of the first tap. No delay here is a
    // multiple of another, and 2401 just misses the fifth multiple of 480, so no repeat of one tap
    // can land on the sample checked for another.
    const int delays[] = {480, 1000, 2401};
    const float gains[] = {-1.0f, -7.5f, -20.0f};
    for (int k = 0; k < 3; ++k)
    {
        set(e, Echo::enableTapIndex + k, 1.0f);
        set(e, Echo::tapDelayIndex + k, static_cast<float>(delays[k]) / 48000.0f);
        set(e, Echo::tapGainIndex + k, gains[k]);
    }
    const std::vector<float> y = row(processInBlocks(e, impulse(1, 3000)), 0);
    EXPECT_FLOAT_EQ(y[0], 1.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(y[static_cast<size_t>(delays[k])], gainOf(gains[k])) << "tap " << k + 1;
}

TEST(Echo, FeedbackDecaysGeometrically)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    set(e, Echo::tapDelayIndex, 0.01f);
    set(e, Echo::tapFeedbackIndex, -6.0f);
    set(e, Echo::dryLevelIndex, -60.0f);
    const std::vector<float> y = row(processInBlocks(e, impulse(1, 480 * 12 + 1)), 0);
    for (int m = 1; m <= 12; ++m)
    {
        // The first factor is the default tap gain and the second the feedback, which happen to be
        // equal. Feedback is applied once per extra round, so the first repeat is 0.501 and the
        // second 0.251.
        const double expected = gainOf(-6.0f) * std::pow(static_cast<double>(gainOf(-6.0f)), m - 1);
        EXPECT_NEAR(y[static_cast<size_t>(480 * m)], expected, expected * 1e-5) << "repeat " << m;
        // The sample just before each repeat must be exactly zero, which catches a loop that
        // drifts by a sample per round or smears the impulse.
        EXPECT_EQ(y[static_cast<size_t>(480 * m - 1)], 0.0f);
    }
}

TEST(Echo, ATapShorterThanTheBlockStillRecirculates)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    set(e, Echo::tapDelayIndex, 0.001f); // 48 samples, blocks up to 700
    set(e, Echo::tapFeedbackIndex, -1.0f);
    // A block can hold many rounds of a 48-sample loop, so what the tap feeds back has to be
    // readable again within the same block. If it only became available with the next block, the
    // repeats would go missing or arrive late.
    const std::vector<float> y = row(processInBlocks(e, impulse(1, 48 * 30 + 1)), 0);
    for (int m = 1; m <= 30; ++m)
        EXPECT_NEAR(y[static_cast<size_t>(48 * m)], gainOf(-6.0f) * std::pow(gainOf(-1.0f), m - 1), 1e-5);
}

struct FullFeedbackCase
{
    const char* name;
    int taps;
    bool tone; // else noise
    float bound;
};

// At 0 dB feedback a repeating sound is held, not grown: the fed-back part of each loop stays
// under twice full scale, so each tap returns at most the input's peak plus two.
class EchoFullFeedback : public ::testing::TestWithParam<FullFeedbackCase>
{
};

TEST_P(EchoFullFeedback, TheLoopStaysBounded)
{
    const FullFeedbackCase& t = GetParam();
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // The taps are 48, 96, 144 samples and so on, up to 384 with eight of them, all shorter than
    // the 512-sample block. A 1000 Hz tone has a period of 48 samples, so within a block each pass
    // through the first tap adds in phase, the hardest case for a loop at unity gain.
    for (int k = 0; k < t.taps; ++k)
    {
        set(e, Echo::enableTapIndex + k, 1.0f);
        set(e, Echo::tapDelayIndex + k, 0.001f * static_cast<float>(k + 1));
        set(e, Echo::tapGainIndex + k, 0.0f);
        set(e, Echo::tapFeedbackIndex + k, 0.0f);
    }
    float firstSecond = 0.0f;
    float peak = 0.0f;
    for (int block = 0; block < 10 * 48000 / 512; ++block)
    {
        // The noise seed changes with the block number, so the loop is fed new samples each time
        // and not one repeating block.
        const Signal32 in = t.tone ? cosine(2, 512, 0.1f, 1000.0, 48000.0) : noise(2, 512, 17u + block, 0.1f);
        const Signal32 out = e.process(in, false);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n)
                peak = std::max(peak, std::fabs(out.getReadPointer(c)[n]));
        // Integer division makes this block 93, so the value is the peak over roughly the first
        // second. It has to exceed 1.0 from an input of only 0.1, which rules out meeting the
        // bound by simply damping the loop.
        if (block == 48000 / 512)
            firstSecond = peak;
    }
    EXPECT_LE(peak, t.bound);
    EXPECT_GT(firstSecond, 1.0f) << "the loop still sustains at unity gain";
}

// The bounds are the dry input of 0.1 plus an allowance for each tap. With the input peak of 0.1 a
// tap can return 2.1, which is widened to 2.2 for the tone and 2.4 for the noise, so eight taps
// may reach 19.3 in total.
INSTANTIATE_TEST_SUITE_P(Loops, EchoFullFeedback,
                         ::testing::Values(FullFeedbackCase{"ToneThroughOneTap", 1, true, 0.1f + 2.2f},
                                           FullFeedbackCase{"NoiseThroughEightTaps", 8, false, 0.1f + 8 * 2.4f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Echo, BounceSwapsTheChannelsOnEveryRepeat)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    set(e, Echo::tapDelayIndex, 0.005f);
    set(e, Echo::tapFeedbackIndex, -3.0f);
    // Only the left channel gets the impulse. Swapping is on by default, and the swap comes before
    // the first repeat is heard, so odd repeats appear on the right and even ones on the left.
    const Signal32 out = processInBlocks(e, impulse(2, 240 * 6 + 1, 0));
    for (int m = 1; m <= 6; ++m)
    {
        const float expected = gainOf(-6.0f) * std::pow(gainOf(-3.0f), static_cast<float>(m - 1));
        const int lit = m % 2 == 1 ? 1 : 0; // first on the right, then alternating
        EXPECT_NEAR(out.getReadPointer(lit)[240 * m], expected, 1e-6) << "repeat " << m;
        EXPECT_EQ(out.getReadPointer(1 - lit)[240 * m], 0.0f) << "repeat " << m;
    }

    set(e, Echo::tapChannelBounceIndex, 0.0f);
    e.reset();
    const Signal32 straight = processInBlocks(e, impulse(2, 240 * 3 + 1, 0));
    for (int m = 1; m <= 3; ++m)
        EXPECT_EQ(straight.getReadPointer(1)[240 * m], 0.0f);
}

TEST(Echo, BounceLeavesOtherChannelCountsAlone)
{
    // Swapping stays at its default here, yet with one or three channels the second repeat, at
    // sample 480, is still on the channel it started from and the others are silent.
    for (int channels : {1, 3})
    {
        Echo e;
        ASSERT_TRUE(e.setFormat(defaultFormat(channels, 48000.0), defaultFormat(channels, 48000.0)));
        set(e, Echo::tapDelayIndex, 0.005f);
        set(e, Echo::tapFeedbackIndex, -3.0f);
        const Signal32 out = processInBlocks(e, impulse(channels, 241 * 2, 0));
        EXPECT_NEAR(out.getReadPointer(0)[480], gainOf(-6.0f) * gainOf(-3.0f), 1e-6);
        for (int c = 1; c < channels; ++c)
            EXPECT_EQ(out.getReadPointer(c)[240], 0.0f);
    }
}

struct CornerCase
{
    double rate;
    float frequency;
    double expectedCorner;
};

class EchoHighCut : public ::testing::TestWithParam<CornerCase>
{
};

TEST_P(EchoHighCut, TheFirstRepeatIsThreeDecibelsDownAtTheCorner)
{
    const CornerCase& t = GetParam();
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(1, t.rate), defaultFormat(1, t.rate)));
    set(e, Echo::tapDelayIndex, 0.5f);
    set(e, Echo::tapGainIndex, 0.0f);
    set(e, Echo::tapHighCutEnabledIndex, 1.0f);
    set(e, Echo::tapHighCutFrequencyIndex, t.frequency);
    set(e, Echo::dryLevelIndex, -60.0f);
    const Signal32 out = processInBlocks(e, impulse(1, static_cast<int>(t.rate)));
    const int delay = e.getTapDelaySamples(0);
    // The section starts at the first repeat, past the dry impulse at sample 0, and its 8192
    // samples end well before the second repeat at twice the delay. What remains is the impulse
    // response of the filter alone, so its spectrum is the filter's gain.
    const std::vector<float> y = row(out.extractSection(static_cast<int>(0.5 * t.rate), 8192), 0);
    ASSERT_EQ(delay, static_cast<int>(0.5 * t.rate));
    EXPECT_NEAR(magnitudeAt(y, 0.0, t.rate), 1.0, 1e-4);
    EXPECT_NEAR(magnitudeAt(y, t.expectedCorner, t.rate), std::sqrt(0.5), 2e-3);
    // The check an octave higher makes sense only below half the rate. With the corner at 19845 Hz
    // it would be at 39690 Hz, beyond the 22050 Hz available, so that case skips it.
    if (t.expectedCorner * 2.0 < t.rate / 2.0)
    {
        EXPECT_LT(magnitudeAt(y, t.expectedCorner * 2.0, t.rate), 0.3);
    }
}

// Corners above 0.45 of the rate are designed at 0.45 of the rate.
INSTANTIATE_TEST_SUITE_P(Corners, EchoHighCut,
                         ::testing::Values(CornerCase{48000.0, 1000.0f, 1000.0}, CornerCase{48000.0, 5000.0f, 5000.0},
                                           CornerCase{44100.0, 10000.0f, 10000.0},
                                           CornerCase{44100.0, 20000.0f, 19845.0}));

TEST(Echo, DefaultsSoundOnlyTheFirstTap)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    const Signal32 in = noise(2, 9600, 3);
    const Signal32 out = processInBlocks(e, in);
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < 9600; ++k)
        {
            // The default delay is 0.1 s, or 4800 samples, at -6 dB. The input is 9600 samples
            // long, so a second repeat would begin just after its end and each output sample is
            // dry signal plus at most one echo.
            const float delayed = k >= 4800 ? in.getReadPointer(1 - c)[k - 4800] * gainOf(-6.0f) : 0.0f;
            // The first repeat passes the feedback path's swap once.
            ASSERT_NEAR(out.getReadPointer(c)[k], in.getReadPointer(c)[k] + delayed, 1e-6) << c << " " << k;
        }
    }
}

TEST(Echo, SwitchingTheUnitRelabelsAndConvertingConverts)
{
    Echo e;
    e.setProperty(Echo::tempoProperty, 120.0f, false);
    set(e, Echo::tapDelayIndex, 0.5f);
    set(e, Echo::timeUnitIndex, 1.0f);
    // Changing the unit alone keeps the number, so 0.5 s turns into 0.5 beats; only the label and
    // the range change.
    EXPECT_FLOAT_EQ(e.getParameterValue(Echo::tapDelayIndex), 0.5f);
    EXPECT_EQ(e.getParameterDescription(Echo::tapDelayIndex).unit, "beats");
    EXPECT_FLOAT_EQ(e.getParameterDescription(Echo::tapDelayIndex).maximum, 8.0f);
    set(e, Echo::timeUnitIndex, 0.0f);
    set(e, Echo::tapDelayIndex, 0.5f);
    set(e, Echo::timeUnitIndex, 1.0f);
    // Passing true converts instead: 0.5 s at 120 beats per minute is 0.5 x 120 / 60 = 1 beat. The
    // delay was first put back to 0.5 in seconds, so the conversion starts from a known value.
    e.registerTimeUnits(true);
    EXPECT_FLOAT_EQ(e.getParameterValue(Echo::tapDelayIndex), 1.0f);
}

// A state saved in beats holds delays beyond the seconds range; it must come back whole whether
// the time unit is restored before or after the delays.
TEST(Echo, AStateInBeatsComesBackWholeInEitherOrder)
{
    Echo saved;
    set(saved, Echo::timeUnitIndex, 1.0f);
    set(saved, Echo::tapDelayIndex, 6.0f);
    set(saved, Echo::tapDelayIndex + 3, 7.5f);
    std::vector<uint8_t> bytes = saveStateBytes(saved);

    std::vector<uint8_t> unitFirst = bytes;
    const size_t record = 8;
    // The saved bytes are a 4-byte head followed by 8 bytes per parameter in index order. The size
    // check pins the time unit as the last record; a parameter added after it would break the
    // reordering below.
    const size_t last = 4 + record * Echo::timeUnitIndex;
    ASSERT_EQ(bytes.size(), last + record);
    // Rotating the records moves the last one, the time unit, directly behind the head and shifts
    // the others back by one without changing their order.
    std::rotate(unitFirst.begin() + 4, unitFirst.begin() + static_cast<long>(last), unitFirst.end());

    for (const auto* state : {&bytes, &unitFirst})
    {
        Echo loaded;
        ASSERT_TRUE(loadStateBytes(loaded, *state));
        EXPECT_EQ(loaded.getParameterValue(Echo::timeUnitIndex), 1.0f);
        EXPECT_FLOAT_EQ(loaded.getParameterValue(Echo::tapDelayIndex), 6.0f);
        EXPECT_FLOAT_EQ(loaded.getParameterValue(Echo::tapDelayIndex + 3), 7.5f);
        ASSERT_TRUE(loaded.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
        // The tempo is the default 120, so a beat is 24000 samples at 48000 Hz: 6 beats give
        // 144000 and 7.5 give 180000. A delay held to the seconds range during loading would come
        // out shorter.
        EXPECT_EQ(loaded.getTapDelaySamples(0), 144000);
        EXPECT_EQ(loaded.getTapDelaySamples(3), 180000);
    }
}

TEST(Echo, AStateInSecondsLoadedIntoBeatsComesBackInSeconds)
{
    Echo saved;
    set(saved, Echo::tapDelayIndex, 4.5f);
    const std::vector<uint8_t> bytes = saveStateBytes(saved);
    // The target starts in beats with a delay that seconds could not hold, so both the unit and
    // the range have to be taken back by the load.
    Echo loaded;
    set(loaded, Echo::timeUnitIndex, 1.0f);
    set(loaded, Echo::tapDelayIndex, 7.0f);
    ASSERT_TRUE(loadStateBytes(loaded, bytes));
    EXPECT_EQ(loaded.getParameterValue(Echo::timeUnitIndex), 0.0f);
    EXPECT_FLOAT_EQ(loaded.getParameterValue(Echo::tapDelayIndex), 4.5f);
    EXPECT_EQ(loaded.getParameterDescription(Echo::tapDelayIndex).unit, "s");
}

struct TempoCase
{
    float tempo;
    // The tempo expected from getTempo, which is also the divisor for the expected delay.
    float used;
};

class EchoTempo : public ::testing::TestWithParam<TempoCase>
{
};

// Accepted: 20 to 400 beats per minute; anything else (zero, negative, tiny, huge, not finite)
// leaves the default 120.
TEST_P(EchoTempo, OnlyAMusicalTempoIsTaken)
{
    const TempoCase& t = GetParam();
    Echo e;
    useBeats(e, t.tempo);
    EXPECT_FLOAT_EQ(e.getTempo(), t.used);
    ASSERT_TRUE(e.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    set(e, Echo::tapDelayIndex, 2.0f);
    e.process(Signal32(1, 16, 0.0f), false);
    // Two beats are 5760000 / tempo samples, so 87.5 gives 65828.57, rounded to 65829. This
    // confirms that the delay uses the accepted tempo and not merely that getTempo reports it.
    EXPECT_EQ(e.getTapDelaySamples(0), static_cast<int>(std::nearbyint(2.0 * 60.0 * 48000.0 / t.used)));
}

// The limits themselves are accepted, while 19.9 and 400.5 just outside them fall back to 120. An
// unusable tempo is thus not moved to the nearest limit.
INSTANTIATE_TEST_SUITE_P(Tempi, EchoTempo,
                         ::testing::Values(TempoCase{0.0f, 120.0f}, TempoCase{-90.0f, 120.0f}, TempoCase{1e-6f, 120.0f},
                                           TempoCase{19.9f, 120.0f}, TempoCase{400.5f, 120.0f},
                                           TempoCase{1e30f, 120.0f},
                                           TempoCase{std::numeric_limits<float>::quiet_NaN(), 120.0f},
                                           TempoCase{std::numeric_limits<float>::infinity(), 120.0f},
                                           TempoCase{20.0f, 20.0f}, TempoCase{87.5f, 87.5f},
                                           TempoCase{400.0f, 400.0f}));

TEST(Echo, ATempoThatIsNoFloatLeavesTheDefault)
{
    Echo e;
    // The property can carry a value of another type; a string is ignored, and the unit change
    // that follows still finds the default tempo.
    e.setProperty(Echo::tempoProperty, std::string("fast"), false);
    set(e, Echo::timeUnitIndex, 1.0f);
    EXPECT_FLOAT_EQ(e.getTempo(), 120.0f);
}

TEST(Echo, UnusableRatesAreRefused)
{
    // Input and output share the same rate here, so each refusal is due to the rate itself. The
    // mismatch between two usable rates is tested separately below.
    for (double rate :
         {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e9})
    {
        Echo e;
        EXPECT_FALSE(e.setFormat(defaultFormat(1, rate), defaultFormat(1, rate))) << rate;
    }
    Echo e;
    EXPECT_FALSE(e.setFormat(defaultFormat(1, 44100.0), defaultFormat(1, 48000.0)));
}

TEST(Echo, NonFiniteValuesChangeNothing)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        set(e, Echo::tapDelayIndex, bad);
        set(e, Echo::tapFeedbackIndex, bad);
    }
    // A processed block gives a wrongly accepted value the chance to reach the delay lines before
    // the defaults, 4800 samples and -60 dB, are checked.
    e.process(Signal32(1, 16, 0.0f), false);
    EXPECT_EQ(e.getTapDelaySamples(0), 4800);
    EXPECT_FLOAT_EQ(e.getParameterValue(Echo::tapFeedbackIndex), -60.0f);
}

TEST(Echo, ChangesMadeWhileBypassedApplyAtTheNextProcessedBlock)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    set(e, Echo::tapDelayIndex, 0.25f);
    const Signal32 in = noise(1, 64, 1);
    const Signal32 bypassed = e.process(in, true);
    // While bypassed, the tap keeps its default 4800 samples. The delay of 0.25 s, or 12000
    // samples, is taken up by the next block that is processed.
    EXPECT_EQ(e.getTapDelaySamples(0), 4800);
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(bypassed.getReadPointer(0)[k], in.getReadPointer(0)[k]);
    e.process(in, false);
    EXPECT_EQ(e.getTapDelaySamples(0), 12000);
}

TEST(Echo, AChannelCountChangeRestartsTheLinesFromSilence)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    e.process(impulse(2, 4000), false);
    // The stereo block ended 800 samples before its echo was due, so a kept delay line would sound
    // at sample 800 of this mono block. The channel count changes through process alone, with no
    // setFormat in between.
    const Signal32 mono = e.process(Signal32(1, 4800, 0.0f), false);
    for (int k = 0; k < 4800; ++k)
        ASSERT_EQ(mono.getReadPointer(0)[k], 0.0f);
}
} // namespace
} // namespace zelvane::test::echoTest
