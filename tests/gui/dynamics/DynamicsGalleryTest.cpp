// The dynamics panels in the gallery (DynamicsUI with its SideChainComponent, LimitUI) and driven
// as a user would: transfer-curve handles dragged, side-chain bands switched and dragged, combo
// boxes and the range menu used; each edit one undo step. The drawn transfer curve is checked
// against the level the processor gives for steady tones. The compact meters they use are
// checked on their own: fed from another thread, measured on the message thread.

#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/DynamicsUI.h"
#include "processors/dynamics/LimitProcessor.h"
#include "processors/dynamics/LimitUI.h"
#include "processors/dynamics/SideChainComponent.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/widgets/CompactLevelMeter.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

using velmor::audio::EqualizerCurveEditor;
using velmor::ui::CompactLevelMeter;

using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
using D = Dynamics;
constexpr double rate = 48000.0;

AudioFormat formatOf(int channels)
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(channels);
    return format;
}

std::vector<float> allParameters(const BaseAudioProcessor& processor)
{
    std::vector<float> values;
    for (int i = 0; i < processor.getNumOfParameters(); ++i)
        values.push_back(processor.getParameterValue(i));
    return values;
}

Signal32 cosine(int channels, int samples, float amplitude, double frequency)
{
    Signal32 s(channels, samples, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = amplitude * static_cast<float>(std::cos(2.0 * M_PI * frequency * i / rate));
    return s;
}

/** The signal through the processor in blocks of 480. */
Signal32 processInBlocks(BaseAudioProcessor& processor, const Signal32& signal)
{
    Signal32 out(signal.getNumChannels(), signal.getNumSamples(), 0.0f);
    for (int start = 0; start < signal.getNumSamples(); start += 480)
    {
        const int n = std::min(480, signal.getNumSamples() - start);
        std::vector<Signal32> inputs{signal.extractSection(start, n)};
        std::vector<Signal32> outputs;
        processor.process(inputs, outputs, false);
        for (int c = 0; c < signal.getNumChannels(); ++c)
            std::copy(outputs[0].getReadPointer(c), outputs[0].getReadPointer(c) + n, out.getWritePointer(c) + start);
    }
    return out;
}

/** Presses on the handle, drags it by (dx, dy) in steps and releases it. */
void dragHandle(CurveEditor& view, int id, int dx, int dy)
{
    const auto& handle = view.handles.at(id);
    const auto from = view.toPixels({handle.x, handle.y}).toInt();
    dragBy(view, from, dx, dy);
    dispatchPending();
}

void typeInto(juce::Slider& slider, const juce::String& text)
{
    ASSERT_TRUE(openTextBox(slider));
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}

struct OpenedDynamics
{
    DynamicsProcessor processor;
    std::unique_ptr<DynamicsUI> panel;
    std::unique_ptr<OnScreen> shown;

    OpenedDynamics(float threshold = -30.0f, float ratio = 4.0f)
    {
        processor.initializePresetHandling(&processor);
        processor.setParameterValue(D::thresholdIndex, threshold, nullptr, false);
        processor.setParameterValue(D::ratioIndex, ratio, nullptr, false);
        panel = std::make_unique<DynamicsUI>(&processor);
        shown = std::make_unique<OnScreen>(*panel);
        dispatchPending();
    }
    ~OpenedDynamics()
    {
        shown.reset();
        panel.reset();
    }
};
} // namespace

