/*
 * Checks how AudioIO reads a stored set-up from XML, applies it to a device and writes it back.
 * Stored text goes into the AudioIO constructor, which already fills the channel maps and the
 * fixed-rate flag. initialize() then opens a test device, and the tests compare maps, buffer size,
 * rate and alerts with what the text asked for. createStateXml() closes the circle by turning the
 * state back into XML. The map constants and the XML snippet at the top serve several tests and
 * describe the same routes, so they must change together.
 */
#include "core/properties/PropertiesXml.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using velmor::audio::AudioIO;

namespace audioIOSetupTest
{
using namespace zelvane::test;

namespace
{
// Property ids of the channel maps. The XML texts below spell them out as ID="1" to ID="3", so
// these numbers have to match.
constexpr int M = 1, L = 2, R = 3;

// Flattens a channel map into a std::map, so that one comparison covers ids and values and a
// missing or surplus id fails too.
std::map<int, int> entries(const velmor::PropertyContainer& map)
{
    // The fallback of -100 equals no channel number expected in these tests, so an entry that
    // yields it shows up as a mismatch.
    std::map<int, int> result;
    for (const int id : map.getPropertyIds())
        result[id] = map.getProperty<int>(id, -100);
    return result;
}

const std::map<int, int> defaultInputs{{M, 0}, {L, 0}, {R, 1}};
const std::map<int, int> defaultOutputs{{L, 0}, {R, 1}};
// Every value differs from its default counterpart, so a test that finds these routes knows they
// came from the stored set-up and not from the defaults.
const std::map<int, int> swappedInputs{{M, 1}, {L, 1}, {R, 0}};
const std::map<int, int> swappedOutputs{{L, 1}, {R, 0}};

// XML form of swappedInputs and swappedOutputs without a root element, so that each test can put
// it under a root of its choice.
const char* swappedMaps = "<INPUT-CHANNELMAP><PROPERTY ID=\"1\" VALUE=\"1\"/><PROPERTY ID=\"2\" VALUE=\"1\"/>"
                          "<PROPERTY ID=\"3\" VALUE=\"0\"/></INPUT-CHANNELMAP>"
                          "<OUTPUT-CHANNELMAP><PROPERTY ID=\"2\" VALUE=\"1\"/><PROPERTY ID=\"3\" VALUE=\"0\"/>"
                          "</OUTPUT-CHANNELMAP>";

// Builds a DEVICESETUP element naming the test device for both directions. The fixed part ends in
// a space, so extra attributes can be appended directly; an empty string gives an element with the
// names alone.
juce::String deviceSetup(const juce::String& attributes)
{
    return "<DEVICESETUP deviceType=\"Test\" audioOutputDeviceName=\"Test device\" "
           "audioInputDeviceName=\"Test device\" " +
           attributes + "/>";
}
} // namespace

TEST(AudioIOSetup, FirstStartOpensTwoOutputsNoInputsAndDefaultMaps)
{
    TestEngine engine;
    ASSERT_TRUE(engine.io->initialize()) << engine.io->getLastError();
    EXPECT_EQ(engine.device().getActiveInputChannels().countNumberOfSetBits(), 0);
    EXPECT_EQ(engine.device().getActiveOutputChannels().countNumberOfSetBits(), 2);
    EXPECT_EQ(entries(engine.io->m_inputChannelMap), defaultInputs);
    EXPECT_EQ(entries(engine.io->m_outputChannelMap), defaultOutputs);
}

TEST(AudioIOSetup, StoredSetupComesBackWhole)
{
    // Declared outside the inner block because the first engine is destroyed at its end: the
    // string is all that passes from the first run to the second.
    juce::String stored;
    {
        TestEngine first;
        for (const auto& [id, value] : swappedInputs)
            first.io->m_inputChannelMap.setProperty(id, value, false);
        for (const auto& [id, value] : swappedOutputs)
            first.io->m_outputChannelMap.setProperty(id, value, false);
        first.io->setSampleRateFixed(true);
        ASSERT_TRUE(first.io->connectSource(std::make_shared<RampReader>(2, 44100, 1 << 20)));
        // The buffer size is changed at the device manager, not through AudioIO, so
        // createStateXml() has to pick up 1024 from the manager's current set-up.
        auto setup = first.devices.manager.getAudioDeviceSetup();
        setup.bufferSize = 1024;
        ASSERT_EQ(first.devices.manager.setAudioDeviceSetup(setup, true), "");
        std::unique_ptr<juce::XmlElement> state(first.io->createStateXml());
        ASSERT_EQ(state->getTagName(), "AUDIO-IO");
        // The positions matter: input map, output map, then device set-up. The count is asserted
        // first because getChildElement(2) returns null when there are fewer children, and the
        // checks below dereference it.
        ASSERT_EQ(state->getNumChildElements(), 3);
        EXPECT_EQ(state->getChildElement(0)->getTagName(), "INPUT-CHANNELMAP");
        EXPECT_EQ(state->getChildElement(1)->getTagName(), "OUTPUT-CHANNELMAP");
        const auto* device = state->getChildElement(2);
        EXPECT_EQ(device->getTagName(), "DEVICESETUP");
        EXPECT_EQ(device->getStringAttribute("audioDeviceBufferSize"), "1024");
        EXPECT_EQ(device->getStringAttribute("audioFixedSampleRate"), "1");
        stored = state->toString();
    }
    // Must be declared before io: locals are destroyed in reverse order, so the manager outlives
    // the AudioIO that was given it.
    TestDevices devices;
    AudioIO io(devices.manager, AudioIO::Threads::manual, stored);
    ASSERT_TRUE(io.initialize()) << io.getLastError();
    EXPECT_EQ(entries(io.m_inputChannelMap), swappedInputs);
    EXPECT_EQ(entries(io.m_outputChannelMap), swappedOutputs);
    EXPECT_TRUE(io.isSampleRateFixed());
    EXPECT_EQ(devices.device()->getCurrentBufferSizeSamples(), 1024);
    EXPECT_EQ(devices.device()->getCurrentSampleRate(), 44100.0);
    // A stored input map opens no inputs by itself; playback alone runs with outputs only.
    EXPECT_EQ(devices.device()->getActiveInputChannels().countNumberOfSetBits(), 0);
}

// Each damaged part is replaced on its own. A text that is refused as a whole gives default maps,
// while a bad device element leaves the maps beside it in force, and the device opens in every
// case.
TEST(AudioIOSetup, DamagedSetupsFallBackToDefaultsAndKeepTheRest)
{
    struct Case
    {
        const char* name;
        juce::String text;
        std::map<int, int> inputs;
        std::map<int, int> outputs;
        int bufferSize;
        double rate; // 0: whatever the device offers first
    };
    const juce::String maps = swappedMaps;
    // In "malformed map entries" the input "banana" leaves R at its default 1, L takes the valid
    // 1, the entries with ID 99, "x" or none are dropped, and M stays 0. On the output side "x9"
    // leaves L at 0, but -1 is accepted for R. In "routes beyond the device" 7 and 12 are numbers,
    // yet both fall back to the defaults. Buffer sizes of 64, 99999999 and "lots" all end at 512,
    // whereas 256 is taken over.
    const Case cases[] = {
        {"nothing", "", defaultInputs, defaultOutputs, 512, 0},
        {"not XML", "<AUDIO-IO><INPUT-CHANNELMAP>", defaultInputs, defaultOutputs, 512, 0},
        {"doctype", "<!DOCTYPE a [<!ENTITY e \"x\">]><AUDIO-IO>" + maps + "</AUDIO-IO>", defaultInputs, defaultOutputs,
         512, 0},
        {"other root", "<SOMETHING>" + maps + "</SOMETHING>", defaultInputs, defaultOutputs, 512, 0},
        {"lower-case names",
         "<audio-io>" +
             maps.replace("INPUT-CHANNELMAP", "input-channelmap").replace("OUTPUT-CHANNELMAP", "Output-ChannelMap") +
             "</audio-io>",
         swappedInputs, swappedOutputs, 512, 0},
        {"unknown driver", "<AUDIO-IO>" + maps + "<DEVICESETUP deviceType=\"NoSuchDriver\"/></AUDIO-IO>", swappedInputs,
         swappedOutputs, 512, 0},
        {"unknown device",
         "<AUDIO-IO>" + maps + "<DEVICESETUP deviceType=\"Test\" audioOutputDeviceName=\"Gone\"/></AUDIO-IO>",
         swappedInputs, swappedOutputs, 512, 0},
        {"impossible rate", "<AUDIO-IO>" + maps + deviceSetup("audioDeviceRate=\"-5\"") + "</AUDIO-IO>", swappedInputs,
         swappedOutputs, 512, 0},
        {"huge rate", "<AUDIO-IO>" + maps + deviceSetup("audioDeviceRate=\"1e300\"") + "</AUDIO-IO>", swappedInputs,
         swappedOutputs, 512, 0},
        {"good rate", "<AUDIO-IO>" + maps + deviceSetup("audioDeviceRate=\"48000\"") + "</AUDIO-IO>", swappedInputs,
         swappedOutputs, 512, 48000},
        {"small buffer", "<AUDIO-IO>" + deviceSetup("audioDeviceBufferSize=\"64\"") + "</AUDIO-IO>", defaultInputs,
         defaultOutputs, 512, 0},
        {"huge buffer", "<AUDIO-IO>" + deviceSetup("audioDeviceBufferSize=\"99999999\"") + "</AUDIO-IO>", defaultInputs,
         defaultOutputs, 512, 0},
        {"text buffer", "<AUDIO-IO>" + deviceSetup("audioDeviceBufferSize=\"lots\"") + "</AUDIO-IO>", defaultInputs,
         defaultOutputs, 512, 0},
        {"good buffer", "<AUDIO-IO>" + deviceSetup("audioDeviceBufferSize=\"256\"") + "</AUDIO-IO>", defaultInputs,
         defaultOutputs, 256, 0},
        {"malformed map entries",
         "<AUDIO-IO><INPUT-CHANNELMAP><PROPERTY ID=\"3\" VALUE=\"banana\"/><PROPERTY ID=\"2\" VALUE=\"1\"/>"
         "<PROPERTY ID=\"99\" VALUE=\"4\"/><PROPERTY ID=\"x\" VALUE=\"0\"/><PROPERTY VALUE=\"1\"/></INPUT-CHANNELMAP>"
         "<OUTPUT-CHANNELMAP><PROPERTY ID=\"2\" VALUE=\"x9\"/><PROPERTY ID=\"3\" VALUE=\"-1\"/></OUTPUT-CHANNELMAP>"
         "</AUDIO-IO>",
         {{M, 0}, {L, 1}, {R, 1}},
         {{L, 0}, {R, -1}},
         512,
         0},
        {"routes beyond the device",
         "<AUDIO-IO><INPUT-CHANNELMAP><PROPERTY ID=\"2\" VALUE=\"7\"/></INPUT-CHANNELMAP>"
         "<OUTPUT-CHANNELMAP><PROPERTY ID=\"3\" VALUE=\"12\"/></OUTPUT-CHANNELMAP></AUDIO-IO>",
         defaultInputs, defaultOutputs, 512, 0},
    };
    for (const auto& c : cases)
    {
        // A new manager for each case, so that no device or set-up opened by one case can hide a
        // failure in the next.
        TestDevices devices;
        AudioIO io(devices.manager, AudioIO::Threads::manual, c.text);
        ASSERT_TRUE(io.initialize()) << c.name << ": " << io.getLastError();
        // Asserted because the checks below call through this pointer.
        ASSERT_NE(devices.device(), nullptr) << c.name;
        EXPECT_EQ(entries(io.m_inputChannelMap), c.inputs) << c.name;
        EXPECT_EQ(entries(io.m_outputChannelMap), c.outputs) << c.name;
        EXPECT_EQ(devices.device()->getCurrentBufferSizeSamples(), c.bufferSize) << c.name;
        // Cases with rate 0 still have to end on a rate the device offers, which is what rules out
        // -5 and 1e300 being passed through.
        const auto rates = devices.device()->getAvailableSampleRates();
        EXPECT_TRUE(rates.contains(devices.device()->getCurrentSampleRate())) << c.name;
        if (c.rate > 0)
        {
            EXPECT_EQ(devices.device()->getCurrentSampleRate(), c.rate) << c.name;
        }
        EXPECT_EQ(devices.device()->getActiveInputChannels().countNumberOfSetBits(), 0) << c.name;
    }
}

TEST(AudioIOSetup, AFixedRateKeepsTheDeviceRateOtherwiseTheDeviceFollowsTheSource)
{
    // The device first opens at 48000 for the first source. When the 44100 source arrives it stays
    // at 48000 if the rate is fixed and moves to 44100 if not, so the flag has to be set before
    // that second connectSource.
    for (const bool fixed : {true, false})
    {
        TestEngine engine;
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, 1 << 20)));
        ASSERT_EQ(engine.device().getCurrentSampleRate(), 48000.0);
        engine.io->setSampleRateFixed(fixed);
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 44100, 1 << 20)));
        EXPECT_EQ(engine.device().getCurrentSampleRate(), fixed ? 48000.0 : 44100.0) << fixed;
        // A rate the device lacks opens the nearest that it has.
        engine.io->setSampleRateFixed(false);
        // 47000 is 1000 away from 48000 but 2900 from 44100, so 48000 is expected in both passes.
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 47000, 1 << 20)));
        EXPECT_EQ(engine.device().getCurrentSampleRate(), 48000.0) << fixed;
    }
}

