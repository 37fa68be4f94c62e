// The audio device settings page on a dummy JACK server: the driver and device lists, an apply
// that opens JACK at a fixed rate and is stored, and a restart from what was stored. The suite
// name starts with AudioIOJack, so it runs alone with the other JACK tests.
#include "engine/devices/EngineDeviceManager.h"
#include "engine/settings/AudioDeviceSettingsComponent.h"

#include "gui/properties/TabbedPropertyEditor.h"
#include "tests/engine/DummyJackServer.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zelvane::test;

namespace jackDeviceSettingsTest
{
namespace
{
// Records what the page would show in dialogs, so that the test runs without a user and can look
// at the errors and channel choices afterwards.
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
    // Copies the choices from the second tab instead of running the editor. If the tab or its
    // field is not of the expected type, outputChoices stays empty and the comparison in the test
    // fails. A second call would append to the first one's choices.
    int runChannelMapEditor(TabbedPropertyEditor& editor) override
    {
        auto* output = dynamic_cast<PropertyEditor*>(editor.getTabs().getTabContentComponent(1));
        if (auto* field = output != nullptr ? dynamic_cast<juce::ComboBox*>(output->getControlFor(2)) : nullptr)
            for (int i = 0; i < field->getNumItems(); ++i)
                outputChoices.add(field->getItemText(i));
        return 2;
    }
};

// A null control or one that is no combo box gives an empty list, so a missing field shows up as a
// failed comparison, not a crash.
juce::StringArray itemTexts(juce::Component* control)
{
    juce::StringArray texts;
    if (auto* field = dynamic_cast<juce::ComboBox*>(control))
        for (int i = 0; i < field->getNumItems(); ++i)
            texts.add(field->getItemText(i));
    return texts;
}

class AudioIOJackSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here also keeps the test body from running, which would otherwise dereference an
        // empty jackManager.
        if (!server.isRunning())
            GTEST_SKIP() << server.getReason();
        jackManager.emplace();
        const auto jack = selectJack(*jackManager);
        ASSERT_TRUE(jack.isEmpty()) << jack;
    }

    // Declared before the manager and so destroyed after it: the manager lets go of its device
    // while the server still runs.
    DummyJackServer server;
    std::optional<velmor::audio::EngineDeviceManager> jackManager;
};
} // namespace

TEST_F(AudioIOJackSettings, ListsJackAppliesAFixedRateAndComesBackAfterARestart)
{
    auto& manager = *jackManager;
    // Outlives the page and its AudioIO in the block below, as the stored settings have to survive
    // until the restart.
    juce::PropertySet settings;
    {
        AudioIO io(manager);
        JackPage page(&io, &settings, PropertyEditor::embeddedMode);
        EXPECT_EQ(page.getApplyButton(), nullptr) << "embedded: the host applies";
        EXPECT_TRUE(itemTexts(page.getControlFor(AudioDeviceSettingsComponent::driverId)).contains("JACK"));
        auto* jack = manager.getCurrentDeviceTypeObject();
        ASSERT_EQ(jack->getTypeName(), "JACK");
        const auto outputs = itemTexts(page.getControlFor(AudioDeviceSettingsComponent::outputDeviceId));
        EXPECT_EQ(outputs, jack->getDeviceNames(false));
        EXPECT_FALSE(outputs.isEmpty());
        // The dummy server runs at 48 kHz, so that is the one fixed rate on offer.
        EXPECT_EQ(itemTexts(page.getControlFor(AudioDeviceSettingsComponent::sampleRateId)),
                  juce::StringArray({"Adapt sample rate to source audio", "48000"}));

        // Leads to the runChannelMapEditor override above, which fills outputChoices.
        page.showChannelMap(false);
        auto device = page.createTemporaryDevice();
        ASSERT_NE(device, nullptr);
        auto expected = device->getOutputChannelNames();
        // The entry for no channel comes first, so the device's channel n is item n + 1 of the
        // list.
        expected.insert(0, "Not assigned");
        EXPECT_EQ(page.outputChoices, expected);

        // No change notification goes out, so apply has to take the rate from the box itself.
        dynamic_cast<juce::ComboBox*>(page.getControlFor(AudioDeviceSettingsComponent::sampleRateId))
            ->setText("48000", juce::dontSendNotification);
        page.apply();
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

    // Closed first, so that the device found open at the end was opened by the restart and is not
    // left over from apply.
    manager.closeAudioDevice();
    // The stored text is the one source of the fixed rate for this new AudioIO, since nothing here
    // sets it again.
    AudioIO restarted(manager, AudioIO::Threads::running, stored->toString());
    ASSERT_TRUE(restarted.initialize()) << restarted.getLastError();
    EXPECT_TRUE(restarted.isSampleRateFixed());
    EXPECT_EQ(manager.getCurrentAudioDeviceType(), "JACK");
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
}
} // namespace jackDeviceSettingsTest
