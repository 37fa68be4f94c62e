#include "processors/restoration/VuZidProcessor.h"

#include "tests/dsp/restoration/TonalMaterial.h"
#include "tests/processors/restoration/DenoiseTestSupport.h"
#include "tests/support/RestorationMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace vuZidHumRemovalTest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
constexpr double rate = 44100.0;
// The cleaning wizard's hum switch removes this many harmonics of 50 Hz, at this sensitivity.
constexpr int wizardHarmonics = 20;
constexpr float wizardSensitivity = 50.0f;

/** Quiet music-like programme (three slowly swelling tones off the hum's harmonics, and hiss)
    under 50 Hz hum with its first humHarmonics harmonics, the same on both channels. */
Signal32 hummyMusic(int length, int humHarmonics)
{
    Signal32 signal(2, length);
    std::mt19937 random(3);
    std::normal_distribution<float> hiss(0.0f, 0.0005f);
    for (int n = 0; n < length; ++n)
    {
        const double t = n / rate;
        double v = hiss(random);
        for (const double tone : {261.6, 329.6, 392.0})
            v += 0.03 * (1.0 + 0.5 * std::sin(2.0 * M_PI * 0.7 * t + tone)) * std::sin(2.0 * M_PI * tone * t);
        for (int k = 1; k <= humHarmonics; ++k)
            v += 0.05 / k * std::sin(2.0 * M_PI * 50.0 * k * t + 0.3 * k);
        for (int c = 0; c < 2; ++c)
            signal.getWritePointer(c)[n] = static_cast<float>(v);
    }
    return signal;
}

/** The power at the hum's harmonics 1 to count of the last length samples, Hann-windowed. */
double humPower(const std::vector<float>& x, int length, int count)
{
    const size_t start = x.size() - static_cast<size_t>(length);
    double total = 0.0;
    for (int k = 1; k <= count; ++k)
    {
        double re = 0.0;
        double im = 0.0;
        for (int n = 0; n < length; ++n)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (n + 0.5) / length);
            const double phase = 2.0 * M_PI * 50.0 * k * n / rate;
            re += w * x[start + static_cast<size_t>(n)] * std::cos(phase);
            im += w * x[start + static_cast<size_t>(n)] * std::sin(phase);
        }
        total += re * re + im * im;
    }
    return total;
}

/** Channel 0 of what the processor, set up as the wizard sets it (50 Hz, wizardHarmonics,
    wizardSensitivity), gives
    for input when a chain calls it: the many-input form, 512 samples a call. */
std::vector<float> throughWizardDehum(const Signal32& input, int bypassUntil = 0, int bypassFrom = -1)
{
    VuZidProcessor p;
    p.setParameterValue(Dehummer::frequency, 50.0f, nullptr, false);
    p.setParameterValue(Dehummer::harmonics, static_cast<float>(wizardHarmonics), nullptr, false);
    p.setParameterValue(Dehummer::sensitivity, wizardSensitivity, nullptr, false);
    EXPECT_TRUE(p.setFormat(denoiseFormat(2, rate), denoiseFormat(2, rate)));
    p.setEstimatedBlockSize(512);
    p.reset();
    std::vector<float> out;
    std::vector<Signal32> outputs;
    for (int start = 0; start < input.getNumSamples(); start += 512)
    {
        const int n = std::min(512, input.getNumSamples() - start);
        Signal32 block(2, n);
        for (int c = 0; c < 2; ++c)
            std::copy_n(input.getReadPointer(c) + start, n, block.getWritePointer(c));
        const bool bypass = start < bypassUntil || (bypassFrom >= 0 && start >= bypassFrom);
        p.process(std::vector<Signal32>{block}, outputs, bypass);
        if (outputs.size() != 1u)
            return {};
        out.insert(out.end(), outputs[0].getReadPointer(0), outputs[0].getReadPointer(0) + outputs[0].getNumSamples());
    }
    return out;
}
} // namespace

// Hum with harmonics under quiet music is taken well down once the processor has settled; a
// lone 50 Hz tone is not taken for hum (the programme's own tones there pass), so it stays.
TEST(VuZidHumRemoval, TakesHumWithHarmonicsDownUnderMusicButLeavesALoneFiftyHertzTone)
{
    struct Case
    {
        int humHarmonics;
        double minimumDrop;
        double maximumDrop;
    };
    const int length = static_cast<int>(6 * rate);
    // The last two seconds: the hum is steady, so the one-block delay does not matter.
    const int window = static_cast<int>(2 * rate);
    for (const auto& c : {Case{5, 30.0, 1e9}, Case{3, 30.0, 1e9}, Case{1, -1.0, 1.0}})
    {
        SCOPED_TRACE("hum harmonics " + std::to_string(c.humHarmonics));
        const auto input = hummyMusic(length, c.humHarmonics);
        const auto out = throughWizardDehum(input);
        ASSERT_GT(out.size(), static_cast<size_t>(window));
        const std::vector<float> in(input.getReadPointer(0), input.getReadPointer(0) + length);
        const double drop =
            10.0 * std::log10(humPower(in, window, c.humHarmonics) / humPower(out, window, c.humHarmonics));
        EXPECT_GE(drop, c.minimumDrop);
        EXPECT_LE(drop, c.maximumDrop);
    }
}

float largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        largest = std::max(largest, std::abs(x[i] - x[i - 1]));
    return largest;
}

// Switching the de-hum on or off while hum plays glides from one stream to the other: the hum
// taken off leaves no step larger than the signal's own.
TEST(VuZidHumRemoval, SwitchingBypassWhileHumPlaysLeavesNoClick)
{
    const int length = static_cast<int>(5 * rate);
    const int at = 3 * 44100 / 512 * 512;
    const auto input = hummyMusic(length, 5);
    const std::vector<float> in(input.getReadPointer(0), input.getReadPointer(0) + length);
    const float ownStep = largestStep(in, 0, in.size());
    struct Case
    {
        const char* what;
        int bypassUntil;
        int bypassFrom;
    };
    for (const auto& c : {Case{"switched on", at, -1}, Case{"switched off", 0, at}})
    {
        SCOPED_TRACE(c.what);
        const auto out = throughWizardDehum(input, c.bypassUntil, c.bypassFrom);
        ASSERT_GT(out.size(), static_cast<size_t>(at));
        // The outputs of the calls just before and after the switch, and their joins.
        EXPECT_LE(largestStep(out, static_cast<size_t>(at) - 4096, static_cast<size_t>(at) + 8192), ownStep * 1.25f);
        // The switch takes effect: the hum is off after switching on, back after switching off.
        const bool onAfter = c.bypassFrom < 0;
        const double drop = 10.0 * std::log10(humPower(in, 44100, 5) / humPower(out, 44100, 5));
        if (onAfter)
        {
            EXPECT_GT(drop, 20.0);
        }
        else
            EXPECT_NEAR(drop, 0.0, 0.1);
    }
}
// As the wizard's switch sets it, at 48 kHz and 512 samples a call: mains hum of twenty
// harmonics over a noisy programme is taken 20 dB down when steady and 10 dB when it drifts by
// half a hertz either side; clean music, with its bass on notes round 50 Hz, passes untouched.
TEST(VuZidHumRemoval, TheWizardsSettingTakesSteadyAndDriftingHumOffAndLeavesCleanMusic)
{
    namespace material = zelvane::test::material;
    constexpr double rate48k = 48000.0;
    const auto length = static_cast<size_t>(12 * rate48k);
    // Scored from the fourth second on: the tracker has found the hum by then.
    const auto from = static_cast<size_t>(4 * rate48k);
    const auto noisyTone =
        material::scaledToSnr(material::tone(1000.0, 0.02, rate48k, length), material::pinkNoise(5, length), -10.0);
    struct Case
    {
        const char* what;
        material::Samples clean;
        double drift;
        double minimumRemoved;
    };
    const Case cases[] = {{"steady hum", noisyTone, 0.0, 20.0},
                          {"hum drifting 0.5 Hz", noisyTone, 0.5, 10.0},
                          {"bass music", material::bassMusic(61, rate48k, length), -1.0, 0.0},
                          {"held chords", material::sustainedMusic(62, rate48k, length), -1.0, 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool hummed = c.drift >= 0.0;
        const auto input =
            hummed ? material::add(c.clean, material::hum(50.0, 20, 0.05, c.drift, rate48k, length)) : c.clean;
        VuZidProcessor p;
        p.setParameterValue(Dehummer::frequency, 50.0f, nullptr, false);
        p.setParameterValue(Dehummer::harmonics, static_cast<float>(wizardHarmonics), nullptr, false);
        p.setParameterValue(Dehummer::sensitivity, wizardSensitivity, nullptr, false);
        ASSERT_TRUE(p.setFormat(denoiseFormat(1, rate48k), denoiseFormat(1, rate48k)));
        const auto out = metrics::processAligned(p, {input}, 512).front();
        if (hummed)
        {
            EXPECT_GE(metrics::snrDb(c.clean, out, from) - metrics::snrDb(c.clean, input, from), c.minimumRemoved);
        }
        else
            EXPECT_GT(metrics::siSdrDb(c.clean, out, from), 40.0);
    }
}
} // namespace vuZidHumRemovalTest
