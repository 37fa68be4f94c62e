// The room reverb panel (RoomcastUI) with its decay and output equalizer editors: in the gallery
// as it opens, on the older reverb and with its meter fed; driven with synthesised mouse events
// through the GUI harness, each edit one undo step and undo refreshing the editors.

#include "dsp/reverb/BaseLateReverb.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "processors/reverb/RoomcastUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/effects/ComboTestSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

using velmor::audio::EqualizerCurveEditor;

namespace roomcastPanelGalleryTest
{
using namespace zelvane::test;

namespace
{
using velmor::audio::BaseLateReverb;
using velmor::audio::Reverberation;
using velmor::audio::ReverbProcessor;
using velmor::audio::RoomcastProcessor;
using velmor::audio::RoomcastUI;
using Band = EqualizerCurveEditor::BandDefinition;

const auto left = juce::ModifierKeys::leftButtonModifier;
// Both equalizers share one layout of BaseLateReverb offsets, so an editor parameter's index is
// one of these bases plus an offset, for example decayEq + BaseLateReverb::peakGain.
constexpr int decayEq = Reverberation::decayEq;
constexpr int outputEq = Reverberation::outputEq;

// Turns a handle's stored position into the whole pixel a mouse event needs. The id may be a band
// number or one of the editor's named handles, such as lowerSlopeHandle. The lookup goes through
// at(), which throws for an id the editor has no handle for at that moment, so the band has to be
// switched on first.
juce::Point<int> handlePixel(EqualizerCurveEditor& editor, int band)
{
    const auto& h = editor.handles.at(band);
    return editor.toPixels({h.x, h.y}).roundToInt();
}

/** Presses at from, moves in steps to to and releases there. */
void drag(juce::Component& c, juce::Point<int> from, juce::Point<int> to)
{
    // The pointer arrives without a button before the press, so the press lands on a component the
    // mouse is already over.
    moveMouseTo(c, from);
    sendMouse(c, from, left);
    // The offset is multiplied before the integer division, so the eighth step lands exactly on
    // the target. For a drag of -30 pixels the first step is -30 * 1 / 8 = -3 and the last -30 * 8
    // / 8 = -30; dividing first would end at -24.
    for (int i = 1; i <= 8; ++i)
        sendMouse(c, from + (to - from) * i / 8, left);
    // Empty modifiers mean that no button is held, which makes this event the release and ends the
    // gesture.
    sendMouse(c, to, {});
    // Work posted by the gesture has to run before the caller reads parameters, undo steps or
    // handles.
    pump();
    dispatchPending();
}

// Sends both clicks to the same pixel with no pump between them, because JUCE tells a double-click
// by how close two presses are in time and place.
void doubleClickAt(juce::Component& c, juce::Point<int> at)
{
    clickAt(c, at);
    clickAt(c, at);
    pump();
    dispatchPending();
}

// Gives all channels the same wave, starting at phase zero. The phase is worked out in double from
// the sample number, so no rounding error builds up along the signal; just the finished sample is
// narrowed to float.
velmor::audio::Signal32 sine(int channels, int samples, double frequency, double rate, float amplitude)
{
    velmor::audio::Signal32 s(channels, samples, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < samples; ++t)
            s.getWritePointer(c)[t] =
                amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency * t / rate));
    return s;
}

// Holds a panel and its place on screen for one scope, with the work posted by opening already run
// when the constructor returns. The panel keeps working on the processor it was given, so tests
// declare the processor first and let this object go before it.
struct Opened
{
    explicit Opened(RoomcastProcessor& p) : panel(&p), shown(panel)
    {
        dispatchPending();
        pump();
    }
    // The order of these two members matters: shown is built from panel, and members are destroyed
    // in reverse, so the panel leaves the screen before it is itself destroyed.
    RoomcastUI panel;
    OnScreen shown;
};
} // namespace

