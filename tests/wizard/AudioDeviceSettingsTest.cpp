// The audio device settings page on test devices: what it shows, what an apply opens and
// stores, the channel-map editor, devices that refuse or vanish, and a take that must survive.
#include "wizard/record/AudioDeviceSettingsComponent.h"

#include "gui/properties/TabbedPropertyEditor.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using velmor::wizard::AudioDeviceSettingsComponent;

using velmor::audio::AudioIO;
using velmor::audio::RecordingState;

using velmor::ui::PropertyEditor;
using velmor::ui::TabbedPropertyEditor;

using namespace zelvane::test;

namespace audioDeviceSettingsTest
{
namespace
{
constexpr int M = 1, L = 2, R = 3;

/** The page with its error box and channel-map window replaced by records and a script. */
class ScriptedPage : public AudioDeviceSettingsComponent
{
public:
    using AudioDeviceSettingsComponent::AudioDeviceSettingsComponent;
    // One "title: message" entry per error box, oldest first. Tests count the entries, so an
    // unexpected second box fails them too.
    std::vector<juce::String> errors;
    // Plays the user in the channel-map window: it works the editor's fields, presses a button and
    // returns the editor's result.
    std::function<int(TabbedPropertyEditor&)> channelMap;

protected:
    void showError(const juce::String& title, const juce::String& message) override
    {
        errors.push_back(title + ": " + message);
    }
    // Without a script the answer is 2 and the editor stays untouched, so no test blocks on a
    // window.
    int runChannelMapEditor(TabbedPropertyEditor& editor) override { return channelMap ? channelMap(editor) : 2; }
};

/** A test device that refuses to open at one rate, as hardware may while listing it. */
class RefusingDevice : public TestAudioDevice
{
public:
    // A refused rate of 0 turns the refusal off, and the device behaves like a plain test device.
    RefusingDevice(const juce::String& name, const juce::String& typeName, TestDeviceConfig config, double refusedRate)
        : TestAudioDevice(name, std::move(config), typeName), m_refusedRate(refusedRate)
    {
    }
    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate,
                      int bufferSize) override
    {
        // A non-empty text is how a JUCE device reports a failed open. The base class is not
        // reached, so nothing is left half open. The exact comparison works because whole-number
        // rates fit a double without rounding.
        if (m_refusedRate > 0.0 && rate == m_refusedRate)
            return "The device cannot run at " + juce::String(juce::roundToInt(rate)) + " Hz";
        return TestAudioDevice::open(inputs, outputs, rate, bufferSize);
    }

private:
    double m_refusedRate;
};

/** A driver whose devices may vanish, refuse a rate or come as separate inputs and outputs. */
class ScriptedType : public juce::AudioIODeviceType
{
public:
    ScriptedType(const juce::String& name, bool separate, TestDeviceConfig config)
        : juce::AudioIODeviceType(name), m_separate(separate), m_config(std::move(config))
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool inputs) const override
    {
        // Asked anew on every call, so setting gone takes the devices away from a page that has
        // already listed them.
        return gone ? juce::StringArray() : inputs ? inputNames : outputNames;
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool inputs) const override
    {
        // -1 covers both no device and a device whose name is not in the list for that direction,
        // as after gone is set.
        return device == nullptr ? -1 : getDeviceNames(inputs).indexOf(device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return m_separate; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String& input) override
    {
        // One known name is enough, so an output without an input still opens, as the "No
        // recording device" choice needs.
        if (gone || (!outputNames.contains(output) && !inputNames.contains(input)))
            return nullptr;
        // The caller owns the device. The refused rate is copied into it here, so changing
        // refusedRate later affects devices created afterwards, not this one.
        return new RefusingDevice(output.isNotEmpty() ? output : input, getTypeName(), m_config, refusedRate);
    }

    // Both lists start with the same name, as a combined driver shows them; a separate driver gets
    // its own names before it is handed to the manager.
    juce::StringArray outputNames{"Test device"};
    juce::StringArray inputNames{"Test device"};
    bool gone = false;
    double refusedRate = 0.0;

private:
    bool m_separate;
    TestDeviceConfig m_config;
};

// Adds 96000 Hz to the rates the page can offer, which lets a test choose a rate the device lists
// but then refuses.
TestDeviceConfig ratesUpTo96k()
{
    TestDeviceConfig config;
    config.rates = {44100.0, 48000.0, 96000.0};
    return config;
}

/** A device manager with the scripted drivers; the first is current. */
struct ScriptedDevices
{
    ScriptedDevices()
    {
        // The driver's place in the manager is its value on the page: Combined is 0 and Split is
        // 1.
        auto one = std::make_unique<ScriptedType>("Combined", false, ratesUpTo96k());
        auto two = std::make_unique<ScriptedType>("Split", true, ratesUpTo96k());
        two->outputNames = {"Speakers"};
        two->inputNames = {"Line in", "Microphone"};
        // Taken before the move below: the manager owns the drivers, and these pointers let a test
        // change them for as long as the manager lives.
        combined = one.get();
        split = two.get();
        manager.addAudioDeviceType(std::move(one));
        manager.addAudioDeviceType(std::move(two));
        // False tells the manager that this is not the user's own choice of driver.
        manager.setCurrentAudioDeviceType("Combined", false);
    }
    velmor::audio::EngineDeviceManager manager;
    ScriptedType* combined = nullptr;
    ScriptedType* split = nullptr;
};

// Throws instead of returning null, so that a missing row fails the test by name and does not
// crash it. Fetch the field again after a driver change, because the rows may have been rebuilt.
juce::ComboBox& fieldOf(AudioDeviceSettingsComponent& page, int id)
{
    auto* field = dynamic_cast<juce::ComboBox*>(page.getControlFor(id));
    if (field == nullptr)
        throw std::runtime_error("no field for property " + std::to_string(id));
    return *field;
}

// Picks an entry by its property value, not by its place: in the input row value 1 is
// "Microphone", which stands third after "No recording device" (-1) and "Line in" (0).
void choose(AudioDeviceSettingsComponent& page, int id, int value)
{
    // The editor gives item id 0 a stand-in; every other value is its own item id.
    auto& field = fieldOf(page, id);
    // A JUCE combo box reserves id 0 for no selection, so value 0 cannot be found by id; the first
    // driver is recognised by its text instead.
    for (int i = 0; i < field.getNumItems(); ++i)
        if (field.getItemId(i) == value || (value == 0 && field.getItemText(i) == "Combined"))
        {
            // Sent synchronously, so the page has already reacted when the caller looks at its
            // rows.
            field.setSelectedItemIndex(i, juce::sendNotificationSync);
            return;
        }
    // No entry matched, so the value is taken as a position in the list.
    field.setSelectedItemIndex(value, juce::sendNotificationSync);
}

// Leaves text in the field without telling any listener. The value reaches the page when apply()
// reads the field, which is what tests of typed input depend on.
void type(AudioDeviceSettingsComponent& page, int id, const juce::String& text)
{
    fieldOf(page, id).setText(text, juce::dontSendNotification);
}

// Searches the component and everything below it, depth first, for a label with exactly this text.
// Visibility is not checked, so a hidden label counts as shown.
bool showsText(juce::Component& component, const juce::String& text)
{
    if (auto* label = dynamic_cast<juce::Label*>(&component); label != nullptr && label->getText() == text)
        return true;
    for (auto* child : component.getChildren())
        if (showsText(*child, text))
            return true;
    return false;
}

juce::StringArray itemTexts(juce::ComboBox& field)
{
    juce::StringArray texts;
    for (int i = 0; i < field.getNumItems(); ++i)
        texts.add(field.getItemText(i));
    return texts;
}

// Copies the map into a plain one that can be compared and that later changes to the engine do not
// touch. The fallback of -100 keeps an unreadable value apart from -1, which means not assigned.
std::map<int, int> entries(const velmor::PropertyContainer& map)
{
    std::map<int, int> result;
    for (const int id : map.getPropertyIds())
        result[id] = map.getProperty<int>(id, -100);
    return result;
}

// Null when nothing was stored under the key, which the tests use as proof that no apply
// succeeded.
std::unique_ptr<juce::XmlElement> storedSetup(juce::PropertySet& settings)
{
    return settings.getXmlValue("AUDIOSETUP");
}
} // namespace

TEST(AudioDeviceSettings, OpensWithTheEngineSetupAndClosesTheDevice)
{
    TestEngine engine;
    // The device has to be open first, or finding none after the page is built would prove
    // nothing.
    ASSERT_TRUE(engine.io->initialize());
    juce::PropertySet settings;
    ScriptedPage page(engine.io.get(), &settings, PropertyEditor::pageMode);

    EXPECT_EQ(engine.devices.manager.getCurrentAudioDevice(), nullptr) << "audio stops while the page is open";
    const auto& values = page.getContainer();
    // Property ids on the page: 0 is the driver, 1 the input device, 2 the output or combined
    // device, 3 the buffer size and 4 the sample rate. The fallback -9 matches no expected value,
    // so a missing property fails the check.
    EXPECT_EQ(values.getProperty<int>(0, -9), 0);
    EXPECT_EQ(values.getProperty<int>(2, -9), 0);
    EXPECT_EQ(values.getProperty<int>(3, -9), 512);
    // A rate of 0 stands for following the source, the entry shown as "Adapt sample rate to source
    // audio".
    EXPECT_EQ(values.getProperty<double>(4, -9.0), 0.0);
    // The test driver has combined devices: one device row, no separate input row.
    EXPECT_TRUE(showsText(page, "Input / output device:"));
    EXPECT_EQ(page.getControlFor(1), nullptr);
    EXPECT_EQ(itemTexts(fieldOf(page, 3)), juce::StringArray({"128", "256", "512", "1024", "2048", "4096"}));
    EXPECT_EQ(itemTexts(fieldOf(page, 4)), juce::StringArray({"Adapt sample rate to source audio", "44100", "48000"}));
    EXPECT_EQ(fieldOf(page, 4).getText(), "Adapt sample rate to source audio");
    EXPECT_FALSE(storedSetup(settings)) << "nothing is stored before an apply";
}

TEST(AudioDeviceSettings, AppliedRateAndBufferSizeOpenTheDeviceAndAreStoredAtOnce)
{
    // One round of typing and applying: the two texts entered, then what the engine, the device
    // and the stored settings must show.
    struct Case
    {
        const char* rate;
        const char* bufferSize;
        bool fixed;
        double deviceRate; // the engine's stereo output at 44100 Hz when the rate follows the source
        int deviceBuffer;
    };
    // The last case types a rate that is no number: the page falls back to following the source,
    // yet the buffer size typed beside it still takes effect.
    for (const Case& c : {Case{"48000", "1024", true, 48000.0, 1024},
                          Case{"Adapt sample rate to source audio", "256", false, 44100.0, 256},
                          Case{"anything", "2048", false, 44100.0, 2048}})
    {
        SCOPED_TRACE(c.rate);
        TestEngine engine;
        // Starts out fixed, so the cases that expect false show that the apply cleared the flag
        // and did not merely leave it alone.
        engine.io->setSampleRateFixed(true);
        ScratchFolder folder;
        juce::PropertiesFile::Options options;
        // A negative delay switches off the timed save, so the file changes only when someone
        // saves it explicitly or the settings object is destroyed.
        options.millisecondsBeforeSaving = -1;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        const juce::File file(folder.child("settings.xml"));
        juce::PropertiesFile settings(file, options);
        {
            // The page is gone before the device is examined: what an apply opened must stay open
            // after the page closes.
            ScriptedPage page(engine.io.get(), &settings, PropertyEditor::pageMode);
            type(page, 4, c.rate);
            type(page, 3, c.bufferSize);
            page.apply();
            EXPECT_TRUE(page.errors.empty()) << page.errors[0];
            // Text that was not accepted as a rate is replaced by the entry now in force, so the
            // field never keeps "anything".
            EXPECT_EQ(fieldOf(page, 4).getText(), c.fixed ? juce::String(c.rate) : "Adapt sample rate to source audio");
        }
        auto* device = engine.devices.manager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getCurrentSampleRate(), c.deviceRate);
        EXPECT_EQ(device->getCurrentBufferSizeSamples(), c.deviceBuffer);
        EXPECT_EQ(engine.io->isSampleRateFixed(), c.fixed);
        // Written to the file by the apply itself, not at shutdown.
        juce::PropertiesFile reread(file, options);
        const auto stored = storedSetup(reread);
        ASSERT_TRUE(stored);
        // The device manager's own element sits one level down, inside the stored AUDIOSETUP
        // element, and carries the fixed-rate flag as an extra attribute.
        const auto* setup = stored->getChildByName("DEVICESETUP");
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup->getIntAttribute("audioDeviceBufferSize"), c.deviceBuffer);
        EXPECT_EQ(setup->getIntAttribute("audioFixedSampleRate"), c.fixed ? 1 : 0);
    }
}

