/*
 * Runs the engine's AudioIO against a dummy JACK server and checks what the sound card side would
 * see. The first test wires the engine's two outputs to its own inputs, records while a ramp
 * plays, finds the ramp in the recording and compares it sample by sample, then works out the
 * round trip from the device frames at which playback and recording began. The second opens and
 * closes the device over and over and counts the openings that lack a channel. Both take their
 * device manager from the fixture, which skips them when the server is not running.
 */
#include "engine/devices/EngineDeviceManager.h"
#include "tests/engine/JackServerTest.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;

using namespace zelvane::test;

namespace
{
using AudioIOJack = JackServerTest;
} // namespace

TEST_F(AudioIOJack, PlaysAFileThroughJackAndRecordsItBackSampleExact)
{
    auto& manager = *jackManager;
    {
        AudioIO io(manager);
        constexpr int64_t length = 48000;
        auto reader = std::make_shared<RampReader>(2, 48000, length);
        ASSERT_TRUE(io.connectSource(reader)) << io.getLastError();
        auto writer = std::make_shared<CapturingWriter>();
        ASSERT_TRUE(io.arm(formatOf(2, 48000), writer)) << io.getLastError();
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->getCurrentSampleRate(), 48000.0);

        // Loop the engine's outputs back into its inputs, and nothing else into them.
        for (int c = 1; c <= 2; ++c)
        {
            const auto n = juce::String(c);
            // The result is ignored here because there may be no such connection to remove; the
            // connect that follows has to succeed.
            runTool({"jack_disconnect", "system:capture_" + n, "Zelvane:in_" + n});
            ASSERT_TRUE(runTool({"jack_connect", "Zelvane:out_" + n, "Zelvane:in_" + n})) << c;
        }

        // Recording starts before playback, so that the ramp's first sample cannot arrive before
        // anything is there to capture it.
        io.record();
        io.play(0, {0, length}, false);
        // Waits at most 400 × 50 ms = 20 s for one second of sound; the assertion after the loop
        // tells a finished playback from a timeout.
        for (int i = 0; i < 400 && io.getPlaybackState() != PlaybackState::Stopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(io.getPlaybackState(), PlaybackState::Stopped);
        // Let what is still under way come back round.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        io.stopRecording();
        io.disarm();
        const int64_t playedFrom = io.getPlaybackStartDeviceFrame();
        const int64_t recordedFrom = io.getRecordingStartDeviceFrame();
        ASSERT_GE(playedFrom, 0);
        ASSERT_GE(recordedFrom, 0);

        for (int c = 0; c < 2; ++c)
        {
            const auto recorded = writer->channel(c);
            // The first non-zero sample marks the ramp's start. This needs silence before it and a
            // ramp that does not begin with zero, otherwise the comparison below would be shifted.
            const auto first = std::find_if(recorded.begin(), recorded.end(), [](float s) { return s != 0.0f; });
            ASSERT_NE(first, recorded.end()) << "nothing came back on channel " << c;
            // An index into the recording, not yet the round trip, because the two sides start on
            // different device frames. With recording from frame 1000, 700 silent samples and
            // playback from frame 1500, the round trip is 1000 + 700 - 1500 = 200 frames.
            const auto latency = first - recorded.begin();
            ASSERT_GE(static_cast<int64_t>(recorded.size()), latency + length) << c;
            // Mismatches are counted instead of asserted one by one, so that a shifted recording
            // gives one message and not up to 48000.
            int64_t mismatches = 0, firstMismatch = -1;
            for (int64_t i = 0; i < length; ++i)
                if (recorded[static_cast<size_t>(latency + i)] != rampSample(i, c))
                {
                    ++mismatches;
                    if (firstMismatch < 0)
                        firstMismatch = i;
                }
            // The round trip: from the device frame at which the first sample was played to the
            // one at which it was captured again.
            const int64_t roundTrip = recordedFrom + latency - playedFrom;
            EXPECT_EQ(mismatches, 0) << "channel " << c << ", round trip " << roundTrip << ", first at "
                                     << firstMismatch;
            // A port looped back to its own client comes back one period later.
            EXPECT_EQ(roundTrip, DummyJackServer::periodFrames) << "channel " << c;
            for (size_t i = static_cast<size_t>(latency + length); i < recorded.size(); ++i)
                ASSERT_EQ(recorded[i], 0.0f) << "after the end, channel " << c << " at " << i;
            std::printf("channel %d: loopback of %lld frames\n", c,
                        static_cast<long long>(recordedFrom + latency - playedFrom));
        }
    }
}

// JACK shows a connection only from its next cycle: every opening still comes back with all the
// channels it connected active, for playback and for recording.
TEST_F(AudioIOJack, EveryOpeningHasAllItsChannelsActive)
{
    auto& manager = *jackManager;
    // Counted over the whole loop, so that a failure tells how many of the openings were
    // incomplete.
    int partial = 0;
    constexpr int openings = 60;
    for (int i = 0; i < openings; ++i)
    {
        AudioIO io(manager);
        ASSERT_TRUE(io.connectSource(std::make_shared<RampReader>(2, 48000, 48000))) << io.getLastError();
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        const bool outputs = device->getActiveOutputChannels().countNumberOfSetBits() == 2;
        ASSERT_TRUE(io.arm(formatOf(2, 48000), std::make_shared<CapturingWriter>()))
            << io.getLastError() << " at " << i;
        // Fetched again, since the device from before arm() need not be the current one any more.
        // The outputs are checked a second time because adding inputs must not cost them.
        device = manager.getCurrentAudioDevice();
        const bool inputs = device->getActiveInputChannels().countNumberOfSetBits() == 2 &&
                            device->getActiveOutputChannels().countNumberOfSetBits() == 2;
        if (!outputs || !inputs)
            ++partial;
        // Recording and source are let go before the device is closed, so that the next pass has
        // to open it anew.
        io.disarm();
        io.connectSource(nullptr);
        manager.closeAudioDevice();
    }
    EXPECT_EQ(partial, 0) << "of " << openings << " openings";
}
