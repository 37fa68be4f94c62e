// The phono filter and phase rotation panels driven by synthesised mouse and key events: each
// edit one undo step, undo and presets refreshing the controls, the response curve, the paging
// channel strips, and format changes from another thread laid out on the message thread.

#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/filters/PhonoFilterProcessor.h"
#include "processors/filters/PhonoFilterUI.h"
#include "processors/filters/RotatePhaseProcessor.h"
#include "processors/filters/RotatePhaseUI.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/PanelInputSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
/** The curve's value (0 .. 1 for -24 .. +24 dB) nearest a frequency. */
float curveAt(PhonoFilterUI& panel, float frequency)
{
    // Needs a curve with at least one point: with none, the upper limit for the index below would
    // be -1.
    const auto curve = panel.getCurveEditor().getCurve(0);
    const int n = curve.points.size();
    // Position on a logarithmic frequency axis: 0 at the lowest frequency, 1 at the highest, and
    // 0.5 at their geometric mean rather than halfway in hertz.
    const float x = std::log(frequency / PhonoFilterUI::lowestFrequency) /
                    std::log(PhonoFilterUI::highestFrequency / PhonoFilterUI::lowestFrequency);
    // The points run from index 0 to n - 1, hence the factor n - 1: with 601 points, x = 0.25
    // gives index 150. A frequency outside the axis is held at the first or last point.
    const int k = juce::jlimit(0, n - 1, static_cast<int>(std::lround(x * static_cast<float>(n - 1))));
    return curve.points[k].y;
}

// Inverse of the panel's vertical scale, which is linear in decibels. On a scale from -24 to +24
// dB, 0.5 is 0 dB and 0.75 is +12 dB.
float decibelsOnCurve(float y)
{
    return PhonoFilterUI::lowestGain + y * (PhonoFilterUI::highestGain - PhonoFilterUI::lowestGain);
}

// Visibility alone is not enough: a control that is flagged visible but was given no width in the
// layout counts as not shown.
bool isStripShown(RotatePhaseUI& panel, int channel)
{
    return panel.getRotationControl(channel).isVisible() && panel.getRotationControl(channel).getWidth() > 0;
}

std::vector<int> shownStrips(RotatePhaseUI& panel)
{
    std::vector<int> shown;
    // Goes through every slot in ascending order, so the result can be compared with a literal
    // list and a stray strip further along is noticed too.
    for (int c = 0; c < RotatePhaseUI::channelSlots; ++c)
        if (isStripShown(panel, c))
            shown.push_back(c);
    return shown;
}
} // namespace

TEST(PhonoFilterUI, OpensWithoutChangingTheProcessorAndDrawsTheCurve)
{
    PhonoFilterProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    // Attached after the preset setup and the format change, so their events are not logged.
    // Whatever it holds at the check below came from opening the panel.
    ProcessorEventLog log(processor);
    PhonoFilterUI panel(&processor);
    // Runs the messages the constructor posted, so that an edit made late, from a posted refresh,
    // would also be caught by the checks that follow.
    dispatchPending();
    EXPECT_EQ(panel.getWidth(), PhonoFilterUI::defaultWidth);
    EXPECT_EQ(panel.getHeight(), PhonoFilterUI::defaultHeight);
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(panel.getFilterModeBox().getText(), "Deemphasis");

    // One point per pixel of the editor; 0 dB at 1 kHz, the RIAA playback values beside it.
    EXPECT_EQ(panel.getCurveEditor().getCurve(0).points.size(), panel.getCurveEditor().getWidth());
    EXPECT_NEAR(decibelsOnCurve(curveAt(panel, 1000.0f)), 0.0f, 0.1f);
    // Playback lifts the bass and lowers the treble. On the 48 dB scale +13.09 dB lies at about
    // 0.773 of the height. The tolerance leaves room for the nearest point not lying exactly on
    // the asked frequency.
    EXPECT_NEAR(decibelsOnCurve(curveAt(panel, 100.0f)), 13.09f, 0.1f);
    EXPECT_NEAR(decibelsOnCurve(curveAt(panel, 10000.0f)), -13.73f, 0.1f);
    EXPECT_NEAR(decibelsOnCurve(curveAt(panel, 20.0f)), 19.27f, 0.01f);

    // Time constants that reach beyond the scale are held at its edges.
    processor.setParameterValue(PhonoFilterProcessor::t1Index, 10000.0f, nullptr, true);
    processor.setParameterValue(PhonoFilterProcessor::t3Index, 1000.0f, nullptr, true);
    dispatchPending();
    // Exact comparison is fine here: a value held at the edge of the scale is the limit itself,
    // not a rounded result.
    EXPECT_EQ(curveAt(panel, 20.0f), 1.0f);
    EXPECT_EQ(curveAt(panel, 20000.0f), 0.0f);

    // An editor without width gets an empty curve.
    panel.getCurveEditor().setSize(0, 100);
    // The curve is rebuilt by hand after the resize. The checks tell two states apart: the editor
    // still has curve 0, but that curve holds no points.
    panel.updateCurve();
    EXPECT_TRUE(panel.getCurveEditor().hasCurve(0));
    EXPECT_EQ(panel.getCurveEditor().getCurve(0).points.size(), 0);
}

