// The audio device settings page on a dummy JACK server: the driver and device lists, an apply
// that opens JACK at a fixed rate and is stored, and a restart from what was stored. The test
// runs alone (tests/CMakeLists.txt), as the engine's JACK tests do.
#include "engine/devices/EngineDeviceManager.h"
#include "wizard/record/AudioDeviceSettingsComponent.h"

#include "gui/properties/TabbedPropertyEditor.h"
#include "tests/engine/JackServerTest.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using velmor::audio::AudioIO;

using velmor::wizard::AudioDeviceSettingsComponent;

using velmor::ui::PropertyEditor;
using velmor::ui::TabbedPropertyEditor;

using namespace zelvane::test;

namespace jackDeviceSettingsTest
{
namespace
{
// Takes over two hooks of the page so that no dialog appears: errors are collected, and the
// channel map editor is read instead of being shown.
class JackPage : public AudioDeviceSettingsComponent
{
public:
    using AudioDeviceSettingsComponent::AudioDeviceSettingsComponent;
    std::vector<juce::String> errors;
    juce::StringArray outputChoices;

protected:
    void showError(const juce::String& title, const juce::String& message) override
    {
        errors.push_back(title + ": " + message);
    }
    int runChannelMapEditor(TabbedPropertyEditor& editor) override
    {
        // Tab 1 holds the outputs. If the tab or its combo box is missing, nothing is collected
        // and the comparison in the test fails.
        auto* output = dynamic_cast<PropertyEditor*>(editor.getTabs().getTabContentComponent(1));
        if (auto* field = output != nullptr ? dynamic_cast<juce::ComboBox*>(output->getControlFor(2)) : nullptr)
            for (int i = 0; i < field->getNumItems(); ++i)
                outputChoices.add(field->getItemText(i));
        return 2;
    }
};

// A null control, or one that is not a combo box, gives an empty list.
juce::StringArray itemTexts(juce::Component* control)
{
    juce::StringArray texts;
    if (auto* field = dynamic_cast<juce::ComboBox*>(control))
        for (int i = 0; i < field->getNumItems(); ++i)
            texts.add(field->getItemText(i));
    return texts;
}

using AudioIOJackSettings = JackServerTest;
} // namespace

TEST_F(AudioIOJackSettings, ListsJackAppliesAFixedRateAndComesBackAfterARestart)
{
    auto& manager = *jackManager;
    juce::PropertySet settings;
    {
        // The page and the engine object live only in this block; the settings outside it carry
        // the setup over to the restart.
        AudioIO io(manager);
        JackPage page(&io, &settings, PropertyEditor::embeddedMode);
        EXPECT_EQ(page.getApplyButton(), nullptr) << "embedded: the host applies";
        EXPECT_TRUE(itemTexts(page.getControlFor(AudioDeviceSettingsComponent::driverId)).contains("JACK"));
        auto* jack = manager.getCurrentDeviceTypeObject();
        ASSERT_EQ(jack->getTypeName(), "JACK");
        const auto outputs = itemTexts(page.getControlFor(AudioDeviceSettingsComponent::outputDeviceId));
        EXPECT_EQ(outputs, jack->getDeviceNames(false));
        EXPECT_FALSE(outputs.isEmpty());
        // The server runs at a single rate, so the only choices are to adapt or to fix 48000.
        EXPECT_EQ(itemTexts(page.getControlFor(AudioDeviceSettingsComponent::sampleRateId)),
                  juce::StringArray({"Adapt sample rate to source audio", "48000"}));

        // Runs the channel map editor for the outputs, which fills outputChoices through the
        // override above.
        page.showChannelMap(false);
        // A temporary device supplies the real channel names. The editor has to offer them in the
        // same order, after an entry for no channel.
        auto device = page.createTemporaryDevice();
        ASSERT_NE(device, nullptr);
        auto expected = device->getOutputChannelNames();
        expected.insert(0, "Not assigned");
        EXPECT_EQ(page.outputChoices, expected);

        // No notification is sent, so apply has to read the chosen rate from the control itself.
        dynamic_cast<juce::ComboBox*>(page.getControlFor(AudioDeviceSettingsComponent::sampleRateId))
            ->setText("48000", juce::dontSendNotification);
        page.apply();
        // The message is built only when the assertion fails, so errors[0] is not read while the
        // list is empty.
        ASSERT_TRUE(page.errors.empty()) << page.errors[0];
        ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ(manager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
        EXPECT_TRUE(io.isSampleRateFixed());
    }
    const auto stored = settings.getXmlValue("AUDIOSETUP");
    ASSERT_TRUE(stored);
    const auto* setup = stored->getChildByName("DEVICESETUP");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->getStringAttribute("deviceType"), "JACK");
    EXPECT_EQ(setup->getIntAttribute("audioFixedSampleRate"), 1);

    // The device is closed first, so that it can be open again below only because the stored setup
    // was applied.
    manager.closeAudioDevice();
    AudioIO restarted(manager, AudioIO::Threads::running, stored->toString());
    ASSERT_TRUE(restarted.initialize()) << restarted.getLastError();
    EXPECT_TRUE(restarted.isSampleRateFixed());
    EXPECT_EQ(manager.getCurrentAudioDeviceType(), "JACK");
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
}
// The server comes after the engine: the settings page finds it when it opens and when asked
// again, and applying it opens JACK without an error.
TEST(AudioIOJackLateServer, ADeviceListScannedAgainFindsAServerStartedAfterTheEngine)
{
    // Declared before the manager and the engine object, so the server is destroyed after both of
    // them.
    DummyJackServer server(false);
    velmor::audio::EngineDeviceManager manager;
    const auto jack = selectJack(manager);
    // selectJack returns an error text; an empty one means that JACK was selected.
    ASSERT_TRUE(jack.isEmpty()) << jack;
    AudioIO io(manager);
    // Replaces the alert with nothing, so a device error cannot stop the test with a window.
    io.m_showDeviceAlert = [](const juce::String&, const juce::String&) {};
    // The driver property holds the position in this list, which is why chooseJack compares and
    // sets an index.
    const auto jackIndex = manager.getAvailableDeviceTypes().indexOf(manager.getCurrentDeviceTypeObject());
    ASSERT_GE(jackIndex, 0);
    juce::PropertySet settings;

    // Reports a change only if JACK is not already chosen. A missing property reads as -1, which
    // cannot equal the index, so it counts as not chosen.
    const auto chooseJack = [jackIndex](JackPage& page)
    {
        if (page.getContainer().getProperty<int>(AudioDeviceSettingsComponent::driverId, -1) != jackIndex)
            page.displayValueChanged(AudioDeviceSettingsComponent::driverId, velmor::Variant(jackIndex));
    };
    {
        JackPage early(&io, &settings, PropertyEditor::embeddedMode);
        chooseJack(early);
        EXPECT_TRUE(itemTexts(early.getControlFor(AudioDeviceSettingsComponent::outputDeviceId)).isEmpty());
        // A machine that cannot run the server skips the test here. The second start below is
        // asserted instead, because the server has already run once by then.
        if (!server.start())
            GTEST_SKIP() << server.getReason();
        early.rescanDevices();
        EXPECT_TRUE(itemTexts(early.getControlFor(AudioDeviceSettingsComponent::outputDeviceId)).contains("system"))
            << "asked again";
    }
    // The driver's list is empty again, from a time without the server, when the page opens.
    server.stop();
    // The driver keeps the names from its last scan, so it is scanned while the server is down to
    // empty the list.
    auto* jackType = manager.getAvailableDeviceTypes()[jackIndex];
    jackType->scanForDevices();
    ASSERT_TRUE(jackType->getDeviceNames(false).isEmpty());
    ASSERT_TRUE(server.start()) << server.getReason();

    JackPage page(&io, &settings, PropertyEditor::embeddedMode);
    chooseJack(page);
    const auto outputs = itemTexts(page.getControlFor(AudioDeviceSettingsComponent::outputDeviceId));
    EXPECT_TRUE(outputs.contains("system")) << "when the page opens: " << outputs.joinIntoString(", ");
    // Opening the page must also leave an output device selected, or apply would have none to
    // open.
    EXPECT_GE(page.getContainer().getProperty<int>(AudioDeviceSettingsComponent::outputDeviceId, -1), 0);
    page.apply();
    ASSERT_TRUE(page.errors.empty()) << page.errors[0];
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(manager.getCurrentAudioDeviceType(), "JACK");

    constexpr double rate = 48000.0;
    // Ten seconds of stereo, 480000 frames at 48000 Hz, and play below is given the same range.
    auto reader = std::make_shared<RampReader>(2, rate, int64_t(10 * rate));
    ASSERT_TRUE(io.connectSource(reader)) << io.getLastError();
    io.play(0, {0, int64_t(10 * rate)}, false);
    // The position moves only when the device really asks for audio, so this shows more than an
    // open without errors.
    EXPECT_TRUE(pumpUntil([&] { return io.getCurrentPosition() > 0; }, 10000)) << "playback through the late server";
    io.stopPlayback();
}
} // namespace jackDeviceSettingsTest
