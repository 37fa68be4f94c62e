#include "core/editing/EditingProperties.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/DemoFilteringUI.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zelvane::test;

namespace
{
std::vector<std::string> menuTexts(const juce::PopupMenu& menu)
{
    std::vector<std::string> texts;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    {
        const auto& item = it.getItem();
        auto text = item.isSeparator ? std::string("---") : item.text.toStdString();
        if (item.isSectionHeader)
            text = "[" + text + "]";
        if (item.itemID != 0)
            text += " #" + std::to_string(item.itemID) + (item.isEnabled ? "" : " (disabled)");
        texts.push_back(text);
    }
    return texts;
}
} // namespace

TEST(ProcessorUI, OnlyChangesFromOthersRefreshThePanelOncePerChangeOnTheMessageThread)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    dispatchPending();
    const int before = panel.m_updates;
    processor.setParameterValue(0, 0.5f, &panel, true);
    dispatchPending();
    EXPECT_EQ(panel.m_updates, before);

    std::thread processing(
        [&processor]
        {
            processor.setParameterValue(0, 0.25f, nullptr, true);
            processor.setParameterValue(1, 0.75f, nullptr, true);
            processor.setParameterValue(2, 3.0f, nullptr, true);
        });
    processing.join();
    EXPECT_EQ(panel.m_updates, before);
    dispatchPending();
    EXPECT_EQ(panel.m_updates, before + 3);
    EXPECT_TRUE(panel.m_updatedOnMessageThread);
    EXPECT_DOUBLE_EQ(panel.m_dry->getValue(), 0.25);
    EXPECT_DOUBLE_EQ(panel.m_processed->getValue(), 0.75);
    EXPECT_EQ(panel.m_scale.getText(), "Bark");
}

TEST(ProcessorUI, NotificationsPostedBeforeThePanelGoesAreDropped)
{
    DemoFilteringProcessor processor;
    {
        DemoFilteringUI panel(&processor);
        processor.setParameterValue(0, 0.5f, nullptr, true);
        processor.notifySettingsChanged();
    }
    dispatchPending(); // would touch the deleted panel
    EXPECT_TRUE(processor.getListeners().empty());
}

TEST(ProcessorUI, TheFirstLayoutIsTheSmallestSizeAndTheSizePropertiesFollow)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    EXPECT_EQ(panel.getSizeConstrainer().getMinimumWidth(), 640);
    EXPECT_EQ(panel.getSizeConstrainer().getMinimumHeight(), 300);
    panel.setProperty(4096, 300, true);
    EXPECT_EQ(panel.getWidth(), 640);
    panel.setProperty(4096, 900, true);
    EXPECT_EQ(panel.getWidth(), 900);
    EXPECT_EQ(panel.getHeight(), 300);
    panel.setSize(700, 500);
    EXPECT_EQ(panel.getProperty<int>(4096, 0), 700);
    EXPECT_EQ(panel.getProperty<int>(4097, 0), 500);
    EXPECT_EQ(panel.getResizer().getBounds(), juce::Rectangle<int>(684, 484, 16, 16));
    ASSERT_NE(panel.getHeaderBar(), nullptr);
    EXPECT_EQ(panel.getHeaderBar()->getBounds(), juce::Rectangle<int>(0, 0, 700, 48));
    EXPECT_TRUE(panel.getProperty<bool>(4098, false));
    std::list<std::tuple<int, std::string>> persistent;
    panel.getPersistentProperties(persistent);
    EXPECT_EQ(persistent,
              (std::list<std::tuple<int, std::string>>{{4096, "Width"}, {4097, "Height"}, {4098, "EnableTooltips"}}));
}

TEST(ProcessorUI, ProcessorPreferencesAreHandedOnAndTheSameLanguageChangesNothing)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    panel.setProperty(8192, std::string("Wide"), true);
    panel.setProperty(9000, 12, true);
    EXPECT_EQ(processor.getProperty<std::string>(8192, {}), "Wide");
    EXPECT_EQ(processor.getProperty<int>(9000, 0), 12);
    EXPECT_FALSE(processor.hasProperty(5));
    panel.setProperty(5, 1, true);
    EXPECT_FALSE(processor.hasProperty(5));

    const auto language = velmor::editing::properties::_gPropertiesContainer.getProperty<velmor::editing::UILanguage>(
        4, velmor::editing::english);
    panel.setProperty(4099, language, true); // no alert: a modal one would never return here
    EXPECT_EQ(panel.getProperty<velmor::editing::UILanguage>(4099, velmor::editing::japanese), language);
}

