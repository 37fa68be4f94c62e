// The equalizer panels' analyzer: what the processing thread does for it (copies into rings,
// allocating nothing and taking no lock that the panel holds), the spectra a panel reads (its
// own snapshots, untouched by later processing), the open-panel count, the display settings'
// validation and a frequency scale that cannot collapse.
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeLightUI.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "processors/equalizer/EqualizeUI.h"

#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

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

Signal32 sineBlock(double frequency, int n, int64_t& position)
{
    Signal32 block(2, n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const auto v =
            static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * double(position + i) / rate));
        block.getWritePointer(0)[i] = v;
        block.getWritePointer(1)[i] = -0.5f * v;
    }
    position += n;
    return block;
}

template <typename Processor, typename Panel> struct Subject
{
    Subject()
    {
        processor.initializePresetHandling(&processor);
        EXPECT_TRUE(processor.setFormat(stereo(), stereo()));
        panel = std::make_unique<Panel>(&processor);
    }
    Processor processor;
    std::unique_ptr<Panel> panel;
};

std::vector<float> values(const Signal32& s)
{
    return s.isEmpty() ? std::vector<float>() : std::vector<float>(s.getReadPointer(0), s.getReadPointer(0) + s.getNumSamples());
}
} // namespace

// With a panel open and every analyzer mode in use, steady processing allocates nothing: the
// analysis runs on the panel's side.
TEST(EqualizeAnalyzer, ProcessingWithThePanelOpenAllocatesNothing)
{
    const auto check = [](BaseAudioProcessor& processor, EqualizerAnalyzer& analyzer)
    {
        for (const auto& [mode1, mode2] : {std::pair{Eq::inputMid, Eq::outputLeft}, {Eq::inputSide, Eq::outputRight}})
        {
            processor.setParameterValue(Eq::analyzerMode1Id, static_cast<float>(mode1), nullptr, false);
            processor.setParameterValue(Eq::analyzerMode2Id, static_cast<float>(mode2), nullptr, false);
            int64_t position = 0;
            const Signal32 input = sineBlock(1000.0, 512, position);
            for (int block = 0; block < 100; ++block)
                processor.process(input, false);
            analyzer.update(2048, 3.0f, 48.0f);
            long count = 0;
            // A filter design still on its way may be installed during the count; count again later.
            for (int attempt = 0; attempt < 50; ++attempt)
            {
                {
                    const zelvane::test::AllocationCount allocations;
                    for (int block = 0; block < 16; ++block)
                        processor.process(input, false);
                    count = allocations.get();
                }
                if (count == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(count, 0) << "modes " << mode1 << ", " << mode2;
            // And the blocks did reach the analyzer.
            EXPECT_TRUE(analyzer.update(2048, 0.0f, 48.0f));
        }
    };
    {
        Subject<EqualizeProcessor, EqualizeUI> s;
        check(s.processor, s.processor.getAnalyzer());
    }
    {
        Subject<EqualizeLightProcessor, EqualizeLightUI> s;
        check(s.processor, s.processor.getAnalyzer());
    }
}

// A spectrum the panel has taken stays as it was while the processing thread goes on and later
// analyses change the display.
TEST(EqualizeAnalyzer, TakenSpectrumIsASnapshot)
{
    Subject<EqualizeProcessor, EqualizeUI> s;
    auto& analyzer = s.processor.getAnalyzer();
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            int64_t position = 0;
            int block = 0;
            while (!stop.load())
            {
                // The tone moves, so that every analysis differs from the one before.
                s.processor.process(sineBlock(500.0 + 10.0 * (block++ % 50), 480, position), false);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    int compared = 0;
    for (int round = 0; round < 40; ++round)
    {
        analyzer.update(2048, 0.0f, 96.0f);
        const Signal32 taken = analyzer.getSpectrum(0);
        const auto before = values(taken);
        for (int i = 0; i < 5; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            analyzer.update(2048, 0.0f, 96.0f);
        }
        if (!before.empty())
        {
            ++compared;
            EXPECT_EQ(values(taken), before) << "round " << round;
            EXPECT_NE(values(analyzer.getSpectrum(0)), before) << "round " << round;
        }
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(compared, 20);
}

// Each panel counts itself as one open view while it lives; the equalizer's own analysis, which
// allocates while it processes, stays off.
TEST(EqualizeAnalyzer, OpenPanelsAreCounted)
{
    EqualizeLightProcessor processor;
    processor.initializePresetHandling(&processor);
    {
        EqualizeLightUI first(&processor);
        EXPECT_EQ(processor.getAnalyzer().openViews.load(), 1);
        {
            EqualizeLightUI second(&processor);
            EXPECT_EQ(processor.getAnalyzer().openViews.load(), 2);
        }
        EXPECT_EQ(processor.getAnalyzer().openViews.load(), 1);
        EXPECT_EQ(processor.editorCount.load(), 0);
        // A new panel gives the processor its block size, not the processor's own default.
        EXPECT_EQ(processor.analyzerBlockSize.load(), 2048);
    }
    EXPECT_EQ(processor.getAnalyzer().openViews.load(), 0);
}

// Typed display settings that the analyzer or the keyboard cannot use are brought to the nearest
// usable value, which the property then shows; the light panel has no tuning to check.
TEST(EqualizeAnalyzer, TiltAndTuningAreKeptUsable)
{
    Subject<EqualizeProcessor, EqualizeUI> s;
    auto& panel = *s.panel;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        int id;
        velmor::Variant typed;
        float kept;
    };
    const Case cases[] = {
        {EqualizeUI::analyzerTiltPropertyId, velmor::Variant(3.0f), 3.0f},
        {EqualizeUI::analyzerTiltPropertyId, velmor::Variant(1e30f), EqualizeUI::maximumTilt},
        {EqualizeUI::analyzerTiltPropertyId, velmor::Variant(-40.0f), -EqualizeUI::maximumTilt},
        {EqualizeUI::analyzerTiltPropertyId, velmor::Variant(std::nanf("")), 0.0f},
        {EqualizeUI::analyzerTiltPropertyId, velmor::Variant(std::string("steep")), 0.0f},
        {EqualizeUI::tuningFrequencyPropertyId, velmor::Variant(432.0f), 432.0f},
        {EqualizeUI::tuningFrequencyPropertyId, velmor::Variant(0.0f), EqualizeUI::lowestTuning},
        {EqualizeUI::tuningFrequencyPropertyId, velmor::Variant(inf), 440.0f},
        {EqualizeUI::tuningFrequencyPropertyId, velmor::Variant(-inf), 440.0f},
        {EqualizeUI::tuningFrequencyPropertyId, velmor::Variant(1e9f), EqualizeUI::highestTuning},
    };
    for (const auto& c : cases)
    {
        panel.setProperty(c.id, c.typed, true);
        EXPECT_EQ(panel.getProperty<float>(c.id, -1.0f), c.kept) << "property " << c.id;
        if (c.id == EqualizeUI::analyzerTiltPropertyId)
            EXPECT_EQ(s.processor.analyzerTilt.load(), c.kept);
        else
            EXPECT_EQ(panel.getCurveEditor().referenceFrequency, c.kept);
    }
    Subject<EqualizeLightProcessor, EqualizeLightUI> light;
    light.panel->setProperty(EqualizeUI::analyzerTiltPropertyId, 99.0f, true);
    EXPECT_EQ(light.panel->getProperty<float>(EqualizeUI::analyzerTiltPropertyId, -1.0f), EqualizeUI::maximumTilt);
    light.panel->setProperty(EqualizeUI::tuningFrequencyPropertyId, 0.0f, true);
    EXPECT_EQ(light.panel->getProperty<float>(EqualizeUI::tuningFrequencyPropertyId, -1.0f), 0.0f);
    EXPECT_FALSE(light.panel->getCurveEditor().showKeyboard);
}

// A frequency range whose ends meet (or are not numbers) would divide every position by zero:
// the full panel refuses it and keeps drawing on the range it had.
TEST(EqualizeAnalyzer, CollapsedFrequencyRangeIsRefused)
{
    Subject<EqualizeProcessor, EqualizeUI> s;
    auto& panel = *s.panel;
    auto& view = panel.getCurveEditor();
    s.processor.setParameterValue(Eq::filterTypeId, Eq::peak, nullptr, false);
    s.processor.setParameterValue(Eq::frequencyId, 1000.0f, nullptr, false);
    panel.updateParameterControls();
    panel.axisRangeChanged({100.0, 10000.0});
    ASSERT_EQ(view.frequencyRange.start, 100.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& range : {velmor::types::Range<double>{1000.0, 1000.0}, {2000.0, 500.0}, {nan, 1000.0},
                              {0.0, 1000.0}})
    {
        panel.axisRangeChanged(range);
        EXPECT_EQ(view.frequencyRange.start, 100.0f);
        EXPECT_EQ(view.frequencyRange.end, 10000.0f);
        EXPECT_EQ(panel.getFrequencyAxis().getRange().start, 100.0);
        EXPECT_EQ(panel.getFrequencyAxis().getRange().end, 10000.0);
        for (const auto& [id, handle] : view.handles)
            EXPECT_TRUE(std::isfinite(handle.x) && std::isfinite(handle.y)) << "handle " << id;
        // A band added on the scale still gets its type from where it was asked for.
        panel.addBand(1000.0f, 0.0f);
    }
    panel.resetAxisRange();
    EXPECT_EQ(view.frequencyRange.start, 20.0f);
    EXPECT_EQ(view.frequencyRange.end, 24000.0f);
}
