/*
 * Drives the mixer's panel against a real processor: one tab per output channel, each holding a
 * slider and a toggle per input. Changes travel both ways, from the processor to the controls once
 * pending messages have been dispatched, and from mouse events on the controls to the parameters
 * and the undo history. Each test therefore sets the format before it builds the panel, and
 * dispatches or pumps before it reads a result.
 */
#include "processors/utility/ChannelMixerUI.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/utility/ChannelMixerProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

namespace channelMixerUITest
{
using namespace zelvane::test;
using velmor::audio::AudioFormat;
using velmor::audio::ChannelMixerProcessor;
using velmor::audio::ChannelMixerUI;

namespace
{
AudioFormat format(int channels)
{
    AudioFormat f;
    f.setSampleRate(48000.0);
    f.createDefaultChannelMapping(channels);
    return f;
}
} // namespace

TEST(ChannelMixerUI, ShowsATabPerOutputAndRebuildsThemWhenTheChannelCountChanges)
{
    ChannelMixerProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(format(3), format(3)));
    ChannelMixerUI panel(&processor);
    ASSERT_EQ(panel.getTabs().getNumTabs(), 3);
    EXPECT_EQ(panel.getOutputControls(2)->getNumInputs(), 3);
    // Selects the last tab, so that a refresh which wrongly rebuilt the tabs would show up as a
    // lost selection.
    panel.getTabs().setCurrentTabIndex(2);

    // Same count: the controls are refreshed and the selected tab stays.
    processor.setParameterValue(ChannelMixerProcessor::invertIndex(2, 1), 1.0f, nullptr, true);
    dispatchPending();
    EXPECT_EQ(panel.getTabs().getCurrentTabIndex(), 2);
    EXPECT_TRUE(panel.getOutputControls(2)->getToggle(1).getToggleState());

    // Going from three channels to one removes the selected tab 2, so the selection has to fall
    // back to 0.
    ASSERT_TRUE(processor.setFormat(format(1), format(1)));
    dispatchPending();
    ASSERT_EQ(panel.getTabs().getNumTabs(), 1);
    EXPECT_EQ(panel.getTabs().getCurrentTabIndex(), 0);
    EXPECT_EQ(panel.getOutputControls(0)->getNumInputs(), 1);
    // The remaining slider must be bound to a parameter again after the rebuild, here the first
    // one.
    EXPECT_EQ(panel.getOutputControls(0)->getSlider(0).getParameterIndex(), 0);
}

TEST(ChannelMixerUI, ADragAndAToggleClickAreOneUndoStepEach)
{
    ChannelMixerProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(format(2), format(2)));
    ChannelMixerUI panel(&processor);
    OnScreen shown(panel);
    auto& controls = *panel.getOutputControls(0);
    // Input 1 into output 0 starts at 0 percent, so an upward drag is certain to have room to
    // raise it.
    auto& slider = controls.getSlider(1);
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const int x = slider.getWidth() / 2;
    moveMouseTo(slider, {x, slider.getHeight() - 30});
    // Press near the bottom, move up in steps of 10 pixels with the button held, then release with
    // no button. Each move may change the value, yet the whole gesture has to count as one undo
    // step.
    sendMouse(slider, {x, slider.getHeight() - 30}, left);
    for (int y = slider.getHeight() - 40; y > 40; y -= 10)
        sendMouse(slider, {x, y}, left);
    sendMouse(slider, {x, 40}, {});
    pump();
    const auto level = ChannelMixerProcessor::levelIndex(0, 1);
    EXPECT_GT(processor.getParameterValue(level), 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    clickOn(controls.getToggle(1));
    pump();
    EXPECT_EQ(processor.getParameterValue(ChannelMixerProcessor::invertIndex(0, 1)), 1.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    // Undo runs backwards: the first call takes back the toggle, the second the drag. The controls
    // are read as well as the parameters, to show that the panel follows.
    processor.undo();
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(level), 0.0f);
    EXPECT_FALSE(controls.getToggle(1).getToggleState());
    EXPECT_NEAR(slider.getValue(), 0.0, 1e-6);
}
} // namespace channelMixerUITest
