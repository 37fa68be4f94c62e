// The remix panel, its about box and the reference canceller panel: in the gallery (as they
// open, without and with models, and with a live display fed a known signal), and driven with
// synthesised mouse and key events through the GUI harness, each edit one undo step.

#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "neural/model/NeuralModel.h"
#include "processors/neural/ReferenceCancellerProcessor.h"
#include "processors/neural/ReferenceCancellerUI.h"
#include "processors/neural/RemixProcessor.h"
#include "processors/neural/RemixUI.h"
#include "processors/neural/SeparationAboutComponent.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/neural/NeuralRegistry.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <iostream>

namespace separationPanelGalleryTest
{
namespace
{
using velmor::audio::CurveEditor;
using velmor::audio::ReferenceCancellerProcessor;
using velmor::audio::ReferenceCancellerUI;
using velmor::audio::RemixProcessor;
using velmor::audio::RemixUI;
using velmor::audio::SeparationAboutComponent;
using velmor::audio::Signal32;
using namespace zelvane::test;

void typeInto(juce::Slider& slider, const juce::String& text)
{
    // ASSERT_TRUE leaves only this helper; the calling test goes on and checks the parameter
    // itself.
    ASSERT_TRUE(openTextBox(slider));
    // Selecting the old text makes the typed text replace it, and the return key then commits the
    // value.
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}

/** A vertical drag inside the component: many moves, one edit. */
void dragUp(juce::Component& c, juce::Point<int> from, int distance)
{
    const auto left = juce::ModifierKeys::leftButtonModifier;
    moveMouseTo(c, from);
    sendMouse(c, from, left);
    // Ten moves with the button held: a distance of 60 goes up 6 pixels at a time, from -6 to -60.
    // Multiplying before dividing keeps the last move exactly at the full distance, where the
    // button is released.
    for (int step = 1; step <= 10; ++step)
        sendMouse(c, from.translated(0, -distance * step / 10), left);
    // Empty modifiers mean that no button is down any more, which ends the drag.
    sendMouse(c, from.translated(0, -distance), {});
    dispatchPending();
}

void dragHandle(CurveEditor& view, int id, int dx, int dy)
{
    // Throws if the view has no such handle, so the band it belongs to must be showing.
    const auto& handle = view.handles.at(id);
    // A handle may sit on or beyond the edge of the view. Keeping the point one pixel inside makes
    // the press land on the component.
    const auto from = view.getLocalBounds().reduced(1).getConstrainedPoint(view.toPixels({handle.x, handle.y}).toInt());
    dragBy(view, from, dx, dy);
    dispatchPending();
}

void chooseItem(juce::ComboBox& combo, const juce::String& text)
{
    clickOn(combo);
    // The menu opens through the message loop, not within the click, so events are pumped until it
    // shows.
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), text);
    ASSERT_NE(item, nullptr) << text;
    pickPopupItem(*item);
    // The choice counts only once the menu has closed; the changes it posted are then delivered
    // before the caller looks at them.
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() == nullptr; }));
    dispatchPending();
}

/** The about box open on the desktop, or null. */
SeparationAboutComponent* openAboutBox()
{
    // Dialogs are found by walking the desktop, because the panel hands out no pointer to the box.
    // Hidden windows are passed over, so a dismissed box counts as closed. The result belongs to
    // its window and must not be used after that closes.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::DialogWindow*>(juce::Desktop::getInstance().getComponent(i)))
            if (window->isVisible())
                if (auto* about = dynamic_cast<SeparationAboutComponent*>(window->getContentComponent()))
                    return about;
    return nullptr;
}

/** Combined channel (left) = the reference through a short filter; reference on the right. */
Signal32 mixture(int samples, unsigned seed)
{
    // A two-tap filter: reference samples 0.2 and 0.1 give 0.5 * 0.2 = 0.1, then 0.5 * 0.1 + 0.3 *
    // 0.2 = 0.11. The first sample has no predecessor and takes only the first term.
    const Signal32 reference = noise(1, samples, seed, 0.3f);
    Signal32 out(2, samples, 0.0f);
    for (int i = 0; i < samples; ++i)
    {
        const float* q = reference.getReadPointer(0);
        out.getWritePointer(0)[i] = 0.5f * q[i] + (i > 0 ? 0.3f * q[i - 1] : 0.0f);
        out.getWritePointer(1)[i] = q[i];
    }
    return out;
}
} // namespace

