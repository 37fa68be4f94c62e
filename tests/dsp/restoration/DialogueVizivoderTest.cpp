/*
 * Checks a click remover through its reported delay, its frequency weights and its effect on
 * generated signals. The signal tests configure a fresh processor, set any parameters after the
 * format, run one channel through `processAligned` and compare the result with a reference in
 * decibels. Two of them share one clicked signal, which keeps its clean counterpart and click
 * positions so that damage and repair can be measured separately.
 */
#include "dsp/restoration/declick/DialogueVizivoder.h"
#include "tests/dsp/restoration/TonalMaterial.h"

#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace dialogueVizivoderTest
{
using velmor::audio::DialogueVizivoder;
namespace material = zelvane::test::material;
namespace metrics = zelvane::test::metrics;
using zelvane::test::defaultFormat;

namespace
{
constexpr double rate48k = 48000.0;

/** Quiet broadband noise with sharp clicks. */
struct Clicked
{
    material::Samples clean;
    material::Samples clicked;
    std::vector<size_t> positions;
};

Clicked clickedNoise()
{
    Clicked c;
    c.clean =
        material::scaledToSnr(material::tone(300.0, 0.1, rate48k, 2 * 48000), material::whiteNoise(7, 2 * 48000), 20.0);
    c.positions = material::clickPositions(8, c.clean.size(), 12, 2400);
    c.clicked = material::withClicks(c.clean, c.positions, 0.5f);
    return c;
}
} // namespace

TEST(DialogueVizivoder, FrameSizesAndDelays)
{
    // The delay does not simply scale with the rate: 44100 and 48000 share 1280 samples, about 29
    // and 26.7 ms, while 8000 has 160, which is 20 ms.
    const std::pair<double, int> cases[] = {{44100.0, 1280}, {48000.0, 1280}, {96000.0, 2560}, {8000.0, 160}};
    for (const auto& [rate, delay] : cases)
    {
        DialogueVizivoder d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        EXPECT_EQ(d.getProcessingInfo().processingDelay, delay) << rate;
    }
    EXPECT_EQ(DialogueVizivoder().getName(), "ViZivod:Dialogue");
}

TEST(DialogueVizivoder, LowCutWeighting)
{
    DialogueVizivoder d;
    ASSERT_TRUE(d.setFormat(defaultFormat(2, 32000.0), defaultFormat(2, 32000.0)));
    const auto w = d.getFrequencyWeighting();
    ASSERT_EQ(w.getNumChannels(), 2);
    EXPECT_FLOAT_EQ(w.getReadPointer(1)[0], 0.0f);
    // Bin 8 at 500 Hz means 62.5 Hz per bin, or 512 points at 32000. The value is that of a
    // first-order high-pass at a quarter of its corner: 0.25 / sqrt(1 + 0.0625) = 0.2425.
    EXPECT_NEAR(w.getReadPointer(1)[8], 1.0f / std::sqrt(17.0f), 1e-5f); // 500 Hz
    d.setParameterValue(DialogueVizivoder::enableLowCut, 0.0f, nullptr, false);
    // No audio is processed here, so the weights are recomputed explicitly before they are read
    // again.
    d.updateFrequencyWeighting();
    EXPECT_FLOAT_EQ(d.getFrequencyWeighting().getReadPointer(0)[0], 1.0f);
}

TEST(DialogueVizivoder, WithoutSensitivityTheOutputIsTheAlignedInput)
{
    const auto c = clickedNoise();
    DialogueVizivoder d;
    ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
    d.setParameterValue(DialogueVizivoder::sensitivity, 0.0f, nullptr, false);
    // The reference is the clicked input, not the clean one: the clicks must survive too, with an
    // error about 1/10000 of the signal's amplitude.
    EXPECT_GT(metrics::snrDb(c.clicked, metrics::processAligned(d, {c.clicked})[0]), 80.0);
}

TEST(DialogueVizivoder, ClicksAreReducedAndSoloAddsUp)
{
    const auto c = clickedNoise();
    std::vector<material::Samples> outs;
    for (bool solo : {false, true})
    {
        // A new instance for each pass keeps adaptive state from leaking between the two outputs,
        // which are summed below.
        DialogueVizivoder d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        d.setParameterValue(DialogueVizivoder::sensitivity, 90.0f, nullptr, false);
        d.setParameterValue(DialogueVizivoder::detectionFrequency, 2000.0f, nullptr, false);
        d.setParameterValue(DialogueVizivoder::soloNoise, solo ? 1.0f : 0.0f, nullptr, false);
        outs.push_back(metrics::processAligned(d, {c.clicked})[0]);
    }
    const double before = metrics::snrDbAround(c.clean, c.clicked, c.positions, 256);
    const double after = metrics::snrDbAround(c.clean, outs[0], c.positions, 256);
    EXPECT_GT(after - before, 3.0) << before << " -> " << after;
    // Normal and solo outputs must add up to the clicked input, so whatever the repair takes out
    // appears in the solo signal.
    EXPECT_GT(metrics::snrDb(c.clicked, material::add(outs[0], outs[1]), 4096), 60.0);
}

// A drum's attack stands out of the frame before it as a click does, but rings on into the frame
// after: taken for a click, every hit of a kit under a bass lost its attack (36 dB of clean music).
TEST(DialogueVizivoder, CleanDrumsAndBassPassAtTheDefaults)
{
    for (const uint32_t seed : {42u, 1042u})
    {
        const auto clean = material::bassMusic(seed, rate48k, 6 * 48000);
        DialogueVizivoder d;
        ASSERT_TRUE(d.setFormat(defaultFormat(1, rate48k), defaultFormat(1, rate48k)));
        const auto out = metrics::processAligned(d, {clean})[0];
        // No parameter was set, so this bound guards the defaults; changing one can fail here.
        EXPECT_GT(metrics::siSdrDb(clean, out, 48000), 40.0) << seed;
    }
}
} // namespace dialogueVizivoderTest
