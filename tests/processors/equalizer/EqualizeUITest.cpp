// The full equalizer's panel driven as a user would: handle drags, a typed value, a preset, undo.
// Each edit is one settings undo step, opening the panel writes nothing, and the drawn response
// is the one the processor applies.
#include "processors/equalizer/EqualizeUI.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeLightUI.h"
#include "processors/equalizer/EqualizeProcessor.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using velmor::audio::EqualizerCurveEditor;

namespace equalizeUITest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
using Eq = FirEqualizer;

struct BandSetting
{
    int band;
    Eq::FilterType type;
    float frequency;
    float gain;
    float width;
};

// Five bands; the notch keeps a gain of 3 dB in its parameter, which it does not use.
const BandSetting fiveBands[] = {{0, Eq::lowShelf, 120.0f, 4.0f, 1.0f},
                                 {1, Eq::peak, 600.0f, -5.0f, 1.5f},
                                 {2, Eq::notch, 2000.0f, 3.0f, 0.5f},
                                 {3, Eq::peak, 5000.0f, 3.0f, 1.0f},
                                 {4, Eq::highShelf, 9000.0f, -4.0f, 1.0f}};

void setFiveBands(BaseAudioProcessor& processor)
{
    for (const auto& s : fiveBands)
    {
        processor.setParameterValue(Eq::filterTypeId + s.band, static_cast<float>(s.type), nullptr, false);
        processor.setParameterValue(Eq::frequencyId + s.band, s.frequency, nullptr, false);
        processor.setParameterValue(Eq::gainId + s.band, s.gain, nullptr, false);
        processor.setParameterValue(Eq::bandWidthId + s.band, s.width, nullptr, false);
    }
}

std::vector<float> allParameters(const BaseAudioProcessor& processor)
{
    std::vector<float> values;
    for (int i = 0; i < processor.getNumOfParameters(); ++i)
        values.push_back(processor.getParameterValue(i));
    return values;
}

/** Presses on the handle, drags it by (dx, dy) in steps and releases it; the unit point where
    the mouse let go. */
juce::Point<float> dragHandle(CurveEditor& view, int id, int dx, int dy, juce::ModifierKeys keys = {})
{
    const auto& handle = view.handles.at(id);
    const auto from = view.toPixels({handle.x, handle.y}).toInt();
    const auto left = keys.withFlags(juce::ModifierKeys::leftButtonModifier);
    moveMouseTo(view, from);
    sendMouse(view, from, left);
    for (int step = 1; step <= 10; ++step)
        sendMouse(view, from.translated(dx * step / 10, dy * step / 10), left);
    sendMouse(view, from.translated(dx, dy), keys);
    dispatchPending();
    return view.toUnit(from.translated(dx, dy).toFloat());
}

void typeInto(juce::Slider& slider, const juce::String& text)
{
    ASSERT_TRUE(openTextBox(slider));
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}

struct Opened
{
    EqualizeProcessor processor;
    std::unique_ptr<EqualizeUI> panel;

    Opened()
    {
        processor.initializePresetHandling(&processor);
        setFiveBands(processor);
        panel = std::make_unique<EqualizeUI>(&processor);
        dispatchPending();
    }
};
} // namespace

TEST(EqualizeUI, OpeningWritesNothing)
{
    EqualizeProcessor processor;
    processor.initializePresetHandling(&processor);
    setFiveBands(processor);
    const auto before = allParameters(processor);
    ProcessorEventLog log(processor);
    {
        EqualizeUI panel(&processor);
        OnScreen shown(panel);
        dispatchPending();
        EXPECT_EQ(allParameters(processor), before);
        EXPECT_EQ(processor.getNumUndoSteps(), 0);
        EXPECT_TRUE(log.m_events.empty()) << log.m_events.front();
        // The panel shows what the processor holds: five bands, band 1 selected.
        for (const auto& s : fiveBands)
        {
            ASSERT_EQ(panel.getCurveEditor().bands.count(s.band), 1u);
            EXPECT_EQ(panel.getCurveEditor().bands.at(s.band).type, s.type);
            EXPECT_EQ(panel.getCurveEditor().bands.at(s.band).frequency, s.frequency);
        }
        EXPECT_EQ(panel.getSelectedBand(), 0);
        EXPECT_EQ(panel.getBandNumberLabel().getText(), "#1");
    }
    EXPECT_EQ(allParameters(processor), before);
}

