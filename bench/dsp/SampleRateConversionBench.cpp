// 44.1 -> 48 kHz stereo, 10 minutes, against libsoxr at very high quality (as "sox rate -v")
// and libsamplerate. Each reports its error level: the residual after fitting the ideal sine,
// relative to the sine (counter error_dB).
#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/signal/Signal32.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::SampleRateConversion;
using velmor::audio::Signal32;

namespace
{
constexpr double inputRate = 44100.0;
constexpr double outputRate = 48000.0;
constexpr int seconds = 600;
// A tenth of a second at the input rate. It must divide 44,100 evenly, because the converters take
// a full block from every start position in feed: the last one starts at 39,690 and ends exactly
// at 44,100.
constexpr int blockSize = 4410;
// Indexed by channel. Each must be a whole number of Hz, or the repeated second would jump at its
// seam and the jump would count as conversion error.
constexpr double frequencies[2] = {1000.0, 3000.0};

// One second of a sine per channel; whole periods, so repeating it is seamless.
const Signal32& oneSecond()
{
    // Built once on first use and then shared. The error measurement of each benchmark reaches it
    // before the timed loop starts, so generating the sine is not timed.
    static const Signal32 block = []
    {
        Signal32 s(2, static_cast<int>(inputRate));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < s.getNumSamples(); ++i)
                s.getWritePointer(c)[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * frequencies[c] * i / inputRate));
        return s;
    }();
    return block;
}

// Residual after the least-squares fit of a sine and cosine at the known frequency, in dB.
double errorLevel(const std::vector<float>& y, double frequency)
{
    // Only the middle half is judged, so the converter's start-up and the cut-off end do not
    // count: of 192,000 samples, 48,000 up to 144,000.
    const size_t first = y.size() / 4, last = y.size() - y.size() / 4;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = first; i < last; ++i)
    {
        const double s = std::sin(2 * M_PI * frequency * static_cast<double>(i) / outputRate);
        const double c = std::cos(2 * M_PI * frequency * static_cast<double>(i) / outputRate);
        ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
    }
    // Solves the 2 x 2 normal equations by Cramer's rule. A sine and a cosine together match any
    // amplitude and phase, so a constant delay or gain in the converter is not counted as error.
    // The determinant vanishes for an empty range or a frequency of 0 Hz, so y must hold samples
    // and the frequency must lie above 0 and below half the output rate.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0, signal = 0;
    for (size_t i = first; i < last; ++i)
    {
        const double fit = a * std::sin(2 * M_PI * frequency * static_cast<double>(i) / outputRate) +
                           b * std::cos(2 * M_PI * frequency * static_cast<double>(i) / outputRate);
        residual += (y[i] - fit) * (y[i] - fit);
        signal += fit * fit;
    }
    // A ratio of energies, hence the factor 10: a residual of 1e-10 of the signal gives -100 dB.
    // Lower is better.
    return 10 * std::log10(residual / signal);
}

// Feeds `secondsToRun` seconds in blocks; collect keeps the output of each channel.
template <typename Converter> void feed(Converter&& convert, int secondsToRun, std::vector<float>* collect)
{
    // Ten calls per second of audio, so 600 s make 6,000. The same converter has to be behind
    // every call, since it carries its filter state across the blocks. Nothing is flushed at the
    // end.
    const Signal32& second = oneSecond();
    for (int s = 0; s < secondsToRun; ++s)
        for (int start = 0; start < second.getNumSamples(); start += blockSize)
            convert(second, start, collect);
}

AudioFormat stereo(double rate)
{
    AudioFormat f;
    f.setSampleRate(rate);
    f.createDefaultChannelMapping(2);
    return f;
}

// Measures the error on 4 s first, outside the timing, then times the full length without
// collecting any output. Each pass gets a fresh converter, so no state leaks from one into the
// next.
void runOurs(benchmark::State& state, bool linear)
{
    auto make = [linear]
    {
        auto converter = std::make_unique<SampleRateConversion>();
        converter->setParameterValue(SampleRateConversion::linearInterpolationIndex, linear ? 1.0f : 0.0f, nullptr,
                                     false);
        converter->setFormat(stereo(inputRate), stereo(outputRate));
        return converter;
    };
    // Adapts a converter to the call that feed makes. It is captured by reference and must outlive
    // the returned function.
    auto step = [](SampleRateConversion& converter)
    {
        return [&converter](const Signal32& second, int start, std::vector<float>* collect)
        {
            const Signal32 out = converter.process(second.extractSection(start, blockSize), false);
            // A null collect marks the timed run, which skips the copying so that only the
            // conversion is measured.
            if (collect != nullptr)
                for (int c = 0; c < 2; ++c)
                    collect[c].insert(collect[c].end(), out.getReadPointer(c),
                                      out.getReadPointer(c) + out.getNumSamples());
        };
    };
    {
        auto converter = make();
        std::vector<float> collected[2];
        feed(step(*converter), 4, collected);
        // The worse of the two channels is reported.
        state.counters["error_dB"] =
            std::max(errorLevel(collected[0], frequencies[0]), errorLevel(collected[1], frequencies[1]));
    }
    for (auto _ : state)
    {
        // Construction and setup are timed too, as they are for the other libraries below.
        auto converter = make();
        feed(step(*converter), seconds, nullptr);
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(seconds) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SampleRateConversion10min(benchmark::State& state)
{
    runOurs(state, false);
}

void BM_SampleRateConversionLinear10min(benchmark::State& state)
{
    runOurs(state, true);
}

void BM_SoxrVeryHigh10min(benchmark::State& state)
{
    auto make = []
    {
        soxr_error_t error = nullptr;
        // The split format takes one pointer per channel, which matches the separate channels of
        // Signal32 and avoids interleaving.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        // One thread, so that the comparison is per core.
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        return soxr_create(inputRate, outputRate, 2, &error, &io, &quality, &runtime);
    };
    std::vector<float> out[2];
    // Room for 8,820 frames per channel. A block yields 4,800 on average (4,410 x 48,000 /
    // 44,100), but a single call may release more or fewer.
    out[0].resize(blockSize * 2);
    out[1].resize(blockSize * 2);
    auto step = [&out](soxr_t soxr)
    {
        return [soxr, &out](const Signal32& second, int start, std::vector<float>* collect)
        {
            const void* in[2] = {second.getReadPointer(0) + start, second.getReadPointer(1) + start};
            void* outs[2] = {out[0].data(), out[1].data()};
            size_t used = 0, produced = 0;
            soxr_process(soxr, in, blockSize, &used, outs, out[0].size(), &produced);
            // Only the first produced frames are new; the rest of the buffer is left from earlier
            // calls.
            if (collect != nullptr)
                for (int c = 0; c < 2; ++c)
                    collect[c].insert(collect[c].end(), out[c].begin(), out[c].begin() + static_cast<long>(produced));
        };
    };
    {
        soxr_t soxr = make();
        std::vector<float> collected[2];
        feed(step(soxr), 4, collected);
        soxr_delete(soxr);
        state.counters["error_dB"] =
            std::max(errorLevel(collected[0], frequencies[0]), errorLevel(collected[1], frequencies[1]));
    }
    for (auto _ : state)
    {
        soxr_t soxr = make();
        feed(step(soxr), seconds, nullptr);
        soxr_delete(soxr);
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(seconds) * state.iterations(), benchmark::Counter::kIsRate);
}

void runLibsamplerate(benchmark::State& state, int type)
{
    // This library wants interleaved samples: channel c of frame i sits at 2 * i + c, so frame 3
    // of channel 1 is at index 7. It is prepared once here, outside the timing, which is why the
    // step below ignores the Signal32 it is given.
    std::vector<float> interleaved(static_cast<size_t>(2 * inputRate));
    const Signal32& second = oneSecond();
    for (int i = 0; i < second.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[static_cast<size_t>(2 * i + c)] = second.getReadPointer(c)[i];
    std::vector<float> out(blockSize * 4);
    auto step = [&](SRC_STATE* src)
    {
        return [&, src](const Signal32&, int start, std::vector<float>* collect)
        {
            // Zeroed, so end_of_input stays 0 and the library treats each block as part of a
            // continuing stream.
            SRC_DATA data{};
            data.data_in = interleaved.data() + 2 * start;
            data.input_frames = blockSize;
            data.data_out = out.data();
            // Counted in frames, not floats: 17,640 floats hold 8,820 stereo frames.
            data.output_frames = static_cast<long>(out.size() / 2);
            data.src_ratio = outputRate / inputRate;
            src_process(src, &data);
            if (collect != nullptr)
                for (long i = 0; i < data.output_frames_gen; ++i)
                    for (int c = 0; c < 2; ++c)
                        collect[c].push_back(out[static_cast<size_t>(2 * i + c)]);
        };
    };
    {
        int error = 0;
        SRC_STATE* src = src_new(type, 2, &error);
        std::vector<float> collected[2];
        feed(step(src), 4, collected);
        src_delete(src);
        state.counters["error_dB"] =
            std::max(errorLevel(collected[0], frequencies[0]), errorLevel(collected[1], frequencies[1]));
    }
    for (auto _ : state)
    {
        int error = 0;
        SRC_STATE* src = src_new(type, 2, &error);
        feed(step(src), seconds, nullptr);
        src_delete(src);
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(seconds) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_LibsamplerateBest10min(benchmark::State& state)
{
    runLibsamplerate(state, SRC_SINC_BEST_QUALITY);
}

void BM_LibsamplerateMedium10min(benchmark::State& state)
{
    runLibsamplerate(state, SRC_SINC_MEDIUM_QUALITY);
}

// One iteration is enough, as it already converts ten minutes of audio.
BENCHMARK(BM_SampleRateConversion10min)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SampleRateConversionLinear10min)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SoxrVeryHigh10min)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibsamplerateBest10min)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibsamplerateMedium10min)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
