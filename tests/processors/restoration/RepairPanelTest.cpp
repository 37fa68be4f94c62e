/*
 * Checks the panels of four repair processors: their meters and curves against signals of known
 * content, and their controls against the parameters and the undo history. For the displays,
 * feed() runs a generated signal through the processor and refreshDisplay() is called by hand, so
 * no timer is involved. For the controls, real mouse and key events go to a panel on screen, and
 * dispatchPending() delivers the updates before the checks. The control tests share one pattern:
 * change some values, load preset 0, then undo and expect parameters, widgets and handles to agree
 * again.
 */
#include "processors/restoration/DuRureProcessor.h"
#include "processors/restoration/DuRureUI.h"
#include "processors/restoration/ViZivodDialogueProcessor.h"
#include "processors/restoration/ViZivodDialogueUI.h"
#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/ViZivodUI.h"
#include "processors/restoration/VuZidProcessor.h"
#include "processors/restoration/VuZidUI.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/restoration/RepairSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using velmor::audio::EqualizerCurveEditor;

namespace repairPanelTest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
/** Types a value into the slider's text box and presses return. */
void typeInto(juce::Slider& slider, const juce::String& text)
{
    // A failing ASSERT leaves this helper only; the calling test goes on and fails at its own
    // check of the value.
    ASSERT_TRUE(openTextBox(slider));
    // The whole old text is selected so that the typed text replaces it.
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}

/** Presses on the handle, drags it by (dx, dy) in steps and releases it. */
void dragHandle(CurveEditor& view, int id, int dx, int dy)
{
    // at() throws for an unknown id, where operator[] would add an empty handle.
    const auto& handle = view.handles.at(id);
    // A handle on the bottom edge is pressed just inside the view.
    const auto from = view.getLocalBounds().reduced(1).getConstrainedPoint(view.toPixels({handle.x, handle.y}).toInt());
    // The start was converted to pixels before the press, so the handle's own movement during the
    // drag does not shift the target.
    dragBy(view, from, dx, dy);
    dispatchPending();
}

/** Drags a slider upwards by dy pixels from its centre. */
void dragUp(juce::Slider& slider, int dy)
{
    const auto centre = slider.getLocalBounds().getCentre();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    moveMouseTo(slider, centre);
    sendMouse(slider, centre, left);
    // Moves in steps of 4 pixels with the button held, ten of them for a dy of 40. A dy that is no
    // multiple of 4 makes its last few pixels with the release.
    for (int d = 4; d <= dy; d += 4)
        sendMouse(slider, centre.translated(0, -d), left);
    sendMouse(slider, centre.translated(0, -dy), {});
    dispatchPending();
}
} // namespace

// A click train at 5 clicks per second over 4 seconds: the meter's newest value is 5 per second.
TEST(ViZivodUI, MeterShowsTheRateOfAClickTrain)
{
    // Two rates, so a meter stuck at one value cannot pass.
    for (double rate : {5.0, 20.0})
    {
        SCOPED_TRACE(rate);
        ViZivodProcessor processor;
        ASSERT_TRUE(processor.setFormat(repairFormat(1), repairFormat(1)));
        processor.initializePresetHandling(&processor);
        ViZivodUI panel(&processor);
        const auto start = std::chrono::system_clock::now();
        // Sets the start of the counting period by hand. With the panel's clock fixed at start + 4
        // s, 20 clicks give 20 / 4 = 5 per second, however long the test itself takes to run.
        processor.lastStatisticsTime = start;
        feed(processor, 4.0, [rate](int n, int offset) { return clickTrain(n, offset, rate); });
        panel.clock = [start] { return start + std::chrono::seconds(4); };
        panel.refreshDisplay();
        // 15 percent either way: 4.25 to 5.75 for 5 clicks per second, 17 to 23 for 20.
        EXPECT_NEAR(panel.getLastClickRate(), rate, 0.15 * rate);
        // The history holds the rate as a share of the meter's height, 5 / 300 = 0.017 for the
        // slower train. The tolerance is scaled the same way.
        EXPECT_NEAR(panel.getClickHistory().getLast(), rate / ViZivodUI::meterScale, 0.15 * rate / 300.0);
        // The history has its full length after a single refresh, so its newest value is found at
        // the end from the start.
        EXPECT_EQ(panel.getClickHistory().size(), ViZivodUI::historyLength);
        ASSERT_TRUE(panel.getMeter().hasCurve(0));
        EXPECT_NEAR(panel.getMeter().getCurve(0).points.getLast().y, rate / 300.0, 0.15 * rate / 300.0);
        // Nothing since: the next step shows none; a clock set back shows none either.
        panel.clock = [start] { return start + std::chrono::seconds(5); };
        panel.refreshDisplay();
        // The first refresh used up the clicks counted so far and no audio has come since.
        EXPECT_EQ(panel.getLastClickRate(), 0.0f);
        panel.clock = [start] { return start; };
        // This time new clicks do arrive, but the clock has gone back from start + 5 s to start.
        // The zero therefore comes from the time step, which is negative, and not from a lack of
        // clicks.
        feed(processor, 0.5, [rate](int n, int offset) { return clickTrain(n, offset, rate); });
        panel.refreshDisplay();
        EXPECT_EQ(panel.getLastClickRate(), 0.0f);
    }
}

