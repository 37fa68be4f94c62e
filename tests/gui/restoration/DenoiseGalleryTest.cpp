// The de-noise panels in the PNG gallery: at their defaults, and with the live display fed by a
// known noise (white noise at -40 dB RMS, learned, then the same noise under a 1 kHz tone).
#include "processors/restoration/DuVirurLightProcessor.h"
#include "processors/restoration/DuVirurLightUI.h"
#include "processors/restoration/DuVirurProcessor.h"
#include "processors/restoration/DuVirurUI.h"

#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>

namespace denoiseGalleryTest
{
using namespace zelvane::test;
using Z = velmor::audio::Zuvazero;

namespace
{
velmor::audio::AudioFormat stereo48k()
{
    velmor::audio::AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    return format;
}

// One 1024-sample stereo block of noise plus a 1 kHz sine. The sine is computed from start + n, so
// blocks called with b * 1024 join without a jump in phase; a toneLevel of 0 leaves the noise
// alone.
velmor::audio::Signal32 block(std::mt19937& random, float toneLevel, int start)
{
    // A standard deviation of 0.01 is 20 * log10(0.01) = -40 dB RMS. The generator comes in by
    // reference, so it runs on from block to block and the noise does not repeat.
    std::normal_distribution<float> noise(0.0f, 0.01f);
    velmor::audio::Signal32 s(2, 1024);
    // The channels draw from the generator one after the other, so their noise differs while the
    // tone is the same in both.
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 1024; ++n)
            s.getWritePointer(c)[n] = noise(random) + toneLevel * std::sin(2.0f * 3.14159265f * 1000.0f *
                                                                           static_cast<float>(start + n) / 48000.0f);
    return s;
}

/** Learns the noise, then plays it under a tone, so the view has a spectrum and thresholds. */
void feedKnownNoise(velmor::audio::NoiseProfileProcessor& p)
{
    ASSERT_TRUE(p.setFormat(stereo48k(), stereo48k()));
    // The fixed seed gives the same noise on each run, so pictures can be compared between runs.
    std::mt19937 random(11);
    p.setParameterValue(Z::noiseProfileMode, 2.0f, nullptr, false);
    // 50 * 1024 = 51200 samples, a little over one second at 48 kHz.
    for (int b = 0; b < 50; ++b)
        p.process(block(random, 0.0f, b * 1024), false);
    // The mode has to change before the tone arrives, or the tone would be played in the mode used
    // for the noise alone.
    p.setParameterValue(Z::noiseProfileMode, 1.0f, nullptr, false);
    p.setParameterValue(Z::emphasis, 1.0f, nullptr, false);
    p.setParameterValue(Z::lowMidGain, 6.0f, nullptr, false);
    p.setParameterValue(Z::highShelfGain, -6.0f, nullptr, false);
    // About 0.43 seconds with a tone of amplitude 0.1, ten times the RMS of the noise under it.
    for (int b = 0; b < 20; ++b)
        p.process(block(random, 0.1f, b * 1024), false);
}

bool writePng(juce::Image const& image, const juce::String& name)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    // A JUCE output stream on an existing file starts writing at its end, so an old picture is
    // removed first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

/** The panel drawn, its worst of five frames in milliseconds reported beside the picture. */
juce::Image shoot(velmor::audio::NoiseProfilePanel& panel, const juce::String& name)
{
    // Called by hand because the test does not wait for the timer; the display is brought up to
    // date before the first picture is taken.
    panel.timerCallback();
    double worst = 0.0;
    juce::Image image;
    for (int i = 0; i < 5; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        image = snapshot(panel);
        worst = std::max(worst,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    ::testing::Test::RecordProperty((name + "-worst-frame-ms").toStdString(), juce::String(worst, 2).toStdString());
    EXPECT_TRUE(writePng(image, name));
    return image;
}

// Each case has its own scope, with a new processor and a panel declared after it, so the panel is
// destroyed before the processor it points to.
template <typename Processor, typename Panel> void galleryOf(const juce::String& name)
{
    {
        Processor processor;
        processor.initializePresetHandling(&processor);
        Panel panel(&processor);
        const auto image = shoot(panel, name + "-default");
        // Nothing processed: no spectrum and no thresholds.
        EXPECT_FALSE(panel.getSpectrumView().hasCurve(0));
        EXPECT_FALSE(panel.getSpectrumView().hasCurve(1));
        EXPECT_EQ(countPixels(image, panel.getSpectrumView().getBounds(), juce::Colour(Panel::thresholdColour), 24), 0);
    }
    {
        Processor processor;
        processor.initializePresetHandling(&processor);
        // The noise is fed before the panel exists, so the curves expected below come from what
        // the processor kept.
        feedKnownNoise(processor);
        Panel panel(&processor);
        const auto image = shoot(panel, name + "-live");
        EXPECT_TRUE(panel.getSpectrumView().hasCurve(0));
        EXPECT_TRUE(panel.getSpectrumView().hasCurve(1));
        EXPECT_EQ(panel.getSpectrumView().bands.size(), 4u);
        // The threshold line is drawn across the view.
        EXPECT_GT(countPixels(image, panel.getSpectrumView().getBounds(), juce::Colour(Panel::thresholdColour), 24),
                  panel.getSpectrumView().getWidth() / 2);
    }
}
} // namespace

TEST(DenoiseGallery, DuVirurUIAtItsDefaultsAndFedByKnownNoise)
{
    galleryOf<velmor::audio::DuVirurProcessor, velmor::audio::DuVirurUI>("denoise-panel");
}

TEST(DenoiseGallery, DuVirurLightUIAtItsDefaultsAndFedByKnownNoise)
{
    galleryOf<velmor::audio::DuVirurLightProcessor, velmor::audio::DuVirurLightUI>("light-denoise-panel");
}
} // namespace denoiseGalleryTest
