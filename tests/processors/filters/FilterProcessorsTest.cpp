// The phono filter and phase rotation processors as a chain feeds them: their tables, the RIAA curve against its
// published values and against sox, and the phase rotation's flat magnitude and set phase.

#include "processors/filters/PhonoFilterProcessor.h"
#include "processors/filters/RotatePhaseProcessor.h"
#include "tests/processors/StreamSupport.h"
#include "tests/processors/filters/FiltersRegistry.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace filterProcessorsTest
{
using namespace velmor::audio;
using zelvane::test::defaultFormat;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Takes a linear amplitude gain: 1 gives 0 dB and 0.5 about -6.02 dB. A gain of 0 gives minus
// infinity, which fails the tolerance checks below.
double decibels(double gain)
{
    return 20.0 * std::log10(gain);
}

/** |DFT| of the samples at a frequency. */
double magnitudeAt(const std::vector<float>& h, double frequency, double rate)
{
    std::complex<double> sum;
    // Radians per sample: 1000 Hz at 48000 Hz is about 0.131.
    const double w = 2.0 * pi * frequency / rate;
    // Summed directly rather than by FFT, so any frequency can be asked for and not just the bins
    // of a transform. Each call costs one pass over the samples.
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return std::abs(sum);
}

// Goes through the registry as a chain would. Each call gives a new processor, so no filter state
// or parameter carries over from one test case to the next.
std::shared_ptr<BaseAudioProcessor> create(const velmor::UUID& type)
{
    return zelvane::test::filtersRegistry()->createProcessor(type);
}

/** A unit impulse on every channel, then silence. */
Signal32 impulse(int channels, int length)
{
    // The length must be at least 1. What a processor returns for this input is its impulse
    // response, and magnitudeAt of that is its gain at a frequency.
    Signal32 s(channels, length, 0.0f);
    for (int c = 0; c < channels; ++c)
        s.getWritePointer(c)[0] = 1.0f;
    return s;
}

// One expected line of a parameter table. The texts are plain pointers, so they should be literals
// or otherwise outlive the row.
struct ParameterRow
{
    const char* name;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
};

void expectTable(BaseAudioProcessor& p, const std::vector<ParameterRow>& rows)
{
    // A wrong count ends the helper before the loop could index past either table. It returns from
    // this function only; the calling test carries on.
    ASSERT_EQ(p.getNumOfParameters(), static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE("parameter " + std::to_string(i));
        const auto d = p.getParameterDescription(static_cast<int>(i));
        EXPECT_EQ(d.name, rows[i].name);
        EXPECT_EQ(d.unit, rows[i].unit);
        EXPECT_EQ(d.minimum, rows[i].minimum);
        EXPECT_EQ(d.maximum, rows[i].maximum);
        EXPECT_EQ(d.defaultValue, rows[i].defaultValue);
        // The current value is compared with the default as well, so the helper needs a processor
        // whose parameters nobody has touched yet.
        EXPECT_EQ(p.getParameterValue(static_cast<int>(i)), rows[i].defaultValue);
    }
}
} // namespace

TEST(FilterProcessors, BothTypesHaveTheirIdentifiersNamesAndTables)
{
    const auto phono = create(PhonoFilterProcessor::m_uuid);
    ASSERT_NE(phono, nullptr);
    EXPECT_EQ(phono->getUniqueIdentifier().toString(), "{BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}");
    EXPECT_EQ(phono->getName(), "Phono Filter");
    EXPECT_TRUE(phono->hasUserInterface());
    expectTable(*phono, {{"Filter mode", "", 0.0f, 1.0f, 1.0f},
                         {"Output level", "dB", -24.0f, 24.0f, 0.0f},
                         {"T1", "\xce\xbcs", 0.0f, 10000.0f, 3180.0f},
                         {"T2", "\xce\xbcs", 0.0f, 10000.0f, 318.0f},
                         {"T3", "\xce\xbcs", 0.0f, 10000.0f, 75.0f}});

    const auto rotate = create(RotatePhaseProcessor::m_uuid);
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(rotate->getUniqueIdentifier().toString(), "{A39085D7-C693-4AA1-B6E9-85B3E558F658}");
    EXPECT_EQ(rotate->getName(), "Rotate Phase");
    EXPECT_TRUE(rotate->hasUserInterface());
    // Two switches and ten angles make twelve rows. The angle rows are identical, so the position
    // in the table is what tells the channels apart.
    std::vector<ParameterRow> rows{{"Rotation mode", "", 0.0f, 1.0f, 0.0f}, {"Link channels", "", 0.0f, 1.0f, 1.0f}};
    for (int c = 0; c < 10; ++c)
        rows.push_back({"Rotation", "Deg.", -180.0f, 180.0f, 0.0f});
    expectTable(*rotate, rows);

    // The latency at 48 kHz: half the 9601 taps in fixed mode, and the whole filter more in
    // adaptive mode.
    ASSERT_TRUE(rotate->setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // Adaptive is the default mode, so nothing is set before this first reading: 4800 for half the
    // filter plus the 9601 taps gives 14401.
    EXPECT_EQ(rotate->getProcessingInfo().latency, 14401);
    // The mode is changed after the format was set, which checks that the latency follows without
    // another setFormat.
    rotate->setParameterValue(RotatePhaseProcessor::rotationModeIndex, 1.0f, nullptr, false);
    EXPECT_EQ(rotate->getProcessingInfo().latency, 4800);
}

// The RIAA playback curve, relative to 1 kHz, at the standard's frequencies; emphasis is its
// mirror. Measured on the processor's output, fed in blocks as a chain does, at three rates.
TEST(FilterProcessors, PhonoResponseMatchesThePublishedRiaaTable)
{
    // Frequency in Hz and gain in dB. Bass is above 0 dB and treble below, as on playback.
    const std::pair<double, double> table[] = {
        {20, 19.274}, {30, 18.593},   {40, 17.792},   {50, 16.946},     {100, 13.088},    {200, 8.219},    {500, 2.648},
        {1000, 0.0},  {2000, -2.589}, {5000, -8.210}, {10000, -13.734}, {15000, -17.157}, {20000, -19.620}};
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int mode : {PhonoFilter::deemphasis, PhonoFilter::emphasis})
        {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", mode " + std::to_string(mode));
            const auto p = create(PhonoFilterProcessor::m_uuid);
            p->setParameterValue(PhonoFilterProcessor::filterModeIndex, static_cast<float>(mode), nullptr, false);
            ASSERT_TRUE(p->setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
            // 16384 samples in blocks of 480 make 34 full blocks and a last one of 64, so a short
            // block is covered too. Even at 96 kHz this is 0.17 s, over fifty times the longest
            // time constant of 3180 microseconds, so cutting the response off there loses nothing
            // measurable.
            const auto h = zelvane::test::streamThrough(*p, impulse(1, 16384), 480);
            ASSERT_EQ(h.size(), 16384u);
            // Emphasis is expected at the same figures with the sign turned: at 100 Hz -13.088 dB
            // instead of +13.088 dB. The measured gain is not divided by the one at 1 kHz, so the
            // absolute level is checked as well.
            const double sign = mode == PhonoFilter::deemphasis ? 1.0 : -1.0;
            for (const auto& [f, db] : table)
                EXPECT_NEAR(decibels(magnitudeAt(h, f, rate)), sign * db, 0.1) << f << " Hz";
        }
}

TEST(FilterProcessors, PhonoOutputLevelScalesTheWholeCurve)
{
    const auto plain = create(PhonoFilterProcessor::m_uuid);
    const auto louder = create(PhonoFilterProcessor::m_uuid);
    louder->setParameterValue(PhonoFilterProcessor::outputLevelIndex, -7.5f, nullptr, false);
    // The list holds copies of the shared pointers, which refer to the same two processors, so
    // both get their format here.
    for (auto& p : {plain, louder})
        ASSERT_TRUE(p->setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    const auto input = zelvane::test::noise(2, 9000, 3, 0.1f);
    const auto a = zelvane::test::streamThrough(*plain, input, 1000);
    const auto b = zelvane::test::streamThrough(*louder, input, 1000);
    ASSERT_EQ(a.size(), b.size());
    // -7.5 dB is a factor of about 0.42.
    const float gain = std::pow(10.0f, -7.5f / 20.0f);
    // Stops at the first sample that differs; with EXPECT a wrong gain would report thousands of
    // lines.
    for (size_t n = 0; n < a.size(); ++n)
        ASSERT_NEAR(b[n], a[n] * gain, 1e-6f) << n;
}

// sox's riaa effect is a digital biquad that itself departs from the analog curve, by up to
// about 0.45 dB at 44.1 kHz and 0.3 dB at 96 kHz between 40 Hz and 10 kHz; the processor, which
// follows the analog curve within 0.1 dB (above), keeps within that of it.
TEST(FilterProcessors, PhonoAgreesWithSoxRiaa)
{
    if (!zelvane::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    const int length = 16384;
    zelvane::test::ScratchFolder folder;
    // Raw floats carry no rate, so the same file serves both rates of the loop.
    zelvane::test::writeInterleavedFloats(folder.child("impulse.f32"), impulse(1, length));
    for (const auto& [rate, tolerance] : {std::pair<int, double>{44100, 0.5}, {96000, 0.3}})
    {
        SCOPED_TRACE(rate);
        // The file has no header, so sox must be told type, rate and channels. The same text
        // describes the input and the output.
        const std::string format = "-t f32 -r " + std::to_string(rate) + " -c 1 ";
        const auto out = folder.child("riaa" + std::to_string(rate) + ".f32");
        // -D turns off sox's dither, which could add noise to the response, and -V1 keeps its
        // messages to failures.
        ASSERT_EQ(zelvane::test::runCommand("sox -D -V1 " + format + folder.child("impulse.f32") + " " + format + out +
                                            " riaa"),
                  0);
        const auto sox = zelvane::test::readFloats(out);
        ASSERT_EQ(sox.size(), static_cast<size_t>(length));
        const auto p = create(PhonoFilterProcessor::m_uuid);
        ASSERT_TRUE(p->setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        const auto ours = zelvane::test::streamThrough(*p, impulse(1, length), 1024);
        // The sox curve is taken relative to its own gain at 1 kHz, so only its shape counts. The
        // processor's curve is used as it is: at 1000 Hz the sox term is 0 dB and the difference
        // is the processor's own level there.
        const double soxReference = magnitudeAt(sox, 1000.0, rate);
        double worst = 0.0;
        for (double f : {40.0, 100.0, 300.0, 1000.0, 3000.0, 6000.0, 10000.0})
        {
            const double difference =
                decibels(magnitudeAt(ours, f, rate)) - decibels(magnitudeAt(sox, f, rate) / soxReference);
            EXPECT_LT(std::abs(difference), tolerance) << f << " Hz";
            worst = std::max(worst, std::abs(difference));
        }
        std::cout << "phono filter against sox riaa at " << rate << " Hz: largest difference " << worst << " dB\n";
    }
}

// Fixed angles: the impulse response's magnitude stays at 0 dB (within 0.01 dB) from 30 Hz to
// 100 Hz below half the rate for every angle (the 200 ms Hilbert filter's own edge: at 90
// degrees about 0.014 dB at 20 Hz).
TEST(FilterProcessors, RotationKeepsTheMagnitudeFlat)
{
    const double rate = 48000.0;
    for (float angle : {-180.0f, -135.0f, -90.0f, -30.0f, 0.0f, 45.0f, 90.0f, 150.0f})
    {
        SCOPED_TRACE(angle);
        const auto p = create(RotatePhaseProcessor::m_uuid);
        p->setParameterValue(RotatePhaseProcessor::rotationModeIndex, PhaseRotation::fixed, nullptr, false);
        // The link is on by default. It is switched off so that the first angle is measured as a
        // setting of its own channel.
        p->setParameterValue(RotatePhaseProcessor::linkIndex, 0.0f, nullptr, false);
        p->setParameterValue(RotatePhaseProcessor::firstRotationIndex, angle, nullptr, false);
        ASSERT_TRUE(p->setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        // 12000 samples hold the whole response of the 9601 taps, so no tail is cut off that would
        // show up as ripple.
        const auto h = zelvane::test::streamThrough(*p, impulse(1, 12000), 512);
        double worst = 0.0;
        double worstFrequency = 0.0;
        // Steps of 5 percent spread the points evenly over the octaves, about 137 in all. The
        // upper limit is 100 Hz below half of 48000.
        for (double f = 30.0; f <= 23900.0; f *= 1.05)
        {
            const double db = std::abs(decibels(magnitudeAt(h, f, rate)));
            if (db > worst)
            {
                worst = db;
                worstFrequency = f;
            }
        }
        // One check per angle on the worst point, which also names the frequency where it
        // occurred. Peaks and dips count alike because the deviation was made absolute.
        EXPECT_LT(worst, 0.01) << "at " << worstFrequency << " Hz";
    }
}

TEST(FilterProcessors, RotationTurnsASineByTheSetAngle)
{
    const double rate = 48000.0;
    const int length = 24000;
    for (double frequency : {200.0, 1000.0, 9000.0})
        for (float angle : {-150.0f, -90.0f, -20.0f, 0.0f, 60.0f, 90.0f, 180.0f})
        {
            SCOPED_TRACE(std::to_string(frequency) + " Hz, " + std::to_string(angle) + " degrees");
            const auto p = create(RotatePhaseProcessor::m_uuid);
            p->setParameterValue(RotatePhaseProcessor::rotationModeIndex, PhaseRotation::fixed, nullptr, false);
            // Linked: the first channel's angle is everyone's.
            p->setParameterValue(RotatePhaseProcessor::firstRotationIndex, angle, nullptr, false);
            ASSERT_TRUE(p->setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
            // Read after mode and format are set, since it depends on both: 4800 samples for fixed
            // mode at 48 kHz.
            const int latency = p->getProcessingInfo().latency;
            Signal32 input(2, length);
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < length; ++n)
                    input.getWritePointer(c)[n] = static_cast<float>(std::cos(2.0 * pi * frequency * n / rate));
            const auto out = zelvane::test::streamThrough(*p, input, 700);
            // Past the filter's start-up, y[n] = cos(w (n - latency) - angle).
            double worst = 0.0;
            // The angle in radians. For 90 degrees the expected output cos(x - pi/2) is sin(x), a
            // quarter period behind the input.
            const double a = angle * pi / 180.0;
            // Starts at 2 * 4800 + 100 = 9700, when all 9601 taps are filled with the sine;
            // earlier samples still contain the silence before it. That leaves 14300 samples to
            // compare.
            for (int n = 2 * latency + 100; n < length; ++n)
                worst = std::max(worst, std::abs(out[static_cast<size_t>(n)] -
                                                 std::cos(2.0 * pi * frequency * (n - latency) / rate - a)));
            EXPECT_LT(worst, 2e-3);
        }
}
} // namespace filterProcessorsTest
