/*
 * Checks how RetouchProcessor pulls the spectrum inside a selection towards a reference level,
 * taken either from a reference frame or from the bin at a reference frequency. Tests fill a
 * Settings, let configured() apply it in a fixed order, stream a signal and then compare samples
 * or measure the amplitude of single tones. Whatever is not retouched must come back bit for bit,
 * so those checks use exact equality, while retouched audio is checked against bounds. An empty
 * selection here means the whole signal, unlike in the filter, where it selects nothing.
 */
#include "neural/selection/RetouchProcessor.h"

#include "tests/neural/selection/SelectionTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace retouchProcessorTest
{
using namespace velmor::audio;
using namespace zelvane::test;
using Direction = RetouchProcessor::Direction;
using Method = RetouchProcessor::Method;

namespace
{
constexpr double rate = 44100.0;
// A reference signal has to be exactly this long to count as a reference frame. It is also how far
// a change may spread beyond either end of a selection.
constexpr int frameSize = 2048;
constexpr int hop = 512;

// The defaults describe a full-strength attenuation towards the level at 0 Hz over the whole
// signal, as a default geometry does not restrict the processing. Tests change just the fields
// they are about.
struct Settings
{
    Direction direction = Direction::ReferenceFrequency;
    Method method = Method::Attenuate;
    float strength = 100.0f;
    float referenceFrequency = 0.0f;
    Signal32 reference;
    TimeFrequencyGeometry geometry;
};

/** Configured in the overlay's order: formats, scale, selection, parameters, reference. */
std::unique_ptr<RetouchProcessor> configured(const Settings& s, int channels = 1)
{
    auto p = std::make_unique<RetouchProcessor>();
    EXPECT_TRUE(p->setFormat(makeFormat(channels, rate), makeFormat(channels, rate)));
    // Parameters go by index: 0 is the strength in percent, 1 the direction, 2 the method and 3
    // the frequency scale. The two enums are passed as their numeric values.
    p->setParameterValue(3, 2.0f, nullptr, false);
    p->setSelectionGeometry(s.geometry);
    p->setParameterValue(1, static_cast<float>(s.direction), nullptr, false);
    p->setParameterValue(0, s.strength, nullptr, false);
    p->setParameterValue(2, static_cast<float>(s.method), nullptr, false);
    p->setReferenceSignal(s.reference, s.referenceFrequency);
    p->setProcessingPosition(0);
    return p;
}

// Compares samples first up to but not including end, which must not exceed the length of either
// signal. A failed ASSERT leaves this helper but not the calling test, which carries on with its
// next statement.
void expectBitIdentical(const Signal32& output, const Signal32& input, int first, int end)
{
    for (int c = 0; c < output.getNumChannels(); ++c)
        for (int i = first; i < end; ++i)
            ASSERT_EQ(output.getReadPointer(c)[i], input.getReadPointer(c)[i]) << "channel " << c << " sample " << i;
}

// 10 cycles per hop: every frame of the stream sees the same samples.
constexpr double periodicHz = 10.0 * rate / hop;
} // namespace

TEST(RetouchProcessorTest, ParametersNameAndFraming)
{
    RetouchProcessor p;
    EXPECT_EQ(p.getName(), "Retouch");
    ASSERT_EQ(p.getNumOfParameters(), 4);
    const char* names[] = {"Strength", "Direction", "Method", "FrequencyScale"};
    const float maxima[] = {100.0f, 1.0f, 1.0f, 3.0f};
    // The default strength of 0 means that a new processor changes nothing until a strength is
    // set.
    const float defaults[] = {0.0f, 0.0f, 0.0f, 2.0f};
    for (int i = 0; i < 4; ++i)
    {
        const auto d = p.getParameterDescription(i);
        EXPECT_EQ(d.name, names[i]);
        EXPECT_EQ(d.maximum, maxima[i]);
        EXPECT_EQ(d.defaultValue, defaults[i]);
        // Strength is the one continuous parameter; the other three pick from a list.
        EXPECT_EQ(d.discrete, i > 0);
    }
    EXPECT_EQ(p.getParameterDescription(0).unit, "%");
    EXPECT_EQ(p.getParameterDescription(0).decimalPlaces, 1);

    // Without formats there is no framing yet, so the block has to come straight back at full
    // length and without delay.
    const auto input = noise(1, 3000, 1, 0.5f);
    EXPECT_EQ(p.process(input, false).getNumSamples(), 3000) << "unconfigured, audio passes";
    ASSERT_TRUE(p.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    // That is 1536 samples, one frame of 2048 less one hop of 512.
    EXPECT_EQ(p.getProcessingInfo().processingDelay, 3 * 512);
    EXPECT_FALSE(p.setFormat(makeFormat(2, 48000.0), makeFormat(2, 44100.0)));
}

TEST(RetouchProcessorTest, EverythingOutsideTheSelectionIsBitIdentical)
{
    // A selection from 1 s to 1.5 s, 1 to 5 kHz, pulled hard towards the level at 10 kHz.
    Settings s;
    s.method = Method::AttenuateAndBoost;
    s.referenceFrequency = 10000.0f;
    s.geometry = selectionRectangle(44100, 1000.0f, 66150, 5000.0f);
    for (int channels : {1, 2})
    {
        auto p = configured(s, channels);
        const auto input = noise(channels, 110250, 4, 0.5f);
        const auto output = stream(*p, input);
        ASSERT_GT(output.getNumSamples(), 100000);
        // Frames reach one frame size around the selection.
        expectBitIdentical(output, input, 0, 44100 - frameSize);
        expectBitIdentical(output, input, 66150 + frameSize, output.getNumSamples());
        // Without this check a processor that did nothing would pass the two comparisons above.
        // Samples 50000 to 60000 lie well inside the selection, which runs from 44100 to 66150.
        double change = 0.0;
        for (int i = 50000; i < 60000; ++i)
            change = std::max(change,
                              static_cast<double>(std::abs(output.getReadPointer(0)[i] - input.getReadPointer(0)[i])));
        EXPECT_GT(change, 0.05) << "inside it is retouched";
    }
}

TEST(RetouchProcessorTest, StrengthZeroChangesNothing)
{
    const auto input = noise(2, 30000, 8, 0.5f);
    for (auto direction : {Direction::ReferenceFrame, Direction::ReferenceFrequency})
        for (auto method : {Method::Attenuate, Method::AttenuateAndBoost})
        {
            Settings s;
            s.direction = direction;
            s.method = method;
            s.strength = 0.0f;
            s.referenceFrequency = 3000.0f;
            // At full strength this reference, a hundredth of the noise level, would change the
            // signal strongly. It has the right length and channel count, so it is not ignored for
            // its shape and the strength alone must keep the output unchanged.
            s.reference = noise(2, frameSize, 99, 0.5f) * 0.01f;
            auto p = configured(s, 2);
            const auto output = stream(*p, input);
            expectBitIdentical(output, input, 0, output.getNumSamples());
        }
}

TEST(RetouchProcessorTest, ReferenceFrameSetsTheLevelByMethod)
{
    struct Case
    {
        Method method;
        float referenceScale;
        // The level follows the reference scale, but Attenuate caps the gain at 1: a reference of
        // twice the amplitude leaves the 0.3 tone as it is, while AttenuateAndBoost raises it to
        // 0.6.
        double expectedGain;
    };
    const Case cases[] = {
        {Method::Attenuate, 2.0f, 1.0},         // never boosts
        {Method::Attenuate, 0.5f, 0.5},         // halves
        {Method::AttenuateAndBoost, 2.0f, 2.0}, // doubles
        {Method::AttenuateAndBoost, 0.5f, 0.5},
    };
    // 11.6 cycles per hop: every frame starts at another phase, so the reference frame's phases
    // fit a frame only once they are re-anchored to its loudest bin.
    const auto input = sinusoids(1, 60000, rate, {{1000.0, 0.3}});
    for (const auto& c : cases)
    {
        Settings s;
        s.direction = Direction::ReferenceFrame;
        s.method = c.method;
        // The reference is the input's own first frame, scaled, so its spectrum has the shape of
        // the later frames and the outcome is one plain gain.
        s.reference = input.extractSection(0, frameSize) * c.referenceScale;
        auto p = configured(s);
        const auto output = stream(*p, input);
        ASSERT_GT(output.getNumSamples(), 50000);
        // The reference's phase pattern, anchored to each frame: the waveform keeps its shape.
        for (int i = 10000; i < 50000; i += 7)
            ASSERT_NEAR(output.getReadPointer(0)[i], c.expectedGain * input.getReadPointer(0)[i], 2e-3)
                << static_cast<int>(c.method) << " x" << c.referenceScale << " at " << i;
    }
}

TEST(RetouchProcessorTest, ReferenceFrequencyPullsLouderBinsDownToItsLevel)
{
    // At 48 kHz with N = 2048, 1000 Hz is bin 42 (984.4 Hz).
    const double quiet = 42.0 * 48000.0 / 2048.0;
    const auto input = sinusoids(1, 96000, 48000.0, {{quiet, 0.05}, {6000.0, 0.5}});
    Settings s;
    s.referenceFrequency = 1000.0f;
    // Set up by hand because configured() is fixed to 44.1 kHz. The method is left at its default.
    auto p = std::make_unique<RetouchProcessor>();
    ASSERT_TRUE(p->setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    p->setSelectionGeometry(TimeFrequencyGeometry());
    p->setParameterValue(1, 1.0f, nullptr, false);
    p->setParameterValue(0, 100.0f, nullptr, false);
    p->setReferenceSignal(Signal32(), 1000.0f);
    const auto output = stream(*p, input);
    ASSERT_GT(output.getNumSamples(), 90000);
    // The tone that sets the reference is already at the target level, so it must come through
    // nearly unchanged.
    EXPECT_NEAR(amplitudeAt(output, 0, quiet, 48000.0, 10000, 90000), 0.05, 0.005);
    // Its peak bins are pulled to a tenth and a fifth, then the gains are smoothed over 7 bins,
    // which leaves about 0.37 at the centre.
    const double loud = amplitudeAt(output, 0, 6000.0, 48000.0, 10000, 90000);
    // A gain of about 0.37 on 0.5 gives roughly 0.185, between the two bounds. An untouched tone
    // would measure 0.5, and one pulled down by the full factor of ten 0.05.
    EXPECT_GT(loud, 0.15);
    EXPECT_LT(loud, 0.25);
}

TEST(RetouchProcessorTest, OnlyTheSelectedBandIsRetouched)
{
    const auto input = sinusoids(1, 88200, rate, {{1000.0, 0.3}, {3000.0, 0.3}});
    Settings s;
    s.method = Method::AttenuateAndBoost;
    s.referenceFrequency = 15000.0f; // silent there
    // The 1 kHz tone lies below this band and the 3 kHz tone within it. With a nearly silent
    // reference, the second must almost vanish while the first stays within one percent of 0.3.
    s.geometry = selectionRectangle(0, 2000.0f, 1000000, 4000.0f);
    auto p = configured(s);
    const auto output = stream(*p, input);
    EXPECT_NEAR(amplitudeAt(output, 0, 1000.0, rate, 5000, 80000), 0.3, 0.003);
    EXPECT_LT(amplitudeAt(output, 0, 3000.0, rate, 5000, 80000), 0.01);
}

TEST(RetouchProcessorTest, ReferenceFrequenciesOutsideTheSpectrumAreClamped)
{
    const auto input = sinusoids(1, 40000, rate, {{2000.0, 0.3}});
    // Two values lie above the Nyquist limit of 22050 Hz, one is negative, and NaN and infinity
    // have no bin at all. Converting either of those to an integer is undefined in C++, so they
    // must be dealt with before a bin index is formed.
    for (float frequency :
         {30000.0f, 1.0e9f, -500.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        Settings s;
        s.referenceFrequency = frequency;
        auto p = configured(s);
        const auto output = stream(*p, input);
        ASSERT_GT(output.getNumSamples(), 30000);
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE(std::isfinite(output.getReadPointer(0)[i])) << frequency;
        // The Nyquist bin (or bin 0) is nearly silent: the tone is pulled far down.
        EXPECT_LT(amplitudeAt(output, 0, 2000.0, rate, 10000, 30000), 0.03) << frequency;
    }
}

TEST(RetouchProcessorTest, ReferenceOfTheWrongShapeOnlySetsTheFrequency)
{
    const auto input = noise(1, 20000, 6, 0.5f);
    // One sample too short, one too long and empty. The strength is 100, so the unchanged output
    // comes from the refused reference: in this direction, without a usable frame there is no
    // level to pull towards.
    for (int length : {frameSize - 1, frameSize + 1, 0})
    {
        Settings s;
        s.direction = Direction::ReferenceFrame;
        s.reference = noise(1, length, 1, 0.5f);
        auto p = configured(s);
        const auto output = stream(*p, input);
        expectBitIdentical(output, input, 0, output.getNumSamples());
    }

    // Two channels for a mono stream is the wrong shape too.
    Settings s;
    s.direction = Direction::ReferenceFrame;
    s.reference = noise(2, frameSize, 1, 0.5f);
    auto p = configured(s);
    const auto output = stream(*p, input);
    expectBitIdentical(output, input, 0, output.getNumSamples());
}

TEST(RetouchProcessorTest, SilentReferenceFramePullsEverythingDown)
{
    Settings s;
    s.direction = Direction::ReferenceFrame;
    // Silence of the right shape is a valid reference and differs from having none: it sets a
    // target level of zero, so the tone must drop from 0.5 to below 0.001, a cut of more than 50
    // dB.
    s.reference = Signal32(1, frameSize, 0.0f);
    auto p = configured(s);
    const auto input = sinusoids(1, 40000, rate, {{440.0, 0.5}});
    const auto output = stream(*p, input);
    double peak = 0.0;
    for (int i = 5000; i < output.getNumSamples(); ++i)
        peak = std::max(peak, static_cast<double>(std::abs(output.getReadPointer(0)[i])));
    EXPECT_LT(peak, 1e-3);
}
} // namespace retouchProcessorTest