TEST(ViZivodUI, MidSideOnlyForTwoChannelsAndMeterNeverAboveTheTop)
{
    for (int channels : {1, 2, 6})
    {
        // One, two and six channels: having more than one is not enough, mid/side needs exactly
        // two.
        ViZivodProcessor processor;
        ASSERT_TRUE(processor.setFormat(repairFormat(channels), repairFormat(channels)));
        ViZivodUI panel(&processor);
        EXPECT_EQ(panel.getMidSideButton().isEnabled(), channels == 2) << channels;
    }
    ViZivodProcessor processor;
    ASSERT_TRUE(processor.setFormat(repairFormat(1), repairFormat(1)));
    ViZivodUI panel(&processor);
    const auto start = std::chrono::system_clock::now();
    // The same setting of time by hand as above, here to force a rate far beyond the scale.
    processor.lastStatisticsTime = start;
    feed(processor, 1.0, [](int n, int offset) { return clickTrain(n, offset, 5.0); });
    // Five clicks in what the clock calls a millisecond: 5000 per second.
    panel.clock = [start] { return start + std::chrono::milliseconds(1); };
    panel.refreshDisplay();
    // The rate itself is reported without a limit; only the value kept for the drawing is held at
    // 1, the top of the meter.
    EXPECT_GT(panel.getLastClickRate(), 300.0f);
    EXPECT_EQ(panel.getClickHistory().getLast(), 1.0f);
}

// One drag, one typed value, one switch, one preset load, each one undo step; undo brings the
// controls back.
TEST(ViZivodUI, DragTypedValueSwitchPresetAndUndo)
{
    // No format is set, as this test needs the controls and no audio.
    ViZivodProcessor processor;
    processor.initializePresetHandling(&processor);
    ViZivodUI panel(&processor);
    OnScreen shown(panel);

    dragUp(panel.getClickSensitivity(), 40);
    const float dragged = processor.getParameterValue(Vizivoder::clickSensitivity);
    // 50 is the starting value, as the last undo of this test shows; dragging upwards raises it.
    EXPECT_GT(dragged, 50.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    typeInto(panel.getClickExpand(), "2.5");
    EXPECT_EQ(processor.getParameterValue(Vizivoder::clickExpand), 2.5f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    // The switch starts on, so one click gives 0.
    clickOn(panel.getDecrackleSwitch());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Vizivoder::enableDecrackle), 0.0f);
    clickOn(panel.getSoloButton());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Vizivoder::soloNoise), 1.0f);
    EXPECT_TRUE(panel.getSoloButton().getToggleState());
    // The drag, the typed value and the two switches.
    EXPECT_EQ(processor.getNumUndoSteps(), 4);

    ASSERT_TRUE(processor.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Vizivoder::clickExpand), 1.0f);
    EXPECT_NEAR(panel.getClickExpand().getValue(), 1.0, 1e-6);
    EXPECT_FALSE(panel.getSoloButton().getToggleState());
    EXPECT_TRUE(panel.getDecrackleSwitch().getToggleState());

    // One undo has to bring back the switches and the typed 2.5 together, since the preset
    // replaced them in one step.
    processor.undo();
    dispatchPending();
    EXPECT_TRUE(panel.getSoloButton().getToggleState());
    EXPECT_FALSE(panel.getDecrackleSwitch().getToggleState());
    EXPECT_NEAR(panel.getClickExpand().getValue(), 2.5, 1e-6);
    // Undoes solo, the decrackle switch and the typed value, in that order. The drag is the one
    // step left, so its value must still show.
    for (int i = 0; i < 3; ++i)
        processor.undo();
    dispatchPending();
    EXPECT_NEAR(panel.getClickSensitivity().getValue(), dragged, 1e-4);
    processor.undo();
    dispatchPending();
    EXPECT_NEAR(panel.getClickSensitivity().getValue(), 50.0, 1e-6);
}

