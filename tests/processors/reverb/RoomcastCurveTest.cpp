// The room reverb panel's two curves against the processor: the decay editor's curve is the
// decay time measured per band through the processor, the output equalizer's curve is the
// response the processor applies.
#include "dsp/reverb/BaseLateReverb.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "processors/reverb/RoomcastUI.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestSignals.h"

#ifndef ZELVANE_REVERB_IR_DIR
#define ZELVANE_REVERB_IR_DIR ""
#endif
#include "tests/dsp/reverb/ReverbMeasures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using velmor::audio::EqualizerCurveEditor;

namespace roomcastCurveTest
{
namespace
{
using velmor::audio::BaseLateReverb;
using velmor::audio::Reverberation;
using velmor::audio::RoomcastProcessor;
using velmor::audio::RoomcastUI;
using velmor::audio::Signal32;

constexpr int rate = 48000;
constexpr int block = 1024;

/** The drawn sum curve of an editor as (frequency, dB) pairs, one per pixel column. */
std::vector<std::pair<double, double>> drawnCurve(velmor::audio::RoomcastCurveEditor& editor)
{
    const auto frequencies = editor.getColumnFrequencies();
    const auto curve = editor.getCurve(EqualizerCurveEditor::midSumCurveId);
    std::vector<std::pair<double, double>> result;
    for (int i = 0; i < curve.points.size() && i < static_cast<int>(frequencies.size()); ++i)
        result.emplace_back(frequencies[static_cast<size_t>(i)], editor.yToGain(curve.points[i].y));
    return result;
}

/** The drawn value at the column nearest the frequency. */
double drawnAt(const std::vector<std::pair<double, double>>& curve, double frequency)
{
    double best = 1e30, value = 0.0;
    for (const auto& [f, g] : curve)
        if (std::fabs(std::log(f / frequency)) < best)
        {
            best = std::fabs(std::log(f / frequency));
            value = g;
        }
    return value;
}

/** The signal through a third-octave band-pass around the frequency, two passes. */
Signal32 bandPassed(const Signal32& s, double frequency)
{
    Signal32 out = s;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int pass = 0; pass < 2; ++pass)
        {
            juce::IIRFilter filter;
            filter.setCoefficients(juce::IIRCoefficients::makeBandPass(rate, frequency, 4.3));
            filter.processSamples(out.getWritePointer(c), out.getNumSamples());
        }
    return out;
}

/** The reverb's answer to a short noise burst, from its loudest moment on. */
Signal32 tailOf(RoomcastProcessor& p, double seconds)
{
    // The update pass that takes the settings in comes after 0.1 s of audio; its designs are
    // made on the settings updater and taken over at a later block. Time is left for them
    // between blocks, so that a busy machine does not start the burst under the old decay.
    for (int t = 0; t < rate / 5; t += block)
        p.process(Signal32(2, block, 0.0f), false);
    for (int i = 0; i < 60; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p.process(Signal32(2, block, 0.0f), false);
    }
    const int length = static_cast<int>(seconds * rate);
    const auto burst = zelvane::test::noise(2, 2400, 31, 0.5f);
    Signal32 out(2, length, 0.0f);
    for (int offset = 0; offset < length; offset += block)
    {
        const int n = std::min(block, length - offset);
        Signal32 in(2, n, 0.0f);
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < n && offset + t < burst.getNumSamples(); ++t)
                in.getWritePointer(c)[t] = burst.getReadPointer(c)[offset + t];
        const auto y = p.process(in, false);
        for (int c = 0; c < 2; ++c)
            std::copy(y.getReadPointer(c), y.getReadPointer(c) + n, out.getWritePointer(c) + offset);
    }
    return out;
}
} // namespace