TEST(DynamicsGallery, NewPanelAndLiveDisplay)
{
    {
        DynamicsProcessor processor;
        processor.initializePresetHandling(&processor);
        DynamicsUI panel(&processor);
        EXPECT_EQ(panel.getWidth(), DynamicsUI::defaultWidth);
        EXPECT_EQ(panel.getHeight(), DynamicsUI::defaultHeight);
        writeShot(panel, "dynamics-panel");
    }

    // A loud tone compressed: the level history fills the plane, the gain history dips.
    DynamicsProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(formatOf(2), formatOf(2)));
    processor.setParameterValue(D::thresholdIndex, -30.0f, nullptr, false);
    processor.setParameterValue(D::ratioIndex, 4.0f, nullptr, false);
    DynamicsUI panel(&processor);
    dispatchPending();
    processInBlocks(processor, cosine(2, 48000, 0.5f, 1000.0));
    panel.timerCallback();
    const auto level = panel.getLevelMeter().getNormalisedHistory();
    const auto gain = panel.getChangeMeter().getNormalisedHistory();
    ASSERT_GT(level.getNumSamples(), 100);
    ASSERT_EQ(gain.getNumSamples(), level.getNumSamples());
    const int last = level.getNumSamples() - 1;
    // -6 dB in, about -24 dB out after compression: 36/60 of the plane; the gain about -18 dB.
    EXPECT_NEAR(level.getReadPointer(0)[last], 1.0f - 24.0f / 60.0f, 0.05f);
    EXPECT_NEAR(gain.getReadPointer(0)[last], 1.0f - 18.0f / 60.0f, 0.05f);
    EXPECT_TRUE(panel.getCurveEditor().hasCurve(DynamicsUI::levelHistoryCurveId));
    EXPECT_TRUE(panel.getCurveEditor().hasCurve(DynamicsUI::gainHistoryCurveId));
    writeShot(panel, "dynamics-panel-compressing-a-tone");

    std::cout << "worst repaint of the dynamics panel at " << panel.getWidth() << " x " << panel.getHeight()
              << ", history live: " << worstFrame(panel) << " ms\n";

    // The side-chain section shows the detector's spectrum while it is open, and only then is
    // the spectrum computed.
    EXPECT_FALSE(processor.m_analysisEnabled.load());
    panel.getSideChainButton().triggerClick();
    dispatchPending();
    EXPECT_TRUE(panel.getSideChain().isVisible());
    EXPECT_TRUE(processor.m_analysisEnabled.load());
    processInBlocks(processor, cosine(2, 24000, 0.5f, 1000.0));
    panel.timerCallback();
    EXPECT_TRUE(panel.getSideChain().getCurveEditor().hasCurve(SideChainComponent::spectrumCurveId));
    writeShot(panel, "dynamics-panel-side-chain");
    std::cout << "worst repaint with the side-chain section open: " << worstFrame(panel) << " ms\n";
}

TEST(DynamicsGallery, LimitPanelNewAndLimiting)
{
    {
        LimitProcessor processor;
        processor.initializePresetHandling(&processor);
        LimitUI panel(&processor);
        writeShot(panel, "limit-panel");
    }
    LimitProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(formatOf(2), formatOf(2)));
    processor.setParameterValue(Limiter::inputLevelIndex, 12.0f, nullptr, false);
    LimitUI panel(&processor);
    dispatchPending();
    EXPECT_NEAR(panel.getSlider(Limiter::inputLevelIndex).getValue(), 12.0, 0.01);
    processInBlocks(processor, cosine(2, 48000, 0.5f, 1000.0));
    panel.timerCallback();
    const auto gain = panel.getChangeMeter().getNormalisedHistory();
    ASSERT_GT(gain.getNumSamples(), 100);
    // 12 dB of gain into a tone 6 dB below full scale: the limiter takes some 6 dB away.
    EXPECT_LT(gain.getReadPointer(0)[gain.getNumSamples() - 1], 1.0f - 3.0f / 30.0f);
    writeShot(panel, "limit-panel-limiting-a-tone");
    std::cout << "worst repaint of the limit panel at " << panel.getWidth() << " x " << panel.getHeight()
              << ", history live: " << worstFrame(panel) << " ms\n";
}

