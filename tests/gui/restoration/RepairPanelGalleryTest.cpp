// The repair panels in the gallery: each at its default size, as it opens and with its live
// display fed a known signal (a click train at 5 per second, a sine clipped at -6 dBFS, 50 Hz
// hum with harmonics), written as PNG files beside the widget gallery. Also prints the slowest of
// a few repaints of each, as a measurement.

#include "processors/restoration/DuRureProcessor.h"
#include "processors/restoration/DuRureUI.h"
#include "processors/restoration/ViZivodDialogueProcessor.h"
#include "processors/restoration/ViZivodDialogueUI.h"
#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/ViZivodUI.h"
#include "processors/restoration/VuZidProcessor.h"
#include "processors/restoration/VuZidUI.h"

#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/processors/restoration/RepairSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>

namespace repairPanelGalleryTest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
/** A processor and its panel; the set-up runs before the panel opens, the feed after. */
template <typename Processor, typename Panel> struct Shown
{
    // Declared before the panel, which holds a pointer to it, so the processor is built first and
    // destroyed last.
    Processor processor;
    std::unique_ptr<Panel> panel;

    // The order is preset handling, setUp, panel, size, feed. Either function may be empty, as in
    // Shown({}, {}), and is then skipped.
    Shown(const std::function<void(Processor&)>& setUp, const std::function<void(Processor&, Panel&)>& fed)
    {
        processor.initializePresetHandling(&processor);
        if (setUp)
            setUp(processor);
        panel = std::make_unique<Panel>(&processor);
        panel->setSize(Panel::defaultWidth, Panel::defaultHeight);
        if (fed)
            fed(processor, *panel);
    }
    ~Shown() { panel.reset(); }
};

// Only prints the time and checks no limit, so a slow machine cannot fail a test here.
void report(const char* name, juce::Component& c)
{
    std::cout << "worst repaint of " << name << " at " << c.getWidth() << " x " << c.getHeight() << ": "
              << worstFrame(c) << " ms\n";
}
} // namespace

TEST(RepairPanelGallery, DeClickWithAClickTrainOfFivePerSecond)
{
    Shown<ViZivodProcessor, ViZivodUI> opened({}, {});
    writeFramedShot(*opened.panel, "repair-declick-panel");
    Shown<ViZivodProcessor, ViZivodUI> live(
        [](ViZivodProcessor& p) { p.setFormat(repairFormat(1), repairFormat(1)); },
        [](ViZivodProcessor& p, ViZivodUI& ui)
        {
            // Ten seconds of meter, one step per tenth of a second of the train.
            auto now = std::chrono::system_clock::now();
            // The statistics start at the same instant as the replaced clock, so the first refresh
            // sees exactly 100 ms of elapsed time.
            p.lastStatisticsTime = now;
            // The clock reads a local of this lambda by reference, so simulated time moves only
            // where the loop advances it and the test does not depend on the speed of the machine.
            ui.clock = [&now] { return now; };
            for (int step = 0; step < ViZivodUI::historyLength; ++step)
            {
                // A tenth of a second is 4800 samples at 48 kHz, so step 3 carries on at sample
                // 14400 and the train does not restart with each feed.
                feed(p, 0.1, [step](int n, int offset) { return clickTrain(n, step * 4800 + offset, 5.0); });
                // Time moves on after the feed and before the refresh, so the audio just fed
                // counts as the 100 ms that have passed.
                now += std::chrono::milliseconds(100);
                ui.refreshDisplay();
            }
            // Puts the real clock back before now goes out of scope; the panel lives on and is
            // still painted below.
            ui.clock = [] { return std::chrono::system_clock::now(); };
        });
    // Averaged over the last second of steps.
    float mean = 0.0f;
    // At five clicks per second a click falls in about every second 100 ms step, so a single entry
    // says little and ten are averaged. Entries are stored divided by meterScale, hence the
    // multiplication.
    for (int i = ViZivodUI::historyLength - 10; i < ViZivodUI::historyLength; ++i)
        mean += live.panel->getClickHistory()[i] * ViZivodUI::meterScale / 10.0f;
    EXPECT_NEAR(mean, 5.0f, 1.0f);
    writeFramedShot(*live.panel, "repair-declick-panel-5-per-second");
    report("the de-click panel", *live.panel);
}

