// The waveform overview of a three-hour clip drawn from its envelope levels, against the same
// overview drawn from the samples themselves; and a 1920-column spectrogram of its first hour.

#include "core/graphics/BitmapImage.h"
#include "model/content/SegmentedAudio.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "model/visualizers/SpectrogramVisualizer.h"
#include "model/visualizers/WaveformVisualizer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace
{
using namespace velmor::audio;

constexpr long long regionLength = 10LL * 60 * 44100; // ten minutes of mono
constexpr int repeats = 18;                           // three hours

/** Ten minutes of noise under a slow swell, placed 18 times one after the other. */
struct ThreeHourClip
{
    ThreeHourClip()
    {
        AudioFormat format;
        format.createDefaultChannelMapping(1);
        format.setSampleRate(44100);
        region = manager->create(manager, NumberFormat::float32);
        region->setFormat(format);
        {
            auto writer = region->createAudioWriter();
            std::mt19937 random(3);
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            Signal32 block(1, 4096);
            for (long long done = 0; done < regionLength; done += 4096)
            {
                const float swell = 0.2f + 0.7f * static_cast<float>(done % 2000000) / 2000000.0f;
                for (int i = 0; i < 4096; ++i)
                    block.getWritePointer(0)[i] = swell * noise(random);
                writer->write(block);
            }
        }
        clip->setFormat(format);
        const auto segments = manager->commit(region);
        for (int r = 0; r < repeats; ++r)
            clip->insertSegment(clip->getSingleChannelSelection(0), clip->getLength(), segments.front(), false);
    }

    std::shared_ptr<TemporarySegmentManager> manager = std::make_shared<TemporarySegmentManager>();
    std::shared_ptr<TemporaryAudio> region;
    std::shared_ptr<SegmentedAudio> clip = std::make_shared<SegmentedAudio>();
};

ThreeHourClip& getClip()
{
    static ThreeHourClip clip;
    return clip;
}

/** The clip without its envelope, so that the visualizer has to read every sample. */
class SamplesOnly : public velmor::editing::BaseMediaSource
{
public:
    explicit SamplesOnly(std::shared_ptr<SegmentedAudio> clip) : m_clip(std::move(clip)) {}
    std::shared_ptr<BaseAudioReader> createAudioReader(int unused) const override
    {
        return m_clip->createAudioReader(unused);
    }
    AudioFormat getAudioFormat() const override { return m_clip->getAudioFormat(); }
    int64_t getLength() const override { return m_clip->getLength(); }

private:
    std::shared_ptr<SegmentedAudio> m_clip;
};

void drawOverview(benchmark::State& state, const std::shared_ptr<velmor::editing::BaseMediaSource>& source)
{
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(source);
    velmor::graphics::BitmapImage bitmap(1920, 200, velmor::graphics::BitmapFormat::PremultipliedArgb32);
    for (auto _ : state)
        visualizer.updateVisualization(&bitmap, {0, source->getLength()}, {200});
    state.counters["hours"] = static_cast<double>(source->getLength()) / 44100.0 / 3600.0;
}

void BM_WaveformOverviewFromEnvelope(benchmark::State& state)
{
    drawOverview(state, getClip().clip);
}
BENCHMARK(BM_WaveformOverviewFromEnvelope)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WaveformOverviewFromSamples(benchmark::State& state)
{
    drawOverview(state, std::make_shared<SamplesOnly>(getClip().clip));
}
BENCHMARK(BM_WaveformOverviewFromSamples)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The drawing alone, without the file reading and PNG writing of the whole-process comparison.
void BM_SpectrogramOfOneHour(benchmark::State& state)
{
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(getClip().clip);
    velmor::graphics::BitmapImage bitmap(1920, 1025, velmor::graphics::BitmapFormat::PremultipliedArgb32);
    for (auto _ : state)
        visualizer.updateVisualization(&bitmap, {0, 3600LL * 44100}, {1025});
}
BENCHMARK(BM_SpectrogramOfOneHour)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace
