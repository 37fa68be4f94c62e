// The recorder's "Device settings..." button opens the AudioDeviceSettingsComponent with Apply
// shown; applying it through a synthesised click reopens the device, stores the setup and
// refills the recorder's input list. The gallery gets the page and its channel-map editor
// (build/gallery/engine-audio-device-settings*.png).
#include "gui/properties/TabbedPropertyEditor.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/support/EngineTestSupport.h"
#include "wizard/record/AudioDeviceSettingsComponent.h"
#include "wizard/record/RecorderComponent.h"

#include <gtest/gtest.h>

using velmor::wizard::AudioDeviceSettingsComponent;

using velmor::ui::IconButton;
using velmor::ui::PropertyEditor;
using velmor::ui::TabbedPropertyEditor;

using namespace velmor::wizard;

using namespace zelvane::test;

namespace
{
/** The recorder with its settings window replaced by a plain window on the virtual screen. */
class WindowlessRecorder : public RecorderComponent
{
public:
    using RecorderComponent::RecorderComponent;
    // Counts the call and puts the page straight on the desktop without a window around it, so the
    // test can go on at once and click the page's own Apply button.
    void showDeviceSettingsWindow(AudioDeviceSettingsComponent& page) override
    {
        ++windowsShown;
        page.addToDesktop(0);
        page.setTopLeftPosition(40, 40);
        page.setVisible(true);
    }
    // Errors are collected instead of shown, and the apply test requires the list to be empty
    // afterwards.
    void showError(const juce::String& message) override { errors.push_back(message); }
    int windowsShown = 0;
    std::vector<juce::String> errors;
};

/** The page whose channel-map editor is drawn instead of run. */
class PicturedPage : public AudioDeviceSettingsComponent
{
public:
    using AudioDeviceSettingsComponent::AudioDeviceSettingsComponent;
    // Called with the channel-map editor in place of a dialog; when left empty, the editor is
    // simply dismissed.
    std::function<void(TabbedPropertyEditor&)> onMap;

protected:
    // Calls the callback while the editor is still alive and then returns a fixed 2, with no modal
    // loop that would wait for a user.
    int runChannelMapEditor(TabbedPropertyEditor& editor) override
    {
        if (onMap)
            onMap(editor);
        return 2;
    }
};

// ASSERT_TRUE leaves just this helper on failure, so the calling test is marked as failed but
// carries on.
void writeGalleryPng(juce::Component& component, const juce::String& name)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile("engine-" + name + ".png");
    // A juce::FileOutputStream continues at the end of an existing file, so without this the
    // picture of an earlier run would stay in front of the new one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(snapshot(component), out));
}

// A stereo 44.1 kHz clip that has a format but no samples.
std::shared_ptr<velmor::audio::AudioClip> cdClip()
{
    auto clip = std::make_shared<velmor::audio::AudioClip>();
    clip->setFormat(formatOf(2, 44100));
    return clip;
}
} // namespace

TEST(RecorderDeviceSettings, TheButtonOpensThePageAndItsApplyRefillsTheInputListAndStoresTheSetup)
{
    // The recorder gets plain pointers to the engine's io and to the settings, so both are
    // declared before it and outlive it.
    TestEngine engine;
    juce::PropertySet settings;
    WindowlessRecorder recorder(engine.io.get(), &settings, cdClip());
    recorder.setVisible(true);
    ASSERT_TRUE(recorder.deviceSettingsButton().isEnabled());

    recorder.deviceSettingsButton().triggerClick();
    // triggerClick() posts a message instead of calling the handler directly, so the page exists
    // after the message loop has run.
    pump(5);
    auto* page = recorder.getDeviceSettingsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(recorder.windowsShown, 1);
    EXPECT_EQ(page->getName(), "Audio device settings");
    EXPECT_EQ(page->getUsageMode(), PropertyEditor::pageMode);
    ASSERT_TRUE(page->getApplyButton()->isVisible());
    EXPECT_EQ(engine.devices.manager.getCurrentAudioDevice(), nullptr) << "audio stops while the page is open";

    // What the list showed before is gone, so only the apply can bring the device back into it.
    recorder.inputChoice().clear(juce::dontSendNotification);
    // Set without notification, so no listener hears of the new size and the click on Apply has to
    // pick it up from the box.
    dynamic_cast<juce::ComboBox*>(page->getControlFor(AudioDeviceSettingsComponent::bufferSizeId))
        ->setText("1024", juce::dontSendNotification);
    clickOn(*page->getApplyButton());
    pump(5);

    EXPECT_TRUE(recorder.errors.empty());
    // An assertion, as the next check dereferences the device.
    ASSERT_NE(engine.devices.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(engine.devices.manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 1024);
    EXPECT_EQ(recorder.inputChoice().getText(), "Test device");
    EXPECT_TRUE(recorder.recordButton().isEnabled());
    const auto stored = settings.getXmlValue("AUDIOSETUP");
    // getXmlValue() gives null when the key is absent or holds no XML, which has to be ruled out
    // before the child is read.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getChildByName("DEVICESETUP")->getIntAttribute("audioDeviceBufferSize"), 1024);

    // A second click replaces the page.
    recorder.deviceSettingsButton().triggerClick();
    // The count of 2 shows that the recorder asked for its window again instead of keeping the
    // first page.
    pump(5);
    EXPECT_EQ(recorder.windowsShown, 2);
    EXPECT_NE(recorder.getDeviceSettingsPage(), nullptr);
}

TEST(RecorderDeviceSettings, GalleryOfThePageAndItsChannelMapEditor)
{
    TestEngine engine;
    juce::PropertySet settings;
    PicturedPage page(engine.io.get(), &settings, PropertyEditor::pageMode);
    // The page is built here without the recorder, so the test shows Apply itself for the picture.
    page.getApplyButton()->setVisible(true);
    page.setLookAndFeel(&theme());
    writeGalleryPng(page, "audio-device-settings");

    // Counts the callback's runs; without the check at the end, a click that opened nothing would
    // pass unnoticed.
    int drawn = 0;
    page.onMap = [&](TabbedPropertyEditor& editor)
    {
        EXPECT_EQ(editor.getTabs().getCurrentTabIndex(), 1) << "the button beside the device row shows the outputs";
        // The outputs tab has just been checked as the opening one; the picture is taken of the
        // first tab.
        editor.getTabs().setCurrentTabIndex(0);
        editor.setLookAndFeel(&theme());
        // No window lays the editor out here, so it needs an explicit size before the snapshot.
        editor.setSize(640, 480);
        writeGalleryPng(editor, "audio-device-channel-map");
        // The theme is detached before the callback returns, as the editor lives on in its caller.
        editor.setLookAndFeel(nullptr);
        ++drawn;
    };
    // The channel-map button, clicked on screen.
    IconButton* mapButton = nullptr;
    // The button is recognised by its icon, as the test has no accessor for it; if several
    // children carried that icon, the last would be taken.
    for (auto* child : page.getChildren())
        if (auto* button = dynamic_cast<IconButton*>(child);
            button != nullptr && button->getIconText() == juce::String(FontAwesomeIcons::RANDOM))
            mapButton = button;
    ASSERT_NE(mapButton, nullptr);
    // The click is synthesised on screen, so the page must be on the desktop and visible first.
    page.addToDesktop(0);
    page.setVisible(true);
    clickOn(*mapButton);
    pump(5);
    EXPECT_EQ(drawn, 1);
    page.setLookAndFeel(nullptr);
}
