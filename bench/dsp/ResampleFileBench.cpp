// A whole file through the system's own rate conversion: a 16-bit WAV decoded, converted by the
// audio-format conversion (high-quality resampler) and encoded as a 16-bit WAV, as
// "sox in.wav out.wav rate -v <rate>" does. For timing the whole process next to sox:
//   ZELVANE_BENCH_RESAMPLE_IN=in.wav ZELVANE_BENCH_RESAMPLE_OUT=out.wav ZELVANE_BENCH_RESAMPLE_RATE=48000
//   zelvane_bench --benchmark_filter=BM_ResampleWavFile
// Without the variables the benchmark skips.
#include "dsp/signal/AudioFormatConversion.h"
#include "files/metadata/MetadataIds.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
using namespace velmor;

bool resampleFile(const std::string& in, const std::string& out, double rate)
{
    files::WaveDecoder decoder;
    if (!decoder.openFile(files::File(in)))
        return false;
    const audio::AudioFormat inputFormat = decoder.getFormat();
    audio::AudioFormat outputFormat(inputFormat);
    outputFormat.setSampleRate(rate);
    auto encoder = std::make_shared<files::WaveEncoder>();
    encoder->setProperty(files::metadata::numberFormat, audio::NumberFormat::signed16, false);
    if (!encoder->createFile(files::File(out), outputFormat))
        return false;

    audio::AudioFormatConversion converter;
    converter.setFormat(inputFormat, outputFormat);
    const int channels = inputFormat.getNumChannels();
    audio::Signal32 block(channels, 8192);
    for (;;)
    {
        block.ensureDimensions(channels, 8192);
        const int n = decoder.read(block);
        if (n <= 0)
            break;
        const audio::Signal32 converted = converter.process(n < 8192 ? block.extractSection(0, n) : block, false);
        if (converted.getNumSamples() > 0)
            encoder->write(converted);
    }
    // The reported delay of silence pushes out the end of the stream.
    const int delay = converter.getProcessingInfo().processingDelay;
    if (delay > 0)
    {
        const audio::Signal32 tail = converter.process(audio::Signal32(channels, delay, 0.0f), false);
        if (tail.getNumSamples() > 0)
            encoder->write(tail);
    }
    return encoder->closeEncoder();
}

void BM_ResampleWavFile(benchmark::State& state)
{
    const char* in = std::getenv("ZELVANE_BENCH_RESAMPLE_IN");
    const char* out = std::getenv("ZELVANE_BENCH_RESAMPLE_OUT");
    const char* rate = std::getenv("ZELVANE_BENCH_RESAMPLE_RATE");
    if (in == nullptr || out == nullptr)
    {
        state.SkipWithError("ZELVANE_BENCH_RESAMPLE_IN and ZELVANE_BENCH_RESAMPLE_OUT are not set");
        return;
    }
    const double outputRate = rate != nullptr ? std::atof(rate) : 48000.0;
    for (auto _ : state)
        if (!resampleFile(in, out, outputRate))
            state.SkipWithError("the file could not be converted");
}

BENCHMARK(BM_ResampleWavFile)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
