// The filter removal panel driven as a person does: filter files loaded and saved through its
// buttons (a cancelled dialog changes nothing), the range menus, the live display and the
// emphasis points added, dragged and removed with synthesised mouse events, each one undo step.
#include "processors/restoration/TonemendUI.h"
#include "processors/restoration/TonemendProcessor.h"

#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/PanelInputSupport.h"
#include "tests/processors/restoration/TonemendTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tonemendUITest
{
using namespace zelvane::test;
using namespace zelvane::test::tonemend;
using velmor::audio::CurveEditor;
using velmor::audio::TonemendUI;
using D = velmor::audio::Deconvolution;

namespace
{
/** A processor at 48 kHz with presets bound, and its panel on the screen. */
struct Opened
{
    TonemendProcessor processor;
    std::unique_ptr<TonemendUI> panel;
    std::unique_ptr<OnScreen> shown;
    juce::StringArray warnings;
    /** What the file dialogs were asked, and the file they answer with (none: cancelled). */
    juce::StringArray dialogs;
    juce::File answer;

    Opened()
    {
        EXPECT_TRUE(processor.setFormat(denoiseFormat(1), denoiseFormat(1)));
        processor.initializePresetHandling(&processor);
        panel = std::make_unique<TonemendUI>(&processor);
        shown = std::make_unique<OnScreen>(*panel);
        panel->getHeaderBar()->showWarning = [this](const juce::String& title, const juce::String& message)
        { warnings.add(title + ": " + message); };
        panel->chooseFilterFile = [this](bool saving, std::function<void(const juce::File&)> done)
        {
            dialogs.add(saving ? "save" : "load");
            if (answer != juce::File())
                done(answer);
        };
        dispatchPending();
    }
    ~Opened()
    {
        shown.reset();
        panel.reset();
    }
    int steps() const { return processor.getNumUndoSteps(); }
    float value(int index) const { return processor.getParameterValue(index); }
};

/** Two clicks at the point, close enough in time to make a double-click, and no more than two. */
void doubleClickAt(juce::Component& c, juce::Point<int> at)
{
    letClickIntervalPass();
    moveMouseTo(c, at);
    for (int click = 0; click < 2; ++click)
    {
        sendMouse(c, at, juce::ModifierKeys::leftButtonModifier);
        sendMouse(c, at, {});
    }
    dispatchPending();
}

juce::Point<int> pixelOf(CurveEditor& view, float x, float y)
{
    return view.getLocalBounds().reduced(1).getConstrainedPoint(view.toPixels({x, y}).toInt());
}

/** Presses on the handle, drags it by (dx, dy) in steps and releases it. */
void dragHandle(CurveEditor& view, int id, int dx, int dy)
{
    const auto& handle = view.handles.at(id);
    const auto from = pixelOf(view, handle.x, handle.y);
    dragBy(view, from, dx, dy);
    dispatchPending();
}

std::vector<float> activeFrequencies(const TonemendProcessor& p)
{
    std::vector<float> f;
    for (int k = 0; k < D::pointCount; ++k)
        if (p.getParameterValue(D::pointActive1 + k) > 0.5f)
            f.push_back(p.getParameterValue(D::pointFrequency1 + k));
    return f;
}
} // namespace

// Opening a panel never changes its processor; it shows the processor's state.
TEST(TonemendUI, OpensAtItsDefaultsWithoutChangingTheProcessor)
{
    TonemendProcessor p;
    p.initializePresetHandling(&p);
    ProcessorEventLog log(p);
    {
        auto ui = p.createUserInterface();
        auto& panel = dynamic_cast<TonemendUI&>(*ui);
        dispatchPending();
        EXPECT_EQ(panel.getWidth(), TonemendUI::defaultWidth);
        EXPECT_EQ(panel.getHeight(), TonemendUI::defaultHeight);
        EXPECT_EQ(panel.getGainRangeButton().getButtonText(), "-24");
        EXPECT_EQ(panel.getAnalyzerRangeButton().getButtonText(), "-90");
        EXPECT_TRUE(panel.getLearnButton().getToggleState());
        EXPECT_TRUE(panel.getAnalyzerButton().getToggleState());
        EXPECT_FALSE(panel.getEmphasisButton().getToggleState());
        EXPECT_EQ(panel.getTargetBox().getSelectedItemIndex(), 0);
        EXPECT_FALSE(panel.getTargetBox().isItemEnabled(6));
        // No rate yet: 48 kHz.
        EXPECT_EQ(panel.getFrequencyAxis().getRange().start, 20.0);
        EXPECT_EQ(panel.getFrequencyAxis().getRange().end, 24000.0);
        EXPECT_TRUE(panel.getCurveView().handles.empty());
        EXPECT_FALSE(panel.getCurveView().hasCurve(TonemendUI::emphasisCurveId));
        std::list<std::tuple<int, std::string>> persisted;
        panel.getPersistentProperties(persisted);
        EXPECT_EQ(std::get<1>(persisted.back()), "AnalyzerRange");
    }
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(p.getNumUndoSteps(), 0);
}

// "Load..." with the dialog cancelled changes nothing: not the filter, not the estimation mode,
// not the history. A loaded file holds the estimation as one undo step; a refused one is shown
// and changes nothing.
TEST(TonemendUI, SourceLoadChangesNothingWhenCancelledOrRefused)
{
    Opened o;
    ScratchFolder scratch;
    ProcessorEventLog log(o.processor);
    clickOn(o.panel->getLoadSourceButton());
    clickOn(o.panel->getLoadTargetButton());
    dispatchPending();
    EXPECT_EQ(o.dialogs, juce::StringArray({"load", "load"}));
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(o.value(D::estimationMode), 1.0f);
    EXPECT_EQ(o.value(D::targetModel), 0.0f);
    EXPECT_EQ(o.steps(), 0);
    EXPECT_TRUE(o.warnings.isEmpty());

    writeBytes(fileIn(scratch, "bad.filter"), filterFile(1, 4, {1.0f, 0.5f}, 48000.0));
    o.answer = fileIn(scratch, "bad.filter");
    clickOn(o.panel->getLoadSourceButton());
    dispatchPending();
    ASSERT_EQ(o.warnings.size(), 1);
    EXPECT_TRUE(o.warnings[0].startsWith("Error occurred: The file bad.filter does not seem to be a valid filter "
                                         "file."))
        << o.warnings[0];
    EXPECT_EQ(o.value(D::estimationMode), 1.0f);
    EXPECT_EQ(o.steps(), 0);

    writeBytes(fileIn(scratch, "good.filter"), filterFile(1, 3, {1.0f, -0.5f, 0.25f}, 44100.0));
    o.answer = fileIn(scratch, "good.filter");
    clickOn(o.panel->getLoadSourceButton());
    dispatchPending();
    EXPECT_EQ(o.value(D::estimationMode), 2.0f);
    EXPECT_FALSE(o.panel->getLearnButton().getToggleState());
    double rate = 0.0;
    const auto loaded = o.processor.getSourceFilter(rate);
    ASSERT_EQ(loaded.getNumSamples(), 3);
    EXPECT_EQ(loaded.getReadPointer(0)[1], -0.5f);
    EXPECT_EQ(loaded.getReadPointer(0)[2], 0.25f);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(o.steps(), 1);
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(o.value(D::estimationMode), 1.0f);
    EXPECT_TRUE(o.panel->getLearnButton().getToggleState());
}

// A target filter loaded through its button picks "Custom", which only then can be chosen.
TEST(TonemendUI, TargetLoadSelectsTheCustomModel)
{
    Opened o;
    ScratchFolder scratch;
    writeBytes(fileIn(scratch, "target.filter"), filterFile(1, 2, {1.0f, 0.9f}, 48000.0));
    o.answer = fileIn(scratch, "target.filter");
    clickOn(o.panel->getLoadTargetButton());
    dispatchPending();
    EXPECT_EQ(o.value(D::targetModel), 5.0f);
    EXPECT_EQ(o.panel->getTargetBox().getSelectedItemIndex(), 5);
    EXPECT_TRUE(o.panel->getTargetBox().isItemEnabled(6));
    EXPECT_EQ(o.steps(), 1);

    // Picking what the box already shows is no step; another model is one.
    pickFromBox(o.panel->getTargetBox(), "Custom");
    EXPECT_EQ(o.steps(), 1);
    pickFromBox(o.panel->getTargetBox(), "Speech");
    EXPECT_EQ(o.value(D::targetModel), 4.0f);
    EXPECT_EQ(o.steps(), 2);
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(o.panel->getTargetBox().getSelectedItemIndex(), 5);
}

// "Save..." writes the held source filter as a filter file; it is no edit of the settings.
TEST(TonemendUI, SaveWritesTheSourceFilter)
{
    Opened o;
    ScratchFolder scratch;
    std::string error;
    ASSERT_TRUE(o.processor.setSourceFilter(someFilter(2, 7), 32000.0, error));
    o.answer = fileIn(scratch, "saved.filter");
    clickOn(o.panel->getSaveButton());
    dispatchPending();
    EXPECT_EQ(o.dialogs, juce::StringArray({"save"}));
    TonemendProcessor::Filter filter{someFilter(2, 7), 32000.0};
    EXPECT_EQ(bytesOf(fileIn(scratch, "saved.filter")), TonemendProcessor::writeFilterFile(filter));
    EXPECT_EQ(o.steps(), 0);
    EXPECT_TRUE(o.warnings.isEmpty());
}

// The gain range menu: "-12" spans the correction and its axis over +-12 dB; a dismissed menu
// changes nothing.
TEST(TonemendUI, RangeMenusSetThePanelRanges)
{
    Opened o;
    auto& button = o.panel->getGainRangeButton();
    clickOn(button);
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), "-12");
    ASSERT_NE(item, nullptr);
    pickPopupItem(*item);
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() == nullptr; }));
    pump();
    EXPECT_EQ(o.panel->getGainRange(), 12.0f);
    EXPECT_EQ(button.getButtonText(), "-12");
    EXPECT_EQ(o.panel->getGainAxis().getRange().start, -12.0);
    EXPECT_EQ(o.panel->getGainAxis().getRange().end, 12.0);
    juce::StringArray labels;
    for (const auto& m : o.panel->getGainAxis().getMarkers())
        labels.add(m.label);
    // Steps of 2 dB, of which the axis shows those its labels leave room for.
    EXPECT_EQ(labels.joinIntoString(" "), "-12 -8 -4 0 4 8 12");

    clickOn(o.panel->getAnalyzerRangeButton());
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() == nullptr; }));
    pump();
    EXPECT_EQ(o.panel->getAnalyzerRange(), 90.0f);
    EXPECT_EQ(o.panel->getAnalyzerRangeButton().getButtonText(), "-90");
    EXPECT_EQ(o.steps(), 0);
}

