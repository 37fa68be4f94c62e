/*
 * Checks LoudnessMeasurement against tones of known loudness, against ffmpeg's ebur128 filter, and
 * against hand-made lists of levels. Signals come from sox or are computed here, pass through
 * measureWhole() in steps of 100 ms, and the getters are then compared with the expected values.
 * The gating, range and curve rules are also tested directly through the static functions, with no
 * audio involved. Tests that need sox or ffmpeg skip themselves when the program is missing.
 * Intermediate files live in a ScratchFolder, and their names are reused from case to case.
 */
#include "dsp/analysis/LoudnessMeasurement.h"

#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

using velmor::audio::LoudnessMeasurement;

namespace loudnessMeasurementTest
{
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;
using zelvane::test::haveProgram;
using zelvane::test::ScratchFolder;

namespace
{
constexpr double rate = 48000.0;
// A tenth of rate, so a block lasts 100 ms; the two constants have to change together.
constexpr int step = 4800;
constexpr double pi = 3.14159265358979323846;
// Stands for "nothing measured". It is compared with EXPECT_EQ, because the difference of two
// infinities is not a number and EXPECT_NEAR would fail on it.
const float minusInfinity = -std::numeric_limits<float>::infinity();

// Collects what a shell command writes to its standard output. The exit status is dropped and a
// pipe that fails to open gives an empty string, so callers have to judge the text itself.
std::string run(const std::string& command)
{
    std::string text;
    if (auto* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

/** Interleaved floats as a signal. */
Signal32 deinterleave(const std::vector<float>& values, int channels)
{
    // Integer division drops an incomplete last frame. In stereo, frame 3 of the right channel is
    // read from index 3 * 2 + 1 = 7.
    const int frames = static_cast<int>(values.size()) / channels;
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.getWritePointer(c)[i] = values[size_t(i) * size_t(channels) + size_t(c)];
    return s;
}

/** Measures the signal in 100 ms blocks, as the meter's analysis hands it over. */
LoudnessMeasurement measureWhole(const Signal32& s)
{
    LoudnessMeasurement m;
    m.setFormat(defaultFormat(s.getNumChannels(), rate));
    for (int at = 0; at < s.getNumSamples(); at += step)
    {
        // The last block may be shorter: 10000 frames are handed over as 4800, 4800 and 400.
        const int n = std::min(step, s.getNumSamples() - at);
        Signal32 block(s.getNumChannels(), n);
        for (int c = 0; c < s.getNumChannels(); ++c)
            std::copy_n(s.getReadPointer(c) + at, n, block.getWritePointer(c));
        m.measure(block);
    }
    // One more step of silence completes the window that ends with the signal.
    m.measure(Signal32(s.getNumChannels(), 1, 0.0f));
    return m;
}

/** Stereo 1 kHz sine segments (seconds, dB full scale) made by sox, joined. */
Signal32 soxSegments(const ScratchFolder& folder, const std::vector<std::pair<double, double>>& segments)
{
    // sox joins several input files end to end by default. Raw files have no header, so the format
    // options are repeated before every part.
    std::string joined = "sox";
    for (size_t i = 0; i < segments.size(); ++i)
    {
        const auto part = folder.child("part" + std::to_string(i) + ".f32");
        char command[512];
        // snprintf cuts the command off at 511 characters, and the level stands at its end, so the
        // folder's path has to stay short.
        std::snprintf(command, sizeof command,
                      "sox -n -r 48000 -c 2 -e floating-point -b 32 -t raw '%s' synth %g sine 1000 vol %gdB",
                      part.c_str(), segments[i].first, segments[i].second);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that
        // return void. After a failed command the function therefore carries on.
        EXPECT_EQ(zelvane::test::runCommand(command), 0) << command;
        joined += " -r 48000 -c 2 -e floating-point -b 32 -t raw '" + part + "'";
    }
    const auto whole = folder.child("whole.f32");
    joined += " -t raw '" + whole + "'";
    EXPECT_EQ(zelvane::test::runCommand(joined), 0) << joined;
    return deinterleave(zelvane::test::readFloats(whole), 2);
}

/** Music-like material from a seed: chords of decaying partials with a melody over them, a
    noise layer, and phrases that swell and fade, at the given gain. */
Signal32 musicLike(double seconds, unsigned seed, double gain)
{
    const int frames = static_cast<int>(seconds * rate);
    const auto noise = zelvane::test::noise(2, frames, seed, 0.05f);
    Signal32 s(2, frames);
    const double roots[] = {110.0, 146.83, 130.81, 98.0};
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        // The root changes every 2 s and the four of them repeat every 8 s; at t = 5 s the bar is
        // 2 and the root 130.81 Hz.
        const int bar = static_cast<int>(t / 2.0) % 4;
        const double inBar = std::fmod(t, 2.0);
        const double note = std::fmod(t, 0.25);
        // Swings between 0.04 and 1.0 every 11 s, a span of about 28 dB, which gives the loudness
        // range something to measure. The seed shifts the phase.
        const double phrase = 0.52 + 0.48 * std::sin(2 * pi * t / 11.0 + seed);
        double chord = 0.0;
        for (const double ratio : {1.0, 1.25, 1.5, 2.0})
            chord += std::exp(-1.2 * inBar) * std::sin(2 * pi * roots[bar] * ratio * t) / ratio;
        // A note lasts 12000 samples, which is the 0.25 s after which its decay restarts, so pitch
        // and envelope change together. The pitch steps through 1, 1.125, 1.25, 1.375 and 1.5
        // times four times the root.
        const double melody =
            std::exp(-8.0 * note) * std::sin(2 * pi * roots[bar] * 4.0 * (1 + (i / 12000) % 5 * 0.125) * t);
        for (int c = 0; c < 2; ++c)
            s.getWritePointer(c)[i] = static_cast<float>(
                gain * phrase * (0.3 * chord + 0.25 * melody * (c == 0 ? 1.0 : 0.7) + noise.getReadPointer(c)[i]));
    }
    return s;
}

/** The summary of `ffmpeg -af ebur128`: integrated loudness and loudness range. */
std::pair<double, double> ffmpegSummary(const ScratchFolder& folder, const Signal32& s)
{
    const auto path = folder.child("music.f32");
    zelvane::test::writeInterleavedFloats(path, s);
    // ffmpeg logs to standard error, while run() reads only standard output, hence the
    // redirection.
    const auto log =
        run("ffmpeg -hide_banner -nostats -f f32le -ar 48000 -ac 2 -i '" + path + "' -af ebur128 -f null - 2>&1");
    std::smatch integrated, range;
    const std::regex integratedLine(R"(Integrated loudness:\s*\n\s*I:\s*(-?[0-9.]+|-inf) LUFS)");
    const std::regex rangeLine(R"(Loudness range:\s*\n\s*LRA:\s*(-?[0-9.]+) LU)");
    EXPECT_TRUE(std::regex_search(log, integrated, integratedLine)) << log;
    EXPECT_TRUE(std::regex_search(log, range, rangeLine)) << log;
    // std::stod throws on an empty string, so an unmatched summary returns zeros after the
    // expectations above have recorded the failure.
    if (integrated.empty() || range.empty())
        return {0.0, 0.0};
    return {std::stod(integrated[1]), std::stod(range[1])};
}
} // namespace

TEST(LoudnessMeasurement, ReadsEbuLoudnessTestSignals)
{
    if (!haveProgram("sox"))
        GTEST_SKIP() << "sox missing";
    struct Case
    {
        const char* name;
        std::vector<std::pair<double, double>> segments;
        double integrated;
    };
    // A sine peaking at -23 dBFS has a mean square of about -26 dB, and two equal channels add 3
    // dB, so the tone reads -23 LUFS. In the third case the ungated mean is about -24.2, which
    // puts the relative gate near -34.2 and drops the -36 parts. The -72 parts of the fourth case
    // fall under the absolute gate at -70. In the last case everything counts, and the energy
    // averages out at -23.
    const std::vector<Case> cases = {
        {"-23 dBFS for 20 s", {{20, -23}}, -23.0},
        {"-33 dBFS for 20 s", {{20, -33}}, -33.0},
        {"-36, -23, -36 dBFS", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
        {"-72, -36, -23, -36, -72 dBFS", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
        {"-26, -20, -26 dBFS", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
    };
    ScratchFolder folder;
    for (const auto& c : cases)
    {
        const auto m = measureWhole(soxSegments(folder, c.segments));
        std::printf("%s: integrated %.3f LUFS\n", c.name, m.getIntegrated());
        EXPECT_NEAR(m.getIntegrated(), c.integrated, 0.1) << c.name;
        // Only a steady tone has the same loudness in its last windows as over its whole length;
        // the third case, for one, ends at -36.
        if (c.segments.size() == 1)
        {
            EXPECT_NEAR(m.getMomentary(), c.integrated, 0.1) << c.name;
            EXPECT_NEAR(m.getShortTerm(), c.integrated, 0.1) << c.name;
            EXPECT_NEAR(m.getMaximumMomentary(), c.integrated, 0.1) << c.name;
        }
    }
}

TEST(LoudnessMeasurement, ReadsEbuLoudnessRangeTestSignals)
{
    if (!haveProgram("sox"))
        GTEST_SKIP() << "sox missing";
    struct Case
    {
        std::vector<std::pair<double, double>> segments;
        double range;
    };
    // The range is the distance between the quietest and loudest segments that pass a gate 20 LU
    // under the mean. In the last case the mean is about -26.7, so the gate near -46.7 drops the
    // -50 parts and leaves -35 to -20, which is 15. In the third case the gate is near -43 and the
    // -40 part stays.
    const std::vector<Case> cases = {
        {{{20, -20}, {20, -30}}, 10.0},
        {{{20, -20}, {20, -15}}, 5.0},
        {{{20, -40}, {20, -20}}, 20.0},
        {{{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15.0},
    };
    ScratchFolder folder;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto m = measureWhole(soxSegments(folder, cases[i].segments));
        std::printf("range case %zu: %.3f LU\n", i + 1, m.getLoudnessRange());
        EXPECT_NEAR(m.getLoudnessRange(), cases[i].range, 1.0) << "case " << i + 1;
    }
}

TEST(LoudnessMeasurement, AgreesWithFfmpegOnMusicIncludingAQuietItem)
{
    if (!haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    struct Case
    {
        const char* name;
        Signal32 signal;
    };
    // The quiet item sits near -62 LUFS with phrases fading below -70: the relative gate falls
    // under the absolute one, so both must hold in the second pass.
    std::vector<Case> cases;
    cases.push_back({"music near -20 LUFS", musicLike(40.0, 3, 0.5)});
    cases.push_back({"music near -33 LUFS", musicLike(30.0, 7, 0.12)});
    cases.push_back({"quiet item near -62 LUFS", musicLike(40.0, 11, 0.0045)});
    ScratchFolder folder;
    for (const auto& c : cases)
    {
        // Both sides get the same 32-bit samples. Rounding in ffmpeg's output can take up 0.05 of
        // the 0.15 allowed for the integrated value.
        const auto [integrated, range] = ffmpegSummary(folder, c.signal);
        const auto m = measureWhole(c.signal);
        std::printf("%s: integrated %.3f (ffmpeg %.1f), range %.3f (ffmpeg %.1f)\n", c.name, m.getIntegrated(),
                    integrated, m.getLoudnessRange(), range);
        // ffmpeg prints one decimal.
        EXPECT_NEAR(m.getIntegrated(), integrated, 0.15) << c.name;
        EXPECT_NEAR(m.getLoudnessRange(), range, 1.0) << c.name;
    }
}

TEST(LoudnessMeasurement, SecondPassKeepsTheAbsoluteGate)
{
    // Ungated mean of what passes -70: about -65.2 LUFS, so the relative gate (-75.2) would let
    // the -71 values in.
    std::vector<float> levels;
    levels.insert(levels.end(), 50, -60.0f);
    levels.insert(levels.end(), 200, -69.0f);
    levels.insert(levels.end(), 200, -71.0f);
    // Levels are averaged as power: -60 counts as 1e-6 and -69 as 10^-6.9, over the 250 values
    // above the gate. With the -71 values let in, the result would be about -66.9.
    const double expected = 10.0 * std::log10((50 * 1e-6 + 200 * std::pow(10.0, -6.9)) / 250.0);
    EXPECT_NEAR(LoudnessMeasurement::integrate(levels), expected, 1e-3);

    // Values exactly on the absolute gate do not count either.
    EXPECT_EQ(LoudnessMeasurement::integrate(std::vector<float>(10, -70.0f)), minusInfinity);
    EXPECT_EQ(LoudnessMeasurement::integrate({}), minusInfinity);

    // The range keeps it too: without it the -71 values would stretch the range to 2 LU.
    EXPECT_NEAR(LoudnessMeasurement::loudnessRange(levels), 9.0f, 1e-4);
}

TEST(LoudnessMeasurement, PartlySilentWindowsAfterAResetDoNotCount)
{
    const int frames = static_cast<int>(rate * 1.0);
    Signal32 tone(2, frames);
    // Peak amplitude of about 0.0708, the same in both channels, which reads -23 LUFS as the sox
    // tones do.
    const double amplitude = std::pow(10.0, -23.0 / 20.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            tone.getWritePointer(c)[i] = static_cast<float>(amplitude * std::sin(2 * pi * 1000.0 * i / rate));

    auto m = measureWhole(tone);
    EXPECT_NEAR(m.getIntegrated(), -23.0, 0.05);
    // The momentary value still climbs from the silence, as the display shows it.
    ASSERT_GE(m.getMomentaryValues().size(), 4u);
    // A 400 ms window with three of its four 100 ms parts filled reads 10 * log10(3/4), about 1.25
    // dB, too low. That is -24.25, so a limit of -24 tells a partly silent window from a full one.
    EXPECT_LT(m.getMomentaryValues()[2], -24.0f);

    // After a reset the same holds again: a new measurement starts from silent windows.
    m.reset();
    // The format is not set again below, so this also relies on reset() keeping it.
    EXPECT_EQ(m.getIntegrated(), minusInfinity);
    Signal32 block(2, step);
    for (int at = 0; at + step <= frames; at += step)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n(tone.getReadPointer(c) + at, step, block.getWritePointer(c));
        m.measure(block);
    }
    EXPECT_NEAR(m.getIntegrated(), -23.0, 0.05);
}

TEST(LoudnessMeasurement, CurvesAreRightAlignedAndClamped)
{
    // The range from -59 to -5 is 54 wide, so -32 lands on 27 / 54 = 0.5. -100 and 0 lie outside
    // and are clamped to 0 and 1. Four levels for six points leave two zeros on the left.
    const auto points = LoudnessMeasurement::curve({-100.0f, -59.0f, -32.0f, 0.0f}, 6, -59.0, -5.0);
    const std::vector<float> expected = {0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f};
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(points[i], expected[i], 1e-6) << i;
    // With more levels than points the newest are kept, so the minus infinity drops out.
    EXPECT_EQ(LoudnessMeasurement::curve({minusInfinity, -32.0f}, 1, -59.0, -5.0), std::vector<float>{0.5f});
}

TEST(LoudnessMeasurement, WithoutAUsableFormatMeasuresNothing)
{
    LoudnessMeasurement m;
    m.measure(Signal32(2, 4800, 0.5f));
    EXPECT_FALSE(m.hasFormat());
    // At 5 Hz a step of 100 ms would be half a sample, so this format has to be refused.
    m.setFormat(defaultFormat(2, 5.0));
    EXPECT_FALSE(m.hasFormat());
    m.measure(Signal32(2, 4800, 0.5f));
    EXPECT_EQ(m.getMomentary(), minusInfinity);
    // The range is a difference between levels, so without values it is 0 and not minus infinity.
    EXPECT_EQ(m.getLoudnessRange(), 0.0f);
}
} // namespace loudnessMeasurementTest
