// Five-stem separation with the realistic random-weight mask model (tests/support/ModelFileWriter.h)
// for every stem, two pool workers, stereo at 48 kHz in the stream mode: "realtime" is seconds of
// audio per second of processing (above 1 is faster than real time). Reference cancelling per
// second of stereo audio beside it. Run on two cores:
// taskset -c 2,3 build/bench/zelvane_bench --benchmark_filter='Separation|Cancelling'
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "neural/model/NeuralModel.h"
#include "neural/separation/ReferenceCancelling.h"
#include "neural/separation/SourceSeparation.h"
#include "tests/support/ModelFileWriter.h"
#include "tests/support/TestSignals.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 4096;

/** Streams stereo noise through in blocks of 4096; "realtime" is audio seconds per second. */
void streamBlocks(benchmark::State& state, velmor::audio::BaseAudioProcessor& processor, unsigned seed)
{
    const auto input = zelvane::test::noise(2, block * 48, seed, 0.3f);
    int64_t samples = 0;
    int index = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(processor.process(input.extractSection(block * index, block), false));
        index = (index + 1) % 48;
        samples += block;
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(samples) / rate, benchmark::Counter::kIsRate);
}

void SourceSeparationRealtime(benchmark::State& state)
{
    std::vector<velmor::neural::NeuralModel> models(5);
    for (unsigned k = 0; k < 5; ++k)
        if (!models[k].loadModel(
                zelvane::test::ModelFileWriter::toStream(zelvane::test::realisticRandomModel(100 * k + 1))))
        {
            state.SkipWithError(models[k].getLoadFailureReason().c_str());
            return;
        }
    velmor::audio::SourceSeparation separation(static_cast<int>(state.range(0)));
    if (!separation.setModels(std::move(models)))
    {
        state.SkipWithError(separation.getModelError().c_str());
        return;
    }
    const auto format = zelvane::test::defaultFormat(2, rate);
    separation.setFormat(format, format);
    streamBlocks(state, separation, 5u);
}
BENCHMARK(SourceSeparationRealtime)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(20.0)->UseRealTime();

void ReferenceCancellingRealtime(benchmark::State& state)
{
    velmor::audio::ReferenceCancelling canceller;
    const auto format = zelvane::test::defaultFormat(2, rate);
    canceller.setFormat(format, format);
    canceller.setParameterValue(velmor::audio::ReferenceCancelling::analysisModeIndex,
                                static_cast<float>(state.range(0)), nullptr, false);
    canceller.setParameterValue(velmor::audio::ReferenceCancelling::enableEmphasisIndex, 1.0f, nullptr, false);
    streamBlocks(state, canceller, 6u);
}
BENCHMARK(ReferenceCancellingRealtime)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace
