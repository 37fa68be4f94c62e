// The multiband dynamics panel (MultibandDynamicsUI with its four DynamicsBandControls) in the
// PNG gallery, new and with a live display, and driven as a user would with synthesised mouse
// and key events: crossover triangles focused and dragged, slope arrows and band gains dragged,
// a band switched off, a knob typed; each edit one undo step. The crossover frequency and slope
// that the panel shows are those measured through the processor.

#include "processors/dynamics/DynamicsBandControls.h"
#include "processors/dynamics/MultibandDynamicsProcessor.h"
#include "processors/dynamics/MultibandDynamicsUI.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace multibandPanelTest
{
namespace
{
using velmor::audio::AudioFormat;
using velmor::audio::CurveEditor;
using velmor::audio::DynamicsBandControls;
using velmor::audio::MultibandDynamicsProcessor;
using velmor::audio::MultibandDynamicsUI;
using velmor::audio::Signal32;
using M = velmor::audio::MultibandDynamics;
using UI = MultibandDynamicsUI;
namespace t = zelvane::test;

constexpr double rate = 48000.0;

AudioFormat formatOf(int channels)
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(channels);
    return format;
}

std::vector<float> allParameters(const velmor::audio::BaseAudioProcessor& processor)
{
    std::vector<float> values;
    for (int i = 0; i < processor.getNumOfParameters(); ++i)
        values.push_back(processor.getParameterValue(i));
    return values;
}

/** RMS of a steady sine through the processor, after it settled; channel 0. */
double levelThrough(MultibandDynamicsProcessor& p, double f, float amplitude = 0.25f)
{
    p.reset();
    const long settle = p.getProcessingInfo().latency + 8192;
    const long measure = 9600;
    double sum = 0.0;
    long n = 0;
    for (long t = 0; t < settle + measure; t += 512)
    {
        Signal32 block(1, 512);
        for (int k = 0; k < 512; ++k)
            block.getWritePointer(0)[k] =
                amplitude * static_cast<float>(std::sin(2.0 * M_PI * f * static_cast<double>(t + k) / rate));
        const Signal32 out = p.process(block, false);
        for (int k = 0; k < out.getNumSamples(); ++k)
            if (t + k >= settle)
            {
                sum += static_cast<double>(out.getReadPointer(0)[k]) * out.getReadPointer(0)[k];
                ++n;
            }
    }
    return std::sqrt(sum / static_cast<double>(n));
}

/** Presses on the handle with the modifiers held, drags it by (dx, dy) in steps and releases. */
void dragHandle(CurveEditor& view, int id, int dx, int dy, juce::ModifierKeys held = {})
{
    const auto& handle = view.handles.at(id);
    const auto from = view.toPixels({handle.x, handle.y}).toInt();
    t::dragBy(view, from, dx, dy, held);
    t::dispatchPending();
}

/** Pixels on the plane from a frequency's place to another's. */
int pixelsBetween(UI& panel, float from, float to)
{
    auto& view = panel.getFilterEditor();
    return juce::roundToInt(view.toPixels({panel.frequencyToUnit(to), 0.0f}).x -
                            view.toPixels({panel.frequencyToUnit(from), 0.0f}).x);
}

struct Opened
{
    MultibandDynamicsProcessor own;
    MultibandDynamicsProcessor& processor;
    std::unique_ptr<UI> panel;
    std::unique_ptr<t::OnScreen> shown;

    explicit Opened(bool withFormat = true) : Opened(own, withFormat) {}
    /** On a processor the test set up. */
    explicit Opened(MultibandDynamicsProcessor& p, bool withFormat = true) : processor(p)
    {
        processor.initializePresetHandling(&processor);
        if (withFormat)
        {
            EXPECT_TRUE(processor.setFormat(formatOf(1), formatOf(1)));
        }
        panel = std::make_unique<UI>(&processor);
        shown = std::make_unique<t::OnScreen>(*panel);
        t::dispatchPending();
    }
    ~Opened()
    {
        shown.reset();
        panel.reset();
    }
    float value(int index) const { return processor.getParameterValue(index); }
};
} // namespace

