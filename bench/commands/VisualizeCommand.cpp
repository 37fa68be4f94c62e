// One spectrogram per process, to be timed from outside against sox's spectrogram of the same
// file (bench/model/spectrogram-vs-sox.sh).
//   zelvane_visualize spectrogram IN RATE FFT ROWS OUT
//       IN: raw mono 16-bit little-endian samples at RATE. Draws the whole file into a 1920 x ROWS
//       bitmap with an FFT of FFT samples on a linear scale from 0 Hz to half the rate, as sox
//       draws it with -x 1920 -y ROWS, and writes OUT as PNG.

#include "core/graphics/BitmapImage.h"
#include "dsp/processor/BaseMediaSource.h"
#include "model/visualizers/SpectrogramVisualizer.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace velmor::audio;

/** A seekable source over a raw mono 16-bit file; every reader opens the file itself. */
class RawSource : public velmor::editing::BaseMediaSource
{
public:
    RawSource(std::string path, double rate) : m_path(std::move(path))
    {
        m_format.setSampleRate(rate);
        m_format.createDefaultChannelMapping(1);
        std::ifstream in(m_path, std::ios::binary | std::ios::ate);
        m_length = in ? static_cast<int64_t>(in.tellg()) / 2 : 0;
    }

    class Reader : public BaseAudioReader
    {
    public:
        explicit Reader(const std::string& path) : m_in(path, std::ios::binary) {}
        bool canSeek() const override { return true; }
        bool setPosition(int64_t position) override
        {
            m_position = position;
            m_in.clear();
            m_in.seekg(position * 2);
            return static_cast<bool>(m_in);
        }
        int64_t getPosition() const override { return m_position; }
        int read(Signal32& block) override
        {
            m_bytes.resize(static_cast<size_t>(block.getNumSamples()));
            m_in.read(reinterpret_cast<char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size() * 2));
            const int got = static_cast<int>(m_in.gcount() / 2);
            float* out = block.getWritePointer(0);
            for (int i = 0; i < got; ++i)
                out[i] = static_cast<float>(m_bytes[static_cast<size_t>(i)]) / 32768.0f;
            m_position += got;
            return got;
        }

    private:
        std::ifstream m_in;
        std::vector<int16_t> m_bytes;
        int64_t m_position = 0;
    };

    std::shared_ptr<BaseAudioReader> createAudioReader(int) const override { return std::make_shared<Reader>(m_path); }
    AudioFormat getAudioFormat() const override { return m_format; }
    int64_t getLength() const override { return m_length; }

private:
    std::string m_path;
    AudioFormat m_format;
    int64_t m_length = 0;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 7 || std::string(argv[1]) != "spectrogram")
    {
        std::fprintf(stderr, "usage: %s spectrogram IN RATE FFT ROWS OUT\n", argv[0]);
        return 2;
    }
    const double rate = std::atof(argv[3]);
    const int fftSize = std::atoi(argv[4]);
    const int rows = std::atoi(argv[5]);
    auto source = std::make_shared<RawSource>(argv[2], rate);
    if (source->getLength() <= 0 || !(rate > 0.0) || rows <= 0)
    {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }

    SpectrogramVisualizer visualizer;
    visualizer.setProperty(SpectrogramVisualizer::frequencyScaleProperty, velmor::FrequencyScale::Linear, true);
    visualizer.setProperty(SpectrogramVisualizer::blockSizeProperty, fftSize, true);
    visualizer.setSourceContent(source);
    visualizer.setVerticalViewRange({0.0f, static_cast<float>(rate / 2.0)});
    velmor::graphics::BitmapImage bitmap(1920, rows, velmor::graphics::BitmapFormat::PremultipliedArgb32);
    visualizer.updateVisualization(&bitmap, {0, source->getLength()}, {rows});

    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(argv[6]));
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(*bitmap.getImage(), out))
    {
        std::fprintf(stderr, "cannot write %s\n", argv[6]);
        return 1;
    }
    return 0;
}