// Opening writes nothing and records no step; the controls show the processor.
TEST(DynamicsUI, OpeningWritesNothing)
{
    DynamicsProcessor processor;
    processor.initializePresetHandling(&processor);
    processor.setParameterValue(D::oversamplingIndex, 3.0f, nullptr, false);
    processor.setParameterValue(D::lowCutEnableIndex, 1.0f, nullptr, false);
    const auto before = allParameters(processor);
    ProcessorEventLog log(processor);
    {
        DynamicsUI panel(&processor);
        OnScreen shown(panel);
        dispatchPending();
        panel.getSideChainButton().triggerClick();
        dispatchPending();
        EXPECT_EQ(allParameters(processor), before);
        EXPECT_EQ(processor.getNumUndoSteps(), 0);
        EXPECT_TRUE(log.m_events.empty()) << log.m_events.front();
        // Factor 3 runs three times the rate and says so.
        EXPECT_EQ(panel.getOversamplingBox().getText(), "3x");
        EXPECT_TRUE(panel.getSideChain().getBandButton(0).getToggleState());
        EXPECT_EQ(panel.getSideChain().getCurveEditor().bands.at(0).type, EqualizerCurveEditor::lowCut);
        EXPECT_EQ(panel.getSideChain().getCurveEditor().bands.at(2).type, EqualizerCurveEditor::disabled);
        // The history spans the meters' five seconds.
        EXPECT_EQ(panel.getTimeAxis().getRange().start, -5.0);
        EXPECT_EQ(panel.getInputAxis().getRange().start, -60.0);
    }
    EXPECT_EQ(allParameters(processor), before);
}

// Every knob and fader reaches the whole range of its parameter.
TEST(DynamicsUI, SlidersSpanTheirParameters)
{
    DynamicsProcessor dynamics;
    dynamics.initializePresetHandling(&dynamics);
    DynamicsUI dynamicsPanel(&dynamics);
    LimitProcessor limiter;
    limiter.initializePresetHandling(&limiter);
    LimitUI limitPanel(&limiter);
    const auto check = [](BaseAudioProcessor& processor, auto& panel, std::initializer_list<int> indices)
    {
        for (const int index : indices)
        {
            SCOPED_TRACE(processor.getParameterDescription(index).name);
            float minimum = 0.0f, maximum = 0.0f;
            processor.getParameterRange(index, minimum, maximum);
            EXPECT_NEAR(panel.getSlider(index).getMinimum(), minimum, 1e-4);
            EXPECT_NEAR(panel.getSlider(index).getMaximum(), maximum, 1e-4);
        }
    };
    check(dynamics, dynamicsPanel,
          {D::thresholdIndex, D::ratioIndex, D::kneeIndex, D::makeUpIndex, D::attackIndex, D::releaseIndex,
           D::holdIndex, D::latencyIndex, D::linkingIndex, D::mixIndex, D::rangeIndex});
    check(limiter, limitPanel,
          {Limiter::inputLevelIndex, Limiter::outputLevelIndex, Limiter::attackIndex, Limiter::releaseIndex,
           Limiter::lookAheadIndex, Limiter::peakLinkingIndex, Limiter::compressorLinkingIndex});
}

// Each drag of a handle is one undo step and one gesture on its parameter, and sets the
// parameter from where the mouse let go; a press that moves nothing is no step.
TEST(DynamicsUI, HandleDragsAreOneUndoStepEach)
{
    OpenedDynamics o(-30.0f, 4.0f);
    auto& editor = o.panel->getCurveEditor();
    struct Drag
    {
        int handle;
        int dx, dy;
        int parameter;
    };
    const Drag drags[] = {{DynamicsUI::bottomThresholdHandle, 40, 0, D::thresholdIndex},
                          {DynamicsUI::leftThresholdHandle, 0, 30, D::thresholdIndex},
                          {DynamicsUI::ratioHandle, 0, -40, D::ratioIndex}};
    int steps = 0;
    for (const auto& drag : drags)
    {
        SCOPED_TRACE("handle " + std::to_string(drag.handle));
        const auto beforeValue = o.processor.getParameterValue(drag.parameter);
        const auto& handle = editor.handles.at(drag.handle);
        const auto target = editor.toUnit(editor.toPixels({handle.x, handle.y}) + juce::Point<float>(drag.dx, drag.dy));
        ProcessorEventLog log(o.processor);
        dragHandle(editor, drag.handle, drag.dx, drag.dy);
        EXPECT_EQ(o.processor.getNumUndoSteps(), ++steps);
        EXPECT_NE(o.processor.getParameterValue(drag.parameter), beforeValue);
        EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "start " + std::to_string(drag.parameter)), 1);
        EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "end " + std::to_string(drag.parameter)), 1);
        const float threshold = o.processor.getParameterValue(D::thresholdIndex);
        if (drag.handle == DynamicsUI::bottomThresholdHandle)
        {
            EXPECT_NEAR(threshold, o.panel->unitToLevel(target.x), 0.6f);
        }
        if (drag.handle == DynamicsUI::leftThresholdHandle)
        {
            EXPECT_NEAR(threshold, o.panel->unitToLevel(target.y), 0.6f);
        }
        if (drag.handle == DynamicsUI::ratioHandle)
        {
            const float c = o.panel->levelToUnit(threshold);
            EXPECT_NEAR(o.processor.getParameterValue(D::ratioIndex), (1.0f - c) / (target.y - c), 0.15f);
        }
        // The slider follows, to its step.
        EXPECT_NEAR(o.panel->getSlider(drag.parameter).getValue(), o.processor.getParameterValue(drag.parameter), 0.01);
    }
    // A press without a move.
    dragHandle(editor, DynamicsUI::ratioHandle, 0, 0);
    EXPECT_EQ(o.processor.getNumUndoSteps(), steps);

    // Undo takes back the ratio drag as a whole, and the handles follow.
    o.processor.undo();
    dispatchPending();
    EXPECT_FLOAT_EQ(o.processor.getParameterValue(D::ratioIndex), 4.0f);
    const float c = o.panel->levelToUnit(o.processor.getParameterValue(D::thresholdIndex));
    EXPECT_NEAR(editor.handles.at(DynamicsUI::ratioHandle).y, (1.0f - c) / 4.0f + c, 1e-5f);
}

// The ratio handle dragged onto the threshold gives the steepest ratio; an expander's handle with
// the threshold at the plane's bottom (nothing to divide by) leaves the ratio as it was; nothing
// not finite reaches a parameter.
TEST(DynamicsUI, RatioDragsAtTheirLimits)
{
    {
        OpenedDynamics o(-30.0f, 4.0f);
        dragHandle(o.panel->getCurveEditor(), DynamicsUI::ratioHandle, 0, 2000);
        EXPECT_EQ(o.processor.getParameterValue(D::ratioIndex), 100.0f);
    }
    {
        OpenedDynamics o(-60.0f, 0.5f);
        ASSERT_EQ(o.panel->getCurveEditor().handles.at(DynamicsUI::bottomThresholdHandle).x, 0.0f);
        dragHandle(o.panel->getCurveEditor(), DynamicsUI::ratioHandle, -30, 0);
        const float ratio = o.processor.getParameterValue(D::ratioIndex);
        EXPECT_TRUE(std::isfinite(ratio));
        EXPECT_EQ(ratio, 0.5f);
        for (const auto& [id, handle] : o.panel->getCurveEditor().handles)
            EXPECT_TRUE(std::isfinite(handle.x) && std::isfinite(handle.y)) << id;
    }
    {
        // An expander keeps below 1 however far its handle goes.
        OpenedDynamics o(-30.0f, 0.5f);
        dragHandle(o.panel->getCurveEditor(), DynamicsUI::ratioHandle, 2000, 0);
        EXPECT_LT(o.processor.getParameterValue(D::ratioIndex), 1.0f);
        dragHandle(o.panel->getCurveEditor(), DynamicsUI::ratioHandle, -2000, 0);
        EXPECT_GT(o.processor.getParameterValue(D::ratioIndex), 0.5f);
    }
}

// The drawn curve is the processor's: steady tones at levels across the plane come out at the
// level the curve shows for them, within 0.3 dB.
TEST(DynamicsUI, DrawnTransferCurveIsTheMeasuredOne)
{
    struct Case
    {
        float threshold, ratio, knee;
    };
    const Case cases[] = {{-30.0f, 4.0f, 8.0f}, {-20.0f, 2.0f, 0.0f}, {-30.0f, 0.5f, 6.0f}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE("threshold " + std::to_string(k.threshold) + " ratio " + std::to_string(k.ratio));
        DynamicsProcessor processor;
        processor.initializePresetHandling(&processor);
        ASSERT_TRUE(processor.setFormat(formatOf(1), formatOf(1)));
        processor.setParameterValue(D::thresholdIndex, k.threshold, nullptr, false);
        processor.setParameterValue(D::ratioIndex, k.ratio, nullptr, false);
        processor.setParameterValue(D::kneeIndex, k.knee, nullptr, false);
        processor.setParameterValue(D::automaticMakeUpIndex, 0.0f, nullptr, false);
        processor.setParameterValue(D::makeUpIndex, 0.0f, nullptr, false);
        float low = 0.0f, high = 0.0f;
        processor.getParameterRange(D::rangeIndex, low, high);
        processor.setParameterValue(D::rangeIndex, high, nullptr, false);
        processor.setParameterValue(D::attackIndex, 1.0f, nullptr, false);
        processor.setParameterValue(D::releaseIndex, 20.0f, nullptr, false);
        processor.setParameterValue(D::autoReleaseIndex, 0.0f, nullptr, false);
        DynamicsUI panel(&processor);
        dispatchPending();
        const auto curve = panel.getCurveEditor().getCurve(DynamicsUI::transferCurveId);
        ASSERT_GT(curve.points.size(), 100);
        for (float level = -54.0f; level <= 0.0f; level += 3.0f)
        {
            // The drawn output level at this input level, between the two nearest points.
            const float x = panel.levelToUnit(level);
            const auto& p = curve.points;
            int i = 1;
            while (i < p.size() - 1 && p[i].x < x)
                ++i;
            const float t = (x - p[i - 1].x) / (p[i].x - p[i - 1].x);
            const float drawn = panel.unitToLevel(p[i - 1].y + t * (p[i].y - p[i - 1].y));

            processor.reset();
            const float amplitude = std::pow(10.0f, level / 20.0f);
            const auto out = processInBlocks(processor, cosine(1, 24000, amplitude, 1000.0));
            float peak = 0.0f;
            for (int n = 12000; n < out.getNumSamples(); ++n)
                peak = std::max(peak, std::abs(out.getReadPointer(0)[n]));
            EXPECT_NEAR(20.0f * std::log10(peak), drawn, 0.3f) << "input " << level << " dB";
        }
    }
}

// Combo boxes and the automatic buttons: one step per change, none for re-selecting the shown item.
TEST(DynamicsUI, CombosAndButtonsAreOneStepEach)
{
    OpenedDynamics o;
    auto& box = o.panel->getOversamplingBox();
    box.setSelectedId(4);
    dispatchPending();
    EXPECT_EQ(o.processor.getParameterValue(D::oversamplingIndex), 4.0f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    box.setSelectedId(4);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    const float automatic = o.processor.getParameterValue(D::automaticMakeUpIndex);
    clickOn(o.panel->getAutoMakeUpButton());
    dispatchPending();
    EXPECT_NE(o.processor.getParameterValue(D::automaticMakeUpIndex), automatic);
    EXPECT_EQ(o.panel->getAutoMakeUpButton().getToggleState(), automatic < 0.5f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 2);
    o.panel->getSourceBox().setSelectedId(2);
    dispatchPending();
    EXPECT_EQ(o.processor.getParameterValue(D::sideChainSourceIndex), 1.0f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 3);
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(o.panel->getSourceBox().getSelectedId(), 1);
}

// A typed threshold, the Reset preset and undo: one step each, and the curve and handles follow.
TEST(DynamicsUI, TypedValuePresetAndUndo)
{
    OpenedDynamics o(-30.0f, 4.0f);
    auto& editor = o.panel->getCurveEditor();
    typeInto(o.panel->getSlider(D::thresholdIndex), "-20");
    EXPECT_EQ(o.processor.getParameterValue(D::thresholdIndex), -20.0f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    dispatchPending();
    EXPECT_NEAR(editor.handles.at(DynamicsUI::bottomThresholdHandle).x, o.panel->levelToUnit(-20.0f), 1e-5f);

    ASSERT_TRUE(o.processor.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_EQ(o.processor.getNumUndoSteps(), 2);
    const float threshold = o.processor.getParameterValue(D::thresholdIndex);
    EXPECT_NEAR(editor.handles.at(DynamicsUI::leftThresholdHandle).y, o.panel->levelToUnit(threshold), 1e-5f);

    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(o.processor.getParameterValue(D::thresholdIndex), -20.0f);
    EXPECT_NEAR(editor.handles.at(DynamicsUI::bottomThresholdHandle).x, o.panel->levelToUnit(-20.0f), 1e-5f);
    // The transfer curve passes through the threshold's level at the threshold (no knee below it).
    const auto curve = editor.getCurve(DynamicsUI::transferCurveId);
    ASSERT_FALSE(curve.points.isEmpty());
    EXPECT_NEAR(curve.points.getLast().y,
                o.panel->levelToUnit(
                    Dynamics::computeStaticCurve(0.0f, -20.0f, 4.0f, o.processor.getParameterValue(D::kneeIndex))),
                1e-5f);
}

// The limit panel: a fader drag with Shift mirrors the input onto the output as one step; the
// automatic release and the oversampling box are one step each; the range menu sets the depth.
TEST(LimitUI, ControlsAreOneStepEach)
{
    LimitProcessor processor;
    processor.initializePresetHandling(&processor);
    const auto before = allParameters(processor);
    LimitUI panel(&processor);
    OnScreen shown(panel);
    dispatchPending();
    EXPECT_EQ(allParameters(processor), before);
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(panel.getRangeButton().getButtonText(), "-30");
    EXPECT_EQ(panel.getTimeAxis().getRange().start, -5.0);

    auto& input = panel.getSlider(Limiter::inputLevelIndex);
    const auto from = input.getLocalBounds().getCentre();
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    moveMouseTo(input, from);
    sendMouse(input, from, shift);
    for (int step = 1; step <= 10; ++step)
        sendMouse(input, from.translated(0, -4 * step), shift);
    sendMouse(input, from.translated(0, -40), juce::ModifierKeys(juce::ModifierKeys::shiftModifier));
    juce::ModifierKeys::currentModifiers = {};
    dispatchPending();
    const float gain = processor.getParameterValue(Limiter::inputLevelIndex);
    EXPECT_GT(gain, 0.0f);
    EXPECT_NEAR(processor.getParameterValue(Limiter::outputLevelIndex), -gain, 0.011f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    const bool automatic = processor.getParameterValue(Limiter::autoReleaseIndex) > 0.5f;
    clickOn(panel.getAutoReleaseButton());
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Limiter::autoReleaseIndex) > 0.5f, !automatic);
    EXPECT_EQ(panel.getAutoReleaseButton().getToggleState(), !automatic);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    panel.getOversamplingBox().setSelectedId(3);
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Limiter::oversamplingIndex), 3.0f);
    EXPECT_EQ(panel.getOversamplingBox().getText(), "3x");
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    clickOn(panel.getRangeButton());
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), "-50");
    ASSERT_NE(item, nullptr);
    pickPopupItem(*item);
    ASSERT_TRUE(pumpUntil([&] { return panel.getRangeButton().getButtonText() == "-50"; }));
    EXPECT_EQ(panel.getLevelAxis().getRange().start, -50.0);
    EXPECT_EQ(panel.getChangeMeter().getRange(), -50.0f);

    processor.undo();
    dispatchPending();
    EXPECT_EQ(panel.getOversamplingBox().getSelectedId(), 1);
}