// A mode picked from the list, a typed time constant, a drag of the output level and a preset
// load, each one undo step; undo brings back the controls and the curve.
TEST(PhonoFilterUI, EditsArePickedTypedDraggedAndUndoneOneStepEach)
{
    PhonoFilterProcessor processor;
    processor.initializePresetHandling(&processor);
    PhonoFilterUI panel(&processor);
    // A named object, so that it lasts until the test ends; a temporary would be gone before the
    // first click.
    OnScreen shown(panel);
    pump();

    // Emphasis is mode value 0 and Deemphasis is 1, the default, so this pick is a real change and
    // makes the first undo step.
    pickFromBox(panel.getFilterModeBox(), "Emphasis");
    EXPECT_EQ(processor.getParameterValue(PhonoFilterProcessor::filterModeIndex), 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    EXPECT_NEAR(decibelsOnCurve(curveAt(panel, 100.0f)), -13.09f, 0.1f) << "the mirror of playback";
    // Picking what the box already shows is no edit.
    pickFromBox(panel.getFilterModeBox(), "Emphasis");
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    typeIntoTextBox(panel.getTimeConstantSlider(0), "2000");
    EXPECT_EQ(processor.getParameterValue(PhonoFilterProcessor::t1Index), 2000.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    dispatchPending();
    // There is no published figure for a T1 of 2000, so the processor's own response is the
    // reference. It comes back as a linear gain, one value per frequency, and is turned into
    // decibels before the comparison.
    const auto expected = processor.evaluateReponseCurve({100.0f});
    EXPECT_NEAR(decibelsOnCurve(curveAt(panel, 100.0f)), 20.0f * std::log10(expected.getReadPointer(0)[0]), 0.1f);

    auto& level = panel.getOutputLevelSlider();
    // How far the drag moves the level is left open: the test requires a value other than the
    // default 0 dB and remembers it for the undo check further down.
    dragAcross(level);
    const float dragged = processor.getParameterValue(PhonoFilterProcessor::outputLevelIndex);
    EXPECT_NE(dragged, 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // The header's next-preset arrow loads Reset, the only entry: the box follows without a
    // step of its own.
    auto* header = panel.getHeaderBar();
    // Stops the test here if there is no header, because the next line dereferences the pointer.
    ASSERT_NE(header, nullptr);
    clickOn(header->getNextPresetButton());
    pump();
    dispatchPending();
    // Four steps so far: mode, T1, output level and preset. Had the box reported its refresh as an
    // edit, there would be a fifth.
    EXPECT_EQ(processor.getNumUndoSteps(), 4);
    EXPECT_EQ(panel.getFilterModeBox().getText(), "Deemphasis");
    EXPECT_NEAR(decibelsOnCurve(curveAt(panel, 100.0f)), 13.09f, 0.1f);

    // Undoing the preset restores in one go the three edits it had overwritten: the mode, the
    // dragged level and T1 at 2000.
    processor.undo();
    dispatchPending();
    EXPECT_EQ(panel.getFilterModeBox().getText(), "Emphasis");
    EXPECT_NEAR(level.getValue(), dragged, 1e-4);
    EXPECT_EQ(panel.getTimeConstantSlider(0).getValue(), 2000.0);
    // These two take back the level drag and then the typed T1, which returns to its default of
    // 3180. The mode pick is the oldest step and is still in force until the undo after them.
    processor.undo();
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(PhonoFilterProcessor::t1Index), 3180.0f);
    EXPECT_EQ(panel.getTimeConstantSlider(0).getValue(), 3180.0);
    processor.undo();
    dispatchPending();
    EXPECT_EQ(panel.getFilterModeBox().getText(), "Deemphasis");
    EXPECT_NEAR(decibelsOnCurve(curveAt(panel, 100.0f)), 13.09f, 0.1f);
}

TEST(RotatePhaseUI, OpensInAdaptiveModeWithTheStereoLayout)
{
    RotatePhaseProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    ProcessorEventLog log(processor);
    RotatePhaseUI panel(&processor);
    dispatchPending();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(panel.getWidth(), RotatePhaseUI::defaultWidth);
    EXPECT_EQ(panel.getHeight(), RotatePhaseUI::defaultHeight);
    EXPECT_TRUE(panel.getAdaptiveButton().getToggleState());
    EXPECT_TRUE(panel.getLinkButton().getToggleState());
    // Covers all slots, not just the two on show: in adaptive mode no angle can be set by hand.
    for (int c = 0; c < RotatePhaseUI::channelSlots; ++c)
        EXPECT_FALSE(panel.getRotationControl(c).isEnabled()) << c;

    // Exact pixel positions pin the layout. The previous arrow spans 160 to 180, the first strip
    // starts where it ends, and the second follows one strip width later, at 180 + 104 = 284.
    EXPECT_EQ(panel.getAdaptiveButton().getBounds(), juce::Rectangle<int>(16, 64, 128, 28));
    EXPECT_EQ(panel.getLinkButton().getBounds(), juce::Rectangle<int>(16, 100, 128, 28));
    EXPECT_EQ(panel.getPreviousButton().getBounds(), juce::Rectangle<int>(160, 122, 20, 20));
    EXPECT_FALSE(panel.getPreviousButton().isVisible());
    EXPECT_FALSE(panel.getNextButton().isVisible());
    EXPECT_EQ(shownStrips(panel), (std::vector<int>{0, 1}));
    EXPECT_EQ(panel.getRotationControl(0).getX(), 180);
    EXPECT_EQ(panel.getRotationControl(1).getX(), 284);
    EXPECT_EQ(panel.getRotationControl(1).getWidth(), 104);
    auto* caption = panel.getCaption(panel.getRotationControl(1));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->getText(), juce::String(processor.getInputFormat().getSpeakerDescription(1).longName));
    EXPECT_TRUE(caption->isVisible());
    // Captions exist for unused slots as well; they are merely hidden.
    EXPECT_FALSE(panel.getCaption(panel.getRotationControl(2))->isVisible());
}

// The adaptive switch and the link switch each one undo step; in fixed mode a drag of one
// control moves every linked channel, and a typed angle too.
TEST(RotatePhaseUI, SwitchesDragAndTypedAngleAreOneUndoStepEach)
{
    RotatePhaseProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    RotatePhaseUI panel(&processor);
    OnScreen shown(panel);
    pump();

    // The button is on in adaptive mode, so clicking it switches to fixed mode, which is what
    // enables the rotation controls for the drag below.
    clickOn(panel.getAdaptiveButton());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(RotatePhaseProcessor::rotationModeIndex), PhaseRotation::fixed);
    EXPECT_FALSE(panel.getAdaptiveButton().getToggleState());
    EXPECT_TRUE(panel.getRotationControl(0).isEnabled());
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    auto& control = panel.getRotationControl(1);
    // The drag starts 10 pixels above the centre of the control. Mouse positions here are relative
    // to the control itself.
    const int x = control.getWidth() / 2;
    const int y = control.getHeight() / 2 - 10;
    moveMouseTo(control, {x, y});
    sendMouse(control, {x, y}, juce::ModifierKeys::leftButtonModifier);
    // Ten moves of 4 pixels with the button held, going up because y shrinks, which raises the
    // angle. The release comes at the last position, so it adds no movement.
    for (int dy = 4; dy <= 40; dy += 4)
        sendMouse(control, {x, y - dy}, juce::ModifierKeys::leftButtonModifier);
    sendMouse(control, {x, y - 40}, {});
    dispatchPending();
    const float turned = processor.getParameterValue(RotatePhaseProcessor::firstRotationIndex + 1);
    EXPECT_GT(turned, 1.0f);
    // The link reaches all ten rotation parameters, including the eight that have no channel in
    // this stereo format.
    for (int c = 0; c < 10; ++c)
        EXPECT_EQ(processor.getParameterValue(RotatePhaseProcessor::firstRotationIndex + c), turned) << c;
    EXPECT_NEAR(panel.getRotationControl(0).getValue(), turned, 1e-4);
    // Ten mouse moves and ten changed parameters still count as a single step.
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    clickOn(panel.getLinkButton());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(RotatePhaseProcessor::linkIndex), 0.0f);
    EXPECT_FALSE(panel.getLinkButton().getToggleState());
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // With the link off the typed angle stays on channel 0, while channel 1 keeps the dragged
    // value.
    typeIntoTextBox(panel.getRotationControl(0), "-45");
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(RotatePhaseProcessor::firstRotationIndex), -45.0f);
    EXPECT_EQ(processor.getParameterValue(RotatePhaseProcessor::firstRotationIndex + 1), turned) << "unlinked";
    EXPECT_EQ(processor.getNumUndoSteps(), 4);

    // Takes back the typed angle, the link switch and the drag, in that order. What remains is the
    // first step, so the panel is still in fixed mode with both angles at 0.
    for (int step = 0; step < 3; ++step)
        processor.undo();
    dispatchPending();
    EXPECT_TRUE(panel.getLinkButton().getToggleState());
    EXPECT_FALSE(panel.getAdaptiveButton().getToggleState());
    EXPECT_EQ(panel.getRotationControl(0).getValue(), 0.0);
    processor.undo();
    dispatchPending();
    EXPECT_TRUE(panel.getAdaptiveButton().getToggleState());
    EXPECT_FALSE(panel.getRotationControl(0).isEnabled());
}

