// The analyzer display of both equalizer panels, in the gallery with live spectra fed by known
// signals: a bin-centred sine peaks where its frequency and level put it, the range menus and
// the analyzer modes act on the display, and the display settings refuse what they cannot use.

#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/properties/PropertyEditor.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeLightUI.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "processors/equalizer/EqualizeUI.h"

#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>

using velmor::ui::PropertyEditor;

using namespace zelvane::test;
using namespace velmor::audio;

namespace equalizeAnalyzerGalleryTest
{
namespace
{
using Eq = FirEqualizer;
constexpr double rate = 48000.0;

AudioFormat stereo()
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(2);
    return format;
}

/** A processor and its panel, full or light. */
struct Subject
{
    std::shared_ptr<BaseAudioProcessor> processor;
    std::unique_ptr<EqualizerPanel> panel;
};

Subject makeSubject(bool light)
{
    Subject s;
    if (light)
    {
        auto p = std::make_shared<EqualizeLightProcessor>();
        p->initializePresetHandling(p.get());
        EXPECT_TRUE(p->setFormat(stereo(), stereo()));
        s.panel = std::make_unique<EqualizeLightUI>(p.get());
        s.processor = p;
    }
    else
    {
        auto p = std::make_shared<EqualizeProcessor>();
        p->initializePresetHandling(p.get());
        EXPECT_TRUE(p->setFormat(stereo(), stereo()));
        s.panel = std::make_unique<EqualizeUI>(p.get());
        s.processor = p;
    }
    return s;
}

/** Processes seconds of the sum of sines (frequency, amplitude) on both channels, in blocks. */
void feed(BaseAudioProcessor& processor, std::initializer_list<std::pair<double, double>> sines, double seconds,
          int64_t& position)
{
    const int block = 480;
    for (int done = 0; done < static_cast<int>(seconds * rate); done += block)
    {
        Signal32 input(2, block, 0.0f);
        for (int i = 0; i < block; ++i)
        {
            double v = 0.0;
            for (const auto& [f, a] : sines)
                v += a * std::sin(2.0 * juce::MathConstants<double>::pi * f * double(position + i) / rate);
            input.getWritePointer(0)[i] = static_cast<float>(v);
            input.getWritePointer(1)[i] = static_cast<float>(v);
        }
        processor.process(input, false);
        position += block;
    }
}

void setMode(BaseAudioProcessor& p, int slot, int mode)
{
    p.setParameterValue(slot == 0 ? Eq::analyzerMode1Id : Eq::analyzerMode2Id, static_cast<float>(mode), nullptr,
                        false);
}
} // namespace

// A sine centred on a bin of a 2048-sample block (k * 48000 / 2048 Hz) at amplitude A shows its
// peak at its frequency and at 20 log10 A dB on the spectral scale, in both panels; found as the
// highest pixel that the spectrum changes against the same view without it.
TEST(EqualizeAnalyzerGallery, BinCentredSinePeaksAtItsFrequencyAndLevel)
{
    struct Case
    {
        bool light;
        int bin;
        double amplitude;
        int slot;
    };
    const Case cases[] = {{false, 64, 0.5, 0}, {false, 384, 0.1, 1}, {true, 64, 0.5, 1}, {true, 21, 0.25, 0}};
    for (const auto& c : cases)
    {
        const double frequency = c.bin * rate / 2048.0;
        SCOPED_TRACE(juce::String(c.light ? "light" : "full") + " panel, " + juce::String(frequency) + " Hz, slot " +
                     juce::String(c.slot));
        auto s = makeSubject(c.light);
        auto& panel = *s.panel;
        EXPECT_EQ(panel.getProperty<int>(EqualizeUI::analyzerBlockSizePropertyId, 0), 2048);
        // Only the slot under test, on the input (no filter yet) or the output (flat).
        setMode(*s.processor, c.slot, c.slot == 0 ? Eq::inputMid : Eq::outputMid);
        setMode(*s.processor, 1 - c.slot, Eq::analyzerDisabled);
        panel.updateAnalyzerDisplay();
        auto& view = panel.getCurveEditor();
        const auto without = snapshot(view);

        int64_t position = 0;
        feed(*s.processor, {{frequency, c.amplitude}}, 0.5, position);
        panel.updateAnalyzerDisplay();
        ASSERT_TRUE(view.hasCurve(EqualizeUI::analyzerCurveIds[c.slot]));
        EXPECT_FALSE(view.hasCurve(EqualizeUI::analyzerCurveIds[1 - c.slot]));
        const auto with = snapshot(view);

        int topY = with.getHeight(), topX = -1;
        for (int y = 0; y < with.getHeight() && topX < 0; ++y)
            for (int x = 0; x < with.getWidth(); ++x)
                if (with.getPixelAt(x, y) != without.getPixelAt(x, y))
                {
                    topY = y;
                    topX = x;
                    break;
                }
        ASSERT_GE(topX, 0) << "no spectrum drawn";
        const float level = 20.0f * std::log10(static_cast<float>(c.amplitude));
        const auto expected = view.toPixels({view.frequencyToX(static_cast<float>(frequency)),
                                             (level - view.magnitudeRange.start) / view.magnitudeRange.getLength()});
        // The line is about a pixel thick and a column covers a few Hz: two pixels each way.
        EXPECT_NEAR(topX, expected.x, 2.0);
        EXPECT_NEAR(topY, expected.y, 2.0);
    }
}