// The first failed opening of a run shows one alert with the device's message, then falls back;
// a device that stays missing raises no second one.
TEST(AudioIOSetup, TheFirstFailedOpeningShowsOneAlertAndFallsBack)
{
    // While this object lives, translated texts come back in angle brackets, which the title check
    // below relies on to show that the title was translated.
    MarkedTranslation marks;
    struct Case
    {
        const char* name;
        bool noDevices;
        juce::String text;
        bool opens;
        int alerts;
    };
    const Case cases[] = {
        {"stored device", false, "<AUDIO-IO>" + deviceSetup("") + "</AUDIO-IO>", true, 0},
        {"nothing stored", false, "", true, 0},
        {"unknown device", false,
         "<AUDIO-IO><DEVICESETUP deviceType=\"Test\" audioOutputDeviceName=\"Gone\"/></AUDIO-IO>", true, 1},
        {"no device at all", true, "", false, 1},
        // A set-up stored while nothing was chosen names no device: nothing failed, the default
        // device opens, and no alarm says otherwise.
        {"stored set-up naming no device", false, "<AUDIO-IO><DEVICESETUP deviceType=\"Test\"/></AUDIO-IO>", true, 0},
    };
    for (const auto& c : cases)
    {
        TestDeviceConfig config;
        config.noDevices = c.noDevices;
        TestDevices devices(config);
        AudioIO io(devices.manager, AudioIO::Threads::manual, c.text);
        std::vector<std::pair<juce::String, juce::String>> alerts;
        // Collects the alerts in place of a dialog, so that their number and text can be checked.
        io.m_showDeviceAlert = [&alerts](const juce::String& title, const juce::String& message)
        { alerts.emplace_back(title, message); };
        EXPECT_EQ(io.initialize(), c.opens) << c.name;
        // Opening is tried twice before the alerts are counted: "no device at all" fails both
        // times and must still show only one.
        EXPECT_EQ(io.initialize(), c.opens) << c.name << ", again";
        // Has to be an assertion, since alerts.front() below needs at least one entry when the
        // device did not open.
        ASSERT_EQ(static_cast<int>(alerts.size()), c.alerts) << c.name;
        for (const auto& [title, message] : alerts)
        {
            EXPECT_EQ(title, "<Audio I/O Error>") << c.name;
            EXPECT_TRUE(message.isNotEmpty()) << c.name;
        }
        if (!c.opens)
        {
            EXPECT_EQ(io.getLastError(), alerts.front().second) << c.name;
        }
    }
}

// A run that never opens the device, or whose device never opens, writes back the stored set-up
// untouched; the stored maps are there from the start.
TEST(AudioIOSetup, ARunWithoutAnOpenDeviceKeepsTheStoredSetup)
{
    const juce::String stored = "<AUDIO-IO>" + juce::String(swappedMaps) +
                                deviceSetup("audioDeviceBufferSize=\"1024\" audioFixedSampleRate=\"1\" "
                                            "audioDeviceRate=\"44100.0\"") +
                                "</AUDIO-IO>";
    // The first pass never calls initialize(); the second calls it with no device present. Both
    // have to write back what was stored.
    for (const bool tryToOpen : {false, true})
    {
        TestDeviceConfig config;
        config.noDevices = tryToOpen;
        TestDevices devices(config);
        AudioIO io(devices.manager, AudioIO::Threads::manual, stored);
        io.m_showDeviceAlert = nullptr;
        // Read before initialize(), which shows that the constructor alone loads the maps and the
        // fixed-rate flag.
        EXPECT_EQ(entries(io.m_inputChannelMap), swappedInputs) << tryToOpen;
        EXPECT_EQ(entries(io.m_outputChannelMap), swappedOutputs) << tryToOpen;
        EXPECT_TRUE(io.isSampleRateFixed()) << tryToOpen;
        if (tryToOpen)
        {
            EXPECT_FALSE(io.initialize());
        }
        std::unique_ptr<juce::XmlElement> state(io.createStateXml());
        ASSERT_EQ(state->getNumChildElements(), 3);
        // Filled with the defaults first. These differ from the swapped routes in every entry, so
        // the comparison succeeds only if the XML supplies each value.
        velmor::PropertyContainer inputs, outputs;
        for (const auto& [id, value] : defaultInputs)
            inputs.setProperty(id, value, false);
        for (const auto& [id, value] : defaultOutputs)
            outputs.setProperty(id, value, false);
        velmor::PropertiesXml::propertiesFromXml(state->getChildElement(0), &inputs);
        velmor::PropertiesXml::propertiesFromXml(state->getChildElement(1), &outputs);
        EXPECT_EQ(entries(inputs), swappedInputs) << tryToOpen;
        EXPECT_EQ(entries(outputs), swappedOutputs) << tryToOpen;
        const auto* device = state->getChildElement(2);
        // Compared as text, so "44100.0" must come back exactly as it was stored.
        EXPECT_EQ(device->getStringAttribute("audioDeviceBufferSize"), "1024") << tryToOpen;
        EXPECT_EQ(device->getStringAttribute("audioFixedSampleRate"), "1") << tryToOpen;
        EXPECT_EQ(device->getStringAttribute("audioDeviceRate"), "44100.0") << tryToOpen;
        EXPECT_EQ(device->getStringAttribute("audioOutputDeviceName"), "Test device") << tryToOpen;
    }
}

