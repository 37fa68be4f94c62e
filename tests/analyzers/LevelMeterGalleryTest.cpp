// The level meter's gallery: PNG pictures of every layout and scale, written beside the widget
// gallery, and a measurement of how long one repaint takes.

#include "analyzers/LevelMeter.h"

#include "gui/themes/BaseTheme.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

using velmor::ui::BaseTheme;

using namespace velmor::analyzers;

namespace levelMeterGalleryTest
{
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;
using zelvane::test::snapshot;
using zelvane::test::theme;

namespace
{
// Renders the level meter in its docked and embedded forms after feeding it synthetic tones, saves
// a picture of each and all of them on one sheet, and times repaints. material makes the audio for
// a given position, play writes it block by block with a timer callback after each, and docked and
// embedded configure a meter before any audio reaches it. The pictures are recipes that the
// gallery test runs one at a time, checking the bars before it writes the files.
constexpr double rate = 48000.0;
constexpr int blockSize = 960;
constexpr double pi = 3.14159265358979323846;

/** Music-like material: each channel a tone of its own level, the first with a short burst to
    the given crest. */
Signal32 material(int channels, int64_t at, float crest)
{
    Signal32 s(channels, blockSize);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = double(at + i) / rate;
            // Channel 0 peaks at about -6 dB and the others at about -18.4 dB, so the bars differ
            // visibly in height.
            const double level = c == 0 ? 0.5 : 0.12;
            s.getWritePointer(c)[i] = static_cast<float>(level * std::sin(2 * pi * (440.0 + 220.0 * c) * t));
        }
    // The burst belongs to the block starting at frame 9600, 0.2 seconds in. It appears only if
    // playing gets that far from 0 in whole blocks.
    if (at == 10 * blockSize)
        for (int i = 0; i < 48; ++i)
            s.getWritePointer(0)[i + 100] = static_cast<float>(crest * std::sin(pi * i / 48.0));
    return s;
}

void play(LevelMeter& meter, int channels, float crest, int blocks = 40)
{
    for (int k = 0; k < blocks; ++k)
    {
        meter.write(material(channels, int64_t(k) * blockSize, crest));
        meter.timerCallback();
    }
}

// Holds a function instead of a meter, so nothing is built or played until the test asks for it.
struct Picture
{
    std::string name;
    std::function<std::unique_ptr<LevelMeter>()> make;
};

std::unique_ptr<LevelMeter> docked(int width, int height, int channels, LevelMeter::LevelMeterMode scale,
                                   LevelMeter::MeasurementMode mode, int lowLevelScale, float crest)
{
    auto meter = std::make_unique<LevelMeter>();
    meter->m_settings.setProperty(LevelMeter::meterScaleId, scale, false);
    meter->m_settings.setProperty(LevelMeter::measurementModeId, mode, false);
    meter->m_settings.setProperty(LevelMeter::lowLevelScaleId, lowLevelScale, false);
    // Called once after all three properties are in place, so the meter takes them up together,
    // before the format, size and audio.
    meter->settingsChanged();
    meter->setFormat(defaultFormat(channels, rate));
    meter->setSize(width, height);
    play(*meter, channels, crest);
    return meter;
}

/** As an editor embeds it: compact, on a nearly transparent background, with the editor's range. */
std::unique_ptr<LevelMeter> embedded(int width, int height, bool gainChange)
{
    auto meter = std::make_unique<LevelMeter>();
    meter->m_compact = true;
    // Follows the change of m_compact, which is a plain field and does not rearrange anything by
    // itself.
    meter->updateLayout();
    meter->m_peakHoldTime = 5.0f;
    // An alpha of 0x1a is 26 of 255, about a tenth, so the page behind shows through.
    meter->setColour(BaseTheme::displayBackgroundColourId, juce::Colour(0x1a000000));
    meter->setOversamplingFactor(1);
    meter->setFormat(defaultFormat(1, rate));
    // The scale fields are written directly, so updateAxis and reset have to come after the last
    // of them.
    meter->m_meterMode = gainChange ? LevelMeter::GainChange : LevelMeter::DigitalFullScale;
    meter->m_scaleMinimum = -24.0f;
    // For gain change, both thresholds and the middle level lie at the bottom of the scale, -24.
    // For a level they are -14 and -10.
    meter->m_lowerThreshold = gainChange ? -24.0f : -14.0f;
    meter->m_upperThreshold = gainChange ? -24.0f : -10.0f;
    meter->m_midLevel = -24.0f;
    meter->updateAxis();
    meter->reset();
    meter->setSize(width, height);
    for (int k = 0; k < 20; ++k)
    {
        // A gain reduction of 9 dB, or a tone at -6 dB.
        meter->write(gainChange ? Signal32(1, blockSize, 0.35481f) : material(1, int64_t(k) * blockSize, 0.5f));
        meter->timerCallback();
    }
    return meter;
}

std::vector<Picture> pictures()
{
    using M = LevelMeter;
    // No setting asks for the horizontal form: those entries differ in being wider than high, 420
    // by 120.
    return {
        {"full-scale-true-peak", [] { return docked(140, 300, 2, M::DigitalFullScale, M::TruePeak, 4, 0.9f); }},
        {"full-scale-clipped", [] { return docked(140, 300, 2, M::DigitalFullScale, M::SamplePeak, 4, 1.2f); }},
        {"full-scale-low-range-1", [] { return docked(140, 300, 2, M::DigitalFullScale, M::TruePeak, 1, 0.9f); }},
        {"full-scale-low-range-8", [] { return docked(140, 300, 2, M::DigitalFullScale, M::TruePeak, 8, 0.9f); }},
        {"k-20", [] { return docked(140, 300, 2, M::K20, M::TruePeak, 4, 0.9f); }},
        {"k-14", [] { return docked(140, 300, 2, M::K14, M::TruePeak, 4, 0.9f); }},
        {"k-12", [] { return docked(140, 300, 2, M::K12, M::SamplePeak, 4, 0.9f); }},
        {"narrow-mono", [] { return docked(100, 300, 1, M::DigitalFullScale, M::SamplePeak, 4, 0.9f); }},
        {"six-channels", [] { return docked(260, 300, 6, M::DigitalFullScale, M::TruePeak, 4, 0.9f); }},
        {"horizontal", [] { return docked(420, 120, 2, M::DigitalFullScale, M::TruePeak, 4, 1.2f); }},
        {"horizontal-k-14", [] { return docked(420, 120, 2, M::K14, M::TruePeak, 4, 0.9f); }},
        {"compact", [] { return embedded(20, 100, false); }},
        {"compact-gain-change", [] { return embedded(16, 120, true); }},
    };
}

juce::Image onPage(juce::Component& c)
{
    // Takes the size as it is, so the component must have been given one, as both builders do.
    const auto shot = snapshot(c);
    juce::Image image(juce::Image::ARGB, c.getWidth() + 16, c.getHeight() + 16, true);
    juce::Graphics g(image);
    theme().paintBackground(g, image.getWidth(), image.getHeight());
    g.drawImageAt(shot, 8, 8);
    return image;
}

bool writePng(juce::Image const& image, juce::File const& file)
{
    // Needed when the gallery is written again: juce::FileOutputStream would otherwise add to the
    // end of the old file.
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace

TEST(LevelMeterGallery, WritesEveryLayoutAndScale)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    ASSERT_TRUE(folder.createDirectory());
    // Keeps the pages for the contact sheet, whose size is not known until all of them exist.
    std::vector<juce::Image> images;
    for (const auto& picture : pictures())
    {
        auto meter = picture.make();
        const auto image = onPage(*meter);
        // Something besides the background was drawn in every bar.
        const auto shot = snapshot(*meter);
        // A bar passes if at least one of its pixels differs from the background colour, so this
        // catches an empty bar, not a wrong level.
        for (const auto& bar : meter->getBarRectangles())
            EXPECT_LT(zelvane::test::countPixels(shot, bar, meter->findColour(BaseTheme::displayBackgroundColourId), 1),
                      bar.getWidth() * bar.getHeight())
                << picture.name;
        const auto file = folder.getChildFile("level-meter-" + picture.name + ".png");
        EXPECT_TRUE(writePng(image, file)) << file.getFullPathName();
        images.push_back(image);
    }

    // The contact sheet, in one row.
    int width = 0, height = 0;
    // Each page takes its width plus a gap of 4, and the tallest sets the height. The thirteen
    // pages add up to 2476 by 316.
    for (const auto& image : images)
    {
        width += image.getWidth() + 4;
        height = std::max(height, image.getHeight());
    }
    juce::Image sheet(juce::Image::RGB, width, height, true);
    {
        juce::Graphics g(sheet);
        g.fillAll(juce::Colour(0xff202020));
        int x = 0;
        for (const auto& image : images)
        {
            g.drawImageAt(image, x, 0);
            // Must use the same step as the width computed above, or the last pages would run off
            // the sheet.
            x += image.getWidth() + 4;
        }
    }
    EXPECT_TRUE(writePng(sheet, folder.getChildFile("level-meter-gallery.png")));
}

// How long one repaint of the meter takes, with the levels moving between frames: printed, not
// asserted (a figure for the record, not a timed test).
TEST(LevelMeterGallery, MeasuresTheWorstRepaint)
{
    struct Size
    {
        int width, height, channels;
    };
    // Covers both orientations and, with eight channels on 600 by 1000, a far larger area to
    // paint.
    for (const auto& size : {Size{140, 300, 2}, Size{420, 120, 2}, Size{600, 1000, 8}})
    {
        auto meter =
            docked(size.width, size.height, size.channels, LevelMeter::DigitalFullScale, LevelMeter::TruePeak, 4, 0.9f);
        juce::Image image(juce::Image::ARGB, size.width, size.height, true);
        std::vector<double> frames;
        for (int k = 0; k < 300; ++k)
        {
            // Starts again from position 0, so the burst returns in the eleventh frame and the
            // peaks move during the timing.
            meter->write(material(size.channels, int64_t(k) * blockSize, 0.9f));
            meter->timerCallback();
            juce::Graphics g(image);
            // The clock starts after the audio is written and analysed, so the figure covers
            // painting alone.
            const auto start = std::chrono::steady_clock::now();
            meter->paintEntireComponent(g, true);
            frames.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        // After sorting, the last entry is the slowest frame and index 150 is the median.
        std::sort(frames.begin(), frames.end());
        std::printf("level meter %dx%d, %d channels: median repaint %.3f ms, worst %.3f ms over %zu frames\n",
                    size.width, size.height, size.channels, frames[frames.size() / 2], frames.back(), frames.size());
        EXPECT_EQ(frames.size(), 300u);
    }
}
} // namespace levelMeterGalleryTest