// Both panels in the gallery with live spectra: pink-ish tones in, a shelf and a peak shaping the
// output, both analyzers on.
TEST(EqualizeAnalyzerGallery, PanelsWithLiveSpectra)
{
    for (const bool light : {false, true})
    {
        auto s = makeSubject(light);
        auto& p = *s.processor;
        p.setParameterValue(Eq::filterTypeId + 0, Eq::lowShelf, nullptr, false);
        p.setParameterValue(Eq::frequencyId + 0, 200.0f, nullptr, false);
        p.setParameterValue(Eq::gainId + 0, 6.0f, nullptr, false);
        p.setParameterValue(Eq::filterTypeId + 1, Eq::peak, nullptr, false);
        p.setParameterValue(Eq::frequencyId + 1, 3000.0f, nullptr, false);
        p.setParameterValue(Eq::gainId + 1, -9.0f, nullptr, false);
        s.panel->updateParameterControls();
        int64_t position = 0;
        feed(p, {{60.0, 0.3}, {180.0, 0.2}, {440.0, 0.15}, {1250.0, 0.1}, {3000.0, 0.1}, {8000.0, 0.05}}, 1.0,
             position);
        s.panel->updateAnalyzerDisplay();
        auto& view = s.panel->getCurveEditor();
        EXPECT_TRUE(view.hasCurve(1));
        EXPECT_TRUE(view.hasCurve(2));
        writeShot(*s.panel, light ? "equalizer-light-panel-analyzer" : "equalizer-panel-analyzer");
    }
}

