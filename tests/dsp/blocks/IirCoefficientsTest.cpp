// The biquad designs checked by their responses, and against sox's filters of the same names,
// which use the same cookbook formulas and were not written here.
#include "dsp/blocks/IirCoefficients.h"
#include "dsp/blocks/IirFilter32.h"
#include "dsp/blocks/IirFilter64.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <vector>

namespace iirCoefficientsTest
{
using zelvane::test::readFloats;

using velmor::audio::IirCoefficients;
using velmor::audio::IirFilter32;
using velmor::audio::IirFilter64;
using velmor::audio::Signal32;
using velmor::audio::Signal64;
using zelvane::test::ScratchFolder;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Evaluates b over a on the unit circle. z already holds the inverse power e^{-j w}, and zk runs
// through 1, z, z squared. At 0 Hz the sums are plain sums of the coefficients; at half the sample
// rate z is -1 and the signs alternate. Dividing the full sums makes a[0] count, so unnormalised
// designs need no special case. a must have at least as many entries as b.
std::complex<double> responseAt(const IirCoefficients& c, double frequency, double sampleRate)
{
    const std::complex<double> z = std::polar(1.0, -2.0 * pi * frequency / sampleRate);
    std::complex<double> num = 0.0, den = 0.0, zk = 1.0;
    for (size_t k = 0; k < c.b.size(); ++k, zk *= z)
    {
        num += c.b[k] * zk;
        den += c.a[k] * zk;
    }
    return num / den;
}

// Takes an amplitude ratio, so 0.5 gives about -6.02. A response of zero gives minus infinity.
double dB(std::complex<double> h)
{
    return 20.0 * std::log10(std::abs(h));
}
} // namespace

TEST(IirCoefficients, DesignsAreSecondOrderAndUnnormalised)
{
    const IirCoefficients lp = IirCoefficients::createLowPass(1000.0, 44100.0, 0.7071);
    ASSERT_EQ(lp.b.size(), 3u);
    ASSERT_EQ(lp.a.size(), 3u);
    EXPECT_EQ(lp.getOrder(), 2);
    // The coefficients come undivided, so code applying the difference equation has to divide by
    // a[0] itself.
    EXPECT_NE(lp.a[0], 1.0);
    EXPECT_NEAR(dB(responseAt(lp, 0.0, 44100.0)), 0.0, 1e-9);
    // At the design frequency the gain of this low-pass equals its Q: 0.7071 is about -3.01 dB.
    EXPECT_NEAR(dB(responseAt(lp, 1000.0, 44100.0)), 20.0 * std::log10(0.7071), 1e-3);

    const IirCoefficients hp = IirCoefficients::createHighPass(200.0, 48000.0, 0.7071);
    EXPECT_NEAR(dB(responseAt(hp, 24000.0, 48000.0)), 0.0, 1e-9);
    // 20 Hz is a decade below the corner, where a second-order slope has fallen by about 40 dB;
    // the limit leaves one dB of slack.
    EXPECT_LT(dB(responseAt(hp, 20.0, 48000.0)), -39.0);

    // Here Q comes before the sample rate, while the low-pass and high-pass take the sample rate
    // first. All are doubles, so swapped arguments would compile.
    const IirCoefficients bp = IirCoefficients::createBandPass(3000.0, 2.0, 48000.0);
    EXPECT_NEAR(dB(responseAt(bp, 3000.0, 48000.0)), 0.0, 1e-9);
    EXPECT_EQ(bp.b[1], 0.0);
}

TEST(IirCoefficients, DesignFrequencyIsCappedAt045OfTheSampleRate)
{
    // 30000 Hz lies above even half the sample rate and must be designed as 0.45 * 44100 = 19845
    // Hz, with identical coefficients.
    const IirCoefficients capped = IirCoefficients::createLowPass(30000.0, 44100.0, 0.7071);
    const IirCoefficients at = IirCoefficients::createLowPass(0.45 * 44100.0, 44100.0, 0.7071);
    EXPECT_EQ(capped.b, at.b);
    EXPECT_EQ(capped.a, at.a);
    // 19000 Hz is below the cap and must keep its own design; without this check a low-pass that
    // ignored its frequency would pass.
    EXPECT_NE(capped.b, IirCoefficients::createLowPass(19000.0, 44100.0, 0.7071).b);
}

TEST(IirCoefficients, HighShelfOfFourDecibels)
{
    // The gain is an amplitude ratio, 10^(4 / 20) = 1.5848932, not decibels.
    const IirCoefficients shelf = IirCoefficients::createHighShelf(1500.0, 1.5848932, 48000.0);
    EXPECT_NEAR(std::abs(responseAt(shelf, 0.0, 48000.0)), 1.0, 1e-9);
    EXPECT_NEAR(std::abs(responseAt(shelf, 24000.0, 48000.0)), 1.5848932, 1e-6);
    // Half the gain in dB at the corner.
    EXPECT_NEAR(dB(responseAt(shelf, 1500.0, 48000.0)), 2.0, 0.01);
}

namespace
{
// The two members must describe the same filter: effect is appended to the sox command line as it
// stands, while coefficients goes to the filters under test.
struct SoxCase
{
    const char* effect;
    IirCoefficients coefficients;
};

} // namespace

TEST(IirCoefficients, ImpulseResponsesMatchSox)
{
    if (!zelvane::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";

    constexpr double rate = 44100.0;
    // sox takes the shelf gain in dB and createHighShelf takes a ratio, so 4 becomes about 1.585
    // and -9 about 0.355. createHighShelf has no Q argument, so the sox side has to name the
    // matching one, 0.70710678.
    const SoxCase cases[] = {
        {"lowpass -2 1000 0.7071q", IirCoefficients::createLowPass(1000.0, rate, 0.7071)},
        {"lowpass -2 8000 2q", IirCoefficients::createLowPass(8000.0, rate, 2.0)},
        {"highpass -2 150 0.5q", IirCoefficients::createHighPass(150.0, rate, 0.5)},
        {"highpass -2 5000 0.7071q", IirCoefficients::createHighPass(5000.0, rate, 0.7071)},
        {"bandpass 2000 1q", IirCoefficients::createBandPass(2000.0, 1.0, rate)},
        {"bandpass 440 8q", IirCoefficients::createBandPass(440.0, 8.0, rate)},
        {"treble 4 1500 0.70710678q", IirCoefficients::createHighShelf(1500.0, std::pow(10.0, 4.0 / 20.0), rate)},
        {"treble -9 6000 0.70710678q", IirCoefficients::createHighShelf(6000.0, std::pow(10.0, -9.0 / 20.0), rate)},
    };

    constexpr int length = 4096;
    // The 4 dB shelf raises 0.5 to no more than about 0.79, which stays below the full scale of 1
    // where sox would clip.
    constexpr float height = 0.5f;
    ScratchFolder folder;
    {
        std::vector<float> impulse(length, 0.0f);
        impulse[0] = height;
        // The stream ends with this inner scope, which flushes and closes the file before sox
        // opens it.
        std::ofstream out(folder.child("impulse.raw"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(impulse.data()), length * sizeof(float));
    }
    // Raw files carry no header, so the same description precedes both the input and the output
    // name. Its 44100 must agree with rate above, or sox would design its filters for another
    // sample rate.
    const std::string format = "-t raw -r 44100 -c 1 -e floating-point -b 32 ";

    for (const SoxCase& c : cases)
    {
        SCOPED_TRACE(c.effect);
        const std::string result = folder.child("response.raw");
        // -D turns off dither, whose noise would otherwise enter the comparison. Each case
        // overwrites response.raw, so a failed run must stop the test here before an older result
        // is read.
        ASSERT_EQ(zelvane::test::runCommand("sox -D -V1 " + format + folder.child("impulse.raw") + " " + format +
                                            result + " " + c.effect),
                  0);
        const std::vector<float> sox = readFloats(result);
        ASSERT_EQ(sox.size(), static_cast<size_t>(length));

        Signal32 impulse(1, length, 0.0f);
        impulse.getWritePointer(0)[0] = height;
        IirFilter32 filter32;
        filter32.setFilter(1, c.coefficients);
        const Signal32 ours32 = filter32.process(impulse);
        IirFilter64 filter64;
        filter64.setFilter(1, c.coefficients);
        const Signal64 ours64 = filter64.process(impulse.toSignal64());

        double worst = 0.0;
        for (int i = 0; i < length; ++i)
        {
            worst = std::max(worst, std::abs(static_cast<double>(ours32.getReadPointer(0)[i]) - sox[i]));
            // One maximum covers both precisions, so the limit below holds for the 32-bit and the
            // 64-bit filter alike.
            worst = std::max(worst, std::abs(ours64.getReadPointer(0)[i] - sox[i]));
        }
        EXPECT_LT(worst, 2e-6);
    }
}

TEST(IirCoefficients, ShelfPeakNotchAndTiltAtTheirKnownPoints)
{
    struct Case
    {
        const char* name;
        IirCoefficients c;
        double frequency;
        // A linear amplitude ratio, so the notch can be listed with 0, which has no finite value
        // in dB.
        double magnitude;
    };
    const double fs = 48000.0;
    const double g = 1.5848932; // 4 dB
    // Shelves reach half their dB gain at the corner, the square root of the ratio: about 1.259
    // for 4 dB. The tilt splits its ratio of 4 evenly around the corner, giving 1 / 2 at 0 Hz and
    // 2 at Nyquist.
    const Case cases[] = {
        {"low shelf at 0 Hz", IirCoefficients::createLowShelf(1000.0, g, fs), 0.0, g},
        {"low shelf at the corner", IirCoefficients::createLowShelf(1000.0, g, fs), 1000.0, std::sqrt(g)},
        {"low shelf at Nyquist", IirCoefficients::createLowShelf(1000.0, g, fs), 24000.0, 1.0},
        {"peak at the centre", IirCoefficients::createPeak(2000.0, g, 1.4142, fs), 2000.0, g},
        {"peak cut at the centre", IirCoefficients::createPeak(2000.0, 1.0 / g, 0.5, fs), 2000.0, 1.0 / g},
        {"peak at 0 Hz", IirCoefficients::createPeak(2000.0, g, 1.4142, fs), 0.0, 1.0},
        {"peak at Nyquist", IirCoefficients::createPeak(2000.0, g, 1.4142, fs), 24000.0, 1.0},
        {"notch at the centre", IirCoefficients::createNotch(3000.0, 2.0, fs), 3000.0, 0.0},
        {"notch at 0 Hz", IirCoefficients::createNotch(3000.0, 2.0, fs), 0.0, 1.0},
        {"notch at Nyquist", IirCoefficients::createNotch(3000.0, 2.0, fs), 24000.0, 1.0},
        {"tilt at 0 Hz", IirCoefficients::createTilt(800.0, 4.0, fs), 0.0, 0.5},
        {"tilt at the corner", IirCoefficients::createTilt(800.0, 4.0, fs), 800.0, 1.0},
        {"tilt at Nyquist", IirCoefficients::createTilt(800.0, 4.0, fs), 24000.0, 2.0},
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(std::abs(responseAt(c.c, c.frequency, fs)), c.magnitude, 1e-9) << c.name;
        // getMagnitude is held to the independent evaluation above, with a tighter limit than the
        // designs because both use the same coefficients.
        EXPECT_NEAR(c.c.getMagnitude(c.frequency, fs), std::abs(responseAt(c.c, c.frequency, fs)), 1e-12) << c.name;
    }
}

TEST(IirCoefficients, MagnitudeMatchesTheResponseEverywhere)
{
    const IirCoefficients peak = IirCoefficients::createPeak(700.0, 0.3, 3.0, 44100.0);
    // Multiplying by 1.07 spaces the points evenly in pitch, about 114 of them from 10 Hz to just
    // under Nyquist, so the narrow cut at 700 Hz is sampled closely too.
    for (double f = 10.0; f < 22050.0; f *= 1.07)
        EXPECT_NEAR(peak.getMagnitude(f, 44100.0), std::abs(responseAt(peak, f, 44100.0)), 1e-12) << f;
}

TEST(IirCoefficients, QFromBandwidthInOctaves)
{
    // The usual equalizer table: one octave is Q 1.414, two octaves Q 0.667, a third of one Q 4.318.
    EXPECT_NEAR(IirCoefficients::qFromBandwidth(1.0), 1.4142, 1e-4);
    // These values follow from Q = sqrt(2^N) / (2^N - 1) for N octaves: N = 2 gives 2 / 3, and N =
    // 1 / 3 gives 1.1225 / 0.2599.
    EXPECT_NEAR(IirCoefficients::qFromBandwidth(2.0), 0.6667, 1e-4);
    EXPECT_NEAR(IirCoefficients::qFromBandwidth(1.0 / 3.0), 4.3185, 1e-4);
}
} // namespace iirCoefficientsTest