// Fed coloured noise, the display shows the correction and both spectra; with the analyzer
// switched off (one step) the spectra go at the next tick.
TEST(TonemendUI, LiveDisplayFollowsTheProcessing)
{
    Opened o;
    o.processor.setParameterValue(D::estimationThreshold, -60.0f, nullptr, false);
    std::vector<Signal32> outputs;
    const auto noise = allPoleNoise(knownColouring(), 48000, 9);
    for (int start = 0; start + 512 <= noise.getNumSamples(); start += 512)
        o.processor.process(std::vector<Signal32>{Signal32(noise.extractSection(start, 512))}, outputs, false);
    o.panel->timerCallback();
    auto& view = o.panel->getCurveView();
    ASSERT_TRUE(view.hasCurve(TonemendUI::correctionCurveId));
    EXPECT_TRUE(view.hasCurve(TonemendUI::inputSpectrumCurveId));
    EXPECT_TRUE(view.hasCurve(TonemendUI::outputSpectrumCurveId));
    const auto correction = view.getCurve(TonemendUI::correctionCurveId);
    EXPECT_LE(correction.points.size(), view.getWidth());
    EXPECT_EQ(correction.points.getFirst().x, 0.0f);
    EXPECT_EQ(correction.lineColour, juce::Colour(TonemendUI::correctionColour));

    clickOn(o.panel->getAnalyzerButton());
    dispatchPending();
    EXPECT_EQ(o.value(D::enableAnalyzers), 0.0f);
    EXPECT_EQ(o.steps(), 1);
    o.panel->timerCallback();
    EXPECT_FALSE(view.hasCurve(TonemendUI::inputSpectrumCurveId));
    EXPECT_FALSE(view.hasCurve(TonemendUI::outputSpectrumCurveId));
    EXPECT_TRUE(view.hasCurve(TonemendUI::correctionCurveId));
}

