// The fade processor: every shape against its formula sample by sample, in both directions,
// across block boundaries and the edges of the processing range; bypass, a missing range and
// an empty range.

#include "processors/utility/FadeProcessor.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace fadeProcessorTest
{
using velmor::audio::FadeProcessor;
using velmor::audio::Signal32;
using velmor::types::Range;
using zelvane::test::defaultFormat;

namespace
{
constexpr double pi = 3.14159265358979323846;

/** The shape's gain at t, written from its definition in double precision. */
double expected(int function, double rangeDb, double t)
{
    // The decibel range as a linear factor: -40 dB gives 0.01.
    const double base = std::pow(10.0, rangeDb / 20.0);
    // At 0 dB the factor is 1, and both decibel formulas would divide by zero. The straight ramp
    // is their limit as the range approaches 0, so it takes their place.
    if (base == 1.0 && (function == FadeProcessor::exponential || function == FadeProcessor::logarithmic))
        function = FadeProcessor::linear;
    double f = 1.0;
    switch (function)
    {
    case FadeProcessor::exponential:
        // Starts at 0 and ends at 1 with most of the rise late: at -40 dB and t = 0.5 it is (0.1 -
        // 0.01) / 0.99, about 0.091.
        f = (std::pow(base, 1.0 - t) - base) / (1.0 - base);
        break;
    case FadeProcessor::linear:
        f = t;
        break;
    case FadeProcessor::sinusoidal:
        // Half a cosine period, flat at both ends: t = 0.25 gives about 0.146 and t = 0.5 gives
        // 0.5.
        f = 0.5 - 0.5 * std::cos(pi * t);
        break;
    case FadeProcessor::logarithmic:
        // The opposite bend, with most of the rise early: at -40 dB and t = 0.5 the logarithm sees
        // 0.505, which is about -5.93 dB, so the gain is 1 - 5.93 / 40, about 0.852.
        f = 1.0 - 20.0 * std::log10(t * (1.0 - base) + base) / rangeDb;
        break;
    case FadeProcessor::powerLinear:
        // The square of the gain is linear, so a fade in and a fade out over the same time keep a
        // constant summed power: at t = 0.5 both are about 0.707.
        f = std::sqrt(t);
        break;
    case FadeProcessor::powerSinusoidal:
        f = std::sqrt(0.5 - 0.5 * std::cos(pi * t));
        break;
    default:
        break;
    }
    return std::clamp(f, 0.0, 1.0);
}

// A processor set up for one fade, together with a way to read its gain curve. The range property
// is set before setFormat because setFormat resets the position to the start of the range. The
// position then lives in the processor, so successive calls of gains continue the same fade.
struct Fade
{
    FadeProcessor processor;
    explicit Fade(int function, int direction, float rangeDb, Range<long long> range, int channels = 2)
    {
        processor.setParameterValue(FadeProcessor::functionIndex, static_cast<float>(function), nullptr, false);
        processor.setParameterValue(FadeProcessor::directionIndex, static_cast<float>(direction), nullptr, false);
        processor.setParameterValue(FadeProcessor::rangeIndex, rangeDb, nullptr, false);
        processor.setProperty(FadeProcessor::processingRangeProperty, range, false);
        processor.setFormat(defaultFormat(channels, 48000.0), defaultFormat(channels, 48000.0));
    }

    /** The gains of the next samples, in blocks of a size, on every channel alike. */
    std::vector<float> gains(int samples, int blockSize)
    {
        std::vector<float> out;
        for (int start = 0; start < samples; start += blockSize)
        {
            // The last block is cut to what remains, so exactly the requested number of samples
            // goes through and the position advances by that much.
            const int n = std::min(blockSize, samples - start);
            // With an input of ones, the output samples are the gains themselves.
            const Signal32 ones(2, n, 1.0f);
            const auto block = processor.process(ones, false);
            for (int i = 0; i < n; ++i)
            {
                EXPECT_EQ(block.getReadPointer(0)[i], block.getReadPointer(1)[i]);
                out.push_back(block.getReadPointer(0)[i]);
            }
        }
        return out;
    }
};
} // namespace

TEST(FadeProcessor, EveryShapeFollowsItsFormulaSampleBySample)
{
    // Starts away from zero, so a position taken relative to the range cannot pass for an absolute
    // one.
    const Range<long long> range(1000, 1000 + 4410);
    const long long length = range.getLength();
    for (int function = 1; function <= 6; ++function)
        for (int direction : {FadeProcessor::fadeIn, FadeProcessor::fadeOut})
            for (float rangeDb : {-112.0f, -40.0f, -6.5f, 0.0f})
            {
                SCOPED_TRACE("function " + std::to_string(function) + ", direction " + std::to_string(direction) +
                             ", range " + std::to_string(rangeDb));
                Fade fade(function, direction, rangeDb, range);
                // From 300 samples before the range to 300 after it, in uneven blocks.
                fade.processor.setProcessingPosition(range.start - 300);
                // From 700, blocks of 997 put the range start, 1000, inside the first block and
                // the range end, 5410, inside the fifth, so both edges fall in the middle of a
                // block. The total of 5010 samples leaves a short last block of 25.
                const auto gains = fade.gains(static_cast<int>(length) + 600, 997);
                double worst = 0.0;
                for (size_t i = 0; i < gains.size(); ++i)
                {
                    // Index 300 is the first sample of the range, so its offset is 0.
                    const double offset = static_cast<double>(i) - 300.0;
                    const double t = direction == FadeProcessor::fadeIn ? offset / length : 1.0 - offset / length;
                    const double want = expected(function, rangeDb, t);
                    ASSERT_TRUE(std::isfinite(gains[i])) << i;
                    worst = std::max(worst, std::abs(gains[i] - want));
                }
                EXPECT_LT(worst, 2e-5);
                if (direction == FadeProcessor::fadeIn)
                {
                    EXPECT_NEAR(gains[300], 0.0f, 1e-6f) << "the range starts silent";
                }
                else
                    EXPECT_NEAR(gains[300], 1.0f, 1e-6f) << "the range starts whole";
                // The position counts the samples processed, also beyond the range: 700 + 5010 =
                // 5710, which is 5410 + 300.
                EXPECT_EQ(fade.processor.getProcessingPosition(), range.end + 300);
            }
}

TEST(FadeProcessor, FadeOutEndsWithTheFadeInGainOfOneStep)
{
    const Range<long long> range(0, 480);
    for (int function = 1; function <= 6; ++function)
    {
        Fade out(function, FadeProcessor::fadeOut, -40.0f, range);
        const auto gains = out.gains(480, 480);
        // The last of 480 samples has t = 1 - 479 / 480 = 1 / 480, the same as sample 1 of the
        // fade in. A fade out therefore stops one step short of silence inside its range.
        EXPECT_NEAR(gains.back(), FadeProcessor::gainAt(function, FadeProcessor::fadeIn, -40.0f, 1, 480), 1e-6f)
            << function;
        // The first samples are exact, 1 for the fade out and 0 for the fade in, so a fade begins
        // without a small jump.
        EXPECT_EQ(gains.front(), 1.0f) << function;
        Fade in(function, FadeProcessor::fadeIn, -40.0f, range);
        EXPECT_EQ(in.gains(1, 1).front(), 0.0f) << function;
    }
    // At 0 dB both decibel shapes are the straight ramp exactly.
    Fade linear(FadeProcessor::linear, FadeProcessor::fadeIn, -40.0f, range);
    const auto ramp = linear.gains(480, 64);
    for (int function : {FadeProcessor::exponential, FadeProcessor::logarithmic})
    {
        Fade flat(function, FadeProcessor::fadeIn, 0.0f, range);
        // Whole curves are compared without a tolerance, and both use blocks of 64 so that only
        // the shape differs.
        EXPECT_EQ(flat.gains(480, 64), ramp) << function;
    }
}

TEST(FadeProcessor, BypassAndAMissingRangePassTheAudioAndKeepThePosition)
{
    Fade fade(FadeProcessor::linear, FadeProcessor::fadeIn, -40.0f, {0, 1000});
    const auto input = zelvane::test::noise(2, 100, 4);
    EXPECT_TRUE(fade.processor.process(input, true).sharesStorageWith(input));
    // A bypassed block does not move the fade on: the 100 samples of input leave the position at
    // 0, and only the processed block after it moves it to 100.
    EXPECT_EQ(fade.processor.getProcessingPosition(), 0);
    fade.gains(100, 100);
    EXPECT_EQ(fade.processor.getProcessingPosition(), 100);
    // The next block goes on from where the fade stopped.
    EXPECT_NEAR(fade.gains(1, 1).front(), 0.1f, 1e-6f);

    // No range property is set here, so there is nothing to fade: the input's own storage comes
    // back and the position stays put.
    FadeProcessor plain;
    ASSERT_TRUE(plain.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    EXPECT_TRUE(plain.process(input, false).sharesStorageWith(input));
    EXPECT_EQ(plain.getProcessingPosition(), 0);
    // A value of another kind is no range either, and does not throw on the audio thread.
    plain.setProperty(FadeProcessor::processingRangeProperty, std::string("0-100"), false);
    EXPECT_TRUE(plain.process(input, false).sharesStorageWith(input));
}

TEST(FadeProcessor, ResetReturnsToTheRangeStart)
{
    Fade fade(FadeProcessor::linear, FadeProcessor::fadeOut, -40.0f, {5000, 6000});
    EXPECT_EQ(fade.processor.getProcessingPosition(), 5000) << "setFormat resets";
    // Moves the position to 5300 first, so that the return to 5000 can only come from reset.
    fade.gains(300, 128);
    fade.processor.reset();
    EXPECT_EQ(fade.processor.getProcessingPosition(), 5000);
    // With the property gone, reset has no range start to go to and falls back to 0.
    fade.processor.removeProperty(FadeProcessor::processingRangeProperty, false);
    fade.processor.reset();
    EXPECT_EQ(fade.processor.getProcessingPosition(), 0);
}

// An empty range has no fade position: the audio passes whole, never as NaN or infinity.
TEST(FadeProcessor, AnEmptyRangeFadesNothing)
{
    for (int function = 1; function <= 6; ++function)
        for (int direction : {FadeProcessor::fadeIn, FadeProcessor::fadeOut})
        {
            Fade fade(function, direction, -40.0f, {2000, 2000});
            // Twenty samples from 1990 run to 2010, so the empty range at 2000 is crossed, inside
            // the second block of 7.
            fade.processor.setProcessingPosition(1990);
            for (float g : fade.gains(20, 7))
                EXPECT_EQ(g, 1.0f) << function << " " << direction;
            // The static function is held to the same rule by itself, where a length of 0 would
            // otherwise be a divisor.
            EXPECT_EQ(FadeProcessor::gainAt(function, direction, -40.0f, 3, 0), 1.0f);
        }
}
} // namespace fadeProcessorTest