TEST(AudioDeviceSettings, EditedChannelMapsAndRateComeBackAfterARestart)
{
    juce::PropertySet settings;
    {
        TestEngine engine;
        ScriptedPage page(engine.io.get(), &settings, PropertyEditor::pageMode);
        int shownTab = -1;
        // Runs inside showChannelMap(), in place of the modal window, and answers as the user
        // would.
        page.channelMap = [&](TabbedPropertyEditor& editor)
        {
            shownTab = editor.getTabs().getCurrentTabIndex();
            EXPECT_EQ(editor.getName(), "Edit Audio I/O Channel Map");
            EXPECT_FALSE(editor.getApplyButton().isVisible());
            // Tab 0 holds the inputs and tab 1 the outputs, whichever of them the editor opened
            // on.
            auto* input = dynamic_cast<PropertyEditor*>(editor.getTabs().getTabContentComponent(0));
            auto* output = dynamic_cast<PropertyEditor*>(editor.getTabs().getTabContentComponent(1));
            // The item ids behind these texts are channel numbers from zero, with -1 for "Not
            // assigned": "in 2" therefore has id 1.
            EXPECT_EQ(itemTexts(*dynamic_cast<juce::ComboBox*>(input->getControlFor(L))),
                      juce::StringArray({"Not assigned", "in 1", "in 2"}));
            dynamic_cast<juce::ComboBox*>(input->getControlFor(M))->setSelectedId(1, juce::sendNotificationSync);
            // One field gets a channel, one is unassigned and L is left alone, so the result must
            // mix edited and untouched entries.
            dynamic_cast<juce::ComboBox*>(input->getControlFor(R))->setSelectedId(-1, juce::sendNotificationSync);
            dynamic_cast<juce::ComboBox*>(output->getControlFor(L))->setSelectedId(1, juce::sendNotificationSync);
            // With no window on screen the click is delivered by hand; it sets the result that is
            // returned next.
            editor.buttonClicked(&editor.getOkButton());
            return editor.getResult();
        };
        page.showChannelMap(false);
        // Asking for the outputs (false) must open the editor on the second tab.
        EXPECT_EQ(shownTab, 1);
        // Typed after the editor has closed, so one apply has to store the new maps and the rate
        // together.
        type(page, 4, "48000");
        page.apply();
        ASSERT_TRUE(page.errors.empty()) << page.errors[0];
        EXPECT_EQ(entries(engine.io->m_inputChannelMap), (std::map<int, int>{{M, 1}, {L, 0}, {R, -1}}));
        // Both outputs end on device channel 1: L was moved there and R already had it. Sharing a
        // channel is allowed and must survive as it is.
        EXPECT_EQ(entries(engine.io->m_outputChannelMap), (std::map<int, int>{{L, 1}, {R, 1}}));
    }
    // A new manager and engine stand for the restart; the stored text is all that passes from the
    // first run to this one.
    TestDevices devices;
    AudioIO restarted(devices.manager, AudioIO::Threads::manual, storedSetup(settings)->toString());
    ASSERT_TRUE(restarted.initialize()) << restarted.getLastError();
    EXPECT_EQ(entries(restarted.m_inputChannelMap), (std::map<int, int>{{M, 1}, {L, 0}, {R, -1}}));
    EXPECT_EQ(entries(restarted.m_outputChannelMap), (std::map<int, int>{{L, 1}, {R, 1}}));
    EXPECT_TRUE(restarted.isSampleRateFixed());
    // The fixed rate must reach the device itself on initialize(), not just the engine's flag.
    EXPECT_EQ(devices.manager.getAudioDeviceSetup().sampleRate, 48000.0);
}