// Emphasis points added by a double-click on the background, dragged, and removed by a
// double-click on their handle: each edit one undo step, undo bringing handles back.
TEST(TonemendUI, EmphasisPointsAreAddedDraggedAndRemovedAsOneStepEach)
{
    Opened o;
    auto& panel = *o.panel;
    auto& view = panel.getCurveView();
    // Off: a double-click adds nothing.
    doubleClickAt(view, pixelOf(view, 0.5f, 0.5f));
    EXPECT_EQ(activeFrequencies(o.processor).size(), 1u);
    EXPECT_EQ(o.steps(), 0);

    clickOn(panel.getEmphasisButton());
    dispatchPending();
    EXPECT_EQ(o.value(D::enableEmphasis), 1.0f);
    EXPECT_EQ(o.steps(), 1);
    ASSERT_EQ(view.handles.size(), 1u);
    EXPECT_EQ(view.handles.at(0).x, 0.0f);
    EXPECT_EQ(view.handles.at(0).y, 1.0f);
    EXPECT_EQ(view.handles.at(0).shape, CurveEditor::square);
    ASSERT_TRUE(view.hasCurve(TonemendUI::emphasisCurveId));
    for (const auto& point : view.getCurve(TonemendUI::emphasisCurveId).points)
        ASSERT_NEAR(point.y, 1.0f, 1e-6f);

    // Two points added, out of order: they are kept in ascending frequency.
    doubleClickAt(view, pixelOf(view, panel.frequencyToX(5000.0f), 0.8f));
    doubleClickAt(view, pixelOf(view, panel.frequencyToX(1000.0f), 0.5f));
    EXPECT_EQ(o.steps(), 3);
    auto f = activeFrequencies(o.processor);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0], 20.0f);
    EXPECT_NEAR(f[1], 1000.0f, 30.0f);
    EXPECT_NEAR(f[2], 5000.0f, 150.0f);
    EXPECT_NEAR(o.value(D::pointLevel1 + 1), 50.0f, 1.0f);
    EXPECT_NEAR(o.value(D::pointLevel1 + 2), 80.0f, 1.0f);
    ASSERT_EQ(view.handles.size(), 3u);
    const float upper = f[2];

    // Dragged far right, the 1 kHz point stops at its upper neighbour's frequency: one step.
    dragHandle(view, 1, 2000, 0);
    EXPECT_EQ(o.steps(), 4);
    EXPECT_NEAR(o.value(D::pointFrequency1 + 1), upper, 1.0f);
    EXPECT_NEAR(o.value(D::pointLevel1 + 1), 50.0f, 1.0f);
    EXPECT_NEAR(view.handles.at(1).x, panel.frequencyToX(upper), 1e-3f);
    o.processor.undo();
    dispatchPending();
    EXPECT_NEAR(o.value(D::pointFrequency1 + 1), f[1], 0.05f);
    EXPECT_NEAR(view.handles.at(1).x, panel.frequencyToX(f[1]), 1e-3f);
    EXPECT_EQ(o.steps(), 3);

    // While a point is dragged, its frequency and level show beside it.
    {
        const auto& handle = view.handles.at(1);
        const auto from = pixelOf(view, handle.x, handle.y);
        // The drag pressed right here a moment ago: this press is a click of its own.
        letClickIntervalPass();
        moveMouseTo(view, from);
        sendMouse(view, from, juce::ModifierKeys::leftButtonModifier);
        const auto expected = juce::String::formatted("%.1f Hz, %.1f %%", panel.xToFrequency(view.handles.at(1).x),
                                                      100.0 * view.handles.at(1).y);
        EXPECT_EQ(view.getCursorText(), expected);
        EXPECT_EQ(expected, juce::String::formatted("%.1f Hz, %.1f %%", o.value(D::pointFrequency1 + 1),
                                                    o.value(D::pointLevel1 + 1)));
        sendMouse(view, from, {});
        dispatchPending();
        EXPECT_EQ(o.steps(), 3);
    }

    // Up by a tenth of the view: the level rises by about ten points, one step.
    const int tenth = (view.getHeight() - 2 * 5) / 10;
    dragHandle(view, 1, 0, -tenth);
    EXPECT_EQ(o.steps(), 4);
    EXPECT_NEAR(o.value(D::pointLevel1 + 1), 60.0f, 2.0f);
    EXPECT_NEAR(o.value(D::pointFrequency1 + 1), f[1], 0.05f);

    // A double-click on the 5 kHz handle removes it: one step; the curve follows.
    const auto curveBefore = view.getCurve(TonemendUI::emphasisCurveId);
    doubleClickAt(view, pixelOf(view, view.handles.at(2).x, view.handles.at(2).y));
    EXPECT_EQ(o.steps(), 5);
    EXPECT_EQ(activeFrequencies(o.processor).size(), 2u);
    EXPECT_EQ(view.handles.count(2), 0u);
    EXPECT_EQ(o.value(D::pointActive1 + 2), 0.0f);
    EXPECT_NE(view.getCurve(TonemendUI::emphasisCurveId).points.getLast().y, curveBefore.points.getLast().y);
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(view.handles.count(2), 1u);
    EXPECT_NEAR(o.value(D::pointFrequency1 + 2), upper, 0.05f);

    // A typed master gain is one step; the Reset preset brings the defaults and the handles
    // with them.
    typeIntoTextBox(panel.getMasterGainKnob(), "3");
    EXPECT_EQ(o.value(D::masterGain), 3.0f);
    EXPECT_EQ(o.steps(), 5);
    ASSERT_TRUE(o.processor.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_TRUE(view.handles.empty());
    EXPECT_FALSE(panel.getEmphasisButton().getToggleState());
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(view.handles.size(), 3u);
    EXPECT_NEAR(panel.getMasterGainKnob().getValue(), 3.0, 1e-6);
}

