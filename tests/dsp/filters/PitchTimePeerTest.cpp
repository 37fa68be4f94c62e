// Pitch shifting and time stretching side by side with the rubberband command-line tool, which
// nobody here wrote, on the same music-like material. The methods differ, so each result is
// checked against the expected ratio on its own and the figures go to the test log.

#include "dsp/filters/PitchScaleModification.h"
#include "dsp/filters/TimeScaleModification.h"
#include "tests/dsp/filters/PitchTimeTestSupport.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

namespace zelvane::test::pitchTimePeerTest
{
namespace
{
using velmor::audio::PitchScaleModification;
using velmor::audio::Signal32;
using velmor::audio::TimeScaleModification;

constexpr double rate = 44100.0;
constexpr int seconds = 6;

void writeRaw(const std::string& path, const Signal32& s)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.getReadPointer(0)),
              sizeof(float) * static_cast<size_t>(s.getNumSamples()));
}

/** The material through rubberband with the given options, read back as floats. */
std::vector<float> throughPeer(const ScratchFolder& folder, const Signal32& material, const std::string& options)
{
    writeRaw(folder.child("in.raw"), material);
    EXPECT_EQ(runCommand("sox -t f32 -r 44100 -c 1 " + folder.child("in.raw") + " " + folder.child("in.wav")), 0);
    EXPECT_EQ(runCommand("rubberband -q " + options + " " + folder.child("in.wav") + " " + folder.child("out.wav") +
                         " > /dev/null 2>&1"),
              0);
    EXPECT_EQ(runCommand("sox " + folder.child("out.wav") + " -t f32 " + folder.child("out.raw")), 0);
    return readFloats(folder.child("out.raw"));
}

class PitchTimePeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveProgram("rubberband") || !haveProgram("sox"))
            GTEST_SKIP() << "rubberband or sox is not installed";
    }
    ScratchFolder folder;
    const Signal32 material = harmonicNotes(1, seconds * 44100, rate);
};

TEST_F(PitchTimePeer, PitchRatioOfHarmonicNotes)
{
    const double source = dominantFrequency(material.getReadPointer(0) + 44100, 16, rate);
    for (int semitones : {-7, 7})
    {
        SCOPED_TRACE(semitones);
        const double expected = std::pow(2.0, semitones / 12.0);
        PitchScaleModification shifter;
        ASSERT_TRUE(shifter.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        shifter.setParameterValue(PitchScaleModification::maintainTimbre, 0.0f, nullptr, false);
        shifter.setParameterValue(PitchScaleModification::transposeInterval, 7.0f, nullptr, false);
        shifter.setParameterValue(PitchScaleModification::transposeDirection,
                                  semitones < 0 ? PitchScaleModification::down : PitchScaleModification::up, nullptr,
                                  false);
        const Signal32 ours = processInBlocks(shifter, material, 1024);
        ASSERT_GT(ours.getNumSamples(), 44100 + (1 << 16));
        const double ourRatio = dominantFrequency(ours.getReadPointer(0) + 44100, 16, rate) / source;

        const auto peer = throughPeer(folder, material, "-p " + std::to_string(semitones));
        ASSERT_GT(peer.size(), static_cast<size_t>(44100 + (1 << 16)));
        const double peerRatio = dominantFrequency(peer.data() + 44100, 16, rate) / source;
        std::cout << semitones << " semitones, expected ratio " << expected << ": ours " << ourRatio << ", rubberband "
                  << peerRatio << std::endl;
        // The struck notes' sidebands limit the measure to about half a percent; a lone sine is
        // measured more finely in the pitch-shift tests.
        EXPECT_NEAR(ourRatio / expected, 1.0, 0.01);
        EXPECT_NEAR(peerRatio / expected, 1.0, 0.01);
        EXPECT_NEAR(ourRatio / peerRatio, 1.0, 0.005);
    }
}

TEST_F(PitchTimePeer, StretchedLengthAndPitchOfHarmonicNotes)
{
    const int length = material.getNumSamples();
    const double source = dominantFrequency(material.getReadPointer(0) + 44100, 15, rate);
    for (float factor : {50.0f, 200.0f})
    {
        SCOPED_TRACE(factor);
        const double ratio = factor / 100.0;
        TimeScaleModification stretch;
        ASSERT_TRUE(stretch.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        stretch.setParameterValue(TimeScaleModification::timeScaleFactor, factor, nullptr, false);
        const int delay = stretch.getProcessingInfo().processingDelay;
        // The host feeds silence for the delay to draw out the tail.
        const Signal32 padded = Signal32::concatenate(material, Signal32(1, delay, 0.0f));
        const Signal32 ours = processInBlocks(stretch, padded, 1024);
        const double ourError = (ours.getNumSamples() - ratio * length) / (ratio * length);
        const double ourPitch = dominantFrequency(ours.getReadPointer(0) + 44100, 15, rate) / source;

        std::ostringstream option;
        option << "-t " << ratio;
        const auto peer = throughPeer(folder, material, option.str());
        const double peerError = (static_cast<double>(peer.size()) - ratio * length) / (ratio * length);
        const double peerPitch = dominantFrequency(peer.data() + 44100, 15, rate) / source;
        std::cout << "factor " << ratio << ": length error ours " << 100.0 * ourError << " %, rubberband "
                  << 100.0 * peerError << " %; pitch ratio ours " << ourPitch << ", rubberband " << peerPitch
                  << std::endl;
        // Ours ends on a whole hop after the tail of silence.
        EXPECT_LT(std::abs(ourError), (ratio * delay + 2.0 * delay / 9.0) / (ratio * length) + 1e-9);
        EXPECT_LT(std::abs(peerError), 0.01);
        EXPECT_NEAR(ourPitch, 1.0, 0.01);
        EXPECT_NEAR(peerPitch, 1.0, 0.01);
    }
}
} // namespace
} // namespace zelvane::test::pitchTimePeerTest