// A band index outside 0 ... 11 reaches no parameter (-1 would land on band 12's type).
TEST(EqualizeUI, BandReportsOutsideTheBandsWriteNothing)
{
    Opened o;
    const auto before = allParameters(o.processor);
    for (int band : {-1, -12, 12, 13, 100})
    {
        EqualizerCurveEditor::BandDefinition d;
        d.frequency = 1000.0f;
        d.gain = 6.0f;
        o.panel->getCurveEditor().setBand(band, d);
        o.panel->getCurveEditor().removeBand(band);
        EXPECT_EQ(allParameters(o.processor), before) << "band " << band;
    }
    EXPECT_EQ(o.processor.getNumUndoSteps(), 0);
}

// Each drag moves the dragged band, and only it, to where the mouse let go, as one undo step;
// a press that moves nothing is no step; a typed value, a preset and undo follow.
TEST(EqualizeUI, DragsTypedValuePresetAndUndo)
{
    Opened o;
    auto& editor = o.panel->getCurveEditor();
    OnScreen shown(*o.panel);
    dispatchPending();

    struct Drag
    {
        int band;
        int dx;
        int dy;
    };
    const Drag drags[] = {{1, 60, -30}, {3, -80, 20}, {4, 40, 25}};
    int steps = 0;
    std::vector<float> dragged(12);
    for (const auto& drag : drags)
    {
        SCOPED_TRACE("band " + std::to_string(drag.band + 1));
        auto before = allParameters(o.processor);
        const auto to = dragHandle(editor, drag.band, drag.dx, drag.dy);
        EXPECT_EQ(o.processor.getNumUndoSteps(), ++steps);
        const float frequency = o.processor.getParameterValue(Eq::frequencyId + drag.band);
        const float gain = o.processor.getParameterValue(Eq::gainId + drag.band);
        EXPECT_NEAR(frequency / editor.xToFrequency(to.x), 1.0f, 0.002f);
        EXPECT_NEAR(gain, editor.yToGain(to.y), 0.06f);
        // Only the dragged band's frequency and gain changed.
        auto after = allParameters(o.processor);
        before[Eq::frequencyId + drag.band] = frequency;
        before[Eq::gainId + drag.band] = gain;
        EXPECT_EQ(after, before);
        EXPECT_EQ(o.panel->getSelectedBand(), drag.band);
        dragged[static_cast<size_t>(drag.band)] = frequency;
    }

    // Pressing and releasing a handle without moving it is no edit.
    dragHandle(editor, 4, 0, 0);
    EXPECT_EQ(o.processor.getNumUndoSteps(), steps);

    // The controls edit the selected band (band 5).
    typeInto(o.panel->getFrequencySlider(), "7000");
    EXPECT_EQ(o.processor.getParameterValue(Eq::frequencyId + 4), 7000.0f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), ++steps);
    dispatchPending();
    EXPECT_NEAR(editor.handles.at(4).x, editor.frequencyToX(7000.0f), 1e-4f);

    // The Reset preset: one step, and the handles follow.
    ASSERT_TRUE(o.processor.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_EQ(o.processor.getNumUndoSteps(), ++steps);
    EXPECT_EQ(editor.bands.at(1).type, Eq::disabled);
    EXPECT_EQ(editor.handles.count(1) != 0 && editor.bands.at(1).type != Eq::disabled, false);
    EXPECT_NEAR(editor.handles.at(0).x, editor.frequencyToX(500.0f), 1e-4f);

    // Undo brings the bands and their handles back.
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(editor.bands.at(4).frequency, 7000.0f);
    EXPECT_NEAR(editor.handles.at(4).x, editor.frequencyToX(7000.0f), 1e-4f);
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(editor.bands.at(4).frequency, dragged[4]);
    EXPECT_NEAR(editor.handles.at(4).x, editor.frequencyToX(dragged[4]), 1e-4f);
    // Band 5 was disabled by the preset, so the selection moved to band 1 and stays there.
    EXPECT_EQ(o.panel->getSelectedBand(), 0);
    EXPECT_EQ(o.panel->getFrequencySlider().getValue(), 120.0f);
    for (int i = 0; i < 3; ++i)
        o.processor.undo();
    dispatchPending();
    EXPECT_EQ(o.processor.getNumUndoSteps(), 0);
    for (const auto& s : fiveBands)
    {
        EXPECT_EQ(editor.bands.at(s.band).frequency, s.frequency);
        EXPECT_NEAR(editor.handles.at(s.band).x, editor.frequencyToX(s.frequency), 1e-4f);
    }
}

