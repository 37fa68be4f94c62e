// The analyzer display of both equalizer panels, in the gallery with live spectra fed by known
// signals: a bin-centred sine peaks where its frequency and level put it, the range menus and
// the analyzer modes act on the display, and the display settings refuse what they cannot use.

#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeLightUI.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "processors/equalizer/EqualizeUI.h"

#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace zelvane::test;
using namespace velmor::audio;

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
    std::unique_ptr<EqualizeUI> panel;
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

void writeShot(juce::Component& c, const juce::String& name)
{
    const auto image = snapshot(c);
    const juce::File folder(ZELVANE_GALLERY_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    EXPECT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out)) << file.getFullPathName();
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