TEST(RepairPanelGallery, DeClipWithASineClippedAtMinus6)
{
    Shown<DuRureProcessor, DuRureUI> opened({}, {});
    writeFramedShot(*opened.panel, "repair-declip-panel");
    Shown<DuRureProcessor, DuRureUI> live([](DuRureProcessor& p) { p.setFormat(repairFormat(1), repairFormat(1)); },
                                          [](DuRureProcessor& p, DuRureUI& ui)
                                          {
                                              // One second of sine goes through the processor
                                              // before the display is refreshed, so the histograms
                                              // have data to show.
                                              feed(p, 1.0,
                                                   [](int n, int offset) { return clippedSine(n, offset, -6.0f); });
                                              ui.refreshDisplay();
                                          });
    const auto image = writeFramedShot(*live.panel, "repair-declip-panel-clipped-at-6");
    // The output histogram (orange) reaches beyond the input's edge at the positive marker.
    auto& view = live.panel->getHistogramView();
    // Stops the test here if there is no output curve, since counting its pixels would mean
    // nothing.
    ASSERT_TRUE(view.hasCurve(1));
    // The view's position is relative to the panel, while the framed picture holds the panel 8
    // pixels in from its top left corner.
    const auto origin = view.getBoundsInParent().getPosition() + juce::Point<int>(8, 8);
    // The handle's x is a fraction of the view's width: 0.75 in a view 400 wide gives 300.
    const int edge = static_cast<int>(view.handles[DuRureUI::positiveHandle].x * view.getWidth());
    // Starts 4 pixels right of the marker and stops 4 short of the view's right edge, so neither
    // line is counted. With a width of 400 and an edge at 300 it runs from 304 to 396.
    const juce::Rectangle<int> beyond(origin.x + edge + 4, origin.y, view.getWidth() - edge - 8, view.getHeight());
    EXPECT_GT(countPixels(image, beyond, juce::Colour(DuRureUI::outputColour), 40), 10);
    report("the de-clip panel", *live.panel);
}

TEST(RepairPanelGallery, DeHumWith50HzHum)
{
    Shown<VuZidProcessor, VuZidUI> opened({}, {});
    writeFramedShot(*opened.panel, "repair-dehum-panel");
    Shown<VuZidProcessor, VuZidUI> live(
        [](VuZidProcessor& p)
        {
            p.setFormat(repairFormat(1), repairFormat(1));
            // Five harmonics, matching the loop below that looks for lines at 50, 100, 150, 200
            // and 250 Hz.
            p.setParameterValue(Dehummer::harmonics, 5.0f, nullptr, false);
        },
        [](VuZidProcessor& p, VuZidUI& ui)
        {
            feed(p, 3.0, [](int n, int offset) { return hum(n, offset); });
            ui.refreshDisplay();
        });
    const auto image = writeFramedShot(*live.panel, "repair-dehum-panel-50-hz");
    // A green line through the view at each harmonic.
    auto& view = live.panel->getSpectrumView();
    const auto origin = view.getBoundsInParent().getPosition() + juce::Point<int>(8, 8);
    for (int k = 1; k <= 5; ++k)
    {
        // frequencyToX gives a fraction of the view's width, turned here into a pixel column of
        // the framed picture.
        const int x = origin.x + juce::roundToInt(VuZidUI::frequencyToX(50.0f * k) * view.getWidth());
        // Five pixels wide, from x - 2 to x + 2, so a line rounded to a neighbouring pixel is
        // still found. Only the lower half of the view is searched.
        const juce::Rectangle<int> column(x - 2, origin.y + view.getHeight() / 2, 5, view.getHeight() / 2);
        int greenish = 0;
        for (int y = column.getY(); y < column.getBottom(); ++y)
            for (int x2 = column.getX(); x2 < column.getRight(); ++x2)
            {
                const auto p = image.getPixelAt(x2, y);
                // A pixel counts when its green exceeds both red and blue by more than 40: (60,
                // 140, 70) counts, a grey (140, 140, 140) does not. Unlike a match with one
                // colour, this also accepts a line blended with what lies behind it.
                greenish += p.getGreen() > p.getRed() + 40 && p.getGreen() > p.getBlue() + 40 ? 1 : 0;
            }
        EXPECT_GT(greenish, 10) << "harmonic " << k;
    }
    report("the de-hum panel", *live.panel);
}

TEST(RepairPanelGallery, DialogueDeClickWithBothCuts)
{
    Shown<ViZivodDialogueProcessor, ViZivodDialogueUI> opened({}, {});
    writeFramedShot(*opened.panel, "repair-dialogue-declick-panel");
    // Both cuts are set before the panel opens, so it has to pick them up from the processor. The
    // feed is empty: no audio is played for this picture.
    Shown<ViZivodDialogueProcessor, ViZivodDialogueUI> both(
        [](ViZivodDialogueProcessor& p)
        {
            p.setFormat(repairFormat(1), repairFormat(1));
            p.setParameterValue(DialogueVizivoder::enableHighCut, 1.0f, nullptr, false);
            p.setParameterValue(DialogueVizivoder::lowCutSlope, 24.0f, nullptr, false);
        },
        {});
    writeFramedShot(*both.panel, "repair-dialogue-declick-panel-both-cuts");
    report("the dialogue de-click panel", *both.panel);
}
} // namespace repairPanelGalleryTest
