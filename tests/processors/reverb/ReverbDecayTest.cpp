// The measured decay of both reverb processors against their "Reverb Time" setting.
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "tests/support/TestSignals.h"

// The listening folder of the shared measures is not used here.
#ifndef ZELVANE_REVERB_IR_DIR
#define ZELVANE_REVERB_IR_DIR ""
#endif
#include "tests/dsp/reverb/ReverbMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

using velmor::audio::Reverberation;
using velmor::audio::ReverbProcessor;
using velmor::audio::RoomcastProcessor;
using velmor::audio::Signal32;

namespace zelvane::test
{
namespace
{
constexpr int rate = 48000;
constexpr int block = 512;

/** The late reverberation of a short noise burst, from its loudest 50 ms on (the rise belongs to
    the build-up, not the decay). */
Signal32 lateTail(RoomcastProcessor& p, double seconds, bool settle = true)
{
    // The update pass that takes the settings in comes after 0.1 s of audio.
    for (int t = 0; settle && t < rate / 5; t += block)
        p.process(Signal32(2, block, 0.0f), false);
    const int length = static_cast<int>(seconds * rate);
    const auto burst = noise(2, 2400, 23, 0.5f);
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
    int peak = 0;
    double peakEnergy = 0.0;
    for (int t = 0; t + 2400 < length; t += 2400)
        if (const double e = windowEnergy(out, t, 2400); e > peakEnergy)
        {
            peakEnergy = e;
            peak = t;
        }
    return out.extractSection(peak, length - peak);
}
} // namespace

TEST(ReverbDecay, SchroederReverbTimeIsTheSetting)
{
    const std::pair<const char*, std::function<std::unique_ptr<RoomcastProcessor>()>> kinds[] = {
        {"Roomcast (spectral)", [] { return std::make_unique<RoomcastProcessor>(); }},
        {"Reverb (network)", [] { return std::make_unique<ReverbProcessor>(); }},
    };
    for (const auto& [kind, create] : kinds)
        for (const float time : {0.5f, 1.5f, 4.0f})
        {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(time));
            auto p = create();
            p->setParameterValue(Reverberation::reverbTime, time, nullptr, false);
            // The late reverberation alone, with the same decay at every frequency.
            p->setParameterValue(Reverberation::erMute, 1.0f, nullptr, false);
            p->setParameterValue(34, 0.0f, nullptr, false); // "Decay High Cut Enable"
            ASSERT_TRUE(p->setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
            const auto tail = lateTail(*p, 1.5 * time + 0.8);
            const double measured = schroederReverbTime(tail, rate);
            const double error = (measured - time) / time;
            std::printf("%s, reverb time %.1f s: measured %.3f s, error %+.1f %%\n", kind, time, measured,
                        100.0 * error);
            EXPECT_LT(std::fabs(error), 0.10);
        }
}
// The algorithm chosen before the format is set (the Reverb's default, or a restored state)
// reverberates the stream from its first sample: the switch must not wait for the first
// update pass, which would reset the late reverb 0.1 s in and drop what it had heard.
TEST(ReverbDecay, TheChosenAlgorithmHearsTheFirstSamples)
{
    const std::pair<const char*, std::function<std::unique_ptr<RoomcastProcessor>()>> kinds[] = {
        {"Reverb", [] { return std::make_unique<ReverbProcessor>(); }},
        {"Roomcast set to the network",
         []
         {
             auto p = std::make_unique<RoomcastProcessor>();
             p->setParameterValue(Reverberation::algorithm, 1.0f, nullptr, false);
             return p;
         }},
        {"Reverb set to the spectral reverb",
         []
         {
             std::unique_ptr<RoomcastProcessor> p = std::make_unique<ReverbProcessor>();
             p->setParameterValue(Reverberation::algorithm, 0.0f, nullptr, false);
             return p;
         }},
    };
    for (const auto& [kind, create] : kinds)
    {
        SCOPED_TRACE(kind);
        auto p = create();
        p->setParameterValue(Reverberation::erMute, 1.0f, nullptr, false);
        p->setParameterValue(34, 0.0f, nullptr, false); // "Decay High Cut Enable"
        ASSERT_TRUE(p->setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        EXPECT_EQ(p->getLateReverb()->getName(),
                  p->getParameterValue(Reverberation::algorithm) == 1.0f ? "FDN late reverb" : "Spectral late reverb");
        const auto tail = lateTail(*p, 3.8, false);
        const double measured = schroederReverbTime(tail, rate);
        std::printf("%s, first samples: reverb time measured %.3f s (set 2 s)\n", kind, measured);
        EXPECT_NEAR(measured, 2.0, 0.2);
    }
}
} // namespace zelvane::test
