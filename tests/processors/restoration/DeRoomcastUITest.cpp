// The reverb removal panel: in the gallery as it opens, with live spectra of reverberant noise and
// while it learns early reflections; driven with synthesised mouse and key events through the GUI
// harness (a handle drag, a typed value, switches, a preset load, undo).

#include "processors/restoration/DeRoomcastUI.h"
#include "processors/restoration/DeRoomcastProcessor.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "tests/dsp/restoration/ReverberantSpeech.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace deRoomcastUITest
{
namespace
{
using velmor::audio::CurveEditor;
using velmor::audio::DeRoomcastProcessor;
using velmor::audio::DeRoomcastUI;
using velmor::audio::Signal32;
using D = velmor::audio::Dereverberation;
namespace material = zelvane::test::material;
using namespace zelvane::test;

constexpr double rate = 48000.0;

void set(DeRoomcastProcessor& p, int id, float value)
{
    p.setParameterValue(id, value, nullptr, false);
}

/** Seconds of a music-like multitone, in bursts, through a room of 1.2 s, in blocks of 1024. */
void feedReverberantMusic(DeRoomcastProcessor& p, double seconds)
{
    auto dry = material::multitone(5, rate, static_cast<size_t>(seconds * rate));
    for (size_t n = 0; n < dry.size(); ++n)
        if ((n / 12000) % 2 == 0)
            dry[n] = 0.0f;
    auto wet = convolved(dry, exponentialNoiseResponse(1.2, rate, 3));
    wet.resize(static_cast<size_t>(seconds * rate), 0.0f);
    const int channels = p.getInputFormat().getNumChannels();
    for (size_t start = 0; start + 1024 <= wet.size(); start += 1024)
    {
        Signal32 block(channels, 1024, 0.0f);
        for (int c = 0; c < channels; ++c)
            std::copy(wet.begin() + static_cast<std::ptrdiff_t>(start),
                      wet.begin() + static_cast<std::ptrdiff_t>(start + 1024), block.getWritePointer(c));
        p.process(block, false);
    }
}

void typeInto(juce::Slider& slider, const juce::String& text)
{
    ASSERT_TRUE(openTextBox(slider));
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}

/** Seconds of a 1 kHz sine at half full scale, in blocks of 1024. */
void feedTone(DeRoomcastProcessor& p, double seconds)
{
    const auto x = material::tone(1000.0, 0.5, rate, static_cast<size_t>(seconds * rate));
    for (size_t start = 0; start + 1024 <= x.size(); start += 1024)
    {
        Signal32 block(1, 1024, 0.0f);
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(start), x.begin() + static_cast<std::ptrdiff_t>(start + 1024),
                  block.getWritePointer(0));
        p.process(block, false);
    }
}

/** Presses on the handle, drags it by (dx, dy) in steps and releases it. */
void dragHandle(CurveEditor& view, int id, int dx, int dy)
{
    const auto& handle = view.handles.at(id);
    const auto from = view.getLocalBounds().reduced(2).getConstrainedPoint(view.toPixels({handle.x, handle.y}).toInt());
    dragBy(view, from, dx, dy);
    dispatchPending();
}

/** The processor with its processing lock in reach, to hold it as a long block would. */
class LockableProcessor : public DeRoomcastProcessor
{
public:
    std::recursive_mutex& processingLock() const { return m_mutex; }
};

void click(juce::Button& button)
{
    clickOn(button);
    dispatchPending();
}
} // namespace

TEST(DeRoomcastUIGallery, AsItOpensWithLiveSpectraAndWhileLearning)
{
    DeRoomcastProcessor p;
    p.initializePresetHandling(&p);
    ASSERT_TRUE(p.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    {
        DeRoomcastUI opened(&p);
        EXPECT_EQ(opened.getWidth(), DeRoomcastUI::defaultWidth);
        EXPECT_EQ(opened.getHeight(), DeRoomcastUI::defaultHeight);
        writeShot(opened, "restoration-deroomcast-panel");
    }
    set(p, D::processingMode, 1.0f);
    set(p, D::enableEmphasisFilter, 1.0f);
    set(p, D::lowMidGain, 6.0f);
    set(p, D::highShelfGain, -4.0f);
    feedReverberantMusic(p, 3.0);
    DeRoomcastUI live(&p);
    live.refreshDisplay();
    for (int id : {DeRoomcastUI::inputCurve, DeRoomcastUI::outputCurve, DeRoomcastUI::reverbCurve})
    {
        ASSERT_TRUE(live.getCurveView().hasCurve(id)) << id;
        float top = 0.0f;
        for (const auto& point : live.getCurveView().getCurve(id).points)
            top = std::max(top, point.y);
        EXPECT_GT(top, 0.3f) << "curve " << id << " on the scale";
    }
    EXPECT_EQ(live.getCurveView().bands.size(), 4u);
    writeShot(live, "restoration-deroomcast-live");
    std::cout << "Reverb removal panel with live spectra, slowest of ten repaints: " << worstFrame(live) << " ms\n";

    set(p, D::erMode, 1.0f);
    feedReverberantMusic(p, 3.0);
    DeRoomcastUI learning(&p);
    learning.refreshDisplay();
    EXPECT_TRUE(learning.getCurveView().hasCurve(DeRoomcastUI::reverbCurve));
    EXPECT_FALSE(learning.getCurveView().hasCurve(DeRoomcastUI::inputCurve));
    EXPECT_TRUE(learning.getCurveView().bands.empty());
    writeShot(learning, "restoration-deroomcast-learning");
}

// The spectra are drawn over the same decibel range the level axis shows: the peak of a sine in
// the input stands at the height the axis gives its level.
TEST(DeRoomcastUI, SpectraAndLevelAxisShareOneRange)
{
    DeRoomcastProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    DeRoomcastUI panel(&p);
    const auto axis = panel.getLevelAxis().getRange();
    EXPECT_EQ(axis.start, DeRoomcastUI::lowestLevel);
    EXPECT_EQ(axis.end, DeRoomcastUI::highestLevel);
    EXPECT_EQ(panel.getCurveView().magnitudeRange, panel.getLevelRange());

    feedTone(p, 1.0);
    panel.refreshDisplay();
    const auto magnitudes = p.getLastInputMagnitudes();
    ASSERT_GT(magnitudes.getNumSamples(), 0);
    const int bins = magnitudes.getNumSamples();
    const int first = static_cast<int>(std::lround(20.0 / (0.5 * rate + 1.0) * bins));
    float loudest = 0.0f;
    for (int k = first; k < bins; ++k)
        loudest = std::max(loudest, magnitudes.getReadPointer(0)[k]);
    const double level = 20.0 * std::log10(loudest);
    ASSERT_GT(level, axis.start + 10.0) << "the test needs a level on the scale";
    ASSERT_TRUE(panel.getCurveView().hasCurve(DeRoomcastUI::inputCurve));
    float top = 0.0f;
    for (const auto& point : panel.getCurveView().getCurve(DeRoomcastUI::inputCurve).points)
        top = std::max(top, point.y);
    EXPECT_NEAR(top, (level - axis.start) / (axis.end - axis.start), 1e-3);
}

// Voice and other swap the estimation knobs; learning clears the old curve and shows the time
// view; stopping puts the learnt curve in force with the frequency view back.
TEST(DeRoomcastUI, ModeButtonsAndLearning)
{
    DeRoomcastProcessor p;
    p.initializePresetHandling(&p);
    ASSERT_TRUE(p.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    p.setCustomDataElements(
        {velmor::audio::ProcessorDataElement("EarlyReflectionMagnitudes", Signal32(1, 4097, 0.5f))});
    DeRoomcastUI panel(&p);
    OnScreen shown(panel);
    EXPECT_TRUE(panel.getSensitivityKnob().isVisible());
    EXPECT_FALSE(panel.getReverbTimeKnob().isVisible());
    EXPECT_TRUE(panel.getEnableButton().isEnabled()) << "an estimate is held";
    EXPECT_FALSE(panel.getCurveButton().isEnabled()) << "not in force";

    click(panel.getOtherButton());
    EXPECT_EQ(p.getParameterValue(D::processingMode), 1.0f);
    EXPECT_FALSE(panel.getSensitivityKnob().isVisible());
    EXPECT_TRUE(panel.getReverbTimeKnob().isVisible());
    EXPECT_TRUE(panel.getEstimateButton().isVisible());
    EXPECT_TRUE(panel.getOtherButton().getToggleState());

    // "A": the reverb time is estimated, its knob follows the estimate and cannot be turned.
    click(panel.getEstimateButton());
    EXPECT_EQ(p.getParameterValue(D::estimateReverbTime), 1.0f);
    EXPECT_FALSE(panel.getReverbTimeKnob().isEnabled());
    feedReverberantMusic(p, 2.0);
    panel.refreshDisplay();
    EXPECT_NE(p.getParameterValue(D::reverbTime), 1.0f);
    EXPECT_NEAR(panel.getReverbTimeKnob().getValue(), p.getParameterValue(D::reverbTime), 0.005);
    click(panel.getEstimateButton());
    EXPECT_TRUE(panel.getReverbTimeKnob().isEnabled());

    click(panel.getLearnButton());
    EXPECT_EQ(p.getParameterValue(D::erMode), 1.0f);
    EXPECT_EQ(p.getEarlyReflectionEstimate().getNumSamples(), 0) << "the old curve is gone";
    EXPECT_TRUE(panel.getLearnButton().getToggleState());
    EXPECT_EQ(panel.getLevelAxis().getRange().start, -DeRoomcastUI::impulseSpan);
    EXPECT_FALSE(panel.getEmphasisAxis().isVisible());
    feedReverberantMusic(p, 2.0);
    click(panel.getLearnButton());
    EXPECT_EQ(p.getParameterValue(D::erMode), 2.0f);
    EXPECT_GT(p.getEarlyReflectionEstimate().getNumSamples(), 0);
    EXPECT_TRUE(panel.getEnableButton().getToggleState());
    EXPECT_TRUE(panel.getCurveButton().isEnabled());
    EXPECT_EQ(panel.getLevelAxis().getRange().start, DeRoomcastUI::lowestLevel);
    EXPECT_TRUE(panel.getEmphasisAxis().isVisible());
    EXPECT_EQ(p.getNumUndoSteps(), 5);

    // The enable button while on: early reflections off, and the curve display with them.
    click(panel.getCurveButton());
    EXPECT_EQ(p.getParameterValue(D::enableErCurve), 1.0f);
    click(panel.getEnableButton());
    EXPECT_EQ(p.getParameterValue(D::erMode), 0.0f);
    EXPECT_EQ(p.getParameterValue(D::enableErCurve), 0.0f);
    EXPECT_FALSE(panel.getCurveButton().getToggleState());
}

// A handle drag, a typed value, a switch and a preset load, each one undo step; undo brings the
// controls and the handles back.
TEST(DeRoomcastUI, HandleDragTypedValueSwitchPresetAndUndo)
{
    DeRoomcastProcessor p;
    p.initializePresetHandling(&p);
    ASSERT_TRUE(p.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    set(p, D::enableErCurve, 1.0f);
    set(p, D::erFilterGain, -4.0f);
    DeRoomcastUI panel(&p);
    OnScreen shown(panel);
    ProcessorEventLog log(p);
    auto& view = panel.getCurveView();
    ASSERT_EQ(view.handles.count(DeRoomcastUI::gainHandle), 1u);
    EXPECT_TRUE(view.hasCurve(DeRoomcastUI::filterCurve));
    EXPECT_NEAR(view.handles.at(DeRoomcastUI::gainHandle).y, 0.25f, 1e-6);

    // Far up: held at 0 dB, the handle back at 0 dB on the right edge; one step, one gesture.
    dragHandle(view, DeRoomcastUI::gainHandle, -30, -400);
    EXPECT_EQ(p.getParameterValue(D::erFilterGain), 0.0f);
    EXPECT_EQ(view.handles.at(DeRoomcastUI::gainHandle).x, 1.0f);
    EXPECT_NEAR(view.handles.at(DeRoomcastUI::gainHandle).y, 0.5f, 1e-6);
    EXPECT_EQ(p.getNumUndoSteps(), 1);
    EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "start 6"), 1);
    EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "end 6"), 1);

    // The low cut handle to the right: along the top edge only.
    dragHandle(view, DeRoomcastUI::lowCutHandle, 40, 60);
    EXPECT_GT(p.getParameterValue(D::erLowCutFrequency), 100.0f);
    EXPECT_EQ(view.handles.at(DeRoomcastUI::lowCutHandle).y, 1.0f);
    EXPECT_EQ(p.getNumUndoSteps(), 2);

    typeInto(panel.getDryLevelKnob(), "-6");
    EXPECT_EQ(p.getParameterValue(D::outputDryLevel), -6.0f);
    EXPECT_EQ(p.getNumUndoSteps(), 3);

    click(panel.getEmphasisButton());
    EXPECT_EQ(p.getParameterValue(D::enableEmphasisFilter), 1.0f);
    EXPECT_EQ(view.bands.size(), 4u);
    click(panel.getDrySwitch());
    EXPECT_EQ(p.getParameterValue(D::enableDrySignal), 0.0f);
    EXPECT_EQ(p.getNumUndoSteps(), 5);

    ASSERT_TRUE(p.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_TRUE(view.bands.empty());
    EXPECT_TRUE(panel.getDrySwitch().getToggleState());
    EXPECT_NEAR(panel.getDryLevelKnob().getValue(), 0.0, 1e-6);

    p.undo();
    dispatchPending();
    EXPECT_EQ(view.bands.size(), 4u);
    EXPECT_FALSE(panel.getDrySwitch().getToggleState());
    EXPECT_NEAR(panel.getDryLevelKnob().getValue(), -6.0, 1e-6);
    for (int i = 0; i < 5; ++i)
        p.undo();
    dispatchPending();
    EXPECT_EQ(p.getParameterValue(D::erFilterGain), -4.0f);
    EXPECT_NEAR(view.handles.at(DeRoomcastUI::gainHandle).y, 0.25f, 1e-6);
}