TEST(RotatePhaseUI, EightChannelsPageThroughTheStrips)
{
    RotatePhaseProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(8, 48000.0), defaultFormat(8, 48000.0)));
    RotatePhaseUI panel(&processor);
    OnScreen shown(panel);
    dispatchPending();
    EXPECT_EQ(shownStrips(panel), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(panel.getPreviousButton().isVisible());
    EXPECT_TRUE(panel.getNextButton().isVisible());
    // Each click moves the view on by one channel, not by a page of four: three clicks lead from
    // channel 0 to channel 3. With eight channels and four strips there is still one more position
    // to the right.
    for (int click = 0; click < 3; ++click)
    {
        clickOn(panel.getNextButton());
        pump();
    }
    EXPECT_EQ(panel.getFirstVisibleChannel(), 3);
    EXPECT_EQ(shownStrips(panel), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_TRUE(panel.getPreviousButton().isVisible());
    // Strips are placed by their position in the view, so channel 3 now sits where channel 0 was.
    EXPECT_EQ(panel.getRotationControl(3).getX(), 180);
    clickOn(panel.getPreviousButton());
    pump();
    EXPECT_EQ(shownStrips(panel), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(processor.getNumUndoSteps(), 0) << "paging is no edit";

    // The view starts at channel 2 when the format shrinks to channels 0 and 1. The panel has to
    // go back to the first channel, or no strip would be left to show.
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    dispatchPending();
    EXPECT_EQ(shownStrips(panel), (std::vector<int>{0, 1}));
    EXPECT_FALSE(panel.getPreviousButton().isVisible());
    EXPECT_FALSE(panel.getNextButton().isVisible());
}

// The format may change on another thread: the panel only notes it there, and lays itself out
// when the message thread takes the posted refresh.
TEST(RotatePhaseUI, FormatChangedOnAnotherThreadIsLaidOutOnTheMessageThread)
{
    RotatePhaseProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    RotatePhaseUI panel(&processor);
    dispatchPending();
    ASSERT_EQ(shownStrips(panel), (std::vector<int>{0, 1}));

    std::thread worker([&processor]
                       { EXPECT_TRUE(processor.setFormat(defaultFormat(6, 44100.0), defaultFormat(6, 44100.0))); });
    // Joining first means the format change is complete before the panel is looked at. The old
    // layout seen below is therefore due to the undelivered refresh and not to a race with the
    // worker.
    worker.join();
    EXPECT_EQ(panel.getLayoutChannels(), 2);
    EXPECT_EQ(shownStrips(panel), (std::vector<int>{0, 1})) << "nothing laid out off the message thread";
    EXPECT_FALSE(panel.getNextButton().isVisible());

    // The message thread now takes the posted refresh. Six channels exceed the four strips, so the
    // next arrow appears.
    dispatchPending();
    EXPECT_EQ(panel.getLayoutChannels(), 6);
    EXPECT_EQ(shownStrips(panel), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(panel.getNextButton().isVisible());
    // Channel 5 is outside the visible strips, yet its caption already carries the new format's
    // name, so paging to it needs no further update.
    EXPECT_EQ(panel.getCaption(panel.getRotationControl(5))->getText(),
              juce::String(processor.getInputFormat().getSpeakerDescription(5).longName));
}