TEST(SeparationPanelGallery, RemixPanelWithoutAndWithModelsAndItsAboutBox)
{
    RemixProcessor missing;
    missing.initializePresetHandling(&missing);
    {
        // Listens before the panel exists, so that changes sent from its constructor are recorded
        // too.
        ProcessorEventLog log(missing);
        RemixUI panel(&missing);
        // Delivers whatever the constructor posted, so that a late change cannot slip past the
        // checks below.
        dispatchPending();
        EXPECT_TRUE(log.m_events.empty()) << "opening a panel changes nothing";
        EXPECT_EQ(missing.getNumUndoSteps(), 0);
        ASSERT_TRUE(panel.getModelNotice().isVisible());
        const auto text = panel.getModelNotice().getText();
        EXPECT_TRUE(text.contains("not installed")) << text;
        // The notice has to tell the user which files are wanted and, further down, which folder
        // they belong in.
        for (const auto& name : RemixProcessor::getModelFileNames())
            EXPECT_TRUE(text.contains(juce::String(name))) << text;
        EXPECT_TRUE(text.contains(juce::String(velmor::neural::NeuralModel::getModelFolder()))) << text;
        writeFramedShot(panel, "remix-panel-model-not-installed");
    }

    RemixProcessor processor;
    ASSERT_TRUE(processor.setModels(separationTestModels()));
    processor.initializePresetHandling(&processor);
    // Index 0 is the gain of stem 0, 8 the switch of stem 3 (5 + 3) and 12 the sensitivity of stem
    // 2 (10 + 2). They are set before the panel is made, so it must read them as it opens.
    processor.setParameterValue(0, 6.0f, nullptr, false);
    processor.setParameterValue(8, 0.0f, nullptr, false);
    processor.setParameterValue(12, -40.0f, nullptr, false);
    RemixUI panel(&processor);
    EXPECT_FALSE(panel.getModelNotice().isVisible());
    EXPECT_FALSE(panel.getSwitch(3).getToggleState());
    EXPECT_EQ(panel.getNameLabel(4).getText(), "Other");
    writeFramedShot(panel, "remix-panel-test-models");
    std::cout << "worst repaint of the remix panel at " << panel.getWidth() << " x " << panel.getHeight() << ": "
              << worstFrame(panel) << " ms\n";

    // The header's about entry opens the separation about box, never the standard one.
    OnScreen shown(panel);
    // A null result means the header made no standard box; the box that did open is then looked up
    // on the desktop.
    EXPECT_EQ(panel.getHeaderBar()->showAbout(), nullptr);
    auto* about = openAboutBox();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->getNameLabel().getText(), "Remix");
    // A second box outside any dialog, so that its own size and picture can be checked without a
    // window around it.
    SeparationAboutComponent alone("Remix");
    EXPECT_EQ(alone.getWidth(), 480);
    EXPECT_EQ(alone.getHeight(), 320);
    writeShot(alone, "remix-about-box");
    clickOn(about->getOkButton());
    dispatchPending();
    // Searches again instead of using the old pointer, which may be gone along with its dialog.
    EXPECT_EQ(openAboutBox(), nullptr);
}