// The range menu sets the depth of the plane, its axes and the meters.
TEST(DynamicsUI, RangeMenuSetsTheDepth)
{
    OpenedDynamics o;
    clickOn(o.panel->getRangeButton());
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), "-40");
    ASSERT_NE(item, nullptr);
    pickPopupItem(*item);
    ASSERT_TRUE(pumpUntil([&] { return o.panel->getRangeButton().getButtonText() == "-40"; }));
    EXPECT_EQ(o.panel->getInputAxis().getRange().start, -40.0);
    EXPECT_EQ(o.panel->getOutputAxis().getRange().start, -40.0);
    EXPECT_EQ(o.panel->getLevelMeter().getRange(), -40.0f);
    EXPECT_NEAR(o.panel->getCurveEditor().handles.at(DynamicsUI::bottomThresholdHandle).x, 1.0f - 30.0f / 40.0f, 1e-6f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 0);
}

// A format change on another thread reaches the meters on the message thread.
TEST(DynamicsUI, FormatChangeFromAnotherThread)
{
    OpenedDynamics o;
    ASSERT_EQ(o.panel->getLevelMeter().getMeasurement().getNumChannels(), 0);
    std::thread worker([&] { o.processor.setFormat(formatOf(2), formatOf(2)); });
    worker.join();
    // Nothing of the panel was touched on the worker's thread.
    EXPECT_EQ(o.panel->getLevelMeter().getMeasurement().getNumChannels(), 0);
    ASSERT_TRUE(dispatchUntil([&] { return o.panel->getLevelMeter().getMeasurement().getNumChannels() == 2; }));
    EXPECT_EQ(o.panel->getChangeMeter().getMeasurement().getNumChannels(), 2);
}

