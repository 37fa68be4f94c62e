// Drawing the clip editor's pictures from the envelope files, one measurement per process.
//
//   zelvane_clip_view view MINUTES            the view picture (1920 x 2 x 200, two channels) at
//                                             every zoom from the whole clip down to 10 ms, as
//                                             the editor's render job draws it; prints the
//                                             median and worst milliseconds of 7 renders each
//   zelvane_clip_view overview MINUTES [RAW]  the overview picture (1000 x 200) of the whole clip
//                                             through ClipEditor::getOverviewVisualization;
//                                             with RAW, first writes the same audio there as
//                                             mono s16le at 48 kHz for ffmpeg
//
// The clip repeats one ten-minute region (a tone under a slow swell with noise), so that three
// hours need only the disk of ten minutes; every segment is read through its envelope files as
// in a real clip. Run under scripts/run-under-xvfb (the overview goes through a component).
// bench/gui/clip-overview-vs-ffmpeg.sh sets the overview against ffmpeg's showwavespic.
#include "core/editing/EditingProperties.h"
#include "core/graphics/BitmapImage.h"
#include "dsp/signal/AudioFormat.h"
#include "editor/clip/ClipEditor.h"
#include "model/clip/AudioClip.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "model/visualizers/WaveformVisualizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr long long regionLength = 10LL * 60 * 48000;

float sampleAt(long long i, std::minstd_rand& noise)
{
    const double t = double(i) / rate;
    const double swell = 0.3 + 0.25 * std::sin(t * 0.05) + 0.15 * std::sin(t * 1.3);
    const double n = double(noise()) / double(std::minstd_rand::max()) - 0.5;
    return float(swell * std::sin(2.0 * 3.141592653589793 * 220.0 * t) + 0.05 * n);
}

/** A clip of the given minutes, repeating one ten-minute region on every channel. */
std::shared_ptr<velmor::audio::AudioClip> makeClip(int minutes, int channels, const char* raw)
{
    using namespace velmor::audio;
    auto clip = std::make_shared<AudioClip>();
    AudioFormat format;
    format.createDefaultChannelMapping(channels);
    format.setSampleRate(rate);
    clip->setFormat(format);
    auto region = clip->create(NumberFormat::float32);
    region->setFormat(format);
    auto writer = region->createAudioWriter();
    std::minstd_rand noise(1);
    for (long long done = 0; done < regionLength; done += 8192)
    {
        const int n = int(std::min<long long>(8192, regionLength - done));
        Signal32 block(channels, n);
        for (int i = 0; i < n; ++i)
        {
            const float v = sampleAt(done + i, noise);
            for (int c = 0; c < channels; ++c)
                block.getWritePointer(c)[i] = v;
        }
        writer->write(block);
    }
    writer.reset();
    const auto segments = clip->getTemporaryManager()->commit(region);
    const int repeats = std::max(1, minutes / 10);
    for (int r = 0; r < repeats; ++r)
    {
        const long long at = clip->getLength();
        for (const auto& segment : segments)
            clip->insertSegment(clip->getSingleChannelSelection(segment.m_sourceChannel), at, segment, false);
    }
    if (raw != nullptr)
    {
        std::ofstream out(raw, std::ios::binary);
        std::vector<short> block;
        for (int r = 0; r < repeats; ++r)
        {
            std::minstd_rand again(1);
            for (long long done = 0; done < regionLength; done += 65536)
            {
                const int n = int(std::min<long long>(65536, regionLength - done));
                block.resize(size_t(n));
                for (int i = 0; i < n; ++i)
                    block[size_t(i)] =
                        short(std::lround(std::clamp(sampleAt(done + i, again), -1.0f, 1.0f) * 32767.0f));
                out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n * 2));
            }
        }
    }
    return clip;
}

double milliseconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

int view(int minutes)
{
    auto clip = makeClip(minutes, 2, nullptr);
    const long long length = clip->getLength();
    std::printf("clip %lld samples (%.1f h), 2 channels\n", length, double(length) / rate / 3600.0);
    const double spans[] = {double(length) / rate, 3600.0, 600.0, 60.0, 10.0, 1.0, 0.1, 0.01};
    double worstAll = 0.0;
    for (const double seconds : spans)
    {
        const long long span = std::max<long long>(4, (long long)(seconds * rate));
        std::vector<double> times;
        for (int k = 0; k < 7; ++k)
        {
            // Different places along the clip, so that no render reads what the last one did.
            const long long start = (length - span) * k / 7;
            const auto t0 = std::chrono::steady_clock::now();
            velmor::graphics::BitmapImage bitmap(1920, 400, velmor::graphics::BitmapFormat::Alpha8);
            velmor::audio::WaveformVisualizer visualizer;
            visualizer.setSourceContent(clip);
            visualizer.updateVisualization(&bitmap, {start, start + span}, {200, 200});
            juce::Image image(juce::Image::SingleChannel, 1920, 400, true);
            {
                juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
                const auto* data = bitmap.createBitmapDataPointer();
                for (int y = 0; y < 400; ++y)
                    std::memcpy(pixels.getLinePointer(y), data + size_t(y) * 1920, 1920);
                bitmap.releaseBitmapDataPointer();
            }
            times.push_back(milliseconds(t0));
        }
        std::sort(times.begin(), times.end());
        worstAll = std::max(worstAll, times.back());
        std::printf("span %10.2f s: median %7.2f ms, worst %7.2f ms\n", seconds, times[3], times.back());
    }
    std::printf("worst render %.2f ms (a frame at 60 Hz is 16.7 ms)\n", worstAll);
    return 0;
}

int overview(int minutes, const char* raw)
{
    auto clip = makeClip(minutes, 1, raw);
    velmor::ClipEditor editor(nullptr);
    editor.setAudioClip(clip);
    const auto t0 = std::chrono::steady_clock::now();
    const auto image = editor.getOverviewVisualization(1000, 200);
    const double ms = milliseconds(t0);
    std::printf("overview of %.1f h mono in 1000 x 200: %.2f ms (%s)\n", double(clip->getLength()) / rate / 3600.0, ms,
                image.isValid() ? "drawn" : "none");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s view MINUTES | overview MINUTES [RAW]\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/zelvane-clip-view-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        return 1;
    velmor::editing::properties::_gPropertiesContainer.setProperty(velmor::editing::properties::temporaryFolder,
                                                                   std::string(name.data()), false);
    const std::string mode = argv[1];
    const int minutes = std::atoi(argv[2]);
    int rc = 2;
    {
        if (mode == "view")
            rc = view(minutes);
        else if (mode == "overview")
            rc = overview(minutes, argc > 3 ? argv[3] : nullptr);
    }
    juce::File(name.data()).deleteRecursively();
    return rc;
}