// Each wheel step widens the active band (band 4, a peak) and is one undo step.
TEST(EqualizeUI, WheelStepIsOneUndoStep)
{
    Opened o;
    auto& editor = o.panel->getCurveEditor();
    OnScreen shown(*o.panel);
    dispatchPending();
    o.panel->selectBand(3);
    EXPECT_EQ(editor.activeBand, 3);
    const auto at = editor.toPixels({editor.handles.at(3).x, editor.handles.at(3).y});
    const juce::MouseWheelDetails wheel{0.0f, 0.5f, false, false, false};
    for (int step = 1; step <= 2; ++step)
    {
        editor.mouseWheelMove(mouseEvent(editor, at, at), wheel);
        dispatchPending();
        EXPECT_FLOAT_EQ(o.processor.getParameterValue(Eq::bandWidthId + 3), 1.0f + 0.25f * step);
        EXPECT_EQ(o.processor.getNumUndoSteps(), step);
    }
    o.processor.undo();
    dispatchPending();
    EXPECT_FLOAT_EQ(editor.bands.at(3).bandwidth, 1.25f);
}

// Buttons: each click that changes something is one undo step; a click on the type the band
// already has is none.
TEST(EqualizeUI, ButtonClicksAreOneStepEach)
{
    Opened o;
    OnScreen shown(*o.panel);
    dispatchPending();
    o.panel->selectBand(3);
    clickOn(o.panel->getTypeButton(Eq::notch));
    dispatchPending();
    EXPECT_EQ(o.processor.getParameterValue(Eq::filterTypeId + 3), Eq::notch);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    EXPECT_TRUE(o.panel->getTypeButton(Eq::notch).getToggleState());
    EXPECT_FALSE(o.panel->getGainSlider().isEnabled());
    clickOn(o.panel->getTypeButton(Eq::notch));
    dispatchPending();
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);

    clickOn(o.panel->getChannelButton(Eq::side));
    dispatchPending();
    EXPECT_EQ(o.processor.getParameterValue(Eq::channelModeId + 3), Eq::side);
    EXPECT_TRUE(o.panel->getChannelButton(Eq::side).getToggleState());
    clickOn(o.panel->getAutoGainButton());
    dispatchPending();
    EXPECT_EQ(o.processor.getParameterValue(Eq::autoGainId), 1.0f);
    EXPECT_TRUE(o.panel->getAutoGainButton().getToggleState());
    EXPECT_EQ(o.processor.getNumUndoSteps(), 3);
    o.processor.undo();
    o.processor.undo();
    dispatchPending();
    EXPECT_FALSE(o.panel->getAutoGainButton().getToggleState());
    EXPECT_TRUE(o.panel->getChannelButton(Eq::both).getToggleState());
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);

    // Bands 1 to 5 are in use: the new band is band 6, a 0 dB peak at 500 * 10^(5/12) Hz.
    clickOn(o.panel->getAddButton());
    dispatchPending();
    EXPECT_EQ(o.processor.getNumUndoSteps(), 2);
    EXPECT_EQ(o.processor.getParameterValue(Eq::filterTypeId + 5), Eq::peak);
    EXPECT_NEAR(o.processor.getParameterValue(Eq::frequencyId + 5), 1305.1f, 0.1f);
    EXPECT_EQ(o.panel->getSelectedBand(), 5);
    EXPECT_EQ(o.panel->getBandNumberLabel().getText(), "#6");

    clickOn(o.panel->getDeleteButton());
    dispatchPending();
    EXPECT_EQ(o.processor.getNumUndoSteps(), 3);
    EXPECT_EQ(o.processor.getParameterValue(Eq::filterTypeId + 5), Eq::disabled);
    EXPECT_NE(o.panel->getSelectedBand(), 5);
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(o.panel->getCurveEditor().bands.at(5).type, Eq::peak);
}

