// The linear-phase equalizer with twelve active bands on ten minutes of 48 kHz stereo, in
// blocks of 4096 (compare with ffmpeg's firequalizer on the same length and filter delay), and
// the design time of one parameter change per phase mode.
#include "dsp/filters/FirEqualizer.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace velmor::audio;

namespace
{
// Both benchmarks set up the equalizer through setTwelveBands and give it one stereo format for
// input and output before timing starts. The first then pushes a single prepared noise block
// through process again and again, so it measures the running filter. The second never calls
// process: it takes the parameters out of the equalizer, changes one gain and passes them straight
// to calculateFilters, so it measures the design alone.
constexpr double rate = 48000.0;
constexpr int blockLength = 4096;

void setTwelveBands(FirEqualizer& equalizer, FirEqualizer::PhaseMode mode)
{
    // Entry b here and in the frequencies belongs to band b, and the loop below runs to numBands,
    // so both tables need at least that many entries.
    const FirEqualizer::FilterType types[] = {FirEqualizer::lowCut,    FirEqualizer::lowShelf, FirEqualizer::peak,
                                              FirEqualizer::peak,      FirEqualizer::notch,    FirEqualizer::peak,
                                              FirEqualizer::peak,      FirEqualizer::peak,     FirEqualizer::peak,
                                              FirEqualizer::highShelf, FirEqualizer::peak,     FirEqualizer::highCut};
    const float frequencies[] = {30, 80, 160, 315, 630, 1250, 2500, 4000, 6300, 8000, 12500, 18000};
    equalizer.setParameterValue(FirEqualizer::phaseModeId, static_cast<float>(mode), nullptr, false);
    for (int b = 0; b < FirEqualizer::numBands; ++b)
    {
        equalizer.setParameterValue(FirEqualizer::filterTypeId + b, static_cast<float>(types[b]), nullptr, false);
        equalizer.setParameterValue(FirEqualizer::frequencyId + b, frequencies[b], nullptr, false);
        equalizer.setParameterValue(FirEqualizer::gainId + b, (b % 2 == 0 ? 4.0f : -3.0f), nullptr, false);
    }
}

AudioFormat stereo()
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(2);
    return format;
}

void BM_EqualizerLinearPhaseTenMinutes(benchmark::State& state)
{
    FirEqualizer equalizer;
    setTwelveBands(equalizer, FirEqualizer::linearPhase);
    equalizer.setFormat(stereo(), stereo());
    std::mt19937 random(1);
    std::uniform_real_distribution<float> values(-0.5f, 0.5f);
    Signal32 block(2, blockLength);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockLength; ++i)
            block.getWritePointer(c)[i] = values(random);
    // 600 s * 48000 / 4096 is 7031.25, cut to 7031 blocks: the run ends 1024 frames (about 0.02 s)
    // short of ten minutes, while the rate below counts the full 600 s.
    const int blocks = static_cast<int>(600.0 * rate / blockLength);
    for (auto _ : state)
        for (int b = 0; b < blocks; ++b)
            benchmark::DoNotOptimize(equalizer.process(block, false));
    state.counters["xRealTime"] =
        benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EqualizerLinearPhaseTenMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_EqualizerRedesign(benchmark::State& state)
{
    FirEqualizer equalizer;
    setTwelveBands(equalizer, static_cast<FirEqualizer::PhaseMode>(state.range(0)));
    equalizer.setFormat(stereo(), stereo());
    FirEqualizer::FilterParams params = equalizer.getFilterParams();
    float gain = 1.0f;
    for (auto _ : state)
    {
        // Band 2 alternates between -1 and +1, starting at -1, so no pass repeats the design of
        // the pass before it.
        gain = -gain;
        params.gain[2].setFromFloatValue(gain);
        benchmark::DoNotOptimize(FirEqualizer::calculateFilters(params));
    }
}
BENCHMARK(BM_EqualizerRedesign)
    ->Arg(FirEqualizer::minimumPhase)
    ->Arg(FirEqualizer::mixedPhase)
    ->Arg(FirEqualizer::linearPhase)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace
