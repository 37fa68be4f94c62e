// The gallery of the loudness meter, spectrum analyzer, correlation meter and time display: PNG
// pictures of each in its default state and fed by known signals, written beside the widget
// gallery, and a measurement of how long one repaint takes.

#include "analyzers/CorrelationMeter.h"
#include "analyzers/LoudnessMeter.h"
#include "analyzers/SpectrumAnalyzer.h"
#include "analyzers/TimeDisplay.h"

#include "gui/themes/BaseTheme.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

using velmor::audio::PlaybackState;

using namespace velmor::analyzers;

namespace dockedAnalyzersGalleryTest
{
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;
using zelvane::test::snapshot;
using zelvane::test::theme;

namespace
{
// Builds analyzers, either bare or already fed a generated signal, and turns them into PNG
// pictures, pixel checks and repaint timings. A signal is a function of channel and time: feed
// cuts it into blocks, hands each to the analyzer and then runs its timer callback, while fed
// wraps this with theme, size, format and play state. The position passed through feed by
// reference keeps successive blocks and calls continuous. Each test detaches the shared theme from
// an analyzer before letting it go.
constexpr double rate = 48000.0;
constexpr int blockSize = 960;
constexpr double pi = 3.14159265358979323846;

using Sample = std::function<float(int channel, double t)>;

/** Music-like stereo: a chord with a melody, swelling and fading, the right channel a little
    different from the left. */
float music(int c, double t)
{
    // The swell has a period of 7 seconds and moves between 0.10 and 1.0, so the picture shows
    // quiet and loud passages.
    const double phrase = 0.55 + 0.45 * std::sin(2 * pi * t / 7.0);
    const double chord =
        std::sin(2 * pi * 220.0 * t) + 0.6 * std::sin(2 * pi * 277.2 * t) + 0.5 * std::sin(2 * pi * 329.6 * t);
    // The envelope restarts every quarter second and falls to about 0.22 before the next note. The
    // pitch steps from 880 to 1320 Hz in five notes, so the tune repeats after 1.25 seconds.
    const double melody =
        std::exp(-6.0 * std::fmod(t, 0.25)) * std::sin(2 * pi * (880.0 + 110.0 * (int(t * 4) % 5)) * t);
    // The bracket cannot exceed 2.1 + 0.8 = 2.9, so the result stays within about 0.35. Three
    // times that can just pass full scale, which the loud picture uses.
    return static_cast<float>(0.12 * phrase * (chord + (c == 0 ? 0.8 : 0.4) * melody));
}

// The sample function gets absolute time, computed from position, so a later call with the same
// counter carries on without a jump in phase.
void feed(BaseAnalyzer& analyzer, int channels, double seconds, const Sample& sample, int64_t& position)
{
    // The block count is cut to a whole number: 0.5 seconds gives 25 blocks, and a remainder
    // shorter than 960 frames is dropped.
    for (int k = 0; k < static_cast<int>(seconds * rate / blockSize); ++k)
    {
        Signal32 s(channels, blockSize);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                s.getWritePointer(c)[i] = sample(c, double(position + i) / rate);
        // The counter moves on before the call, so the analyzer receives the position at the end
        // of the block, not at its start.
        position += blockSize;
        analyzer.addAudio(s, BaseAnalyzer::isSilent(s), position);
        analyzer.timerCallback();
    }
}

// A recipe rather than a finished analyzer: each one is built when its turn comes, so only one has
// to exist at a time.
struct Picture
{
    // Becomes the file name, so two pictures with the same name would overwrite each other.
    std::string name;
    std::function<std::unique_ptr<BaseAnalyzer>()> make;
};

// T is the concrete analyzer, so setUp can reach members that the returned base pointer does not
// offer. It runs before the format is set and before the first block.
template <typename T>
std::unique_ptr<BaseAnalyzer> fed(int width, int height, int channels, double seconds, Sample sample,
                                  std::function<void(T&)> setUp = {})
{
    auto analyzer = std::make_unique<T>();
    analyzer->setLookAndFeel(&theme());
    analyzer->setSize(width, height);
    if (setUp)
        setUp(*analyzer);
    analyzer->setFormat(defaultFormat(channels, rate));
    // The loudness meter starts out held and measures nothing until it is told that playback has
    // started, so this must come before the feeding.
    analyzer->playbackStateChanged(PlaybackState::Stopped, PlaybackState::Playing);
    int64_t position = 0;
    feed(*analyzer, channels, seconds, sample, position);
    return analyzer;
}

std::vector<Picture> pictures()
{
    const Sample silence = [](int, double) { return 0.0f; };
    const Sample mono = [](int, double t) { return music(0, t); };
    const Sample inverted = [](int c, double t) { return (c == 0 ? 1.0f : -1.0f) * music(0, t); };
    // 171 whole cycles fit into 8192 frames, which is 171 * 48000 / 8192 = 1001.95 Hz, so the tone
    // sits exactly on a bin.
    const Sample fullScaleBinSine = [](int, double t)
    { return static_cast<float>(std::sin(2 * pi * (171 * rate / 8192.0) * t)); };
    // Lambdas that use the local signals capture them by copy, because they are called after this
    // function has returned.
    return {
        {"loudness-meter-default", [] { return std::make_unique<LoudnessMeter>(); }},
        {"loudness-meter-music", [] { return fed<LoudnessMeter>(600, 200, 2, 35.0, music); }},
        {"loudness-meter-loud-music",
         [] { return fed<LoudnessMeter>(600, 200, 2, 12.0, [](int c, double t) { return 3.0f * music(c, t); }); }},
        {"spectrum-analyzer-default", [] { return std::make_unique<SpectrumAnalyzer>(); }},
        {"spectrum-analyzer-music", [] { return fed<SpectrumAnalyzer>(600, 200, 2, 1.0, music); }},
        {"spectrum-analyzer-bin-centred-sine",
         [=] { return fed<SpectrumAnalyzer>(600, 200, 1, 0.5, fullScaleBinSine); }},
        {"spectrum-analyzer-stereo-tilt",
         []
         {
             return fed<SpectrumAnalyzer>(600, 200, 2, 1.0, music,
                                          [](SpectrumAnalyzer& a)
                                          {
                                              a.m_settings.setProperty(SpectrumAnalyzer::channelModeId,
                                                                       SpectrumAnalyzer::Stereo, false);
                                              a.m_settings.setProperty(SpectrumAnalyzer::tiltId, 3.0f, false);
                                          });
         }},
        {"correlation-meter-default", [] { return std::make_unique<CorrelationMeter>(); }},
        {"correlation-meter-music", [] { return fed<CorrelationMeter>(200, 200, 2, 2.0, music); }},
        {"correlation-meter-mono", [=] { return fed<CorrelationMeter>(200, 200, 2, 2.0, mono); }},
        {"correlation-meter-inverted", [=] { return fed<CorrelationMeter>(200, 200, 2, 2.0, inverted); }},
        {"time-display-default", [] { return std::make_unique<TimeDisplay>(); }},
        {"time-display-playing", [=] { return fed<TimeDisplay>(300, 60, 2, 1.5, silence); }},
        {"time-display-samples",
         [=]
         {
             return fed<TimeDisplay>(300, 60, 2, 1.5, silence,
                                     [](TimeDisplay& d)
                                     {
                                         velmor::TimeFormatSettings f;
                                         f.format = 9;
                                         d.setTimeFormat(f);
                                     });
         }},
    };
}

// Draws the component over the theme background with a border of 8 pixels on each side, so 300 by
// 200 becomes 316 by 216.
juce::Image onPage(juce::Component& c)
{
    // The default pictures are made without a size, and an empty component would leave nothing to
    // draw.
    if (c.getWidth() == 0)
        c.setSize(300, 200);
    const auto shot = snapshot(c);
    juce::Image image(juce::Image::ARGB, c.getWidth() + 16, c.getHeight() + 16, true);
    juce::Graphics g(image);
    theme().paintBackground(g, image.getWidth(), image.getHeight());
    g.drawImageAt(shot, 8, 8);
    return image;
}

bool writePng(juce::Image const& image, juce::File const& file)
{
    // A juce::FileOutputStream appends to an existing file, so without this a second run would put
    // the new PNG behind the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

/** Pixels of the image that differ from the colour. */
int differing(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return area.getWidth() * area.getHeight() - zelvane::test::countPixels(image, area, colour, 2);
}
} // namespace

TEST(DockedAnalyzersGallery, WritesEachAnalyzerDefaultAndFed)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    // Without the folder no picture can be written, so the test stops here, whereas one failed
    // picture below does not keep the others from being written.
    ASSERT_TRUE(folder.createDirectory());
    for (const auto& picture : pictures())
    {
        auto analyzer = picture.make();
        // The default analyzers come without a look and feel; for the fed ones this sets the same
        // theme again.
        analyzer->setLookAndFeel(&theme());
        const auto image = onPage(*analyzer);
        const auto file = folder.getChildFile(picture.name + ".png");
        EXPECT_TRUE(writePng(image, file)) << file.getFullPathName();
        analyzer->setLookAndFeel(nullptr);
    }
}

TEST(DockedAnalyzersGallery, KnownSignalsShowWhereExpected)
{
    // The bin-centred full-scale sine reaches the top of the plot; the inverted channels grow the
    // bar to the left, mono to the right.
    auto spectrum = fed<SpectrumAnalyzer>(600, 200, 1, 0.5,
                                          [](int, double t)
                                          { return static_cast<float>(std::sin(2 * pi * (171 * rate / 8192.0) * t)); });
    // fed returns the base type, which does not carry the plot rectangles.
    auto* s = dynamic_cast<SpectrumAnalyzer*>(spectrum.get());
    const auto plot = s->getPlotRectangles().at(0);
    const auto shot = snapshot(*s);
    // At least one pixel in the top three rows must differ from the given colour, which happens
    // only if something is drawn that high.
    EXPECT_GT(differing(shot, plot.withHeight(3), juce::Colour(0xff212126)), 0);
    spectrum->setLookAndFeel(nullptr);

    for (const auto& [sign, left] : {std::pair<float, bool>{1.0f, false}, {-1.0f, true}})
    {
        // The structured binding is copied into a capture of its own, since C++17 does not let a
        // lambda capture one directly.
        auto meter = fed<CorrelationMeter>(
            200, 200, 2, 2.0, [sign = sign](int c, double t) { return (c == 0 ? 1.0f : sign) * music(0, t); });
        auto* m = dynamic_cast<CorrelationMeter*>(meter.get());
        const auto bar = m->getBarArea().toNearestInt();
        const auto picture = snapshot(*m);
        // The halves leave out the pixels around the centre. A bar 170 wide starting at x = 15
        // gives 15 to 97 and 102 to 184, each 83 wide.
        const auto leftHalf = bar.withWidth(bar.getWidth() / 2 - 2);
        const auto rightHalf = bar.withTrimmedLeft(bar.getWidth() / 2 + 2);
        // The pixel diagonally outside the top left corner of the bar supplies the reference
        // colour for an unfilled half.
        const auto lines = picture.getPixelAt(bar.getX() - 1, bar.getY() - 1);
        // With halves of 83 by 7 pixels, more than 498 of 581 must be filled, while the opposite
        // half must not have a single differing pixel.
        EXPECT_GT(differing(picture, left ? leftHalf : rightHalf, lines), leftHalf.getWidth() * 6) << sign;
        EXPECT_EQ(differing(picture, left ? rightHalf : leftHalf, lines), 0) << sign;
        meter->setLookAndFeel(nullptr);
    }
}

// How long one repaint takes while the signal moves between frames: printed, not asserted (a
// figure for the record, not a timed test).
TEST(DockedAnalyzersGallery, MeasuresTheWorstRepaint)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<BaseAnalyzer>()> make;
    };
    const std::vector<Case> cases = {
        {"loudness meter 600x200", [] { return fed<LoudnessMeter>(600, 200, 2, 31.0, music); }},
        {"spectrum analyzer 600x200", [] { return fed<SpectrumAnalyzer>(600, 200, 2, 0.5, music); }},
        {"correlation meter 200x200", [] { return fed<CorrelationMeter>(200, 200, 2, 0.5, music); }},
        {"time display 300x60", [] { return fed<TimeDisplay>(300, 60, 2, 0.5, music); }},
    };
    for (const auto& c : cases)
    {
        auto analyzer = c.make();
        juce::Image image(juce::Image::ARGB, analyzer->getWidth(), analyzer->getHeight(), true);
        std::vector<double> frames;
        // Continues where the 31 seconds of the loudness meter ended. The other analyzers were fed
        // 0.5 seconds and see the position jump ahead once.
        int64_t position = 31 * int64_t(rate);
        for (int k = 0; k < 200; ++k)
        {
            // Two blocks, or 40 ms of audio, arrive between repaints. The feeding stays outside
            // the timed span, so the analysis does not count as painting.
            feed(*analyzer, 2, 0.04, music, position);
            juce::Graphics g(image);
            const auto start = std::chrono::steady_clock::now();
            analyzer->paintEntireComponent(g, true);
            frames.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        // Sorting puts the worst frame last and the median at index 100, the upper of the two
        // middle values.
        std::sort(frames.begin(), frames.end());
        std::printf("%s: median repaint %.3f ms, worst %.3f ms over %zu frames\n", c.name, frames[frames.size() / 2],
                    frames.back(), frames.size());
        EXPECT_EQ(frames.size(), 200u);
        analyzer->setLookAndFeel(nullptr);
    }
}
} // namespace dockedAnalyzersGalleryTest
