/*
 * Checks which device channels the engine opens for a given channel map and which samples then
 * travel over them. The first tests look at the maps alone: their defaults and their repair by
 * validateChannelMap. The later ones write a map into a fresh engine, arm a writer or connect a
 * source, compare the device's open channels with the expected ones, then run four cycles and
 * compare the audio sample by sample. The map has to be in place before arm or connectSource,
 * because the open channels are checked right after that call.
 */
#include "tests/engine/ChannelSignals.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using velmor::audio::AudioIO;

namespace audioIOChannelMapTest
{
using namespace zelvane::test;

namespace
{
// Keys of the channel maps; the values are device channels counted from 0, with -1 for no channel.
constexpr int M = 1, L = 2, R = 3;

// Copies the map so that one comparison covers ids and values: a missing or additional id fails as
// well as a wrong channel.
std::map<int, int> entries(const velmor::PropertyContainer& map)
{
    std::map<int, int> result;
    // No case expects -100, so a listed id that falls back to it fails the comparison.
    for (const int id : map.getPropertyIds())
        result[id] = map.getProperty<int>(id, -100);
    return result;
}

velmor::audio::AudioFormat monoFormat()
{
    velmor::audio::AudioFormat format;
    format.setSpeakers({velmor::audio::SpeakerId::mono});
    format.updateSpeakerDescriptions();
    format.setSampleRate(48000);
    return format;
}
} // namespace

TEST(AudioIOChannelMap, NewEngineHoldsTheDefaultMaps)
{
    TestEngine engine;
    EXPECT_EQ(entries(engine.io->m_inputChannelMap), (std::map<int, int>{{M, 0}, {L, 0}, {R, 1}}));
    EXPECT_EQ(entries(engine.io->m_outputChannelMap), (std::map<int, int>{{L, 0}, {R, 1}}));
}

TEST(AudioIOChannelMap, ValidationNeverLeavesARouteToAMissingChannel)
{
    struct Case
    {
        int channels;
        std::map<int, int> before;
        std::map<int, int> after;
    };
    // A channel the device lacks goes back to the id's default, limited to the last channel: with
    // two channels R 2 becomes 1, with one channel R 1 becomes 0. An existing -1 stays, but -5 is
    // replaced. With no channels, or for an id without a default such as 4, the result is -1.
    // Absent ids are not added.
    const Case cases[] = {
        {2, {{M, 0}, {L, 0}, {R, 1}}, {{M, 0}, {L, 0}, {R, 1}}},
        {1, {{M, 0}, {L, 0}, {R, 1}}, {{M, 0}, {L, 0}, {R, 0}}},
        {2, {{M, 7}, {L, 5}, {R, 2}}, {{M, 0}, {L, 0}, {R, 1}}},
        {4, {{L, 2}, {R, 3}}, {{L, 2}, {R, 3}}},
        {2, {{L, -1}, {R, -5}}, {{L, -1}, {R, 1}}},
        {0, {{L, 0}, {R, 1}}, {{L, -1}, {R, -1}}},
        {1, {{4, 3}}, {{4, -1}}},
    };
    for (const auto& c : cases)
    {
        velmor::PropertyContainer map;
        for (const auto& [id, value] : c.before)
            map.setProperty(id, value, false);
        AudioIO::validateChannelMap(map, c.channels);
        EXPECT_EQ(entries(map), c.after) << c.channels;
        // With zero channels the bound is 0, so only negative values pass.
        for (const auto& [id, value] : entries(map))
            EXPECT_LT(value, std::max(c.channels, 0)) << c.channels << " " << id;
    }
}

TEST(AudioIOChannelMap, InputMapDecidesWhatIsOpenedAndRecorded)
{
    struct Case
    {
        const char* name;
        int deviceInputs;
        bool mono;
        std::map<int, int> map;
        std::vector<int> recordedFrom; // device input per recorded channel
        std::vector<int> opened;
    };
    // An empty map keeps the engine's defaults. Two ids on the same input open it once, yet both
    // recorded channels receive it.
    const Case cases[] = {
        {"stereo", 2, false, {}, {0, 1}, {0, 1}},
        {"swapped", 2, false, {{L, 1}, {R, 0}}, {1, 0}, {0, 1}},
        {"both from 0", 2, false, {{L, 0}, {R, 0}}, {0, 0}, {0}},
        {"mono device", 1, false, {}, {0, 0}, {0}},
        {"upper pair", 4, false, {{L, 2}, {R, 3}}, {2, 3}, {2, 3}},
        {"mono take", 2, true, {{M, 1}}, {1}, {1}},
    };
    for (const auto& c : cases)
    {
        TestDeviceConfig config = deviceAt48k(512);
        config.inputs = c.deviceInputs;
        TestEngine engine(config);
        for (const auto& [id, value] : c.map)
            engine.io->m_inputChannelMap.setProperty(id, value, false);
        auto writer = std::make_shared<CapturingWriter>();
        ASSERT_TRUE(engine.io->arm(c.mono ? monoFormat() : formatOf(2, 48000), writer)) << c.name;
        // One bit per device channel: {2, 3} sets bits 2 and 3.
        juce::BigInteger opened;
        for (const int channel : c.opened)
            opened.setBit(channel);
        EXPECT_EQ(engine.device().getActiveInputChannels(), opened) << c.name;
        engine.device().setInputGenerator(channelLevelInput(opened));
        ASSERT_TRUE(engine.io->record());
        for (int i = 0; i < 4; ++i)
            engine.cycle();
        engine.io->stopRecording();
        for (size_t k = 0; k < c.recordedFrom.size(); ++k)
            EXPECT_EQ(writer->channel(static_cast<int>(k)), channelLevelRun(0, 4 * 512, c.recordedFrom[k]))
                << c.name << " " << k;
        // The channel after the last expected one must hold nothing, so a take with too many
        // channels fails.
        EXPECT_TRUE(writer->channel(static_cast<int>(c.recordedFrom.size())).empty()) << c.name;
    }
}

TEST(AudioIOChannelMap, OutputMapDecidesWhatIsOpenedAndPlayed)
{
    struct Case
    {
        const char* name;
        int deviceOutputs;
        int sourceChannels;
        std::map<int, int> map;
        std::vector<int> playedFrom; // source channel per opened output, -1 for silence
        std::vector<int> opened;
    };
    // The capture lists opened outputs only, in ascending order: for "upper pair" its first entry
    // is device output 2, playing source channel 0.
    const Case cases[] = {
        {"stereo", 2, 2, {}, {0, 1}, {0, 1}},
        {"swapped", 2, 2, {{L, 1}, {R, 0}}, {1, 0}, {0, 1}},
        {"upper pair", 4, 2, {{L, 2}, {R, 3}}, {0, 1}, {2, 3}},
        {"mono source", 2, 1, {}, {0, 0}, {0, 1}},
        {"right nowhere", 2, 2, {{R, -1}}, {0}, {0}},
    };
    for (const auto& c : cases)
    {
        TestDeviceConfig config = deviceAt48k(512);
        config.outputs = c.deviceOutputs;
        TestEngine engine(config);
        for (const auto& [id, value] : c.map)
            engine.io->m_outputChannelMap.setProperty(id, value, false);
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(c.sourceChannels, 48000, 1 << 20))) << c.name;
        juce::BigInteger opened;
        for (const int channel : c.opened)
            opened.setBit(channel);
        EXPECT_EQ(engine.device().getActiveOutputChannels(), opened) << c.name;
        engine.io->play(0, {}, false);
        // Capturing starts before the first cycle, so the expected ramp begins at source frame 0.
        engine.device().startCapture();
        for (int i = 0; i < 4; ++i)
            engine.cycle();
        const auto& capture = engine.device().getCapture();
        ASSERT_EQ(capture.size(), c.playedFrom.size()) << c.name;
        for (size_t k = 0; k < c.playedFrom.size(); ++k)
            EXPECT_EQ(capture[k], rampRun(0, 4 * 512, c.playedFrom[k])) << c.name << " " << k;
    }
}
} // namespace audioIOChannelMapTest