TEST(MultibandPanel, GalleryNewPanelWithFourBandsAndLiveDisplay)
{
    {
        Opened o(false);
        EXPECT_EQ(o.panel->getWidth(), UI::defaultWidth);
        EXPECT_EQ(o.panel->getHeight(), UI::defaultHeight);
        t::writeShot(*o.panel, "multiband-dynamics-panel");
    }
    Opened o;
    // A low tone loud enough to be compressed and a quiet high one.
    Signal32 signal(1, 48000, 0.0f);
    for (int i = 0; i < signal.getNumSamples(); ++i)
        signal.getWritePointer(0)[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 100.0 * i / rate) +
                                                          0.05 * std::sin(2.0 * M_PI * 5000.0 * i / rate));
    for (int start = 0; start < signal.getNumSamples(); start += 480)
        o.processor.process(signal.extractSection(start, 480), false);
    o.panel->timerCallback();
    auto& view = o.panel->getFilterEditor();
    ASSERT_TRUE(view.hasCurve(UI::spectrumCurveId));
    for (int b = 0; b < 4; ++b)
    {
        SCOPED_TRACE("band " + std::to_string(b));
        auto& band = o.panel->getBand(b);
        EXPECT_TRUE(band.isVisible());
        EXPECT_TRUE(view.hasCurve(UI::firstBandCurveId + b));
        EXPECT_TRUE(band.getCurveEditor().hasCurve(UI::levelHistoryCurveId));
        EXPECT_TRUE(band.getCurveEditor().hasCurve(velmor::audio::TransferCurveControl::transferCurveId));
    }
    // The low band compresses the 100 Hz tone: its gain history dips below the top.
    const auto gain = o.panel->getBand(0).getChangeMeter().getNormalisedHistory();
    ASSERT_GT(gain.getNumSamples(), 10);
    EXPECT_LT(gain.getReadPointer(0)[gain.getNumSamples() - 1], 0.95f);
    t::writeShot(*o.panel, "multiband-dynamics-panel-live");
    std::cout << "worst repaint of the multiband panel at " << o.panel->getWidth() << " x " << o.panel->getHeight()
              << ", live: " << t::worstFrame(*o.panel) << " ms\n";
}

// Opening writes nothing; the handles stand where the parameters put them.
TEST(MultibandPanel, OpeningShowsTheProcessorAndWritesNothing)
{
    MultibandDynamicsProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(formatOf(1), formatOf(1)));
    const auto before = allParameters(processor);
    t::ProcessorEventLog log(processor);
    const auto listeners = processor.getListeners().size();
    {
        UI panel(&processor);
        t::OnScreen shown(panel);
        t::dispatchPending();
        EXPECT_EQ(allParameters(processor), before);
        EXPECT_EQ(processor.getNumUndoSteps(), 0);
        EXPECT_TRUE(log.m_events.empty());
        const auto& handles = panel.getFilterEditor().handles;
        const float crossovers[] = {200.0f, 632.5f, 2000.0f};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(panel.unitToFrequency(handles.at(UI::firstCrossoverHandle + c).x), crossovers[c],
                        0.01f * crossovers[c]);
        for (int b = 0; b < 4; ++b)
        {
            const auto [low, high] = panel.getBandRange(b);
            EXPECT_NEAR(handles.at(UI::firstBandGainHandle + b).x, panel.frequencyToUnit(std::sqrt(low * high)), 1e-5f);
            EXPECT_FLOAT_EQ(handles.at(UI::firstBandGainHandle + b).y, 0.5f);
            EXPECT_EQ(panel.getBand(b).getRangeButton().getButtonText(), "-60");
        }
        // Crossover 0 focused: its arrows 7.5 / 12 octaves either side of 200 Hz.
        EXPECT_EQ(panel.getFocusedCrossover(), 0);
        EXPECT_NEAR(panel.unitToFrequency(handles.at(UI::upperSlopeHandle).x), 200.0f * std::pow(2.0f, 0.625f), 1.0f);
        EXPECT_NEAR(panel.unitToFrequency(handles.at(UI::lowerSlopeHandle).x), 200.0f / std::pow(2.0f, 0.625f), 1.0f);
    }
    EXPECT_EQ(allParameters(processor), before);
    // The panel and its band meters are off the processor once the panel is gone.
    EXPECT_EQ(processor.getListeners().size(), listeners);
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_TRUE(processor.m_bandOutputWriters[static_cast<size_t>(b)].empty());
        EXPECT_TRUE(processor.m_bandGainWriters[static_cast<size_t>(b)].empty());
    }
    processor.process(Signal32(1, 512, 0.5f), false);
}