// A new panel shows +-18 dB and -90 to 0 dB with the range buttons saying so; the menus' choices
// change the scales; switching an analyzer off removes its spectrum at the next tick.
TEST(EqualizeAnalyzerGallery, RangesAndModes)
{
    for (const bool light : {false, true})
    {
        SCOPED_TRACE(light ? "light" : "full");
        auto s = makeSubject(light);
        auto& panel = *s.panel;
        auto& view = panel.getCurveEditor();
        EXPECT_EQ(view.gainRange.start, -18.0f);
        EXPECT_EQ(view.gainRange.end, 18.0f);
        EXPECT_EQ(view.magnitudeRange.start, -90.0f);
        EXPECT_EQ(panel.getGainRangeButton().getButtonText(), "-18");
        EXPECT_EQ(panel.getAnalyzerRangeButton().getButtonText(), "-90");
        EXPECT_EQ(s.processor->getParameterValue(Eq::analyzerMode1Id), float(Eq::inputMid));

        // A click on the button opens its menu.
        OnScreen shown(panel);
        const auto centre = panel.getGainRangeButton().getLocalBounds().getCentre();
        moveMouseTo(panel.getGainRangeButton(), centre);
        sendMouse(panel.getGainRangeButton(), centre, juce::ModifierKeys::leftButtonModifier);
        sendMouse(panel.getGainRangeButton(), centre, {});
        dispatchPending();
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
        panel.chooseAnalyzerRange(-120.0f);
        EXPECT_EQ(panel.getProperty<float>(EqualizeUI::analyzerRangePropertyId, 0.0f), 120.0f);
        EXPECT_EQ(view.magnitudeRange.start, -120.0f);
        EXPECT_EQ(panel.getSpectrumAxis().getRange().start, -120.0);
        EXPECT_EQ(panel.getAnalyzerRangeButton().getButtonText(), "-120");
        panel.chooseGainRange(-3.0f);
        EXPECT_EQ(view.gainRange.end, 3.0f);
        EXPECT_EQ(panel.getGainRangeButton().getButtonText(), "-3");

        int64_t position = 0;
        feed(*s.processor, {{1000.0, 0.5}}, 0.3, position);
        panel.updateAnalyzerDisplay();
        EXPECT_TRUE(view.hasCurve(1));
        EXPECT_TRUE(view.hasCurve(2));
        // The user picks "Disabled" for analyzer 1: one undo step; the curve goes at the next tick.
        auto* manager = panel.getSettingsManager();
        ASSERT_NE(manager, nullptr);
        const int undoSteps = manager->getNumUndoSteps();
        auto& box = panel.getAnalyzerModeBox(0);
        box.setSelectedItemIndex(0, juce::sendNotificationSync);
        EXPECT_EQ(s.processor->getParameterValue(Eq::analyzerMode1Id), 0.0f);
        EXPECT_EQ(manager->getNumUndoSteps(), undoSteps + 1);
        box.setSelectedItemIndex(0, juce::sendNotificationSync);
        EXPECT_EQ(manager->getNumUndoSteps(), undoSteps + 1);
        panel.updateAnalyzerDisplay();
        EXPECT_FALSE(view.hasCurve(1));
        EXPECT_TRUE(view.hasCurve(2));
        // A background click clears the spectra: the next tick draws them empty.
        panel.backGroundClick(&view, {0.5f, 0.5f}, {});
        panel.updateAnalyzerDisplay();
        EXPECT_FALSE(view.hasCurve(2));
        feed(*s.processor, {{1000.0, 0.5}}, 0.1, position);
        panel.updateAnalyzerDisplay();
        EXPECT_TRUE(view.hasCurve(2));
    }
}

