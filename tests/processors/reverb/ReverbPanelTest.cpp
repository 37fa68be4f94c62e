// The simple reverb's compact panel (ReverbUI): in the gallery as it opens and with every band
// on; driven with synthesised mouse and key events through the GUI harness: levels locked
// together, a handle dragged past the scale, a band reset, a switch, presets that leave the
// levels and the band enables alone.

#include "dsp/reverb/BaseLateReverb.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/ReverbUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using velmor::audio::EqualizerCurveEditor;

namespace reverbPanelTest
{
using namespace zelvane::test;

namespace
{
using velmor::audio::BaseLateReverb;
using velmor::audio::Reverberation;
using velmor::audio::ReverbProcessor;
using velmor::audio::ReverbUI;

const auto left = juce::ModifierKeys::leftButtonModifier;
constexpr int eq = Reverberation::outputEq;
constexpr int bandEnables[ReverbUI::numBands] = {eq + BaseLateReverb::lowCutEnable, eq + BaseLateReverb::lowShelfEnable,
                                                 eq + BaseLateReverb::peakEnable, eq + BaseLateReverb::highShelfEnable,
                                                 eq + BaseLateReverb::highCutEnable};

juce::Point<int> handlePixel(EqualizerCurveEditor& editor, int band)
{
    const auto& h = editor.handles.at(band);
    return editor.toPixels({h.x, h.y}).roundToInt();
}

void drag(juce::Component& c, juce::Point<int> from, juce::Point<int> to)
{
    moveMouseTo(c, from);
    sendMouse(c, from, left);
    for (int i = 1; i <= 8; ++i)
        sendMouse(c, from + (to - from) * i / 8, left);
    sendMouse(c, to, {});
    pump();
    dispatchPending();
}

void typeInto(juce::Slider& slider, const juce::String& text)
{
    ASSERT_TRUE(openTextBox(slider));
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    dispatchPending();
}

struct Opened
{
    explicit Opened(ReverbProcessor& p) : panel(&p), shown(panel)
    {
        dispatchPending();
        pump();
    }
    ReverbUI panel;
    OnScreen shown;
};

std::unique_ptr<ReverbProcessor> newReverb()
{
    auto p = std::make_unique<ReverbProcessor>();
    p->initializePresetHandling(p.get());
    return p;
}
} // namespace

TEST(ReverbPanel, InTheGalleryAsItOpensAndWithEveryBandOn)
{
    {
        const auto p = newReverb();
        ReverbUI panel(p.get());
        writeShot(panel, "reverb-compact-panel");
        std::printf("compact reverb panel: worst of ten repaints %.1f ms\n", worstFrame(panel));
    }
    {
        const auto p = newReverb();
        p->setParameterValue(bandEnables[2], 1.0f, nullptr, false);
        p->setParameterValue(eq + BaseLateReverb::peakGain, 6.0f, nullptr, false);
        p->setParameterValue(eq + BaseLateReverb::lowShelfGain, -4.0f, nullptr, false);
        ASSERT_TRUE(p->setFormat(defaultFormat(2, 44100), defaultFormat(2, 44100)));
        ReverbUI panel(p.get());
        dispatchPending();
        writeShot(panel, "reverb-compact-panel-bands");
    }
}

// The chain editor opens the compact panel on the simple reverb; it opens at 800 x 360 with the
// lock button at y = 133 and the ignore button 32 pixels before the header's preset controls,
// changes nothing, keeps the band enables out of presets and the levels too (ignore levels is on
// as it opens), and shows the four bands that are on with the equalizer from 10 Hz to half the
// sample rate.
TEST(ReverbPanel, OpensCompactWithoutChangingTheProcessor)
{
    const auto p = newReverb();
    ASSERT_TRUE(p->setFormat(defaultFormat(2, 44100), defaultFormat(2, 44100)));
    EXPECT_TRUE(p->hasUserInterface());
    EXPECT_NE(std::dynamic_pointer_cast<ReverbUI>(p->createUserInterface()), nullptr);
    dispatchPending();
    ProcessorEventLog log(*p);
    {
        Opened o(*p);
        auto& ui = o.panel;
        EXPECT_EQ(ui.getWidth(), 800);
        EXPECT_EQ(ui.getHeight(), 360);
        EXPECT_EQ(ui.getLockLevelsButton().getBounds(), juce::Rectangle<int>(99, 133, 18, 18));
        ASSERT_NE(ui.getHeaderBar(), nullptr);
        EXPECT_EQ(ui.getIgnoreLevelsButton().getX(), ui.getHeaderBar()->getPreviousPresetButton().getX() - 32);
        EXPECT_EQ(ui.getEqualizerEditor().getBounds(), juce::Rectangle<int>(324, 76, 460, 224));
        EXPECT_EQ(ui.getDryLevelSlider().getBounds(), juce::Rectangle<int>(24, 88, 80, 136));
        EXPECT_EQ(ui.getPreDelaySlider().getBounds(), juce::Rectangle<int>(192, 264, 88, 80));

        EXPECT_TRUE(ui.getIgnoreLevelsButton().getToggleState());
        EXPECT_FALSE(ui.getLockLevelsButton().getToggleState());
        EXPECT_EQ(p->getPresetParametersToIgnore(),
                  (std::set<int>{Reverberation::dryLevel, Reverberation::dryMute, Reverberation::reverbLevel,
                                 bandEnables[0], bandEnables[1], bandEnables[3], bandEnables[4]}));

        const auto& bands = ui.getEqualizerEditor().bands;
        EXPECT_EQ(bands.count(2), 0u) << "the peak is off";
        const std::pair<int, int> shown[] = {{0, EqualizerCurveEditor::lowCut},
                                             {1, EqualizerCurveEditor::lowShelf},
                                             {3, EqualizerCurveEditor::highShelf},
                                             {4, EqualizerCurveEditor::highCut}};
        for (const auto& [band, type] : shown)
        {
            ASSERT_EQ(bands.count(band), 1u) << band;
            EXPECT_EQ(bands.at(band).type, type) << band;
        }
        EXPECT_FLOAT_EQ(bands.at(4).frequency, p->getParameterValue(eq + BaseLateReverb::highCutFrequency));
        EXPECT_FLOAT_EQ(ui.getEqualizerEditor().frequencyRange.start, 10.0f);
        EXPECT_FLOAT_EQ(ui.getEqualizerEditor().frequencyRange.end, 22050.0f);
        EXPECT_DOUBLE_EQ(ui.getFrequencyAxis().getRange().end, 22050.0);
        EXPECT_TRUE(ui.getDryToggle().getToggleState() == (p->getParameterValue(Reverberation::dryMute) <= 0.5f));
        EXPECT_TRUE(ui.getReverbToggle().getToggleState());

        std::list<std::tuple<int, std::string>> persistent;
        ui.getPersistentProperties(persistent);
        ASSERT_GE(persistent.size(), 2u);
        EXPECT_EQ(*std::prev(persistent.end(), 2), std::make_tuple(1, std::string("LockLevels")));
        EXPECT_EQ(persistent.back(), std::make_tuple(0, std::string("IgnoreLevels")));
    }
    dispatchPending();
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_EQ(p->getNumUndoSteps(), 0);
}

// A preset never changes the four outer band enables; with ignore levels on (as the panel opens)
// it leaves the dry level, the dry switch and the reverb level alone too; everything else, the
// peak's enable included, follows the preset.
TEST(ReverbPanel, PresetsLeaveTheBandEnablesAndWithIgnoreLevelsTheLevelsAlone)
{
    const auto source = newReverb();
    source->setParameterValue(Reverberation::dryLevel, -20.0f, nullptr, false);
    source->setParameterValue(Reverberation::dryMute, 0.0f, nullptr, false);
    source->setParameterValue(Reverberation::reverbLevel, -18.0f, nullptr, false);
    source->setParameterValue(Reverberation::reverbTime, 5.5f, nullptr, false);
    for (const int band : {0, 1, 3, 4})
        source->setParameterValue(bandEnables[band], 0.0f, nullptr, false);
    source->setParameterValue(bandEnables[2], 1.0f, nullptr, false);
    const auto preset = source->createPresetText("levels");

    for (const bool ignore : {true, false})
    {
        SCOPED_TRACE(ignore ? "ignoring levels" : "taking levels");
        const auto p = newReverb();
        const float dryMute = p->getParameterValue(Reverberation::dryMute);
        Opened o(*p);
        if (!ignore)
            clickOn(o.panel.getIgnoreLevelsButton());
        pump();
        ASSERT_EQ(o.panel.getIgnoreLevelsButton().getToggleState(), ignore);
        EXPECT_EQ(p->getNumUndoSteps(), 0) << "a panel switch is no processor edit";
        ASSERT_TRUE(p->loadPresetText(preset));
        dispatchPending();
        EXPECT_FLOAT_EQ(p->getParameterValue(Reverberation::dryLevel), ignore ? 0.0f : -20.0f);
        EXPECT_FLOAT_EQ(p->getParameterValue(Reverberation::dryMute), ignore ? dryMute : 0.0f);
        EXPECT_FLOAT_EQ(p->getParameterValue(Reverberation::reverbLevel), ignore ? 0.0f : -18.0f);
        EXPECT_FLOAT_EQ(p->getParameterValue(Reverberation::reverbTime), 5.5f);
        for (const int band : {0, 1, 3, 4})
            EXPECT_FLOAT_EQ(p->getParameterValue(bandEnables[band]), 1.0f) << band;
        EXPECT_FLOAT_EQ(p->getParameterValue(bandEnables[2]), 1.0f);
        EXPECT_EQ(o.panel.getEqualizerEditor().bands.count(2), 1u) << "the preset's peak is shown";
        EXPECT_NEAR(o.panel.getReverbTimeSlider().getValue(), 5.5, 1e-5);
        EXPECT_NEAR(o.panel.getDryLevelSlider().getValue(), ignore ? 0.0 : -20.0, 1e-5);
    }
}

// With the lock on, the reverb level typed from -10 to -6 dB moves the dry level, 4 dB above
// it, from -6 to -2 dB, as one step; a dry level that would pass 18 dB stops there; the lock
// switched on after both levels moved takes the new difference.
TEST(ReverbPanel, LockedLevelsMoveTogether)
{
    struct Case
    {
        const char* what;
        float dry, reverb;
        bool moveBeforeLock; // the dry level typed to -12 dB before the lock goes on
        const char* typed;
        float expectedReverb, expectedDry;
    };
    const Case cases[] = {
        {"4 dB apart", -6.0f, -10.0f, false, "-6", -6.0f, -2.0f},
        {"the dry level stops at its end", -6.0f, -10.0f, false, "16", 16.0f, 18.0f},
        {"the difference when the lock went on", -6.0f, -10.0f, true, "-6", -6.0f, -8.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto p = newReverb();
        p->setParameterValue(Reverberation::dryLevel, c.dry, nullptr, false);
        p->setParameterValue(Reverberation::reverbLevel, c.reverb, nullptr, false);
        Opened o(*p);
        int steps = 0;
        if (c.moveBeforeLock)
        {
            typeInto(o.panel.getDryLevelSlider(), "-12");
            ASSERT_FLOAT_EQ(p->getParameterValue(Reverberation::dryLevel), -12.0f);
            ++steps;
        }
        clickOn(o.panel.getLockLevelsButton());
        pump();
        ASSERT_TRUE(o.panel.getLockLevelsButton().getToggleState());
        typeInto(o.panel.getReverbLevelSlider(), c.typed);
        EXPECT_FLOAT_EQ(p->getParameterValue(Reverberation::reverbLevel), c.expectedReverb);
        EXPECT_FLOAT_EQ(p->getParameterValue(Reverberation::dryLevel), c.expectedDry);
        EXPECT_FLOAT_EQ(static_cast<float>(o.panel.getDryLevelSlider().getValue()), c.expectedDry);
        EXPECT_EQ(p->getNumUndoSteps(), steps + 1);
        p->undo();
        dispatchPending();
        EXPECT_FLOAT_EQ(p->getParameterValue(Reverberation::reverbLevel), c.reverb);
        EXPECT_FLOAT_EQ(static_cast<float>(o.panel.getDryLevelSlider().getValue()), c.moveBeforeLock ? -12.0f : c.dry);
    }
}

// A level slider dragged with the lock on moves the other by the offset the drag began with.
TEST(ReverbPanel, ADraggedLockedLevelMovesTheOtherAsOneStep)
{
    const auto p = newReverb();
    p->setParameterValue(Reverberation::dryLevel, -6.0f, nullptr, false);
    p->setParameterValue(Reverberation::reverbLevel, -10.0f, nullptr, false);
    Opened o(*p);
    clickOn(o.panel.getLockLevelsButton());
    pump();
    auto& dry = o.panel.getDryLevelSlider();
    const int x = dry.getWidth() / 2;
    const int y = dry.getHeight() / 2;
    drag(dry, {x, y}, {x, y + 20});
    const float moved = p->getParameterValue(Reverberation::dryLevel);
    ASSERT_LT(moved, -6.0f);
    EXPECT_NEAR(p->getParameterValue(Reverberation::reverbLevel), moved - 4.0f, 1e-4f);
    EXPECT_EQ(p->getNumUndoSteps(), 1);
}

// A handle dragged below the scale stops at the parameter's end and hands that back to the
// editor; one undo step, and undo brings the handle back. A double-click resets the band's
// values but not its enable, as one step.
TEST(ReverbPanel, BandsAreDraggedAndResetAsOneStepEach)
{
    {
        const auto p = newReverb();
        p->setParameterValue(eq + BaseLateReverb::lowCutFrequency, 80.0f, nullptr, false);
        Opened o(*p);
        auto& editor = o.panel.getEqualizerEditor();
        const auto from = handlePixel(editor, 0);
        drag(editor, from, {-30, from.y});
        EXPECT_FLOAT_EQ(p->getParameterValue(eq + BaseLateReverb::lowCutFrequency), 20.0f);
        EXPECT_FLOAT_EQ(editor.bands.at(0).frequency, 20.0f);
        EXPECT_EQ(p->getNumUndoSteps(), 1);
        p->undo();
        dispatchPending();
        EXPECT_FLOAT_EQ(p->getParameterValue(eq + BaseLateReverb::lowCutFrequency), 80.0f);
        EXPECT_EQ(handlePixel(editor, 0), from);
    }
    {
        const auto p = newReverb();
        p->setParameterValue(bandEnables[2], 1.0f, nullptr, false);
        p->setParameterValue(eq + BaseLateReverb::peakFrequency, 500.0f, nullptr, false);
        p->setParameterValue(eq + BaseLateReverb::peakGain, 5.0f, nullptr, false);
        p->setParameterValue(eq + BaseLateReverb::peakBandWidth, 2.5f, nullptr, false);
        p->setParameterValue(eq + BaseLateReverb::peakSlope, 30.0f, nullptr, false);
        Opened o(*p);
        auto& editor = o.panel.getEqualizerEditor();
        const auto at = handlePixel(editor, 2);
        clickAt(editor, at);
        clickAt(editor, at);
        pump();
        dispatchPending();
        for (const int offset : {BaseLateReverb::peakFrequency, BaseLateReverb::peakGain, BaseLateReverb::peakBandWidth,
                                 BaseLateReverb::peakSlope})
            EXPECT_FLOAT_EQ(p->getParameterValue(eq + offset), p->getParameterDescription(eq + offset).defaultValue)
                << offset;
        EXPECT_FLOAT_EQ(p->getParameterValue(bandEnables[2]), 1.0f);
        EXPECT_EQ(p->getNumUndoSteps(), 1);
        EXPECT_FLOAT_EQ(editor.bands.at(2).frequency, 2000.0f);
    }
}

// Each switch is one step that sets its mute parameter (on is audible); undo takes it back and
// the switch follows.
TEST(ReverbPanel, EachSwitchIsOneStep)
{
    const std::pair<std::function<juce::ToggleButton&(ReverbUI&)>, int> cases[] = {
        {[](ReverbUI& ui) -> juce::ToggleButton& { return ui.getDryToggle(); }, Reverberation::dryMute},
        {[](ReverbUI& ui) -> juce::ToggleButton& { return ui.getReverbToggle(); }, Reverberation::reverbMute},
        {[](ReverbUI& ui) -> juce::ToggleButton& { return ui.getEarlyReflectionsToggle(); }, Reverberation::erMute},
    };
    for (const auto& [toggle, index] : cases)
    {
        SCOPED_TRACE(index);
        const auto p = newReverb();
        const float before = p->getParameterValue(index);
        Opened o(*p);
        auto& button = toggle(o.panel);
        const bool wasOn = button.getToggleState();
        clickOn(button);
        pump();
        dispatchPending();
        EXPECT_FLOAT_EQ(p->getParameterValue(index), wasOn ? 1.0f : 0.0f);
        EXPECT_NE(button.getToggleState(), wasOn);
        EXPECT_EQ(p->getNumUndoSteps(), 1);
        p->undo();
        dispatchPending();
        EXPECT_FLOAT_EQ(p->getParameterValue(index), before);
        EXPECT_EQ(button.getToggleState(), wasOn);
    }
}
} // namespace reverbPanelTest
