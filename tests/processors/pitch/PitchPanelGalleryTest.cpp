// The harmonize, transpose and time stretch panels: in the gallery at their default size (as
// they open and in a state away from the defaults), and driven with synthesised mouse and key
// events through the GUI harness: each edit one undo step, undo refreshing every control.

#include "core/types/Range.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/pitch/HarmonizeProcessor.h"
#include "processors/pitch/HarmonizeUI.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TimeStretchUI.h"
#include "processors/pitch/TransposeProcessor.h"
#include "processors/pitch/TransposeUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using namespace velmor::audio;

namespace pitchPanelGalleryTest
{
namespace
{

/** Picks the combo box item with the text through its pop-up menu. */
void chooseItem(juce::ComboBox& combo, const juce::String& text)
{
    // The menu opens some time after the click, so the helper pumps until one is shown. A failed
    // ASSERT here returns from the helper only; the calling test runs on and fails at its own
    // checks.
    clickOn(combo);
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), text);
    ASSERT_NE(item, nullptr) << text;
    pickPopupItem(*item);
    // The wait above accepts whatever menu is shown, so this one has to be gone first, or a second
    // call straight after would take the old menu for its own.
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() == nullptr; }));
    pump();
}

void typeInto(juce::TextEditor& editor, const juce::String& text)
{
    clickOn(editor);
    pump();
    // With everything selected, the typed text replaces the old content; otherwise "240" would mix
    // with the "120.00" already in a field. Return then commits the entry.
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}

/** A drag across a horizontal slider: many moves, one edit. */
void dragAcross(juce::Slider& slider)
{
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const int y = slider.getHeight() / 2;
    // The pointer arrives with no button held, so the press that follows starts the drag at x =
    // 20.
    moveMouseTo(slider, {20, y});
    sendMouse(slider, {20, y}, left);
    // Ten moves, x = 30 to 120, all with the button down. The value reached depends on the
    // slider's width and range, so callers compare it with the old value rather than with a fixed
    // number.
    for (int x = 30; x <= 120; x += 10)
        sendMouse(slider, {x, y}, left);
    // The release comes at the last position with no button held: it ends the drag without adding
    // another move.
    sendMouse(slider, {120, y}, {});
    pump();
}
} // namespace

// Each block has its own processor, declared before its panels so that it outlives them: the
// panels are handed a pointer to it. The second panel of a block is built after the changes, so
// its shot shows how a panel picks up existing state.
TEST(PitchPanelGallery, EachPanelAsItOpensAndAwayFromTheDefaults)
{
    {
        HarmonizeProcessor p;
        p.initializePresetHandling(&p);
        HarmonizeUI opened(&p);
        writeShot(opened, "pitch-harmonize-panel");
        for (int v = 0; v < 4; ++v)
        {
            // The parameters of one kind lie next to each other by voice, so base + v addresses
            // voice v. The intervals become 0, 3, 6 and 9 semitones.
            p.setParameterValue(PitchScaleModification::enableVoice + v, 1.0f, nullptr, false);
            p.setParameterValue(PitchScaleModification::transposeInterval + v, 3.0f * v, nullptr, false);
        }
        // Direction 1 is down: the third voice goes 6 semitones below instead of above.
        p.setParameterValue(PitchScaleModification::transposeDirection + 2, 1.0f, nullptr, false);
        p.setParameterValue(PitchScaleModification::maintainTimbre, 0.0f, nullptr, false);
        HarmonizeUI chord(&p);
        // Smoothing only has a use while the timbre is kept, so a panel built with that option off
        // must start with the slider disabled.
        EXPECT_FALSE(chord.getSmoothingSlider().isEnabled());
        writeShot(chord, "pitch-harmonize-panel-chord");
    }
    {
        TransposeProcessor p;
        p.initializePresetHandling(&p);
        TransposeUI opened(&p);
        writeShot(opened, "pitch-transpose-panel");
        p.setParameterValue(TransposeProcessor::intervalIndex, 7.0f, nullptr, false);
        p.setParameterValue(TransposeProcessor::directionIndex, 1.0f, nullptr, false);
        p.setParameterValue(TransposeProcessor::maintainTimbreIndex, 0.0f, nullptr, false);
        TransposeUI fifthDown(&p);
        writeShot(fifthDown, "pitch-transpose-panel-fifth-down");
    }
    {
        TimeStretchProcessor p;
        p.initializePresetHandling(&p);
        TimeStretchUI opened(&p);
        writeShot(opened, "pitch-time-stretch-panel");
        // 480000 samples are ten seconds at 48 kHz. The range is set before the second panel is
        // built, so that its duration fields have something to show; at 150 % the new duration is
        // 15 seconds.
        p.setProperty(TimeStretchProcessor::rangePropertyId, velmor::types::Range<long long>(0, 480000), false);
        p.setParameterValue(TimeScaleModification::timeScaleFactor, 150.0f, nullptr, false);
        TimeStretchUI stretched(&p);
        writeShot(stretched, "pitch-time-stretch-panel-150");
    }
}

