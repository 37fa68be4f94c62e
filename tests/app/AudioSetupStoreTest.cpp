// The application's engine and settings file with the audio device settings page: an apply is
// in the settings at once, survives the shutdown's own store and opens the device at the next
// start.
#include "app/ApplicationSession.h"
#include "engine/AudioIO.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "wizard/record/AudioDeviceSettingsComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>

using velmor::app::ApplicationSession;

using velmor::wizard::AudioDeviceSettingsComponent;

using velmor::ui::PropertyEditor;

namespace audioSetupStoreTest
{
namespace
{
// Collects errors as "title: message" in place of the page's own display, so a failed apply can be
// asserted on and does not hold up the test.
class QuietPage : public AudioDeviceSettingsComponent
{
public:
    using AudioDeviceSettingsComponent::AudioDeviceSettingsComponent;
    std::vector<juce::String> errors;

protected:
    void showError(const juce::String& title, const juce::String& message) override
    {
        errors.push_back(title + ": " + message);
    }
};

// Both sessions get the same settings path from the same home. The report callback keeps a
// reference to the vector, which must outlive the session.
ApplicationSession::Options sessionOptions(const zelvane::test::ScratchFolder& home, std::vector<juce::String>& reports)
{
    ApplicationSession::Options o;
    o.settingsFile = juce::File(home.child("config/Zelvane.xml"));
    o.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
    o.panels.clear();
    o.report = [&reports](const juce::String& message) { reports.push_back(message); };
    o.quit = [] {};
    o.getVariable = [](const char* name) -> const char*
    {
        const std::string key(name);
        return key == "LANG" ? "en_GB.UTF-8" : key == "ZELVANE_AUDIO_DEVICE" ? "test" : nullptr;
    };
    return o;
}
} // namespace

// The value is followed through three places: the settings right after apply(), the settings after
// the shutdown has stored its own state, and the device opened by the next session.
TEST(ApplicationAudioSetup, AnAppliedBufferSizeIsStoredAtOnceAndOpensAtTheNextStart)
{
    zelvane::test::ScratchFolder home;
    std::vector<juce::String> reports;
    // The device is named in the process environment as well as in getVariable, and is removed
    // again at the end of the test.
    setenv("ZELVANE_AUDIO_DEVICE", "test", 1);
    {
        ApplicationSession session(sessionOptions(home, reports));
        ASSERT_TRUE(session.isAudioAvailable());
        auto& file = session.getSettings().getFile();
        // The page works on the session's own engine and settings file. Declared after the
        // session, it is destroyed before it.
        QuietPage page(&session.getAudio(), &file, PropertyEditor::pageMode);
        // The text changes without a change callback, so it is apply() that has to pick up the new
        // size.
        dynamic_cast<juce::ComboBox*>(page.getControlFor(AudioDeviceSettingsComponent::bufferSizeId))
            ->setText("1024", juce::dontSendNotification);
        page.apply();
        ASSERT_TRUE(page.errors.empty()) << page.errors[0];
        const auto stored = file.getXmlValue("AUDIOSETUP");
        ASSERT_TRUE(stored) << "stored by the apply, before any shutdown";
        // Reads the stored device setup itself, so a value held only by the page would not pass.
        EXPECT_EQ(stored->getChildByName("DEVICESETUP")->getIntAttribute("audioDeviceBufferSize"), 1024);
        EXPECT_TRUE(session.shutdown());
    }
    {
        ApplicationSession again(sessionOptions(home, reports));
        ASSERT_TRUE(again.getAudio().initialize()) << again.getAudio().getLastError();
        ASSERT_NE(again.getDeviceManager().getCurrentAudioDevice(), nullptr);
        // Asks the opened device, not the settings: the stored size must really be in use.
        EXPECT_EQ(again.getDeviceManager().getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 1024);
        EXPECT_TRUE(again.shutdown());
    }
    unsetenv("ZELVANE_AUDIO_DEVICE");
    // Both sessions report into this vector, so one check covers both.
    EXPECT_TRUE(reports.empty()) << reports[0];
}
} // namespace audioSetupStoreTest
