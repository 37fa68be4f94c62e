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

namespace equalizeAnalyzerTest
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

Signal32 sineBlock(double frequency, int n, int64_t& position)
{
    Signal32 block(2, n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const auto v = static_cast<float>(
            0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * double(position + i) / rate));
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
    return s.isEmpty() ? std::vector<float>()
                       : std::vector<float>(s.getReadPointer(0), s.getReadPointer(0) + s.getNumSamples());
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
    // Only the slot under test, so that an analysis reported is one of it.
    s.processor.setParameterValue(Eq::analyzerMode2Id, Eq::analyzerDisabled, nullptr, false);
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            int64_t position = 0;
            int block = 0;
            while (!stop.load())
            {
                // The tone keeps rising and never repeats, so that every analysis differs from
                // every one before.
                s.processor.process(sineBlock(500.0 + 0.37 * block++, 480, position), false);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    int compared = 0;
    for (int round = 0; round < 40; ++round)
    {
        analyzer.update(2048, 0.0f, 96.0f);
        const Signal32 taken = analyzer.getSpectrum(0);
        const auto before = values(taken);
        bool analysed = false;
        for (int i = 0; i < 5; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            analysed = analyzer.update(2048, 0.0f, 96.0f) || analysed;
        }
        if (!before.empty() && analysed)
        {
            ++compared;
            EXPECT_EQ(values(taken), before) << "round " << round;
            EXPECT_NE(values(analyzer.getSpectrum(0)), before) << "round " << round;
        }
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(compared, 5);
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
        {
            EXPECT_EQ(s.processor.analyzerTilt.load(), c.kept);
        }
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
    for (const auto& range :
         {velmor::types::Range<double>{1000.0, 1000.0}, {2000.0, 500.0}, {nan, 1000.0}, {0.0, 1000.0}})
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

// The analyzer's own measurements: tilt raises the display by its dB per octave about 1 kHz
// (none at 0 or below), and after the signal stops the display falls at the drop rate.
TEST(EqualizeAnalyzer, TiltAndDropRate)
{
    // Two sines of equal amplitude an octave apart, each centred on a bin of a 2048-sample block.
    const double low = 40 * rate / 2048.0, high = 80 * rate / 2048.0;
    const auto peakDb = [](const Signal32& spectrum, double frequency)
    {
        const int bin = static_cast<int>(std::lround(frequency * spectrum.getNumSamples() * 2.0 / rate));
        float m = 0.0f;
        for (int k = bin - 2; k <= bin + 2; ++k)
            m = std::max(m, spectrum.getReadPointer(0)[k]);
        return 20.0f * std::log10(m);
    };
    const auto tone = [&](EqualizerAnalyzer& analyzer, int64_t& position, double seconds, double amplitude)
    {
        for (int done = 0; done < static_cast<int>(seconds * rate); done += 480)
        {
            Signal32 block(2, 480, 0.0f);
            for (int i = 0; i < 480; ++i)
            {
                const double t = double(position + i) / rate;
                const auto v =
                    static_cast<float>(amplitude * (std::sin(2.0 * juce::MathConstants<double>::pi * low * t) +
                                                    std::sin(2.0 * juce::MathConstants<double>::pi * high * t)));
                block.getWritePointer(0)[i] = block.getWritePointer(1)[i] = v;
            }
            position += 480;
            analyzer.push(block, block, Eq::inputMid, Eq::analyzerDisabled);
        }
    };
    for (const float tilt : {0.0f, -3.0f, 3.0f, 6.0f})
    {
        EqualizerAnalyzer analyzer;
        analyzer.setFormat(2, rate);
        analyzer.openViews = 1;
        int64_t position = 0;
        tone(analyzer, position, 0.5, 0.25);
        ASSERT_TRUE(analyzer.update(2048, tilt, 48.0f));
        const auto spectrum = analyzer.getSpectrum(0);
        const float expected = tilt > 0.0f ? tilt : 0.0f;
        EXPECT_NEAR(peakDb(spectrum, high) - peakDb(spectrum, low), expected, 0.05) << "tilt " << tilt;
    }
    {
        EqualizerAnalyzer analyzer;
        analyzer.setFormat(2, rate);
        analyzer.openViews = 1;
        int64_t position = 0;
        tone(analyzer, position, 0.5, 0.25);
        analyzer.update(2048, 0.0f, 24.0f);
        const float before = peakDb(analyzer.getSpectrum(0), low);
        EXPECT_NEAR(before, 20.0f * std::log10(0.25f), 0.1f);
        // One second of silence: 24 dB lower, to within one analysis step (1/25 s, about 1 dB).
        tone(analyzer, position, 1.0, 0.0);
        analyzer.update(2048, 0.0f, 24.0f);
        EXPECT_NEAR(peakDb(analyzer.getSpectrum(0), low), before - 24.0f, 1.5f);
    }
    // No panel open: nothing is copied.
    EqualizerAnalyzer closed;
    closed.setFormat(2, rate);
    int64_t position = 0;
    tone(closed, position, 0.5, 0.25);
    EXPECT_FALSE(closed.update(2048, 0.0f, 48.0f));
}
} // namespace equalizeAnalyzerTest