TEST(TransposeUI, OpeningChangesNothingAndAnIntervalOutsideTheListSelectsNone)
{
    TransposeProcessor p;
    // The interval is set before the log is attached, so the log can hold only what opening the
    // panel causes.
    p.setParameterValue(TransposeProcessor::intervalIndex, -3.0f, nullptr, false);
    p.initializePresetHandling(&p);
    ProcessorEventLog log(p);
    TransposeUI panel(&p);
    EXPECT_EQ(panel.getWidth(), TransposeUI::defaultWidth);
    // Id 0 is the combo box's "nothing selected". The panel must show -3 that way and not write a
    // listed interval back to the processor.
    EXPECT_EQ(panel.getIntervalChooser().getCombo().getSelectedId(), 0);
    EXPECT_TRUE(panel.getIntervalChooser().getUpButton().getToggleState());
    EXPECT_FALSE(panel.getIntervalChooser().getDownButton().getToggleState());
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(p.getNumUndoSteps(), 0);
}

// One pick of an interval, one click of the down arrow, one toggle, one drag, one typed value and
// one preset load: one undo step each, and undo brings every control back.
TEST(TransposeUI, EveryEditIsOneUndoStep)
{
    TransposeProcessor p;
    p.initializePresetHandling(&p);
    TransposeUI panel(&p);
    OnScreen shown(panel);
    auto& chooser = panel.getIntervalChooser();

    // The list is in semitones from 0, so the item index equals the interval: a perfect fifth is
    // item 7 and value 7.
    chooseItem(chooser.getCombo(), "Perfect fifth");
    EXPECT_EQ(p.getParameterValue(TransposeProcessor::intervalIndex), 7.0f);
    EXPECT_EQ(p.getNumUndoSteps(), 1);
    // Picking what is already chosen is no edit.
    chooseItem(chooser.getCombo(), "Perfect fifth");
    EXPECT_EQ(p.getNumUndoSteps(), 1);

    clickOn(chooser.getDownButton());
    pump();
    EXPECT_EQ(p.getParameterValue(TransposeProcessor::directionIndex), 1.0f);
    EXPECT_TRUE(chooser.getDownButton().getToggleState());
    EXPECT_FALSE(chooser.getUpButton().getToggleState());
    EXPECT_EQ(p.getNumUndoSteps(), 2);
    // Seven semitones down: 100 x 2^(-7/12) = 66.742 %.
    EXPECT_NEAR(p.getPitchPercent(), 66.74199f, 1e-3f);

    clickOn(panel.getMaintainTimbreToggle());
    pump();
    EXPECT_EQ(p.getParameterValue(TransposeProcessor::maintainTimbreIndex), 0.0f);
    EXPECT_FALSE(panel.getSmoothingSlider().isEnabled());
    EXPECT_EQ(p.getNumUndoSteps(), 3);

    // The drag sends ten moves but may add only one undo step, taking the count from 3 to 4.
    dragAcross(panel.getFineTuneSlider());
    const float dragged = p.getParameterValue(TransposeProcessor::fineTuningIndex);
    EXPECT_NE(dragged, 0.0f);
    EXPECT_EQ(p.getNumUndoSteps(), 4);

    ASSERT_TRUE(openTextBox(panel.getFineTuneSlider()));
    // The keys go to whatever has the focus, so the test stops here unless that is the slider's
    // text editor.
    ASSERT_NE(dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()), nullptr);
    selectAll();
    typeText("-12.5");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    EXPECT_EQ(p.getParameterValue(TransposeProcessor::fineTuningIndex), -12.5f);
    EXPECT_EQ(p.getNumUndoSteps(), 5);

    auto* header = panel.getHeaderBar();
    ASSERT_NE(header, nullptr);
    // The preset changes interval, direction, timbre and fine tuning together, yet counts as a
    // single step, the sixth.
    clickOn(header->getNextPresetButton());
    pump();
    dispatchPending();
    EXPECT_EQ(p.getNumUndoSteps(), 6);
    EXPECT_EQ(chooser.getCombo().getSelectedItemIndex(), 0);
    EXPECT_TRUE(chooser.getUpButton().getToggleState());
    EXPECT_TRUE(panel.getMaintainTimbreToggle().getToggleState());
    EXPECT_TRUE(panel.getSmoothingSlider().isEnabled());

    // This takes back the preset load alone, so the state after the fifth edit returns: a fifth
    // down, timbre free, fine tuning -12.5. The pending updates are dispatched before the controls
    // are read.
    p.undo();
    dispatchPending();
    EXPECT_EQ(chooser.getCombo().getSelectedItemIndex(), 7);
    EXPECT_TRUE(chooser.getDownButton().getToggleState());
    EXPECT_FALSE(panel.getMaintainTimbreToggle().getToggleState());
    EXPECT_FALSE(panel.getSmoothingSlider().isEnabled());
    EXPECT_NEAR(panel.getFineTuneSlider().getValue(), -12.5, 1e-4);
    // The five remaining steps are the typed value, the drag, the toggle, the arrow and the
    // interval, which leads back to the defaults.
    for (int step = 0; step < 5; ++step)
        p.undo();
    dispatchPending();
    EXPECT_EQ(p.getParameterValue(TransposeProcessor::intervalIndex), 0.0f);
    EXPECT_EQ(chooser.getCombo().getSelectedItemIndex(), 0);
    EXPECT_NEAR(panel.getFineTuneSlider().getValue(), 0.0, 1e-6);
}

