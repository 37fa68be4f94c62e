#include "dsp/restoration/declick/Vizivoder.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "tests/dsp/restoration/ReverberantSpeech.h"
#include "tests/dsp/restoration/TonalMaterial.h"
#include "tests/dsp/reverb/AllocationCount.h"

#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace vizivoderTest
{
using velmor::audio::Vizivoder;
namespace material = zelvane::test::material;
namespace metrics = zelvane::test::metrics;
using zelvane::test::defaultFormat;

namespace
{
constexpr double rate48k = 48000.0;

struct FrameCase
{
    double rate;
    int delay;
};

material::Samples runMono(Vizivoder& v, const material::Samples& input)
{
    return metrics::processAligned(v, {input})[0];
}

/** Held tones of five partials, slowly swelling. */
material::Samples heldTones(size_t length)
{
    material::Samples clean(length, 0.0f);
    for (double f : {220.0, 331.0, 447.0, 660.0, 1210.0})
    {
        const auto partial = material::tone(f, 0.05, rate48k, length);
        for (size_t i = 0; i < length; ++i)
            clean[i] += static_cast<float>(partial[i] * (1.0 + 0.3 * std::sin(2.0 * material::pi * 0.5 * i / rate48k)));
    }
    return clean;
}

/** How far a click's error, over it and 1 ms around it, fell in dB. */
double clickDropDb(const material::Samples& clean, const material::Samples& damaged, const material::Samples& out,
                   const material::Click& click)
{
    const size_t from = click.position - 48;
    const size_t to = click.position + click.length + 48;
    return 10.0 * std::log10(metrics::errorEnergy(clean, damaged, from, to) /
                             (metrics::errorEnergy(clean, out, from, to) + 1e-20));
}
} // namespace

TEST(Vizivoder, FrameSizesAndDelays)
{
    // Delay 5 hops of N / 4, N the power of two nearest to rate / 25.
    const FrameCase cases[] = {{44100.0, 2560}, {48000.0, 2560}, {96000.0, 5120}, {22050.0, 1280}, {8000.0, 320}};
    for (const auto& c : cases)
    {
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(2, c.rate), defaultFormat(2, c.rate))) << c.rate;
        EXPECT_EQ(v.getProcessingInfo().processingDelay, c.delay) << c.rate;
    }
    EXPECT_EQ(Vizivoder().getName(), "ViZivod 2");
}

// The interpolation's factor has room for a whole frame of unknowns (1.6 MB at 48 kHz) that clicks
// seldom reach: setting the format leaves it untouched.
TEST(Vizivoder, SettingTheFormatLeavesTheInterpolationsRoomUntouched)
{
    // Whatever the first processor sets up once for the program is not counted.
    Vizivoder first;
    ASSERT_TRUE(first.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    Vizivoder v;
    const long before = zelvane::test::touchedPages();
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    if (!zelvane::test::touchedPagesAreTheCodes)
        GTEST_SKIP() << zelvane::test::touchedPagesInflated;
    // The factor and its copy for runs take 400 pages; everything else about 140.
    EXPECT_LT(zelvane::test::touchedPages() - before, 300);
}

TEST(Vizivoder, RefusedFormatsKeepThePreviousOne)
{
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    EXPECT_FALSE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(2, rate48k)));
    EXPECT_FALSE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, 44100.0)));
    EXPECT_FALSE(v.setFormat(defaultFormat(0, rate48k), defaultFormat(0, rate48k)));
    EXPECT_EQ(v.getProcessingInfo().processingDelay, 2560);
    EXPECT_EQ(v.getInputFormat().getNumChannels(), 1);
}

TEST(Vizivoder, ClicksOnMusicAreRepairedAndCounted)
{
    const auto clean = material::multitone(5, rate48k, 3 * 48000);
    const auto positions = material::clickPositions(6, clean.size(), 30, 2400);
    const auto clicked = material::withClicks(clean, positions, 0.5f);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = runMono(v, clicked);
    const double before = metrics::snrDbAround(clean, clicked, positions, 48);
    const double after = metrics::snrDbAround(clean, out, positions, 48);
    EXPECT_GT(after - before, 5.0) << before << " -> " << after;
    std::lock_guard<std::mutex> lock(v.statisticsMutex);
    EXPECT_GT(v.clickCount + v.crackleCount, 0);
}

// Audio with a DC offset can lie wholly below zero; its frames are not silent.
TEST(Vizivoder, ClicksOnANegativeOffsetAreRepaired)
{
    auto clean = material::tone(440.0, 0.1, rate48k, 2 * 48000);
    for (auto& s : clean)
        s -= 0.5f;
    const auto positions = material::clickPositions(8, clean.size(), 16, 2400);
    const auto clicked = material::withClicks(clean, positions, 0.3f);
    ASSERT_LT(*std::max_element(clicked.begin(), clicked.end()), 0.0f);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = runMono(v, clicked);
    const double before = metrics::snrDbAround(clean, clicked, positions, 48);
    const double after = metrics::snrDbAround(clean, out, positions, 48);
    EXPECT_GT(after - before, 10.0) << before << " -> " << after;
}

TEST(Vizivoder, WithoutDetectionTheInputPasses)
{
    const auto input = material::add(material::multitone(9, rate48k, 48000), material::whiteNoise(2, 48000));
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    v.setParameterValue(Vizivoder::enableVizivod, 0.0f, nullptr, false);
    v.setParameterValue(Vizivoder::enableDecrackle, 0.0f, nullptr, false);
    EXPECT_GT(metrics::snrDb(input, runMono(v, input)), 100.0);
}

TEST(Vizivoder, CleanMusicIsLeftAlmostUntouched)
{
    const auto clean = material::multitone(12, rate48k, 4 * 48000);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    // The notes end abruptly every quarter second, steps that may be taken for clicks.
    EXPECT_GT(metrics::snrDb(clean, runMono(v, clean)), 32.0);
}

TEST(Vizivoder, SoloAndNormalOutputsAddUpToTheInput)
{
    const auto clean = material::multitone(14, rate48k, 2 * 48000);
    const auto clicked = material::withClicks(clean, material::clickPositions(3, clean.size(), 20, 2400), 0.5f);
    std::vector<material::Samples> outs;
    for (bool solo : {false, true})
    {
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        v.setParameterValue(Vizivoder::soloNoise, solo ? 1.0f : 0.0f, nullptr, false);
        outs.push_back(runMono(v, clicked));
    }
    // The first frame passes unprocessed in the normal output: compared from the second hop on.
    EXPECT_GT(metrics::snrDb(clicked, material::add(outs[0], outs[1]), 4096), 60.0);
    EXPECT_LT(metrics::snrDb(clicked, outs[0], 4096), 40.0);
}