// The crossover frequency shown is where the bands above it are 6 dB down; the slope the arrows
// set is shown as the fall-off the processor measures, about four times the parameter's number.
TEST(MultibandPanel, CrossoverFrequencyAndSlopeShownAreTheMeasuredOnes)
{
    MultibandDynamicsProcessor processor;
    // High crossovers, where the band filters resolve a slope three octaves down.
    const float crossovers[] = {6000.0f, 12000.0f, 16000.0f};
    for (int c = 2; c >= 0; --c)
        processor.setParameterValue(M::crossoverFrequencyIndex + c, crossovers[c], nullptr, false);
    Opened o(processor);
    auto& view = o.panel->getFilterEditor();
    dragHandle(view, UI::firstCrossoverHandle, pixelsBetween(*o.panel, 6000.0f, 8000.0f), 0);
    const float crossover = o.value(M::crossoverFrequencyIndex);
    EXPECT_NEAR(crossover, 8000.0f, 300.0f);
    EXPECT_EQ(o.panel->getReadout(), juce::String(crossover, 1) + " Hz");

    // The lower arrow to one octave below the crossover: 7.5 as the parameter.
    const auto& arrow = view.handles.at(UI::lowerSlopeHandle);
    const int toOctave = juce::roundToInt(view.toPixels({o.panel->frequencyToUnit(crossover / 2.0f), 0.5f}).x -
                                          view.toPixels({arrow.x, 0.5f}).x);
    dragHandle(view, UI::lowerSlopeHandle, toOctave, 0);
    const float slope = o.value(M::crossoverSlopeIndex);
    EXPECT_NEAR(slope, 7.5f, 0.3f);
    const float shown = MultibandDynamicsProcessor::crossoverSlopeShown(slope);
    EXPECT_EQ(o.panel->getReadout(), juce::String(shown, 1) + " dB/oct.");
    EXPECT_GT(shown, 3.5f * slope);

    // Measured with the three upper bands alone, without compression.
    for (int b = 0; b < 4; ++b)
    {
        o.processor.setParameterValue(M::ratioIndex + b, 1.0f, nullptr, false);
        o.processor.setParameterValue(M::bandModeIndex + b, b == 0 ? M::enabledBand : M::soloBand, nullptr, false);
    }
    // The band filters are rebuilt for the new values at once.
    ASSERT_TRUE(o.processor.setFormat(formatOf(1), formatOf(1)));
    const double input = 0.25 / std::sqrt(2.0);
    EXPECT_NEAR(20.0 * std::log10(levelThrough(o.processor, crossover) / input), -6.02, 0.5);
    const double measured =
        20.0 * std::log10(levelThrough(o.processor, crossover / 4.0) / levelThrough(o.processor, crossover / 8.0));
    EXPECT_NEAR(shown, measured, 0.05 * measured);
    std::cout << "crossover " << crossover << " Hz, slope shown " << shown << " dB/oct., measured " << measured << "\n";
}

