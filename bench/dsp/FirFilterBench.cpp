// Partitioned convolution of 60 s of stereo noise with a 3 s stereo response at 48 kHz in
// 512-sample blocks. The comparison with ffmpeg's afir is made between whole processes:
// bench/commands/DspSpeed.cpp.
#include "dsp/blocks/FirFilter.h"
#include "dsp/signal/Signal32.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using velmor::audio::FirFilter;
using velmor::audio::Signal32;

namespace
{
// Both lengths derive from rate, giving 144,000 response samples and 2,880,000 signal samples; the
// latter split into exactly 5,625 blocks of 512, so no tail is dropped.
constexpr int rate = 48000;
constexpr int responseLength = 3 * rate;
constexpr int signalLength = 60 * rate;
constexpr int blockSize = 512;

// Draws one channel after the other from a single seeded generator, so a run can be repeated while
// the channels differ from each other. With decaying set, the envelope starts at 0.05 and falls by
// exp(-6.9), about 1/1000 or 60 dB, over the length.
Signal32 noise(int channels, int samples, unsigned seed, bool decaying)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] =
                uniform(random) * (decaying ? 0.05f * std::exp(-6.9f * static_cast<float>(i) / samples) : 0.5f);
    return s;
}

void BM_FirFilterPartitioned3sStereo(benchmark::State& state)
{
    const Signal32 x = noise(2, signalLength, 1u, false);
    const Signal32 h = noise(2, responseLength, 2u, true);
    std::vector<Signal32> blocks;
    for (int start = 0; start + blockSize <= signalLength; start += blockSize)
        blocks.push_back(x.extractSection(start, blockSize));
    FirFilter filter(h);
    for (auto _ : state)
    {
        // Runs inside the timed loop, so its cost is part of the result.
        filter.reset();
        for (const auto& block : blocks)
            benchmark::DoNotOptimize(filter.processMultiple(block));
    }
    // Seconds of audio per second measured: three iterations make 180 s, so 2 s of measured time
    // would give 90.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(signalLength) / rate * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FirFilterPartitioned3sStereo)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
