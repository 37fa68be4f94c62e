/*
 * Renders one synthetic stereo clip through the spectrogram and waveform visualizers and saves the
 * results as PNG files for a person to look at. Each bitmap is laid over an opaque background,
 * written to the pictures folder and noted in a list with its size. The automatic checks come
 * afterwards, from that list: every file must exist, and its format and size must match wherever
 * ffprobe gives an answer. What the pictures show is not checked.
 */
#include "model/visualizers/SpectrogramVisualizer.h"
#include "model/visualizers/WaveformVisualizer.h"

#include "tests/model/clip/ClipTestSupport.h"
#include "tests/model/visualizers/VisualizerTestSupport.h"
#include "tests/support/TestFolders.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace visualizerPicturesTest
{
using zelvane::test::makeBitmap;
using zelvane::test::makeClip;
using zelvane::test::pi;

namespace
{
constexpr double rate = 44100.0;

/** Left: a logarithmic sweep from 100 Hz to 10 kHz with a click every second. Right: three tones
    in quiet noise, separated by pauses. */
float pictureSignal(long long i, int channel)
{
    const double t = static_cast<double>(i) / rate;
    if (channel == 0)
    {
        // Growth rate that takes 100 Hz to 10 kHz in 8 s: 100 * exp(k * 4) is 1000 Hz halfway. It
        // is tied to the clip length used in the test.
        const double k = std::log(100.0) / 8.0;
        // The integral of the rising frequency; multiplying the momentary frequency by t instead
        // would sweep too fast.
        const double phase = 2.0 * pi * 100.0 * (std::exp(k * t) - 1.0) / k;
        const float click = i % 44100 == 22050 ? 0.9f : 0.0f;
        return static_cast<float>(0.5 * std::sin(phase)) + click;
    }
    // Seeded from the sample index, so a sample's noise, within 0.01 of zero, is the same in
    // whatever order samples are asked for.
    std::minstd_rand random(static_cast<unsigned>(i * 2654435761u + 3));
    const float noise = (static_cast<float>(random()) / 2147483647.0f - 0.5f) * 0.02f;
    const int second = static_cast<int>(t);
    // 440 Hz until 2 s, 1320 Hz from 3 to 5 s, 3960 Hz from 6 s; zero marks a pause, where only
    // the noise remains.
    const double frequency = second < 2 ? 440.0 : second < 3 ? 0.0 : second < 5 ? 1320.0 : second < 6 ? 0.0 : 3960.0;
    return noise + static_cast<float>(frequency > 0.0 ? 0.4 * std::sin(2.0 * pi * frequency * t) : 0.0);
}

/** The bitmap over an opaque background, as the clip editor shows it. */
juce::Image onBackground(velmor::graphics::BitmapImage& bitmap)
{
    juce::Image image(juce::Image::ARGB, bitmap.getWidth(), bitmap.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff202830));
    g.drawImageAt(*bitmap.getImage(), 0, 0);
    return image;
}

void writePng(const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so a picture from an earlier run would
    // otherwise stay in front of the new one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // A failed assertion leaves only this function; the caller carries on to the next picture.
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

/** Width x height of a picture as ffprobe reads it, or empty without ffprobe. */
std::string probedSize(const juce::File& file)
{
    juce::ChildProcess probe;
    if (!probe.start(juce::StringArray{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=codec_name,width,height", "-of", "csv=p=0", file.getFullPathName()}))
        return {};
    return probe.readAllProcessOutput().trim().toStdString();
}
} // namespace

// Writes the spectrogram and waveform pictures of a known clip for a person to look at.
TEST(VisualizerPictures, WritesSpectrogramAndWaveformPng)
{
    const juce::File folder(ZELVANE_VISUALIZER_PICTURES_DIR);
    ASSERT_TRUE(folder.createDirectory());
    auto clip = makeClip(2, rate, static_cast<long long>(rate * 8), pictureSignal);
    const long long length = clip->getLength();

    struct Picture
    {
        std::string name;
        int width;
        int height;
    };
    std::vector<Picture> written;

    velmor::audio::SpectrogramVisualizer spectrogram;
    spectrogram.setSourceContent(clip);
    for (const auto& [name, scale] :
         {std::pair<std::string, velmor::FrequencyScale>{"mel", velmor::FrequencyScale::Mel},
          {"logarithmic", velmor::FrequencyScale::Logarithmic}})
    {
        spectrogram.setProperty(velmor::audio::SpectrogramVisualizer::frequencyScaleProperty, scale, true);
        // Asked for after the scale is set, so the default is the one reported under that scale.
        spectrogram.setVerticalViewRange(spectrogram.getVerticalViewDefaultRange());
        auto bitmap = makeBitmap(1200, 600);
        spectrogram.updateVisualization(bitmap.get(), {0, length}, {300, 300});
        writePng(onBackground(*bitmap), folder.getChildFile("spectrogram-" + name + ".png"));
        written.push_back({"spectrogram-" + name + ".png", 1200, 600});
    }

    velmor::audio::WaveformVisualizer waveform;
    waveform.setSourceContent(clip);
    // The second view is 100 samples around the click at 22050, at 8 pixels per sample.
    const std::vector<std::tuple<std::string, velmor::types::Range<long long>, int>> views = {
        {"waveform-overview", {0, length}, 1200}, {"waveform-samples", {22000, 22100}, 800}};
    for (const auto& [name, range, width] : views)
    {
        auto bitmap = makeBitmap(width, 400);
        waveform.updateVisualization(bitmap.get(), range, {200, 200});
        writePng(onBackground(*bitmap), folder.getChildFile(name + ".png"));
        written.push_back({name + ".png", width, 400});
    }

    for (const auto& picture : written)
    {
        const auto file = folder.getChildFile(picture.name);
        ASSERT_TRUE(file.existsAsFile()) << picture.name;
        const std::string size = probedSize(file);
        // Without ffprobe only the file's existence is checked.
        if (size.empty())
            continue;
        std::ostringstream expected;
        expected << "png," << picture.width << "," << picture.height;
        EXPECT_EQ(size, expected.str()) << picture.name;
    }
}
} // namespace visualizerPicturesTest