TEST(Vizivoder, MidSideModeRepairsStereo)
{
    const auto left = material::multitone(15, rate48k, 2 * 48000);
    const auto right = material::multitone(16, rate48k, 2 * 48000);
    const auto positions = material::clickPositions(4, left.size(), 16, 2400);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(2, rate48k), defaultFormat(2, rate48k)));
    v.setParameterValue(Vizivoder::msMode, 1.0f, nullptr, false);
    const auto out = metrics::processAligned(v, {material::withClicks(left, positions, 0.5f), right});
    EXPECT_GT(metrics::snrDbAround(left, out[0], positions, 48) -
                  metrics::snrDbAround(left, material::withClicks(left, positions, 0.5f), positions, 48),
              6.0);
    EXPECT_GT(metrics::snrDb(right, out[1]), 20.0);
}

// The phase-only view of a steady tone peaks at the frame edges; that is no click.
TEST(Vizivoder, SteadyTonesAreNotTakenForClicks)
{
    auto chord = material::scaledToSnr(material::tone(1000.0, 0.1, rate48k, 3 * 48000),
                                       material::whiteNoise(5, 3 * 48000), 50.0);
    for (double f : {220.0, 331.0, 447.0, 1210.0, 3305.0})
        chord = material::add(chord, material::tone(f, 0.1, rate48k, chord.size()));
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    v.setParameterValue(Vizivoder::enableDecrackle, 0.0f, nullptr, false);
    material::Samples out;
    // Whole blocks only: the last 128 samples do not fill one.
    for (size_t start = 0; start + 512 <= chord.size(); start += 512)
    {
        if (start == 94 * 512)
        {
            // Counted from the second second on, past the start of the tones.
            std::lock_guard<std::mutex> lock(v.statisticsMutex);
            v.clickCount = 0;
        }
        velmor::audio::Signal32 block(1, 512);
        std::copy(chord.begin() + static_cast<long>(start), chord.begin() + static_cast<long>(start) + 512,
                  block.getWritePointer(0));
        const auto result = v.process(block, false);
        out.insert(out.end(), result.getReadPointer(0), result.getReadPointer(0) + result.getNumSamples());
    }
    // Sought at the frame edges too, the chord gives a click in nearly every frame (about 30 in
    // these two seconds); the odd one near the threshold is no such fault.
    std::lock_guard<std::mutex> lock(v.statisticsMutex);
    EXPECT_LE(v.clickCount, 4);
}

namespace
{
struct DamageCase
{
    const char* name;
    std::vector<material::Click> clicks;
    float amplitude;
    int minimumHitsPercent;
    double minimumGainDb;
    double maximumFalseAlarmsPerMinute;
};

constexpr size_t damageLength = 8 * 48000;
} // namespace

// Seeded damage at known places on music, at the defaults: every click and nearly all crackle
// repaired, and few changes away from them. Note changes every quarter second leave steps that
// a detector may take for clicks; the bounds leave room for a few of them.
TEST(Vizivoder, DamageAtKnownPlacesIsRepairedWithFewFalseAlarms)
{
    const auto clean = material::multitone(41, rate48k, damageLength);
    const DamageCase cases[] = {
        {"clicks", material::clicksAt(42, material::clickPositions(43, damageLength, 40, 2400), 5, 96), 0.5f, 100, 12.0,
         250.0},
        {"crackle", material::crackle(44, damageLength, 200.0, rate48k), 0.15f, 95, 8.0, 10.0},
        {"clean", {}, 0.0f, 0, 0.0, 200.0},
    };
    for (const auto& c : cases)
    {
        const auto damaged = material::withBursts(clean, c.clicks, c.amplitude, 45);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        const size_t from = 48000;
        const int hits = metrics::clickHits(clean, damaged, out, c.clicks, 48);
        const double alarms = metrics::falseAlarmsPerMinute(clean, damaged, out, c.clicks, rate48k, 480, 240, from);
        EXPECT_GE(hits * 100, c.minimumHitsPercent * static_cast<int>(c.clicks.size())) << c.name;
        EXPECT_LT(alarms, c.maximumFalseAlarmsPerMinute) << c.name;
        if (!c.clicks.empty())
        {
            EXPECT_GT(metrics::snrDb(clean, out, from) - metrics::snrDb(clean, damaged, from), c.minimumGainDb)
                << c.name;
        }
    }
}

namespace
{
struct ClickStageCase
{
    const char* name;
    material::Samples clean;
    int minimumHitsPercent;
    double minimumGainDb;
    /** On the clean material alone. */
    double maximumFalseAlarmsPerMinute;
};
} // namespace

// With crackle detection off the click stage must still take whole clicks out: the faint ends of a
// long burst, below the click threshold, are found beside the part above it.
TEST(Vizivoder, TheClickStageAloneRemovesWholeClicks)
{
    const size_t length = 6 * 48000;
    const ClickStageCase cases[] = {
        // The multitone's notes stop abruptly, four times a second: steps a click repair may smooth.
        {"multitone", material::multitone(81, rate48k, length), 88, 9.0, 250.0},
        {"held chords", material::sustainedMusic(82, rate48k, length), 88, 8.0, 20.0},
        {"piano", material::decayingPiano(83, rate48k, length, 1.0), 85, 7.0, 40.0},
    };
    for (const auto& c : cases)
    {
        const auto clicks = material::clicksAt(84, material::clickPositions(85, length, 30, 2400), 5, 96);
        const auto damaged = material::withBursts(c.clean, clicks, 0.5f, 86);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        v.setParameterValue(Vizivoder::enableDecrackle, 0.0f, nullptr, false);
        const auto out = runMono(v, damaged);
        const int hits = metrics::clickHits(c.clean, damaged, out, clicks, 48);
        EXPECT_GE(hits * 100, c.minimumHitsPercent * static_cast<int>(clicks.size())) << c.name;
        EXPECT_GT(metrics::siSdrDb(c.clean, out, 48000), metrics::siSdrDb(c.clean, damaged, 48000) + c.minimumGainDb)
            << c.name;
        // Clean, the same material is left alone.
        Vizivoder u;
        ASSERT_TRUE(u.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        u.setParameterValue(Vizivoder::enableDecrackle, 0.0f, nullptr, false);
        const auto untouched = runMono(u, c.clean);
        EXPECT_LT(metrics::falseAlarmsPerMinute(c.clean, c.clean, untouched, {}, rate48k, 480, 240, 48000),
                  c.maximumFalseAlarmsPerMinute)
            << c.name;
    }
}

// Fifty clicks a second leave the impulse view of a frame with several peaks at once, each below
// the click threshold: the click stage alone must still find nearly all of them, and leave the
// same music alone when it is clean.
TEST(Vizivoder, TheClickStageAloneFindsDenseClicks)
{
    const size_t length = 4 * 48000;
    const ClickStageCase cases[] = {
        {"piano", material::decayingPiano(87, rate48k, length, 1.0), 84, 7.5, 10.0},
        {"band", material::denseMusic(88, rate48k, length), 76, 6.0, 10.0},
    };
    for (const auto& c : cases)
    {
        const auto clicks = material::clicksAt(89, material::clickPositions(90, length, 200, 192), 5, 96);
        const auto damaged = material::withBursts(c.clean, clicks, 0.5f, 91);
        const auto repaired = [](const material::Samples& input)
        {
            Vizivoder v;
            EXPECT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
            v.setParameterValue(Vizivoder::enableDecrackle, 0.0f, nullptr, false);
            return runMono(v, input);
        };
        const auto out = repaired(damaged);
        const int hits = metrics::clickHits(c.clean, damaged, out, clicks, 48);
        EXPECT_GE(hits * 100, c.minimumHitsPercent * static_cast<int>(clicks.size())) << c.name;
        EXPECT_GT(metrics::siSdrDb(c.clean, out, 48000), metrics::siSdrDb(c.clean, damaged, 48000) + c.minimumGainDb)
            << c.name;
        const auto untouched = repaired(c.clean);
        EXPECT_LT(metrics::falseAlarmsPerMinute(c.clean, c.clean, untouched, {}, rate48k, 480, 240, 48000),
                  c.maximumFalseAlarmsPerMinute)
            << c.name;
    }
}

namespace
{
struct FaintCrackleCase
{
    const char* name;
    std::vector<double> notes;
    int minimumHitsPercent;
};

/** Loud held notes of three partials, swelling slowly. */
material::Samples loudNotes(const std::vector<double>& notes, size_t length)
{
    material::Samples clean(length, 0.0f);
    for (double f : notes)
        for (int h = 1; h <= 3; ++h)
        {
            const auto partial = material::tone(f * h, 0.25 / h, rate48k, length);
            for (size_t i = 0; i < length; ++i)
                clean[i] +=
                    static_cast<float>(partial[i] * (1.0 + 0.2 * std::sin(2.0 * material::pi * 0.3 * i / rate48k)));
        }
    return clean;
}
} // namespace

// Crackle far below loud notes bends the samples less than the notes' swing over a millisecond,
// yet far more than the notes bend them: it is still found, and the clean notes are left alone.
TEST(Vizivoder, FaintCrackleUnderLoudNotesIsFound)
{
    const size_t length = 4 * 48000;
    const FaintCrackleCase cases[] = {
        {"one note", {392.0}, 78},
        {"a chord", {262.0, 330.0, 392.0}, 58},
    };
    for (const auto& c : cases)
    {
        const auto clean = loudNotes(c.notes, length);
        const auto clicks = material::crackle(93, length, 100.0, rate48k);
        const auto damaged = material::withBursts(clean, clicks, 0.02f, 94);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        const int hits = metrics::clickHits(clean, damaged, out, clicks, 48);
        EXPECT_GE(hits * 100, c.minimumHitsPercent * static_cast<int>(clicks.size()))
            << c.name << ": " << hits << " of " << clicks.size();
        Vizivoder u;
        ASSERT_TRUE(u.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto untouched = runMono(u, clean);
        EXPECT_LT(metrics::falseAlarmsPerMinute(clean, clean, untouched, {}, rate48k, 480, 240, 48000), 30.0) << c.name;
    }
}

// Everything a frame needs is made with the format: a frame, repaired or not, allocates only the
// list handed to the framework, and nothing at all when written in place, with the same result.
TEST(Vizivoder, FramesAllocateOnlyTheReturnedList)
{
    const int n = 2048;
    const auto music = material::multitone(51, rate48k, 48000);
    const auto clicked = material::withClicks(music, material::clickPositions(52, music.size(), 20, 2400), 0.5f);
    velmor::audio::FourierTransform fft;
    fft.allocate(n);
    for (bool thumps : {false, true})
    {
        Vizivoder v;
        Vizivoder inPlace;
        for (Vizivoder* x : {&v, &inPlace})
        {
            ASSERT_TRUE(x->setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
            x->setParameterValue(Vizivoder::enableDethump, thumps ? 1.0f : 0.0f, nullptr, false);
        }
        long most = 0;
        long mostInPlace = 0;
        int changed = 0;
        for (size_t start = 0; start + n <= clicked.size(); start += n / 4)
        {
            velmor::audio::Signal32 frame(1, n);
            std::copy(clicked.begin() + static_cast<long>(start), clicked.begin() + static_cast<long>(start + n),
                      frame.getWritePointer(0));
            velmor::audio::ComplexSignal32 spectrum(1, n / 2 + 1);
            fft.forwardReal(frame, spectrum);
            velmor::audio::ComplexSignal32 written(1, n / 2 + 1);
            std::copy(spectrum.getReadPointer(0), spectrum.getReadPointer(0) + n / 2 + 1, written.getWritePointer(0));
            std::vector<velmor::audio::ComplexSignal32> out;
            {
                const zelvane::test::AllocationCount allocations;
                out = v.process(spectrum, frame, false);
                most = std::max(most, allocations.get());
            }
            {
                const zelvane::test::AllocationCount allocations;
                EXPECT_TRUE(inPlace.processInPlace(written, frame, false));
                mostInPlace = std::max(mostInPlace, allocations.get());
            }
            ASSERT_EQ(out.size(), 1u);
            const auto* a = out[0].getReadPointer(0);
            const auto* b = written.getReadPointer(0);
            const auto* x = spectrum.getReadPointer(0);
            for (int k = 0; k <= n / 2; ++k)
                ASSERT_EQ(a[k], b[k]) << start << " " << k;
            changed += std::equal(a, a + n / 2 + 1, x) ? 0 : 1;
        }
        EXPECT_EQ(most, 1) << thumps;
        EXPECT_EQ(mostInPlace, 0) << thumps;
        EXPECT_GT(changed, 0) << thumps;
        std::lock_guard<std::mutex> lock(v.statisticsMutex);
        EXPECT_GT(v.clickCount, 0);
    }
}

// Right after a note begins, the reference spectrum has not yet risen to the new partials; crackle
// there is repaired as well as anywhere else.
TEST(Vizivoder, CrackleAtNoteOnsetsIsRepaired)
{
    const auto clean = material::multitone(41, rate48k, damageLength);
    const auto crackle = material::crackle(44, damageLength, 200.0, rate48k);
    const auto damaged = material::withBursts(clean, crackle, 0.15f, 45);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = runMono(v, damaged);
    // The material changes notes every quarter second; the first 30 ms of each note.
    const size_t noteLength = 48000 / 4;
    std::vector<material::Click> atOnsets;
    for (const auto& c : crackle)
        if (c.position % noteLength < 1440)
            atOnsets.push_back(c);
    ASSERT_GT(atOnsets.size(), 150u);
    const int hits = metrics::clickHits(clean, damaged, out, atOnsets, 48);
    EXPECT_GE(hits * 100, 85 * static_cast<int>(atOnsets.size()));
}

// The rebuild keeps peaks of the frame's own spectrum that stand out from their surroundings;
// the random peaks of noise do not, so crackle on a noise floor is still repaired.
TEST(Vizivoder, CrackleOnNoiseIsRepaired)
{
    auto clean = material::pinkNoise(46, damageLength);
    const auto gain = static_cast<float>(0.01 / std::sqrt(material::energy(clean) / static_cast<double>(clean.size())));
    for (auto& s : clean)
        s *= gain;
    const auto crackle = material::crackle(47, damageLength, 200.0, rate48k);
    const auto damaged = material::withBursts(clean, crackle, 0.15f, 48);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = runMono(v, damaged);
    const int hits = metrics::clickHits(clean, damaged, out, crackle, 48);
    EXPECT_GE(hits * 100, 78 * static_cast<int>(crackle.size()));
}

namespace
{
struct LongClickCase
{
    double milliseconds;
    double minimumDropDb;
};
} // namespace

// A loud click of up to 2 ms on held tones is taken out, not only attenuated: the spectral rebuild
// alone leaves the click's share of the tonal bins, 16 to 22 dB down.
TEST(Vizivoder, LongLoudClicksAreRemoved)
{
    const auto clean = heldTones(2 * 48000);
    const LongClickCase cases[] = {{0.5, 18.0}, {1.0, 24.0}, {1.5, 24.0}, {2.0, 24.0}};
    for (const auto& c : cases)
    {
        const material::Click click{48000, static_cast<size_t>(std::lround(c.milliseconds * 48.0))};
        const auto damaged = material::withBursts(clean, {click}, 1.0f, 61);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        const double drop = clickDropDb(clean, damaged, out, click);
        EXPECT_GT(drop, c.minimumDropDb) << c.milliseconds << " ms";
    }
}

namespace
{
struct DeepRepairCase
{
    const char* name;
    material::Samples clean;
    std::vector<material::Click> clicks;
    float amplitude;
    double minimumMedianDropDb;
};

/** The median over the clicks from the second second on of how far each one's error (over it
    and 1 ms around it) fell, in dB. */
double medianDropDb(const material::Samples& clean, const material::Samples& damaged, const material::Samples& out,
                    const std::vector<material::Click>& clicks)
{
    std::vector<double> drops;
    for (const auto& c : clicks)
        if (c.position >= 48000 && c.position + c.length + 48 <= clean.size())
            drops.push_back(clickDropDb(clean, damaged, out, c));
    std::sort(drops.begin(), drops.end());
    return drops.empty() ? 0.0 : drops[drops.size() / 2];
}
} // namespace

// Crackle as loud as dense music, and short clicks far above held chords, are taken out, not only
// attenuated: each one's error falls deeply, beyond what the spectral rebuild alone reaches (5 dB
// for the crackle, 21 dB for the clicks).
TEST(Vizivoder, CrackleOnDenseMusicAndShortLoudClicksAreRemovedDeeply)
{
    const size_t length = 4 * 48000;
    const DeepRepairCase cases[] = {
        {"crackle on dense music", material::denseMusic(71, rate48k, length),
         material::crackle(72, length, 200.0, rate48k), 0.15f, 10.0},
        {"short loud clicks on chords", material::sustainedMusic(73, rate48k, length),
         material::clicksAt(74, material::clickPositions(75, length, 40, 2400), 5, 24), 2.0f, 40.0},
    };
    for (const auto& c : cases)
    {
        const auto damaged = material::withBursts(c.clean, c.clicks, c.amplitude, 76);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        EXPECT_GT(medianDropDb(c.clean, damaged, out, c.clicks), c.minimumMedianDropDb) << c.name;
        EXPECT_GT(metrics::siSdrDb(c.clean, out, 48000), metrics::siSdrDb(c.clean, damaged, 48000) + 5.0) << c.name;
    }
}

namespace
{
struct PopCase
{
    const char* name;
    material::Samples clean;
    double milliseconds;
    float amplitude;
    double minimumMedianDropDb;
    /** When not 0, the period (samples) of a tone in the material that swings against each pop:
        the pops start where it rises through zero. */
    size_t swingPeriod = 0;
};
} // namespace

// A flat pulse a few times louder than the music has two sharp steps and a plateau between them:
// the whole pulse is taken out, not only its steps (which left the error of the longer ones
// within 3 dB).
TEST(Vizivoder, FlatPopsAreRemovedWhole)
{
    const size_t length = 4 * 48000;
    const PopCase cases[] = {
        {"0.5 ms on notes", material::multitone(91, rate48k, length), 0.5, 0.3f, 20.0},
        {"1 ms on notes", material::multitone(92, rate48k, length), 1.0, -0.3f, 15.0},
        {"2 ms on notes", material::multitone(93, rate48k, length), 2.0, 0.3f, 10.0},
        {"1 ms on chords", material::sustainedMusic(94, rate48k, length), 1.0, 0.3f, 15.0},
        {"1.5 ms on chords", material::sustainedMusic(97, rate48k, length), 1.5, 0.3f, 8.0},
        {"2 ms on chords", material::sustainedMusic(95, rate48k, length), 2.0, -0.3f, 10.0},
        {"2 ms on chords, other notes", material::sustainedMusic(98, rate48k, length), 2.0, 0.3f, 8.0},
    };
    for (const auto& c : cases)
    {
        std::vector<material::Click> pops;
        const auto span = static_cast<size_t>(std::lround(c.milliseconds * 48.0));
        for (size_t position : material::clickPositions(96, length, 20, 4800))
            pops.push_back({position, span});
        auto damaged = c.clean;
        for (const auto& pop : pops)
            for (size_t i = pop.position; i < std::min(length, pop.position + pop.length); ++i)
                damaged[i] += c.amplitude;
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        EXPECT_GT(medianDropDb(c.clean, damaged, out, pops), c.minimumMedianDropDb) << c.name;
    }
}

// Half a sine a few times louder than the music has no steps, only a kink at either end: the
// whole pulse is taken out where between the kinks the samples take its shape (the median error
// fell by 4.0, 0.1, 0, 0 and 0 dB before, when only flat pops were found). Notes that swing under
// a pop of over a millisecond bend the line between the levels outside it: 1.4 ms pops there fell
// by 9.2 dB while the sine had to explain as much of the pulse as of short ones. Over loud music
// the pop's kinks, which the music does not have, let it stand less far out: those pops fell by
// 0.0, 0.0 and 0.7 dB while it had to stand twice the music's deviation out. A pop whose
// marked stretch holds loud music beside it is interpolated alone (4.7 dB when the music went in
// with it), and each pop marked in a stretch is judged on its own (1.8 and 1.7 dB when a
// stretch's pop marks were judged as one). The half sine is taken from the samples rather than
// the music under it guessed: 1.4 ms pops on notes fell by 12.8 dB, 1.5 and 2 ms pops on chords
// by 18.3 and 11.3 dB, and 1 ms pops on loud chords by 23.5 dB while they were interpolated.
// A pop whose interpolation is refused is still taken out by its half sine: 2 ms pops on chords
// fell by 72.2 dB, and 1.5 ms pops on chords marked with another by 63.3 dB, while more of
// them were left. A pulse that fails the tests of its offset, shape or kinks is still a pop where
// the frame's model finds its half sine: the three cases before the last fell by 0.0, 0.0 and
// 0.0 dB while it was not. Music that swings against a pop hides its offset and shape, but not
// its kinks, which bend the samples the same way at both ends: the last case fell by 0.2 dB
// while such a pulse was refused.
TEST(Vizivoder, SmoothPopsAreRemoved)
{
    const size_t length = 4 * 48000;
    const PopCase cases[] = {
        {"0.5 ms on notes", material::multitone(81, rate48k, length), 0.5, 0.3f, 30.0},
        {"1 ms on notes", material::multitone(82, rate48k, length), 1.0, -0.3f, 3.5},
        {"1.4 ms on notes", material::multitone(72, rate48k, length), 1.4, 0.3f, 40.0},
        {"1 ms on chords", material::sustainedMusic(84, rate48k, length), 1.0, 0.3f, 10.0},
        {"1.5 ms on chords", material::sustainedMusic(85, rate48k, length), 1.5, -0.3f, 40.0},
        {"2 ms on chords", material::sustainedMusic(86, rate48k, length), 2.0, 0.3f, 90.0},
        {"1.5 ms on loud notes", material::multitone(94, rate48k, length), 1.5, 0.3f, 8.0},
        {"1 ms on loud chords", material::sustainedMusic(91, rate48k, length), 1.0, 0.3f, 40.0},
        {"1.5 ms on loud chords", material::sustainedMusic(92, rate48k, length), 1.5, 0.3f, 10.0},
        {"2 ms beside loud chords", material::sustainedMusic(90, rate48k, length), 2.0, 0.3f, 8.0},
        {"1 ms on notes, marked with another", material::multitone(98, rate48k, length), 1.0, 0.3f, 8.0},
        {"1.5 ms on chords, marked with another", material::sustainedMusic(101, rate48k, length), 1.5, 0.3f, 90.0},
        {"2 ms on other notes", material::multitone(96, rate48k, length), 2.0, 0.3f, 40.0},
        {"1.5 ms at half the strength on notes", material::multitone(100, rate48k, length), 1.5, 0.15f, 40.0},
        {"1.2 ms at two thirds of the strength on notes", material::multitone(105, rate48k, length), 1.2, 0.2f, 40.0},
        {"1 ms against a swing on notes",
         material::add(material::multitone(89, rate48k, length), material::tone(rate48k / 96, 0.3, rate48k, length)),
         1.0, -0.3f, 40.0, 96},
    };
    for (const auto& c : cases)
    {
        std::vector<material::Click> pops;
        const auto span = static_cast<size_t>(std::lround(c.milliseconds * 48.0));
        for (size_t position : material::clickPositions(87, length, 20, 4800))
            pops.push_back({c.swingPeriod > 0 ? position - position % c.swingPeriod : position, span});
        auto damaged = c.clean;
        for (const auto& pop : pops)
            for (size_t i = 0; i < pop.length && pop.position + i < length; ++i)
                damaged[pop.position + i] +=
                    c.amplitude *
                    static_cast<float>(std::sin(material::pi * (i + 0.5) / static_cast<double>(pop.length)));
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        EXPECT_GT(medianDropDb(c.clean, damaged, out, pops), c.minimumMedianDropDb) << c.name;
    }
}

namespace
{
struct PopTakeCase
{
    const char* name;
    /** Added to each seed of the material. */
    uint32_t seed;
    /** Notes (the stand-in for music) instead of held chords. */
    bool notes;
    /** Smooth pops of 1-2 ms that may be left. */
    int mostLeft;
};
} // namespace

// 100 one-signed pulses of 0.1-2 ms, 0.3 high and alternately signed, every other pair half a sine
// and the rest flat, over 20 s of held chords over a bass line or of notes. A smooth pop of 1-2 ms
// is left when its error fell by less than 6 dB. Pops marked beside a false mark that reaches into
// them are fitted each on its own (4 were left in take 3 while the run was fitted whole). A pop
// whose half sine the frame's model finds whole is kept through a note's onset (4 were left in take
// 0 while the onset cleared every pop mark). A bass note that swings against a pop hides its offset
// but not its kinks, and a swing beside a pop, bent by it, may pass for a pop that shares its end
// without hiding it: 2, 2 and 2 were left in takes 0, 2 and 3 before. On notes, whose partials bend
// the samples more, kinks twice the music's bends are enough for the fit to judge, and a run of
// pops split by false marks reaching into a pop is also fitted from each of its starts to its end
// and from its start to each: 3 were left in take 1 on notes before. A click mark over a pop's
// first kink and half its body, from a frame that found no pop, no longer keeps the pop from its
// fit, which only a mark over its whole span does: 2 were left in take 2 on notes before. A pop
// found only once it nears a frame's middle is taken over from the two frames before, which left it
// in: 3 were left in take 0 on notes while only the last frame's share was. A pop whose kinks the
// frame's other content keeps just below the level where steps are sought is left to the half
// sine's fit where its kinks are twins: 1 was left in each of takes 0, 1 and 2 on notes while it
// was not.
TEST(Vizivoder, SmoothPopsOnMusicAreFound)
{
    const size_t length = 20 * 48000;
    const PopTakeCase cases[] = {
        {"take 0", 0, false, 0},         {"take 2", 2000, false, 0},         {"take 3", 3000, false, 0},
        {"take 0 on notes", 0, true, 0}, {"take 1 on notes", 1000, true, 0}, {"take 2 on notes", 2000, true, 0},
    };
    for (const auto& c : cases)
    {
        const auto clean = c.notes ? material::multitone(c.seed + 31, rate48k, length)
                                   : material::sustainedMusic(c.seed + 37, rate48k, length);
        const auto pops =
            material::clicksAt(c.seed + 39, material::clickPositions(c.seed + 40, length, 100, 2400), 5, 96);
        auto damaged = clean;
        for (size_t k = 0; k < pops.size(); ++k)
            for (size_t i = 0; i < pops[k].length && pops[k].position + i < length; ++i)
            {
                const double shape =
                    k % 4 < 2 ? std::sin(material::pi * (i + 0.5) / static_cast<double>(pops[k].length)) : 1.0;
                damaged[pops[k].position + i] += static_cast<float>(0.3 * (k % 2 == 0 ? 1.0 : -1.0) * shape);
            }
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        int left = 0;
        for (size_t k = 0; k < pops.size(); ++k)
            if (k % 4 < 2 && pops[k].length > 48 && pops[k].position >= 48 &&
                pops[k].position + pops[k].length + 48 <= length && clickDropDb(clean, damaged, out, pops[k]) < 6.0)
                ++left;
        EXPECT_LE(left, c.mostLeft) << c.name;
    }
}

// Crackle on speech is removed as on music: what spares the speech's own peaks spares no crackle.
TEST(Vizivoder, CrackleOnSpeechIsRemoved)
{
    const auto& clean = zelvane::test::dryTestSpeech(rate48k);
    if (clean.empty())
        GTEST_SKIP() << "no speech without espeak-ng";
    const auto crackle = material::crackle(77, clean.size(), 200.0, rate48k);
    const auto damaged = material::withBursts(clean, crackle, 0.15f, 78);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = runMono(v, damaged);
    const int hits = metrics::clickHits(clean, damaged, out, crackle, 48);
    EXPECT_GE(hits * 100, 90 * static_cast<int>(crackle.size()));
    EXPECT_GT(medianDropDb(clean, damaged, out, crackle), 15.0);
    EXPECT_GT(metrics::siSdrDb(clean, out, 48000), metrics::siSdrDb(clean, damaged, 48000) + 10.0);
}

// 100 clicks of 0.1-2 ms on speech as loud as they are, the speech then 20 s of silence: a covariance fit of a frame
// that holds little else can be near singular, and a model of a millisecond misses the pitch, so that many longer
// clicks kept only the attenuation of the spectral rebuild, and most of the error left was theirs. Clicks hardly
// louder than the speech around them are bridged too.
TEST(Vizivoder, ClicksOnLoudSpeechAreBridged)
{
    auto clean = zelvane::test::dryTestSpeech(rate48k);
    if (clean.empty())
        GTEST_SKIP() << "no speech without espeak-ng";
    clean.resize(20 * 48000, 0.0f);
    const auto clicks = material::clicksAt(32, material::clickPositions(33, clean.size(), 100, 2400), 5, 96);
    const auto damaged = material::withBursts(clean, clicks, 0.5f, 35);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = runMono(v, damaged);
    // 27.8 dB when those clicks were only attenuated, 28.3 dB when the clicks hardly louder than
    // the speech still were.
    EXPECT_GT(metrics::siSdrDb(clean, out, 48000), 28.9);
}

// Crackle on 20 s of sentences, then silence: most of it hides in the words' sharp consonants
// and pitch pulses, where the impulse view hardly stands out (94.1 % found before, where a
// least-squares detector finds 94.9 %).
TEST(Vizivoder, CrackleInWordsIsFound)
{
    auto clean = material::speech("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor "
                                  "jugs. How vexingly quick daft zebras jump. Sphinx of black quartz, judge my vow. "
                                  "A restoration test reads this sentence twice, slowly and clearly. Bright vixens "
                                  "jump; dozy fowl quack. Two driven jocks help fax my big quiz.",
                                  rate48k);
    if (clean.empty())
        GTEST_SKIP() << "no speech without espeak-ng";
    clean.resize(20 * 48000, 0.0f);
    const auto crackle = material::crackle(91034, clean.size(), 200.0, rate48k);
    const auto damaged = material::withBursts(clean, crackle, 0.15f, 91035);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = runMono(v, damaged);
    const int hits = metrics::clickHits(clean, damaged, out, crackle, 48);
    EXPECT_GE(hits * 1000, 955 * static_cast<int>(crackle.size())) << hits << " of " << crackle.size();
}

namespace
{
struct NearLevelCase
{
    const char* name;
    material::Samples clean;
    /** SI-SDR (dB) that clicks only attenuated where they hardly stand out fall short of. */
    double bound;
};
} // namespace

// 100 clicks of 0.1-2 ms, many hardly louder than the music under them: where the spectral rebuild takes
// little of such a click, the whole stretch is interpolated (31.4 and 30.0 dB before).
TEST(Vizivoder, ClicksHardlyLouderThanTheMusicAreInterpolated)
{
    const size_t length = 20 * 48000;
    const NearLevelCase cases[] = {
        {"held chords", material::sustainedMusic(37, rate48k, length), 32.0},
        {"multitone", material::multitone(31, rate48k, length), 30.3},
    };
    for (const auto& c : cases)
    {
        const auto clicks = material::clicksAt(32, material::clickPositions(33, length, 100, 2400), 5, 96);
        const auto damaged = material::withBursts(c.clean, clicks, 0.5f, 35);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        EXPECT_GT(metrics::siSdrDb(c.clean, out, 48000), c.bound) << c.name;
    }
}

// Dense crackle (200 a second) on the multitone: runs of it are no click to interpolate whole, which
// would take more of the music than the crackle repair does (38.1 dB with the shortest click
// expansion when they were).
TEST(Vizivoder, DenseCrackleIsNoClickNearTheMusicsLevel)
{
    const size_t length = 20 * 48000;
    const auto clean = material::multitone(31, rate48k, length);
    const auto damaged = material::withBursts(clean, material::crackle(34, length, 200.0, rate48k), 0.15f, 35);
    const std::pair<double, double> cases[] = {{1.0, 39.9}, {0.1, 39.4}};
    for (const auto& [expand, bound] : cases)
    {
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        v.setParameterValue(Vizivoder::clickExpand, static_cast<float>(expand), nullptr, false);
        const auto out = runMono(v, damaged);
        EXPECT_GT(metrics::siSdrDb(clean, out, 48000), bound) << "click expand " << expand << " ms";
    }
}
} // namespace vizivoderTest

namespace vizivoderTest
{
namespace
{
struct CleanCase
{
    const char* name;
    material::Samples clean;
};

/** A sentence of speech after two silent seconds, empty without espeak-ng. */
material::Samples speechAfterAPause()
{
    const auto sentence = material::speech("The quick brown fox jumps over the lazy dog. A restoration test reads "
                                           "this sentence twice, slowly and clearly.",
                                           rate48k);
    return sentence.empty() ? sentence : material::withLeadIn(sentence, 2 * 48000);
}
} // namespace

// Clean material passes the defaults nearly untouched: a note's onset rings through the impulse
// view for milliseconds, and its side lobes are no crackle; nor are the peaks of speech, a plosive or
// a voice starting after a pause.
TEST(Vizivoder, CleanMaterialIsLeftAlone)
{
    const size_t length = 8 * 48000;
    const CleanCase cases[] = {
        {"piano", material::decayingPiano(81, rate48k, length, 1.0)},
        {"piano, other notes", material::decayingPiano(83, rate48k, length, 1.0)},
        {"piano, 20 s", material::decayingPiano(38, rate48k, 20 * 48000, 1.0)},
        {"held chords", material::sustainedMusic(82, rate48k, length)},
        {"speech", zelvane::test::dryTestSpeech(rate48k)},
        {"speech after a pause", speechAfterAPause()},
    };
    bool withoutSpeech = false;
    for (const auto& c : cases)
    {
        if (c.clean.empty())
        {
            withoutSpeech = true;
            continue;
        }
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, c.clean);
        EXPECT_GT(metrics::siSdrDb(c.clean, out, 48000), 40.0) << c.name;
    }
    if (withoutSpeech)
        GTEST_SKIP() << "no speech without espeak-ng";
}
} // namespace vizivoderTest

namespace vizivoderTest
{
namespace
{
/** Sentences of speech with digital silence between and within them: every word after a pause
    starts with sharp pulses. Empty without espeak-ng. */
material::Samples sentencesWithPauses()
{
    return material::speech("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs. "
                            "How vexingly quick daft zebras jump. Sphinx of black quartz, judge my vow.",
                            rate48k);
}

struct PauseOnsetCase
{
    const char* name;
    float crackleAmplitude;
    int minimumHitsPercent;
    double minimumGainDb;
};
} // namespace

// The first sharp pulses of a voice after a pause stand far out of the pause's own impulse view:
// with the pause counted in the local level they were taken for crackle (153 false alarms a
// minute, 116 without it). Crackle on the same speech, in its pauses and on its words, is still
// found.
TEST(Vizivoder, VoiceOnsetsAfterPausesAreNoCrackle)
{
    const auto clean = sentencesWithPauses();
    if (clean.empty())
        GTEST_SKIP() << "no speech without espeak-ng";
    const size_t from = 48000;
    {
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, clean);
        const double alarms = metrics::falseAlarmsPerMinute(clean, clean, out, {}, rate48k, 480, 240, from);
        EXPECT_LT(alarms, 130.0) << "clean speech";
    }
    const PauseOnsetCase cases[] = {
        {"crackle", 0.15f, 95, 13.5},
        {"faint crackle", 0.04f, 78, 4.8},
    };
    for (const auto& c : cases)
    {
        const auto crackle = material::crackle(101, clean.size(), 200.0, rate48k);
        const auto damaged = material::withBursts(clean, crackle, c.crackleAmplitude, 102);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        const int hits = metrics::clickHits(clean, damaged, out, crackle, 48);
        EXPECT_GE(hits * 100, c.minimumHitsPercent * static_cast<int>(crackle.size()))
            << c.name << ": " << hits << " of " << crackle.size();
        EXPECT_GT(metrics::siSdrDb(clean, out, from) - metrics::siSdrDb(clean, damaged, from), c.minimumGainDb)
            << c.name << ": " << metrics::siSdrDb(clean, out, from) << " from "
            << metrics::siSdrDb(clean, damaged, from);
    }
}
} // namespace vizivoderTest

namespace vizivoderTest
{
namespace
{
/** Voiced syllables, four a second with pauses between, whose harmonics of a gliding pitch take
    three formants' shape and stop at 10 kHz: speech sampled at a lower rate, whose empty upper
    band leaves the spectral model of a frame indefinite. */
material::Samples bandLimitedVoice(double pitch, double rate, size_t length)
{
    material::Samples x(length, 0.0f);
    const double formants[] = {700.0, 1200.0, 2600.0};
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double f0 = pitch * (1.0 + 0.08 * std::sin(2.0 * material::pi * 0.7 * t));
        phase += 2.0 * material::pi * f0 / rate;
        const double syllable = std::sin(2.0 * material::pi * 2.0 * t);
        const double envelope = syllable > 0.0 ? syllable * syllable : 0.0;
        double sum = 0.0;
        for (int k = 1; k * f0 < 10000.0; ++k)
        {
            double gain = 0.0;
            for (double f : formants)
                gain += 1.0 / (1.0 + std::pow((k * f0 - f) / 150.0, 2.0));
            sum += gain / k * std::sin(k * phase);
        }
        x[i] = static_cast<float>(0.3 * envelope * sum);
    }
    return x;
}

struct ShortClickCase
{
    const char* name;
    material::Samples clean;
    /** The median drop of each click's error and the SI-SDR (dB) that clicks only attenuated
        fall short of. */
    double minimumMedianDropDb;
    double minimumSiSdrDb;
};
} // namespace

// 60 clicks of 0.1-0.5 ms on speech: where the spectral model of the frame could not be fitted
// (the speech's upper band is empty) they kept only the attenuation of the spectral rebuild, and
// on loud speech, where the impulse view stands out beyond them, not even that was bettered
// (35.6 / 38.3 / 30.2 dB median drops, 30.3 / 32.3 / 33.8 dB SI-SDR before).
TEST(Vizivoder, ShortClicksOnBandLimitedSpeechAreInterpolated)
{
    const size_t length = 6 * 48000;
    auto speech = zelvane::test::dryTestSpeech(rate48k);
    speech.resize(std::min(speech.size(), length));
    const ShortClickCase cases[] = {
        {"low voice", bandLimitedVoice(110.0, rate48k, length), 37.5, 34.0},
        {"high voice", bandLimitedVoice(210.0, rate48k, length), 30.0, 34.5},
        {"spoken sentences", speech, 31.7, 36.0},
    };
    for (const auto& c : cases)
    {
        if (c.clean.size() < length)
            continue; // no speech without espeak-ng
        const auto clicks = material::clicksAt(51, material::clickPositions(52, length, 60, 2400), 5, 24);
        const auto damaged = material::withBursts(c.clean, clicks, 0.5f, 53);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(v, damaged);
        EXPECT_GT(medianDropDb(c.clean, damaged, out, clicks), c.minimumMedianDropDb) << c.name;
        EXPECT_GT(metrics::siSdrDb(c.clean, out, 48000), c.minimumSiSdrDb) << c.name;
    }
}
} // namespace vizivoderTest

