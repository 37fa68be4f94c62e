// Pitch shifting, time stretching, formant scaling and high-frequency synthesis per second of
// stereo audio at 44.1 kHz, in blocks of 1024 samples.

#include "dsp/filters/FormantScaling.h"
#include "dsp/filters/HighFrequencySynthesis.h"
#include "dsp/filters/PitchScaleModification.h"
#include "dsp/filters/TimeScaleModification.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
using namespace velmor::audio;

// Each benchmark builds one processor and hands it to runSecond, which sets the format, makes the
// test signal and does the timing. Parameters are set before that call, so they are in place when
// setFormat runs. The same processor serves all iterations, so state it holds carries over from
// one pass to the next.
constexpr double rate = 44100.0;

Signal32 material()
{
    // The fixed seed repeats the same signal in every run. The generator runs on from channel 0
    // into channel 1, so the two share the sine but not the noise.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    Signal32 s(2, 44100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < s.getNumSamples(); ++i)
            s.getWritePointer(c)[i] =
                0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 220.0 * i / rate)) + noise(random);
    return s;
}

void runSecond(benchmark::State& state, BaseAudioProcessor& processor)
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(2);
    processor.setFormat(format, format);
    const Signal32 second = material();
    // 44100 samples hold 43 whole blocks, or 44032 samples; the last 68 are not fed. The sine thus
    // starts again after about 219.66 of its 220 cycles, with a phase jump at each repeat.
    for (auto _ : state)
        for (int start = 0; start + 1024 <= second.getNumSamples(); start += 1024)
            benchmark::DoNotOptimize(processor.process(second.extractSection(start, 1024), false));
    // The rate counts input seconds, one per pass: 20 ms a pass gives 50, whatever length the
    // processor returns.
    state.counters["x real time"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PitchShift(benchmark::State& state)
{
    PitchScaleModification shifter;
    shifter.setParameterValue(PitchScaleModification::transposeInterval, 7.0f, nullptr, false);
    shifter.setParameterValue(PitchScaleModification::maintainTimbre, static_cast<float>(state.range(0)), nullptr,
                              false);
    runSecond(state, shifter);
}
BENCHMARK(BM_PitchShift)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TimeStretch(benchmark::State& state)
{
    TimeScaleModification stretch;
    stretch.setParameterValue(TimeScaleModification::timeScaleFactor, static_cast<float>(state.range(0)), nullptr,
                              false);
    runSecond(state, stretch);
}
BENCHMARK(BM_TimeStretch)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_FormantScaling(benchmark::State& state)
{
    FormantScaling scaler;
    scaler.setParameterValue(FormantScaling::formantScaling, 150.0f, nullptr, false);
    runSecond(state, scaler);
}
BENCHMARK(BM_FormantScaling)->Unit(benchmark::kMillisecond);

void BM_HighFrequencySynthesis(benchmark::State& state)
{
    HighFrequencySynthesis synthesis;
    runSecond(state, synthesis);
}
BENCHMARK(BM_HighFrequencySynthesis)->Unit(benchmark::kMillisecond);
} // namespace
