#include "dsp/restoration/dehum/Dehummer.h"

#include "dsp/blocks/FftPlanner.h"

#include "core/streams/MemoryStream.h"

#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/dsp/restoration/TonalMaterial.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace dehummerTest
{
using velmor::audio::Dehummer;
using velmor::audio::Signal32;
namespace material = zelvane::test::material;
namespace metrics = zelvane::test::metrics;
using zelvane::test::defaultFormat;

namespace
{
constexpr double rate48k = 48000.0;

struct SizeCase
{
    double rate;
    int block;
};

Dehummer& configured(Dehummer& d, int channels, double rate, int harmonicCount)
{
    EXPECT_TRUE(d.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
    d.setParameterValue(Dehummer::harmonics, static_cast<float>(harmonicCount), nullptr, false);
    return d;
}

/** The SNR gained (dB, from the sample given on) by the wizard's hum switch on clean material
    under which a hum of 20 harmonics drifts by 0.2 Hz either side of 50.3 Hz, 20 dB down. */
double wizardGainOnDriftingHum(const material::Samples& clean, size_t from, double drift = 0.2)
{
    const auto unit = material::hum(50.3, 20, 1.0, drift, rate48k, clean.size());
    const auto hummed = material::add(clean, material::scaledToSnr(clean, unit, 20.0));
    Dehummer d;
    configured(d, 1, rate48k, 20);
    d.setParameterValue(Dehummer::sensitivity, 50.0f, nullptr, false);
    const auto out = metrics::processAligned(d, {hummed})[0];
    return metrics::snrDb(clean, out, from) - metrics::snrDb(clean, hummed, from);
}

/** Pink noise with 50 Hz hum of six harmonics. */
struct HumCase
{
    material::Samples clean;
    material::Samples hummed;
};

HumCase humOnNoise(size_t length)
{
    HumCase c;
    c.clean = material::scaledToSnr(material::tone(1000.0, 0.1, rate48k, length), material::pinkNoise(3, length), -6.0);
    c.hummed = material::add(c.clean, material::hum(50.0, 6, 0.1, 0.0, rate48k, length));
    return c;
}
/** Hum whose fundamental glides linearly from `from` to `to` Hz, harmonics falling by 1/h. */
material::Samples glidingHum(double from, double to, int harmonics, double amplitude, double rate, size_t length)
{
    material::Samples out(length);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        phase += 2.0 * material::pi * (from + (to - from) * static_cast<double>(i) / length) / rate;
        double sum = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            sum += std::sin(h * phase) / h;
        out[i] = static_cast<float>(amplitude * sum);
    }
    return out;
}

struct HumRemovalCase
{
    const char* name;
    double from, to; // the hum's fundamental glides between these, in Hz
    int harmonics;
    double seconds;
    double removedDb; // hum energy over what is left of it and of the noise changed, at least
};
} // namespace

TEST(Dehummer, BlockSizeIsTheDelayUnlessNotching)
{
    const SizeCase cases[] = {{22050.0, 1024}, {32000.0, 1024}, {44100.0, 2048}, {48000.0, 2048}, {96000.0, 4096}};
    for (const auto& c : cases)
    {
        Dehummer d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, c.rate), defaultFormat(1, c.rate)));
        EXPECT_EQ(d.getProcessingInfo().processingDelay, c.block) << c.rate;
        d.setParameterValue(Dehummer::notchFilter, 1.0f, nullptr, false);
        EXPECT_EQ(d.getProcessingInfo().processingDelay, 0) << c.rate;
    }
    EXPECT_EQ(Dehummer().getName(), "VuZid 2");
    Dehummer d;
    EXPECT_FALSE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(2, rate48k)));
    EXPECT_FALSE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, 44100.0)));
}

TEST(Dehummer, BothModesRemoveHumFromNoise)
{
    const auto c = humOnNoise(6 * 48000);
    const size_t settled = 48000;
    for (bool notch : {false, true})
    {
        Dehummer d;
        configured(d, 1, rate48k, 6);
        d.setParameterValue(Dehummer::notchFilter, notch ? 1.0f : 0.0f, nullptr, false);
        const auto out = metrics::processAligned(d, {c.hummed})[0];
        const double before = metrics::snrDb(c.clean, c.hummed, settled);
        const double after = metrics::snrDb(c.clean, out, settled);
        EXPECT_GT(after - before, 4.0) << (notch ? "notch " : "sinusoidal ") << before << " -> " << after;
    }
}

TEST(Dehummer, NotchModeReturnsEveryBlockAtOnce)
{
    Dehummer d;
    configured(d, 2, rate48k, 3);
    d.setParameterValue(Dehummer::notchFilter, 1.0f, nullptr, false);
    for (int n : {1, 100, 2048, 5000})
        EXPECT_EQ(d.process(zelvane::test::noise(2, n, 4), false).getNumSamples(), n);
}

TEST(Dehummer, SoloAndNormalOutputsAddUpToTheInput)
{
    const auto c = humOnNoise(3 * 48000);
    for (bool notch : {false, true})
    {
        std::vector<material::Samples> outs;
        for (bool solo : {false, true})
        {
            Dehummer d;
            configured(d, 1, rate48k, 6);
            d.setParameterValue(Dehummer::notchFilter, notch ? 1.0f : 0.0f, nullptr, false);
            d.setParameterValue(Dehummer::soloHum, solo ? 1.0f : 0.0f, nullptr, false);
            outs.push_back(metrics::processAligned(d, {c.hummed})[0]);
        }
        EXPECT_GT(metrics::snrDb(c.hummed, material::add(outs[0], outs[1])), 100.0) << notch;
    }
}

// Bypass returns the input delayed by the reported block, so switching keeps the timing.
TEST(Dehummer, BypassKeepsTheReportedDelay)
{
    const auto c = humOnNoise(48000);
    Dehummer d;
    configured(d, 1, rate48k, 6);
    const int delay = d.getProcessingInfo().processingDelay;
    material::Samples out;
    for (size_t start = 0; start < c.hummed.size(); start += 1000)
    {
        Signal32 block(1, 1000);
        std::copy(c.hummed.begin() + static_cast<long>(start), c.hummed.begin() + static_cast<long>(start) + 1000,
                  block.getWritePointer(0));
        const auto result = d.process(block, true);
        out.insert(out.end(), result.getReadPointer(0), result.getReadPointer(0) + result.getNumSamples());
    }
    ASSERT_GE(out.size() + static_cast<size_t>(delay), c.hummed.size());
    ASSERT_LT(out.size(), c.hummed.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), c.hummed.begin()));
}

// A tone gliding below the range of "Frequency" must not take the tracker with it: below it a
// period outgrows the block.
TEST(Dehummer, TrackerStaysWithinTheFrequencyRange)
{
    const double rate = 22050.0;
    Dehummer d;
    configured(d, 1, rate, 2);
    d.setParameterValue(Dehummer::frequency, 40.0f, nullptr, false);
    d.setParameterValue(Dehummer::adaptivity, 80.0f, nullptr, false);
    double phase = 0.0;
    float lowest = 1000.0f;
    const int block = 1024;
    for (int b = 0; b < static_cast<int>(20 * rate) / block; ++b)
    {
        Signal32 x(1, block);
        for (int i = 0; i < block; ++i)
        {
            const double t = (b * block + i) / rate;
            phase += 2.0 * material::pi * std::max(10.0, 40.0 - 2.0 * t) / rate;
            x.getWritePointer(0)[i] = static_cast<float>(0.5 * std::sin(phase));
        }
        d.process(x, false);
        lowest = std::min(lowest, d.getTrackedFundamental());
    }
    EXPECT_GE(lowest, 40.0f);
}

// Export blocks are far longer than the analysis hop; the queue must not keep them.
TEST(Dehummer, LongBlocksDoNotPileUpForAnalysis)
{
    Dehummer d;
    configured(d, 2, rate48k, 6);
    for (int b = 0; b < 20; ++b)
    {
        d.process(zelvane::test::noise(2, 65536, static_cast<unsigned>(b)), false);
        EXPECT_LT(d.getNumQueuedForAnalysis(), 4096) << b;
    }
}

// The synthesis must stay locked to the hum over long streams: it cancels as well after an
// hour as it does after ten seconds.
TEST(Dehummer, HumIsStillCancelledAfterAnHour)
{
    const double rate = 8000.0;
    const int period = 160; // 50 Hz
    Dehummer d;
    configured(d, 1, rate, 6);
    const int block = 4000;
    const int64_t blocks = static_cast<int64_t>(3600 * rate) / block;
    const int64_t measured = 20;
    const int64_t early = static_cast<int64_t>(10 * rate) / block;
    double inEnergy[2] = {0.0, 0.0};
    double outEnergy[2] = {0.0, 0.0};
    int64_t position = 0;
    for (int64_t b = 0; b < blocks; ++b)
    {
        Signal32 x(1, block);
        for (int i = 0; i < block; ++i)
        {
            const double phase = 2.0 * material::pi * static_cast<double>((position + i) % period) / period;
            double sum = 0.0;
            for (int h = 1; h <= 6; ++h)
                sum += 0.2 * std::sin(h * phase) / h;
            x.getWritePointer(0)[i] = static_cast<float>(sum);
        }
        position += block;
        const auto y = d.process(x, false);
        const int span = b >= blocks - measured ? 1 : (b >= early && b < early + measured ? 0 : -1);
        if (span < 0)
            continue;
        for (int i = 0; i < block; ++i)
        {
            inEnergy[span] += static_cast<double>(x.getReadPointer(0)[i]) * x.getReadPointer(0)[i];
            if (i < y.getNumSamples())
                outEnergy[span] += static_cast<double>(y.getReadPointer(0)[i]) * y.getReadPointer(0)[i];
        }
    }
    const double afterSeconds = 10.0 * std::log10(outEnergy[0] / inEnergy[0]);
    const double afterAnHour = 10.0 * std::log10(outEnergy[1] / inEnergy[1]);
    EXPECT_LT(afterSeconds, -30.0);
    EXPECT_LT(afterAnHour, afterSeconds + 1.0);
}

TEST(Dehummer, AutoFineTuneTakesTheEstimateOnceAndSwitchesOff)
{
    Dehummer d;
    configured(d, 1, rate48k, 1);
    d.setParameterValue(Dehummer::adaptivity, 0.0f, nullptr, false);
    const auto hum = material::hum(50.4, 1, 0.3, 0.0, rate48k, 2 * 48000);
    const int block = 2048;
    for (size_t start = 0; start + block <= hum.size(); start += block)
    {
        if (start == 24 * block)
            d.setParameterValue(Dehummer::autoFineTune, 1.0f, nullptr, false);
        Signal32 x(1, block);
        std::copy(hum.begin() + static_cast<long>(start), hum.begin() + static_cast<long>(start) + block,
                  x.getWritePointer(0));
        d.process(x, false);
    }
    EXPECT_EQ(d.getParameterValue(Dehummer::autoFineTune), 0.0f);
    EXPECT_NEAR(d.getParameterValue(Dehummer::frequency), 50.4f, 0.05f);
    // With "Adaptivity" 0 the tracker then settles on the new "Frequency".
    EXPECT_NEAR(d.getTrackedFundamental(), d.getParameterValue(Dehummer::frequency), 0.01f);
}

TEST(Dehummer, RestoredFineTuneRequestsNothing)
{
    Dehummer source;
    source.setParameterValue(Dehummer::autoFineTune, 1.0f, nullptr, false);
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    ASSERT_TRUE(source.saveState(stream));
    stream->setPosition(0);
    Dehummer d;
    configured(d, 1, rate48k, 1);
    ASSERT_TRUE(d.loadState(stream));
    EXPECT_EQ(d.getParameterValue(Dehummer::autoFineTune), 1.0f);
    metrics::processAligned(d, {material::hum(53.0, 1, 0.3, 0.0, rate48k, 48000)});
    EXPECT_EQ(d.getParameterValue(Dehummer::autoFineTune), 0.0f);
    EXPECT_EQ(d.getParameterValue(Dehummer::frequency), 50.0f);
}

// In pink noise a single frame's estimate of the fundamental scatters by most of a hertz; the
// 20th harmonic must stay within a small fraction of that. At the defaults ("Frequency" 50)
// the hum is found and removed, steady or drifting, without eating into the noise around it.
TEST(Dehummer, HumOnPinkNoiseIsRemovedAtTheDefaults)
{
    const HumRemovalCase cases[] = {
        {"steady 50.3 Hz", 50.3, 50.3, 20, 20.0, 19.0},
        {"6 harmonics", 50.3, 50.3, 6, 20.0, 19.0},
        {"drifting 49.8 to 50.4 Hz", 49.8, 50.4, 20, 60.0, 18.0},
    };
    for (const auto& c : cases)
    {
        const auto length = static_cast<size_t>(c.seconds * rate48k);
        const auto noise = material::pinkNoise(36, length);
        const auto clean = material::scaledToSnr(material::tone(1000.0, 0.02, rate48k, length), noise, -10.0);
        const auto hum = glidingHum(c.from, c.to, c.harmonics, 0.05, rate48k, length);
        Dehummer d;
        configured(d, 1, rate48k, c.harmonics);
        const auto out = metrics::processAligned(d, {material::add(clean, hum)})[0];
        const size_t settled = 2 * 48000;
        material::Samples left(length);
        for (size_t i = 0; i < length; ++i)
            left[i] = out[i] - clean[i];
        const double removed = 10.0 * std::log10(material::energy(hum, settled) / material::energy(left, settled));
        EXPECT_GT(removed, c.removedDb) << c.name;
        if (c.from == c.to)
        {
            const double harmonicsRemoved =
                10.0 * std::log10(metrics::harmonicPower(hum, c.from, c.harmonics, rate48k, settled) /
                                  metrics::harmonicPower(left, c.from, c.harmonics, rate48k, settled));
            EXPECT_GT(harmonicsRemoved, 30.0) << c.name;
        }

        // The noise alone comes through nearly untouched.
        Dehummer alone;
        configured(alone, 1, rate48k, c.harmonics);
        EXPECT_GT(metrics::snrDb(clean, metrics::processAligned(alone, {clean})[0], settled), 20.0) << c.name;
        // With nothing to follow the tracker stays near "Frequency".
        EXPECT_NEAR(alone.getTrackedFundamental(), 50.0f, 0.3f) << c.name;
    }
}

// Once running, a block allocates nothing in either mode, soloed, in mid/side, bypassed and
// while a fine-tune is taken, as long as the caller lets go of the previous output.
TEST(Dehummer, ProcessingAllocatesNothingOnceRunning)
{
    struct Case
    {
        const char* what;
        bool notch;
        bool solo;
        bool midSide;
        bool bypass;
        bool fineTune;
    };
    const Case cases[] = {{"re-synthesis", false, false, false, false, false},
                          {"notches", true, false, false, false, false},
                          {"solo notches", true, true, false, false, false},
                          {"mid/side re-synthesis", false, false, true, false, false},
                          {"bypass", false, false, false, true, false},
                          {"fine-tune", false, false, false, false, true}};
    const size_t length = 48000;
    const auto left =
        material::add(material::pinkNoise(5, length), material::hum(50.2, 20, 0.05, 0.0, rate48k, length));
    const auto right =
        material::add(material::whiteNoise(6, length), material::hum(50.2, 20, 0.03, 0.0, rate48k, length));
    for (const auto& c : cases)
    {
        Dehummer d;
        configured(d, 2, rate48k, 20);
        d.setParameterValue(Dehummer::notchFilter, c.notch ? 1.0f : 0.0f, nullptr, false);
        d.setParameterValue(Dehummer::soloHum, c.solo ? 1.0f : 0.0f, nullptr, false);
        d.setParameterValue(Dehummer::msMode, c.midSide ? 1.0f : 0.0f, nullptr, false);
        Signal32 block(2, 1000);
        const auto run = [&](int blocks)
        { zelvane::test::processLoopedStereo(d, block, left, right, blocks, c.bypass); };
        run(20);
        // The editor's copy may be held meanwhile: the processing writes its own.
        const Signal32 held = d.getHumSpectrum();
        ASSERT_FALSE(held.isEmpty());
        if (c.fineTune)
            d.setParameterValue(Dehummer::autoFineTune, 1.0f, nullptr, false);
        EXPECT_EQ(zelvane::test::allocationsDuring([&] { run(30); }), 0) << c.what;
        EXPECT_EQ(d.getParameterValue(Dehummer::autoFineTune), 0.0f) << c.what;
    }
}

// A format plans only the forward transforms the processing runs: the presence spectrum's whole
// span only while the harmonics asked for reach beyond the decimated band (at 8 kHz there is no
// band), and the analysis frame's own only for the notches. Harmonics or notches asked for after
// the format plan theirs then, and work as when asked for before it; the processing plans nothing.
TEST(Dehummer, PlansOnlyTheTransformsItRuns)
{
    using velmor::audio::FftPlanner;
    struct Case
    {
        double rate;
        int harmonics;
        bool notch;
        long plans; // by setFormat and the settings after it
    };
    const Case cases[] = {{rate48k, 20, false, 1}, {rate48k, 40, false, 2}, {44100.0, 40, false, 1},
                          {8000.0, 20, false, 1},  {rate48k, 20, true, 2},  {8000.0, 20, true, 2}};
    for (const auto& c : cases)
    {
        const size_t length = static_cast<size_t>(2 * c.rate);
        const auto hummed =
            material::add(material::pinkNoise(9, length), material::hum(50.3, c.harmonics, 0.05, 0.0, c.rate, length));
        Dehummer before;
        before.setParameterValue(Dehummer::frequency, 50.3f, nullptr, false);
        before.setParameterValue(Dehummer::harmonics, static_cast<float>(c.harmonics), nullptr, false);
        before.setParameterValue(Dehummer::notchFilter, c.notch ? 1.0f : 0.0f, nullptr, false);
        ASSERT_TRUE(before.setFormat(defaultFormat(1, c.rate), defaultFormat(1, c.rate)));
        const auto expected = metrics::processAligned(before, {hummed})[0];
        const long planned = FftPlanner::getPlanCount();
        Dehummer after;
        after.setParameterValue(Dehummer::frequency, 50.3f, nullptr, false);
        configured(after, 1, c.rate, c.harmonics);
        after.setParameterValue(Dehummer::notchFilter, c.notch ? 1.0f : 0.0f, nullptr, false);
        const std::string what = std::to_string(c.rate) + " Hz, " + std::to_string(c.harmonics) + " harmonics" +
                                 (c.notch ? ", notches" : "");
        EXPECT_EQ(FftPlanner::getPlanCount() - planned, c.plans) << what;
        const auto out = metrics::processAligned(after, {hummed})[0];
        EXPECT_EQ(FftPlanner::getPlanCount() - planned, c.plans) << what << ": the processing planned";
        EXPECT_TRUE(out == expected) << what;
    }
}

// A fine-tune is told on the thread that asks for it, never from inside process.
TEST(Dehummer, FineTuneNotifiesOnlyWhenAsked)
{
    Dehummer d;
    configured(d, 1, rate48k, 1);
    zelvane::test::ProcessNotificationListener listener;
    d.addListener(&listener);
    const auto hum = material::hum(50.4, 1, 0.3, 0.0, rate48k, 48000);
    Signal32 x(1, 48000);
    std::copy(hum.begin(), hum.end(), x.getWritePointer(0));
    d.process(x, false);
    d.setParameterValue(Dehummer::autoFineTune, 1.0f, nullptr, false);
    listener.processWatched(d, x);
    EXPECT_EQ(listener.duringProcess, 0);
    ASSERT_EQ(d.getParameterValue(Dehummer::autoFineTune), 0.0f);
    listener.deliverPendingFrom(d);
    const std::vector<std::pair<int, float>> expected = {
        {Dehummer::frequency, d.getParameterValue(Dehummer::frequency)}, {Dehummer::autoFineTune, 0.0f}};
    EXPECT_EQ(listener.changes, expected);
    EXPECT_NE(d.getParameterValue(Dehummer::frequency), 50.0f);
    listener.deliverPendingFrom(d);
    EXPECT_TRUE(listener.changes.empty());
    d.removeListener(&listener);
}

// Without hum either mode leaves the programme alone, even its tones at the harmonics'
// frequencies: a 1 kHz sine (the 20th harmonic of 50 Hz) loses less than 0.1 dB, speech keeps a
// high SI-SDR, and so do held chords through the notches (the re-synthesis still takes partials
// of chords that happen to lie by three harmonics for hum). Under hum the same settings remove it.
TEST(Dehummer, OnlyHumThatIsThereIsRemoved)
{
    const size_t length = 6 * 48000;
    const size_t settled = 48000;
    struct Case
    {
        const char* what;
        material::Samples programme;
        double leastSiSdr;
        bool notchesOnly;
    };
    const Case cases[] = {{"1 kHz sine", material::tone(1000.0, 0.5, rate48k, length), 40.0, false},
                          {"held chords", material::sustainedMusic(7, rate48k, length), 30.0, true},
                          {"speech", material::speech("Hum must not take the voice with it.", rate48k), 30.0, false}};
    const auto sine = material::tone(1000.0, 0.5, rate48k, length);
    const auto hummed = material::add(sine, material::hum(50.0, 20, 0.05, 0.0, rate48k, length));
    for (bool notch : {true, false})
    {
        const char* mode = notch ? " (notches)" : " (re-synthesis)";
        for (const auto& c : cases)
        {
            if (c.programme.size() < 2 * settled || (c.notchesOnly && !notch))
                continue; // no speech without espeak-ng
            Dehummer d;
            configured(d, 1, rate48k, 20);
            d.setParameterValue(Dehummer::notchFilter, notch ? 1.0f : 0.0f, nullptr, false);
            const auto out = metrics::processAligned(d, {c.programme})[0];
            const double kept =
                10.0 * std::log10(material::energy(out, settled) / material::energy(c.programme, settled));
            EXPECT_GT(kept, -0.1) << c.what << mode;
            EXPECT_GT(metrics::siSdrDb(c.programme, out, settled), c.leastSiSdr) << c.what << mode;
        }
        Dehummer d;
        configured(d, 1, rate48k, 20);
        d.setParameterValue(Dehummer::notchFilter, notch ? 1.0f : 0.0f, nullptr, false);
        const auto out = metrics::processAligned(d, {hummed})[0];
        EXPECT_LT(metrics::harmonicPower(out, 50.0, 10, rate48k, settled),
                  0.1 * metrics::harmonicPower(hummed, 50.0, 10, rate48k, settled))
            << mode;
    }
}
// Under held chords or piano the programme's partials lie beside the hum's harmonics: they
// must not steer the tracker off the hum, nor the removal into the music. Drifting hum 20 dB
// below the programme; the defaults never leave the result worse than the input.
TEST(Dehummer, ProgrammeBesideTheHarmonicsIsNotHarmed)
{
    struct Case
    {
        const char* name;
        material::Samples clean;
    };
    const size_t length = 20 * 48000;
    const Case cases[] = {
        {"held chords", material::sustainedMusic(41, rate48k, length)},
        {"piano", material::decayingPiano(42, rate48k, length, 1.0)},
    };
    for (const auto& c : cases)
    {
        const auto unit = material::hum(50.3, 20, 1.0, 0.2, rate48k, length);
        const double scale = std::sqrt(material::energy(c.clean) / material::energy(unit)) / 10.0;
        auto hummed = c.clean;
        for (size_t i = 0; i < length; ++i)
            hummed[i] += static_cast<float>(scale) * unit[i];
        Dehummer d;
        configured(d, 1, rate48k, 20);
        d.setParameterValue(Dehummer::frequency, 50.3f, nullptr, false);
        const auto out = metrics::processAligned(d, {hummed})[0];
        const size_t from = 48000;
        EXPECT_GT(metrics::siSdrDb(c.clean, out, from), metrics::siSdrDb(c.clean, hummed, from) - 0.5) << c.name;
    }
}

// Under held chords over a bass line the programme's partials crowd the spectrum around every
// harmonic, 20 dB above the hum: the hum must still be found there and taken off, and the music
// come out closer to the clean one than it went in.
TEST(Dehummer, HumUnderHeldChordsIsFound)
{
    struct Case
    {
        uint32_t seed;
        double fundamental, drift; // Hz
        float frequency;           // "Frequency"
    };
    const Case cases[] = {
        {37, 50.3, 0.0, 50.3f}, {41, 50.3, 0.2, 50.3f}, {43, 60.0, 0.0, 60.0f}, {37, 50.0, 0.0, 50.0f}};
    const size_t length = 12 * 48000;
    const size_t from = 2 * 48000;
    for (const auto& c : cases)
    {
        const auto clean = material::sustainedMusic(c.seed, rate48k, length);
        const auto unit = material::hum(c.fundamental, 20, 1.0, c.drift, rate48k, length);
        const auto hummed = material::add(clean, material::scaledToSnr(clean, unit, 20.0));
        Dehummer d;
        configured(d, 1, rate48k, 20);
        d.setParameterValue(Dehummer::frequency, c.frequency, nullptr, false);
        const auto out = metrics::processAligned(d, {hummed})[0];
        material::Samples before(length);
        material::Samples after(length);
        for (size_t i = 0; i < length; ++i)
        {
            before[i] = hummed[i] - clean[i];
            after[i] = out[i] - clean[i];
        }
        const double removed = 10.0 * std::log10(metrics::harmonicPower(before, c.fundamental, 20, rate48k, from) /
                                                 metrics::harmonicPower(after, c.fundamental, 20, rate48k, from));
        EXPECT_GT(removed, 6.0) << c.seed << ", " << c.fundamental << " Hz";
        EXPECT_GT(metrics::siSdrDb(clean, out, from), metrics::siSdrDb(clean, hummed, from) + 3.0)
            << c.seed << ", " << c.fundamental << " Hz";
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
namespace
{
/** Hum whose fundamental swings sinusoidally by `swing` Hz about `centre` every `period` s,
    harmonics falling by 1/h. */
material::Samples swingingHum(double centre, double swing, double period, int harmonics, double rate, size_t length)
{
    material::Samples out(length);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * material::pi * (centre + swing * std::sin(2.0 * material::pi * t / period)) / rate;
        double sum = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            sum += std::sin(h * phase) / h;
        out[i] = static_cast<float>(0.1 * sum);
    }
    return out;
}

struct Setting
{
    int parameter;
    float value;
};

/** The swinging hum's energy over what is left of it, in dB, from the third second on, on pink
    noise 30 dB below it, at the defaults but for "Frequency" 50 and the settings given. */
double swingRemovedDb(double swing, double period, int harmonics, std::initializer_list<Setting> settings)
{
    const auto length = static_cast<size_t>(8 * rate48k);
    const auto hum = swingingHum(50.0, swing, period, harmonics, rate48k, length);
    const auto clean = material::scaledToSnr(hum, material::pinkNoise(9, length), 30.0);
    Dehummer d;
    configured(d, 1, rate48k, harmonics);
    for (const auto& s : settings)
        d.setParameterValue(s.parameter, s.value, nullptr, false);
    const auto out = metrics::processAligned(d, {material::add(clean, hum)})[0];
    material::Samples left(length);
    for (size_t i = 0; i < length; ++i)
        left[i] = out[i] - clean[i];
    const size_t settled = 2 * 48000;
    return 10.0 * std::log10(material::energy(hum, settled) / material::energy(left, settled));
}
} // namespace

// A fundamental swinging by a few tenths of a hertz within seconds moves its tenth harmonic by
// hertz: the removal must follow the hum's phase, not only its mean frequency.
TEST(Dehummer, SwingingHumIsFollowed)
{
    struct Case
    {
        double swing, period;
        int harmonics;
        double removedDb;
    };
    const Case cases[] = {{0.3, 4.0, 10, 10.0}, {0.3, 8.0, 10, 18.0}, {0.2, 4.0, 20, 11.0}, {0.0, 4.0, 10, 40.0}};
    for (const auto& c : cases)
        EXPECT_GT(swingRemovedDb(c.swing, c.period, c.harmonics, {}), c.removedDb)
            << c.swing << " Hz every " << c.period << " s, " << c.harmonics << " harmonics";
}

// Each control of the re-synthesis keeps a clear effect on swinging hum: without "Adaptivity"
// nothing follows the swing, and slowly little; with "Sensitivity" 0 no harmonic counts as
// steady, so neither the synthesis nor the tracker follows it; fewer harmonics, or only the odd
// ones, leave the others.
TEST(Dehummer, ReSynthesisControlsKeepTheirEffect)
{
    const double atDefaults = swingRemovedDb(0.3, 4.0, 10, {});
    struct Case
    {
        const char* what;
        Setting setting;
        double leastLossDb;
    };
    const Case cases[] = {{"Adaptivity 0", {Dehummer::adaptivity, 0.0f}, 8.0},
                          {"Adaptivity 2", {Dehummer::adaptivity, 2.0f}, 0.5},
                          {"Sensitivity 0", {Dehummer::sensitivity, 0.0f}, 3.0},
                          {"Harmonics 5", {Dehummer::harmonics, 5.0f}, 2.0},
                          {"Odd Harmonics", {Dehummer::oddHarmonics, 1.0f}, 6.0}};
    for (const auto& c : cases)
        EXPECT_LT(swingRemovedDb(0.3, 4.0, 10, {c.setting}), atDefaults - c.leastLossDb) << c.what;
}
} // namespace dehummerTest

namespace dehummerTest
{
namespace
{
/** Hum at `from` Hz that, after `holdSeconds`, glides linearly to `to` Hz by the end; harmonics
    fall by 1/h. */
material::Samples humDriftingAfter(double from, double to, double holdSeconds, int harmonics, double amplitude,
                                   size_t length)
{
    material::Samples out(length);
    const auto hold = static_cast<size_t>(holdSeconds * rate48k);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double f = i < hold ? from : from + (to - from) * static_cast<double>(i - hold) / (length - hold);
        phase += 2.0 * material::pi * f / rate48k;
        double sum = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            sum += std::sin(h * phase) / h;
        out[i] = static_cast<float>(amplitude * sum);
    }
    return out;
}
} // namespace

// On a steady hum the measurements' noise alone moves the tracked fundamental, and what it
// wanders shows twenty times over at the 20th harmonic: it must hold still there (within half a
// thousandth of a hertz or so), yet follow a hum that starts drifting after a steady stretch.
TEST(Dehummer, TrackerHoldsStillOnASteadyHumAndFollowsADrift)
{
    struct Case
    {
        const char* name;
        double to;             // the hum holds 50.3 Hz for 10 s, then glides to this by 20 s
        double largestScatter; // of the tracked fundamental over the last 8 s, in Hz
        double removedDb;      // hum energy over what is left of it over the last 8 s, at least
    };
    const Case cases[] = {{"steady", 50.3, 0.0015, 21.0}, {"drifting after 10 s", 50.6, 0.2, 20.0}};
    const size_t length = 20 * 48000;
    const size_t from = 12 * 48000;
    const size_t settledBy = 4 * 48000;
    const auto noise = material::pinkNoise(36, length);
    const auto clean = material::scaledToSnr(material::tone(1000.0, 0.02, rate48k, length), noise, -10.0);
    for (const auto& c : cases)
    {
        const auto hum = humDriftingAfter(50.3, c.to, 10.0, 20, 0.05, length);
        const auto hummed = material::add(clean, hum);
        Dehummer d;
        configured(d, 1, rate48k, 20);
        d.setParameterValue(Dehummer::frequency, 50.3f, nullptr, false);
        // Whatever the processor holds back comes first, so the output stays aligned.
        const int block = 2048;
        material::Samples out;
        std::vector<double> tracked;
        // Both hold 50.3 Hz at first, which the tracker should take for steady within a second.
        double earlyError = 0.0;
        int earlyBlocks = 0;
        for (size_t start = 0; start + block <= length; start += block)
        {
            Signal32 x(1, block);
            std::copy_n(hummed.begin() + static_cast<long>(start), block, x.getWritePointer(0));
            const auto y = d.process(x, false);
            out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumSamples());
            if (start >= from)
                tracked.push_back(d.getTrackedFundamental());
            if (start >= 48000 && start < settledBy)
            {
                earlyError += std::pow(d.getTrackedFundamental() - 50.3, 2.0);
                ++earlyBlocks;
            }
        }
        double mean = 0.0;
        for (double f : tracked)
            mean += f / static_cast<double>(tracked.size());
        double scatter = 0.0;
        for (double f : tracked)
            scatter += (f - mean) * (f - mean) / static_cast<double>(tracked.size());
        double humEnergy = 0.0;
        double left = 0.0;
        for (size_t i = from; i < out.size(); ++i)
        {
            humEnergy += static_cast<double>(hum[i]) * hum[i];
            left += (static_cast<double>(out[i]) - clean[i]) * (static_cast<double>(out[i]) - clean[i]);
        }
        EXPECT_LT(std::sqrt(scatter), c.largestScatter) << c.name;
        EXPECT_LT(std::sqrt(earlyError / earlyBlocks), 0.0035) << c.name << ": off 50.3 Hz from 1 s to 4 s (rms)";
        EXPECT_GT(10.0 * std::log10(humEnergy / left), c.removedDb) << c.name;
        EXPECT_NEAR(d.getTrackedFundamental(), c.to, 0.03) << c.name;
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// Right after a reset the harmonics' measurements average the blocks seen so far evenly rather
// than hold on to the first block: the hum taken off in the first second lies close to the hum,
// not to the first block's noise.
TEST(Dehummer, HumIsMeasuredCloselyFromTheStart)
{
    struct Case
    {
        uint32_t seed;
        double fundamental; // Hz
        double snr;         // the tone over the pink noise, dB
        double wrongDb;     // the error of the hum taken off over 0.25-1 s, over the hum, at most
    };
    const Case cases[] = {{36, 50.3, -10.0, -17.0},
                          {3, 50.3, -10.0, -14.0},
                          {7, 60.0, -10.0, -18.5},
                          {11, 50.0, -6.0, -21.5},
                          {36, 50.3, -16.0, -9.0}};
    const size_t length = 2 * 48000;
    const auto from = static_cast<size_t>(0.25 * rate48k);
    const auto to = static_cast<size_t>(rate48k);
    for (const auto& c : cases)
    {
        const auto noise = material::pinkNoise(c.seed, length);
        const auto clean = material::scaledToSnr(material::tone(1000.0, 0.02, rate48k, length), noise, c.snr);
        const auto hum = material::hum(c.fundamental, 20, 0.05, 0.0, rate48k, length);
        const auto hummed = material::add(clean, hum);
        Dehummer d;
        configured(d, 1, rate48k, 20);
        d.setParameterValue(Dehummer::frequency, static_cast<float>(c.fundamental), nullptr, false);
        const auto out = metrics::processAligned(d, {hummed})[0];
        double wrong = 0.0;
        double there = 0.0;
        for (size_t i = from; i < to; ++i)
        {
            const double e = (static_cast<double>(hummed[i]) - out[i]) - hum[i];
            wrong += e * e;
            there += static_cast<double>(hum[i]) * hum[i];
        }
        EXPECT_LT(10.0 * std::log10(wrong / there), c.wrongDb)
            << "seed " << c.seed << ", " << c.fundamental << " Hz, " << c.snr << " dB";
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// A bass holding notes on and near 49 Hz (with its own harmonics, chords and drums above it) is
// no hum, however few harmonics are removed: at the defaults (one harmonic, 50 Hz) and with 6
// the music passes untouched, while hum with its overtones under the same settings is found.
TEST(Dehummer, BassNearTheMainsIsNoHum)
{
    const size_t length = 12 * 48000;
    const size_t from = 48000;
    for (const uint32_t seed : {42u, 1042u, 2042u})
        for (const int harmonicCount : {1, 6})
        {
            const auto music = material::bassMusic(seed, rate48k, length);
            Dehummer d;
            configured(d, 1, rate48k, harmonicCount);
            const auto out = metrics::processAligned(d, {music})[0];
            EXPECT_GT(metrics::siSdrDb(music, out, from), 40.0)
                << "seed " << seed << ", " << harmonicCount << " harmonics";
        }
    const auto noise =
        material::scaledToSnr(material::tone(1000.0, 0.02, rate48k, length), material::pinkNoise(36, length), -10.0);
    const auto hum = material::hum(50.3, 6, 0.05, 0.0, rate48k, length);
    Dehummer d;
    configured(d, 1, rate48k, 1);
    const auto out = metrics::processAligned(d, {material::add(noise, hum)})[0];
    EXPECT_LT(metrics::harmonicPower(out, 50.3, 1, rate48k, 2 * from),
              0.01 * metrics::harmonicPower(hum, 50.3, 1, rate48k, 2 * from));
}
} // namespace dehummerTest

namespace dehummerTest
{
// The mains lie a little off the 50 Hz the wizard sets, and a bass on and around 49 Hz hides the
// lowest harmonics: the hum is found by its upper ones, which stand that many times further off.
// Music without hum passes untouched at the same setting, a note whose partials fall on every
// few harmonics among it.
TEST(Dehummer, HumOffTheSetFrequencyIsFoundUnderMusic)
{
    struct Case
    {
        bool bass; // bass music, or held chords
        uint32_t seed;
        bool hummed;
    };
    const Case cases[] = {{true, 1042, true},  {true, 3042, true},  {false, 1037, true},
                          {false, 3037, true}, {true, 2042, false}, {false, 1037, false}};
    const size_t length = 12 * 48000;
    const size_t from = 2 * 48000;
    for (const auto& c : cases)
    {
        const auto clean =
            c.bass ? material::bassMusic(c.seed, rate48k, length) : material::sustainedMusic(c.seed, rate48k, length);
        const auto unit = material::hum(50.3, 20, 1.0, 0.0, rate48k, length);
        const double scale = c.hummed ? std::sqrt(material::energy(clean) / material::energy(unit)) / 10.0 : 0.0;
        auto input = clean;
        for (size_t i = 0; i < length; ++i)
            input[i] += static_cast<float>(scale) * unit[i];
        Dehummer d;
        configured(d, 1, rate48k, 20);
        const auto out = metrics::processAligned(d, {input})[0];
        if (!c.hummed)
        {
            EXPECT_GT(metrics::siSdrDb(clean, out, from), 40.0) << c.seed;
            continue;
        }
        material::Samples before(length);
        material::Samples after(length);
        for (size_t i = 0; i < length; ++i)
        {
            before[i] = input[i] - clean[i];
            after[i] = out[i] - clean[i];
        }
        const double removed = 10.0 * std::log10(metrics::harmonicPower(before, 50.3, 20, rate48k, from) /
                                                 metrics::harmonicPower(after, 50.3, 20, rate48k, from));
        EXPECT_GT(removed, 6.0) << c.seed;
        EXPECT_GT(metrics::siSdrDb(clean, out, from), metrics::siSdrDb(clean, input, from) + 1.0) << c.seed;
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// A bass on and around 49 Hz hides the lowest harmonics, which are the ones that would steer the
// tracker: a hum drifting by half a hertz either side (its 20th harmonic by 10 Hz) must still be
// followed at the wizard's settings, not held where it was found until it is lost.
TEST(Dehummer, DriftingHumUnderBassIsFollowed)
{
    const size_t length = 20 * 48000;
    const int block = 2048;
    for (const uint32_t seed : {42u, 1042u, 2042u})
    {
        const auto music = material::bassMusic(seed, rate48k, length);
        const auto unit = material::hum(50.3, 20, 1.0, 0.5, rate48k, length);
        const double scale = std::sqrt(material::energy(music) / material::energy(unit)) / 10.0;
        Dehummer d;
        configured(d, 1, rate48k, 20);
        double squaredError = 0.0;
        int count = 0;
        for (size_t start = 0; start + block <= length; start += block)
        {
            Signal32 x(1, block);
            for (int i = 0; i < block; ++i)
                x.getWritePointer(0)[i] = music[start + i] + static_cast<float>(scale) * unit[start + i];
            d.process(x, false);
            const double t = static_cast<double>(start) / rate48k;
            if (t >= 4.0)
            {
                const double actual = 50.3 + 0.5 * std::sin(2.0 * material::pi * 0.1 * t);
                squaredError += std::pow(d.getTrackedFundamental() - actual, 2.0);
                ++count;
            }
        }
        EXPECT_LT(std::sqrt(squaredError / count), 0.25) << "seed " << seed << ": off the hum from 4 s on (rms, Hz)";
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// A steady hum 20 dB under a bass on and around 49 Hz, with drums and held chords: the bass lies
// a hertz or two beside the lowest harmonics, 20 dB above them, and leaks into their
// measurements. The hum holds its level and phase, the notes come and go: most of its power must
// still come off, and the music come out nearer the clean one than it went in.
TEST(Dehummer, SteadyHumUnderBassComesOff)
{
    const size_t length = 16 * 48000;
    const size_t from = 4 * 48000;
    for (const uint32_t seed : {4042u, 5042u, 6042u})
    {
        const auto clean = material::bassMusic(seed, rate48k, length);
        const auto unit = material::hum(50.3, 20, 1.0, 0.0, rate48k, length);
        const auto hummed = material::add(clean, material::scaledToSnr(clean, unit, 20.0));
        Dehummer d;
        configured(d, 1, rate48k, 20);
        const auto out = metrics::processAligned(d, {hummed})[0];
        material::Samples before(length);
        material::Samples after(length);
        for (size_t i = 0; i < length; ++i)
        {
            before[i] = hummed[i] - clean[i];
            after[i] = out[i] - clean[i];
        }
        const double removed = 10.0 * std::log10(metrics::harmonicPower(before, 50.3, 20, rate48k, from) /
                                                 metrics::harmonicPower(after, 50.3, 20, rate48k, from));
        const double gained = metrics::siSdrDb(clean, out, from) - metrics::siSdrDb(clean, hummed, from);
        EXPECT_GT(removed, 12.0) << "seed " << seed << ": hum removed (dB)";
        EXPECT_GT(gained, 7.0) << "seed " << seed << ": SI-SDR gained (dB)";
    }
}

// Hum that stops with everything else for a while (a pause of digital silence) and comes back:
// what was measured during the pause must not hold the removal off once it is back.
TEST(Dehummer, HumAfterAPauseIsRemovedAgain)
{
    const size_t length = 12 * 48000;
    const auto noise =
        material::scaledToSnr(material::tone(1000.0, 0.02, rate48k, length), material::pinkNoise(58, length), -10.0);
    const auto hum = material::hum(50.3, 20, 0.05, 0.0, rate48k, length);
    auto clean = noise;
    auto hummed = material::add(noise, hum);
    for (size_t i = 4 * 48000; i < 7 * 48000; ++i)
        clean[i] = hummed[i] = 0.0f;
    Dehummer d;
    configured(d, 1, rate48k, 20);
    d.setParameterValue(Dehummer::frequency, 50.3f, nullptr, false);
    const auto out = metrics::processAligned(d, {hummed})[0];
    material::Samples before(length);
    material::Samples after(length);
    for (size_t i = 0; i < length; ++i)
    {
        before[i] = hummed[i] - clean[i];
        after[i] = out[i] - clean[i];
    }
    const size_t from = 9 * 48000;
    const double removed = 10.0 * std::log10(metrics::harmonicPower(before, 50.3, 20, rate48k, from) /
                                             metrics::harmonicPower(after, 50.3, 20, rate48k, from));
    EXPECT_GT(removed, 25.0) << "hum removed after the pause (dB)";
}
} // namespace dehummerTest

namespace dehummerTest
{
// At the wizard's twenty harmonics a bass note held near 50 Hz, with a chord's partials falling
// within a hertz or so of a few other harmonics, stands out like a family for a moment; its peaks
// do not agree on one fundamental as a hum's do, and the music must pass untouched.
TEST(Dehummer, HeldBassWithChordsIsNoHumAtTwentyHarmonics)
{
    const size_t length = 20 * 48000;
    const size_t from = 48000;
    // 310042: a bass near 50 Hz under a chord whose note and its octave lie on the seventh and
    // fourteenth harmonics: three that agree, but two of them one note's partials. 7032042: the
    // bass going from 49 to 52 Hz under such a chord, its fundamental's and octave's averaged
    // tops sweeping through the two lowest harmonics and past the chord's partial.
    for (const uint32_t seed : {90042u, 97042u, 310042u, 7032042u})
    {
        const auto music = material::bassMusic(seed, rate48k, length);
        Dehummer d;
        configured(d, 1, rate48k, 20);
        const auto out = metrics::processAligned(d, {music})[0];
        EXPECT_GT(metrics::siSdrDb(music, out, from), 40.0) << "seed " << seed;
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// A steady hum 20 dB under a bass near 50 Hz, from the start: the first measurements of the
// lowest harmonics hold much of the bass beside them. Taken off as they are, they put more in
// than the hum was; over the second second the output must lie about as close to the clean music
// as the input did, or closer.
TEST(Dehummer, YoungMeasurementsUnderBassDoNoHarm)
{
    const size_t length = 20 * 48000;
    for (const uint32_t seed : {90042u, 93042u, 96042u})
    {
        const auto clean = material::bassMusic(seed, rate48k, length);
        const auto unit = material::hum(50.3, 20, 1.0, 0.0, rate48k, length);
        const auto hummed = material::add(clean, material::scaledToSnr(clean, unit, 20.0));
        Dehummer d;
        configured(d, 1, rate48k, 20);
        const auto out = metrics::processAligned(d, {hummed})[0];
        double before = 0.0;
        double after = 0.0;
        for (size_t i = 48000; i < 2 * 48000; ++i)
        {
            before += std::pow(static_cast<double>(hummed[i]) - clean[i], 2.0);
            after += std::pow(static_cast<double>(out[i]) - clean[i], 2.0);
        }
        EXPECT_GT(10.0 * std::log10(before / after), -2.0) << "seed " << seed << ": error taken away over 1-2 s (dB)";
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// A steady hum under a bass a hertz or two beside its lowest harmonics: the notes come and go
// within seconds while the hum holds its level and phase, so the mean the measurements fall back
// on must span several notes. The error (hum left and music taken) must fall by 7 dB or more.
TEST(Dehummer, SteadyHumUnderChangingBassNotesComesOff)
{
    const size_t length = 20 * 48000;
    const size_t from = 4 * 48000;
    for (const uint32_t seed : {91042u, 92042u, 94042u, 95042u})
    {
        const auto clean = material::bassMusic(seed, rate48k, length);
        const auto unit = material::hum(50.3, 20, 1.0, 0.0, rate48k, length);
        const auto hummed = material::add(clean, material::scaledToSnr(clean, unit, 20.0));
        Dehummer d;
        configured(d, 1, rate48k, 20);
        const auto out = metrics::processAligned(d, {hummed})[0];
        const double gained = metrics::snrDb(clean, out, from) - metrics::snrDb(clean, hummed, from);
        EXPECT_GT(gained, 7.0) << "seed " << seed << ": SNR gained from 4 s on (dB)";
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// The mains drifting under a bass: the lowest harmonics are hidden and turn by hertz against the
// notes beside them, and the upper ones, found as the spectrum's tops, must keep the tracker on
// the drift. The error (hum left and music taken) must fall, not grow.
TEST(Dehummer, DriftingHumUnderBassComesOff)
{
    struct Case
    {
        double drift; // Hz either side of 50.3, at 0.1 Hz
        uint32_t seed;
        double gainedDb; // at least
    };
    // The last four: a bass note on one of the lowest harmonics swells its measurement far above
    // the others' and, weighed by that, pulled the tracker's phase off the hum on its own.
    const Case cases[] = {{0.2, 91042u, 2.5}, {0.2, 94042u, 6.0}, {0.5, 95042u, 4.0}, {0.5, 96042u, 0.5},
                          {0.5, 42u, 5.0},    {0.5, 2042u, 5.0},  {0.5, 4042u, 5.0},  {0.2, 3042u, 11.0}};
    const size_t length = 20 * 48000;
    const size_t from = 4 * 48000;
    for (const auto& c : cases)
    {
        const auto clean = material::bassMusic(c.seed, rate48k, length);
        const auto unit = material::hum(50.3, 20, 1.0, c.drift, rate48k, length);
        const auto hummed = material::add(clean, material::scaledToSnr(clean, unit, 20.0));
        Dehummer d;
        configured(d, 1, rate48k, 20);
        const auto out = metrics::processAligned(d, {hummed})[0];
        const double gained = metrics::snrDb(clean, out, from) - metrics::snrDb(clean, hummed, from);
        EXPECT_GT(gained, c.gainedDb) << c.drift << " Hz drift, seed " << c.seed << ": SNR gained from 4 s on (dB)";
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// A drifting hum 20 dB under a piano, at the wizard's setting: struck notes lie on or a few hertz
// beside its harmonics for seconds at a time, while the hum holds its level and phase along the
// drift. A partial passing through one harmonic's measurement is no change of the hum and must not
// be taken as one. The error (hum left and music taken) must fall by the figure given.
TEST(Dehummer, DriftingHumUnderPianoComesOff)
{
    struct Case
    {
        uint32_t seed;
        double gainedDb; // at least
    };
    const Case cases[] = {{341038u, 10.0}, {350038u, 7.5}, {351038u, 14.5}, {901038u, 11.5}};
    const size_t length = 20 * 48000;
    const size_t from = 4 * 48000;
    for (const auto& c : cases)
    {
        const auto clean = material::decayingPiano(c.seed, rate48k, length, 1.0);
        EXPECT_GT(wizardGainOnDriftingHum(clean, from), c.gainedDb)
            << "seed " << c.seed << ": SNR gained from 4 s on (dB)";
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// Under a bass and a drum beat repeated every half second, the lowest harmonics are measured
// from their mean along the tracked phase: a mean too short holds the bass notes and the beat's
// line a few tenths of a hertz beside the fundamental. A hum drifting by half a hertz either side,
// 20 dB under the music, at the wizard's settings: the SNR gained (all hum left and all music
// taken, from the second second on).
TEST(Dehummer, DriftingHumUnderBassAndDrumsIsTakenOff)
{
    struct Case
    {
        uint32_t seed;
        double leastGainDb;
    };
    const Case cases[] = {{501042u, 8.0}, {504042u, 10.5}};
    const size_t length = 20 * 48000;
    const size_t from = 48000;
    for (const auto& c : cases)
    {
        const auto music = material::bassMusic(c.seed, rate48k, length);
        const auto unit = material::hum(50.3, 20, 1.0, 0.5, rate48k, length);
        const double scale = std::sqrt(material::energy(music) / material::energy(unit)) / 10.0;
        auto input = music;
        for (size_t i = 0; i < length; ++i)
            input[i] += static_cast<float>(scale) * unit[i];
        Dehummer d;
        configured(d, 1, rate48k, 20);
        d.setParameterValue(Dehummer::sensitivity, 50.0f, nullptr, false);
        const auto out = metrics::processAligned(d, {input})[0];
        EXPECT_GT(metrics::snrDb(music, out, from) - metrics::snrDb(music, input, from), c.leastGainDb)
            << "seed " << c.seed;
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// Held chords over a bass line, a hum drifting by 0.2 Hz either side 20 dB under them, at the
// wizard's settings: the chords' and the bass's notes sit on or beside the lowest harmonics, which
// carry most of the hum's power, for seconds at a time, and leak into their narrow measurements
// even while the power beside them seems modest. The error (hum left and music taken, from the
// second second on) must fall by the figure given.
TEST(Dehummer, DriftingHumUnderHeldChordsComesOff)
{
    struct Case
    {
        uint32_t seed;
        double leastGainDb;
    };
    const Case cases[] = {{7037u, 15.5}, {8037u, 14.2}, {13037u, 15.3}, {64037u, 15.5}};
    const size_t length = 20 * 48000;
    const size_t from = 48000;
    for (const auto& c : cases)
    {
        const auto clean = material::sustainedMusic(c.seed, rate48k, length);
        EXPECT_GT(wizardGainOnDriftingHum(clean, from), c.leastGainDb)
            << "seed " << c.seed << ": SNR gained from 1 s on (dB)";
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// While a bass or struck notes mask the lowest harmonics, they are taken off from their mean over
// some seconds; a drifting hum's phase slips off the tracked one over that time, which a mean
// along the tracked phase keeps as it was and takes off turned. A hum drifting by 0.2 Hz either
// side, 20 dB under the music, at the wizard's settings: the error (hum left and music taken,
// from the second second on) must fall by the figure given.
enum class Programme
{
    bass,
    piano,
    chords
};

struct MusicUnderDriftingHum
{
    Programme programme;
    uint32_t seed;
    double leastGainDb;
};

const char* nameOf(Programme programme)
{
    switch (programme)
    {
    case Programme::bass:
        return "bass";
    case Programme::piano:
        return "piano";
    case Programme::chords:
        break;
    }
    return "chords";
}

void expectDriftingHumComesOff(std::initializer_list<MusicUnderDriftingHum> cases)
{
    const size_t length = 20 * 48000;
    const size_t from = 48000;
    for (const auto& c : cases)
    {
        const auto clean = c.programme == Programme::bass    ? material::bassMusic(c.seed, rate48k, length)
                           : c.programme == Programme::piano ? material::decayingPiano(c.seed, rate48k, length, 1.0)
                                                             : material::sustainedMusic(c.seed, rate48k, length);
        EXPECT_GT(wizardGainOnDriftingHum(clean, from), c.leastGainDb)
            << nameOf(c.programme) << ", seed " << c.seed << ": SNR gained from 1 s on (dB)";
    }
}

TEST(Dehummer, MaskedLowestHarmonicsFollowADriftingHum)
{
    expectDriftingHumComesOff({{Programme::bass, 371042u, 7.1},
                               {Programme::bass, 901042u, 4.2},
                               {Programme::piano, 900038u, 12.2},
                               {Programme::piano, 902038u, 14.2}});
}
} // namespace dehummerTest

namespace dehummerTest
{
// A note held on one harmonic (a piano's C sharp on the eleventh, a bass's on one of the lowest)
// soon becomes that harmonic's mean as well, and weighed by it would steer the phase loop on its
// own, off a drifting hum and onto the note. A hum drifting by 0.2 Hz either side, 20 dB under the
// music, at the wizard's settings: the error (hum left and music taken, from the second second on)
// must fall by the figure given.
TEST(Dehummer, ANoteOnOneHarmonicDoesNotSteerTheTracker)
{
    expectDriftingHumComesOff({{Programme::piano, 7012038u, 10.5}, {Programme::bass, 7001042u, 9.5}});
}
} // namespace dehummerTest

namespace dehummerTest
{
// Speech's partials sweep across the hum's harmonics, a few of them at a time, and only the
// lowest harmonics stand clear of it: the tracker must follow the hum, not the voice. A hum
// drifting by 0.2 Hz either side, 20 dB under the speech, at the wizard's settings.
TEST(Dehummer, DriftingHumUnderSpeechComesOff)
{
    struct Case
    {
        uint32_t seed;
        double gainedDb; // at least
    };
    const Case cases[] = {{7001u, 12.2}, {7011u, 16.0}, {7012u, 16.5}};
    const size_t length = 20 * 48000;
    const size_t from = 4 * 48000;
    for (const auto& c : cases)
    {
        const auto clean = material::syntheticSpeech(c.seed, rate48k, length);
        EXPECT_GT(wizardGainOnDriftingHum(clean, from), c.gainedDb)
            << "seed " << c.seed << ": SNR gained from 4 s on (dB)";
    }
}
} // namespace dehummerTest

namespace dehummerTest
{
// Continuous speech can hide the peaks of most harmonics for some seconds at a time while the hum
// goes on under it: a removal that took it for gone stopped, let the tracker fall back to
// "Frequency", and found the hum again only seconds later. A hum drifting by the given hertz
// either side, 20 dB under the speech, at the wizard's settings: the SNR gained from the second
// second on.
TEST(Dehummer, HumHiddenForAMomentBySpeechIsKeptUp)
{
    struct Case
    {
        uint32_t seed;
        double drift;    // Hz either side of 50.3, at 0.1 Hz
        double gainedDb; // at least
    };
    const Case cases[] = {{32u, 0.2, 12.8}, {35u, 0.2, 11.2}, {34u, 0.5, 12.4}, {35u, 0.5, 11.0}, {36u, 0.5, 12.2}};
    const size_t length = 20 * 48000;
    const size_t from = 48000;
    for (const auto& c : cases)
        EXPECT_GT(wizardGainOnDriftingHum(material::syntheticSpeech(c.seed, rate48k, length), from, c.drift),
                  c.gainedDb)
            << c.drift << " Hz drift, seed " << c.seed << ": SNR gained from 1 s on (dB)";
}
} // namespace dehummerTest

namespace dehummerTest
{
// A chord's notes struck together can put the harmonics' tops, for one frame, on a fundamental
// over half a hertz off the hum's; taken for the hum, they pulled the tracker off it in one block,
// and the measurements made along the wrong phase took seconds to recover. A hum drifting by
// 0.2 Hz either side, 20 dB under the music, at the wizard's settings: the error (hum left and
// music taken, from the second second on) must fall by the figure given.
TEST(Dehummer, OneFrameOfChordTopsDoesNotPullTheTrackerOff)
{
    expectDriftingHumComesOff({{Programme::chords, 7035037u, 15.0}, {Programme::piano, 7033038u, 12.6}});
}
} // namespace dehummerTest
