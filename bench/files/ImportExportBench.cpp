// Import of a one-hour 16-bit stereo WAV into a clip's temporary storage and export of the clip
// back to a 16-bit WAV, against sox doing the same conversions. The peak resident size is
// reported as it grows during each run; it must stay flat, since both copy in blocks. Cases in
// one process warm each other's allocator and page cache: the targets (import at most 0.5 and
// export at most 0.8 times sox's time) are measured on whole processes, with
// build/bench/zelvane_import_export (bench/commands) timed against sox, pinned and interleaved.

#include "core/streams/FileStream.h"
#include "files/metadata/MetadataIds.h"
#include "files/tasks/ExportAudioTask.h"
#include "files/tasks/ImportAudioTask.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "model/clip/AudioClip.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace velmor;

std::string folder()
{
    static const std::string path = []
    {
        const char* base = std::getenv("TMPDIR");
        std::string p = std::string(base != nullptr ? base : "/tmp") + "/zelvane-bench-files";
        std::system(("mkdir -p '" + p + "'").c_str());
        return p;
    }();
    return path;
}

/** One hour of 16-bit stereo noise, made by sox once. */
const std::string& sourceFile()
{
    static const std::string path = []
    {
        const std::string p = folder() + "/hour.wav";
        if (::access(p.c_str(), R_OK) != 0)
            std::system(("sox -n -r 44100 -c 2 -b 16 '" + p + "' synth 3600 whitenoise gain -3").c_str());
        return p;
    }();
    return path;
}

long peakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/** Imports the file into a new clip and returns the clip. */
std::shared_ptr<audio::AudioClip> importHour()
{
    auto decoder = std::make_shared<files::WaveDecoder>();
    if (!decoder->openFile(files::File(sourceFile())))
        return nullptr;
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(decoder->getFormat());
    editing::ImportAudioTask task("import", decoder, 0, decoder->getNumOfSourceSamples(), clip, 0, decoder->getFormat(),
                                  nullptr, false);
    task.run();
    return clip;
}

void runCommand(benchmark::State& state, const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

void ImportHourWav(benchmark::State& state)
{
    sourceFile();
    const long before = peakKilobytes();
    for (auto _ : state)
    {
        auto clip = importHour();
        if (!clip || clip->getLength() != 3600LL * 44100)
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(clip);
    }
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakKilobytes() - before) / 1024.0;
}

void SoxHourWavToFloatRaw(benchmark::State& state)
{
    sourceFile();
    for (auto _ : state)
        runCommand(state, "sox '" + sourceFile() + "' -t f32 '" + folder() + "/hour.f32'");
}

void ExportHourToWav(benchmark::State& state)
{
    auto clip = importHour();
    if (!clip)
    {
        state.SkipWithError("import failed");
        return;
    }
    const long before = peakKilobytes();
    for (auto _ : state)
    {
        auto encoder = std::make_shared<files::WaveEncoder>();
        encoder->setProperty(files::metadata::numberFormat, audio::NumberFormat::signed16, false);
        if (!encoder->createFile(files::File(folder() + "/export.wav"), clip->getAudioFormat()))
            state.SkipWithError("cannot create the file");
        editing::ExportAudioTask task("export", encoder, clip->createAudioReader(0), 0, clip->getLength());
        task.run();
    }
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakKilobytes() - before) / 1024.0;
}

void SoxFloatRawToHourWav(benchmark::State& state)
{
    const std::string raw = folder() + "/hour.f32";
    if (::access(raw.c_str(), R_OK) != 0)
        std::system(("sox '" + sourceFile() + "' -t f32 '" + raw + "'").c_str());
    for (auto _ : state)
        runCommand(state, "sox -D -t f32 -r 44100 -c 2 '" + raw + "' -b 16 '" + folder() + "/sox-export.wav'");
}
// The same conversions without the clip's temporary storage: the decoder into a raw float file,
// and the export task from a float WAV through the decoder into a 16-bit WAV.
void DecodeHourWavToFloatRaw(benchmark::State& state)
{
    for (auto _ : state)
    {
        files::WaveDecoder decoder;
        if (!decoder.openFile(files::File(sourceFile())))
            state.SkipWithError("cannot open");
        files::FileStream out;
        out.open(files::File(folder() + "/decoded.f32"), files::FileStream::FileAccess::Write,
                 files::FileStream::FileOpenMode::CreateAlways);
        audio::Signal32 block(2, editing::ImportAudioTask::blockSize);
        std::vector<float> interleaved(2 * editing::ImportAudioTask::blockSize);
        int n;
        while ((n = decoder.read(block)) > 0)
        {
            for (int i = 0; i < n; ++i)
            {
                interleaved[2 * static_cast<size_t>(i)] = block.getReadPointer(0)[i];
                interleaved[2 * static_cast<size_t>(i) + 1] = block.getReadPointer(1)[i];
            }
            out.write(interleaved.data(), n * 8);
        }
        out.close();
    }
}

const std::string& floatSourceFile()
{
    static const std::string path = []
    {
        const std::string p = folder() + "/hour-f32.wav";
        if (::access(p.c_str(), R_OK) != 0)
            std::system(("sox '" + sourceFile() + "' -e floating-point -b 32 '" + p + "'").c_str());
        return p;
    }();
    return path;
}

void ExportFloatWavTo16BitWav(benchmark::State& state)
{
    floatSourceFile();
    const long before = peakKilobytes();
    for (auto _ : state)
    {
        auto decoder = std::make_shared<files::WaveDecoder>();
        auto encoder = std::make_shared<files::WaveEncoder>();
        if (!decoder->openFile(files::File(floatSourceFile())) ||
            !encoder->createFile(files::File(folder() + "/export.wav"), decoder->getFormat()))
            state.SkipWithError("cannot open or create");
        editing::ExportAudioTask task("export", encoder, decoder, 0, decoder->getNumOfSourceSamples());
        task.run();
    }
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakKilobytes() - before) / 1024.0;
}

void SoxFloatWavTo16BitWav(benchmark::State& state)
{
    floatSourceFile();
    for (auto _ : state)
        runCommand(state, "sox -D '" + floatSourceFile() + "' -b 16 '" + folder() + "/sox-export.wav'");
}
} // namespace

BENCHMARK(DecodeHourWavToFloatRaw)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(ExportFloatWavTo16BitWav)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(SoxFloatWavTo16BitWav)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(ImportHourWav)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(SoxHourWavToFloatRaw)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(ExportHourToWav)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(SoxFloatRawToHourWav)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
