#include "gui/panels/ApplyProcessorComponent.h"
#include "core/editing/EditingProperties.h"
#include "gui/panels/TransportPanelComponent.h"
#include "gui/widgets/FloatingDesktopWindow.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/ProcessorWindowTestSupport.h"
#include "tests/support/FakeVst3Instance.h"

using velmor::audio::TransportPanelComponent;
using velmor::ui::ApplyProcessorComponent;
using velmor::ui::FloatingDesktopWindow;

namespace applyProcessorComponentTest
{
using namespace zelvane::test;
using Calls = std::vector<std::string>;

namespace
{
struct Window
{
    // The target outlives the panel, which tells it of its closing.
    RecordingTarget target;
    // Members are built in declaration order, and the panel comes last because its constructor
    // takes the processor and the editor.
    std::shared_ptr<StandInProcessor> processor = std::make_shared<StandInProcessor>();
    std::shared_ptr<StandInEditor> editor;
    std::unique_ptr<ApplyProcessorComponent> panel;

    // Without a target, setTarget is not called at all. That differs from passing null to it,
    // which switches buttons off.
    explicit Window(int editorWidth = 400, int editorHeight = 200, bool withTarget = true)
        : editor(std::make_shared<StandInEditor>(editorWidth, editorHeight)),
          panel(std::make_unique<ApplyProcessorComponent>(processor, editor))
    {
        target.expectedEditor = editor.get();
        target.expectedProcessor = processor.get();
        if (withTarget)
            panel->setTarget(&target);
    }

    // Valid only while the panel exists, so not after panel has been reset or released.
    TransportPanelComponent& transport() { return panel->getTransportPanel(); }
};

void clickButton(juce::Button& button)
{
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    click(button, centre, centre);
}

// Calls the handler directly, so no keyboard focus is needed. The result tells whether the panel
// took the key.
bool press(ApplyProcessorComponent& panel, int keyCode)
{
    return panel.keyPressed(juce::KeyPress(keyCode), &panel);
}
} // namespace

TEST(ApplyProcessorComponent, LaysOutTheEditorAboveA44PixelTransportStrip)
{
    Window window(400, 200);
    auto& panel = *window.panel;
    EXPECT_EQ(panel.getName(), "Stand-in");
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 400, 244));
    EXPECT_EQ(window.editor->getBounds(), juce::Rectangle<int>(0, 0, 400, 200));
    EXPECT_EQ(window.transport().getBounds(), juce::Rectangle<int>(0, 200, 400, 44));
    EXPECT_TRUE(window.editor->isVisible());
    EXPECT_TRUE(window.transport().isVisible());

    // The panel follows the editor's size, keeping its position; the editor is never stretched.
    panel.setTopLeftPosition(30, 40);
    // The editor leads and the panel follows: 300 + 44 gives a height of 344, and the strip moves
    // down to y = 300.
    window.editor->setSize(500, 300);
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(30, 40, 500, 344));
    EXPECT_EQ(window.transport().getBounds(), juce::Rectangle<int>(0, 300, 500, 44));
    EXPECT_EQ(window.editor->getBounds(), juce::Rectangle<int>(0, 0, 500, 300));
}

TEST(ApplyProcessorComponent, IsNeverNarrowerThan280Pixels)
{
    Window window(200, 100);
    // The strip spans the full 280 pixels while the editor keeps its 200, leaving 80 pixels free
    // on its right.
    EXPECT_EQ(window.panel->getBounds(), juce::Rectangle<int>(0, 0, 280, 144));
    EXPECT_EQ(window.transport().getBounds(), juce::Rectangle<int>(0, 100, 280, 44));
    EXPECT_EQ(window.editor->getBounds(), juce::Rectangle<int>(0, 0, 200, 100));
}

TEST(ApplyProcessorComponent, PluginEditorSizeIsTakenInLogicalPixels)
{
    // A hosted plug-in's editor reports physical pixels; other editors are taken as they are.
    struct PluginEditor : juce::AudioProcessorEditor
    {
        explicit PluginEditor(juce::AudioProcessor& processor) : juce::AudioProcessorEditor(processor)
        {
            setSize(800, 600);
        }
    };
    FakeVst3Instance plugin;
    auto& desktop = juce::Desktop::getInstance();
    // The scale belongs to the whole desktop, so it is set back to 1 at the end, after the block
    // has destroyed both panels.
    desktop.setGlobalScaleFactor(2.0f);
    {
        ApplyProcessorComponent panel(std::make_shared<StandInProcessor>(), std::make_shared<PluginEditor>(plugin));
        // At scale 2, 800 x 600 becomes 400 x 300, and the strip brings the height to 344.
        EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 400, 344));
        panel.getEditor()->setSize(1000, 402);
        // The conversion also applies to later changes: 402 / 2 + 44 = 245.
        EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 500, 245));
        // Both panels get the same kind of processor, so the difference in size comes from the
        // editor alone.
        ApplyProcessorComponent plain(std::make_shared<StandInProcessor>(), std::make_shared<StandInEditor>(800, 600));
        EXPECT_EQ(plain.getBounds(), juce::Rectangle<int>(0, 0, 800, 644));
    }
    desktop.setGlobalScaleFactor(1.0f);
}

