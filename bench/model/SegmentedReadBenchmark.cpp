// Sequential reading of a clip after 500 cuts, against sox reading the raw temporary file.

#include "model/content/SegmentedAudio.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace
{
using namespace velmor::audio;

constexpr long long clipLength = 10LL * 60 * 44100; // ten minutes of stereo
constexpr int blockSize = 2048;

/** One clip shared by the benchmarks: a region of noise, then 500 cuts. */
struct CutClip
{
    CutClip()
    {
        AudioFormat format;
        format.createDefaultChannelMapping(2);
        format.setSampleRate(44100);
        region = manager->create(manager, NumberFormat::float32);
        region->setFormat(format);
        {
            // The inner scope destroys the writer before the region is committed below.
            auto writer = region->createAudioWriter();
            std::mt19937 random(7);
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            Signal32 block(2, 4096);
            // Only whole blocks are written. 26,460,000 is not a multiple of 4096, so 6460 blocks
            // go out and the region ends 160 samples past clipLength.
            for (long long done = 0; done < clipLength; done += 4096)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 4096; ++i)
                        block.getWritePointer(c)[i] = noise(random);
                writer->write(block);
            }
        }
        clip.setFormat(format);
        // Each segment goes in at position 0 of its own channel's selection, so the two channels
        // run in parallel instead of one after the other.
        for (const auto& segment : manager->commit(region))
            clip.insertSegment(clip.getSingleChannelSelection(segment.m_sourceChannel), 0, segment, false);
        std::mt19937 random(1234);
        for (int cut = 0; cut < 500; ++cut)
        {
            // The length is read anew because earlier cuts may have shortened the clip. At most
            // 500 * 3000 = 1.5 million of over 26 million samples can go, so the upper bound stays
            // positive.
            const long long start = std::uniform_int_distribution<long long>(0, clip.getLength() - 1)(random);
            const long long length = std::uniform_int_distribution<long long>(1, 3000)(random);
            clip.deleteTimeRange(
                {}, velmor::types::Range<long long>(start, std::min<long long>(clip.getLength(), start + length)),
                true);
        }
    }

    std::shared_ptr<TemporarySegmentManager> manager = std::make_shared<TemporarySegmentManager>();
    std::shared_ptr<TemporaryAudio> region;
    SegmentedAudio clip;
};

CutClip& getClip()
{
    // Built on the first call, which both benchmarks make before their timing loop, so the setup
    // is not measured.
    static CutClip clip;
    return clip;
}

void BM_SequentialReadAfter500Cuts(benchmark::State& state)
{
    auto& clip = getClip().clip;
    Signal32 block(2, blockSize);
    for (auto _ : state)
    {
        // A new reader for each iteration makes every pass start at the beginning of the clip.
        auto reader = clip.createAudioReader(0);
        const long long length = clip.getLength();
        for (long long done = 0; done < length; done += blockSize)
            reader->read(block);
        benchmark::DoNotOptimize(block.getReadPointer(0)[0]);
    }
    state.SetBytesProcessed(state.iterations() * clip.getLength() * 8);
}
BENCHMARK(BM_SequentialReadAfter500Cuts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SoxReadsTheRawTemporaryFile(benchmark::State& state)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
    {
        state.SkipWithError("sox is not installed");
        return;
    }
    const auto path = getClip().manager->getFiles().at(0).first.getPath();
    // Raw samples carry no header, so type, channels and rate must match what CutClip wrote; -n
    // discards the output.
    const std::string command = "sox -t f32 -c 2 -r 44100 '" + path + "' -n";
    for (auto _ : state)
    {
        if (std::system(command.c_str()) != 0)
        {
            state.SkipWithError("sox failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * clipLength * 8);
}
// Wall-clock time is needed here because sox works in a child process, whose processor time the
// benchmark thread does not show.
BENCHMARK(BM_SoxReadsTheRawTemporaryFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace
