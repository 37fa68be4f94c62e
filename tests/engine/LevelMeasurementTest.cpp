/*
 * Checks the level meter against sox and ffmpeg and against values worked out by hand. Signals are
 * computed from a function of channel and index, written to a WAV file for the external program,
 * and fed to LevelMeasurement whole or in blocks of 960 frames. The text the program prints is
 * then searched for its figures and compared with the meter's, and a test is skipped when its
 * program is not installed. The other tests need no files: they cover sine and square levels,
 * empty input, peaks between samples, and the mapping of decibels to positions on a LevelScale.
 */
#include "dsp/analysis/LevelMeasurement.h"

#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>

namespace levelMeasurementTest
{
using velmor::audio::LevelMeasurement;
using velmor::audio::LevelScale;
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;
using zelvane::test::haveProgram;
using zelvane::test::ScratchFolder;

namespace
{
constexpr double rate = 48000.0;
// A block lasts 20 ms at 48 kHz. The two and three second signals below are 100 and 150 whole
// blocks, so cutting them up leaves no frames over.
constexpr int blockSize = 960;
constexpr double pi = 3.14159265358979323846;

Signal32 make(int channels, int frames, const std::function<float(int channel, int i)>& sample)
{
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.getWritePointer(c)[i] = sample(c, i);
    return s;
}

// Copies n frames starting at from. The range is not checked, so from + n must not go beyond the
// signal's end; the loops below see to that with at + blockSize <= frames.
Signal32 slice(const Signal32& s, int from, int n)
{
    return make(s.getNumChannels(), n, [&](int c, int i) { return s.getReadPointer(c)[from + i]; });
}

/** A 32-bit float WAV file, which sox and ffmpeg read without conversion. */
void writeWav(const std::string& path, const Signal32& s)
{
    std::ofstream out(path, std::ios::binary);
    // Numbers go out in the host's own byte order, which has to be little-endian because WAV is.
    const auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint16_t channels = static_cast<uint16_t>(s.getNumChannels());
    const uint32_t bytes = static_cast<uint32_t>(s.getNumSamples()) * channels * 4;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus the samples.
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    // Format tag 3 means IEEE floating point; with 1 the same bytes would be read as integers.
    put16(3);
    put16(channels);
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate) * channels * 4);
    put16(static_cast<uint16_t>(channels * 4));
    put16(32);
    out.write("data", 4);
    put32(bytes);
    // WAV interleaves the channels frame by frame, while Signal32 keeps each channel by itself.
    for (int i = 0; i < s.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            out.write(reinterpret_cast<const char*>(s.getReadPointer(c) + i), 4);
}

// Collects standard output only, so commands that report on standard error need 2>&1. A command
// that cannot be started gives an empty or useless text and no error here; the callers notice when
// they look for their figures.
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

/** The numbers of one row of `sox stats`, the overall column first, then one per channel. */
std::vector<double> soxRow(const std::string& stats, const std::string& label)
{
    std::vector<double> values;
    std::istringstream lines(stats);
    for (std::string line; std::getline(lines, line);)
    {
        // The label has to stand at the very start of the line, as rfind() with position 0 tries
        // no other place.
        if (line.rfind(label, 0) != 0)
            continue;
        // Labels contain spaces, so the label is cut off before the rest is split into fields. For
        // silence the level reads -inf, which is turned into an infinity by hand.
        std::istringstream fields(line.substr(label.size()));
        for (std::string field; fields >> field;)
            values.push_back(field == "-inf" ? -INFINITY : std::stod(field));
    }
    return values;
}

// Half scale gives -6.02 dB, and a level of zero gives minus infinity.
double decibels(double level)
{
    return 20.0 * std::log10(level);
}

struct Material
{
    const char* name;
    int channels;
    std::function<float(int, int)> sample;
};

std::vector<Material> levelMaterial()
{
    return {
        {"sine 997 Hz at half scale, second channel at a tenth", 2,
         [](int c, int i) { return static_cast<float>((c == 0 ? 0.5 : 0.1) * std::sin(2 * pi * 997.0 * i / rate)); }},
        {"seeded noise at -12 dB", 1,
         [](int, int i)
         {
             // Hashes the index instead of drawing from a generator, so that the noise is the same
             // in every run and a sample does not depend on the order of the calls.
             uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 12345u;
             x ^= x >> 13;
             x *= 0x5bd1e995u;
             x ^= x >> 15;
             // The low 24 bits divided by 2^23 lie in [0, 2), which becomes [-0.25, 0.25) after
             // the shift and scaling. Bits of 0xC00000 give 1.5, then 0.5, then 0.125. The -12 dB
             // in the name is thus the peak; the RMS is about -16.8 dB.
             return static_cast<float>(0.25 * ((x & 0xffffff) / double(0x800000) - 1.0));
         }},
        {"square wave of amplitude 0.8", 1, [](int, int i) { return (i / 120) % 2 == 0 ? 0.8f : -0.8f; }},
        {"quiet decaying tone", 2,
         [](int c, int i) {
             // The loudest part is near the start, so the block-wise meter reads the right peak at
             // the end only if its hold works.
             return static_cast<float>(0.01 * std::exp(-i / rate) *
                                       std::sin(2 * pi * (220.0 + 110 * c) * i / rate + c));
         }},
    };
}
} // namespace