// A sine clipped at -6 dBFS: the input histogram ends at -6 dBFS on both sides, where the
// default threshold markers stand.
TEST(DuRureUI, HistogramEdgeOfAClippedSineLiesAtItsClipLevel)
{
    // At -6 dB the edge coincides with the default markers; -12 dB shows that it follows the
    // signal and not the markers.
    for (float clip : {-6.0f, -12.0f})
    {
        SCOPED_TRACE(clip);
        DuRureProcessor processor;
        ASSERT_TRUE(processor.setFormat(repairFormat(1), repairFormat(1)));
        processor.initializePresetHandling(&processor);
        DuRureUI panel(&processor);
        EXPECT_FALSE(panel.getHistogramView().hasCurve(0)) << "nothing before audio";
        feed(processor, 1.0, [clip](int n, int offset) { return clippedSine(n, offset, clip); });
        panel.refreshDisplay();
        ASSERT_TRUE(panel.getHistogramView().hasCurve(0));
        // A copy of the points, so they stay put whatever the view does afterwards.
        const auto points = panel.getHistogramView().getCurve(0).points;
        ASSERT_EQ(points.size(), Durureper::histogramBins);
        // The outermost bins holding the clipped samples, as amplitudes.
        int top = points.size() - 1;
        // Searches from the outside inwards for the first bin that is not empty. The bound stops
        // an empty histogram at index 0, so no index leaves the array.
        while (top > 0 && points[top].y <= 0.0f)
            --top;
        int bottom = 0;
        while (bottom < points.size() - 1 && points[bottom].y <= 0.0f)
            ++bottom;
        // The first bin stands for -1 and the last for +1, so there is one step fewer than there
        // are bins.
        const float step = 2.0f / (Durureper::histogramBins - 1);
        const float topAmplitude = -1.0f + step * static_cast<float>(top);
        const float bottomAmplitude = -1.0f + step * static_cast<float>(bottom);
        // With 512 bins, half a bin is 1/511 in amplitude. At -12 dB, amplitude 0.251, that is
        // about 0.07 dB, so a tolerance of 0.1 dB allows for the rounding to a bin.
        EXPECT_NEAR(20.0f * std::log10(topAmplitude), clip, 0.1f);
        // The lower edge is a negative amplitude, so its sign is turned before the logarithm.
        EXPECT_NEAR(20.0f * std::log10(-bottomAmplitude), clip, 0.1f);
        // The clipped runs stand out: the edge bin is the histogram's tallest.
        EXPECT_GT(points[top].y, 0.8f);
        // At the default -6 dB the markers are at the edges, within a bin.
        if (clip == -6.0f)
        {
            // Positions run from 0 to 1 with silence at 0.5. -6 dB is amplitude 0.501 and stands
            // at 0.5 + 0.5 * 0.501 = 0.751 on the positive side. A step between 512 bins is 1/511
            // on this axis.
            EXPECT_NEAR(panel.getHistogramView().handles[DuRureUI::positiveHandle].x, points[top].x, 1.0f / 511.0f);
            EXPECT_NEAR(panel.getHistogramView().handles[DuRureUI::negativeHandle].x, points[bottom].x, 1.0f / 511.0f);
        }
    }
}