// A low shelf that doubles the decay below 300 Hz and a high shelf that halves it above 4 kHz:
// the decay editor draws, at each band, the decay time the processor then shows there. The late
// reverberation is noise drawn anew at each format; one draw's low bands read several per cent
// either way, so the decay measured is the mean over a few fixed draws.
TEST(RoomcastCurves, TheDecayEditorDrawsTheMeasuredDecayPerBand)
{
    const float reverbTime = 1.2f;
    const auto makeProcessor = [&](unsigned seed)
    {
        auto p = std::make_unique<RoomcastProcessor>();
        p->initializePresetHandling(p.get());
        const int d = Reverberation::decayEq;
        p->setParameterValue(Reverberation::reverbTime, reverbTime, nullptr, false);
        p->setParameterValue(Reverberation::erMute, 1.0f, nullptr, false); // the late reverberation alone
        p->setParameterValue(Reverberation::dryMute, 1.0f, nullptr, false);
        p->setParameterValue(d + BaseLateReverb::highCutEnable, 0.0f, nullptr, false);
        p->setParameterValue(d + BaseLateReverb::lowShelfEnable, 1.0f, nullptr, false);
        p->setParameterValue(d + BaseLateReverb::lowShelfFrequency, 300.0f, nullptr, false);
        p->setParameterValue(d + BaseLateReverb::lowShelfGain, 200.0f, nullptr, false);
        p->setParameterValue(d + BaseLateReverb::highShelfEnable, 1.0f, nullptr, false);
        p->setParameterValue(d + BaseLateReverb::highShelfFrequency, 4000.0f, nullptr, false);
        p->setParameterValue(d + BaseLateReverb::highShelfGain, 50.0f, nullptr, false);
        std::srand(seed);
        EXPECT_TRUE(p->setFormat(zelvane::test::defaultFormat(2, rate), zelvane::test::defaultFormat(2, rate)));
        return p;
    };

    const auto shown = makeProcessor(1);
    RoomcastUI panel(shown.get());
    const auto curve = drawnCurve(panel.getDecayEditor());
    ASSERT_GT(curve.size(), 100u);

    const std::vector<double> frequencies{100.0, 160.0, 1000.0, 2000.0, 8000.0, 12500.0};
    std::vector<double> measured(frequencies.size(), 0.0);
    const unsigned draws = 4;
    for (unsigned seed = 1; seed <= draws; ++seed)
    {
        const auto p = makeProcessor(seed);
        const auto tail = tailOf(*p, 2.0 * 2.0 * reverbTime + 0.8);
        for (size_t i = 0; i < frequencies.size(); ++i)
        {
            auto band = bandPassed(tail, frequencies[i]);
            int peak = 0;
            double peakEnergy = 0.0;
            for (int t = 0; t + 2400 < band.getNumSamples(); t += 1200)
                if (const double e = zelvane::test::windowEnergy(band, t, 2400); e > peakEnergy)
                {
                    peakEnergy = e;
                    peak = t;
                }
            measured[i] +=
                zelvane::test::schroederReverbTime(band.extractSection(peak, band.getNumSamples() - peak), rate) /
                draws;
        }
    }
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const double f = frequencies[i];
        const double drawn = RoomcastUI::gainToTime(static_cast<float>(drawnAt(curve, f))) / 100.0 * reverbTime;
        std::printf("%6.0f Hz: drawn %.3f s, measured %.3f s\n", f, drawn, measured[i]);
        EXPECT_NEAR(measured[i], drawn, 0.10 * drawn) << f << " Hz";
    }
}

// Every band of the output equalizer on, away from its defaults: the drawn curve is the
// processor's own response to within a hundredth of a decibel.
TEST(RoomcastCurves, TheOutputEqualizerCurveIsTheProcessorsResponse)
{
    RoomcastProcessor p;
    p.initializePresetHandling(&p);
    const int e = Reverberation::outputEq;
    const std::pair<int, float> settings[] = {
        {e + BaseLateReverb::lowCutEnable, 1.0f},        {e + BaseLateReverb::lowCutFrequency, 60.0f},
        {e + BaseLateReverb::lowCutSlope, 18.0f},        {e + BaseLateReverb::lowShelfEnable, 1.0f},
        {e + BaseLateReverb::lowShelfFrequency, 250.0f}, {e + BaseLateReverb::lowShelfGain, 5.0f},
        {e + BaseLateReverb::lowShelfSlope, 9.0f},       {e + BaseLateReverb::peakEnable, 1.0f},
        {e + BaseLateReverb::peakFrequency, 1800.0f},    {e + BaseLateReverb::peakGain, -7.0f},
        {e + BaseLateReverb::peakBandWidth, 0.7f},       {e + BaseLateReverb::peakSlope, 18.0f},
        {e + BaseLateReverb::highShelfEnable, 1.0f},     {e + BaseLateReverb::highShelfFrequency, 6000.0f},
        {e + BaseLateReverb::highShelfGain, 3.0f},       {e + BaseLateReverb::highCutFrequency, 12000.0f},
        {e + BaseLateReverb::highCutSlope, 30.0f},
    };
    for (const auto& [index, value] : settings)
        p.setParameterValue(index, value, nullptr, false);
    ASSERT_TRUE(p.setFormat(zelvane::test::defaultFormat(2, rate), zelvane::test::defaultFormat(2, rate)));

    RoomcastUI panel(&p);
    const auto curve = drawnCurve(panel.getEqualizerEditor());
    ASSERT_GT(curve.size(), 100u);
    std::vector<float> frequencies;
    for (const auto& point : curve)
        frequencies.push_back(static_cast<float>(point.first));
    const auto response = p.getLateReverb()->getEqFrequencyResponse(frequencies);
    double worst = 0.0;
    for (size_t i = 0; i < curve.size(); ++i)
    {
        const double heard = 20.0 * std::log10(std::max(1e-9f, response.getReadPointer(0)[i]));
        if (heard < -12.0)
            continue; // below the editor's scale
        worst = std::max(worst, std::fabs(curve[i].second - heard));
    }
    EXPECT_LT(worst, 0.01);
}
} // namespace roomcastCurveTest
