// 24-bit PCM to float: in memory, and as a whole-file pipeline comparable to
// `sox -t raw -e signed -b 24 ... -t raw -e floating-point -b 32 ...` (see s24-to-float-vs-sox.sh).
#include "dsp/signal/NumberFormatConversion.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using velmor::audio::NumberFormat;
using velmor::audio::NumberFormatConversion;

namespace
{
constexpr int channels = 2;

NumberFormatConversion makeConversion(NumberFormat format)
{
    NumberFormatConversion conversion;
    conversion.setFormat(format, false);
    return conversion;
}

// One block of interleaved stereo: each channel read into its own row.
void BM_s24ToFloat_block(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    std::vector<unsigned char> stored(static_cast<std::size_t>(frames * channels * 3));
    std::mt19937 random(3);
    for (auto& b : stored)
        b = static_cast<unsigned char>(random());
    std::vector<float> rows(static_cast<std::size_t>(frames * channels));
    const NumberFormatConversion s24 = makeConversion(NumberFormat::signed24);
    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            s24.read(stored.data() + c * 3, rows.data() + c * frames, frames, channels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stored.size()));
}
BENCHMARK(BM_s24ToFloat_block)->Arg(4096)->Arg(1 << 20);

// The file named by ZELVANE_BENCH_S24_FILE (raw interleaved stereo, little-endian) is read in
// blocks, converted to float rows, written back interleaved as 32-bit floats to /dev/null.
void BM_s24ToFloat_file(benchmark::State& state)
{
    const char* path = std::getenv("ZELVANE_BENCH_S24_FILE");
    if (path == nullptr)
    {
        state.SkipWithError("set ZELVANE_BENCH_S24_FILE to a raw stereo s24le file");
        return;
    }
    constexpr int framesPerBlock = 1 << 16;
    std::vector<unsigned char> stored(framesPerBlock * channels * 3);
    std::vector<float> rows(framesPerBlock * channels);
    std::vector<float> interleaved(framesPerBlock * channels);
    const NumberFormatConversion s24 = makeConversion(NumberFormat::signed24);
    const NumberFormatConversion f32 = makeConversion(NumberFormat::float32);
    std::int64_t bytesRead = 0;
    for (auto _ : state)
    {
        std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path, "rb"), std::fclose);
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen("/dev/null", "wb"), std::fclose);
        if (!in || !out)
        {
            state.SkipWithError("cannot open the files");
            return;
        }
        std::size_t got;
        while ((got = std::fread(stored.data(), 1, stored.size(), in.get())) > 0)
        {
            const int frames = static_cast<int>(got / (channels * 3));
            for (int c = 0; c < channels; ++c)
            {
                s24.read(stored.data() + c * 3, rows.data() + c * framesPerBlock, frames, channels);
                f32.write(rows.data() + c * framesPerBlock, interleaved.data() + c, frames, channels);
            }
            std::fwrite(interleaved.data(), sizeof(float), static_cast<std::size_t>(frames * channels), out.get());
            bytesRead += static_cast<std::int64_t>(got);
        }
    }
    state.SetBytesProcessed(bytesRead);
}
BENCHMARK(BM_s24ToFloat_file)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