// A drag with Ctrl held solos the band only while it lasts; its one undo step brings back the
// band as it was before the press, not soloed.
// The phase mode is one step per choice; only the mixed phase has a latency to set, and the
// light equalizer (fixed to minimum phase) shows neither control.
TEST(EqualizeUI, PhaseModeIsOneStepAndOnlyMixedPhaseOffersTheLatency)
{
    Opened o;
    OnScreen shown(*o.panel);
    dispatchPending();
    auto& box = o.panel->getPhaseModeBox();
    ASSERT_TRUE(box.isShowing());
    ASSERT_NE(o.panel->getLatencySlider(), nullptr);
    const int mode = static_cast<int>(o.processor.getParameterValue(Eq::phaseModeId));
    EXPECT_EQ(box.getSelectedItemIndex(), mode);
    EXPECT_EQ(o.panel->getLatencySlider()->isEnabled(), mode == Eq::mixedPhase);

    // Away from the opening mode to each of the other two, the mixed phase last.
    const int other = mode == Eq::linearPhase ? Eq::minimumPhase : Eq::linearPhase;
    box.setSelectedItemIndex(other, juce::sendNotificationSync);
    dispatchPending();
    EXPECT_EQ(o.processor.getParameterValue(Eq::phaseModeId), float(other));
    EXPECT_FALSE(o.panel->getLatencySlider()->isEnabled());
    box.setSelectedItemIndex(Eq::mixedPhase, juce::sendNotificationSync);
    dispatchPending();
    EXPECT_TRUE(o.panel->getLatencySlider()->isEnabled());
    EXPECT_EQ(o.processor.getNumUndoSteps(), 2);
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(box.getSelectedItemIndex(), other);
    EXPECT_FALSE(o.panel->getLatencySlider()->isEnabled());

    EqualizeLightProcessor light;
    light.initializePresetHandling(&light);
    EqualizeLightUI lightPanel(&light);
    for (auto* child : lightPanel.getChildren())
        EXPECT_FALSE(child->getName() == "Phase mode" || child->getName().startsWith("Latency")) << child->getName();
}

