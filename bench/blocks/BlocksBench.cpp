// Per-sample costs of the streaming building blocks on stereo blocks of 4096 samples.
#include "dsp/blocks/IirFilter32.h"
#include "dsp/blocks/ItuLoudness.h"
#include "dsp/blocks/SlidingFilter.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace velmor::audio;

namespace
{
constexpr int blockLength = 4096;

// The fixed seed gives each benchmark here the same samples in every run, so timings can be
// compared.
Signal32 noiseBlock()
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> values(-1.0f, 1.0f);
    Signal32 s(2, blockLength);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockLength; ++i)
            s.getWritePointer(c)[i] = values(random);
    return s;
}

// The cost must not grow with the window.
void slidingMaximum(benchmark::State& state)
{
    const Signal32 block = noiseBlock();
    SlidingFilter<float> filter;
    filter.windowLength = static_cast<int>(state.range(0));
    // The filter is set up outside the loop, so that work is not timed and one filter takes the
    // blocks in succession, as in a stream.
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.process(block));
    // Counts single samples of both channels, 2 × 4096 = 8192 per iteration, so the inverse of the
    // reported rate is the cost per sample and channel.
    state.SetItemsProcessed(state.iterations() * 2 * blockLength);
}
// The windows run from a small part of a block to 65536 / 4096 = 16 blocks.
BENCHMARK(slidingMaximum)->Arg(16)->Arg(1024)->Arg(65536);

void biquad(benchmark::State& state)
{
    const Signal32 block = noiseBlock();
    IirFilter32 filter;
    filter.setFilter(2, IirCoefficients::createLowPass(1000.0, 48000.0, 0.7071));
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.process(block));
    state.SetItemsProcessed(state.iterations() * 2 * blockLength);
}
BENCHMARK(biquad);

void loudness(benchmark::State& state)
{
    const Signal32 block = noiseBlock();
    AudioFormat format;
    format.createDefaultChannelMapping(2);
    format.setSampleRate(48000.0);
    ItuLoudness meter;
    // The format must be complete by now, with two channels to match the block.
    meter.setFormat(format);
    for (auto _ : state)
        meter.measure(block);
    state.SetItemsProcessed(state.iterations() * 2 * blockLength);
}
BENCHMARK(loudness);
} // namespace