// One switch, one drag, one typed value, one preset load, each one undo step; undo brings the
// controls back.
TEST(SeparationPanelGallery, RemixPanelSwitchDragTypedValuePresetAndUndo)
{
    RemixProcessor processor;
    processor.initializePresetHandling(&processor);
    RemixUI panel(&processor);
    OnScreen shown(panel);

    // The switch starts on, so one click turns it off. Switches count from 0 here, while the
    // parameter names count stems from 1.
    clickOn(panel.getSwitch(3));
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(8), 0.0f) << "\"Enable stem 4\" is the drums";
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    auto& fader = panel.getGainFader(0);
    // Starts in the middle of the fader, which leaves room for 60 pixels upwards.
    dragUp(fader, {fader.getWidth() / 2, fader.getHeight() / 2}, 60);
    const float gain = processor.getParameterValue(0);
    // Only a lower bound, since the exact gain depends on the fader's scale in pixels. The value
    // reached is kept to compare with after the undo.
    EXPECT_GT(gain, 1.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2) << "a drag is one step";

    // Knob 2 is parameter 10 + 2 = 12.
    typeInto(panel.getSensitivityKnob(2), "-35");
    EXPECT_EQ(processor.getParameterValue(12), -35.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // Preset 0 sets all three edited controls back to their initial values, and the controls must
    // follow without being touched.
    ASSERT_TRUE(processor.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_TRUE(panel.getSwitch(3).getToggleState());
    EXPECT_NEAR(panel.getGainFader(0).getValue(), 0.0, 1e-6);
    EXPECT_NEAR(panel.getSensitivityKnob(2).getValue(), 0.0, 1e-6);

    // One undo takes back the whole preset load, so all three edits return together.
    processor.undo();
    dispatchPending();
    EXPECT_NEAR(panel.getSensitivityKnob(2).getValue(), -35.0, 1e-6);
    EXPECT_NEAR(panel.getGainFader(0).getValue(), gain, 1e-6);
    EXPECT_FALSE(panel.getSwitch(3).getToggleState());
    // The three steps left are taken back last first: the typed value, the drag, then the switch.
    processor.undo();
    processor.undo();
    processor.undo();
    dispatchPending();
    EXPECT_TRUE(panel.getSwitch(3).getToggleState());
    EXPECT_EQ(processor.getParameterValue(8), 1.0f);
}

TEST(SeparationPanelGallery, RemixStripsKeepTheirPlaces)
{
    struct Case
    {
        int width, height;
        std::array<int, 5> stripWidths;
        int faderTop, faderHeight, switchTop, knobTop, knobHeight;
    };
    // The panel opens at its smallest size; wider, the strips keep their width.
    const Case cases[] = {
        {640, 480, {120, 120, 120, 120, 120}, 96, 240, 316, 376, 80},
        {900, 600, {120, 120, 120, 120, 120}, 96, 360, 436, 496, 80},
    };
    RemixProcessor processor;
    processor.initializePresetHandling(&processor);
    RemixUI panel(&processor);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        panel.setSize(c.width, c.height);
        // Called directly because JUCE sends no resized() when setSize gives a component the size
        // it already has, as can happen in the first case.
        panel.layoutMixer();
        // The strips follow one another without gaps from a margin of 16: their left edges are 16,
        // 136, 256, 376 and 496, whatever the panel's width.
        int x = 16;
        for (int s = 0; s < 5; ++s)
        {
            const auto fader = panel.getGainFader(s).getBounds();
            EXPECT_EQ(fader.getX(), x);
            EXPECT_EQ(fader.getWidth(), c.stripWidths[static_cast<size_t>(s)]);
            x += c.stripWidths[static_cast<size_t>(s)];
        }
        EXPECT_EQ(panel.getGainFader(0).getY(), c.faderTop);
        EXPECT_EQ(panel.getGainFader(0).getHeight(), c.faderHeight);
        EXPECT_EQ(panel.getSwitch(0).getY(), c.switchTop);
        EXPECT_EQ(panel.getSensitivityKnob(0).getY(), c.knobTop);
        EXPECT_EQ(panel.getSensitivityKnob(0).getHeight(), c.knobHeight);
    }
}

TEST(SeparationPanelGallery, ReferenceCancellerPanelAsItOpensAndLive)
{
    ReferenceCancellerProcessor processor;
    processor.initializePresetHandling(&processor);
    {
        // The block ends the first panel and its log before the processor is changed, so the
        // second panel opens on settings already made.
        ProcessorEventLog log(processor);
        ReferenceCancellerUI panel(&processor);
        dispatchPending();
        EXPECT_TRUE(log.m_events.empty());
        // Before any format the frequencies run to 24 kHz.
        EXPECT_EQ(panel.getCurveEditor().frequencyRange.end, 24000.0f);
        EXPECT_EQ(panel.getCurveEditor().getBounds(), juce::Rectangle<int>(56, 64, 624, 216));
        EXPECT_EQ(panel.getReductionSlider().getY(), 368);
        EXPECT_TRUE(panel.getCurveEditor().handles.empty()) << "the emphasis filter starts off";
        writeFramedShot(panel, "reference-canceller-panel");
    }

    const auto format = defaultFormat(2, 44100.0);
    ASSERT_TRUE(processor.setFormat(format, format));
    // The bands exist only while the emphasis filter is on, so it is switched on before the panel
    // is made.
    processor.setParameterValue(ReferenceCancellerProcessor::enableEmphasisIndex, 1.0f, nullptr, false);
    processor.setParameterValue(ReferenceCancellerProcessor::highMidGainIndex, 9.0f, nullptr, false);
    processor.setParameterValue(ReferenceCancellerProcessor::analysisModeIndex, 1.0f, nullptr, false);
    // One second of audio, so that the display has something to draw.
    processor.process(mixture(44100, 31), false);
    ReferenceCancellerUI panel(&processor);
    // Half of the 44100 Hz sample rate, in place of the 24 kHz shown before a format was set.
    EXPECT_EQ(panel.getCurveEditor().frequencyRange.end, 22050.0f);
    // Called directly so that the curves are fetched now and the test need not wait for the timer.
    panel.timerCallback();
    EXPECT_TRUE(panel.getCurveEditor().hasCurve(0));
    EXPECT_TRUE(panel.getCurveEditor().hasCurve(ReferenceCancellerUI::transferCurveId));
    // Stops the test here if bands are absent, before the lookups by index below.
    ASSERT_EQ(panel.getCurveEditor().bands.size(), 4u);
    EXPECT_EQ(panel.getCurveEditor().bands.at(0).colour, juce::Colours::red);
    EXPECT_EQ(panel.getCurveEditor().bands.at(3).colour, juce::Colours::violet);
    EXPECT_EQ(panel.getCurveEditor().bands.at(2).gain, 9.0f);
    writeFramedShot(panel, "reference-canceller-panel-live");
    std::cout << "worst repaint of the reference canceller panel at " << panel.getWidth() << " x " << panel.getHeight()
              << ": " << worstFrame(panel) << " ms\n";
}

// One switch, one drag, one typed value, one combo choice, one preset load, each one undo
// step; Reset is undone with the settings.
TEST(SeparationPanelGallery, ReferenceCancellerPanelEditsPresetAndUndo)
{
    ReferenceCancellerProcessor processor;
    const auto format = defaultFormat(2, 48000.0);
    ASSERT_TRUE(processor.setFormat(format, format));
    processor.initializePresetHandling(&processor);
    ReferenceCancellerUI panel(&processor);
    OnScreen shown(panel);
    auto& editor = panel.getCurveEditor();

    // Has to come first: without the emphasis filter there is no handle to drag.
    clickOn(panel.getEmphasisToggle());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(ReferenceCancellerProcessor::enableEmphasisIndex), 1.0f);
    EXPECT_EQ(editor.bands.size(), 4u);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    // Pixels count downwards, so -40 drags band 1 up and raises its gain.
    dragHandle(editor, 1, 0, -40);
    const float gain = processor.getParameterValue(ReferenceCancellerProcessor::lowMidGainIndex);
    EXPECT_GT(gain, 1.0f);
    EXPECT_EQ(editor.bands.at(1).slope, 12.0f) << "a peak keeps its slope";
    EXPECT_EQ(processor.getNumUndoSteps(), 2) << "a drag is one step";

    typeInto(panel.getReductionSlider(), "70");
    EXPECT_EQ(processor.getParameterValue(ReferenceCancellerProcessor::reductionLevelIndex), 70.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // The left channel is item 0 and the initial choice is item 1, so this is a real change.
    chooseItem(panel.getReferenceChannelBox(), "Left channel");
    EXPECT_EQ(processor.getParameterValue(ReferenceCancellerProcessor::referenceChannelIndex), 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 4);

    // The preset turns the emphasis filter off, which empties the bands as well, and puts the
    // channel and the reduction back to 1 and 100.
    ASSERT_TRUE(processor.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_FALSE(panel.getEmphasisToggle().getToggleState());
    EXPECT_TRUE(editor.bands.empty());
    EXPECT_EQ(panel.getReferenceChannelBox().getSelectedItemIndex(), 1);
    EXPECT_NEAR(panel.getReductionSlider().getValue(), 100.0, 1e-6);

    // A single undo restores all four edits, including the gain reached by the drag, which the
    // editor must show in its rebuilt bands.
    processor.undo();
    dispatchPending();
    EXPECT_EQ(panel.getReferenceChannelBox().getSelectedItemIndex(), 0);
    EXPECT_NEAR(panel.getReductionSlider().getValue(), 70.0, 1e-6);
    EXPECT_TRUE(panel.getEmphasisToggle().getToggleState());
    EXPECT_EQ(editor.bands.at(1).gain, gain);

    // Reset empties the estimate; the settings undo gives back the response in force before.
    ASSERT_TRUE(processor.setFilterResponse(Signal32(1, 2049, 0.5f)));
    // Counted just before the click, since the edits and the undo above have already changed the
    // number of steps.
    const int steps = processor.getNumUndoSteps();
    clickOn(panel.getResetButton());
    dispatchPending();
    EXPECT_EQ(processor.getNumUndoSteps(), steps + 1);
    EXPECT_EQ(processor.getFilterResponse().getReadPointer(0)[100], 1.0f);
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getFilterResponse().getReadPointer(0)[100], 0.5f);
}
} // namespace separationPanelGalleryTest