TEST(ProcessorUI, SampleRateIsTheProcessorsOnceItHasAFormat)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    EXPECT_EQ(panel.getCurrentSampleRate(), 48000.0);
    velmor::audio::AudioFormat mono;
    mono.setSampleRate(44100.0);
    const auto format = mono.withNumOfChannels(2);
    ASSERT_TRUE(processor.setFormat(format, format));
    EXPECT_EQ(panel.getCurrentSampleRate(), 44100.0);
}

TEST(ProcessorUI, ControlsAreFoundByTheParameterNameTheirNameBeginsWith)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    const std::pair<const char*, int> cases[] = {{"Dry Gain", 0}, {"Processed Gain knob", 1}, {"FrequencyScale box", 2},
                                                 {"Gain", -1},    {"dry gain", -1},           {"", -1}};
    for (const auto& [name, index] : cases)
    {
        juce::Label control(name);
        EXPECT_EQ(panel.getControlParameterIndex(&control), index) << name;
    }
    EXPECT_EQ(panel.getControlParameterIndex(panel.m_dry), 0);
}

TEST(ProcessorUI, AutomationHighlightColoursTheParametersControlsAndGivesThemBack)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    const juce::Colour red(0xffff0000);
    panel.setAutomationHighlight(1, true, red);
    EXPECT_EQ(panel.m_processed->findColour(juce::Slider::rotarySliderFillColourId), red);
    EXPECT_NE(panel.m_dry->findColour(juce::Slider::rotarySliderFillColourId), red);
    EXPECT_EQ(panel.getAutomationHighlights().count(1), 1u);
    panel.setAutomationHighlight(1, false, juce::Colours::black);
    EXPECT_EQ(panel.m_processed->findColour(juce::Slider::rotarySliderFillColourId),
              panel.getLookAndFeel().findColour(juce::Slider::rotarySliderFillColourId));
    EXPECT_TRUE(panel.getAutomationHighlights().empty());
}

TEST(ProcessorUI, PresetMenuListsBothFoldersAndTheImportAndExportEntries)
{
    ScratchFolder scratch;
    const juce::File factory(scratch.child("factory")), user(scratch.child("user"));
    ASSERT_TRUE(factory.getChildFile("Voices").createDirectory());
    {
        DemoFilteringProcessor source;
        ASSERT_TRUE(source.savePresetFile(factory.getChildFile("Gentle.xml")));
        ASSERT_TRUE(source.savePresetFile(factory.getChildFile("Voices").getChildFile("Speech.xml")));
    }
    DemoFilteringProcessor processor({factory, user});
    DemoFilteringUI panel(&processor);

    juce::SystemClipboard::copyTextToClipboard({});
    panel.updatePresetMenu();
    const auto texts = menuTexts(panel.getPresetMenu());
    ASSERT_GE(texts.size(), 9u);
    EXPECT_EQ(texts[0], "[Factory presets]");
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "[User presets]") == texts.end(), false);
    const std::vector<std::string> tail(texts.end() - 6, texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"[Import & export]", "Save user preset file... #8208",
                                              "Load user preset file... #8209", "---", "Copy to clipboard #8210",
                                              "Paste from clipboard #8211 (disabled)"}));
    // A preset item's id is 8448 plus its index in the manager's list.
    for (int i = 0; i < processor.getNumPresets(); ++i)
    {
        const auto& preset = processor.getPresets().getReference(i);
        if (preset.path == velmor::ProcessorSettingsManager::resetPath)
            continue;
        const auto expected = preset.name.toStdString() + " #" + std::to_string(8448 + i);
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
    juce::SystemClipboard::copyTextToClipboard("not a preset");
    panel.updatePresetMenu();
    EXPECT_EQ(menuTexts(panel.getPresetMenu()).back(), "Paste from clipboard #8211");
}