// "Learn" starts the estimation from any other mode and holds it when it runs, one step a click.
TEST(TonemendUI, LearnSwitchesBetweenLearningAndHolding)
{
    struct Case
    {
        float from;
        float to;
    };
    for (const Case& c : {Case{1.0f, 2.0f}, Case{2.0f, 1.0f}, Case{0.0f, 1.0f}})
    {
        SCOPED_TRACE(c.from);
        Opened o;
        o.processor.setParameterValue(D::estimationMode, c.from, nullptr, true);
        dispatchPending();
        EXPECT_EQ(o.panel->getLearnButton().getToggleState(), c.from == 1.0f);
        clickOn(o.panel->getLearnButton());
        dispatchPending();
        EXPECT_EQ(o.value(D::estimationMode), c.to);
        EXPECT_EQ(o.panel->getLearnButton().getToggleState(), c.to == 1.0f);
        EXPECT_EQ(o.steps(), 1);
    }
}

// At 44.1 kHz the frequency scale ends at 22050 Hz, its last grid line at 20 kHz.
TEST(TonemendUI, FrequencyScaleFollowsTheRate)
{
    TonemendProcessor p;
    ASSERT_TRUE(p.setFormat(denoiseFormat(1, 44100.0), denoiseFormat(1, 44100.0)));
    TonemendUI panel(&p);
    EXPECT_EQ(panel.getFrequencyAxis().getRange().end, 22050.0);
    const auto& grid = panel.getCurveView().xGridPositions;
    ASSERT_FALSE(grid.empty());
    EXPECT_EQ(grid.front(), 0.0f);
    EXPECT_NEAR(grid.back(), panel.frequencyToX(20000.0f), 1e-6f);
    EXPECT_NEAR(panel.xToFrequency(1.0f), 22050.0f, 0.1f);
}

// The cursor text reads the frequency and the correction's gain at the point.
TEST(TonemendUI, CursorTextReadsFrequencyAndGain)
{
    Opened o;
    juce::String text;
    o.panel->getCursorInfoFromPoint(&o.panel->getCurveView(), {o.panel->frequencyToX(1000.0f), 0.5f}, text);
    EXPECT_EQ(text, "1000.0 Hz, 0.0 dB");
    o.panel->getCursorInfoFromPoint(&o.panel->getCurveView(), {0.0f, 1.0f}, text);
    EXPECT_EQ(text, "20.0 Hz, 24.0 dB");
}
} // namespace tonemendUITest
