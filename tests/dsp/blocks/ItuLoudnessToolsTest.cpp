// EBU Tech 3341 sine cases synthesised by sox, and every case cross-checked with ffmpeg's ebur128
// filter; neither tool was written here.
#include "dsp/blocks/ItuLoudness.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ituLoudnessToolsTest
{
using velmor::audio::AudioFormat;
using velmor::audio::ItuLoudness;
using velmor::audio::Signal32;
using zelvane::test::runCommand;
using zelvane::test::ScratchFolder;

namespace
{
// The raw files have no header, so this one value has to serve sox, ffmpeg's input options, the
// meter's format and the expected lengths alike.
constexpr int rate = 48000;

// One row of the table below. The synth text is appended to the sox command as it stands, and NAN
// in the expected values switches off the comparison with fixed numbers but not the one with
// ffmpeg.
struct ToolCase
{
    const char* name;
    int channels;
    // sox arguments after the output file, making the signal.
    const char* synth;
    double expectedMomentary; // NAN when only the cross-check applies
    double expectedShortTerm;
};

// Reads headerless 32-bit floats and sorts them by channel. Nothing in the file tells the number
// of channels, so the caller has to know it. A file that cannot be opened gives a signal without
// samples, which the callers' length assertions catch.
Signal32 readInterleaved(const std::string& path, int channels)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> data;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        data.push_back(v);
    // The integer division drops an incomplete last frame: 13 values in 6 channels give 2 samples
    // per channel.
    const int n = static_cast<int>(data.size()) / channels;
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = data[static_cast<size_t>(i) * channels + c];
    return s;
}

// The last momentary and short-term values ffmpeg reports.
bool ffmpegLoudness(const std::string& raw, int channels, const std::string& folder, double& momentary,
                    double& shortTerm)
{
    // The filter's measurements are attached to the frames as metadata and printed to this file as
    // key=value lines; the audio itself is discarded by the null output.
    const std::string log = folder + "/r128.txt";
    const std::string command = "ffmpeg -nostdin -hide_banner -v error -f f32le -ar " + std::to_string(rate) + " -ac " +
                                std::to_string(channels) + " -i " + raw +
                                " -af ebur128=metadata=1,ametadata=mode=print:file=" + log + " -f null -";
    if (runCommand(command) != 0)
        return false;
    std::ifstream in(log);
    std::string line;
    bool found = false;
    // The log repeats both keys as the signal proceeds. Each match overwrites the one before, so
    // the values left at the end are those for the end of the signal, like the meter's back().
    while (std::getline(in, line))
    {
        // With position 0, rfind tests just for the prefix. Both keys are 13 characters long, so
        // the number starts at index 13.
        if (line.rfind("lavfi.r128.M=", 0) == 0)
        {
            momentary = std::stod(line.substr(13));
            found = true;
        }
        else if (line.rfind("lavfi.r128.S=", 0) == 0)
            shortTerm = std::stod(line.substr(13));
    }
    return found;
}
} // namespace

TEST(ItuLoudnessTools, EbuSineCasesAndFfmpegAgree)
{
    // A machine without the tools skips the test instead of failing it.
    if (!zelvane::test::haveProgram("sox") || !zelvane::test::haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg is not installed";

    // In the first three rows the loudness equals the gain: a sine's mean square lies 3 dB below
    // its peak, and the second channel adds those 3 dB again. The weighting shifts the other
    // frequencies, so these rows rely on ffmpeg. The last row gives each of the six channels its
    // own tone, so that swapped or wrongly weighted channels would show.
    const ToolCase cases[] = {
        {"stereo 1 kHz at -23 dBFS", 2, "synth 6 sine 1000 gain -23", -23.0, -23.0},
        {"stereo 1 kHz at -33 dBFS", 2, "synth 6 sine 1000 gain -33", -33.0, -33.0},
        {"stereo 1 kHz at -20 dBFS", 2, "synth 6 sine 1000 gain -20", -20.0, -20.0},
        {"stereo 100 Hz", 2, "synth 6 sine 100 gain -20", NAN, NAN},
        {"stereo 60 Hz", 2, "synth 6 sine 60 gain -20", NAN, NAN},
        {"stereo 5 kHz", 2, "synth 6 sine 5000 gain -20", NAN, NAN},
        {"stereo 12 kHz", 2, "synth 6 sine 12000 gain -20", NAN, NAN},
        {"stereo pink noise", 2, "synth 6 pinknoise gain -20", NAN, NAN},
        {"5.1 tones", 6, "synth 6 sine 100 sine 500 sine 1000 sine 60 sine 3000 sine 8000 gain -20", NAN, NAN},
    };

    ScratchFolder folder;
    const std::string raw = folder.child("case.raw");
    const std::string format = "-r " + std::to_string(rate) + " -e floating-point -b 32 -t raw ";
    for (const ToolCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // -R keeps the pink noise the same from run to run and -D turns dithering off. Each case
        // overwrites the same raw file, which is read by the meter and by ffmpeg before the next
        // case starts.
        ASSERT_EQ(runCommand("sox -R -D -V1 -n -c " + std::to_string(c.channels) + " " + format + raw + " " + c.synth),
                  0);
        const Signal32 signal = readInterleaved(raw, c.channels);
        // Six seconds fill the 3 s window with steady signal well before the last value is taken.
        ASSERT_EQ(signal.getNumSamples(), 6 * rate);

        AudioFormat audioFormat;
        audioFormat.createDefaultChannelMapping(c.channels);
        audioFormat.setSampleRate(rate);
        ItuLoudness meter;
        meter.setFormat(audioFormat);
        for (int start = 0; start < signal.getNumSamples(); start += 4096)
            meter.measure(signal.extractSection(start, std::min(4096, signal.getNumSamples() - start)));
        const double momentary = meter.getMomentaryValues().back();
        const double shortTerm = meter.getShortTermValues().back();

        if (!std::isnan(c.expectedMomentary))
        {
            EXPECT_NEAR(momentary, c.expectedMomentary, 0.1);
            EXPECT_NEAR(shortTerm, c.expectedShortTerm, 0.1);
            // The tone is steady, so the maximum must agree with the last value; a burst from the
            // filters at the onset would raise it.
            EXPECT_NEAR(meter.getMaximumShortTerm(), c.expectedShortTerm, 0.1);
        }
        double ffMomentary = 0.0, ffShortTerm = 0.0;
        ASSERT_TRUE(ffmpegLoudness(raw, c.channels, folder.path(), ffMomentary, ffShortTerm));
        EXPECT_NEAR(momentary, ffMomentary, 0.1);
        EXPECT_NEAR(shortTerm, ffShortTerm, 0.1);
    }
}

TEST(ItuLoudnessTools, EbuAlternatingShortTermCase)
{
    if (!zelvane::test::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";

    // Five periods of 1.34 s at -20 dBFS and 1.66 s at -30 dBFS: every full 3 s window is -23 LUFS.
    ScratchFolder folder;
    const std::string wav = "-r 48000 -c 2 -e floating-point -b 32 ";
    // At 48 kHz the two parts are 64320 and 79680 samples, together exactly 144000, so the period
    // fits the 3 s window. The mean power is (1.34 * 0.01 + 1.66 * 0.001) / 3 = 0.00502, which is
    // -23.0 dB.
    ASSERT_EQ(runCommand("sox -D -V1 -n " + wav + folder.child("a.wav") + " synth 1.34 sine 1000 gain -20"), 0);
    ASSERT_EQ(runCommand("sox -D -V1 -n " + wav + folder.child("b.wav") + " synth 1.66 sine 1000 gain -30"), 0);
    ASSERT_EQ(runCommand("sox -D -V1 " + folder.child("a.wav") + " " + folder.child("b.wav") + " -t raw " +
                         folder.child("case.raw") + " repeat 4"),
              0);
    const Signal32 signal = readInterleaved(folder.child("case.raw"), 2);
    // "repeat 4" adds four repetitions to the first pass, which makes five periods of 3 s.
    ASSERT_EQ(signal.getNumSamples(), 15 * rate);

    AudioFormat audioFormat;
    audioFormat.createDefaultChannelMapping(2);
    audioFormat.setSampleRate(rate);
    ItuLoudness meter;
    meter.setFormat(audioFormat);
    // All 15 s go in with a single call, so the meter has to split them into its 150 steps itself.
    meter.measure(signal);
    const std::vector<float>& values = meter.getShortTermValues();
    ASSERT_EQ(values.size(), 150u);
    // A short-term window spans 30 steps and the first value sees nothing but silence, so the
    // early windows still reach back before the signal. From index 31 on they are filled and hold
    // one whole period, wherever in it they begin.
    for (size_t i = 31; i < values.size(); ++i)
        EXPECT_NEAR(values[i], -23.0f, 0.1f) << i;
    // The partly silent windows at the start contain less energy than a whole period, so they
    // cannot raise the maximum above -23.
    EXPECT_NEAR(meter.getMaximumShortTerm(), -23.0f, 0.1f);
}
} // namespace ituLoudnessToolsTest
