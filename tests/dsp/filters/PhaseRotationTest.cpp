// Phase rotation: kernel lengths, fixed angles on impulses and sines, channel linking, the
// adaptive estimate, and the edge cases of format, empty blocks and bypass.

#include "dsp/filters/PhaseRotation.h"
#include "tests/dsp/processor/RecordingListener.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace phaseRotationTest
{
namespace
{
using velmor::audio::PhaseRotation;
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

constexpr double pi = 3.14159265358979323846;

// Parameter 0 is the mode, and the processor starts in the adaptive one, so tests of set angles
// switch it first. A failed assertion here leaves only this helper; the test that called it goes
// on.
void prepareFixed(PhaseRotation& rotation, int channels, double rate)
{
    ASSERT_TRUE(rotation.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
    rotation.setParameterValue(0, PhaseRotation::fixed, nullptr, false);
}

/** The stream processed in blocks, first channel. */
std::vector<float> processInBlocks(PhaseRotation& rotation, const Signal32& input, int block, bool bypass = false)
{
    std::vector<float> out;
    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        // The last block holds what is left over: 13230 samples in blocks of 1000 end with one of
        // 230.
        const int n = std::min(block, input.getNumSamples() - start);
        const auto y = rotation.process(input.extractSection(start, n), bypass);
        const auto r = zelvane::test::row(y, 0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

TEST(PhaseRotation, LengthsAndLatencies)
{
    // The length is a fifth of a second plus one sample, always odd so that the kernel has a
    // middle tap: 44100 / 5 + 1 = 8821. The fixed latency is the distance to that tap, 4410. The
    // adaptive mode adds a whole kernel length: 4410 + 8821 = 13231.
    const struct
    {
        double rate;
        int length;
        int fixedLatency;
        int adaptiveLatency;
    } cases[] = {{8000, 1601, 800, 2401},    {22050, 4411, 2205, 6616},   {44100, 8821, 4410, 13231},
                 {48000, 9601, 4800, 14401}, {96000, 19201, 9600, 28801}, {192000, 38401, 19200, 57601}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(PhaseRotation::filterLengthFor(c.rate), c.length) << c.rate;
        PhaseRotation rotation;
        ASSERT_TRUE(rotation.setFormat(defaultFormat(1, c.rate), defaultFormat(1, c.rate)));
        // Read before the mode is set, which also pins the adaptive mode as the default.
        EXPECT_EQ(rotation.getProcessingInfo().latency, c.adaptiveLatency);
        // The shift in time is reported as latency alone. Counting it as processing delay too
        // would state it twice.
        EXPECT_EQ(rotation.getProcessingInfo().processingDelay, 0);
        rotation.setParameterValue(0, PhaseRotation::fixed, nullptr, false);
        EXPECT_EQ(rotation.getProcessingInfo().latency, c.fixedLatency);
    }
}

TEST(PhaseRotation, ImpulseAtZeroNinetyAndOneEightyDegrees)
{
    // Half the kernel length at 44.1 kHz, where the middle tap puts the impulse. Three times this,
    // 13230 samples, covers all 8821 taps and the silence after them.
    const int d = 4410;
    Signal32 impulse(1, 3 * d, 0.0f);
    impulse.getWritePointer(0)[0] = 1.0f;
    for (float angle : {0.0f, 90.0f, 180.0f})
    {
        SCOPED_TRACE(angle);
        PhaseRotation rotation;
        prepareFixed(rotation, 1, 44100.0);
        rotation.setParameterValue(2, angle, nullptr, false);
        const auto y = processInBlocks(rotation, impulse, 1000);
        for (int n = 0; n < 3 * d; ++n)
        {
            // Zero stays the expected value wherever no branch below sets another: at 90 degrees
            // that is the middle tap, the taps at an even distance from it and the samples past
            // the kernel.
            double expected = 0.0;
            // The distance from the middle tap. At 90 degrees the taps are those of a Hilbert
            // transformer, 2 / (k * pi) for odd k, under a raised cosine window that is 1 in the
            // middle. Next to the middle they are about 0.637 at k = 1 and -0.637 at k = -1, so
            // the kernel is antisymmetric.
            const int k = n - d;
            // At 0 and 180 degrees nothing is spread over time: the impulse comes out as one
            // sample, delayed and with its sign kept or turned.
            if (angle == 0.0f)
                expected = n == d ? 1.0 : 0.0;
            else if (angle == 180.0f)
                expected = n == d ? -1.0 : 0.0;
            else if (k != 0 && std::abs(k) <= d && (k % 2) != 0)
                expected = 2.0 / (k * pi) * (0.5 - 0.5 * std::cos(2.0 * pi * (n + 0.5) / 8821.0));
            ASSERT_NEAR(y[static_cast<size_t>(n)], expected, 2e-6) << "sample " << n;
        }
    }
}

TEST(PhaseRotation, NinetyDegreesTurnsASineIntoItsQuadrature)
{
    const double rate = 48000.0;
    const double frequency = 997.0;
    const int d = 4800;
    const int length = 4 * 9601;
    Signal32 sine(2, length);
    for (int n = 0; n < length; ++n)
        for (int c = 0; c < 2; ++c)
            sine.getWritePointer(c)[n] = static_cast<float>(0.5 * std::cos(2.0 * pi * frequency * n / rate));
    PhaseRotation rotation;
    prepareFixed(rotation, 2, rate);
    rotation.setParameterValue(0 + 2, 90.0f, nullptr, false); // linked: both channels
    // The angle was set for the first channel only; the link, on by default, has to carry it to
    // the second even when no listener is to be told.
    EXPECT_EQ(rotation.getParameterValue(3), 90.0f);
    const auto y = processInBlocks(rotation, sine, 512);
    double worst = 0.0;
    // The first two kernel lengths are skipped. By then the taps see only the running sine and not
    // its sudden start, which would count as error.
    for (int n = 2 * 9601; n < length; ++n)
    {
        // A cosine turned by 90 degrees is a sine of the same amplitude, delayed by the 4800
        // samples of latency.
        const double quadrature = 0.5 * std::sin(2.0 * pi * frequency * (n - d) / rate);
        worst = std::max(worst, std::abs(y[static_cast<size_t>(n)] - quadrature));
    }
    EXPECT_LT(worst, 1e-3);
}

TEST(PhaseRotation, UnlinkedChannelsTurnByTheirOwnAngles)
{
    PhaseRotation rotation;
    prepareFixed(rotation, 2, 8000.0);
    // The link has to go off before the angles are set. With it on, the 0 degrees given to the
    // second channel would be copied over the 180 of the first.
    rotation.setParameterValue(1, 0.0f, nullptr, false);
    rotation.setParameterValue(2, 180.0f, nullptr, false);
    rotation.setParameterValue(3, 0.0f, nullptr, false);
    Signal32 impulse(2, 2000, 0.0f);
    impulse.getWritePointer(0)[0] = 1.0f;
    impulse.getWritePointer(1)[0] = 1.0f;
    const auto y = rotation.process(impulse, false);
    // At 8 kHz the middle tap is at sample 800, inside the single block of 2000. The two signs
    // show that each channel used its own angle.
    EXPECT_NEAR(y.getReadPointer(0)[800], -1.0f, 1e-6f);
    EXPECT_NEAR(y.getReadPointer(1)[800], 1.0f, 1e-6f);
}

TEST(PhaseRotation, LinkCopiesEditorChangesWithGestures)
{
    PhaseRotation rotation;
    zelvane::test::RecordingListener listener;
    rotation.addListener(&listener);
    rotation.setParameterValue(4, 30.0f, nullptr, true);
    // The change that was asked for comes first and without a gesture, since the caller owns that
    // one. The nine copies follow in rising order, each inside its own start and end: 1 + 9 * 3 =
    // 28 events.
    std::vector<std::string> expected{"changed 4 30.000000"};
    for (int p = 2; p < 12; ++p)
        if (p != 4)
        {
            expected.push_back("start " + std::to_string(p));
            expected.push_back("changed " + std::to_string(p) + " 30.000000");
            expected.push_back("end " + std::to_string(p));
        }
    EXPECT_EQ(listener.m_events, expected);

    // A sender, or a link that is off, changes only the one angle.
    listener.m_events.clear();
    // Only the address is used, as a sender that is not null; the value does not matter.
    int sender = 0;
    rotation.setParameterValue(5, -10.0f, &sender, true);
    // Switching the link off is one event and leaves the angles as they are.
    rotation.setParameterValue(1, 0.0f, nullptr, true);
    rotation.setParameterValue(6, 45.0f, nullptr, true);
    EXPECT_EQ(listener.m_events,
              (std::vector<std::string>{"changed 5 -10.000000 sender", "changed 1 0.000000", "changed 6 45.000000"}));
    // Switching the link on copies the first angle.
    rotation.setParameterValue(1, 1.0f, nullptr, false);
    // Before the link came back, parameter 5 held -10 and parameter 6 held 45; both have to give
    // way to the 30 of parameter 2.
    for (int p = 2; p < 12; ++p)
        EXPECT_EQ(rotation.getParameterValue(p), 30.0f) << p;
    // The listener was declared after the processor and is destroyed before it, so it is taken off
    // while both still exist.
    rotation.removeListener(&listener);
}

TEST(PhaseRotation, RefusedFormatsChangeNothing)
{
    PhaseRotation rotation;
    zelvane::test::RecordingListener listener;
    rotation.addListener(&listener);
    // Differing rates are refused although the channel counts agree.
    EXPECT_FALSE(rotation.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 48000.0)));
    // An eleventh channel would have no angle parameter.
    EXPECT_FALSE(rotation.setFormat(defaultFormat(11, 48000.0), defaultFormat(11, 48000.0)));
    // Neither refusal may reach the listener, and the filter length below stays 0 because no
    // format has been accepted.
    EXPECT_TRUE(listener.m_events.empty());
    EXPECT_EQ(rotation.getFilterLength(), 0);
    EXPECT_TRUE(rotation.setFormat(defaultFormat(10, 48000.0), defaultFormat(10, 48000.0)));
    EXPECT_TRUE(rotation.setFormat(defaultFormat(0, 44100.0), defaultFormat(0, 44100.0)));
    // The accepted 44.1 kHz format has no channels, so the 9601 taps of the 48 kHz format before
    // it remain. A rebuild would give 8821.
    EXPECT_EQ(rotation.getFilterLength(), 9601) << "an empty speaker list builds nothing";
    rotation.removeListener(&listener);
}

TEST(PhaseRotation, EmptyBlockInAdaptiveModeGivesAnEmptyBlock)
{
    PhaseRotation rotation;
    ASSERT_TRUE(rotation.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // Two channels with no samples: the mode is left at its default, so this goes through the
    // adaptive estimate with nothing to measure.
    Signal32 empty(2, 0);
    Signal32 output;
    ASSERT_NO_THROW(output = rotation.process(empty, false));
    EXPECT_EQ(output.getNumSamples(), 0);
}

TEST(PhaseRotation, BypassKeepsTimingAndHistory)
{
    for (int mode : {PhaseRotation::fixed, PhaseRotation::adaptive})
    {
        SCOPED_TRACE(mode);
        const auto input = zelvane::test::noise(1, 48000, 4, 0.5f);
        PhaseRotation bypassed;
        PhaseRotation running;
        for (auto* r : {&bypassed, &running})
        {
            ASSERT_TRUE(r->setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
            r->setParameterValue(0, static_cast<float>(mode), nullptr, false);
            r->setParameterValue(2, 40.0f, nullptr, false);
        }
        // The latency is 4800 samples in the fixed mode and 14401 in the adaptive one. Both are
        // shorter than the bypassed stretch of 24000, so delayed audio is compared and not only
        // the leading zeros.
        const int latency = bypassed.getProcessingInfo().latency;
        const int split = 24000;
        // 24000 is 50 blocks of 480, so both processors see the same block boundaries throughout,
        // and a result that depends on them cannot differ for that reason.
        const auto during = processInBlocks(bypassed, input.extractSection(0, split), 480, true);
        const auto after = processInBlocks(bypassed, input.extractSection(split, 48000 - split), 480);
        const auto reference = processInBlocks(running, input, 480);
        // Bypassed: the input delayed by the latency.
        const float* x = input.getReadPointer(0);
        // Bypass has to copy the samples, not filter them with an angle of 0, hence the exact
        // comparison. Until the latency has passed the output is zero.
        for (int n = 0; n < split; ++n)
            ASSERT_EQ(during[static_cast<size_t>(n)], n >= latency ? x[n - latency] : 0.0f) << n;
        // After it: exactly what a processor that never stopped gives.
        for (size_t n = 0; n < after.size(); ++n)
            ASSERT_NEAR(after[n], reference[split + n], 1e-6f) << n;
    }
}

TEST(PhaseRotation, AdaptiveAnglesStayWithinTheFoldAndAreShared)
{
    const double rate = 48000.0;
    const int length = 96000;
    // An asymmetric wave: a sine with its second harmonic in a fixed relation.
    Signal32 x(2, length);
    for (int n = 0; n < length; ++n)
    {
        const double t = 2.0 * pi * 220.0 * n / rate;
        // The harmonic's offset of 0.7 rad makes the positive and negative peaks unequal, which
        // gives the estimate something to correct.
        const auto v = static_cast<float>(0.4 * std::cos(t) + 0.2 * std::cos(2.0 * t + 0.7));
        x.getWritePointer(0)[n] = v;
        x.getWritePointer(1)[n] = 0.8f * v;
    }
    PhaseRotation rotation;
    ASSERT_TRUE(rotation.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    // The audio is not looked at; the call is made for the angle that the processor writes to its
    // own parameters.
    processInBlocks(rotation, x, 1024);
    const float published = rotation.getParameterValue(2);
    EXPECT_NE(published, 0.0f);
    EXPECT_LE(std::abs(published), 92.0f);
    // All ten angle parameters have to carry the one value, including the eight that belong to no
    // channel of this stereo format.
    for (int p = 3; p < 12; ++p)
        EXPECT_EQ(rotation.getParameterValue(p), published) << p;

    // A block at -100 dBFS publishes nothing.
    rotation.setParameterValue(2, 0.0f, nullptr, false);
    rotation.process(Signal32(2, 1024, 1e-5f), false);
    // The angle was set to 0 just before the quiet block, so a newly published estimate would
    // replace it and be seen.
    EXPECT_EQ(rotation.getParameterValue(2), 0.0f);
}
} // namespace
} // namespace phaseRotationTest
