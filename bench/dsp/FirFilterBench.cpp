// Partitioned convolution of 60 s of stereo noise with a 3 s stereo response at 48 kHz in
// 512-sample blocks, against ffmpeg's afir filter on the same material (whole process timed,
// with ffmpeg's own decode-only run given for reference, and afir's filtering alone as the
// difference of the two, measured back to back).
#include "dsp/blocks/FirFilter.h"
#include "dsp/signal/Signal32.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using velmor::audio::FirFilter;
using velmor::audio::Signal32;

namespace
{
constexpr int rate = 48000;
constexpr int responseLength = 3 * rate;
constexpr int signalLength = 60 * rate;
constexpr int blockSize = 512;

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
        filter.reset();
        for (const auto& block : blocks)
            benchmark::DoNotOptimize(filter.processMultiple(block));
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(signalLength) / rate * state.iterations(), benchmark::Counter::kIsRate);
}

std::string scratchFile(const std::string& name)
{
    return "/tmp/zelvane-bench-" + std::to_string(getpid()) + "-" + name;
}

bool haveFfmpegFiles(const std::string& input, const std::string& response)
{
    static bool made = false;
    if (made)
        return true;
    const std::string makeInput = "sox -D -n -r 48000 -c 2 -b 32 -e float '" + input + "' synth 60 whitenoise vol 0.5";
    const std::string makeResponse =
        "sox -D -n -r 48000 -c 2 -b 32 -e float '" + response + "' synth 3 whitenoise vol 0.05 fade q 0 3 3";
    made = std::system(makeInput.c_str()) == 0 && std::system(makeResponse.c_str()) == 0;
    return made;
}

std::string ffmpegCommand(const std::string& filter, const std::string& options)
{
    return "ffmpeg -nostdin -hide_banner -loglevel error " + options + " -i '" + scratchFile("noise.wav") + "' -i '" +
           scratchFile("ir.wav") + "' -filter_complex '" + filter + "' -f null -";
}

bool haveFfmpeg(benchmark::State& state)
{
    if (std::system("command -v ffmpeg >/dev/null && command -v sox >/dev/null") != 0 ||
        !haveFfmpegFiles(scratchFile("noise.wav"), scratchFile("ir.wav")))
    {
        state.SkipWithError("ffmpeg or sox missing");
        return false;
    }
    return true;
}

/** Wall time of one command, or a negative value when it fails. */
double timeCommand(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void runFfmpeg(benchmark::State& state, const std::string& filter, const std::string& options)
{
    if (!haveFfmpeg(state))
        return;
    const std::string command = ffmpegCommand(filter, options);
    for (auto _ : state)
    {
        const double seconds = timeCommand(command);
        if (seconds < 0.0)
        {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(signalLength) / rate * state.iterations(), benchmark::Counter::kIsRate);
}

// afir's filtering alone: each iteration is a full run minus a decode-only run right after it.
void BM_FfmpegAfirFilteringOnly3sStereo(benchmark::State& state)
{
    if (!haveFfmpeg(state))
        return;
    const std::string full = ffmpegCommand("[0:a][1:a]afir", "");
    const std::string decode = ffmpegCommand("[0:a]anull", "");
    for (auto _ : state)
    {
        const double withFilter = timeCommand(full);
        const double decodeOnly = timeCommand(decode);
        if (withFilter < 0.0 || decodeOnly < 0.0)
        {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(std::max(withFilter - decodeOnly, 1e-6));
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(signalLength) / rate * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FfmpegAfir3sStereo(benchmark::State& state)
{
    runFfmpeg(state, "[0:a][1:a]afir", "");
}

void BM_FfmpegAfir3sStereoOneThread(benchmark::State& state)
{
    runFfmpeg(state, "[0:a][1:a]afir", "-filter_threads 1");
}

void BM_FfmpegDecodeOnly(benchmark::State& state)
{
    runFfmpeg(state, "[0:a]anull", "");
}

BENCHMARK(BM_FirFilterPartitioned3sStereo)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegAfir3sStereo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegAfir3sStereoOneThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegDecodeOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegAfirFilteringOnly3sStereo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

struct RemoveScratchFiles
{
    ~RemoveScratchFiles()
    {
        std::remove(scratchFile("noise.wav").c_str());
        std::remove(scratchFile("ir.wav").c_str());
    }
} removeScratchFiles;
} // namespace