TEST(LevelMeasurement, PeakAndRmsAgreeWithSoxStats)
{
    if (!haveProgram("sox"))
        GTEST_SKIP() << "sox missing";
    ScratchFolder folder;
    for (const auto& m : levelMaterial())
    {
        const int frames = static_cast<int>(rate * 2);
        const auto signal = make(m.channels, frames, m.sample);
        const auto path = folder.child("level.wav");
        writeWav(path, signal);
        const auto stats = run("sox '" + path + "' -n stats 2>&1");
        const auto minima = soxRow(stats, "Min level");
        const auto maxima = soxRow(stats, "Max level");
        const auto rms = soxRow(stats, "RMS lev dB");
        // One column per channel after the overall one (sox leaves it out for mono).
        const size_t first = m.channels > 1 ? 1 : 0;
        // A row that is missing or has too few columns ends the test here with sox's own text,
        // before the columns are indexed.
        ASSERT_EQ(maxima.size(), first + size_t(m.channels)) << m.name << "\n" << stats;
        ASSERT_EQ(rms.size(), first + size_t(m.channels)) << m.name << "\n" << stats;

        // RMS over the whole file: one block of it. sox reports plain RMS; the meter adds 3.01 dB
        // so that a sine reads its peak.
        LevelMeasurement whole;
        // Without oversampling the meter looks at the samples themselves, as sox does.
        whole.setOversamplingFactor(1);
        whole.setFormat(defaultFormat(m.channels, rate), blockSize);
        whole.measure(signal);

        // Peaks block by block, the hold covering the whole file.
        LevelMeasurement blocks;
        // Far longer than the two seconds of signal, so that no peak drops out of the hold before
        // it is read.
        blocks.m_peakHoldTime = 60.0f;
        blocks.setOversamplingFactor(1);
        blocks.setFormat(defaultFormat(m.channels, rate), blockSize);
        for (int at = 0; at + blockSize <= frames; at += blockSize)
            blocks.measure(slice(signal, at, blockSize));

        for (int c = 0; c < m.channels; ++c)
        {
            // The peak may lie on either side of zero, so the larger of the negated minimum and
            // the maximum is taken.
            const double soxPeak = std::max(-minima[first + size_t(c)], maxima[first + size_t(c)]);
            // sox prints six decimals: the peak is the same sample value.
            EXPECT_NEAR(blocks.getHoldLevels()[size_t(c)], soxPeak, 5e-7) << m.name << " channel " << c;
            EXPECT_NEAR(whole.getPeakLevels()[size_t(c)], soxPeak, 5e-7) << m.name << " channel " << c;
            // Takes the meter's 3.01 dB off again. The square wave reads 0.8 × 1.4142 = 1.1314,
            // which becomes 0.8 or -1.94 dB, its plain RMS.
            const double meterRms = decibels(whole.getRmsLevels()[size_t(c)] / std::sqrt(2.0));
            std::printf("%s, channel %d: peak %.6f (sox %.6f), RMS %.4f dB (sox %.2f dB)\n", m.name, c,
                        blocks.getHoldLevels()[size_t(c)], soxPeak, meterRms, rms[first + size_t(c)]);
            EXPECT_NEAR(meterRms, rms[first + size_t(c)], 0.01) << m.name << " channel " << c;
        }
    }
}

TEST(LevelMeasurement, TruePeakAgreesWithFfmpegOnIntersamplePeaks)
{
    if (!haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    struct Case
    {
        const char* name;
        std::function<float(int, int)> sample;
    };
    // Tones between a twelfth and a sixth of the rate, placed half a sample off their crests and
    // faded in over 0.1 s (an abrupt start rings through any oversampling filter, and each rings
    // differently). Nearer a quarter of the rate ffmpeg's own filter reads several tenths high.
    const auto fadeIn = [](int i) { return 0.5 - 0.5 * std::cos(pi * std::min(1.0, i / (0.1 * rate))); };
    // The half sample keeps the crests between samples. At 8 kHz samples are 60 degrees apart and
    // the nearest is 30 degrees off the crest, reading 0.866 of it or 1.25 dB less. At 6 kHz the
    // loss is 0.69 dB and at 4.8 kHz 0.44 dB, so the margin of 0.35 dB below holds for all three.
    const auto tone = [](double amplitude, double frequency, int i)
    { return amplitude * std::cos(2 * pi * frequency * (i + 0.5) / rate); };
    const std::vector<Case> cases = {
        {"8 kHz at half scale", [=](int, int i) { return static_cast<float>(fadeIn(i) * tone(0.5, 8000, i)); }},
        {"6 kHz at 0.9", [=](int, int i) { return static_cast<float>(fadeIn(i) * tone(0.9, 6000, i)); }},
        {"4.8 kHz at 0.3", [=](int, int i) { return static_cast<float>(fadeIn(i) * tone(0.3, 4800, i)); }},
    };
    ScratchFolder folder;
    // Matches the peak only on the line after the True peak heading.
    const std::regex truePeak(R"(True peak:\s*\n\s*Peak:\s*(-?[0-9.]+) dBFS)");
    for (const auto& c : cases)
    {
        const int frames = static_cast<int>(rate * 3);
        const auto signal = make(1, frames, c.sample);
        const auto path = folder.child("peak.wav");
        writeWav(path, signal);
        const auto log = run("ffmpeg -hide_banner -nostats -i '" + path + "' -af ebur128=peak=true -f null - 2>&1");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(log, match, truePeak)) << log;
        const double reference = std::stod(match[1]);

        // Two meters get the same blocks, one with fourfold oversampling and one without, so that
        // any difference between them comes from the peaks between samples.
        LevelMeasurement meter;
        meter.setOversamplingFactor(4);
        meter.setFormat(defaultFormat(1, rate), blockSize);
        LevelMeasurement samples;
        samples.setOversamplingFactor(1);
        samples.setFormat(defaultFormat(1, rate), blockSize);
        for (int at = 0; at + blockSize <= frames; at += blockSize)
        {
            meter.measure(slice(signal, at, blockSize));
            samples.measure(slice(signal, at, blockSize));
        }
        std::printf("%s: true peak %.3f dB, ffmpeg %.1f dB, sample peak %.3f dB\n", c.name,
                    decibels(meter.getMaxPeak()), reference, decibels(samples.getMaxPeak()));
        EXPECT_NEAR(decibels(meter.getMaxPeak()), reference, 0.1) << c.name;
        // The material has peaks between the samples that sample peaks miss.
        EXPECT_LT(decibels(samples.getMaxPeak()), reference - 0.35) << c.name;
    }
}

TEST(LevelMeasurement, SineAndSquareReadTheirPeakAndRms)
{
    LevelMeasurement meter;
    meter.setOversamplingFactor(1);
    meter.setFormat(defaultFormat(2, rate), blockSize);
    // A quarter-rate sine at 90 degrees has samples of exactly +1, 0, -1, 0.
    const auto block = make(2, blockSize,
                            [](int c, int i)
                            { return c == 0 ? static_cast<float>(std::cos(pi / 2 * i)) : (i % 8 < 4 ? 1.0f : -1.0f); });
    // The block holds 240 whole cycles of the sine and 120 of the square, so no partial cycle
    // disturbs the RMS.
    meter.measure(block);
    EXPECT_NEAR(meter.getPeakLevels()[0], 1.0f, 1e-6);
    // The sine's plain RMS is 0.7071, and the meter's factor of 1.4142 lifts it to its peak of 1.
    // The square has a plain RMS of 1 and so reads 1.4142, above its peak.
    EXPECT_NEAR(meter.getRmsLevels()[0], 1.0f, 1e-5);
    EXPECT_NEAR(meter.getRmsLevels()[1], 1.4142135f, 1e-5);
}

TEST(LevelMeasurement, EmptyRangesMeasureNothingAndDivideByNothing)
{
    // A meter without a format, or a format of no rate.
    LevelMeasurement none;
    // With no format set, measure() has to refuse the block and leave the history empty.
    EXPECT_FALSE(none.measure(make(2, blockSize, [](int, int) { return 0.5f; })));
    EXPECT_EQ(none.getPeakHistory().getNumSamples(), 0);
    LevelMeasurement noRate;
    noRate.setFormat(defaultFormat(2, 0.0), 0);
    EXPECT_FALSE(noRate.measure(make(2, blockSize, [](int, int) { return 0.5f; })));
    EXPECT_EQ(noRate.getPeakHistory().getNumSamples(), 0);

    // A block without samples leaves the levels as they were, finite.
    for (const int factor : {1, 4})
    {
        LevelMeasurement meter;
        meter.setOversamplingFactor(factor);
        meter.setFormat(defaultFormat(2, rate), blockSize);
        // One sample that is not zero makes the RMS non-zero, so that levels left alone can be
        // told from levels reset by the empty block.
        meter.measure(make(2, blockSize, [](int, int i) { return i == 7 ? 0.5f : 0.0f; }));
        const auto before = meter.getRmsLevels();
        meter.measure(Signal32(2, 0));
        for (size_t c = 0; c < 2; ++c)
        {
            EXPECT_TRUE(std::isfinite(meter.getRmsLevels()[c])) << factor;
            EXPECT_FLOAT_EQ(meter.getRmsLevels()[c], before[c]) << factor;
            EXPECT_TRUE(std::isfinite(meter.getPeakLevels()[c])) << factor;
        }
    }

    // Without a block size (a rate too low for one) the history stays bounded by the hold time.
    LevelMeasurement slow;
    slow.setOversamplingFactor(1);
    slow.m_peakHoldTime = 1.0f;
    slow.setFormat(defaultFormat(1, 20.0), 0);
    for (int i = 0; i < 100; ++i)
        slow.measure(make(1, 5, [](int, int) { return 0.5f; }));
    // Five frames at a rate of 20 last 0.25 s, so a hold of 1 s has room for 4 blocks, although
    // the 100 measured ones span 25 s.
    EXPECT_LE(slow.getHistoryLength(), 4u);

    // A scale with no room between its ends: every value at one end, never NaN.
    struct ScaleCase
    {
        LevelScale scale;
        float value;
        float expected;
    };
    // These scales have no room to divide by: the top equals the middle mark, and what lies below
    // is either empty or weighted with 0. A value at the top must then read 1 and one beneath it
    // 0.
    for (const auto& c : {ScaleCase{{0, 0, 0, 0.25f}, 0.0f, 1.0f}, ScaleCase{{0, 0, 0, 0.25f}, -6.0f, 0.0f},
                          ScaleCase{{0, -100, 0, 0.0f}, -50.0f, 0.0f}, ScaleCase{{-10, -10, -10, 1.0f}, -10.0f, 1.0f}})
    {
        const float p = c.scale.position(c.value);
        EXPECT_TRUE(std::isfinite(p));
        EXPECT_FLOAT_EQ(p, c.expected);
    }
}

TEST(LevelMeasurement, ScalePositionsCompressTheLowRange)
{
    struct Case
    {
        LevelScale scale;
        float linear;
        float position;
    };
    // A decibel below -20 takes a quarter of the room of one above it. That makes 20 + 80 × 0.25 =
    // 40 parts, so -20 dB sits at 20/40 = 0.5 and -60 dB at 40 × 0.25 / 40 = 0.25. Twice full
    // scale is not held back and goes beyond 1.
    const LevelScale defaults{0, -100, -20, 0.25f};
    const LevelScale k20{20, -100, -20, 0.25f};
    for (const auto& c : {Case{defaults, 1.0f, 1.0f}, Case{defaults, 0.1f, 0.5f}, Case{defaults, 0.001f, 0.25f},
                          Case{defaults, 0.0f, 0.0f}, Case{defaults, 2.0f, 1.0f + 6.0206f / 40.0f},
                          // K-20: -20 dB full scale sits at the 0 mark, (20 + 20) / (20 + 40) of the way.
                          Case{k20, 0.1f, 40.0f / 60.0f}, Case{k20, 1e-9f, 0.0f},
                          // Linear scale (mid at the bottom).
                          Case{{0, -100, -100, 0.25f}, 0.1f, 0.8f}})
        EXPECT_NEAR(c.scale.position(c.scale.fromLinear(c.linear)), c.position, 1e-4) << c.linear;
    // Values under the bottom are raised to it, so that positions do not become negative.
    EXPECT_FLOAT_EQ(defaults.fromDecibels(-120.0f), -100.0f);
}

TEST(LevelMeasurement, TruePeakOfAQuarterRateSineBetweenItsSamples)
{
    const auto block = [](int at)
    {
        // The phase counts from at + i, so that successive blocks join without a jump. Four
        // samples make a cycle and lie 45 degrees off the crests, where they reach only 1.2 ×
        // 0.7071 = 0.8485.
        return make(1, blockSize,
                    [at](int, int i) { return static_cast<float>(1.2 * std::sin(pi / 2 * (at + i) + pi / 4)); });
    };
    LevelMeasurement truePeak, samplePeak;
    truePeak.setOversamplingFactor(4);
    samplePeak.setOversamplingFactor(1);
    truePeak.setFormat(defaultFormat(1, rate), blockSize);
    samplePeak.setFormat(defaultFormat(1, rate), blockSize);
    for (int k = 0; k < 10; ++k)
    {
        truePeak.measure(block(k * blockSize));
        samplePeak.measure(block(k * blockSize));
    }
    // The interpolated peak is allowed 1% of error, the plain sample peak much less, as it needs
    // no filter.
    EXPECT_NEAR(truePeak.getPeakLevels()[0], 1.2f, 0.012f);
    EXPECT_NEAR(samplePeak.getPeakLevels()[0], 0.8485f, 0.001f);
}
} // namespace levelMeasurementTest
