// The engine's real-time path: what one device callback costs with everything switched on, and
// how long a chain of restoration processors the prefetch pass keeps ahead of the device.
// Run by hand: build with -DZELVANE_BUILD_BENCH=ON, then
//   zelvane_bench --benchmark_filter=AudioIO --benchmark_repetitions=5

#include "dsp/restoration/denoise/Zuvazero.h"
#include "model/readers/AudioProcessingReader.h"
#include "tests/support/EngineTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace zelvane::test;

namespace
{
// One 128-frame callback with playback (44.1 kHz mono source: rate conversion and routing to
// two outputs), a mono 44.1 kHz take from two inputs, monitoring, gain and analyzers on both
// sides. The prefetch and writer passes run between callbacks and are not timed.
void AudioIOCallbackFullPath(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    FullPathSession session;
    auto& device = session.engine.device();
    std::chrono::steady_clock::time_point entered;
    double took = 0.0;
    device.setCallbackHook(
        [&](bool entering)
        {
            if (entering)
                entered = std::chrono::steady_clock::now();
            else
                took = std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count();
        });
    session.start();
    double worst = 0.0;
    for (auto _ : state)
    {
        session.cycle();
        state.SetIterationTime(took);
        worst = std::max(worst, took);
    }
    state.counters["worst_us"] = worst * 1e6;
    device.setCallbackHook(nullptr);
}
BENCHMARK(AudioIOCallbackFullPath)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

// A chain of N de-noisers (the restoration processors there are) on a 48 kHz stereo source,
// read by the prefetch pass as the device drains 2048-frame blocks: x_realtime above 1 keeps up.
void AudioIOPrefetchChain(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int processors = static_cast<int>(state.range(0));
    std::shared_ptr<velmor::audio::BaseAudioReader> reader = std::make_shared<RampReader>(2, 48000, int64_t(1) << 40);
    for (int i = 0; i < processors; ++i)
        reader =
            std::make_shared<velmor::audio::AudioProcessingReader>(reader, std::make_shared<velmor::audio::Zuvazero>());
    TestEngine engine(deviceAt48k(2048));
    engine.io->connectSource(reader);
    engine.io->play(0, {}, false);
    int64_t frames = 0;
    for (auto _ : state)
    {
        engine.io->runPrefetchStep();
        state.PauseTiming();
        engine.device().step(2048);
        frames += 2048;
        state.ResumeTiming();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(AudioIOPrefetchChain)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
} // namespace