namespace vizivoderTest
{
namespace
{
struct FramePhaseCase
{
    size_t samples;
    float amplitude;
    double minimumDropDb;
};
} // namespace

// A click lies in the last eighth of one of the frames that hold it in half of all places. That
// frame cannot see it (its impulse view is unreliable there) and passed its share raw, which left
// the click as little as 23 dB down however well the later frames repaired it: the worst of 32
// places across a hop.
TEST(Vizivoder, ClicksAtAnyPlaceInTheFramesAreRemovedDeeply)
{
    const size_t length = 48000 + 24000;
    const auto clean = heldTones(length);
    const FramePhaseCase cases[] = {{5, 1.0f, 45.0}, {5, 0.3f, 40.0}};
    for (const auto& c : cases)
    {
        double worst = 1e9;
        size_t worstOffset = 0;
        for (size_t offset = 0; offset < 512; offset += 16)
        {
            const material::Click click{48000 + offset, c.samples};
            const auto damaged = material::withBursts(clean, {click}, c.amplitude, 62);
            Vizivoder v;
            ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
            const auto out = runMono(v, damaged);
            const double drop = clickDropDb(clean, damaged, out, click);
            if (drop < worst)
            {
                worst = drop;
                worstOffset = offset;
            }
        }
        EXPECT_GT(worst, c.minimumDropDb)
            << c.samples << " samples at " << c.amplitude << ", worst at offset " << worstOffset;
    }
}

// Clicks of 0.1-2 ms in digital silence: the silence around them is all marked, so that no model of the music
// can be fitted, yet silence is the easiest of all to fill. Only attenuated, and one taken for a note's onset,
// they fell by 47.3 dB in the median and 2.3 dB at worst.
TEST(Vizivoder, ClicksInSilenceAreFilled)
{
    const size_t length = 4 * 48000;
    const material::Samples silence(length, 0.0f);
    const auto clicks = material::clicksAt(63, material::clickPositions(64, length, 30, 2400), 5, 96);
    const auto damaged = material::withBursts(silence, clicks, 0.5f, 65);
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = runMono(v, damaged);
    double worst = 1e9;
    for (const auto& c : clicks)
        if (c.position >= 48000)
            worst = std::min(worst, clickDropDb(silence, damaged, out, c));
    EXPECT_GT(worst, 60.0);
    EXPECT_GT(medianDropDb(silence, damaged, out, clicks), 100.0);
}
} // namespace vizivoderTest