TEST(RoomcastPanelGallery, AsItOpensOnBothReverbsAndWithItsMeterFed)
{
    {
        RoomcastProcessor p;
        p.initializePresetHandling(&p);
        RoomcastUI panel(&p);
        EXPECT_EQ(panel.getWidth(), RoomcastUI::defaultWidth);
        EXPECT_EQ(panel.getHeight(), RoomcastUI::defaultHeight);
        writeShot(panel, "reverb-roomcast-panel");
        // The repaint time is printed and not checked, so a slow machine does not fail the test.
        std::printf("room reverb panel: worst of ten repaints %.1f ms\n", worstFrame(panel));
    }
    {
        // The same panel class takes the older reverb, since a ReverbProcessor is also a
        // RoomcastProcessor.
        ReverbProcessor p;
        p.initializePresetHandling(&p);
        RoomcastUI panel(&p);
        writeShot(panel, "reverb-reverb-panel");
    }
    {
        // Every band of both editors on, and a 1 kHz tone at -6 dB through the processor.
        RoomcastProcessor p;
        p.initializePresetHandling(&p);
        // Sets eight switches, four in each equalizer. The high cuts are missing from the list
        // because both are on by default.
        for (const int base : {decayEq, outputEq})
            for (const int enable : {BaseLateReverb::lowCutEnable, BaseLateReverb::lowShelfEnable,
                                     BaseLateReverb::peakEnable, BaseLateReverb::highShelfEnable})
                p.setParameterValue(base + enable, 1.0f, nullptr, false);
        // Decay gains are percentages of the reverb time, so 160 lets the lows ring longer and 70
        // shortens the middle. The output gains below are in decibels.
        p.setParameterValue(decayEq + BaseLateReverb::lowShelfGain, 160.0f, nullptr, false);
        p.setParameterValue(decayEq + BaseLateReverb::peakGain, 70.0f, nullptr, false);
        p.setParameterValue(outputEq + BaseLateReverb::peakGain, 6.0f, nullptr, false);
        p.setParameterValue(outputEq + BaseLateReverb::highShelfGain, -4.0f, nullptr, false);
        // Zero means not muted. The dry signal starts out muted, so without this line the tone
        // itself would be missing from the output.
        p.setParameterValue(Reverberation::dryMute, 0.0f, nullptr, false);
        // The format is set before the panel is made, so the meter has its two channels from the
        // start.
        ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        RoomcastUI panel(&p);
        dispatchPending();
        // Half a second is 24000 samples. An amplitude of 0.5 is 20 * log10(0.5), about -6 dB.
        const auto tone = sine(2, 48000 / 2, 1000.0, 48000.0, 0.5f);
        // The last block is shorter: 23 blocks of 1024 make 23552 samples, which leaves 448 for
        // the final call.
        for (int offset = 0; offset < tone.getNumSamples(); offset += 1024)
            p.process(tone.extractSection(offset, std::min(1024, tone.getNumSamples() - offset)), false);
        // The meter moves while messages are pumped, not inside process(), so the test waits for
        // the bar to pass the middle. The assertion stops the test before it writes a picture with
        // an idle meter.
        ASSERT_TRUE(pumpUntil([&] { return panel.getLevelMeter().getBarPosition(0) > 0.5f; }));
        writeShot(panel, "reverb-roomcast-panel-live");
    }
}

// Opening the panel, and letting everything it posts run, changes nothing and records no step;
// the editors show what the parameters hold. The older reverb's network shapes its decay with
// the two shelves only: the other decay buttons are off and disabled, its shelves drawn with
// their fixed slope.
TEST(RoomcastPanelGallery, OpensWithoutChangingTheProcessorAndShowsItsBands)
{
    // The room reverb offers the panel, as the chain editor asks it; the simple reverb offers
    // its compact one.
    {
        RoomcastProcessor p;
        p.initializePresetHandling(&p);
        EXPECT_TRUE(p.hasUserInterface());
        EXPECT_NE(std::dynamic_pointer_cast<RoomcastUI>(p.createUserInterface()), nullptr);
        ReverbProcessor simple;
        simple.initializePresetHandling(&simple);
        // The simple reverb derives from the room reverb, so it has to replace the inherited panel
        // with its own; this fails if it hands out the full one.
        EXPECT_EQ(std::dynamic_pointer_cast<RoomcastUI>(simple.createUserInterface()), nullptr);
    }
    {
        RoomcastProcessor p;
        p.initializePresetHandling(&p);
        // The log is listening before the panel exists and outlives it, so changes made while
        // opening or closing are caught as well.
        ProcessorEventLog log(p);
        {
            Opened o(p);
            auto& decay = o.panel.getDecayEditor();
            auto& eq = o.panel.getEqualizerEditor();
            // The bands run low cut, low shelf, peak, high shelf and high cut from 0 to 4. With
            // default values the first four are off.
            for (int b = 0; b < 4; ++b)
            {
                EXPECT_EQ(decay.bands.at(b).type, EqualizerCurveEditor::disabled) << b;
                EXPECT_EQ(eq.bands.at(b).type, EqualizerCurveEditor::disabled) << b;
            }
            EXPECT_EQ(decay.bands.at(4).type, EqualizerCurveEditor::highCut);
            EXPECT_FLOAT_EQ(decay.bands.at(4).frequency, 3500.0f);
            // The decay slope is held in percent per octave but drawn in decibels. The default of
            // 50 % halves the value per octave, and 20 * log10(2) is 6.02 dB.
            EXPECT_NEAR(decay.bands.at(4).slope, 6.02f, 0.01f);
            EXPECT_EQ(eq.bands.at(4).type, EqualizerCurveEditor::highCut);
            // The output equalizer's slope is in decibels per octave already and is shown without
            // conversion.
            EXPECT_FLOAT_EQ(eq.bands.at(4).slope, 12.0f);
            EXPECT_TRUE(o.panel.getBandButton(true, 4).getToggleState());
            EXPECT_TRUE(o.panel.getSlider(Reverberation::swirl).isVisible());
            EXPECT_FALSE(o.panel.getSlider(Reverberation::modulationRate).isVisible());
            // The button shows the opposite of the parameter: it is lit while the signal is heard,
            // so a mute value of 1 gives an unlit button.
            EXPECT_FALSE(o.panel.getMuteButton(Reverberation::dryMute).getToggleState()) << "dry muted by default";
        }
        // The panel is gone by now, so anything it posted while closing also runs before the log
        // and the undo steps are checked.
        dispatchPending();
        EXPECT_TRUE(log.m_events.empty());
        EXPECT_EQ(p.getNumUndoSteps(), 0);
    }
    {
        ReverbProcessor p;
        p.initializePresetHandling(&p);
        p.setParameterValue(decayEq + BaseLateReverb::lowShelfEnable, 1.0f, nullptr, false);
        // The peak is switched on in the parameters although this reverb's decay cannot use it, so
        // the checks below show that the editor follows the network and not just the switch.
        p.setParameterValue(decayEq + BaseLateReverb::peakEnable, 1.0f, nullptr, false);
        // Kept to compare at the end: the slope the editor draws for the shelf must not find its
        // way back into the parameter.
        const float shelfSlope = p.getParameterValue(decayEq + BaseLateReverb::lowShelfSlope);
        ProcessorEventLog log(p);
        {
            Opened o(p);
            auto& decay = o.panel.getDecayEditor();
            EXPECT_EQ(decay.bands.at(1).type, EqualizerCurveEditor::lowShelf);
            EXPECT_TRUE(decay.bands.at(1).fixedSlope);
            EXPECT_FLOAT_EQ(decay.bands.at(1).slope, 18.0f);
            // The low cut, the peak and the high cut. Their buttons are both unlit and disabled,
            // the peak's too, whose parameter is 1.
            for (const int b : {0, 2, 4})
            {
                EXPECT_EQ(decay.bands.at(b).type, EqualizerCurveEditor::disabled) << b;
                EXPECT_FALSE(o.panel.getBandButton(true, b).isEnabled()) << b;
                EXPECT_FALSE(o.panel.getBandButton(true, b).getToggleState()) << b;
            }
            EXPECT_TRUE(o.panel.getBandButton(true, 1).getToggleState());
            EXPECT_FALSE(o.panel.getSlider(Reverberation::swirl).isVisible());
            EXPECT_TRUE(o.panel.getSlider(Reverberation::modulationRate).isVisible());
        }
        dispatchPending();
        EXPECT_TRUE(log.m_events.empty());
        EXPECT_EQ(p.getNumUndoSteps(), 0);
        EXPECT_EQ(p.getParameterValue(decayEq + BaseLateReverb::lowShelfSlope), shelfSlope);
    }
}

// A handle dragged is one undo step however many moves it takes; a value past the scale stops at
// the parameter's end; undo brings parameter and handle back.
TEST(RoomcastPanelGallery, AHandleDragIsOneStepAndUndoBringsTheHandleBack)
{
    // One drag: which band of which editor, where the mouse ends up, and the parameter value that
    // must come of it.
    struct Case
    {
        const char* what;
        bool decay;
        int band;
        float toY; // where the mouse goes, as a share of the editor's height from its top
        int index;
        float expected;
        // Zero where the mouse leaves the scale, because the value must then be exactly the
        // parameter's limit. The other targets lie on a whole pixel, which need not match the
        // value exactly.
        float tolerance;
    };
    // The decay scale is logarithmic from 50 % to 200 %, so its centre line is 100 %: log(100 /
    // 50) / log(200 / 50) = 0.5. The output scale runs from -12 dB to 12 dB.
    const Case cases[] = {
        {"decay low shelf above the top", true, 1, -0.2f, decayEq + BaseLateReverb::lowShelfGain, 200.0f, 0.0f},
        {"decay low shelf to the centre line", true, 1, 0.5f, decayEq + BaseLateReverb::lowShelfGain, 100.0f, 1.5f},
        {"decay peak to the bottom", true, 2, 1.0f, decayEq + BaseLateReverb::peakGain, 50.0f, 0.6f},
        {"output low shelf to the top", false, 1, 0.0f, outputEq + BaseLateReverb::lowShelfGain, 12.0f, 0.2f},
        {"output peak below the bottom", false, 2, 1.3f, outputEq + BaseLateReverb::peakGain, -12.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RoomcastProcessor p;
        p.initializePresetHandling(&p);
        const int base = c.decay ? decayEq : outputEq;
        // Values set this way leave no undo step behind, so the count of one further down belongs
        // to the drag alone.
        p.setParameterValue(base + BaseLateReverb::lowShelfEnable, 1.0f, nullptr, false);
        p.setParameterValue(base + BaseLateReverb::peakEnable, 1.0f, nullptr, false);
        // Away from the line the target may lie on.
        p.setParameterValue(c.index, c.decay ? 140.0f : 3.0f, nullptr, false);
        const float before = p.getParameterValue(c.index);
        Opened o(p);
        EqualizerCurveEditor& editor =
            c.decay ? static_cast<EqualizerCurveEditor&>(o.panel.getDecayEditor()) : o.panel.getEqualizerEditor();
        // The starting pixel is kept, since after the undo the handle must be back on it.
        const auto from = handlePixel(editor, c.band);
        // The column stays the same, so the drag aims at the gain and not the frequency. With a
        // height of 200 pixels, a share of -0.2 becomes y = -40, which is above the editor.
        drag(editor, from, {from.x, juce::roundToInt(c.toY * static_cast<float>(editor.getHeight()))});
        EXPECT_NEAR(p.getParameterValue(c.index), c.expected, c.tolerance);
        EXPECT_EQ(p.getNumUndoSteps(), 1);
        const float shown = editor.bands.at(c.band).gain;
        // The decay editor stores its gain in drawn units and not in percent, so it goes through
        // gainToTime before it is compared with the parameter. The output editor's gain is
        // compared as it stands.
        EXPECT_NEAR(c.decay ? RoomcastUI::gainToTime(shown) : shown, p.getParameterValue(c.index), 0.05f);

        p.undo();
        // The editor follows an undo through posted work; without this call it would still show
        // the dragged value.
        dispatchPending();
        EXPECT_FLOAT_EQ(p.getParameterValue(c.index), before);
        EXPECT_NEAR(editor.bands.at(c.band).gain, c.decay ? RoomcastUI::timeToGain(before) : before, 1e-4f);
        EXPECT_EQ(handlePixel(editor, c.band), from);
    }
}

// A wheel step over the decay editor steepens the active band by 6 dB per octave as drawn, which
// is one undo step; on the older reverb's fixed shelf slope it changes nothing and costs none.
TEST(RoomcastPanelGallery, AWheelStepIsOneStep)
{
    {
        RoomcastProcessor p;
        p.initializePresetHandling(&p);
        Opened o(p);
        auto& editor = o.panel.getDecayEditor();
        // The high cut is the one band switched on by default, so the editor opens with it active
        // and the wheel acts on it.
        ASSERT_EQ(editor.activeBand, 4);
        // The empty braces clear the remaining fields, so the event carries nothing but one
        // vertical step.
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = 1.0f;
        const auto at = handlePixel(editor, 4).toFloat();
        editor.mouseWheelMove(mouseEvent(editor, at, at, {}), wheel);
        dispatchPending();
        const int slope = decayEq + BaseLateReverb::highCutSlope;
        // The step is added on the drawn scale and then converted back. The default 50 % is drawn
        // as about 6.02 dB, one step makes it 12.02 dB, and drawnToSlope gives the percentage for
        // that. Adding 6 to the percentage itself would give a different slope.
        EXPECT_NEAR(p.getParameterValue(slope), RoomcastUI::drawnToSlope(RoomcastUI::slopeToDrawn(50.0f) + 6.0f),
                    0.01f);
        EXPECT_EQ(p.getNumUndoSteps(), 1);
        EXPECT_NEAR(editor.bands.at(4).slope, RoomcastUI::slopeToDrawn(p.getParameterValue(slope)), 1e-3f);
    }
    {
        ReverbProcessor p;
        p.initializePresetHandling(&p);
        p.setParameterValue(decayEq + BaseLateReverb::lowShelfEnable, 1.0f, nullptr, false);
        Opened o(p);
        auto& editor = o.panel.getDecayEditor();
        // The low shelf is the band this reverb can draw and has switched on, so the wheel event
        // goes to it.
        ASSERT_EQ(editor.activeBand, 1);
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = 1.0f;
        const auto at = handlePixel(editor, 1).toFloat();
        const float before = p.getParameterValue(decayEq + BaseLateReverb::lowShelfSlope);
        editor.mouseWheelMove(mouseEvent(editor, at, at, {}), wheel);
        dispatchPending();
        // Compared exactly: even a trip through the drawn scale and back, with its small rounding,
        // would count as a change here.
        EXPECT_EQ(p.getParameterValue(decayEq + BaseLateReverb::lowShelfSlope), before);
        EXPECT_EQ(p.getNumUndoSteps(), 0);
    }
}

// Each control the user changes is one undo step that sets what the control says; undo takes it
// back and the control follows.
TEST(RoomcastPanelGallery, EachControlChangeIsOneStep)
{
    // One user action, the parameter it must set, and how the panel shows the new state. The shows
    // check has to be false when the panel opens, because it is expected to be false again after
    // the undo.
    struct Case
    {
        const char* what;
        std::function<void(RoomcastUI&)> act;
        int index;
        float expected;
        std::function<bool(RoomcastUI&)> shows;
    };
    // Dry Mute expects 0 because the dry signal starts muted and a click lets it through. Tiles is
    // parameter value 10 but item id 11: JUCE keeps id 0 for "nothing selected", so the ids run
    // one ahead of the values.
    const Case cases[] = {
        {"Freeze", [](RoomcastUI& ui) { clickOn(ui.getFreezeButton()); }, Reverberation::freeze, 1.0f,
         [](RoomcastUI& ui) { return ui.getFreezeButton().getToggleState(); }},
        {"Dry Mute", [](RoomcastUI& ui) { clickOn(ui.getMuteButton(Reverberation::dryMute)); }, Reverberation::dryMute,
         0.0f, [](RoomcastUI& ui) { return ui.getMuteButton(Reverberation::dryMute).getToggleState(); }},
        {"decay peak button", [](RoomcastUI& ui) { clickOn(ui.getBandButton(true, 2)); },
         decayEq + BaseLateReverb::peakEnable, 1.0f,
         [](RoomcastUI& ui) { return ui.getDecayEditor().bands.at(2).type == EqualizerCurveEditor::peak; }},
        {"decay high cut button", [](RoomcastUI& ui) { clickOn(ui.getBandButton(true, 4)); },
         decayEq + BaseLateReverb::highCutEnable, 0.0f,
         [](RoomcastUI& ui) { return ui.getDecayEditor().bands.at(4).type == EqualizerCurveEditor::disabled; }},
        {"output low cut button", [](RoomcastUI& ui) { clickOn(ui.getBandButton(false, 0)); },
         outputEq + BaseLateReverb::lowCutEnable, 1.0f,
         [](RoomcastUI& ui) { return ui.getEqualizerEditor().bands.at(0).type == EqualizerCurveEditor::lowCut; }},
        {"Tiles", [](RoomcastUI& ui) { pickFromCombo(ui.getEarlyReflectionsBox(), "Tiles"); },
         Reverberation::earlyReflectionsType, 10.0f,
         [](RoomcastUI& ui) { return ui.getEarlyReflectionsBox().getSelectedId() == 11; }},
        {"Legacy Hall", [](RoomcastUI& ui) { pickFromCombo(ui.getAlgorithmBox(), "Legacy Hall"); },
         Reverberation::algorithm, 1.0f,
         [](RoomcastUI& ui)
         {
             // The algorithm is read off the layout: the modulation depth appears, bloom goes
             // away, and the decay high cut button is disabled because this network shapes its
             // decay with shelves alone.
             return ui.getSlider(Reverberation::modulationDepth).isVisible() &&
                    !ui.getSlider(Reverberation::bloom).isVisible() && !ui.getBandButton(true, 4).isEnabled();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new processor for each case starts the undo count at zero and keeps one action's
        // result out of the next.
        RoomcastProcessor p;
        p.initializePresetHandling(&p);
        const float before = p.getParameterValue(c.index);
        Opened o(p);
        c.act(o.panel);
        pump();
        dispatchPending();
        EXPECT_FLOAT_EQ(p.getParameterValue(c.index), c.expected);
        EXPECT_EQ(p.getNumUndoSteps(), 1);
        EXPECT_TRUE(c.shows(o.panel));
        p.undo();
        dispatchPending();
        EXPECT_FLOAT_EQ(p.getParameterValue(c.index), before);
        EXPECT_FALSE(c.shows(o.panel)) << "the control follows the undo";
    }
}

// A double-click on the output equalizer's peak handle brings its values back to their defaults,
// as one step, and leaves it switched on.
TEST(RoomcastPanelGallery, ADoubleClickResetsTheBandAsOneStep)
{
    RoomcastProcessor p;
    p.initializePresetHandling(&p);
    const int e = outputEq;
    // The four values set after this switch differ from their defaults, so each check below can
    // tell a reset value from one left alone.
    p.setParameterValue(e + BaseLateReverb::peakEnable, 1.0f, nullptr, false);
    p.setParameterValue(e + BaseLateReverb::peakFrequency, 500.0f, nullptr, false);
    p.setParameterValue(e + BaseLateReverb::peakGain, 5.0f, nullptr, false);
    p.setParameterValue(e + BaseLateReverb::peakBandWidth, 2.5f, nullptr, false);
    p.setParameterValue(e + BaseLateReverb::peakSlope, 30.0f, nullptr, false);
    Opened o(p);
    auto& editor = o.panel.getEqualizerEditor();
    doubleClickAt(editor, handlePixel(editor, 2));
    EXPECT_FLOAT_EQ(p.getParameterValue(e + BaseLateReverb::peakFrequency), 2000.0f);
    EXPECT_FLOAT_EQ(p.getParameterValue(e + BaseLateReverb::peakGain), 0.0f);
    EXPECT_FLOAT_EQ(p.getParameterValue(e + BaseLateReverb::peakBandWidth), 1.0f);
    EXPECT_FLOAT_EQ(p.getParameterValue(e + BaseLateReverb::peakSlope), 12.0f);
    EXPECT_FLOAT_EQ(p.getParameterValue(e + BaseLateReverb::peakEnable), 1.0f);
    // Four parameters change together, and neither click of the pair may add a step of its own.
    EXPECT_EQ(p.getNumUndoSteps(), 1);
    EXPECT_FLOAT_EQ(editor.bands.at(2).frequency, 2000.0f);
}

// With the lock on, dragging one level slider moves the other by the offset taken as the drag
// began, and both are one undo step.
TEST(RoomcastPanelGallery, LockedLevelsMoveTogetherAsOneStep)
{
    RoomcastProcessor p;
    p.initializePresetHandling(&p);
    // The dry level is 4 dB above the reverb level, which is the offset the lock has to keep.
    p.setParameterValue(Reverberation::dryLevel, -6.0f, nullptr, false);
    p.setParameterValue(Reverberation::reverbLevel, -10.0f, nullptr, false);
    Opened o(p);
    clickOn(o.panel.getLockLevelsButton());
    pump();
    ASSERT_TRUE(o.panel.getLockLevelsButton().getToggleState());
    EXPECT_EQ(p.getNumUndoSteps(), 0) << "a panel switch is no processor edit";

    auto& reverb = o.panel.getSlider(Reverberation::reverbLevel);
    const int x = reverb.getWidth() / 2;
    const int y = reverb.getHeight() / 2;
    // Thirty pixels up raises the level. How many decibels that makes is not assumed; the checks
    // work from the value the slider reached.
    drag(reverb, {x, y}, {x, y - 30});
    const float moved = p.getParameterValue(Reverberation::reverbLevel);
    // Without this the test could pass with nothing moved, since -10 + 4 is the dry level's
    // starting value of -6.
    ASSERT_GT(moved, -10.0f);
    EXPECT_NEAR(p.getParameterValue(Reverberation::dryLevel), moved + 4.0f, 0.051f);
    EXPECT_NEAR(o.panel.getSlider(Reverberation::dryLevel).getValue(), moved + 4.0f, 0.051f);
    EXPECT_EQ(p.getNumUndoSteps(), 1);
    // A single undo has to restore both levels, as they were changed in one step.
    p.undo();
    dispatchPending();
    EXPECT_FLOAT_EQ(p.getParameterValue(Reverberation::dryLevel), -6.0f);
    EXPECT_FLOAT_EQ(p.getParameterValue(Reverberation::reverbLevel), -10.0f);
    EXPECT_DOUBLE_EQ(o.panel.getSlider(Reverberation::dryLevel).getValue(), -6.0);
}

// With the lock on, a level typed into the reverb level's box (no drag) moves the dry level by
// the offset the sliders had when the lock was switched on; one step for both.
TEST(RoomcastPanelGallery, ATypedLevelMovesTheLockedOneByTheOffset)
{
    RoomcastProcessor p;
    p.initializePresetHandling(&p);
    p.setParameterValue(Reverberation::dryLevel, -6.0f, nullptr, false);
    p.setParameterValue(Reverberation::reverbLevel, -10.0f, nullptr, false);
    Opened o(p);
    clickOn(o.panel.getLockLevelsButton());
    pump();
    auto& reverb = o.panel.getSlider(Reverberation::reverbLevel);
    ASSERT_TRUE(openTextBox(reverb));
    // Key presses go to the focused component, so the box must have the focus before typing. The
    // cast also gives null when nothing is focused, so that case stops the test too.
    ASSERT_NE(dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()), nullptr);
    // Selecting the old text makes the typed characters replace it instead of being added to it.
    selectAll();
    typeText("-3");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    dispatchPending();
    EXPECT_FLOAT_EQ(p.getParameterValue(Reverberation::reverbLevel), -3.0f);
    // The offset is -6 - (-10) = 4 dB, so a typed -3 puts the dry level at 1.
    EXPECT_FLOAT_EQ(p.getParameterValue(Reverberation::dryLevel), 1.0f);
    EXPECT_EQ(p.getNumUndoSteps(), 1);
}

// "Ignore levels" keeps the dry level, its switch and the reverb level out of a preset that is
// loaded; everything else follows the preset, and the controls show it.
TEST(RoomcastPanelGallery, IgnoreLevelsKeepsTheLevelsOutOfAPreset)
{
    // A second processor writes the preset, so the values can reach the one under test through the
    // preset text alone.
    RoomcastProcessor source;
    source.initializePresetHandling(&source);
    source.setParameterValue(Reverberation::dryLevel, -20.0f, nullptr, false);
    source.setParameterValue(Reverberation::dryMute, 0.0f, nullptr, false);
    source.setParameterValue(Reverberation::reverbLevel, -18.0f, nullptr, false);
    source.setParameterValue(Reverberation::reverbMute, 1.0f, nullptr, false);
    source.setParameterValue(Reverberation::reverbTime, 5.5f, nullptr, false);
    const auto preset = source.createPresetText("levels");

    // The run without the switch shows that the preset really carries the levels; otherwise the
    // kept values of the second run would prove nothing.
    for (const bool ignore : {false, true})
    {
        SCOPED_TRACE(ignore ? "ignoring levels" : "taking levels");
        RoomcastProcessor p;
        p.initializePresetHandling(&p);
        Opened o(p);
        if (ignore)
            clickOn(o.panel.getIgnoreLevelsButton());
        pump();
        ASSERT_EQ(o.panel.getIgnoreLevelsButton().getToggleState(), ignore);
        // The preset is loaded through the processor and not through the panel, so the panel's
        // switch has to take effect there.
        ASSERT_TRUE(p.loadPresetText(preset));
        dispatchPending();
        // When ignored, the level stays at the 0 dB this processor started with.
        EXPECT_FLOAT_EQ(p.getParameterValue(Reverberation::dryLevel), ignore ? 0.0f : -20.0f);
        EXPECT_FLOAT_EQ(p.getParameterValue(Reverberation::dryMute), ignore ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(p.getParameterValue(Reverberation::reverbLevel), ignore ? 0.0f : -18.0f);
        // The reverb's mute is not among the values held back, so it comes from the preset in both
        // runs.
        EXPECT_FLOAT_EQ(p.getParameterValue(Reverberation::reverbMute), 1.0f);
        EXPECT_FLOAT_EQ(p.getParameterValue(Reverberation::reverbTime), 5.5f);
        EXPECT_FALSE(o.panel.getMuteButton(Reverberation::reverbMute).getToggleState());
        EXPECT_NEAR(o.panel.getSlider(Reverberation::reverbTime).getValue(), 5.5, 1e-5);
        EXPECT_NEAR(o.panel.getSlider(Reverberation::dryLevel).getValue(), ignore ? 0.0 : -20.0, 1e-5);
    }
}

// Taking a decay handle tells its value in the reverb's units: a time in percent of the
// reverb time, a width in octaves, a slope in percent per octave.
TEST(RoomcastPanelGallery, TheDecayCursorTextSpeaksInTheReverbsUnits)
{
    RoomcastProcessor p;
    p.initializePresetHandling(&p);
    p.setParameterValue(decayEq + BaseLateReverb::peakEnable, 1.0f, nullptr, false);
    p.setParameterValue(decayEq + BaseLateReverb::peakGain, 75.0f, nullptr, false);
    p.setParameterValue(decayEq + BaseLateReverb::peakBandWidth, 1.0f, nullptr, false);
    p.setParameterValue(decayEq + BaseLateReverb::peakSlope, 75.0f, nullptr, false);
    Opened o(p);
    auto& editor = o.panel.getDecayEditor();
    // The peak must be the active band although the high cut is on as well: the width and slope
    // handle ids name no band, and the texts expected below are the peak's values.
    ASSERT_EQ(editor.activeBand, 2);
    // The first id is the band's own handle, the other two are the active band's side handles.
    // Just the end of the text is compared, so whatever stands before it is left open.
    const std::pair<int, juce::String> cases[] = {
        {2, ", 75.0%"},
        {EqualizerCurveEditor::lowerBandwidthHandle, "1.00 oct."},
        {EqualizerCurveEditor::lowerSlopeHandle, "75.0 %/oct."},
    };
    for (const auto& [handle, text] : cases)
    {
        SCOPED_TRACE(handle);
        // Checked before handlePixel, whose lookup would throw for a missing handle.
        ASSERT_EQ(editor.handles.count(handle), 1u);
        clickAt(editor, handlePixel(editor, handle));
        pump();
        EXPECT_EQ(editor.getActiveHandleId(), handle);
        EXPECT_TRUE(editor.getCursorText().endsWith(text)) << editor.getCursorText();
    }
    EXPECT_EQ(p.getNumUndoSteps(), 0) << "a click alone is no edit";
}

// A format change reported on another thread (the processor's format may change on any) reaches
// the meter only through the message thread.
TEST(RoomcastPanelGallery, AFormatChangeOnAnotherThreadReachesTheMeterOnTheMessageThread)
{
    RoomcastProcessor p;
    p.initializePresetHandling(&p);
    ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    RoomcastUI panel(&p);
    // Work posted while opening runs first, so that a later change in the meter can come from
    // nothing but the call on the other thread.
    dispatchPending();
    const int channelsBefore = panel.getLevelMeter().getMeasurement().getNumChannels();
    ASSERT_EQ(channelsBefore, 2);
    std::thread worker([&] { panel.formatChanged(defaultFormat(1, 44100), defaultFormat(1, 44100)); });
    // After the join the call has finished, yet this thread has dispatched nothing since. The
    // meter must therefore still have two channels, and gets its single one when the posted work
    // runs below.
    worker.join();
    EXPECT_EQ(panel.getLevelMeter().getMeasurement().getNumChannels(), channelsBefore)
        << "the meter was changed on the calling thread";
    dispatchPending();
    EXPECT_EQ(panel.getLevelMeter().getMeasurement().getNumChannels(), 1);
}

// The decay editor's grid: 20, 30 ... 100, 200 ... up to below half the sample rate across,
// 50 % to 190 % in steps of 10 % up a logarithmic scale.
TEST(RoomcastPanelGallery, TheDecayGridFollowsTheSampleRate)
{
    // The last line is the highest of the series below half the rate: 20000 fits under 22050 and
    // 24000, but at 32000 the limit is 16000 and the lines stop at 10000.
    const std::pair<int, float> cases[] = {{44100, 20000.0f}, {32000, 10000.0f}, {48000, 20000.0f}};
    for (const auto& [rate, last] : cases)
    {
        SCOPED_TRACE(rate);
        RoomcastProcessor p;
        p.initializePresetHandling(&p);
        ASSERT_TRUE(p.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        RoomcastUI panel(&p);
        const auto& editor = panel.getDecayEditor();
        const float high = static_cast<float>(rate) / 2.0f;
        // The editor's range and the panel's frequency axis are separate objects and must end at
        // the same frequency, or the labels would not match the curve.
        EXPECT_FLOAT_EQ(editor.frequencyRange.end, high);
        EXPECT_DOUBLE_EQ(panel.getDecayFrequencyAxis().getRange().end, high);
        ASSERT_FALSE(editor.xGridPositions.empty());
        EXPECT_FLOAT_EQ(editor.xGridPositions.front(), 0.0f);
        // Grid positions are shares of a logarithmic width that starts at 20 Hz. At 44100 the last
        // line lies at log10(1000) / log10(1102.5), about 0.986; at 32000 it is log10(500) /
        // log10(800), about 0.930.
        EXPECT_NEAR(editor.xGridPositions.back(), std::log10(last / 20.0f) / std::log10(high / 20.0f), 1e-5f);
        // From 50 to 190 in tens makes 15 lines; the scale's upper end at 200 % gets none.
        ASSERT_EQ(editor.yGridPositions.size(), 15u);
        // Index 5 is the 100 % line, 50 + 5 * 10. On a scale from 50 to 200 it lies at log(2) /
        // log(4) = 0.5.
        EXPECT_NEAR(editor.yGridPositions[5], std::log(2.0f) / std::log(4.0f), 1e-5f) << "100 % in the middle";
    }
}
} // namespace roomcastPanelGalleryTest