// An emphasis band edited in the view keeps to the parameters' ranges; a peak keeps its slope.
TEST(DeRoomcastUI, BandEditsKeepToTheRanges)
{
    DeRoomcastProcessor p;
    p.initializePresetHandling(&p);
    set(p, D::enableEmphasisFilter, 1.0f);
    DeRoomcastUI panel(&p);
    auto d = panel.getCurveView().bands.at(1);
    d.gain = 30.0f;
    d.frequency = 5.0f;
    d.bandwidth = 9.0f;
    d.slope = 50.0f;
    panel.bandDefinitionChanged(&panel.getCurveView(), 1, d);
    EXPECT_EQ(p.getParameterValue(D::lowMidGain), 8.0f);
    EXPECT_EQ(p.getParameterValue(D::lowMidFrequency), 20.0f);
    EXPECT_EQ(p.getParameterValue(D::lowMidBandwidth), 3.0f);
    EXPECT_EQ(d.slope, 12.0f);
    EXPECT_EQ(p.getNumUndoSteps(), 1);
    panel.resetBand(&panel.getCurveView(), 1);
    EXPECT_EQ(p.getParameterValue(D::lowMidGain), 0.0f);
}

// While the processing holds its lock, a refresh of the display skips rather than waits (the
// processing must never wait for the panel's copies either), and keeps what it drew last.
TEST(DeRoomcastUI, DisplayRefreshNeverWaitsForTheProcessing)
{
    for (float mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE(mode);
        LockableProcessor p;
        ASSERT_TRUE(p.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        set(p, D::erMode, mode);
        feedReverberantMusic(p, 2.0);
        DeRoomcastUI panel(&p);
        panel.refreshDisplay();
        ASSERT_TRUE(panel.getCurveView().hasCurve(DeRoomcastUI::reverbCurve));
        const auto drawn = panel.getCurveView().getCurve(DeRoomcastUI::reverbCurve).points;

        std::atomic<bool> held{false};
        std::atomic<bool> refreshed{false};
        std::atomic<bool> waitedOut{false};
        std::thread processing(
            [&]
            {
                std::lock_guard<std::recursive_mutex> lock(p.processingLock());
                held = true;
                // A refresh that waits for the lock is let go after two seconds, and found out.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!refreshed && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                waitedOut = !refreshed;
            });
        while (!held)
            std::this_thread::yield();
        panel.refreshDisplay();
        refreshed = true;
        processing.join();
        EXPECT_FALSE(waitedOut);
        EXPECT_EQ(panel.getCurveView().getCurve(DeRoomcastUI::reverbCurve).points, drawn);
    }
}

TEST(DeRoomcastUI, OpeningChangesNothing)
{
    DeRoomcastProcessor p;
    p.initializePresetHandling(&p);
    set(p, D::enableErCurve, 1.0f);
    set(p, D::enableEmphasisFilter, 1.0f);
    ProcessorEventLog log(p);
    {
        auto ui = p.createUserInterface();
        dispatchPending();
    }
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(p.getNumUndoSteps(), 0);
}
} // namespace deRoomcastUITest