TEST(EqualizeUI, KeyHeldSoloLastsForThePressAndIsNotUndone)
{
    Opened o;
    auto& editor = o.panel->getCurveEditor();
    OnScreen shown(*o.panel);
    dispatchPending();
    dragHandle(editor, 1, 40, 0, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(o.processor.getParameterValue(Eq::soloId + 1), 0.0f);
    EXPECT_GT(o.processor.getParameterValue(Eq::frequencyId + 1), 600.0f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    o.processor.undo();
    dispatchPending();
    EXPECT_EQ(o.processor.getParameterValue(Eq::frequencyId + 1), 600.0f);
    EXPECT_EQ(o.processor.getParameterValue(Eq::soloId + 1), 0.0f);
    EXPECT_FALSE(editor.bands.at(1).solo);
}

// The sum curve drawn is the magnitude of the processor's impulse response, within 0.1 dB.
TEST(EqualizeUI, DrawnCurveIsTheMeasuredResponse)
{
    constexpr double rate = 48000.0;
    EqualizeProcessor processor;
    processor.initializePresetHandling(&processor);
    setFiveBands(processor);
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(1);
    // The design for these parameters is made at once when the format is set.
    ASSERT_TRUE(processor.setFormat(format, format));
    processor.reset();
    constexpr int length = 1 << 16;
    std::vector<Signal32> inputs{Signal32(1, length, 0.0f)};
    inputs[0].getWritePointer(0)[0] = 1.0f;
    std::vector<Signal32> outputs;
    processor.process(inputs, outputs, false);
    ASSERT_EQ(outputs.size(), 1u);
    const float* h = outputs[0].getReadPointer(0);

    EqualizeUI panel(&processor);
    auto& editor = panel.getCurveEditor();
    ASSERT_TRUE(editor.hasCurve(EqualizerCurveEditor::midSumCurveId));
    const auto curve = editor.getCurve(EqualizerCurveEditor::midSumCurveId);
    const auto frequencies = editor.getColumnFrequencies();
    ASSERT_EQ(curve.points.size(), static_cast<int>(frequencies.size()));
    double worst = 0.0;
    int compared = 0;
    for (int i = 0; i < curve.points.size(); i += 7)
    {
        const double f = frequencies[static_cast<size_t>(i)];
        if (f < 30.0)
            continue;
        double re = 0.0, im = 0.0;
        const double w = 2.0 * juce::MathConstants<double>::pi * f / rate;
        for (int n = 0; n < length; ++n)
        {
            re += h[n] * std::cos(w * n);
            im -= h[n] * std::sin(w * n);
        }
        const double measured = 20.0 * std::log10(std::hypot(re, im));
        const double drawn = editor.yToGain(curve.points[i].y);
        worst = std::max(worst, std::abs(measured - drawn));
        EXPECT_NEAR(drawn, measured, 0.1) << f << " Hz";
        ++compared;
    }
    EXPECT_GT(compared, 80);
    std::cout << "worst difference between drawn and measured response: " << worst << " dB over " << compared
              << " frequencies\n";
}

// Panels come and go while another thread changes parameters: the processor never tells a panel
// that is going or gone. A panel posts a message for each change it hears of, so the writer works
// in bounded bursts, one as each panel is made and one as it goes, and the queue is emptied
// between panels.
TEST(EqualizeUI, PanelsLeaveTheListenersBeforeTheyGo)
{
    EqualizeProcessor processor;
    processor.initializePresetHandling(&processor);
    const auto listenersBefore = processor.getListeners().size();
    constexpr int writesPerBurst = 400;
    std::atomic<int> allowed{0};
    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; !stop; ++i)
            {
                if (allowed.load() <= 0)
                {
                    std::this_thread::yield();
                    continue;
                }
                processor.setParameterValue(Eq::gainId, static_cast<float>(i % 13), nullptr, true);
                --allowed;
            }
        });
    for (int round = 0; round < 15; ++round)
    {
        allowed = writesPerBurst;
        auto panel = std::make_unique<EqualizeUI>(&processor);
        const auto* raw = panel.get();
        allowed = writesPerBurst;
        // The panel goes while the writer is at work.
        while (allowed.load() == writesPerBurst)
            std::this_thread::yield();
        panel.reset();
        const auto* asListener = static_cast<const BaseAudioProcessor::Listener*>(raw);
        for (auto* listener : processor.getListeners())
            EXPECT_NE(listener, asListener);
        dispatchPending();
    }
    stop = true;
    writer.join();
    dispatchPending();
    EXPECT_EQ(processor.getListeners().size(), listenersBefore);
}

// The light panel edits as the full one does, without the band-pass and tilt types: a band-pass
// band from a stored state shows no type and no band width control.
TEST(EqualizeLightUI, OpensWithoutWritingAndEditsInOneStep)
{
    EqualizeLightProcessor processor;
    processor.initializePresetHandling(&processor);
    setFiveBands(processor);
    processor.setParameterValue(Eq::filterTypeId + 5, Eq::bandPass, nullptr, false);
    const auto before = allParameters(processor);
    EqualizeLightUI panel(&processor);
    OnScreen shown(panel);
    dispatchPending();
    EXPECT_EQ(allParameters(processor), before);
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(panel.getTypeButton(Eq::bandPass), nullptr);
    EXPECT_EQ(panel.getTypeButton(Eq::tilt), nullptr);
    ASSERT_NE(panel.getTypeButton(Eq::notch), nullptr);
    EXPECT_TRUE(panel.getTypeButton(Eq::notch)->isShowing());

    auto& editor = panel.getCurveEditor();
    const auto to = dragHandle(editor, 3, -50, 30);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    EXPECT_NEAR(processor.getParameterValue(Eq::frequencyId + 3) / editor.xToFrequency(to.x), 1.0f, 0.002f);

    panel.selectBand(5);
    dispatchPending();
    EXPECT_EQ(panel.getSelectedBand(), 5);
    EXPECT_FALSE(panel.getBandWidthSlider().isEnabled());
    processor.undo();
    dispatchPending();
    EXPECT_EQ(editor.bands.at(3).frequency, 5000.0f);
    EXPECT_NEAR(editor.handles.at(3).x, editor.frequencyToX(5000.0f), 1e-4f);
}
} // namespace equalizeUITest