TEST(ApplyProcessorComponent, PlayStopBypassAndCloseReachTheTargetInOrder)
{
    Window window;
    {
        // Off the screen again before the panel goes.
        OnScreen screen(*window.panel);
        auto& transport = window.transport();
        clickButton(transport.getPlayButton());
        EXPECT_TRUE(transport.getPlayButton().getToggleState());
        EXPECT_FALSE(transport.getStopButton().getToggleState());
        // Pressed while playing, bypass is passed on at once and does not restart the preview.
        clickButton(transport.getBypassButton());
        clickButton(transport.getStopButton());
        EXPECT_FALSE(transport.getPlayButton().getToggleState());
        EXPECT_TRUE(transport.getStopButton().getToggleState());
        clickButton(transport.getPlayButton());
        clickButton(transport.getBypassButton());
        clickButton(transport.getStopButton());
        clickButton(transport.getCloseButton());
        EXPECT_FALSE(window.panel->isVisible());
    }
    window.panel.reset();
    // Starting with bypass already on is reported as "preview bypass". Although the panel was
    // first hidden and then destroyed, "closed" arrives once.
    EXPECT_EQ(window.target.calls,
              (Calls{"preview", "bypass on", "stop", "preview bypass", "bypass off", "stop", "closed"}));
    EXPECT_TRUE(window.target.editorAliveAtClose);
}

TEST(ApplyProcessorComponent, ReplacingTheTargetStopsTheOldOneOnly)
{
    Window window;
    RecordingTarget second;
    second.expectedEditor = window.editor.get();
    second.expectedProcessor = window.processor.get();
    window.panel->play();
    window.panel->setTarget(&window.target); // the same target: nothing
    // The old target is told to stop and the buttons return to stop; the preview is not carried
    // over to the new target.
    window.panel->setTarget(&second);
    EXPECT_EQ(window.target.calls, (Calls{"preview", "stop replaced"}));
    EXPECT_EQ(second.calls, Calls{});
    EXPECT_FALSE(window.transport().getPlayButton().getToggleState());
    EXPECT_TRUE(window.transport().getStopButton().getToggleState());
    window.panel.reset();
    EXPECT_EQ(second.calls, Calls{"closed"});
    EXPECT_EQ(window.target.calls.size(), 2u);
}

TEST(ApplyProcessorComponent, WithoutATargetTheButtonsAreOffAndReturnStillCloses)
{
    Window window;
    auto& transport = window.transport();
    window.panel->setVisible(true);
    // The old target hears of its replacement even though nothing was playing.
    window.panel->setTarget(nullptr);
    EXPECT_EQ(window.target.calls, Calls{"stop replaced"});
    EXPECT_FALSE(transport.getPlayButton().isEnabled());
    EXPECT_FALSE(transport.getStopButton().isEnabled());
    EXPECT_FALSE(transport.getCloseButton().isEnabled());
    EXPECT_TRUE(transport.getBypassButton().isEnabled());
    // With no target there is nothing to play, so the play button must not light up.
    window.panel->play();
    EXPECT_FALSE(transport.getPlayButton().getToggleState());
    window.panel->stop();
    EXPECT_TRUE(press(*window.panel, juce::KeyPress::returnKey));
    EXPECT_FALSE(window.panel->isVisible());
    window.panel.reset();
    // The removed target gets no "closed" when the panel goes.
    EXPECT_EQ(window.target.calls, Calls{"stop replaced"});
}

TEST(ApplyProcessorComponent, FreshPanelHasEveryButtonEnabledAndStopOn)
{
    Window window(400, 200, false);
    auto& transport = window.transport();
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (juce::Button* button : {static_cast<juce::Button*>(&transport.getPlayButton()),
                                 static_cast<juce::Button*>(&transport.getStopButton()),
                                 static_cast<juce::Button*>(&transport.getCloseButton()),
                                 static_cast<juce::Button*>(&transport.getBypassButton())})
        EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(transport.getStopButton().getToggleState());
    EXPECT_FALSE(transport.getPlayButton().getToggleState());
}

TEST(ApplyProcessorComponent, SpaceTogglesThePreviewAndOtherKeysAreNotTaken)
{
    Window window;
    window.panel->setVisible(true);
    EXPECT_TRUE(press(*window.panel, juce::KeyPress::spaceKey));
    EXPECT_TRUE(press(*window.panel, juce::KeyPress::spaceKey));
    // Set without notification, so no "bypass on" is recorded; the next start still reads the
    // button's state and reports "preview bypass".
    window.transport().getBypassButton().setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(press(*window.panel, juce::KeyPress::spaceKey));
    EXPECT_FALSE(press(*window.panel, 'a'));
    EXPECT_FALSE(press(*window.panel, juce::KeyPress::escapeKey));
    EXPECT_TRUE(window.panel->isVisible());
    EXPECT_EQ(window.target.calls, (Calls{"preview", "stop", "preview bypass"}));
}