TEST(AudioDeviceSettings, ChannelMapEditorCancelledChangesNothingAndNamesChannelsOfADeviceWithoutNames)
{
    TestDeviceConfig config;
    // With no channels the device has no names to give, and the editor must number them itself.
    config.inputs = 0;
    config.outputs = 0;
    TestEngine engine(config);
    juce::PropertySet settings;
    ScriptedPage page(engine.io.get(), &settings, PropertyEditor::pageMode);
    // A copy, so it still holds the old state after the editor has run.
    const auto inputsBefore = entries(engine.io->m_inputChannelMap);
    juce::StringArray inputs, outputs;
    page.channelMap = [&](TabbedPropertyEditor& editor)
    {
        EXPECT_EQ(editor.getTabs().getCurrentTabIndex(), 0);
        auto* input = dynamic_cast<PropertyEditor*>(editor.getTabs().getTabContentComponent(0));
        auto* output = dynamic_cast<PropertyEditor*>(editor.getTabs().getTabContentComponent(1));
        inputs = itemTexts(*dynamic_cast<juce::ComboBox*>(input->getControlFor(M)));
        outputs = itemTexts(*dynamic_cast<juce::ComboBox*>(output->getControlFor(R)));
        // A real change comes before the cancel; without it an editor that ignored Cancel would
        // pass too.
        dynamic_cast<juce::ComboBox*>(input->getControlFor(L))->setSelectedId(-1, juce::sendNotificationSync);
        editor.buttonClicked(&editor.getCancelButton());
        return editor.getResult();
    };
    page.showChannelMap(true);
    // The lists are filled by the script alone, so these checks also prove that the editor was
    // opened.
    EXPECT_EQ(inputs, juce::StringArray({"Not assigned", "Input channel 1", "Input channel 2"}));
    EXPECT_EQ(outputs, juce::StringArray({"Not assigned", "Output channel 1", "Output channel 2"}));
    EXPECT_EQ(entries(engine.io->m_inputChannelMap), inputsBefore);
}

TEST(AudioDeviceSettings, SeparateDriverShowsBothDeviceRowsAndNoRecordingDeviceLeavesNoInput)
{
    ScriptedDevices devices;
    AudioIO io(devices.manager, AudioIO::Threads::manual);
    juce::PropertySet settings;
    ScriptedPage page(&io, &settings, PropertyEditor::pageMode);
    // The combined driver is current at first, so the input row must be absent until the driver
    // changes.
    EXPECT_EQ(page.getControlFor(1), nullptr);

    choose(page, 0, 1); // the driver rows follow at once
    ASSERT_NE(page.getControlFor(1), nullptr);
    EXPECT_TRUE(showsText(page, "Input device:"));
    EXPECT_TRUE(showsText(page, "Output device:"));
    EXPECT_EQ(itemTexts(fieldOf(page, 1)), juce::StringArray({"No recording device", "Line in", "Microphone"}));
    EXPECT_EQ(itemTexts(fieldOf(page, 2)), juce::StringArray({"Speakers"}));

    // Value 1 is "Microphone", since the entry for no device has the value -1 and does not shift
    // the numbering.
    choose(page, 1, 1);
    page.apply();
    ASSERT_TRUE(page.errors.empty()) << page.errors[0];
    EXPECT_EQ(devices.manager.getCurrentAudioDeviceType(), "Split");
    EXPECT_EQ(devices.manager.getAudioDeviceSetup().inputDeviceName, "Microphone");
    EXPECT_EQ(devices.manager.getAudioDeviceSetup().outputDeviceName, "Speakers");

    // Follows an apply with a working input, so the empty name below shows that the input was
    // given up, not that it was never opened.
    choose(page, 1, -1);
    page.apply();
    ASSERT_TRUE(page.errors.empty()) << page.errors[0];
    const auto setup = devices.manager.getAudioDeviceSetup();
    EXPECT_EQ(setup.inputDeviceName, "");
    // The channel bits of the earlier input must go with its name, or the setup would still ask
    // for channels of a device it lacks.
    EXPECT_EQ(setup.inputChannels.countNumberOfSetBits(), 0);
    EXPECT_EQ(setup.outputDeviceName, "Speakers");
}

