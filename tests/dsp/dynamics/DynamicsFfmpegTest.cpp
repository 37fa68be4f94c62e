// Sanity comparisons with ffmpeg's compressor and limiter, which nobody here wrote. The designs
// differ (detectors, smoothing, knee shapes), so the figures are compared within a margin and
// written to the test log.
#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

namespace zelvane::test::dynamicsFfmpegTest
{
namespace
{
using velmor::audio::Dynamics;
using velmor::audio::Limiter;
using velmor::audio::Signal32;

constexpr double rate = 48000.0;
const std::string rawFormat = " -f f32le -ar 48000 -ac 2 ";

void writeInterleaved(const std::string& path, const Signal32& s)
{
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < s.getNumSamples(); ++i)
        for (int c = 0; c < s.getNumChannels(); ++c)
            out.write(reinterpret_cast<const char*>(s.getReadPointer(c) + i), sizeof(float));
}

Signal32 readInterleaved(const std::string& path)
{
    const auto values = readFloats(path);
    Signal32 s(2, static_cast<int>(values.size() / 2));
    for (int i = 0; i < s.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            s.getWritePointer(c)[i] = values[static_cast<size_t>(2 * i + c)];
    return s;
}

/** The summary's true peak in dBFS, as ffmpeg's loudness meter finds it. */
double truePeak(const ScratchFolder& folder, const std::string& raw)
{
    const std::string log = folder.child("ebur128.log");
    EXPECT_EQ(runCommand("ffmpeg -nostdin -hide_banner -nostats" + rawFormat + "-i " + raw +
                         " -af ebur128=peak=true -f null - 2> " + log),
              0);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::regex peak("Peak:\\s+(-?[0-9.]+|-inf) dBFS");
    double last = -1000.0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), peak); it != std::sregex_iterator(); ++it)
        last = (*it)[1] == "-inf" ? -1000.0 : std::stod((*it)[1]);
    return last;
}

double decibels(float x)
{
    return 20.0 * std::log10(std::max(x, 1e-12f));
}

TEST(DynamicsFfmpeg, SineBurstIsCompressedAboutAsMuchAsByAcompressor)
{
    // A test dependency (the Debian package the set-up installs): missing, the comparison fails.
    ASSERT_TRUE(haveProgram("ffmpeg")) << "ffmpeg is not installed";
    ScratchFolder folder;
    // Half a second at -40 dB, two seconds at -6 dB, one second at -40 dB.
    const int quiet = 24000;
    const int loud = 96000;
    Signal32 in = cosine(2, quiet + loud + 48000, 0.01f, 1000.0, rate);
    for (int c = 0; c < 2; ++c)
        for (int i = quiet; i < quiet + loud; ++i)
            in.getWritePointer(c)[i] *= 50.0f;
    writeInterleaved(folder.child("in.raw"), in);
    ASSERT_EQ(runCommand("ffmpeg -nostdin -hide_banner -loglevel error" + rawFormat + "-i " + folder.child("in.raw") +
                         " -af acompressor=threshold=0.1:ratio=4:knee=1:attack=5:release=100:makeup=1:"
                         "detection=peak:link=maximum" +
                         rawFormat + folder.child("ffmpeg.raw")),
              0);
    const Signal32 reference = readInterleaved(folder.child("ffmpeg.raw"));

    Dynamics d;
    ASSERT_TRUE(d.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    for (auto [index, value] : {std::pair{Dynamics::thresholdIndex, -20.0f},
                                {Dynamics::ratioIndex, 4.0f},
                                {Dynamics::kneeIndex, 0.0f},
                                {Dynamics::attackIndex, 5.0f},
                                {Dynamics::releaseIndex, 100.0f},
                                {Dynamics::automaticMakeUpIndex, 0.0f}})
        d.setParameterValue(index, value, nullptr, false);
    const Signal32 ours = processInBlocks(d, in);
    const int latency = d.getProcessingInfo().latency;

    // The settled second half of the burst: -6 dB in, -16.5 dB out by the curve.
    const int from = quiet + loud / 2;
    auto settled = [&](const Signal32& s, int shift)
    { return decibels(peakFrom(Signal32(s.extractSection(from + shift, loud / 2 - 4800)), 0, 0)); };
    const double ourLevel = settled(ours, latency);
    const double theirLevel = settled(reference, 0);
    std::cout << "sine burst at -6 dB: Dynamics " << ourLevel << " dB, acompressor " << theirLevel << " dB, difference "
              << ourLevel - theirLevel << " dB\n";
    EXPECT_NEAR(ourLevel, -16.5, 0.05);
    EXPECT_NEAR(ourLevel, theirLevel, 3.0);
}

TEST(DynamicsFfmpeg, LimiterTruePeakStaysNearTheCeilingAsAlimitersDoes)
{
    // A test dependency (the Debian package the set-up installs): missing, the comparison fails.
    ASSERT_TRUE(haveProgram("ffmpeg")) << "ffmpeg is not installed";
    ScratchFolder folder;
    // Ten seconds of loud noise with a bright edge, 6 dB over full scale.
    Signal32 in = noise(2, 480000, 11, 2.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); i += 7)
            in.getWritePointer(c)[i] = (i / 7) % 2 == 0 ? 2.0f : -2.0f;
    writeInterleaved(folder.child("in.raw"), in);
    ASSERT_EQ(runCommand("ffmpeg -nostdin -hide_banner -loglevel error" + rawFormat + "-i " + folder.child("in.raw") +
                         " -af alimiter=limit=0.891251:attack=2:release=50:level=0" + rawFormat +
                         folder.child("alimiter.raw")),
              0);
    const double theirs = truePeak(folder, folder.child("alimiter.raw"));
    for (int factor : {1, 4})
    {
        Limiter l;
        l.setParameterValue(Limiter::oversamplingIndex, static_cast<float>(factor), nullptr, false);
        ASSERT_TRUE(l.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        l.setParameterValue(Limiter::outputLevelIndex, -1.0f, nullptr, false);
        l.setParameterValue(Limiter::releaseIndex, 50.0f, nullptr, false);
        const Signal32 out = processInBlocks(l, in);
        writeInterleaved(folder.child("limiter.raw"), out);
        const double ours = truePeak(folder, folder.child("limiter.raw"));
        std::cout << "true peak at a -1 dB ceiling: Limiter x" << factor << " " << ours << " dBTP, alimiter " << theirs
                  << " dBTP\n";
        // Sample peaks are held at the ceiling. Between the samples, at the input rate, this
        // material peaks as high as after alimiter; an oversampled gain path keeps the true peak
        // within a fraction of a decibel of the ceiling.
        EXPECT_LE(decibels(std::max(peakFrom(out, 0, 0), peakFrom(out, 1, 0))), -1.0 + 1e-4);
        if (factor == 1)
        {
            EXPECT_LE(ours, theirs + 0.5);
        }
        else
            EXPECT_LE(ours, -0.5);
    }
}

// A limiter's gain that follows the carrier's single peaks puts lines beside the carrier's
// harmonics; a smooth one leaves little besides the carrier and the tremolo's own sidebands.
TEST(DynamicsFfmpeg, LimiterGainModulatesATremoloSineNoMoreThanAlimiters)
{
    ASSERT_TRUE(haveProgram("ffmpeg")) << "ffmpeg is not installed";
    ScratchFolder folder;
    // 100 Hz, 200 Hz and 1 kHz under a full 4 Hz tremolo; both at alimiter's attack and release.
    for (int carrier : {546, 1092, 5461})
    {
        TremoloSine tremolo;
        tremolo.carrierBin = carrier;
        const Signal32 in = tremolo.make();
        writeInterleaved(folder.child("in.raw"), in);
        ASSERT_EQ(runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y" + rawFormat + "-i " +
                             folder.child("in.raw") + " -af alimiter=limit=1:attack=5:release=50:level=0" + rawFormat +
                             folder.child("alimiter.raw")),
                  0);
        const double theirs = tremolo.sidebandsDb(readInterleaved(folder.child("alimiter.raw")));
        for (int factor : {1, 2, 4})
        {
            Limiter l;
            l.setParameterValue(Limiter::oversamplingIndex, static_cast<float>(factor), nullptr, false);
            ASSERT_TRUE(l.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
            l.setParameterValue(Limiter::attackIndex, 5.0f, nullptr, false);
            l.setParameterValue(Limiter::releaseIndex, 50.0f, nullptr, false);
            const double ours = tremolo.sidebandsDb(processInBlocks(l, in));
            std::cout << "tremolo sine 6 dB over, carrier bin " << carrier << ": lines beside it at Limiter x" << factor
                      << " " << ours << " dB, alimiter " << theirs << " dB\n";
            EXPECT_LE(ours, theirs) << "carrier bin " << carrier << ", x" << factor;
        }
    }
}
} // namespace
} // namespace zelvane::test::dynamicsFfmpegTest