// A press on a triangle focuses its crossover; each drag is one undo step and one gesture per
// parameter it moves; Shift moves all band gains; a crossover stops at its neighbour.
TEST(MultibandPanel, HandleDragsAreOneUndoStepEach)
{
    Opened o;
    auto& view = o.panel->getFilterEditor();
    t::ProcessorEventLog log(o.processor);
    const auto count = [&log](const std::string& event)
    { return std::count(log.m_events.begin(), log.m_events.end(), event); };

    // Crossover 1 focused by a press that moves nothing: no step, its arrows around 632.5 Hz.
    dragHandle(view, UI::firstCrossoverHandle + 1, 0, 0);
    EXPECT_EQ(o.panel->getFocusedCrossover(), 1);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 0);
    EXPECT_GT(o.panel->unitToFrequency(view.handles.at(UI::lowerSlopeHandle).x), 400.0f);
    EXPECT_EQ(view.handles.at(UI::firstCrossoverHandle + 1).colour, juce::Colour(0xffeeac18));
    EXPECT_EQ(view.handles.at(UI::firstCrossoverHandle).colour, juce::Colour(0xff808080));

    // Past the next crossover it stops there.
    dragHandle(view, UI::firstCrossoverHandle + 1, pixelsBetween(*o.panel, 632.5f, 5000.0f), 0);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    EXPECT_NEAR(o.value(M::crossoverFrequencyIndex + 1), 2000.0f, 1.0f);
    EXPECT_EQ(count("start " + std::to_string(M::crossoverFrequencyIndex + 1)), 1);
    EXPECT_EQ(count("end " + std::to_string(M::crossoverFrequencyIndex + 1)), 1);

    // A band gain to the top: +15 dB for that band only; sideways it does not move.
    const float x = view.handles.at(UI::firstBandGainHandle + 2).x;
    dragHandle(view, UI::firstBandGainHandle + 2, 40, -2000);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 2);
    EXPECT_FLOAT_EQ(o.value(M::outputBandGainIndex + 2), 15.0f);
    EXPECT_FLOAT_EQ(o.value(M::outputBandGainIndex + 1), 0.0f);
    EXPECT_FLOAT_EQ(view.handles.at(UI::firstBandGainHandle + 2).x, x);

    // With Shift, all four gains follow, still one step.
    const int down = juce::roundToInt(view.getHeight() * 0.1f);
    dragHandle(view, UI::firstBandGainHandle + 0, 0, down, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 3);
    const float g = o.value(M::outputBandGainIndex + 0);
    EXPECT_LT(g, -1.0f);
    for (int b = 1; b < 4; ++b)
        EXPECT_FLOAT_EQ(o.value(M::outputBandGainIndex + b), g);

    // Undo takes back the Shift drag whole; the handles follow.
    o.processor.undo();
    t::dispatchPending();
    for (int b = 0; b < 2; ++b)
        EXPECT_FLOAT_EQ(o.value(M::outputBandGainIndex + b), 0.0f);
    EXPECT_FLOAT_EQ(view.handles.at(UI::firstBandGainHandle + 0).y, 0.5f);
}

// A double click on a triangle or a gain circle restores its default as one step; on an arrow
// it does nothing.
TEST(MultibandPanel, DoubleClicksRestoreDefaults)
{
    Opened o;
    auto& view = o.panel->getFilterEditor();
    o.processor.setParameterValue(M::crossoverFrequencyIndex + 1, 1000.0f, nullptr, true);
    o.processor.setParameterValue(M::outputBandGainIndex + 3, -6.0f, nullptr, true);
    t::dispatchPending();
    const auto doubleClick = [&view](int id)
    {
        const auto& h = view.handles.at(id);
        const auto at = view.toPixels({h.x, h.y}).toInt();
        t::moveMouseTo(view, at);
        for (int click = 0; click < 2; ++click)
        {
            t::sendMouse(view, at, juce::ModifierKeys::leftButtonModifier);
            t::sendMouse(view, at, {});
        }
        t::dispatchPending();
    };
    doubleClick(UI::upperSlopeHandle);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 0);
    doubleClick(UI::firstCrossoverHandle + 1);
    EXPECT_FLOAT_EQ(o.value(M::crossoverFrequencyIndex + 1), 632.5f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    doubleClick(UI::firstBandGainHandle + 3);
    EXPECT_FLOAT_EQ(o.value(M::outputBandGainIndex + 3), 0.0f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 2);
    // Already at its default: no step.
    doubleClick(UI::firstBandGainHandle + 3);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 2);
}