TEST(HarmonizeUI, VoiceEditsAreOneUndoStepEach)
{
    HarmonizeProcessor p;
    p.initializePresetHandling(&p);
    ProcessorEventLog log(p);
    HarmonizeUI panel(&p);
    EXPECT_TRUE(log.m_events.empty());
    OnScreen shown(panel);
    // Voices count from 0, so this is the second one and its parameters are at base + 1.
    auto& voice2 = panel.getVoice(1);
    EXPECT_FALSE(voice2.enable->getToggleState());

    clickOn(*voice2.enable);
    pump();
    EXPECT_EQ(p.getParameterValue(PitchScaleModification::enableVoice + 1), 1.0f);
    chooseItem(voice2.interval->getCombo(), "Major third");
    EXPECT_EQ(p.getParameterValue(PitchScaleModification::transposeInterval + 1), 4.0f);
    clickOn(voice2.interval->getDownButton());
    pump();
    EXPECT_EQ(p.getParameterValue(PitchScaleModification::transposeDirection + 1), 1.0f);
    // A major third down is -4 semitones, a ratio of 2^(-4/12), about 0.794.
    EXPECT_NEAR(p.getPitchRatio(1), std::exp2(-4.0 / 12.0), 1e-5);
    clickOn(panel.getMaintainTimbreToggle());
    pump();
    EXPECT_FALSE(panel.getSmoothingSlider().isEnabled());
    EXPECT_EQ(p.getNumUndoSteps(), 4);

    // Undo runs backwards: first the timbre toggle, then the direction. The interval of 4 must
    // still stand, which shows that direction and interval are separate steps.
    p.undo();
    p.undo();
    dispatchPending();
    EXPECT_TRUE(panel.getSmoothingSlider().isEnabled());
    EXPECT_TRUE(voice2.interval->getUpButton().getToggleState());
    EXPECT_EQ(voice2.interval->getCombo().getSelectedItemIndex(), 4);
    // The last two are the interval and the voice's enable button.
    p.undo();
    p.undo();
    dispatchPending();
    EXPECT_FALSE(voice2.enable->getToggleState());
    EXPECT_EQ(voice2.interval->getCombo().getSelectedItemIndex(), 0);
}

// A tempo typed in sets the factor from the material's tempo; a duration typed in sets it from
// the processed range; what cannot be used is said and changes nothing.
TEST(TimeStretchUI, TypedTempoAndDurationSetTheFactor)
{
    TimeStretchProcessor p;
    p.initializePresetHandling(&p);
    TimeStretchUI panel(&p);
    OnScreen shown(panel);
    EXPECT_EQ(panel.getOriginalTempoEditor().getText(), "120.00");
    // Durations come from the processed range, and none is set yet, so both fields stay empty.
    EXPECT_TRUE(panel.getOriginalDurationEditor().getText().isEmpty());
    EXPECT_TRUE(panel.getNewDurationEditor().getText().isEmpty());

    // The factor scales duration, so it falls as the tempo rises: 100 x 120 / 240 = 50 %.
    typeInto(panel.getNewTempoEditor(), "240");
    EXPECT_EQ(p.getParameterValue(TimeScaleModification::timeScaleFactor), 50.0f);
    EXPECT_EQ(panel.getNewTempoEditor().getText(), "240.00");
    EXPECT_EQ(p.getNumUndoSteps(), 1);

    // 1000 would need 12 %. The factor stops at 25 % instead, and the field is rewritten with the
    // tempo that gives: 120 / 0.25 = 480.
    typeInto(panel.getNewTempoEditor(), "1000");
    EXPECT_EQ(p.getParameterValue(TimeScaleModification::timeScaleFactor), 25.0f);
    EXPECT_EQ(panel.getNewTempoEditor().getText(), "480.00");
    EXPECT_EQ(p.getNumUndoSteps(), 2);

    for (const char* bad : {"0", "fast", "-90"})
    {
        SCOPED_TRACE(bad);
        typeInto(panel.getNewTempoEditor(), bad);
        EXPECT_EQ(p.getParameterValue(TimeScaleModification::timeScaleFactor), 25.0f);
        EXPECT_FALSE(panel.getErrorLabel().getText().isEmpty());
        EXPECT_EQ(p.getNumUndoSteps(), 2);
    }

    // Without a range Return in the duration field does nothing.
    typeInto(panel.getNewDurationEditor(), "00:00:15:000");
    EXPECT_EQ(p.getParameterValue(TimeScaleModification::timeScaleFactor), 25.0f);
    EXPECT_EQ(p.getNumUndoSteps(), 2);

    // Only the length counts, not the start: 528000 - 48000 = 480000 samples, ten seconds at 48
    // kHz. With the factor still at 25 % the new duration reads 2.5 seconds.
    p.setProperty(TimeStretchProcessor::rangePropertyId, velmor::types::Range<long long>(48000, 528000), false);
    // The panel is already open, so it is told to refresh before its duration fields are read.
    panel.updateParameterControls();
    EXPECT_EQ(panel.getOriginalDurationEditor().getText(), "00:00:10:000");
    EXPECT_EQ(panel.getNewDurationEditor().getText(), "00:00:02:500");
    // 15 seconds from 10 is 150 %. An accepted entry also leaves the error label empty after the
    // refusals above.
    typeInto(panel.getNewDurationEditor(), "00:00:15:000");
    EXPECT_EQ(p.getParameterValue(TimeScaleModification::timeScaleFactor), 150.0f);
    EXPECT_EQ(panel.getNewDurationEditor().getText(), "00:00:15:000");
    EXPECT_TRUE(panel.getErrorLabel().getText().isEmpty());
    EXPECT_EQ(p.getNumUndoSteps(), 3);

    // 99 seconds would need 990 %. Unlike the tempo of 1000, this is refused with a message, not
    // limited: factor and undo count stay as they were.
    typeInto(panel.getNewDurationEditor(), "00:00:99:000");
    EXPECT_EQ(p.getParameterValue(TimeScaleModification::timeScaleFactor), 150.0f);
    EXPECT_FALSE(panel.getErrorLabel().getText().isEmpty());
    EXPECT_EQ(p.getNumUndoSteps(), 3);

    // The slider's drag is one step and the fields follow it while it moves.
    dragAcross(panel.getDurationSlider());
    const float dragged = p.getParameterValue(TimeScaleModification::timeScaleFactor);
    EXPECT_NE(dragged, 150.0f);
    EXPECT_EQ(p.getNumUndoSteps(), 4);
    // The expected text is worked out from the factor the drag reached, with the same two decimals
    // the field shows.
    EXPECT_EQ(panel.getNewTempoEditor().getText(), juce::String(120.0f / (dragged / 100.0f), 2));

    // Back at 150 % both fields follow: 15 seconds, and 120 / 1.5 = 80.
    p.undo();
    dispatchPending();
    EXPECT_EQ(panel.getNewDurationEditor().getText(), "00:00:15:000");
    EXPECT_EQ(panel.getNewTempoEditor().getText(), "80.00");
}

// An empty processed range has no duration to scale: a typed duration is refused with a message,
// and neither a factor nor an undo step comes of it.
TEST(TimeStretchUI, AnEmptyRangeRefusesATypedDuration)
{
    TimeStretchProcessor p;
    p.initializePresetHandling(&p);
    // Start and end are equal: a range is set, but its length is 0. This differs from having no
    // range, where Return does nothing and gives no message.
    p.setProperty(TimeStretchProcessor::rangePropertyId, velmor::types::Range<long long>(96000, 96000), false);
    TimeStretchUI panel(&p);
    OnScreen shown(panel);
    // Neither 0 / 0 nor 2 / 0 yields a factor, so a zero duration is refused just like a positive
    // one and the factor stays at its default of 100 %.
    for (const char* typed : {"00:00:00:000", "00:00:02:000"})
    {
        SCOPED_TRACE(typed);
        typeInto(panel.getNewDurationEditor(), typed);
        EXPECT_EQ(p.getParameterValue(TimeScaleModification::timeScaleFactor), 100.0f);
        EXPECT_FALSE(panel.getErrorLabel().getText().isEmpty());
        EXPECT_EQ(p.getNumUndoSteps(), 0);
    }
}
} // namespace pitchPanelGalleryTest