TEST(AudioIOSetup, ARefusedStoredSetupGivesTheTranslatedReason)
{
    // The translator is global, so it is saved here and restored at the end. The loop uses EXPECT
    // and not ASSERT, because a fatal failure would return early and leave the marking translator
    // in place for later tests.
    const auto previous = velmor::localization::g_translator;
    velmor::localization::g_translator = [](const std::string& text) { return "<" + text + ">"; };
    // A refusal is made of two sentences translated separately, hence two pairs of brackets. An
    // empty AUDIO-IO element counts as valid and gives no error.
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"<!DOCTYPE a><AUDIO-IO/>",
         "<The stored audio setup cannot be used, the defaults apply.> <The XML document has a document type "
         "declaration, which is not accepted.>"},
        {"<SOMETHING/>", "<The stored audio setup cannot be used, the defaults apply.> <It holds no audio setup.>"},
        {"<AUDIO-IO/>", ""},
    };
    for (const auto& c : cases)
    {
        TestDevices devices;
        AudioIO io(devices.manager, AudioIO::Threads::manual, c.text);
        // The reason is available right after construction, without initialize().
        EXPECT_EQ(io.getLastError().toStdString(), c.error) << c.text;
    }
    velmor::localization::g_translator = previous;
}
} // namespace audioIOSetupTest