namespace vizivoderTest
{
// Digital silence beside notes: every frame that reaches into the silence from the notes left
// the rounding of its transforms there, which a score of exact silence counts as a change
// (up to 9e-9 of full scale, 41 false alarms a minute over the silence before).
TEST(Vizivoder, DigitalSilenceBesideNotesStaysExact)
{
    const size_t length = 4 * 48000;
    const size_t fade = 480;
    auto clean = material::multitone(66, rate48k, length);
    // The notes fade out into silence from 1.5 s and back in at 3 s.
    const size_t from = 3 * 24000;
    const size_t to = 3 * 48000;
    for (size_t i = 0; i < length; ++i)
    {
        const double before = std::clamp((static_cast<double>(from) - static_cast<double>(i)) / fade, 0.0, 1.0);
        const double after = std::clamp((static_cast<double>(i) - static_cast<double>(to)) / fade, 0.0, 1.0);
        clean[i] = static_cast<float>(clean[i] * std::max(before, after));
    }
    Vizivoder v;
    ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    const auto out = runMono(v, clean);
    float stray = 0.0f;
    for (size_t i = from + 240; i < to - 240; ++i)
        stray = std::max(stray, std::abs(out[i]));
    EXPECT_EQ(stray, 0.0f);
    const material::Samples silence(clean.begin() + from + 480, clean.begin() + to - 480);
    const material::Samples silenceOut(out.begin() + from + 480, out.begin() + to - 480);
    EXPECT_EQ(metrics::falseAlarmsPerMinute(silence, silence, silenceOut, {}, rate48k, 480, 240, 0), 0.0);
}

} // namespace vizivoderTest

namespace vizivoderTest
{
namespace
{
struct LongBurstCase
{
    const char* name;
    material::Samples clean;
    double minimumHitShare;
    double minimumSiSdrDb;
};
} // namespace

// Bursts of 1 to 2 ms spread their peak in the impulse view below the click threshold, the more
// so over a voice, and those on a syllable's onset were taken for the onset: the click stage
// alone, crackle detection off, left a quarter of them in speech untouched.
TEST(Vizivoder, LongBurstsOnVoicesAreFoundByTheClickStageAlone)
{
    const size_t length = 6 * 48000;
    auto speech = zelvane::test::dryTestSpeech(rate48k);
    speech.resize(std::min(speech.size(), length));
    const LongBurstCase cases[] = {
        {"low voice", bandLimitedVoice(110.0, rate48k, length), 0.95, 31.5},
        {"high voice", bandLimitedVoice(210.0, rate48k, length), 0.95, 31.0},
        {"spoken sentences", speech, 0.95, 26.0},
    };
    for (const auto& c : cases)
    {
        if (c.clean.size() < length)
            continue; // no speech without espeak-ng
        const auto clicks = material::clicksAt(71, material::clickPositions(72, length, 40, 4800), 48, 96);
        const auto damaged = material::withBursts(c.clean, clicks, 0.5f, 73);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        v.setParameterValue(Vizivoder::enableDecrackle, 0.0f, nullptr, false);
        const auto out = runMono(v, damaged);
        int hits = 0;
        for (const auto& click : clicks)
            hits += clickDropDb(c.clean, damaged, out, click) > 6.0 ? 1 : 0;
        EXPECT_GT(hits, c.minimumHitShare * static_cast<double>(clicks.size())) << c.name;
        EXPECT_GT(metrics::siSdrDb(c.clean, out, 48000), c.minimumSiSdrDb) << c.name;
    }
}
} // namespace vizivoderTest

namespace vizivoderTest
{
namespace
{
struct AttackCase
{
    const char* name;
    uint32_t seed;
    /** Where each click lies from a note's attack (samples), and its peak. */
    size_t offset;
    float amplitude;
};
} // namespace

// A piano note's hammer attack lights the impulse view as a click does, but its partials ring on
// after it: taken for clicks, attacks were rebuilt 33-80 times a minute here. Clicks on the rising
// note, loud or faint, are still clicks.
TEST(Vizivoder, PianoAttacksAreNoClicksButClicksOnThemAre)
{
    const size_t length = 10 * 48000;
    const size_t firstNote = 48000;
    const size_t noteGap = 33600;
    const AttackCase cases[] = {
        {"clicks 5 ms into the attacks", 320038, 240, 0.5f},
        {"faint clicks 5 ms into the attacks", 321038, 240, 0.125f},
        {"clicks 20 ms into the attacks", 322038, 960, 0.5f},
    };
    for (const auto& c : cases)
    {
        const auto clean = material::decayingPiano(c.seed, rate48k, length, 1.0);
        Vizivoder v;
        ASSERT_TRUE(v.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto untouched = runMono(v, clean);
        EXPECT_LT(metrics::falseAlarmsPerMinute(clean, clean, untouched, {}, rate48k, 480, 240, 48000), 20.0) << c.name;
        EXPECT_GT(metrics::siSdrDb(clean, untouched, 48000), 43.0) << c.name;

        std::vector<size_t> positions;
        for (size_t p = firstNote + noteGap; p + c.offset + 96 < length; p += noteGap)
            positions.push_back(p + c.offset);
        const auto clicks = material::clicksAt(c.seed + 1, positions, 5, 96);
        const auto damaged = material::withBursts(clean, clicks, c.amplitude, c.seed + 2);
        Vizivoder w;
        ASSERT_TRUE(w.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = runMono(w, damaged);
        // One click in twelve, short and on the attack's first bend, is only attenuated.
        EXPECT_GE(10 * metrics::clickHits(clean, damaged, out, clicks, 48), 9 * static_cast<int>(clicks.size()))
            << c.name;
    }
}
} // namespace vizivoderTest
