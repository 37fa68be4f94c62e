// The realistic random-weight mask model (a 512-bin U-net of strided and transposed
// convolutions, tests/support/ModelFileWriter.h) per spectral frame, and the whole neural
// processor per hop, against the hop budget of 256 samples at 48 kHz (5.33 ms). Run on one
// core: taskset -c 2 build/bench/zelvane_bench --benchmark_filter=Neural
#include "core/streams/MemoryStream.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "neural/model/NeuralModel.h"
#include "neural/processing/NeuralProcessor.h"
#include "tests/support/ModelFileWriter.h"
#include "tests/support/TestSignals.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double hopBudgetSeconds = 256.0 / 48000.0;

void NeuralModelPerFrame(benchmark::State& state)
{
    velmor::neural::NeuralModel model;
    if (!model.loadModel(zelvane::test::ModelFileWriter::toStream(zelvane::test::realisticRandomModel())))
    {
        state.SkipWithError(model.getLoadFailureReason().c_str());
        return;
    }
    // The absolute value turns signed noise into non-negative magnitudes. It is made once, outside
    // the loop, so only the model is timed.
    const auto spectrum = velmor::audio::Signal32::abs(zelvane::test::noise(1, 513, 3u));
    for (auto _ : state)
        benchmark::DoNotOptimize(model.process(spectrum));
    // The inverted rate is processing time divided by the budget of all iterations, so it reads as
    // the share of real time used: 2 ms per frame gives 2 / 5.33 = 0.375, and above 1 the model is
    // too slow.
    state.counters["budget"] = benchmark::Counter(static_cast<double>(state.iterations()) * hopBudgetSeconds,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(NeuralModelPerFrame)->Unit(benchmark::kMillisecond);

void NeuralProcessorPerHop(benchmark::State& state)
{
    velmor::audio::NeuralProcessor processor;
    if (!processor.loadModel(zelvane::test::ModelFileWriter::toStream(zelvane::test::realisticRandomModel())))
    {
        state.SkipWithError(processor.getLoadError().c_str());
        return;
    }
    const auto format = zelvane::test::defaultFormat(1, 48000.0);
    processor.setFormat(format, format);
    processor.reset();
    // Sixty-four hops of noise are prepared ahead, so generating input is not timed.
    const auto input = zelvane::test::noise(1, 256 * 64, 5u);
    int hop = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(processor.process(input.extractSection(256 * hop, 256), false));
        // Wraps after the last prepared hop: hop 63 reads samples 16128 to 16383, the end of the
        // input, and the next read starts at 0 again.
        hop = (hop + 1) % 64;
    }
    // Same share of the budget as for the model alone, so the difference between the two shows
    // what the processing around the model costs.
    state.counters["budget"] = benchmark::Counter(static_cast<double>(state.iterations()) * hopBudgetSeconds,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(NeuralProcessorPerHop)->Unit(benchmark::kMillisecond);
} // namespace