TEST(AudioDeviceSettings, ARefusedRateIsReportedAndTheNextChoiceOpens)
{
    ScriptedDevices devices;
    // Set before the engine opens anything, because each device takes its copy of the refused rate
    // when it is created.
    devices.combined->refusedRate = 96000.0;
    AudioIO io(devices.manager, AudioIO::Threads::manual);
    juce::PropertySet settings;
    ScriptedPage page(&io, &settings, PropertyEditor::pageMode);
    type(page, 4, "96000");
    page.apply();
    // Asserted, not expected, since the next lines read the first entry.
    ASSERT_EQ(page.errors.size(), 1u);
    EXPECT_TRUE(page.errors[0].startsWith("Sorry, an error occurred :(: ")) << page.errors[0];
    // The device's own words must get through to the user, not just a general failure message.
    EXPECT_TRUE(page.errors[0].contains("96000 Hz")) << page.errors[0];
    EXPECT_FALSE(storedSetup(settings)) << "a failed apply stores nothing";

    type(page, 4, "48000");
    page.apply();
    // Still one entry, the earlier one: the second apply added no error, so a refusal does not
    // block later choices.
    EXPECT_EQ(page.errors.size(), 1u) << page.errors.back();
    ASSERT_NE(devices.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(devices.manager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
    EXPECT_TRUE(storedSetup(settings));
}

TEST(AudioDeviceSettings, AVanishedDeviceIsReportedWithoutACrash)
{
    ScriptedDevices devices;
    AudioIO io(devices.manager, AudioIO::Threads::manual);
    juce::PropertySet settings;
    ScriptedPage page(&io, &settings, PropertyEditor::pageMode);
    // The page has already built its rows, so the apply works with a choice that no longer exists.
    devices.combined->gone = true;
    page.apply();
    ASSERT_EQ(page.errors.size(), 1u);
    EXPECT_TRUE(page.errors[0].startsWith("Sorry, an error occurred :(: ")) << page.errors[0];
    EXPECT_FALSE(storedSetup(settings));
    page.showChannelMap(false); // no device to ask: nothing opens
    // Makes the page rebuild its rows from the driver's lists, which are now empty.
    page.updateRepresentations();
    EXPECT_TRUE(showsText(page, "No audio device available"));
}

// Covers two ways to have no device: a driver that lists none, and a manager to which no driver
// was added. In both an apply reports exactly one error.
TEST(AudioDeviceSettings, WithoutAnyDeviceThePageSaysSo)
{
    TestDeviceConfig config;
    config.noDevices = true;
    TestEngine engine(config);
    juce::PropertySet settings;
    ScriptedPage page(engine.io.get(), &settings, PropertyEditor::pageMode);
    EXPECT_TRUE(showsText(page, "No audio device available"));
    // Without a device there is no buffer-size row, so fieldOf() would throw here.
    EXPECT_EQ(page.getControlFor(3), nullptr);
    page.apply();
    ASSERT_EQ(page.errors.size(), 1u);
    EXPECT_FALSE(storedSetup(settings));

    velmor::audio::EngineDeviceManager none;
    AudioIO withoutDriver(none, AudioIO::Threads::manual);
    ScriptedPage empty(&withoutDriver, &settings, PropertyEditor::pageMode);
    EXPECT_TRUE(showsText(empty, "No audio device available"));
    empty.apply();
    // Each page records its own errors, so the count starts again from zero.
    EXPECT_EQ(empty.errors.size(), 1u);
}

TEST(AudioDeviceSettings, OpeningAndApplyingDuringATakeKeepTheTakeWhole)
{
    // A small buffer unlike the 1024 typed later, so a reopened device would show up in the setup.
    TestEngine engine(deviceAt48k(128));
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer));
    // A ramp makes each sample differ from its neighbours, so a block lost or repeated while the
    // page is open shows up as a break.
    engine.device().setInputGenerator(rampInput);
    ASSERT_TRUE(engine.io->record());
    for (int i = 0; i < 8; ++i)
        engine.cycle();
    juce::PropertySet settings;
    {
        ScriptedPage page(engine.io.get(), &settings, PropertyEditor::pageMode);
        ASSERT_NE(engine.devices.manager.getCurrentAudioDevice(), nullptr) << "the take's device stays open";
        type(page, 3, "1024");
        page.apply();
        ASSERT_EQ(page.errors.size(), 1u);
        EXPECT_TRUE(page.errors[0].contains("while recording")) << page.errors[0];
        // The refused apply must leave the running device's buffer size as it was.
        EXPECT_EQ(engine.devices.manager.getAudioDeviceSetup().bufferSize, 128);
    }
    EXPECT_EQ(engine.io->getRecordingState(), RecordingState::Recording);
    // The take goes on after the page is destroyed, so closing the page is tested as well as
    // opening and applying.
    for (int i = 0; i < 8; ++i)
        engine.cycle();
    engine.io->stopRecording();
    const auto recorded = writer->channel(0);
    // 8 cycles before the page and 8 after it, at 128 samples each, make 2048 samples.
    EXPECT_EQ(recorded.size(), 16u * 128u);
    // -1 means that no break was found.
    EXPECT_EQ(firstRampBreak(recorded, 0), -1);
}

TEST(AudioDeviceSettings, TextsAreTranslatedAndTypedValuesWaitForTheApply)
{
    // Declared first, so it is in force while the page builds its texts and is removed after the
    // page is gone.
    MarkedTranslation marked;
    ScriptedDevices devices;
    AudioIO io(devices.manager, AudioIO::Threads::manual);
    juce::PropertySet settings;
    ScriptedPage page(&io, &settings, PropertyEditor::pageMode);
    EXPECT_EQ(page.getName(), "<Audio device settings>");
    // The colon stands outside the marks: it is added after translation, so the translated phrase
    // is the bare name.
    EXPECT_TRUE(showsText(page, "<Driver type>:"));
    EXPECT_TRUE(showsText(page, "<Buffer size>:"));
    EXPECT_EQ(fieldOf(page, 4).getItemText(0), "<Adapt sample rate to source audio>");
    choose(page, 0, 1);
    // Rows built after a driver change must be translated as well, not just those from the
    // constructor.
    EXPECT_EQ(fieldOf(page, 1).getItemText(0), "<No recording device>");

    // Typing rebuilds nothing and changes no value until the apply.
    auto* bufferField = &fieldOf(page, 3);
    // Unlike type(), this notifies the listeners, which gives the page its chance to react too
    // early.
    bufferField->setText("2048", juce::sendNotificationSync);
    // The same address means that the field was not replaced, which would take the focus away from
    // someone typing.
    EXPECT_EQ(&fieldOf(page, 3), bufferField);
    EXPECT_NE(page.getContainer().getProperty<int>(3, 0), 2048);
    page.apply();
    EXPECT_EQ(page.getContainer().getProperty<int>(3, 0), 2048);
    ASSERT_NE(devices.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(devices.manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 2048);
}

TEST(AudioDeviceSettings, EmbeddedInAHostThePageHasNoButtonsAndTheHostApplies)
{
    TestEngine engine;
    juce::PropertySet settings;
    ScriptedPage page(engine.io.get(), &settings, PropertyEditor::embeddedMode);
    // Both buttons are absent, not hidden, so code that uses them must allow for null in this
    // mode.
    EXPECT_EQ(page.getOkButton(), nullptr);
    EXPECT_EQ(page.getApplyButton(), nullptr);
    type(page, 4, "44100");
    // Called directly, as the host does when its own button is pressed; the outcome must match
    // that of a page with buttons.
    page.apply();
    ASSERT_TRUE(page.errors.empty()) << page.errors[0];
    EXPECT_TRUE(engine.io->isSampleRateFixed());
    EXPECT_TRUE(storedSetup(settings));
}
} // namespace audioDeviceSettingsTest