// Auto-release: a click switches this band's, with Shift all four to the opposite of this band's
// state; one step each.
TEST(MultibandPanel, AutoReleaseWithShiftSwitchesAllBands)
{
    Opened o;
    auto& button = o.panel->getBand(2).getAutoReleaseButton();
    t::clickOn(button);
    t::dispatchPending();
    EXPECT_EQ(o.value(M::autoReleaseIndex + 2), 1.0f);
    EXPECT_EQ(o.value(M::autoReleaseIndex + 1), 0.0f);
    EXPECT_TRUE(button.getToggleState());
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    const auto centre = button.getLocalBounds().getCentre();
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);
    t::sendMouse(button, centre, shift);
    t::sendMouse(button, centre, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | shift.getRawFlags()));
    t::sendMouse(button, centre, shift);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    t::dispatchPending();
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(o.value(M::autoReleaseIndex + b), 0.0f) << b;
    EXPECT_EQ(o.processor.getNumUndoSteps(), 2);
    EXPECT_FALSE(button.getToggleState());
}

// The band sections: switching a band off removes its curve and handles and hands its range to
// the band below; a typed knob, a Shift knob and the range menu; each edit one step.
TEST(MultibandPanel, BandControlsEditTheirBandAsOneStepEach)
{
    Opened o;
    auto& view = o.panel->getFilterEditor();
    auto& band1 = o.panel->getBand(1);

    t::clickOn(band1.getEnableButton());
    t::dispatchPending();
    EXPECT_EQ(o.value(M::bandModeIndex + 1), static_cast<float>(M::disabledBand));
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    EXPECT_FALSE(band1.getEnableButton().getToggleState());
    EXPECT_FALSE(view.hasCurve(UI::firstBandCurveId + 1));
    EXPECT_EQ(view.handles.count(UI::firstBandGainHandle + 1), 0u);
    EXPECT_EQ(view.handles.count(UI::firstCrossoverHandle), 0u);
    // Crossover 0 was focused: its arrows went with its triangle.
    EXPECT_EQ(o.panel->getFocusedCrossover(), -1);
    EXPECT_EQ(view.handles.count(UI::upperSlopeHandle), 0u);
    EXPECT_NEAR(o.panel->getBandRange(0).second, 632.5f, 0.5f);

    t::clickOn(band1.getSoloButton());
    t::dispatchPending();
    EXPECT_EQ(o.value(M::bandModeIndex + 1), static_cast<float>(M::soloBand));
    EXPECT_EQ(o.processor.getNumUndoSteps(), 2);

    // A typed threshold: one step, and the band's handle follows.
    auto& band2 = o.panel->getBand(2);
    auto& threshold = band2.getKnob(M::thresholdIndex);
    ASSERT_TRUE(t::openTextBox(threshold));
    t::selectAll();
    t::typeText("-30");
    t::pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    t::dispatchPending();
    EXPECT_FLOAT_EQ(o.value(M::thresholdIndex + 2), -30.0f);
    EXPECT_FLOAT_EQ(o.value(M::thresholdIndex + 1), -12.0f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 3);
    EXPECT_NEAR(band2.getCurveEditor().handles.at(0).x, band2.getTransferCurve().levelToUnit(-30.0f), 1e-5f);

    // A threshold handle dragged in band 3: only its own threshold, one step.
    auto& band3 = o.panel->getBand(3);
    dragHandle(band3.getCurveEditor(), velmor::audio::TransferCurveControl::bottomThresholdHandle, -30, 0);
    EXPECT_LT(o.value(M::thresholdIndex + 3), -13.0f);
    EXPECT_FLOAT_EQ(o.value(M::thresholdIndex + 0), -12.0f);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 4);

    // The knee knob wheeled with Shift held: every band's knee takes its value, in one step.
    auto& knee = band3.getKnob(M::kneeIndex);
    const auto centre = knee.getLocalBounds().getCentre();
    t::moveMouseTo(knee, centre);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    knee.mouseWheelMove(t::mouseEvent(knee, centre.toFloat(), centre.toFloat(), juce::ModifierKeys::shiftModifier),
                        wheel);
    knee.mouseUp(t::mouseEvent(knee, centre.toFloat(), centre.toFloat(), juce::ModifierKeys::shiftModifier));
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    t::dispatchPending();
    const float k = o.value(M::kneeIndex + 3);
    EXPECT_NE(k, 8.0f);
    for (int b = 0; b < 3; ++b)
        EXPECT_FLOAT_EQ(o.value(M::kneeIndex + b), k);
    EXPECT_EQ(o.processor.getNumUndoSteps(), 5);

    // The range menu of one band sets the depth of all four.
    t::clickOn(band3.getRangeButton());
    ASSERT_TRUE(t::pumpUntil([] { return t::shownPopupMenu() != nullptr; }));
    auto* item = t::popupItem(*t::shownPopupMenu(), "-30");
    ASSERT_NE(item, nullptr);
    t::pickPopupItem(*item);
    ASSERT_TRUE(t::pumpUntil([&] { return o.panel->getGainRange() == -30.0f; }));
    t::dispatchPending();
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_EQ(o.panel->getBand(b).getRangeButton().getButtonText(), "-30");
        EXPECT_EQ(o.panel->getBand(b).getInputAxis().getRange().start, -30.0);
    }

    // Undo of the Shift knob brings every knee and its knob back.
    o.processor.undo();
    t::dispatchPending();
    for (int b = 0; b < 4; ++b)
        EXPECT_FLOAT_EQ(o.value(M::kneeIndex + b), 8.0f);
    EXPECT_NEAR(o.panel->getBand(0).getKnob(M::kneeIndex).getValue(), 8.0, 1e-3);
}

// Linear phase (the default) takes the latency knob away; each choice is one step, re-choosing
// the shown one none.
TEST(MultibandPanel, PhaseModeIsOneStepAndDisablesLatency)
{
    Opened o;
    auto& box = o.panel->getPhaseModeBox();
    EXPECT_EQ(box.getSelectedId(), 2);
    EXPECT_FALSE(o.panel->getSlider(M::latencyIndex).isEnabled());
    box.setSelectedId(2);
    t::dispatchPending();
    EXPECT_EQ(o.processor.getNumUndoSteps(), 0);
    box.setSelectedId(1);
    t::dispatchPending();
    EXPECT_EQ(o.value(M::phaseModeIndex), static_cast<float>(M::mixedPhase));
    EXPECT_TRUE(o.panel->getSlider(M::latencyIndex).isEnabled());
    EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
    o.processor.undo();
    t::dispatchPending();
    EXPECT_EQ(box.getSelectedId(), 2);
    EXPECT_FALSE(o.panel->getSlider(M::latencyIndex).isEnabled());
}

// Before any format the plane runs to 24 kHz, and a format without a rate keeps it there; a
// format with a rate moves the plane's end and the handles with it.
TEST(MultibandPanel, FrequencyPlaneFollowsTheRateWithADefaultBeforeAny)
{
    Opened o(false);
    auto& axis = o.panel->getFrequencyAxis();
    EXPECT_EQ(axis.getRange().start, 20.0);
    EXPECT_EQ(axis.getRange().end, 24000.0);
    o.panel->formatChanged(AudioFormat(), AudioFormat());
    t::dispatchPending();
    EXPECT_EQ(axis.getRange().end, 24000.0);
    EXPECT_NEAR(o.panel->unitToFrequency(o.panel->getFilterEditor().handles.at(UI::firstCrossoverHandle).x), 200.0f,
                1.0f);

    AudioFormat format;
    format.setSampleRate(96000.0);
    format.createDefaultChannelMapping(1);
    ASSERT_TRUE(o.processor.setFormat(format, format));
    t::dispatchPending();
    EXPECT_EQ(axis.getRange().end, 48000.0);
    EXPECT_NEAR(o.panel->unitToFrequency(o.panel->getFilterEditor().handles.at(UI::firstCrossoverHandle).x), 200.0f,
                1.0f);
}

// With the panel open the processor feeds the four bands' meters without allocating; the panel
// measures what arrived on its timer.
TEST(MultibandPanel, SteadyProcessingWithThePanelOpenAllocatesNothing)
{
    MultibandDynamicsProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(formatOf(2), formatOf(2)));
    UI panel(&processor);
    std::vector<Signal32> inputs{Signal32(2, 512, 0.5f)};
    std::vector<Signal32> outputs;
    // Past the first analysis frames and the filters' first rebuild.
    for (int block = 0; block < 100; ++block)
        processor.process(inputs, outputs, false);
    processor.waitForRebuilds();
    panel.timerCallback();
    long count = 0;
    {
        const zelvane::test::AllocationCount allocations;
        for (int block = 0; block < 16; ++block)
            processor.process(inputs, outputs, false);
        count = allocations.get();
    }
    EXPECT_EQ(count, 0);
    panel.timerCallback();
    for (int b = 0; b < 4; ++b)
    {
        const auto gains = panel.getBand(b).getChangeMeter().getPeakHistory();
        ASSERT_GT(gains.getNumSamples(), 10) << b;
    }
}

// Widening the panel widens the frequency plane and the four sections; a preset load (the
// defaults) and its undo bring every band's knobs and handles along.
TEST(MultibandPanel, ResizingAndPresetLoadsKeepTheDisplaysInStep)
{
    Opened o;
    const int plane = o.panel->getFilterEditor().getWidth();
    const int section = o.panel->getBand(0).getWidth();
    o.panel->setSize(UI::defaultWidth + 200, UI::defaultHeight + 100);
    EXPECT_EQ(o.panel->getFilterEditor().getWidth(), plane + 200);
    EXPECT_GT(o.panel->getBand(3).getWidth(), section + 40);
    EXPECT_LE(o.panel->getBand(3).getRight(), o.panel->getWidth());
    EXPECT_EQ(o.panel->getFilterEditor().getCurve(UI::firstBandCurveId).points.size(),
              o.panel->getFilterEditor().getWidth());

    o.processor.setParameterValue(M::ratioIndex + 1, 8.0f, nullptr, true);
    o.processor.setParameterValue(M::outputBandGainIndex + 1, 6.0f, nullptr, true);
    t::dispatchPending();
    EXPECT_NEAR(o.panel->getBand(1).getKnob(M::ratioIndex).getValue(), 8.0, 1e-3);
    o.processor.applyAsOneStep(
        [&]
        {
            o.processor.resetToDefaultSettings();
            return true;
        });
    t::dispatchPending();
    EXPECT_NEAR(o.panel->getBand(1).getKnob(M::ratioIndex).getValue(), 2.0, 1e-3);
    EXPECT_FLOAT_EQ(o.panel->getFilterEditor().handles.at(UI::firstBandGainHandle + 1).y, 0.5f);
    o.processor.undo();
    t::dispatchPending();
    EXPECT_NEAR(o.panel->getBand(1).getKnob(M::ratioIndex).getValue(), 8.0, 1e-3);
    EXPECT_FLOAT_EQ(o.panel->getFilterEditor().handles.at(UI::firstBandGainHandle + 1).y, (6.0f / 15.0f + 1.0f) / 2.0f);
    const float c = o.panel->getBand(1).getTransferCurve().levelToUnit(-12.0f);
    EXPECT_NEAR(o.panel->getBand(1).getCurveEditor().handles.at(2).y, (1.0f - c) / 8.0f + c, 1e-5f);
}

// Panels opened and closed while another thread processes: every band's meters are on the
// feeds only while their panel lives.
TEST(MultibandPanel, OpeningAndClosingWhileProcessingLeavesNoMeterBehind)
{
    MultibandDynamicsProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(formatOf(2), formatOf(2)));
    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::thread audio(
        [&]
        {
            std::vector<Signal32> inputs{Signal32(2, 256, 0.5f)};
            std::vector<Signal32> outputs;
            while (running.load())
            {
                processor.process(inputs, outputs, false);
                ++blocks;
                // As a device would, leave the lock free between blocks.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    for (int round = 0; round < 40; ++round)
    {
        auto panel = std::make_unique<UI>(&processor);
        const long start = blocks.load();
        while (blocks.load() < start + 8)
            std::this_thread::yield();
        panel->timerCallback();
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(processor.m_bandOutputWriters[static_cast<size_t>(b)].size(), 1u);
        panel.reset();
    }
    running = false;
    audio.join();
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_TRUE(processor.m_bandOutputWriters[static_cast<size_t>(b)].empty());
        EXPECT_TRUE(processor.m_bandGainWriters[static_cast<size_t>(b)].empty());
    }
}

// The upper arrow dragged to so many octaves from its crossover: 7.5 / octaves, held to the
// parameter's 6 to 48; with Shift all three crossovers take the slope.
TEST(MultibandPanel, SlopeArrowsSetTheSlopeFromTheirDistance)
{
    struct Case
    {
        float octaves;
        bool shift;
        float slope;
    };
    const Case cases[] = {
        {1.0f, false, 7.5f}, {0.5f, false, 15.0f}, {2.0f, false, 6.0f}, {-0.5f, false, 48.0f}, {0.5f, true, 15.0f}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.octaves) + " octaves" + (k.shift ? " with Shift" : ""));
        Opened o;
        auto& view = o.panel->getFilterEditor();
        const float fc = o.value(M::crossoverFrequencyIndex);
        const auto& arrow = view.handles.at(UI::upperSlopeHandle);
        const float target = fc * std::pow(2.0f, k.octaves);
        const int dx = juce::roundToInt(view.toPixels({o.panel->frequencyToUnit(target), 0.5f}).x -
                                        view.toPixels({arrow.x, 0.5f}).x);
        dragHandle(view, UI::upperSlopeHandle, dx, 0,
                   k.shift ? juce::ModifierKeys(juce::ModifierKeys::shiftModifier) : juce::ModifierKeys());
        EXPECT_NEAR(o.value(M::crossoverSlopeIndex), k.slope, 0.04f * k.slope);
        EXPECT_EQ(o.processor.getNumUndoSteps(), 1);
        for (int c = 1; c < 3; ++c)
            EXPECT_FLOAT_EQ(o.value(M::crossoverSlopeIndex + c), k.shift ? o.value(M::crossoverSlopeIndex) : 12.0f);
        // The arrow stands where the slope puts it.
        EXPECT_NEAR(view.handles.at(UI::upperSlopeHandle).x,
                    o.panel->frequencyToUnit(fc * std::pow(2.0f, 7.5f / o.value(M::crossoverSlopeIndex))), 1e-4f);
    }
}

// Bands switched off: their range goes to their neighbours, their curves and handles go; with
// all four off only the spectrum is left.
TEST(MultibandPanel, DisabledBandsGiveTheirRangeAway)
{
    Opened o;
    auto& view = o.panel->getFilterEditor();
    o.processor.setParameterValue(M::bandModeIndex + 0, M::disabledBand, nullptr, true);
    t::dispatchPending();
    EXPECT_FALSE(view.hasCurve(UI::firstBandCurveId));
    EXPECT_EQ(view.handles.count(UI::firstBandGainHandle), 0u);
    EXPECT_EQ(view.handles.count(UI::firstCrossoverHandle), 0u);
    EXPECT_EQ(o.panel->getBandRange(1).first, 20.0f);
    // Band 1 has no lower flank: flat at 0 dB from the plane's left edge.
    EXPECT_NEAR(view.getCurve(UI::firstBandCurveId + 1).points.getFirst().y, 0.5f, 1e-3f);
    for (int b = 1; b < 4; ++b)
        o.processor.setParameterValue(M::bandModeIndex + b, M::disabledBand, nullptr, true);
    t::dispatchPending();
    for (int b = 0; b < 4; ++b)
        EXPECT_FALSE(view.hasCurve(UI::firstBandCurveId + b));
    EXPECT_TRUE(view.handles.empty());
    for (int block = 0; block < 100; ++block)
        o.processor.process(Signal32(1, 480, 0.25f), false);
    o.panel->timerCallback();
    EXPECT_TRUE(view.hasCurve(UI::spectrumCurveId));
}
} // namespace multibandPanelTest