// The light panel's own layout: 640 x 516 and no smaller; the display grows with the panel while
// the lower controls keep to the bottom-left corner, clear of the resize corner.
TEST(EqualizeAnalyzerGallery, LightPanelLayout)
{
    auto s = makeSubject(true);
    auto& panel = dynamic_cast<EqualizeLightUI&>(*s.panel);
    ASSERT_EQ(panel.getWidth(), 640);
    ASSERT_EQ(panel.getHeight(), 516);
    EXPECT_EQ(panel.getSizeConstrainer().getMinimumWidth(), 640);
    EXPECT_EQ(panel.getSizeConstrainer().getMinimumHeight(), 516);
    EXPECT_EQ(panel.getCurveEditor().getBounds(), juce::Rectangle<int>(48, 56, 536, 220));
    EXPECT_EQ(panel.getBandGroup().getPosition(), juce::Point<int>(16, 312));
    EXPECT_EQ(panel.getAnalyzerModeBox(1).getRight(), 624);
    const auto corner = juce::Rectangle<int>(640 - 16, 516 - 16, 16, 16);
    for (auto* child : panel.getChildren())
        if (child != &panel.getResizer() && child->isVisible() && child->getY() > 300)
        {
            EXPECT_FALSE(child->getBounds().intersects(corner)) << child->getName();
        }
    EXPECT_EQ(panel.getCurveEditor().getName(), "equalizerCurveEditor");
    EXPECT_EQ(panel.getAnalyzerModeBox(0).getName(), "analyzer1ComboBox");
    EXPECT_EQ(panel.getTypeButton(Eq::lowCut)->getName(), "lowCutButton");
    EXPECT_EQ(panel.getTypeButton(Eq::tilt), nullptr);
    for (auto* child : panel.getChildren())
        EXPECT_NE(child->getName(), "Phase mode");

    // Wider: the display and its right-hand scale move, the lower controls stay.
    const auto lower = panel.getTypeButton(Eq::peak)->getBounds();
    panel.setSize(800, 516);
    EXPECT_EQ(panel.getCurveEditor().getWidth(), 696);
    EXPECT_EQ(panel.getSpectrumAxis().getX(), 744);
    EXPECT_EQ(panel.getAnalyzerRangeButton().getX(), 750);
    EXPECT_EQ(panel.getTypeButton(Eq::peak)->getBounds(), lower);
    // Taller: the display lengthens and everything below moves down with the bottom edge.
    panel.setSize(800, 616);
    EXPECT_EQ(panel.getCurveEditor().getHeight(), 320);
    EXPECT_EQ(panel.getTypeButton(Eq::peak)->getBounds(), lower.translated(0, 100));
    EXPECT_EQ(panel.getBandGroup().getY(), 412);

    // The frequency scale is fixed: a drag on it changes nothing.
    OnScreen shown(panel);
    auto& axis = panel.getFrequencyAxis();
    const auto before = axis.getRange();
    const auto centre = axis.getLocalBounds().getCentre();
    moveMouseTo(axis, centre);
    sendMouse(axis, centre, juce::ModifierKeys::leftButtonModifier);
    sendMouse(axis, centre.translated(120, 0), juce::ModifierKeys::leftButtonModifier);
    sendMouse(axis, centre.translated(120, 0), {});
    EXPECT_EQ(axis.getRange(), before);
    EXPECT_EQ(panel.getCurveEditor().frequencyRange.start, 20.0f);
    EXPECT_EQ(panel.getCurveEditor().frequencyRange.end, 24000.0f);
}

// The preference rows of each panel, and what the full panel's keyboard rows do.
TEST(EqualizeAnalyzerGallery, PreferenceRowsAndKeyboard)
{
    for (const bool light : {false, true})
    {
        SCOPED_TRACE(light ? "light" : "full");
        auto s = makeSubject(light);
        velmor::PropertyRepresentationList rows;
        s.panel->getPreferencesProperties(rows);
        std::vector<int> ids;
        for (const auto& row : rows)
            ids.push_back(row->getPropertyId());
        const std::vector<int> expected = light ? std::vector<int>{2, 3, 4} : std::vector<int>{2, 3, 4, 5, 6};
        EXPECT_EQ(ids, expected);
        std::list<std::tuple<int, std::string>> persistent;
        s.panel->getPersistentProperties(persistent);
        EXPECT_EQ(std::get<1>(persistent.back()), light ? "AnalyzerDropRate" : "TuningFrequency");
        s.panel->setProperty(EqualizeUI::analyzerBlockSizePropertyId, 8192, true);
        s.panel->setProperty(EqualizeUI::analyzerDropRatePropertyId, 12.0f, true);
        auto& equalizer = dynamic_cast<FirEqualizer&>(*s.processor);
        EXPECT_EQ(equalizer.analyzerBlockSize.load(), 8192);
        EXPECT_EQ(equalizer.analyzerDropRate.load(), 12.0f);
        s.panel->setProperty(EqualizeUI::showPianoKeyboardPropertyId, true, true);
        s.panel->setProperty(EqualizeUI::tuningFrequencyPropertyId, 432.0f, true);
        EXPECT_EQ(s.panel->getCurveEditor().showKeyboard, !light);
        EXPECT_EQ(s.panel->getCurveEditor().referenceFrequency, light ? 440.0f : 432.0f);
    }
}

// The slowest of ten repaints of each panel at its default size with both spectra live (printed
// as a measurement, not asserted).
TEST(EqualizeAnalyzerGallery, RepaintWithLiveSpectra)
{
    for (const bool light : {false, true})
    {
        auto s = makeSubject(light);
        int64_t position = 0;
        double worst = 0.0;
        for (int frame = 0; frame < 10; ++frame)
        {
            feed(*s.processor, {{100.0 + 37.0 * frame, 0.3}, {2500.0, 0.1}}, 0.04, position);
            const auto start = std::chrono::steady_clock::now();
            s.panel->updateAnalyzerDisplay();
            snapshot(*s.panel);
            worst = std::max(
                worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::cout << "worst analyzer tick and repaint of the " << (light ? "light " : "") << "equalizer panel at "
                  << s.panel->getWidth() << " x " << s.panel->getHeight() << ": " << worst << " ms\n";
    }
}

// The light panel driven as a user would while its analyzer runs: a handle drag, a typed
// frequency, a preset and undo, each one step, the spectrum drawn throughout; its new layout
// leaves every control where the mouse finds it.
TEST(EqualizeAnalyzerGallery, LightPanelEditsWithLiveSpectrum)
{
    auto s = makeSubject(true);
    auto& p = *s.processor;
    auto* manager = s.panel->getSettingsManager();
    ASSERT_NE(manager, nullptr);
    p.setParameterValue(Eq::filterTypeId + 0, Eq::peak, nullptr, false);
    p.setParameterValue(Eq::frequencyId + 0, 1000.0f, nullptr, false);
    p.setParameterValue(Eq::gainId + 0, 6.0f, nullptr, false);
    auto& panel = *s.panel;
    panel.updateParameterControls();
    OnScreen shown(panel);
    dispatchPending();
    int64_t position = 0;
    feed(p, {{300.0, 0.3}, {3000.0, 0.2}}, 0.3, position);
    panel.updateAnalyzerDisplay();
    auto& view = panel.getCurveEditor();
    ASSERT_TRUE(view.hasCurve(1));

    // Drag band 1's handle 40 pixels up.
    const auto from = view.toPixels({view.handles.at(0).x, view.handles.at(0).y}).toInt();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    moveMouseTo(view, from);
    sendMouse(view, from, left);
    for (int step = 1; step <= 8; ++step)
        sendMouse(view, from.translated(0, -5 * step), left);
    sendMouse(view, from.translated(0, -40), {});
    dispatchPending();
    EXPECT_EQ(manager->getNumUndoSteps(), 1);
    EXPECT_GT(p.getParameterValue(Eq::gainId), 6.0f);

    // Type a frequency into the band's knob.
    auto& slider = panel.getFrequencySlider();
    ASSERT_TRUE(openTextBox(slider));
    selectAll();
    typeText("2500");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    EXPECT_EQ(p.getParameterValue(Eq::frequencyId), 2500.0f);
    EXPECT_EQ(manager->getNumUndoSteps(), 2);

    // The Reset preset, then undo of it.
    ASSERT_TRUE(manager->setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_EQ(manager->getNumUndoSteps(), 3);
    EXPECT_EQ(view.bands.at(0).frequency, p.getParameterValue(Eq::frequencyId));
    EXPECT_NE(view.bands.at(0).frequency, 2500.0f);
    manager->undo();
    dispatchPending();
    EXPECT_EQ(view.bands.at(0).frequency, 2500.0f);
    feed(p, {{300.0, 0.3}}, 0.1, position);
    panel.updateAnalyzerDisplay();
    EXPECT_TRUE(view.hasCurve(1));
    EXPECT_TRUE(view.hasCurve(2));
}

// The tilt and tuning fields of the preferences page, typed into: a number outside what the
// display can use is brought to the nearest usable one, which the field then shows; text that is
// no number leaves the setting as it was.
TEST(EqualizeAnalyzerGallery, TypedTiltAndTuningAreKeptUsable)
{
    auto s = makeSubject(false);
    auto& panel = dynamic_cast<EqualizeUI&>(*s.panel);
    velmor::PropertyRepresentationList rows;
    panel.getPreferencesProperties(rows);
    PropertyEditor page("Preferences", &panel, PropertyEditor::pageMode);
    page.addRepresentations(rows);
    page.setSize(420, 300);
    OnScreen shown(page);
    pump();
    struct Case
    {
        int id;
        const char* typed;
        float kept;
        const char* shown;
    };
    const Case cases[] = {{EqualizeUI::tuningFrequencyPropertyId, "0", EqualizeUI::lowestTuning, "220"},
                          {EqualizeUI::tuningFrequencyPropertyId, "432", 432.0f, "432"},
                          {EqualizeUI::tuningFrequencyPropertyId, "1e12", EqualizeUI::highestTuning, "880"},
                          {EqualizeUI::tuningFrequencyPropertyId, "loud", EqualizeUI::highestTuning, "880"},
                          {EqualizeUI::analyzerTiltPropertyId, "50", EqualizeUI::maximumTilt, "12"},
                          {EqualizeUI::analyzerTiltPropertyId, "4.5", 4.5f, "4.5"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " typed " + c.typed);
        auto* control = page.getControlFor(c.id);
        ASSERT_NE(control, nullptr);
        if (auto* box = dynamic_cast<juce::ComboBox*>(control))
            clickAt(*box, {8, box->getHeight() / 2}); // the text, not the arrow
        else
            clickOn(*control);
        pump();
        selectAll();
        typeText(c.typed);
        // Leaving the field ends the edit, as a click on the page's OK button would.
        juce::Component::unfocusAllComponents();
        pump();
        page.apply();
        pump();
        EXPECT_EQ(panel.getProperty<float>(c.id, -1.0f), c.kept);
        const auto text = dynamic_cast<juce::ComboBox*>(control) != nullptr
                              ? dynamic_cast<juce::ComboBox*>(control)->getText()
                              : dynamic_cast<juce::TextEditor*>(control)->getText();
        EXPECT_EQ(text, c.shown);
    }
}

// The full panel's frequency scale follows a drag on its axis, and the curves, handles and spectra
// are drawn on the new range; a double click gives back 20 Hz to half the rate.
TEST(EqualizeAnalyzerGallery, FullPanelFrequencyAxisDrag)
{
    auto s = makeSubject(false);
    auto& panel = dynamic_cast<EqualizeUI&>(*s.panel);
    auto& p = *s.processor;
    p.setParameterValue(Eq::filterTypeId, Eq::peak, nullptr, false);
    p.setParameterValue(Eq::frequencyId, 1000.0f, nullptr, false);
    panel.updateParameterControls();
    OnScreen shown(panel);
    dispatchPending();
    auto& axis = panel.getFrequencyAxis();
    auto& view = panel.getCurveEditor();
    const auto centre = axis.getLocalBounds().getCentre();
    moveMouseTo(axis, centre);
    sendMouse(axis, centre, juce::ModifierKeys::leftButtonModifier);
    for (int step = 1; step <= 6; ++step)
        sendMouse(axis, centre.translated(20 * step, 0), juce::ModifierKeys::leftButtonModifier);
    sendMouse(axis, centre.translated(120, 0), {});
    dispatchPending();
    const auto range = axis.getRange();
    EXPECT_NE(range.start, 20.0);
    EXPECT_FLOAT_EQ(view.frequencyRange.start, static_cast<float>(range.start));
    EXPECT_FLOAT_EQ(view.frequencyRange.end, static_cast<float>(range.end));
    EXPECT_NEAR(view.handles.at(0).x, view.frequencyToX(1000.0f), 1e-4f);
    // No edit of the processor, so no undo step.
    EXPECT_EQ(panel.getSettingsManager()->getNumUndoSteps(), 0);

    int64_t position = 0;
    feed(p, {{1000.0, 0.5}}, 0.3, position);
    panel.updateAnalyzerDisplay();
    EXPECT_TRUE(view.hasCurve(1));

    panel.resetAxisRange();
    EXPECT_EQ(axis.getRange().start, 20.0);
    EXPECT_EQ(axis.getRange().end, rate / 2.0);
    EXPECT_EQ(view.frequencyRange.end, static_cast<float>(rate / 2.0));
}
} // namespace equalizeAnalyzerGalleryTest