TEST(ProcessorUI, OwnControlsChangeTheirParameterAsOneUndoStepInAGestureButNotWhileRefreshed)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    ProcessorEventLog log(processor);
    panel.m_scale.setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 2", "change 2 0.0000", "end 2"}));
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    processor.undo();
    EXPECT_EQ(processor.getParameterValue(2), 2.0f);
    dispatchPending();
    EXPECT_EQ(panel.m_scale.getText(), "Linear");

    // While the panel follows the processor, a control told of its new value changes nothing.
    log.m_events.clear();
    panel.handleMessage(juce::Message());
    panel.m_scale.setSelectedItemIndex(3, juce::sendNotificationSync);
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 2", "change 2 3.0000", "end 2"}));
    log.m_events.clear();
    class Refreshing : public juce::Message
    {
    };
    struct CarelessPanel : DemoFilteringUI
    {
        using DemoFilteringUI::DemoFilteringUI;
        void updateParameterControls() override { m_scale.setSelectedItemIndex(1, juce::sendNotificationSync); }
    } careless(&processor);
    careless.handleMessage(Refreshing());
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getParameterValue(2), 3.0f);
}

// A processor made outside the factory has no settings side bound yet: its panel binds it, so
// that the first edit, its undo and its redo work instead of reaching an unbound manager.
TEST(ProcessorUI, APanelBindsAnUnboundProcessorSoThatItsEditsUndo)
{
    DemoFilteringProcessor processor{DemoFilteringProcessor::Unbound{}};
    const float before = processor.getParameterValue(DemoFilteringProcessor::frequencyScaleIndex);
    DemoFilteringUI panel(&processor);
    EXPECT_EQ(processor.getParameterValue(DemoFilteringProcessor::frequencyScaleIndex), before);
    panel.m_scale.setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    processor.undo();
    EXPECT_EQ(processor.getParameterValue(DemoFilteringProcessor::frequencyScaleIndex), before);
    processor.redo();
    EXPECT_EQ(processor.getParameterValue(DemoFilteringProcessor::frequencyScaleIndex), 0.0f);
    EXPECT_EQ(panel.getSettingsManager()->getCurrentPresetName(), "Reset");
}

// A combo box told again of the value it already has (as an asynchronous notification of a
// re-selection is) changes nothing: no gesture, no undo step, and what could be redone stays.
TEST(ProcessorUI, ReselectingTheValueAControlAlreadyHasMakesNoUndoStep)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    panel.m_scale.setSelectedItemIndex(0, juce::sendNotificationSync);
    processor.undo();
    dispatchPending();
    ASSERT_EQ(processor.getNumRedoSteps(), 1);
    ASSERT_EQ(panel.m_scale.getSelectedItemIndex(), 2);

    ProcessorEventLog log(processor);
    panel.m_scale.onChange();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(processor.getNumRedoSteps(), 1);
}

// The processing thread tells listeners while panels come and go on the message thread: a
// listener that has removed itself must no longer be inside a call, so that it may be destroyed.
TEST(ProcessorUI, RemovingAListenerWaitsForItsCallOnTheProcessingThread)
{
    struct SlowListener : velmor::audio::BaseAudioProcessor::Listener
    {
        void parameterChanged(int, float, void*) override
        {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            left = true;
        }
        void settingsChanged() override {}
        void formatChanged(const velmor::audio::AudioFormat&, const velmor::audio::AudioFormat&) override {}
        std::atomic<bool> entered{false}, left{false};
    };
    DemoFilteringProcessor processor;
    SlowListener listener;
    processor.velmor::audio::BaseAudioProcessor::addListener(&listener);
    std::thread processing([&processor] { processor.setParameterValue(0, 0.5f, nullptr, true); });
    while (!listener.entered)
        std::this_thread::yield();
    processor.velmor::audio::BaseAudioProcessor::removeListener(&listener);
    EXPECT_TRUE(listener.left);
    processing.join();

    // Panels opened and closed while the processing thread keeps changing a parameter.
    std::atomic<bool> stop{false};
    std::thread automation(
        [&]
        {
            for (int i = 0; !stop; ++i)
            {
                processor.setParameterValue(1, static_cast<float>(i % 100) / 10.0f, nullptr, true);
                std::this_thread::sleep_for(std::chrono::microseconds(50)); // a block's pace, not a flood
            }
        });
    for (int i = 0; i < 50; ++i)
    {
        DemoFilteringUI panel(&processor);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    stop = true;
    automation.join();
    dispatchPending();
    EXPECT_TRUE(processor.getListeners().empty());
}

// The preset menu ticks the preset that is loaded (and the folder that holds it), nothing after
// settings from elsewhere replaced it.
TEST(ProcessorUI, PresetMenuTicksTheCurrentPreset)
{
    ScratchFolder scratch;
    const juce::File factory(scratch.child("factory"));
    const juce::File live = factory.getChildFile("Live");
    ASSERT_TRUE(live.createDirectory());
    DemoFilteringProcessor source;
    source.setParameterValue(0, 0.5f, nullptr, false);
    ASSERT_TRUE(source.savePresetFile(factory.getChildFile("Half.xml")));
    ASSERT_TRUE(source.savePresetFile(live.getChildFile("Stage.xml")));
    DemoFilteringProcessor processor({factory, juce::File(scratch.child("user"))});
    DemoFilteringUI panel(&processor);
    const auto ticked = [&panel]
    {
        panel.updatePresetMenu();
        std::vector<std::string> names;
        for (juce::PopupMenu::MenuItemIterator it(panel.getPresetMenu(), true); it.next();)
            if (it.getItem().isTicked)
                names.push_back(it.getItem().text.toStdString());
        return names;
    };
    EXPECT_EQ(ticked(), std::vector<std::string>{"Reset"});
    const int stage = 2; // Reset 0, Half 1, then the sub-folder's Stage
    ASSERT_EQ(processor.getPresets()[stage].name, "Stage");
    ASSERT_TRUE(processor.setCurrentPresetIndex(stage));
    EXPECT_EQ(ticked(), (std::vector<std::string>{"Live", "Stage"}));
    ASSERT_TRUE(processor.loadPresetText(source.createPresetText("Pasted")));
    EXPECT_TRUE(ticked().empty());
}

namespace processorUITest
{
/** The demonstration panel with two buttons and a combo box bound to the frequency scale: a
    toggle and a button that does not toggle itself, both on for Bark (3) and off for Linear (2),
    and a box whose item ids are the scale plus one. */
struct BindingPanel : DemoFilteringUI
{
    explicit BindingPanel(DemoFilteringProcessor* processor) : DemoFilteringUI(processor)
    {
        m_switch.setClickingTogglesState(false);
        m_choice.addItemList({"Mel", "Logarithmic", "Linear", "Bark"}, 1);
        for (juce::Component* control : std::initializer_list<juce::Component*>{&m_toggle, &m_switch, &m_choice})
            addAndMakeVisible(*control);
        const ToggleValues bark{2.0f, 3.0f};
        bindToggle(m_toggle, DemoFilteringProcessor::frequencyScaleIndex, bark);
        bindToggle(m_switch, DemoFilteringProcessor::frequencyScaleIndex, bark);
        bindChoice(m_choice, DemoFilteringProcessor::frequencyScaleIndex);
        m_toggle.onClick = [this] { m_clicksSeen.push_back(getProcessor()->getParameterValue(2)); };
        resized(); // the base's layout ran before this class's existed
    }

    void resized() override
    {
        DemoFilteringUI::resized();
        m_toggle.setBounds(20, getHeight() - 40, 120, 24);
        m_switch.setBounds(160, getHeight() - 40, 120, 24);
        m_choice.setBounds(300, getHeight() - 40, 160, 24);
    }

    juce::ToggleButton m_toggle;
    juce::TextButton m_switch;
    juce::ComboBox m_choice;
    std::vector<float> m_clicksSeen;
};
} // namespace processorUITest

// Bound buttons and boxes write through the panel's one path (an undo step, then the value as a
// gesture), show the processor's value as it comes back without writing it again, and leave the
// panel's own click handler to run after the value is written.
TEST(ProcessorUI, BoundButtonsAndBoxesWriteOnceAndFollowTheProcessor)
{
    DemoFilteringProcessor processor;
    processorUITest::BindingPanel panel(&processor);
    ASSERT_EQ(processor.getParameterValue(DemoFilteringProcessor::frequencyScaleIndex), 2.0f);
    EXPECT_FALSE(panel.m_toggle.getToggleState());
    EXPECT_FALSE(panel.m_switch.getToggleState());
    EXPECT_EQ(panel.m_choice.getSelectedId(), 3);

    ProcessorEventLog log(processor);
    panel.m_toggle.triggerClick();
    dispatchPending();
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 2", "change 2 3.0000", "end 2"}));
    EXPECT_EQ(panel.m_clicksSeen, std::vector<float>{3.0f});
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    EXPECT_TRUE(panel.m_toggle.getToggleState());
    EXPECT_TRUE(panel.m_switch.getToggleState());
    EXPECT_EQ(panel.m_choice.getSelectedId(), 4);

    // The button that does not toggle itself asks for the other value.
    log.m_events.clear();
    panel.m_switch.triggerClick();
    dispatchPending();
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 2", "change 2 2.0000", "end 2"}));
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    EXPECT_FALSE(panel.m_toggle.getToggleState());
    EXPECT_FALSE(panel.m_switch.getToggleState());
    EXPECT_EQ(panel.m_choice.getSelectedId(), 3);

    log.m_events.clear();
    panel.m_choice.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 2", "change 2 0.0000", "end 2"}));
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // Changes from elsewhere are shown and not written back; a button shows any other value as
    // the one of its two it is nearer.
    const std::tuple<float, bool, int> changes[] = {{3.0f, true, 4}, {1.0f, false, 2}, {2.0f, false, 3}};
    for (const auto& [value, on, id] : changes)
    {
        log.m_events.clear();
        processor.setParameterValue(DemoFilteringProcessor::frequencyScaleIndex, value, nullptr, true);
        dispatchPending();
        EXPECT_EQ(log.m_events.size(), 1u) << value;
        EXPECT_EQ(panel.m_toggle.getToggleState(), on) << value;
        EXPECT_EQ(panel.m_switch.getToggleState(), on) << value;
        EXPECT_EQ(panel.m_choice.getSelectedId(), id) << value;
    }
    EXPECT_EQ(processor.getNumUndoSteps(), 3);
}

namespace processorUITest
{
/** The demonstration panel, with the refresh the panel runs when it follows the processor at hand. */
struct RulesPanel : DemoFilteringUI
{
    using DemoFilteringUI::DemoFilteringUI;
    using DemoFilteringUI::refreshBoundControls;
};
} // namespace processorUITest

// A bound button in each of its mappings, both ways: a value set elsewhere is shown as the state,
// and a click writes the value the button asks for as one undo step and shows it at once, whether
// the button toggles itself or not. Scale values: Mel 0, Logarithmic 1, Linear 2, Bark 3.
TEST(ProcessorUI, BoundButtonsMapDirectInvertedAndBetweenModesBothWays)
{
    using ToggleValues = velmor::audio::ProcessorUI::ToggleValues;
    struct Case
    {
        const char* name;
        ToggleValues values;
        float from;
        bool shown;
        float clickWrites;
    };
    const Case cases[] = {
        {"direct, off", {2.0f, 3.0f}, 2.0f, false, 3.0f},
        {"direct, on", {2.0f, 3.0f}, 3.0f, true, 2.0f},
        {"inverted, on", {3.0f, 2.0f}, 2.0f, true, 3.0f},
        {"inverted, off", {3.0f, 2.0f}, 3.0f, false, 2.0f},
        {"modes, the one for on", {1.0f, 3.0f}, 3.0f, true, 1.0f},
        {"modes, the one for off", {1.0f, 3.0f}, 1.0f, false, 3.0f},
        {"modes, half way counts as off", {1.0f, 3.0f}, 2.0f, false, 3.0f},
        {"modes, another one", {1.0f, 3.0f}, 0.0f, false, 3.0f},
    };
    const auto scale = DemoFilteringProcessor::frequencyScaleIndex;
    for (const auto& c : cases)
        for (const bool togglesItself : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (togglesItself ? ", toggling" : ", not toggling"));
            DemoFilteringProcessor processor;
            DemoFilteringUI panel(&processor);
            juce::TextButton button;
            button.setClickingTogglesState(togglesItself);
            panel.bindToggle(button, scale, c.values);
            processor.setParameterValue(scale, c.from, nullptr, true);
            dispatchPending();
            EXPECT_EQ(button.getToggleState(), c.shown);

            const int steps = processor.getNumUndoSteps();
            ProcessorEventLog log(processor);
            button.triggerClick();
            dispatchPending();
            const auto change = "change 2 " + juce::String(c.clickWrites, 4).toStdString();
            EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 2", change, "end 2"}));
            EXPECT_EQ(processor.getNumUndoSteps(), steps + 1);
            EXPECT_EQ(button.getToggleState(), !c.shown);
        }
}