TEST(DuRureUI, MarkerDragTypedValuePresetAndUndo)
{
    DuRureProcessor processor;
    processor.initializePresetHandling(&processor);
    DuRureUI panel(&processor);
    OnScreen shown(panel);
    ProcessorEventLog log(processor);
    auto& view = panel.getHistogramView();

    // The positive marker towards the middle and up: it stays on the top edge, the linked
    // negative threshold follows, one undo step, one gesture.
    dragHandle(view, DuRureUI::positiveHandle, -60, 40);
    // Both thresholds are compared with this value: the drag touched the positive marker alone,
    // and the link has to carry it over exactly.
    const float dragged = processor.getParameterValue(Durureper::positiveThreshold);
    EXPECT_LT(dragged, -7.0f);
    EXPECT_EQ(processor.getParameterValue(Durureper::negativeThreshold), dragged);
    // The vertical part of the drag must have no effect, as the marker moves along the level axis
    // only.
    EXPECT_EQ(view.handles[DuRureUI::positiveHandle].y, 1.0f);
    EXPECT_NEAR(view.handles[DuRureUI::positiveHandle].x, DuRureUI::markerPosition(dragged, true), 1e-5);
    EXPECT_NEAR(view.handles[DuRureUI::negativeHandle].x, DuRureUI::markerPosition(dragged, false), 1e-5);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    // One gesture for the dragged parameter, although its value changed several times on the way.
    EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "start 0"), 1);
    EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "end 0"), 1);

    // Past the middle: held at -48 dB.
    dragHandle(view, DuRureUI::positiveHandle, -400, 0);
    EXPECT_EQ(processor.getParameterValue(Durureper::positiveThreshold), -48.0f);
    // -48 dB is amplitude 0.004, so the marker stops at 0.502, just right of the middle, and the
    // positive marker cannot cross to the negative side.
    EXPECT_NEAR(view.handles[DuRureUI::positiveHandle].x, 0.5f + 0.5f * std::pow(10.0f, -48.0f / 20.0f), 1e-5);

    typeInto(panel.getNegativeThreshold(), "-3");
    EXPECT_EQ(processor.getParameterValue(Durureper::negativeThreshold), -3.0f);
    EXPECT_NEAR(view.handles[DuRureUI::negativeHandle].x, DuRureUI::markerPosition(-3.0f, false), 1e-5);
    // Two drags and the typed value. The second drag counts although it ended at the limit.
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    ASSERT_TRUE(processor.setCurrentPresetIndex(0));
    dispatchPending();
    // Preset 0 brings back the default of -6 dB, and the marker has to follow without a call to
    // refresh the panel.
    EXPECT_NEAR(view.handles[DuRureUI::positiveHandle].x, DuRureUI::markerPosition(-6.0f, true), 1e-5);
    processor.undo();
    dispatchPending();
    EXPECT_NEAR(view.handles[DuRureUI::negativeHandle].x, DuRureUI::markerPosition(-3.0f, false), 1e-5);
    EXPECT_NEAR(panel.getNegativeThreshold().getValue(), -3.0, 1e-6);

    // Link off, detect: the switch and the request are steps of their own.
    clickOn(panel.getLinkButton());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Durureper::linkThresholds), 0.0f);
    clickOn(panel.getDetectButton());
    dispatchPending();
    // No audio is processed in this test, so it covers the request that the button sends and not a
    // detection result.
    EXPECT_EQ(processor.getParameterValue(Durureper::detectThresholds), 1.0f);
}

// Hum at 50 Hz with five harmonics: the lines stand at the harmonics, each on a peak of the
// spectrum, all detected; without hum none is.
TEST(VuZidUI, HarmonicLinesStandOnTheHumPeaks)
{
    VuZidProcessor processor;
    ASSERT_TRUE(processor.setFormat(repairFormat(1), repairFormat(1)));
    // Set before preset handling starts and before the panel is built, so the panel opens with
    // five lines.
    processor.setParameterValue(Dehummer::harmonics, 5.0f, nullptr, false);
    processor.initializePresetHandling(&processor);
    VuZidUI panel(&processor);
    OnScreen shown(panel);
    // One handle for the fundamental and a line for each of the five harmonics, under the ids 1 to
    // 5.
    EXPECT_EQ(panel.getSpectrumView().handles.size(), 6u) << "handle and lines before any audio";
    feed(processor, 3.0, [](int n, int offset) { return hum(n, offset); });
    panel.refreshDisplay();
    auto& view = panel.getSpectrumView();
    ASSERT_TRUE(view.hasCurve(0));
    const auto points = view.getCurve(0).points;
    ASSERT_GT(points.size(), 50);
    // Reads the curve at its nearest point, since the points need not fall on a harmonic. It
    // starts from point 0, so the curve must not be empty; the assertion above sees to that.
    const auto levelAt = [&](float x)
    {
        int nearest = 0;
        for (int i = 1; i < points.size(); ++i)
            if (std::abs(points[i].x - x) < std::abs(points[nearest].x - x))
                nearest = i;
        return points[nearest].y;
    };
    const auto harmonics = panel.getHarmonics();
    ASSERT_EQ(harmonics.size(), 5u);
    for (int k = 1; k <= 5; ++k)
    {
        SCOPED_TRACE(k);
        const auto& line = view.handles.at(k);
        // The line stands where the hum was tracked, so a small deviation from the exact multiple
        // of 50 Hz is allowed.
        EXPECT_NEAR(line.x, VuZidUI::frequencyToX(50.0f * k), 0.005f);
        EXPECT_EQ(line.colour, juce::Colours::green);
        // The peak under the line stands 20 dB (0.2) above the spectrum between harmonics.
        const float between = levelAt(VuZidUI::frequencyToX(50.0f * k + 25.0f));
        EXPECT_GT(levelAt(line.x), between + 0.2f);
    }
    // The handle shows the frequency parameter and not the tracked hum, hence the much tighter
    // tolerance than for the lines.
    EXPECT_NEAR(view.handles.at(VuZidUI::fundamentalHandle).x, VuZidUI::frequencyToX(50.0f), 1e-5);

    // A second processor, so nothing detected in the hum above can carry over.
    VuZidProcessor clean;
    ASSERT_TRUE(clean.setFormat(repairFormat(1), repairFormat(1)));
    clean.setParameterValue(Dehummer::harmonics, 5.0f, nullptr, false);
    VuZidUI cleanPanel(&clean);
    feed(clean, 3.0, [](int n, int offset) { return clickTrain(n, offset, 1.0, 0.0f); });
    cleanPanel.refreshDisplay();
    for (const auto& h : cleanPanel.getHarmonics())
        EXPECT_FALSE(h.detected) << h.frequency;
}

TEST(VuZidUI, HandleDragTypedValueNotchPresetAndUndo)
{
    VuZidProcessor processor;
    processor.setParameterValue(Dehummer::harmonics, 3.0f, nullptr, false);
    processor.initializePresetHandling(&processor);
    VuZidUI panel(&processor);
    OnScreen shown(panel);
    ProcessorEventLog log(processor);
    auto& view = panel.getSpectrumView();

    // The fundamental handle to the right and down: it stays on the top edge; one step.
    dragHandle(view, VuZidUI::fundamentalHandle, 60, 30);
    const float dragged = processor.getParameterValue(Dehummer::frequency);
    // Starts from 50 Hz, so the drag to the right must raise it by more than 5 Hz.
    EXPECT_GT(dragged, 55.0f);
    EXPECT_EQ(view.handles.at(VuZidUI::fundamentalHandle).y, 1.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "start 0"), 1);
    EXPECT_NEAR(panel.getFrequencyKnob().getValue(), dragged, 0.01);
    // Far right: held at 500 Hz.
    dragHandle(view, VuZidUI::fundamentalHandle, 2000, 0);
    // The drag goes 2000 pixels, so the value has to be held at the end of the parameter's range.
    EXPECT_EQ(processor.getParameterValue(Dehummer::frequency), 500.0f);
    EXPECT_NEAR(view.handles.at(VuZidUI::fundamentalHandle).x, VuZidUI::frequencyToX(500.0f), 1e-5);

    typeInto(panel.getFrequencyKnob(), "60");
    EXPECT_EQ(processor.getParameterValue(Dehummer::frequency), 60.0f);
    EXPECT_NEAR(view.handles.at(VuZidUI::fundamentalHandle).x, VuZidUI::frequencyToX(60.0f), 1e-5);
    // Two drags and the typed value, one step each.
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // Notch mode: sensitivity off, every line green; odd harmonics: lines at 1, 3 and 5 times.
    clickOn(panel.getNotchButton());
    clickOn(panel.getOddButton());
    dispatchPending();
    // In notch mode the sensitivity has no use, so the knob is disabled; loading the preset below
    // has to enable it again.
    EXPECT_FALSE(panel.getSensitivityKnob().isEnabled());
    // Called by hand, so the lines are rebuilt from the new settings before their colours and
    // places are read.
    panel.updateHandles();
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(view.handles.at(k).colour, juce::Colours::green);
    const float tracked = processor.getTrackedFundamental();
    // With odd harmonics, line k stands at 2k - 1 times the fundamental, so the third is at 5
    // times. The lines follow the tracked fundamental, which need not equal the 60 Hz typed in.
    EXPECT_NEAR(view.handles.at(3).x, VuZidUI::frequencyToX(5.0f * tracked), 1e-5);

    ASSERT_TRUE(processor.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_TRUE(panel.getSensitivityKnob().isEnabled());
    EXPECT_NEAR(panel.getFrequencyKnob().getValue(), 50.0, 1e-6);
    // One step back has to restore the notch mode and the typed frequency together.
    processor.undo();
    dispatchPending();
    EXPECT_FALSE(panel.getSensitivityKnob().isEnabled());
    EXPECT_NEAR(panel.getFrequencyKnob().getValue(), 60.0, 1e-6);
    EXPECT_NEAR(view.handles.at(VuZidUI::fundamentalHandle).x, VuZidUI::frequencyToX(60.0f), 1e-5);
}

TEST(ViZivodDialogueUI, DetectionHandleTypedValueSwitchPresetAndUndo)
{
    ViZivodDialogueProcessor processor;
    ASSERT_TRUE(processor.setFormat(repairFormat(1), repairFormat(1)));
    processor.initializePresetHandling(&processor);
    ViZivodDialogueUI panel(&processor);
    OnScreen shown(panel);
    auto& editor = panel.getCurveEditor();
    EXPECT_EQ(editor.frequencyRange.start, 50.0f);
    EXPECT_EQ(editor.frequencyRange.end, 24000.0f);
    // Asserted first, because at() in the drag helper would throw for a missing handle.
    ASSERT_EQ(editor.handles.count(ViZivodDialogueUI::detectionHandle), 1u);

    // Left and up: it moves along the axis only; one step.
    dragHandle(editor, ViZivodDialogueUI::detectionHandle, -80, -40);
    const float dragged = processor.getParameterValue(DialogueVizivoder::detectionFrequency);
    EXPECT_LT(dragged, 5000.0f);
    // The drag also went up by 40 pixels, but the handle has to stay on the bottom edge, where y
    // is 0.
    EXPECT_EQ(editor.handles.at(ViZivodDialogueUI::detectionHandle).y, 0.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    dragHandle(editor, ViZivodDialogueUI::detectionHandle, -2000, 0);
    // Far past the left end: held at 100 Hz, although the axis itself starts at 50.
    EXPECT_EQ(processor.getParameterValue(DialogueVizivoder::detectionFrequency), 100.0f);

    typeInto(panel.getSensitivityKnob(), "75");
    EXPECT_EQ(processor.getParameterValue(DialogueVizivoder::sensitivity), 75.0f);
    // Both drags and the typed value.
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // The low cut on by default: one click turns it and its band off.
    EXPECT_TRUE(panel.getLowCutButton().getToggleState());
    clickOn(panel.getLowCutButton());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(DialogueVizivoder::enableLowCut), 0.0f);
    // The band keeps its entry and changes its type to disabled, so at(0) stays valid while the
    // cut is off.
    EXPECT_EQ(editor.bands.at(0).type, EqualizerCurveEditor::disabled);
    clickOn(panel.getHighCutButton());
    dispatchPending();
    // Band 0 belongs to the low cut and band 1 to the high cut.
    EXPECT_EQ(editor.bands.at(1).type, EqualizerCurveEditor::highCut);

    ASSERT_TRUE(processor.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_EQ(editor.bands.at(0).type, EqualizerCurveEditor::lowCut);
    EXPECT_NEAR(panel.getSensitivityKnob().getValue(), 50.0, 1e-6);
    // Restores both bands and the sensitivity in a single step, as the preset had replaced them
    // all at once.
    processor.undo();
    dispatchPending();
    EXPECT_EQ(editor.bands.at(0).type, EqualizerCurveEditor::disabled);
    EXPECT_EQ(editor.bands.at(1).type, EqualizerCurveEditor::highCut);
    EXPECT_NEAR(panel.getSensitivityKnob().getValue(), 75.0, 1e-6);
}

// A band edited in the editor is limited to its parameters' ranges.
TEST(ViZivodDialogueUI, BandEditsKeepToTheRanges)
{
    ViZivodDialogueProcessor processor;
    processor.initializePresetHandling(&processor);
    ViZivodDialogueUI panel(&processor);
    // A copy: changing it leaves the editor's own band as it was until the panel handles the edit.
    auto d = panel.getCurveEditor().bands.at(0);
    d.slope = 400.0f;
    d.frequency = 5.0f;
    // Calls the panel's listener method directly with values past the limits, without drawing a
    // drag.
    panel.bandDefinitionChanged(&panel.getCurveEditor(), 0, d);
    // 400 is cut to 240 and the 5 Hz is raised to 20, each to the nearer end of its parameter's
    // range.
    EXPECT_EQ(processor.getParameterValue(DialogueVizivoder::lowCutSlope), 240.0f);
    EXPECT_EQ(processor.getParameterValue(DialogueVizivoder::lowCutFrequency), 20.0f);
    // The edit changes two parameters, slope and frequency, but counts as one step.
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
}

// Opening a panel never changes its processor.
TEST(RepairPanels, OpeningChangesNothing)
{
    ViZivodProcessor a;
    DuRureProcessor b;
    VuZidProcessor c;
    ViZivodDialogueProcessor d;
    std::vector<BaseAudioProcessor*> all{&a, &b, &c, &d};
    for (auto* p : all)
    {
        // The base class pointer does not offer preset handling, hence the cast. Its result is
        // used at once, so a processor added to the list must also be a ProcessorSettingsManager.
        dynamic_cast<velmor::ProcessorSettingsManager*>(p)->initializePresetHandling(p);
        // Attached after preset handling has started, so the log holds only what the panel causes.
        ProcessorEventLog log(*p);
        {
            // The panel is destroyed at the end of this scope, so closing it is covered by the
            // checks too.
            auto ui = p->createUserInterface();
            // Gives queued updates a chance to run while the panel still exists; a delayed write
            // to a parameter would otherwise go unseen.
            dispatchPending();
        }
        EXPECT_TRUE(log.m_events.empty()) << p->getName();
        EXPECT_EQ(dynamic_cast<velmor::ProcessorSettingsManager*>(p)->getNumUndoSteps(), 0) << p->getName();
    }
}
} // namespace repairPanelTest
