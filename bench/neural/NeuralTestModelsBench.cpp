// The neural spectral processor under each small test model (tests/neural/processing/
// NeuralTestModels.h), 48 kHz stereo in blocks of 512: "cpu_per_audio_second" is the processing
// time per second of audio. Run on one core:
// taskset -c 2 build/bench/zelvane_bench --benchmark_filter=NeuralTestModel
#include "neural/processing/NeuralProcessor.h"
#include "tests/neural/processing/NeuralTestModels.h"

#include <benchmark/benchmark.h>

namespace
{
void NeuralTestModel(benchmark::State& state)
{
    const auto models = zelvane::test::everyTestModel();
    const auto& [name, bytes] = models.at(static_cast<size_t>(state.range(0)));
    state.SetLabel(name);
    velmor::audio::NeuralProcessor processor;
    if (!processor.loadModel(zelvane::test::ModelFileWriter::toStream(bytes)))
    {
        state.SkipWithError(processor.getLoadError().c_str());
        return;
    }
    const auto format = zelvane::test::defaultFormat(2, 48000.0);
    processor.setFormat(format, format);
    processor.setEstimatedBlockSize(512);
    processor.reset();
    const auto block = zelvane::test::noise(2, 512, 3u, 0.1f);
    for (int i = 0; i < 20; ++i)
        processor.process(block, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(processor.process(block, false));
    state.counters["cpu_per_audio_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 512.0 / 48000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(NeuralTestModel)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
} // namespace