TEST(ApplyProcessorComponent, ApplyModeAppliesThenHidesUnlessTheSettingKeepsItOpen)
{
    // The container is shared by the whole program, so the last line of the test sets the property
    // to true again for whatever runs later.
    auto& properties = velmor::editing::properties::_gPropertiesContainer;
    const auto id = velmor::editing::properties::hideProcessorWindowAfterApply;
    struct Case
    {
        bool apply;
        bool hideAfterApply;
        Calls calls;
        bool visibleAfter;
    };
    // In apply mode, return applies and the setting decides whether the panel hides. Outside it,
    // return applies nothing and hides the panel whatever the setting says.
    const Case cases[] = {{true, true, {"apply"}, false},
                          {true, false, {"apply"}, true},
                          {false, true, {}, false},
                          {false, false, {}, false}};
    for (const auto& c : cases)
    {
        Window window;
        window.panel->setVisible(true);
        window.panel->setApplyMode(c.apply);
        properties.setProperty<bool>(id, c.hideAfterApply, false);
        EXPECT_TRUE(press(*window.panel, juce::KeyPress::returnKey));
        // Read while the panel still exists: hiding alone sends no "closed", so the list holds at
        // most "apply".
        EXPECT_EQ(window.target.calls, c.calls) << c.apply << c.hideAfterApply;
        EXPECT_EQ(window.panel->isVisible(), c.visibleAfter) << c.apply << c.hideAfterApply;
    }
    properties.setProperty<bool>(id, true, false);
}

TEST(ApplyProcessorComponent, ClosingTheWindowWhilePlayingStopsThePreviewFirst)
{
    // Closed by its own button, by the window's close button, and by dropping the panel.
    enum How
    {
        closeButton,
        windowCloseButton,
        destroyed
    };
    for (const auto how : {closeButton, windowCloseButton, destroyed})
    {
        Window window;
        window.panel->play();
        // Ownership passes to the floating window, which destroys the panel along with itself. The
        // recording target stays behind in Window and can be read afterwards.
        auto* panel = window.panel.release();
        auto floating = FloatingDesktopWindow::showWindow(panel, nullptr, panel->getName(), true);
        ASSERT_NE(floating.getComponent(), nullptr);
        // Each branch ends with window and panel destroyed, so the raw panel pointer must not be
        // used after it.
        if (how == closeButton)
            panel->process();
        else if (how == windowCloseButton)
            floating->userTriedToCloseWindow();
        else
            delete floating.getComponent();
        // The handle does not keep the window alive and turns null once it is deleted, which is
        // how the test sees that it is gone.
        EXPECT_EQ(floating.getComponent(), nullptr) << how;
        EXPECT_EQ(window.target.calls, (Calls{"preview", "stop", "closed"})) << how;
    }
}

TEST(ApplyProcessorComponent, PresetFileTypesOnlyForVst3Plugins)
{
    struct Case
    {
        int formatCode;
        bool hosted;
        size_t filters;
    };
    // Only code 3 on a hosted processor yields a filter. The first row is not hosted, and its code
    // serves only as a label on failure.
    const Case cases[] = {{0, false, 0}, {1, true, 0}, {2, true, 0}, {3, true, 1}, {4, true, 0}};
    for (const auto& c : cases)
    {
        std::shared_ptr<StandInProcessor> processor =
            c.hosted ? std::make_shared<HostedStandIn>(c.formatCode) : std::make_shared<StandInProcessor>();
        ApplyProcessorComponent panel(processor, std::make_shared<StandInEditor>(300, 100));
        const auto filters = panel.getPresetFileFilters();
        ASSERT_EQ(filters.size(), c.filters) << c.formatCode;
        if (c.filters == 1)
        {
            EXPECT_EQ(filters.front().getDescription(), "VST3 Preset File");
            EXPECT_EQ(filters.front().getExtensions(), std::vector<std::string>{"vstpreset"});
        }
    }
}

TEST(HostedPlugin, FormatCodesComeFromTheFormatNameInAnyCase)
{
    using velmor::audio::HostedPlugin;
    // Case is ignored, and both "LV2" and an empty name give 1.
    const std::pair<const char*, int> cases[] = {{"VST", 2},       {"vst", 2},       {"VST3", 3}, {"vSt3", 3},
                                                 {"AudioUnit", 4}, {"audiounit", 4}, {"LV2", 1},  {"", 1}};
    for (const auto& [name, code] : cases)
        EXPECT_EQ(HostedPlugin::formatCodeForName(name), code) << name;
}
} // namespace applyProcessorComponentTest