// The rules of a part whose button changes what it shows: the parameter is chosen anew at each
// show and click, the button shows off while its setting does not apply, and a writer of the
// part's own takes the click in place of the panel's one step.
TEST(ProcessorUI, BoundButtonRulesChooseTheParameterShowOffAndWrite)
{
    DemoFilteringProcessor processor;
    processorUITest::RulesPanel panel(&processor);
    const auto dry = DemoFilteringProcessor::dryGainIndex;
    const auto processed = DemoFilteringProcessor::processedGainIndex;
    ASSERT_EQ(processor.getParameterValue(dry), 0.0f);
    ASSERT_EQ(processor.getParameterValue(processed), 1.0f);

    int offset = 0;
    juce::ToggleButton chosen;
    panel.bindToggle(chosen, dry, {0.0f, 1.0f}, {[&] { return offset; }, {}, {}});
    EXPECT_FALSE(chosen.getToggleState());
    offset = processed - dry;
    panel.refreshBoundControls();
    EXPECT_TRUE(chosen.getToggleState());
    chosen.triggerClick();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(processed), 0.0f);
    EXPECT_EQ(processor.getParameterValue(dry), 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    bool applies = false;
    juce::ToggleButton conditional;
    processor.setParameterValue(dry, 1.0f, nullptr, true);
    panel.bindToggle(conditional, dry, {0.0f, 1.0f}, {{}, [&] { return applies; }, {}});
    EXPECT_FALSE(conditional.getToggleState());
    applies = true;
    panel.refreshBoundControls();
    EXPECT_TRUE(conditional.getToggleState());

    std::vector<std::pair<int, float>> written;
    juce::TextButton ownWriter;
    panel.bindToggle(ownWriter, processed, {1.0f, 0.0f},
                     {{}, {}, [&](int index, float value) { written.emplace_back(index, value); }});
    EXPECT_TRUE(ownWriter.getToggleState());
    ProcessorEventLog log(processor);
    ownWriter.triggerClick();
    dispatchPending();
    EXPECT_EQ(written, (std::vector<std::pair<int, float>>{{processed, 1.0f}}));
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
}

// A bound control may be destroyed before its panel, as a tab's controls are when the tabs are
// made anew: the panel forgets it and goes on refreshing the others.
TEST(ProcessorUI, ABoundControlMayGoBeforeItsPanel)
{
    DemoFilteringProcessor processor;
    processorUITest::BindingPanel panel(&processor);
    {
        juce::ToggleButton passing;
        panel.bindToggle(passing, DemoFilteringProcessor::frequencyScaleIndex, {2.0f, 3.0f});
    }
    processor.setParameterValue(DemoFilteringProcessor::frequencyScaleIndex, 3.0f, nullptr, true);
    dispatchPending();
    EXPECT_TRUE(panel.m_toggle.getToggleState());
}

// Clicks on the bound controls and a pick from the box's menu as the framework delivers them: each writes one
// undo step, a button that does not toggle itself shows its new value at once, and every bound
// control follows the settings that undo and redo bring back.
TEST(ProcessorUI, BoundControlsDrivenByTheMouseFollowUndoAndRedo)
{
    DemoFilteringProcessor processor;
    processorUITest::BindingPanel panel(&processor);
    OnScreen shown(panel);
    const auto scale = DemoFilteringProcessor::frequencyScaleIndex;

    clickOn(panel.m_switch);
    EXPECT_EQ(processor.getParameterValue(scale), 3.0f);
    EXPECT_TRUE(panel.m_switch.getToggleState()); // before any notification comes back
    pump(600);                                    // not a double click
    clickOn(panel.m_toggle);
    EXPECT_EQ(processor.getParameterValue(scale), 2.0f);
    pump(600);
    clickOn(panel.m_choice);
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), "Logarithmic");
    ASSERT_NE(item, nullptr);
    pickPopupItem(*item);
    ASSERT_TRUE(pumpUntil([&] { return processor.getParameterValue(scale) == 1.0f; }));
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    struct Step
    {
        const char* what;
        std::function<void()> act;
        float value;
        bool on;
        int id;
    };
    const Step steps[] = {
        {"undo the menu pick", [&] { processor.undo(); }, 2.0f, false, 3},
        {"undo the toggle's click", [&] { processor.undo(); }, 3.0f, true, 4},
        {"redo the toggle's click", [&] { processor.redo(); }, 2.0f, false, 3},
    };
    for (const auto& step : steps)
    {
        step.act();
        ProcessorEventLog log(processor);
        dispatchPending();
        EXPECT_EQ(processor.getParameterValue(scale), step.value) << step.what;
        EXPECT_EQ(panel.m_toggle.getToggleState(), step.on) << step.what;
        EXPECT_EQ(panel.m_switch.getToggleState(), step.on) << step.what;
        EXPECT_EQ(panel.m_choice.getSelectedId(), step.id) << step.what;
        // Showing the value writes nothing back.
        EXPECT_TRUE(log.m_events.empty()) << step.what;
    }
}
