// Late reverbs and early reflections on 20 s of stereo noise at 48 kHz in 512-sample blocks,
// reported as times real time on one core; sox's reverb on the same material (whole process,
// reading and writing a raw float file) is timed as the reference.
#include "dsp/reverb/EarlyReflections.h"
#include "dsp/reverb/FdnReverb.h"
#include "dsp/reverb/RandomReverb.h"
#include "dsp/reverb/Reverberation.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::Signal32;

namespace
{
constexpr int rate = 48000;
constexpr int seconds = 20;
constexpr int blockSize = 512;

AudioFormat stereo()
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(2);
    return format;
}

/** CPU time of the calling thread in ms: what a block costs without the time the scheduler gave
    to others on a shared machine. */
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

const Signal32& input()
{
    static const Signal32 s = []
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        Signal32 x(2, seconds * rate);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < x.getNumSamples(); ++i)
                x.getWritePointer(c)[i] = uniform(random);
        return x;
    }();
    return s;
}

template <typename Processor> void run(benchmark::State& state, Processor& processor)
{
    const auto& x = input();
    for (auto _ : state)
    {
        for (int offset = 0; offset + blockSize <= x.getNumSamples(); offset += blockSize)
            benchmark::DoNotOptimize(processor.process(x.extractSection(offset, blockSize), false));
    }
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(seconds) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FdnReverb(benchmark::State& state)
{
    velmor::audio::FdnReverb reverb;
    reverb.setEstimatedBlockSize(blockSize);
    reverb.setFormat(stereo(), stereo());
    run(state, reverb);
}
BENCHMARK(BM_FdnReverb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RandomReverb(benchmark::State& state)
{
    velmor::audio::RandomReverb reverb;
    reverb.setFormat(stereo(), stereo());
    run(state, reverb);
}
BENCHMARK(BM_RandomReverb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EarlyReflections(benchmark::State& state)
{
    velmor::audio::RandomReverb late;
    late.setFormat(stereo(), stereo());
    velmor::audio::EarlyReflections er;
    er.m_lateReverb = &late;
    er.setParameterValue(velmor::audio::EarlyReflections::type, static_cast<float>(state.range(0)), nullptr, false);
    er.setFormat(stereo(), stereo());
    run(state, er);
}
BENCHMARK(BM_EarlyReflections)->DenseRange(0, 14)->Unit(benchmark::kMillisecond)->UseRealTime();

/** The whole reverberation: algorithm 0 (spectral) or 1 (FDN), processing latency 0 (calling
    thread) or 1024 (pool); the largest and the median time of one process call are reported
    next to the block's own duration (10.67 ms), as wall-clock time (Ms) and as the calling
    thread's CPU time (CpuMs; with the pool, waiting for a piece costs wall time only). With the third argument 1,
    "EarlyReflectionsType" and "Room Size" change at every block, so that the updater rebuilds
    all the time; "swaps" counts the rebuilt filters that reached the audio path. With the
    fourth argument 1 the blocks come at the pace of a device (one per block duration) instead
    of back to back, which leaves the updater the time it has in use. */
void BM_Reverberation(benchmark::State& state)
{
    using velmor::audio::Reverberation;
    Reverberation reverb;
    reverb.setParameterValue(Reverberation::algorithm, static_cast<float>(state.range(0)), nullptr, false);
    reverb.setFormat(stereo(), stereo());
    reverb.setProcessingLatency(static_cast<int>(state.range(1)));
    const bool changing = state.range(2) != 0;
    const bool paced = state.range(3) != 0;
    const auto& x = input();
    const auto blockDuration = std::chrono::microseconds(1000000LL * blockSize / rate);
    std::vector<double> times, cpuTimes;
    times.reserve(static_cast<size_t>(x.getNumSamples() / blockSize) * 64);
    cpuTimes.reserve(times.capacity());
    int block = 0;
    int swaps = 0;
    double longestSwapCpu = 0.0;
    auto early = reverb.getEarlyReflections();
    for (auto _ : state)
    {
        auto due = std::chrono::steady_clock::now();
        for (int offset = 0; offset + blockSize <= x.getNumSamples(); offset += blockSize, ++block)
        {
            if (paced)
            {
                due += blockDuration;
                std::this_thread::sleep_until(due);
            }
            if (changing)
            {
                reverb.setParameterValue(Reverberation::earlyReflectionsType, static_cast<float>(block % 15), nullptr,
                                         false);
                reverb.setParameterValue(Reverberation::roomSize, static_cast<float>(block % 90 + 5), nullptr, false);
            }
            const auto section = x.extractSection(offset, blockSize);
            const double cpuStart = threadCpuMs();
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(reverb.process(section, false));
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            cpuTimes.push_back(threadCpuMs() - cpuStart);
            times.push_back(took.count());
            if (auto now = reverb.getEarlyReflections(); now != early)
            {
                early = now;
                ++swaps;
                longestSwapCpu = std::max(longestSwapCpu, cpuTimes.back());
            }
        }
    }
    if (!paced)
        state.counters["xRealTime"] =
            benchmark::Counter(static_cast<double>(seconds) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["maxBlockMs"] = times.empty() ? 0.0 : *std::max_element(times.begin(), times.end());
    state.counters["medianBlockMs"] = median(times);
    state.counters["maxBlockCpuMs"] = cpuTimes.empty() ? 0.0 : *std::max_element(cpuTimes.begin(), cpuTimes.end());
    // Blocks whose own work took more than a quarter of their duration.
    state.counters["overQuarterCpu"] = static_cast<double>(std::count_if(
        cpuTimes.begin(), cpuTimes.end(), [](double ms) { return ms > 0.25 * 1000.0 * blockSize / rate; }));
    state.counters["worstCpuBlock"] = static_cast<double>(
        cpuTimes.empty() ? 0 : std::max_element(cpuTimes.begin(), cpuTimes.end()) - cpuTimes.begin());
    state.counters["medianBlockCpuMs"] = median(cpuTimes);
    // The same after the first 20 blocks, which include the first touch of every buffer and the
    // first update pass that applies every parameter at once.
    const size_t start = std::min<size_t>(20, cpuTimes.size());
    state.counters["maxBlockCpuMsAfterStart"] =
        start == cpuTimes.size() ? 0.0 : *std::max_element(cpuTimes.begin() + static_cast<long>(start), cpuTimes.end());
    state.counters["blockMs"] = 1000.0 * blockSize / rate;
    state.counters["swaps"] = swaps;
    state.counters["maxSwapBlockCpuMs"] = longestSwapCpu;
}
BENCHMARK(BM_Reverberation)
    ->ArgNames({"algorithm", "latency", "changing", "paced"})
    ->Args({0, 0, 0, 0})
    ->Args({1, 0, 0, 0})
    ->Args({0, 1024, 0, 0})
    ->Args({1, 1024, 0, 0})
    ->Args({0, 0, 1, 0})
    ->Args({1, 0, 1, 0})
    ->Args({0, 1024, 1, 0})
    ->Args({1, 1024, 1, 0})
    ->Args({0, 0, 1, 1})
    ->Args({1, 0, 1, 1})
    ->Args({0, 1024, 1, 1})
    ->Args({1, 1024, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/** sox reading and writing raw 32-bit float stereo, with its default reverb. */
void BM_SoxReverb(benchmark::State& state)
{
    char folder[] = "/tmp/zelvane-reverb-bench-XXXXXX";
    if (!mkdtemp(folder))
    {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string in = std::string(folder) + "/in.f32";
    const std::string out = std::string(folder) + "/out.f32";
    {
        std::ofstream file(in, std::ios::binary);
        const auto& x = input();
        for (int i = 0; i < x.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                file.write(reinterpret_cast<const char*>(x.getReadPointer(c) + i), 4);
    }
    const std::string command = "sox -t f32 -r 48000 -c 2 '" + in + "' -t f32 '" + out + "' reverb 2>/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sox failed");
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(seconds) * state.iterations(), benchmark::Counter::kIsRate);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder);
}
BENCHMARK(BM_SoxReverb)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
