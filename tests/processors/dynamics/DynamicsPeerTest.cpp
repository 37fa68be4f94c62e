// The dynamics and limit processors beside programs nobody here wrote: the static curves of the
// compressor and the expander against sox's compand, the limiter's ceiling against ffmpeg's
// true-peak meter. Both are Debian packages the set-up installs.
#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/LimitProcessor.h"
#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace dynamicsPeerTest
{
namespace
{
using velmor::audio::AudioFormat;
using velmor::audio::Dynamics;
using velmor::audio::DynamicsProcessor;
using velmor::audio::Limiter;
using velmor::audio::LimitProcessor;
using velmor::audio::Signal32;
using zelvane::test::runCommand;
using zelvane::test::ScratchFolder;

constexpr double rate = 48000.0;

AudioFormat formatOf(int channels)
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(channels);
    return format;
}

void writeInterleaved(const std::string& path, const Signal32& s)
{
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < s.getNumSamples(); ++i)
        for (int c = 0; c < s.getNumChannels(); ++c)
            out.write(reinterpret_cast<const char*>(s.getReadPointer(c) + i), sizeof(float));
}

std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> values;
    float v = 0.0f;
    while (in.read(reinterpret_cast<char*>(&v), sizeof(v)))
        values.push_back(v);
    return values;
}

double rmsDb(const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += double(x[i]) * x[i];
    return 10.0 * std::log10(std::max(sum / n, 1e-30));
}

std::string number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

/** The summary's true peak in dBFS of a stereo float file, as ffmpeg's loudness meter finds it. */
double truePeak(const ScratchFolder& folder, const std::string& raw)
{
    const std::string log = folder.child("ebur128.log");
    EXPECT_EQ(runCommand("ffmpeg -nostdin -hide_banner -nostats -f f32le -ar 48000 -ac 2 -i '" + raw +
                         "' -af ebur128=peak=true -f null - 2> '" + log + "'"),
              0);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::regex peak("Peak:\\s+(-?[0-9.]+|-inf) dBFS");
    double last = -1000.0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), peak); it != std::sregex_iterator(); ++it)
        last = (*it)[1] == "-inf" ? -1000.0 : std::stod((*it)[1]);
    return last;
}
} // namespace

// Steady 1 kHz tones from -50 to -2 dBFS peak. compand follows the rectified signal with an
// instant attack and a one-second decay from a quiet start, so it reads the peak, as our detector
// does over its look-ahead; both curves
// have a hard knee. The gain of the settled last 200 ms of every tone agrees within 0.3 dB.
TEST(DynamicsPeer, StaticCurvesMatchSoxCompand)
{
    ASSERT_TRUE(zelvane::test::haveProgram("sox")) << "sox is not installed";
    struct Curve
    {
        const char* name;
        float threshold;
        float ratio;
        std::string transfer;
    };
    // Output level per input level: the threshold, then 1/ratio dB per dB beyond it.
    const Curve curves[] = {{"compressor 4:1 at -30 dB", -30.0f, 4.0f, "-90,-90,-30,-30,0,-22.5"},
                            {"compressor 2:1 at -20 dB", -20.0f, 2.0f, "-90,-90,-20,-20,0,-10"},
                            {"expander 1:2 at -30 dB", -30.0f, 0.5f, "-90,-150,-30,-30,0,0"},
                            {"expander 1:1.5 at -20 dB", -20.0f, 1.0f / 1.5f, "-90,-125,-20,-20,0,0"}};
    const int length = 24000;
    const int settled = 9600;
    ScratchFolder folder;
    for (const auto& curve : curves)
    {
        double worst = 0.0;
        for (int levelDb = -50; levelDb <= -2; levelDb += 4)
        {
            SCOPED_TRACE(std::string(curve.name) + ", tone at " + std::to_string(levelDb) + " dB");
            const float amplitude = std::pow(10.0f, levelDb / 20.0f);
            const Signal32 in = zelvane::test::cosine(1, length, amplitude, 1000.0, rate);
            writeInterleaved(folder.child("in.f32"), in);
            const std::string command = "sox -D -t f32 -r 48000 -c 1 '" + folder.child("in.f32") + "' -t f32 '" +
                                        folder.child("out.f32") + "' compand 0,1 " + curve.transfer + " 0 -90";
            ASSERT_EQ(runCommand(command), 0) << command;
            const auto theirs = readFloats(folder.child("out.f32"));
            ASSERT_EQ(theirs.size(), static_cast<size_t>(length));

            DynamicsProcessor dynamics;
            ASSERT_TRUE(dynamics.setFormat(formatOf(1), formatOf(1)));
            for (auto [index, value] : {std::pair{Dynamics::thresholdIndex, curve.threshold},
                                        {Dynamics::ratioIndex, curve.ratio},
                                        {Dynamics::kneeIndex, 0.0f},
                                        {Dynamics::automaticMakeUpIndex, 0.0f},
                                        {Dynamics::attackIndex, 0.01f},
                                        {Dynamics::releaseIndex, 20.0f}})
                dynamics.setParameterValue(index, value, nullptr, false);
            const Signal32 ours = zelvane::test::processInBlocks(dynamics, in);

            const double input = rmsDb(in.getReadPointer(0) + length - settled, settled);
            const double ourGain = rmsDb(ours.getReadPointer(0) + length - settled, settled) - input;
            const double theirGain = rmsDb(theirs.data() + length - settled, settled) - input;
            EXPECT_NEAR(ourGain, theirGain, 0.3) << "ours " << ourGain << " dB, compand " << theirGain << " dB";
            worst = std::max(worst, std::fabs(ourGain - theirGain));
        }
        std::cout << curve.name << ": largest difference from compand " << worst << " dB\n";
    }
}

// Material well over full scale, made by sox (which clips it to full scale, so it is full of
// inter-sample peaks): a sawtooth sweep, a tone near a quarter of the rate whose samples miss its
// peaks, pink and white noise. Without oversampling the limiter holds sample peaks only; with it,
// ffmpeg's true-peak meter (which reads to 0.1 dB) finds tones exactly at the ceiling and
// broadband noise at most one reading over it.
TEST(LimitPeer, TruePeakIsHeldAtTheCeilingWhenOversampled)
{
    ASSERT_TRUE(zelvane::test::haveProgram("ffmpeg")) << "ffmpeg is not installed";
    ASSERT_TRUE(zelvane::test::haveProgram("sox")) << "sox is not installed";
    ScratchFolder folder;
    struct Material
    {
        const char* name;
        std::string synth;
        // The largest true peak over the ceiling found at x2 and at x4, in dB.
        double overshoot2;
        double overshoot4;
    };
    const Material materials[] = {{"sawtooth sweep", "synth 3 sawtooth 50-5000 vol 2", 0.05, 0.05},
                                  {"tone at 11.9 kHz", "synth 3 sine 11900 vol 2", 0.05, 0.05},
                                  {"pink noise", "synth 3 pinknoise vol 4", 0.1, 0.1},
                                  {"white noise", "synth 3 whitenoise vol 2", 0.1, 0.1}};
    for (const auto& material : materials)
    {
        const std::string command =
            "sox -R -D -n -r 48000 -c 2 -t f32 '" + folder.child("in.f32") + "' " + material.synth + " 2> /dev/null";
        ASSERT_EQ(runCommand(command), 0) << command;
        const auto values = readFloats(folder.child("in.f32"));
        Signal32 in(2, static_cast<int>(values.size() / 2));
        for (int i = 0; i < in.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                in.getWritePointer(c)[i] = values[static_cast<size_t>(2 * i + c)];
        const double inputPeak = truePeak(folder, folder.child("in.f32"));
        ASSERT_GT(inputPeak, 1.0) << material.name;
        for (float ceiling : {-0.1f, -1.0f, -6.0f})
            for (int factor : {1, 2, 4})
            {
                SCOPED_TRACE(std::string(material.name) + ", ceiling " + number(ceiling) + " dB, oversampling x" +
                             std::to_string(factor));
                LimitProcessor limit;
                limit.setParameterValue(Limiter::oversamplingIndex, static_cast<float>(factor), nullptr, false);
                ASSERT_TRUE(limit.setFormat(formatOf(2), formatOf(2)));
                limit.setParameterValue(Limiter::outputLevelIndex, ceiling, nullptr, false);
                const Signal32 out = zelvane::test::processInBlocks(limit, in);
                const double samplePeak =
                    20.0 * std::log10(std::max(zelvane::test::peakFrom(out, 0, 0), zelvane::test::peakFrom(out, 1, 0)));
                EXPECT_LE(samplePeak, ceiling + 1e-4);
                if (factor == 1)
                    continue;
                writeInterleaved(folder.child("out.f32"), out);
                const double peak = truePeak(folder, folder.child("out.f32"));
                std::cout << material.name << " (" << inputPeak << " dBTP in): Limit x" << factor << " at " << ceiling
                          << " dB: " << peak << " dBTP\n";
                // The ceiling is a float: a reading exactly one step over it passes.
                EXPECT_LE(peak, ceiling + (factor == 2 ? material.overshoot2 : material.overshoot4) + 1e-3);
                // Limiting, not silencing.
                EXPECT_GE(peak, ceiling - 1.0);
            }
    }
}
} // namespace dynamicsPeerTest
