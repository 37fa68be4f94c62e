// Short examples of the echo, chorus, flanger and phaser at their defaults, each beside ffmpeg's
// aecho, chorus, flanger or aphaser on the same input, written as WAV files for a person to
// compare by ear. The designs differ; nothing here judges the sound.
#include "dsp/effects/Chorus.h"
#include "dsp/effects/Echo.h"
#include "dsp/effects/Modulation.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

namespace zelvane::test::delayEffectExamplesTest
{
namespace
{
using velmor::audio::Signal32;

constexpr double rate = 48000.0;
const std::string rawFormat = " -f f32le -ar 48000 -ac 2 ";

/** Plucked notes, one every half second: decaying harmonics, the right channel a fifth up. */
Signal32 plucks(int seconds)
{
    const double notes[] = {196.0, 246.9, 293.7, 392.0, 329.6, 261.6};
    Signal32 s(2, seconds * 48000, 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < s.getNumSamples(); ++k)
        {
            const int note = k / 24000;
            const double t = (k % 24000) / rate;
            const double f = notes[note % 6] * (c == 1 ? 1.5 : 1.0);
            double v = 0.0;
            for (int h = 1; h <= 6; ++h)
                v += std::sin(2.0 * 3.14159265358979323846 * f * h * t) / h;
            s.getWritePointer(c)[k] = static_cast<float>(0.15 * v * std::exp(-5.0 * t));
        }
    return s;
}

int64_t fileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

struct Example
{
    const char* name;
    std::function<std::unique_ptr<velmor::audio::BaseAudioProcessor>()> make;
    const char* ffmpegFilter;
};

TEST(DelayEffectExamples, OursAndFfmpegsAreWrittenSideBySide)
{
    // A test dependency (the Debian package the set-up installs): missing, the comparison fails.
    ASSERT_TRUE(haveProgram("ffmpeg")) << "ffmpeg is not installed";
    const std::string folder = ZELVANE_EFFECT_EXAMPLES_DIR;
    std::filesystem::create_directories(folder);
    ScratchFolder scratch;
    const Signal32 in = plucks(3);
    const std::string inRaw = scratch.child("in.raw");
    writeInterleavedFloats(inRaw, in);
    const std::string toWave = " -c:a pcm_s16le -bitexact -y ";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -hide_banner -loglevel error" + rawFormat + "-i " + inRaw + toWave + folder +
                         "/input.wav"),
              0);

    const Example examples[] = {
        {"echo", [] { return std::make_unique<velmor::audio::Echo>(); }, "aecho=0.8:0.9:100:0.3"},
        {"chorus", [] { return std::make_unique<velmor::audio::Chorus>(); },
         "chorus=0.5:0.9:50|60|40|55:0.4|0.32|0.3|0.35:0.25|0.4|0.3|0.35:2|2.3|1.3|1.8"},
        {"flanger", [] { return std::make_unique<velmor::audio::Modulation>(); }, "flanger"},
        {"phaser",
         []
         {
             auto m = std::make_unique<velmor::audio::Modulation>();
             m->setParameterValue(velmor::audio::Modulation::effectModeIndex, 1.0f, nullptr, false);
             return m;
         },
         "aphaser"},
    };
    for (const Example& e : examples)
    {
        auto processor = e.make();
        ASSERT_TRUE(processor->setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        const std::string raw = scratch.child(std::string(e.name) + ".raw");
        writeInterleavedFloats(raw, processInBlocks(*processor, in));
        const std::string ours = folder + "/zelvane-" + e.name + ".wav";
        const std::string theirs = folder + "/ffmpeg-" + e.name + ".wav";
        ASSERT_EQ(runCommand("ffmpeg -nostdin -hide_banner -loglevel error" + rawFormat + "-i " + raw + toWave + ours),
                  0);
        ASSERT_EQ(runCommand("ffmpeg -nostdin -hide_banner -loglevel error" + rawFormat + "-i " + inRaw + " -af '" +
                             e.ffmpegFilter + "'" + toWave + theirs),
                  0);
        // 16-bit stereo after a 44-byte header, as long as the input.
        EXPECT_EQ(fileSize(ours), 44 + 4 * int64_t(in.getNumSamples())) << ours;
        EXPECT_GT(fileSize(theirs), 44) << theirs;
    }
}
} // namespace
} // namespace zelvane::test::delayEffectExamplesTest