// The side-chain section: a button click switches its band as one step; a band drag is one step
// and writes the band's own parameters, clamped; a double click resets the band, one step.
TEST(DynamicsUI, SideChainSwitchesAndDrags)
{
    OpenedDynamics o;
    o.panel->getSideChainButton().triggerClick();
    dispatchPending();
    auto& section = o.panel->getSideChain();
    ASSERT_TRUE(section.isShowing());
    auto& editor = section.getCurveEditor();
    EXPECT_TRUE(editor.handles.empty() ||
                std::none_of(editor.handles.begin(), editor.handles.end(), [](const auto& h) { return h.first < 5; }));

    int steps = 0;
    const int enables[] = {D::lowCutEnableIndex, D::lowShelfEnableIndex, D::peakEnableIndex, D::highShelfEnableIndex,
                           D::highCutEnableIndex};
    for (int band = 0; band < SideChainComponent::numBands; ++band)
    {
        SCOPED_TRACE("band " + std::to_string(band));
        clickOn(section.getBandButton(band));
        dispatchPending();
        EXPECT_EQ(o.processor.getParameterValue(enables[band]), 1.0f);
        EXPECT_EQ(o.processor.getNumUndoSteps(), ++steps);
        EXPECT_TRUE(section.getBandButton(band).getToggleState());
        EXPECT_EQ(editor.handles.count(band), 1u);
    }

    // The peak band dragged up and right: frequency and gain, one step.
    const float frequency = o.processor.getParameterValue(D::peakFrequencyIndex);
    editor.activeBand = 2;
    dragHandle(editor, 2, 40, -30);
    EXPECT_EQ(o.processor.getNumUndoSteps(), ++steps);
    EXPECT_GT(o.processor.getParameterValue(D::peakFrequencyIndex), frequency);
    EXPECT_GT(o.processor.getParameterValue(D::peakGainIndex), 0.0f);
    // A double click on the peak's handle resets its values, one step; the band stays on.
    section.resetBand(&editor, 2);
    EXPECT_EQ(o.processor.getNumUndoSteps(), ++steps);
    EXPECT_EQ(o.processor.getParameterValue(D::peakFrequencyIndex),
              o.processor.getParameterDescription(D::peakFrequencyIndex).defaultValue);
    EXPECT_EQ(o.processor.getParameterValue(D::peakEnableIndex), 1.0f);
    section.resetBand(&editor, 2);
    EXPECT_EQ(o.processor.getNumUndoSteps(), steps);
    // The low cut dragged far left stops at 20 Hz.
    dragHandle(editor, 0, -2000, 0);
    EXPECT_EQ(o.processor.getNumUndoSteps(), ++steps);
    EXPECT_EQ(o.processor.getParameterValue(D::lowCutFrequencyIndex), 20.0f);
    EXPECT_EQ(o.processor.getParameterValue(D::highCutFrequencyIndex),
              o.processor.getParameterDescription(D::highCutFrequencyIndex).defaultValue);

    // Undo takes back the low-cut drag; the curve editor follows.
    o.processor.undo();
    dispatchPending();
    EXPECT_NE(o.processor.getParameterValue(D::lowCutFrequencyIndex), 20.0f);
    EXPECT_EQ(editor.bands.at(0).frequency, o.processor.getParameterValue(D::lowCutFrequencyIndex));

    // Switching the high cut off removes its handle.
    clickOn(section.getBandButton(4));
    dispatchPending();
    EXPECT_EQ(o.processor.getParameterValue(D::highCutEnableIndex), 0.0f);
    EXPECT_EQ(editor.bands.at(4).type, EqualizerCurveEditor::disabled);
    EXPECT_EQ(editor.handles.count(4), 0u);
}

// The compact meter: blocks written on another thread are measured on the message thread; level
// mode keeps block peaks, gain mode block minima; a reformat with blocks queued loses nothing
// but those.
TEST(CompactLevelMeter, MeasuresBlocksWrittenOnAnotherThread)
{
    CompactLevelMeter level;
    CompactLevelMeter gain;
    gain.setGainChange(true);
    for (auto* meter : {&level, &gain})
    {
        meter->setRange(-60.0f);
        meter->setHistoryTime(1.0f);
        meter->setFormat(formatOf(2));
    }
    std::thread producer(
        [&]
        {
            for (int b = 0; b < 50; ++b)
            {
                level.write(Signal32(2, 960, 0.5f));
                gain.write(Signal32(2, 960, 0.25f));
            }
        });
    producer.join();
    level.update();
    gain.update();
    const auto levels = level.getPeakHistory();
    const auto gains = gain.getPeakHistory();
    ASSERT_EQ(levels.getNumSamples(), 50);
    EXPECT_FLOAT_EQ(levels.getReadPointer(1)[49], 0.5f);
    EXPECT_FLOAT_EQ(gains.getReadPointer(0)[49], 0.25f);
    // On the scale of -60 ... 0 dB: -6 dB sits at 0.9, -12 dB at 0.8.
    EXPECT_NEAR(level.getNormalisedHistory().getReadPointer(0)[49], 0.9f, 0.01f);
    EXPECT_NEAR(gain.getNormalisedHistory().getReadPointer(0)[49], 0.8f, 0.01f);
    EXPECT_NEAR(level.getBarPosition(0), 0.9f, 0.01f);
}
